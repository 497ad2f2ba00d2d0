// Any bytes as a GIF: the kind, and the first picture on the screen.
#include <ZuByteReader.h>
#include <ZuImageIoGIF.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZuMemoryByteSource source(static_cast<const void*>(data), size);
  ZuImageIoGIF gif;
  ZuFormatType kind = FormatType_Unknown;
  delete gif.DecodeGif(source, 0, true, &kind);
  delete gif.DecodeGif(source, 0, false, &kind);
  return 0;
}
