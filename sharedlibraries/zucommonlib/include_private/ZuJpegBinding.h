// The libjpeg binding of the JPEG codec: error manager, stream source and
// sink managers, the decompressor and compressor objects with their limits,
// and the bounded walk over the segments in front of the picture data.
#pragma once

#include <ZuByteReader.h>
#include <ZuImageStreams.h>
#include <ZuResult.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

// Thrown by the binding's callbacks and caught inside every codec operation;
// code 0 means "libjpeg refused the data", which each operation maps to its
// own result.
struct ZuJpegFailure {
  ZuResult code;
};

// At most this many scans are read from one progressive picture.
constexpr int32_t kZuJpegMaxScans = 1000;
// libjpeg's own working memory per picture (coefficient and row buffers).
constexpr long kZuJpegMaxWorkingMemory = 1024L * 1024 * 1024;
// The longest data libjpeg writes into one marker segment.
constexpr size_t kZuJpegMaxMarkerData = 65533;

struct ZuJpegErrorManager : jpeg_error_mgr {
  ZuJpegErrorManager();
};

// A decompressor reading `source` from `offset`. Past the end of the data it
// sees an end-of-image marker, so truncated pictures decode as far as they go.
class ZuJpegDecompressor {
 public:
  ZuJpegDecompressor(ZuByteSource& source, uint64_t offset);
  ~ZuJpegDecompressor();
  ZuJpegDecompressor(const ZuJpegDecompressor&) = delete;
  ZuJpegDecompressor& operator=(const ZuJpegDecompressor&) = delete;

  jpeg_decompress_struct cinfo{};

 private:
  struct Source : jpeg_source_mgr {
    ZuByteSource* stream;
    uint64_t pos;
    uint64_t end;
    std::vector<JOCTET> buffer;
  };
  ZuJpegErrorManager errors;
  jpeg_progress_mgr progress{};
  Source src;
};

// A compressor appending to `sink`. A failed write throws the sink's code.
class ZuJpegCompressor {
 public:
  explicit ZuJpegCompressor(ZuByteSink& sink);
  ~ZuJpegCompressor();
  ZuJpegCompressor(const ZuJpegCompressor&) = delete;
  ZuJpegCompressor& operator=(const ZuJpegCompressor&) = delete;

  // The settings of every picture the codec writes: BGR rows in, baseline,
  // no JFIF or Adobe segment, integer DCT, Y 2x1 and Cb/Cr 1x1.
  void SetPictureDefaults(uint32_t width, uint32_t height, int quality);
  // Hands what libjpeg has written so far (the file header and markers) to
  // the sink, for a picture whose frame is written by other means.
  [[nodiscard]] ZuResult FlushWritten();

  jpeg_compress_struct cinfo{};

 private:
  struct Destination : jpeg_destination_mgr {
    ZuByteSink* sink;
    std::vector<JOCTET> buffer;
  };
  ZuJpegErrorManager errors;
  Destination dest;
};

// One segment in front of the picture data: its marker byte and its data
// (behind the length field).
struct ZuJpegSegment {
  uint8_t marker;
  uint64_t dataPos;
  uint32_t dataLength;
};

// Walks from the start-of-image marker at offset. bAppOnly: stop at the first
// marker that is not APP0..APP15 (as the EXIF search does); otherwise pass
// over the other segments up to the scan, as libjpeg does. Collects the APPn
// and comment segments (at most 4096). Stray bytes between segments are passed over as
// libjpeg passes over them. ZU_E_IMAGE_FORMAT when there is no SOI, a length
// is below 2, or a segment or the search for the next marker runs past the
// data.
[[nodiscard]] ZuResult ZuJpegWalkSegments(ZuByteSource& source, uint64_t offset, bool bAppOnly,
                                          std::vector<ZuJpegSegment>* out);

// Segment identifiers.
enum class ZuJpegSegmentKind { Other, Exif, Xmp, Icc, Photoshop, Mpf };
constexpr uint32_t kZuJpegExifHeader = 6;
constexpr uint32_t kZuJpegIccHeader = 14;
constexpr uint32_t kZuJpegPhotoshopHeader = 14;
constexpr uint32_t kZuJpegMpfHeader = 4;
extern const char kZuJpegXmpId[];  // with its NUL, 29 bytes
constexpr uint32_t kZuJpegXmpIdLength = 29;
ZuJpegSegmentKind ZuJpegClassify(uint8_t marker, const uint8_t* data, uint32_t length);
