// The names the engine gives the filters of its conversion graph; other
// parts of the engine find the filters by them.
#pragma once

namespace tesvane {

inline constexpr char16_t kWmAsfWriterName[] = u"WM ASF Writer";
inline constexpr char16_t kQuillmereName[] = u"Quillmere";
inline constexpr char16_t kMjpgSupportName[] = u"Mjpg Support";
inline constexpr char16_t kPostQMName[] = u"Post QM Filter";
inline constexpr char16_t kMjpegEncoderName[] = u"MJPG Encoder";
inline constexpr char16_t kAudioEncoderName[] = u"Audio Encoder";
inline constexpr char16_t kAviMuxerName[] = u"Avi Muxer";
inline constexpr char16_t kFileWriterName[] = u"File Writer";
inline constexpr char16_t kVideoSinkName[] = u"Video Sink";
inline constexpr char16_t kAudioNullRendererName[] = u"Audio Null Renderer";
inline constexpr char16_t kVideoNullRendererName[] = u"Video Null Renderer";
inline constexpr char16_t kFileSourceName[] = u"File Source";
inline constexpr char16_t kMpegParserName[] = u"Kelm MPEG Parser";

}  // namespace tesvane
