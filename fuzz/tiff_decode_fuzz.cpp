// Any bytes as a TIFF picture: size, profile, and the libtiff decode.
// Pictures over 4 megapixels are not decoded: below the pixel cap they are
// valid work that only takes long, not a fault to find.
#include <ZuByteReader.h>
#include <ZuIccProfile.h>
#include <ZuImageIoTiff.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZuMemoryByteSource source(static_cast<const void*>(data), size);
  ZuImageIoTiff tiff;
  ZuSize s;
  if (tiff.ReadImageSize(source, 0, &s, false) == ZU_OK && int64_t(s.width) * s.height > 4 * 1024 * 1024) return 0;
  delete tiff.GetIccProfile(source, 0);
  uint32_t turns = 0;
  delete tiff.Decode(source, 0, size % 2 ? 1 : 4, nullptr, true, true, &turns);
  return 0;
}
