/*
 * Opens a movie file through FFmpeg's libraries and delivers single frames as BGR pixels, or facts
 * about its streams. Open turns the media type code into the demuxers allowed, opens the container
 * and chooses one video and one audio stream. ReadFrame sets up the video decoder when first
 * needed, seeks, decodes up to the wanted time and passes the frame to Convert for scaling, while
 * Facts reads only what opening found. Times go in and out in 100 ns units. Open and ReadFrame
 * each start a time budget, which FFmpeg polls through Interrupt and the decode loop checks
 * itself.
 */
#include "movie_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace movie_thumb {

namespace {

// Pairs one media type code with a comma-separated list of demuxer names, the form that FFmpeg's
// format_whitelist option takes.
struct Admitted {
  uint32_t format;
  const char* demuxers;
};

// The media type codes of movies and the demuxer of each one's container.
constexpr Admitted kAdmitted[] = {
    {0x20000301, "gif"},                                                       // animated GIF
    {0x20001100, "mpeg,mpegts"},                                               // MPEG, not yet told apart
    {0x20021100, "mpeg,mpegts"},                                               // MPEG-2, not yet told apart
    {0x20011101, "mpeg"},                                                      // MPEG-1 program stream
    {0x20021101, "mpeg"},                                                      // MPEG-2 program stream
    {0x20021102, "mpegts"},                                                    // transport streams
    {0x20021103, "mpeg,mpegts"}, {0x20021104, "mpegts"}, {0x20001200, "avi"},  // AVI, DV in AVI, Motion-JPEG AVI
    {0x20001202, "avi"},         {0x20001203, "avi"},    {0x20001301, "asf"},  // Windows Media
    {0x20031100, "mov"},                                                       // MP4
    {0x20031101, "mov"},         {0x20031102, "mov"},
};

// Time base of one 100 ns tick: ten million to the second.
constexpr AVRational k100ns{1, 10000000};

// Truncated, not rounded: a client that turns the duration back into a rate
// and truncates that (24 fps: 416666 gives 2400.0, 416667 gives 2399.99)
// keeps every common rate.
uint64_t FrameDuration100ns(AVRational frameRate) {
  // Ticks per frame are 10000000 * den / num: 24000/1001 gives 417083.3, cut to 417083. Both parts
  // of the rate must be above zero, which Facts checks before calling.
  return static_cast<uint64_t>(av_rescale_rnd(10000000, frameRate.den, frameRate.num, AV_ROUND_DOWN));
}

}  // namespace

// Codes must match exactly: 0x20001201 lies between two listed codes and still gets the empty
// list, which Open takes as a refusal.
const char* DemuxersFor(uint32_t format) {
  for (const Admitted& entry : kAdmitted) {
    if (entry.format == format) return entry.demuxers;
  }
  return "";
}

// FFmpeg calls this during blocking input, and a nonzero result aborts the operation. Open
// registers the object's own address, so the decoder must not move in memory while a file is open.
int MovieDecoder::Interrupt(void* self) { return static_cast<MovieDecoder*>(self)->OverBudget() ? 1 : 0; }

// Closes the previous file before anything can fail, so a false result leaves no file open.
bool MovieDecoder::Open(const std::string& path, uint32_t format) {
  Close();
  const std::string demuxers = DemuxersFor(format);
  if (demuxers.empty()) return false;
  // Regular files only: a pipe or a device could keep the open waiting
  // for ever or never end.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Started before the callback is installed, so that opening is not measured against an earlier
  // budget.
  StartBudget();
  // Allocated by hand because the interrupt callback has to be in place before avformat_open_input
  // does its first read.
  AVFormatContext* context = avformat_alloc_context();
  if (context == nullptr) return false;
  context->interrupt_callback.callback = &MovieDecoder::Interrupt;
  context->interrupt_callback.opaque = this;
  AVDictionary* options = nullptr;
  // Limits FFmpeg to local files, also for anything the container itself refers to.
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  av_dict_set(&options, "format_whitelist", demuxers.c_str(), 0);
  av_dict_set_int(&options, "probesize", kProbeBytes, 0);
  // The option counts microseconds, so this is five seconds of stream.
  av_dict_set_int(&options, "analyzeduration", 5 * AV_TIME_BASE, 0);
  // One demuxer is named outright; with two the content decides between them.
  const AVInputFormat* forced =
      demuxers.find(',') == std::string::npos ? av_find_input_format(demuxers.c_str()) : nullptr;
  // "file:" keeps a name with a colon from being read as another protocol.
  const std::string url = "file:" + path;
  if (avformat_open_input(&context, url.c_str(), forced, &options) < 0) {
    // FFmpeg leaves the options it did not use in the dictionary, so it has to be freed on success
    // and on failure.
    av_dict_free(&options);
    return false;  // avformat_open_input frees the context
  }
  av_dict_free(&options);
  // Stored only after success, since a failed open has already freed the context. From here on
  // Close releases it.
  format_ = context;
  // The budget is tested separately, so a probe that ran over it fails whatever the call returned.
  if (avformat_find_stream_info(format_, nullptr) < 0 || OverBudget()) {
    Close();
    return false;
  }
  // A negative index means no such stream. One of the two is enough: a file with sound alone opens
  // and has facts, but ReadFrame fails on it.
  videoIndex_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  audioIndex_ = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (videoIndex_ < 0 && audioIndex_ < 0) {
    Close();
    return false;
  }
  // Tells ReadFrame that no packet has been taken yet, so a first request for position 0 needs no
  // seek.
  atStart_ = true;
  return true;
}

// May be called repeatedly: both FFmpeg calls set their pointer to null, and the indexes return to
// -1, the value for no stream.
void MovieDecoder::Close() {
  avcodec_free_context(&video_);
  if (format_ != nullptr) avformat_close_input(&format_);
  videoIndex_ = audioIndex_ = -1;
}

// The decoder is set up by the first frame request and reused by later ones; asking for facts does
// not need it.
bool MovieDecoder::OpenVideoDecoder() {
  if (video_ != nullptr) return true;
  if (videoIndex_ < 0) return false;
  const AVCodecParameters* parameters = format_->streams[videoIndex_]->codecpar;
  // Widened before multiplying, as 100000 x 100000 would overflow 32 bits. This is the size the
  // container states; Convert checks the decoded frame's own size again.
  if (static_cast<int64_t>(parameters->width) * parameters->height > kMaxFramePixels) return false;
  const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
  if (codec == nullptr) return false;
  video_ = avcodec_alloc_context3(codec);
  if (video_ == nullptr || avcodec_parameters_to_context(video_, parameters) < 0) return false;
  video_->thread_count = 1;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "threads", "1", 0);
  const bool opened = avcodec_open2(video_, codec, &options) >= 0;
  av_dict_free(&options);
  if (!opened) avcodec_free_context(&video_);
  return opened;
}

// Converts a stream timestamp to 100 ns ticks from the stream's start. With a time base of 1/90000
// and a start of 126000, pts 216000 is 90000 units in, or 10000000 ticks. A missing timestamp or
// one before the start gives 0, so the result can be cast to unsigned.
int64_t MovieDecoder::RelativeTime(int64_t pts) const {
  const AVStream* stream = format_->streams[videoIndex_];
  if (pts == AV_NOPTS_VALUE) return 0;
  const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
  return std::max<int64_t>(0, av_rescale_q(pts - start, stream->time_base, k100ns));
}

// Gives the first frame at or after position, or the first one decoded after the seek when
// position is 0 or nearestKey is set.
bool MovieDecoder::ReadFrame(int64_t position, int32_t boxWidth, int32_t boxHeight, bool keepAspect, bool nearestKey,
                             MovieFrame* out) {
  // Each request gets a budget of its own; the one started by Open or by an earlier request may
  // already be spent.
  StartBudget();
  if (!IsOpen() || !OpenVideoDecoder()) return false;
  AVStream* stream = format_->streams[videoIndex_];
  position = std::max<int64_t>(0, position);
  // Position 0 needs a seek as well once an earlier request has moved the demuxer on.
  if (!atStart_ || position > 0) {
    const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    // The reverse of RelativeTime: one second at 1/90000 with a start of 126000 gives 216000.
    const int64_t target = start + av_rescale_q(position, k100ns, stream->time_base);
    // Seeking backward lands on a key frame at or before the target, from which decoding can run
    // forward. The second try accepts any frame. If both fail, only a request for position 0 gives
    // up; others read on from where the demuxer stands.
    if (av_seek_frame(format_, videoIndex_, target, AVSEEK_FLAG_BACKWARD) < 0 &&
        av_seek_frame(format_, videoIndex_, target, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) < 0 && position == 0) {
      return false;
    }
    // Drops frames buffered from the old position and lets a decoder that was drained by an
    // earlier request accept packets again.
    avcodec_flush_buffers(video_);
  }
  atStart_ = false;

  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  AVFrame* last = av_frame_alloc();
  bool haveLast = false, found = false, draining = false;
  // A failed allocation skips the loop, and the free calls below accept null. Each pass feeds at
  // most one packet and then takes out every frame that is ready.
  while (!found && packet && frame && last && !OverBudget()) {
    if (!draining) {
      const int read = av_read_frame(format_, packet);
      if (read < 0) {
        draining = true;
        // A null packet starts draining: the decoder hands out the frames it still holds back for
        // reordering.
        if (avcodec_send_packet(video_, nullptr) < 0) break;
      } else {
        const bool ours = packet->stream_index == videoIndex_;
        const int sent = ours ? avcodec_send_packet(video_, packet) : 0;
        av_packet_unref(packet);
        if (sent < 0 && sent != AVERROR(EAGAIN)) continue;  // a broken packet: try the next
      }
    }
    int received = 0;
    while ((received = avcodec_receive_frame(video_, frame)) >= 0) {
      const int64_t time = RelativeTime(frame->best_effort_timestamp);
      // At 25 fps frames are 400000 ticks apart. With position 10000000 and a key frame at
      // 8000000, five frames are passed over and the sixth is taken.
      if (position == 0 || nearestKey || time >= position) {
        found = true;
        break;
      }
      // av_frame_move_ref needs an empty destination, or the picture held there would leak. last
      // thus keeps the newest frame before the target.
      av_frame_unref(last);
      av_frame_move_ref(last, frame);
      haveLast = true;
    }
    if (draining && received == AVERROR_EOF && !found) break;
  }
  bool ok = false;
  // Past the end: the last frame there is.
  AVFrame* chosen = found ? frame : (haveLast && !OverBudget() ? last : nullptr);
  // A frame in last does not count once the budget is spent, because the end of the stream was
  // then not reached.
  if (chosen != nullptr) {
    // Reports the time of the frame delivered, which may differ from the position asked for.
    out->time = static_cast<uint64_t>(RelativeTime(chosen->best_effort_timestamp));
    ok = Convert(chosen, boxWidth, boxHeight, keepAspect, out);
  }
  av_frame_free(&last);
  av_frame_free(&frame);
  av_packet_free(&packet);
  return ok;
}

// A box side of zero or less sets no limit: with one side given the other follows the picture's
// shape, and with none the picture keeps its size.
bool MovieDecoder::Convert(const AVFrame* frame, int32_t boxWidth, int32_t boxHeight, bool keepAspect,
                           MovieFrame* out) {
  const int64_t width = frame->width, height = frame->height;
  if (width <= 0 || height <= 0 || width * height > kMaxFramePixels) return false;
  int64_t outWidth = width, outHeight = height;
  const int64_t boxW = std::max(0, boxWidth), boxH = std::max(0, boxHeight);
  if (boxW > 0 && boxH > 0 && !keepAspect) {
    outWidth = boxW;
    outHeight = boxH;
  } else if (boxW > 0 && boxH > 0) {
    // The largest size of the picture's shape inside the box.
    if (width * boxH <= height * boxW) {
      // The picture is narrower in shape than the box, so height is the limit: 1080x1920 in
      // 160x160 becomes 90x160. Adding half the divisor rounds to nearest, and the lower bound of
      // 1 keeps a very thin picture from vanishing.
      outHeight = boxH;
      outWidth = std::max<int64_t>(1, (width * boxH + height / 2) / height);
    } else {
      // Here width is the limit: 1920x1080 in 160x160 becomes 160x90.
      outWidth = boxW;
      outHeight = std::max<int64_t>(1, (height * boxW + width / 2) / width);
    }
  } else if (boxW > 0) {
    outWidth = boxW;
    outHeight = std::max<int64_t>(1, (height * boxW + width / 2) / width);
  } else if (boxH > 0) {
    outHeight = boxH;
    outWidth = std::max<int64_t>(1, (width * boxH + height / 2) / height);
  }
  // The box comes from the caller and can enlarge a small picture past the limit.
  if (outWidth * outHeight > kMaxFramePixels) return false;
  SwsContext* scaler =
      sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), static_cast<int>(outWidth),
                     static_cast<int>(outHeight), AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (scaler == nullptr) return false;
  // The picture's own colour matrix and range, as the command-line tool reads them.
  int* inverse = nullptr;
  int* table = nullptr;
  int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
  if (sws_getColorspaceDetails(scaler, &inverse, &srcRange, &table, &dstRange, &brightness, &contrast, &saturation) >=
      0) {
    const int* coefficients = sws_getCoefficients(frame->colorspace);
    // Only a frame marked as full range changes this; otherwise the scaler's own setting stays.
    if (frame->color_range == AVCOL_RANGE_JPEG) srcRange = 1;
    sws_setColorspaceDetails(scaler, coefficients, srcRange, table, dstRange, brightness, contrast, saturation);
  }
  // Rows are padded to a multiple of four bytes: 90 pixels take 270 bytes and a stride of 272. The
  // padding stays zero from the fill below.
  const int stride = static_cast<int>((outWidth * 3 + 3) & ~int64_t(3));
  out->width = static_cast<uint32_t>(outWidth);
  out->height = static_cast<uint32_t>(outHeight);
  out->pixels.assign(static_cast<size_t>(stride) * static_cast<size_t>(outHeight), 0);
  uint8_t* planes[4] = {out->pixels.data(), nullptr, nullptr, nullptr};
  int strides[4] = {stride, 0, 0, 0};
  const int rows = sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
  sws_freeContext(scaler);
  // By now out has its size and perhaps part of its pixels, so callers may use it only after a
  // true result.
  return rows == outHeight;
}

MovieFacts MovieDecoder::Facts() const {
  MovieFacts facts;
  if (!IsOpen()) return facts;
  facts.streamCount = audioIndex_ >= 0 ? 2 : 1;
  // The container's duration is in microseconds, so two seconds go from 2000000 to 20000000.
  if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0) {
    facts.hasDuration = true;
    facts.duration = static_cast<uint64_t>(av_rescale_q(format_->duration, AV_TIME_BASE_Q, k100ns));
  }
  if (videoIndex_ >= 0) {
    const AVStream* stream = format_->streams[videoIndex_];
    // A video stream of unknown size does not count as video, although its index is set.
    facts.hasVideo = stream->codecpar->width > 0 && stream->codecpar->height > 0;
    facts.width = static_cast<uint32_t>(std::max(0, stream->codecpar->width));
    facts.height = static_cast<uint32_t>(std::max(0, stream->codecpar->height));
    facts.videoCodecTag = stream->codecpar->codec_tag;
    // FFmpeg keeps bit rates in 64 bits; clamping avoids wrapping in the 32-bit field. The
    // properties reply leaves out a rate of 0.
    facts.videoBitRate = static_cast<uint32_t>(std::clamp<int64_t>(stream->codecpar->bit_rate, 0, UINT32_MAX));
    AVRational rate = stream->avg_frame_rate;
    // Falls back to r_frame_rate when there is no usable average. If that fails too, no frame
    // duration is reported, which also keeps a zero divisor out of FrameDuration100ns.
    if (rate.num <= 0 || rate.den <= 0) rate = stream->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) {
      facts.hasFrameDuration = true;
      facts.frameDuration = FrameDuration100ns(rate);
    }
  }
  if (audioIndex_ >= 0) {
    const AVCodecParameters* audio = format_->streams[audioIndex_]->codecpar;
    facts.hasAudio = true;
    facts.audioCodecTag = audio->codec_tag;
    facts.channels = static_cast<uint32_t>(std::max(0, audio->ch_layout.nb_channels));
    facts.sampleRate = static_cast<uint32_t>(std::max(0, audio->sample_rate));
    facts.bitsPerSample = static_cast<uint32_t>(std::max(0, audio->bits_per_coded_sample));
    facts.audioBitRate = static_cast<uint32_t>(std::clamp<int64_t>(audio->bit_rate, 0, UINT32_MAX));
  }
  return facts;
}

}  // namespace movie_thumb
