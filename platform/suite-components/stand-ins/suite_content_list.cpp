/*
 * Turns file paths into entries for a content list. AddContentFiles describes one file at a time
 * and passes the entry to the writer, stopping at the first refusal with the earlier entries
 * already added. Movies are also opened with libavformat; if that fails, the size and aspect keep
 * their defaults and the entry is still added.
 */
#include "suite_content_list.h"

#include <ZuFormatChecker.h>
#include <win32/unicode.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <numeric>

namespace {

// The picture size and display aspect of a movie's first video stream.
void DescribeMovie(const std::u16string& path, RyContentInfoItem* item) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, win32::Utf16ToUtf8(path).c_str(), nullptr, nullptr) != 0) return;
  if (avformat_find_stream_info(format, nullptr) >= 0) {
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      const AVCodecParameters* video = format->streams[i]->codecpar;
      if (video->codec_type != AVMEDIA_TYPE_VIDEO || video->width <= 0 || video->height <= 0) continue;
      item->imageWidth = video->width;
      item->imageHeight = video->height;
      AVRational sample = av_guess_sample_aspect_ratio(format, format->streams[i], nullptr);
      if (sample.num <= 0 || sample.den <= 0) sample = AVRational{1, 1};
      // The display aspect is the picture size times the sample aspect, reduced. 1440x1080 with
      // 4:3 samples gives 5760 and 3240, whose common divisor 360 leaves 16:9. The 64-bit products
      // avoid overflow.
      const int64_t x = static_cast<int64_t>(video->width) * sample.num;
      const int64_t y = static_cast<int64_t>(video->height) * sample.den;
      const int64_t common = std::gcd(x, y);
      if (common > 0 && x / common <= INT32_MAX && y / common <= INT32_MAX) {
        item->aspectX = static_cast<int32_t>(x / common);
        item->aspectY = static_cast<int32_t>(y / common);
      }
      break;
    }
  }
  avformat_close_input(&format);
}

}  // namespace

RyContentInfoItem DescribeContentFile(const std::u16string& file) {
  RyContentInfoItem item;
  const ZuString path(file.c_str());
  item.files.push_back(path);
  item.contentType = ZuFormatChecker::CheckFormat(path);
  ZuDateTime shot;
  if (ZuFormatChecker::GetOriginalDateTime(path, &shot) && shot.IsValid()) item.dateTimeOriginal = shot.GetDATE();
  // The top four bits of the type choose the class; only value 2 there is read as a movie.
  if ((*item.contentType & 0xF0000000u) == 0x20000000u) DescribeMovie(file, &item);
  return item;
}

bool AddContentFiles(RyContentInfoWriter& writer, const std::vector<std::u16string>& files) {
  for (const std::u16string& file : files) {
    if (writer.AddContent(DescribeContentFile(file)) != ZU_OK) return false;
  }
  return true;
}
