// Encodes uncompressed pictures and PCM audio into an ASF file through
// libavcodec and libavformat: Windows Media Video 7/8 (WMV1, WMV2) and
// Windows Media Audio 1/2. The plan comes from the writer's profile; the
// input formats from its connected pins.
#pragma once

#include <dshow/mediatype.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace dshow {

struct AsfVideoPlan {
  GUID subtype{};  // WMV1 or WMV2
  int width = 0;
  int height = 0;
  REFERENCE_TIME timePerFrame = 0;  // 100 ns; 0: from the input
  DWORD bitrate = 0;
  LONGLONG maxKeyFrameSpacing = 0;  // 100 ns; 0: the encoder's default
  bool deinterlace = false;
  bool fixedFrameRate = false;  // pictures on a constant grid (late ones dropped)
  int aspectX = 0;              // pixel aspect; 0: square
  int aspectY = 0;
};

struct AsfAudioPlan {
  WORD formatTag = 0;  // 0x160 or 0x161
  int samplesPerSec = 0;
  int channels = 0;
  DWORD bitrate = 0;
};

// What the pins carry: RGB24 / RGB32 (bottom-up unless biHeight < 0) or YUY2.
struct AsfVideoInput {
  GUID subtype{};
  int width = 0;
  int height = 0;  // |biHeight|
  bool bottomUp = false;
  REFERENCE_TIME timePerFrame = 0;
};

struct AsfAudioInput {
  int samplesPerSec = 0;
  int channels = 0;  // 16-bit interleaved
};

struct AsfFilePlan {
  // Streams in file order; the first stream is number 1.
  struct Stream {
    bool video = false;
    AsfVideoPlan videoPlan;
    AsfVideoInput videoInput;
    AsfAudioPlan audioPlan;
    AsfAudioInput audioInput;
  };
  std::vector<Stream> streams;
  std::vector<std::pair<std::string, std::string>> metadata;  // UTF-8 key and value
};

class AsfEncoder {
 public:
  ~AsfEncoder();
  // Opens the encoders and the file and writes the header.
  // NS_E_VIDEO_CODEC_NOT_INSTALLED / NS_E_AUDIO_CODEC_NOT_INSTALLED for a
  // codec that cannot be encoded, E_INVALIDARG for an impossible plan.
  [[nodiscard]] static HRESULT Create(const std::string& path, const AsfFilePlan& plan,
                                      std::unique_ptr<AsfEncoder>* out);

  // One picture or one run of PCM bytes for the stream at index, starting at
  // media time start.
  [[nodiscard]] HRESULT WriteVideo(size_t stream, const BYTE* data, size_t size, REFERENCE_TIME start);
  [[nodiscard]] HRESULT WriteAudio(size_t stream, const BYTE* data, size_t size, REFERENCE_TIME start);
  // Drains the encoders and writes the index and the final header.
  [[nodiscard]] HRESULT Finish();

 private:
  struct Impl;
  explicit AsfEncoder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace dshow
