// Any bytes as a raw file: the corrected size, the preview copy and decode.
// Previews over 4 megapixels are not decoded: below the pixel cap they are
// valid work that only takes long, not a fault to find.
#include <ZuByteReader.h>
#include <ZuImageIoJpeg.h>
#include <ZuImageIoQLT.h>
#include <ZuImageStreams.h>
#include <ZuTiffTagIFD.h>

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
  uint32_t offset = 0;
  if (ZuTiffTagManagerPtr tags = raw.GetTiffTagManager(source, 0)) {
    const ZuTiffTagIFD* ifd = tags->GetIFD(0);
    if (ifd && !ifd->HasTag(0x0201, false)) ifd = tags->GetIFD(1);
    if (ifd) (void)ZuReadLongTag(*ifd, 0x0201, &offset);
  }
  ZuImageIoJpeg jpeg;
  ZuSize p;
  if (jpeg.ReadImageSize(source, offset, &p, true) == ZU_OK && int64_t(p.width) * p.height > 4 * 1024 * 1024) return 0;
  uint32_t turns = 0;
  delete raw.DecodeThumbnail(source, 0, &turns);
  return 0;
}
