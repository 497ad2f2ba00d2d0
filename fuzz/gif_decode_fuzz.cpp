// Any bytes as a GIF: the kind, and the first picture on the screen.
// Screens over 4 megapixels are not decoded: below the pixel cap they are
// valid work that only takes long, not a fault to find.
#include <ZuByteReader.h>
#include <ZuImageIoGIF.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZuMemoryByteSource source(static_cast<const void*>(data), size);
  ZuImageIoGIF gif;
  ZuFormatType kind = FormatType_Unknown;
  delete gif.DecodeGif(source, 0, true, &kind);
  ZuSize s;
  if (gif.ReadImageSize(source, 0, &s, false) == ZU_OK && int64_t(s.width) * s.height > 4 * 1024 * 1024) return 0;
  delete gif.DecodeGif(source, 0, false, &kind);
  return 0;
}
