// Any bytes as a JPEG's metadata: the marker walk and everything the reader
// builds on it (segment kinds, TIFF header, size, ICC chunks, XMP packets,
// the tag tree), on plain bytes and through a memory-file stream.
#include <ZuByteReader.h>
#include <ZuImageIoJpeg.h>
#include <ZuJpegBinding.h>
#include <ZuMemoryFile.h>

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZuMemoryByteSource source(static_cast<const void*>(data), size);
  for (bool bAppOnly : {false, true}) {
    std::vector<ZuJpegSegment> segments;
    ZuJpegWalkSegments(source, 0, bAppOnly, &segments);
    for (const ZuJpegSegment& s : segments) {
      std::vector<uint8_t> bytes(s.dataLength);
      if (source.GetSize() >= s.dataPos && s.dataLength <= source.GetSize() - s.dataPos &&
          source.ReadAt(s.dataPos, bytes.data(), bytes.size()) == ZU_OK)
        ZuJpegClassify(s.marker, bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
  }
  ZuImageIoJpeg codec(90, u"fuzz");
  uint64_t header = 0;
  codec.FindTiffHeader(source, 0, &header);
  ZuSize shown, stored;
  codec.ReadImageSize(source, 0, &shown, false);
  codec.ReadImageSize(source, 0, &stored, true);
  std::vector<uint8_t> icc, xmp;
  codec.ReadIccProfileData(source, 0, &icc);
  codec.ReadXmpPacket(source, 0, &xmp);
  codec.GetTiffTagManager(source, 0);

  // The same through the stream forms, over a copy the stream may change.
  std::vector<uint8_t> copy(data, data + size);
  ZuMemoryFile stream(copy.data(), copy.size());
  codec.GetImageSize(stream, 0, &shown);
  codec.FindTiffHeader(stream, 0);
  ZuTiffTagManagerPtr tags = codec.GetTiffTagManager(stream, 0);
  codec.RotateOrientation(stream, 0, 1);
  return 0;
}
