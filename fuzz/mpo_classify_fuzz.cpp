// Any bytes as a multi-picture file: classify, count, locate every picture.
#include <ZuByteReader.h>
#include <ZuImageIoMPO.h>

#include <cstddef>
#include <cstdint>

// Classifies the input, counts its pictures and seeks to each index up to and including the count,
// so one past the last is tried; eight seeks at most bound a huge count. The representative
// picture is sought last.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZuMemoryByteSource source(static_cast<const void*>(data), size);
  ZuImageIoMPO mpo;
  (void)mpo.ClassifyFormat(source);
  const uint64_t n = mpo.GetImageCount(source, 0);
  uint64_t pos = 0;
  for (uint64_t i = 0; i <= n && i < 8; ++i)
    (void)mpo.SeekToImage(source, 0, static_cast<int64_t>(i), ZuTiffTagManagerPtr(), &pos);
  (void)mpo.SeekToRepresentativeImage(source, 0, ZuTiffTagManagerPtr(), &pos);
  return 0;
}
