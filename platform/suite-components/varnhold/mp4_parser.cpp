// "Varnhold.dll": the photo suite's MP4 parser module. Two exports with C
// linkage: the kind of an MP4 file's video (1 AVC, 2 any other video, 0 not
// supported) and the recording date from its movie header.
//
// The file is read by libavformat fenced to the "file" protocol and the MP4
// demuxer; only the header is parsed (no stream probing, no frame decoding).
// Both exports keep no state and may run on several threads at once.
#include <win32/unicode.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace {

constexpr int kKindNone = 0;
constexpr int kKindAvc = 1;
constexpr int kKindOtherVideo = 2;

// Opens path with the MP4 demuxer only; null when it is not an MP4 file.
AVFormatContext* OpenMp4(const char16_t* path) {
  if (path == nullptr || *path == 0) return nullptr;
  const std::string native = win32::PathToNative(path);
  if (native.empty()) return nullptr;
  const AVInputFormat* mp4 = av_find_input_format("mp4");
  if (mp4 == nullptr) return nullptr;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  av_dict_set(&options, "format_whitelist", "mov,mp4,m4a,3gp,3g2,mj2", 0);
  av_dict_set(&options, "probesize", "1048576", 0);
  AVFormatContext* context = nullptr;
  const int opened = avformat_open_input(&context, native.c_str(), mp4, &options);
  av_dict_free(&options);
  return opened < 0 ? nullptr : context;
}

// "2006-01-07T10:11:12.000000Z" (UTC, as the demuxer writes it) as local time.
bool ParseCreationTime(const char* text, struct tm* local) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (std::sscanf(text, "%4d-%2d-%2dT%2d:%2d:%2d", &year, &month, &day, &hour, &minute, &second) != 6) return false;
  struct tm utc {};
  utc.tm_year = year - 1900;
  utc.tm_mon = month - 1;
  utc.tm_mday = day;
  utc.tm_hour = hour;
  utc.tm_min = minute;
  utc.tm_sec = second;
  const time_t t = timegm(&utc);
  return t != static_cast<time_t>(-1) && localtime_r(&t, local) != nullptr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int GetFormatType(const char16_t* path) {
  AVFormatContext* context = OpenMp4(path);
  if (context == nullptr) return kKindNone;
  int kind = kKindNone;
  for (unsigned i = 0; i < context->nb_streams && kind == kKindNone; ++i) {
    const AVCodecParameters* codec = context->streams[i]->codecpar;
    if (codec->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    if (context->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
    kind = codec->codec_id == AV_CODEC_ID_H264 ? kKindAvc : kKindOtherVideo;
  }
  avformat_close_input(&context);
  return kind;
}

extern "C" __attribute__((visibility("default"))) int GetOriginalDateTime(const char16_t* path, uint16_t* year,
                                                                          uint16_t* month, uint16_t* day,
                                                                          uint16_t* hour, uint16_t* minute,
                                                                          uint16_t* second) {
  if (!year || !month || !day || !hour || !minute || !second) return 0;
  AVFormatContext* context = OpenMp4(path);
  if (context == nullptr) return 0;
  // Set only from a non-zero movie-header creation time.
  const AVDictionaryEntry* entry = av_dict_get(context->metadata, "creation_time", nullptr, 0);
  struct tm local {};
  const bool found = entry != nullptr && ParseCreationTime(entry->value, &local);
  avformat_close_input(&context);
  if (!found) return 0;
  *year = static_cast<uint16_t>(local.tm_year + 1900);
  *month = static_cast<uint16_t>(local.tm_mon + 1);
  *day = static_cast<uint16_t>(local.tm_mday);
  *hour = static_cast<uint16_t>(local.tm_hour);
  *minute = static_cast<uint16_t>(local.tm_min);
  *second = static_cast<uint16_t>(local.tm_sec);
  return 1;
}
