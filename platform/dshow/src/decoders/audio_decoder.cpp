#include "audio_decoder.h"

#include <algorithm>
#include <cstring>

#include "ff_common.h"

namespace ffsource {

namespace {

// Time stamps of compressed audio jitter by a few milliseconds (packet times
// in milliseconds, rounding); only larger steps are gaps or overlaps.
constexpr int kToleranceMs = 15;

uint64_t LayoutKey(const AVChannelLayout& layout) {
  uint64_t mask = layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
  return mask ^ (static_cast<uint64_t>(layout.nb_channels) << 56) ^ (static_cast<uint64_t>(layout.order) << 48);
}

}  // namespace

HRESULT AudioDecoder::Create(std::shared_ptr<const StreamParameters> params, std::unique_ptr<AudioDecoder>* out) {
  if (!out) return E_POINTER;
  out->reset();
  if (!params || !params->Codec()) return E_INVALIDARG;
  const AVCodecParameters* codecpar = params->Codec();
  if (codecpar->codec_type != AVMEDIA_TYPE_AUDIO || codecpar->sample_rate <= 0 || codecpar->ch_layout.nb_channels <= 0)
    return E_INVALIDARG;
  std::unique_ptr<AudioDecoder> decoder(new AudioDecoder());
  decoder->queue_ = std::make_unique<FrameQueue>();
  HRESULT hr = OpenDecoder(*params, 1, &decoder->codec_);
  if (FAILED(hr)) return hr;
  decoder->rate_ = PcmOutputRate(codecpar->sample_rate);
  decoder->channels_ = PcmOutputChannels(codecpar->ch_layout.nb_channels);
  decoder->params_ = std::move(params);
  *out = std::move(decoder);
  return S_OK;
}

AudioDecoder::~AudioDecoder() {
  queue_.reset();
  avcodec_free_context(&codec_);
  swr_free(&swr_);
}

void AudioDecoder::BeginSegment(REFERENCE_TIME start, REFERENCE_TIME stop) {
  avcodec_flush_buffers(codec_);
  queue_->Clear();
  swr_free(&swr_);  // a fresh resampler holds no samples of the old position
  segmentStart_ = start < 0 ? 0 : start;
  total_ = stop < 0 ? -1 : av_rescale(std::max<REFERENCE_TIME>(stop - segmentStart_, 0), rate_, kUnitsPerSecond);
  written_ = 0;
  firstChunk_ = true;
  inputEnded_ = false;
  drained_ = false;
  converted_.clear();
  convertedOffset_ = 0;
  convertedPos_ = 0;
  convertedTimed_ = false;
}

HRESULT AudioDecoder::SendPacket(const Packet* packet) {
  if (inputEnded_ || (total_ >= 0 && written_ >= total_)) return S_OK;
  if (!packet) inputEnded_ = true;
  return SendToDecoder(codec_, packet, *queue_);
}

HRESULT AudioDecoder::PrepareResampler(const AVFrame* frame) {
  AVChannelLayout in{};
  if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels <= 0) {
    av_channel_layout_default(&in, frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels
                                                                     : params_->Codec()->ch_layout.nb_channels);
  } else if (av_channel_layout_copy(&in, &frame->ch_layout) < 0) {
    return E_OUTOFMEMORY;
  }
  uint64_t key = LayoutKey(in);
  if (swr_ && swrRate_ == frame->sample_rate && swrFormat_ == frame->format && swrLayoutHash_ == key) {
    av_channel_layout_uninit(&in);
    return S_OK;
  }
  swr_free(&swr_);
  AVChannelLayout outLayout{};
  av_channel_layout_default(&outLayout, channels_);
  int err = swr_alloc_set_opts2(&swr_, &outLayout, AV_SAMPLE_FMT_S16, rate_, &in,
                                static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
  av_channel_layout_uninit(&in);
  av_channel_layout_uninit(&outLayout);
  if (err < 0 || swr_init(swr_) < 0) {
    swr_free(&swr_);
    return kUnsupportedStream;
  }
  swrRate_ = frame->sample_rate;
  swrFormat_ = frame->format;
  swrLayoutHash_ = key;
  return S_OK;
}

HRESULT AudioDecoder::Convert(AVFrame* frame) {
  if (frame->sample_rate <= 0 || frame->nb_samples <= 0) return S_OK;
  HRESULT hr = PrepareResampler(frame);
  if (FAILED(hr)) return hr;
  int64_t ts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
  // The first sample out of the resampler is the one it held longest.
  int64_t delay = swr_get_delay(swr_, rate_);
  int room = swr_get_out_samples(swr_, frame->nb_samples);
  if (room < 0) return E_FAIL;
  converted_.resize(static_cast<size_t>(room) * static_cast<size_t>(channels_));
  uint8_t* dst = reinterpret_cast<uint8_t*>(converted_.data());
  int got = swr_convert(swr_, &dst, room, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
  if (got < 0) return E_FAIL;
  converted_.resize(static_cast<size_t>(got) * static_cast<size_t>(channels_));
  convertedOffset_ = 0;
  if (ts != AV_NOPTS_VALUE) {
    REFERENCE_TIME time = ToMediaTime(ts, *params_) - segmentStart_;
    convertedPos_ = av_rescale(time, rate_, kUnitsPerSecond) - delay;
    convertedTimed_ = true;
  } else {
    convertedPos_ = written_;
    convertedTimed_ = false;
  }
  return S_OK;
}

HRESULT AudioDecoder::FlushResampler() {
  converted_.clear();
  convertedOffset_ = 0;
  convertedTimed_ = false;
  if (!swr_) return S_OK;
  int room = swr_get_out_samples(swr_, 0);
  if (room <= 0) return S_OK;
  converted_.resize(static_cast<size_t>(room) * static_cast<size_t>(channels_));
  uint8_t* dst = reinterpret_cast<uint8_t*>(converted_.data());
  int got = swr_convert(swr_, &dst, room, nullptr, 0);
  converted_.resize(static_cast<size_t>(std::max(got, 0)) * static_cast<size_t>(channels_));
  convertedPos_ = written_;
  return S_OK;
}

size_t AudioDecoder::Room(size_t frames) const {
  if (total_ < 0) return frames;
  int64_t left = total_ - written_;
  return left <= 0 ? 0 : std::min(frames, static_cast<size_t>(left));
}

HRESULT AudioDecoder::Emit(size_t frames, const int16_t* source, AudioChunk* chunk) {
  if (!source) {
    out_.assign(frames * static_cast<size_t>(channels_), 0);
    source = out_.data();
  }
  chunk->start = av_rescale(written_, kUnitsPerSecond, rate_);
  chunk->stop = av_rescale(written_ + static_cast<int64_t>(frames), kUnitsPerSecond, rate_);
  chunk->samples = source;
  chunk->frames = frames;
  written_ += static_cast<int64_t>(frames);
  firstChunk_ = false;
  return S_OK;
}

HRESULT AudioDecoder::ReceiveAudio(AudioChunk* chunk) {
  if (!chunk) return E_POINTER;
  *chunk = AudioChunk{};
  const int64_t tolerance = int64_t{rate_} * kToleranceMs / 1000;
  const size_t maxSilence = static_cast<size_t>(rate_ / 2);
  for (;;) {
    if (total_ >= 0 && written_ >= total_) return kEndOfStream;
    size_t remaining = converted_.size() / static_cast<size_t>(channels_) - convertedOffset_;
    if (remaining > 0) {
      if (convertedTimed_) {
        int64_t gap = convertedPos_ - written_;
        int64_t allowed = firstChunk_ ? 0 : tolerance;
        if (gap > allowed) {  // a hole in the source's timeline
          size_t n = Room(std::min(static_cast<size_t>(gap), maxSilence));
          if (n == 0) continue;
          return Emit(n, nullptr, chunk);
        }
        if (gap < -allowed) {  // overlaps what went out already, or lies before the segment
          size_t skip = std::min(static_cast<size_t>(-gap), remaining);
          convertedOffset_ += skip;
          convertedPos_ += static_cast<int64_t>(skip);
          continue;
        }
      }
      size_t n = Room(remaining);
      if (n == 0) continue;
      const int16_t* source = converted_.data() + convertedOffset_ * static_cast<size_t>(channels_);
      convertedOffset_ += n;
      convertedPos_ += static_cast<int64_t>(n);
      return Emit(n, source, chunk);
    }
    if (drained_) {
      if (total_ < 0) return kEndOfStream;
      size_t n = Room(maxSilence);
      if (n == 0) continue;
      return Emit(n, nullptr, chunk);  // the source ended early: silence to the segment's end
    }
    AVFrame* frame = nullptr;
    HRESULT hr = NextDecodedFrame(codec_, *queue_, &frame);
    if (hr == S_OK) {
      hr = Convert(frame);
      av_frame_free(&frame);
      if (FAILED(hr)) return hr;
      continue;
    }
    if (hr == kNeedMoreInput && !inputEnded_) return kNeedMoreInput;
    if (hr == kNeedMoreInput || hr == kEndOfStream) {
      hr = FlushResampler();
      if (FAILED(hr)) return hr;
      drained_ = true;
      continue;
    }
    return hr;
  }
}

}  // namespace ffsource
