// Any bytes as a raw file: the corrected size, the preview copy and decode.
#include <ZuByteReader.h>
#include <ZuImageIoQLT.h>
#include <ZuImageStreams.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZuMemoryByteSource source(static_cast<const void*>(data), size);
  ZuImageIoQLT raw;
  raw.makerNoteMode = size % 3;
  ZuSize s;
  (void)raw.ReadImageSize(source, 0, &s, false);
  ZuVectorByteSink sink;
  (void)raw.ExtractPreview(source, 0, &sink);
  uint32_t turns = 0;
  delete raw.DecodeThumbnail(source, 0, &turns);
  return 0;
}
