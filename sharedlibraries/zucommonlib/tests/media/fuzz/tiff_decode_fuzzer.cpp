// Any bytes as a TIFF picture: size, profile, and the libtiff decode.
#include <ZuByteReader.h>
#include <ZuIccProfile.h>
#include <ZuImageIoTiff.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZuMemoryByteSource source(static_cast<const void*>(data), size);
  ZuImageIoTiff tiff;
  ZuSize s;
  (void)tiff.ReadImageSize(source, 0, &s, false);
  delete tiff.GetIccProfile(source, 0);
  uint32_t turns = 0;
  delete tiff.Decode(source, 0, size % 2 ? 1 : 4, nullptr, true, true, &turns);
  return 0;
}
