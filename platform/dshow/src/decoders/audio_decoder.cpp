/*
 * Decodes packets and lays the resulting PCM on a timeline counted in output sample frames. After
 * Create, BeginSegment resets all state; then the caller sends packets and calls ReceiveAudio
 * until it asks for more input or reports the end. ReceiveAudio pulls decoded frames, has them
 * resampled into m_converted and compares their position with m_written, the count of frames
 * already handed out. That comparison decides whether silence, a trim or the samples themselves
 * come next.
 */
#include "audio_decoder.h"

#include <algorithm>
#include <cstring>

#include "ff_common.h"

namespace ffsource {

namespace {

// Time stamps of compressed audio jitter by a few milliseconds (packet times
// in milliseconds, rounding); only larger steps are gaps or overlaps.
constexpr int kToleranceMs = 15;

// Packs a layout into one number for a quick comparison: channel count from bit 56, order from bit
// 48, speaker mask below. Native stereo with mask 3 and order 1 gives 0x0201000000000003. Other
// orders count with mask 0.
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
  decoder->m_queue = std::make_unique<FrameQueue>();
  HRESULT hr = OpenDecoder(*params, 1, &decoder->m_codec);
  if (FAILED(hr)) return hr;
  decoder->m_rate = PcmOutputRate(codecpar->sample_rate);
  decoder->m_channels = PcmOutputChannels(codecpar->ch_layout.nb_channels);
  decoder->m_params = std::move(params);
  *out = std::move(decoder);
  return S_OK;
}

// Both free calls accept a null context, so an object whose codec failed to open, or that never
// resampled, can be destroyed as well.
AudioDecoder::~AudioDecoder() {
  m_queue.reset();
  avcodec_free_context(&m_codec);
  swr_free(&m_swr);
}

void AudioDecoder::BeginSegment(REFERENCE_TIME start, REFERENCE_TIME stop) {
  avcodec_flush_buffers(m_codec);
  m_queue->Clear();
  swr_free(&m_swr);  // a fresh resampler holds no samples of the old position
  m_segmentStart = start < 0 ? 0 : start;
  // The length is converted to frames once: from 1 s to 3 s at 48000 Hz gives 96000. A stop before
  // the start gives 0, so the segment is full at once; -1 marks an open end.
  m_total = stop < 0 ? -1 : av_rescale(std::max<REFERENCE_TIME>(stop - m_segmentStart, 0), m_rate, kUnitsPerSecond);
  m_written = 0;
  m_firstChunk = true;
  m_inputEnded = false;
  m_drained = false;
  m_converted.clear();
  m_convertedOffset = 0;
  m_convertedPos = 0;
  m_convertedTimed = false;
}

HRESULT AudioDecoder::SendPacket(const Packet* packet) {
  // Packets that come after the end of input or once the segment is full are dropped with success,
  // so the caller need not track either.
  if (m_inputEnded || (m_total >= 0 && m_written >= m_total)) return S_OK;
  if (!packet) m_inputEnded = true;
  return SendToDecoder(m_codec, packet, *m_queue);
}

HRESULT AudioDecoder::PrepareResampler(const AVFrame* frame) {
  AVChannelLayout in{};
  // The resampler needs to know the speaker positions, so a bare channel count gets FFmpeg's
  // default layout for that number.
  if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels <= 0) {
    av_channel_layout_default(&in, frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels
                                                                    : m_params->Codec()->ch_layout.nb_channels);
  } else if (av_channel_layout_copy(&in, &frame->ch_layout) < 0) {
    return E_OUTOFMEMORY;
  }
  uint64_t key = LayoutKey(in);
  // The resampler is kept while rate, format and layout stay the same, since it holds samples that
  // belong to the next output.
  if (m_swr && m_swrRate == frame->sample_rate && m_swrFormat == frame->format && m_swrLayoutHash == key) {
    av_channel_layout_uninit(&in);
    return S_OK;
  }
  swr_free(&m_swr);
  AVChannelLayout outLayout{};
  av_channel_layout_default(&outLayout, m_channels);
  int err = swr_alloc_set_opts2(&m_swr, &outLayout, AV_SAMPLE_FMT_S16, m_rate, &in,
                                static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
  av_channel_layout_uninit(&in);
  av_channel_layout_uninit(&outLayout);
  if (err < 0 || swr_init(m_swr) < 0) {
    swr_free(&m_swr);
    return kUnsupportedStream;
  }
  m_swrRate = frame->sample_rate;
  m_swrFormat = frame->format;
  m_swrLayoutHash = key;
  return S_OK;
}

HRESULT AudioDecoder::Convert(AVFrame* frame) {
  if (frame->sample_rate <= 0 || frame->nb_samples <= 0) return S_OK;
  HRESULT hr = PrepareResampler(frame);
  if (FAILED(hr)) return hr;
  int64_t ts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
  // The first sample out of the resampler is the one it held longest.
  int64_t delay = swr_get_delay(m_swr, m_rate);
  // This is an upper bound used to size the buffer; the vector is cut to the frames really
  // produced afterwards.
  int room = swr_get_out_samples(m_swr, frame->nb_samples);
  if (room < 0) return E_FAIL;
  m_converted.resize(static_cast<size_t>(room) * static_cast<size_t>(m_channels));
  uint8_t* dst = reinterpret_cast<uint8_t*>(m_converted.data());
  int got = swr_convert(m_swr, &dst, room, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
  if (got < 0) return E_FAIL;
  m_converted.resize(static_cast<size_t>(got) * static_cast<size_t>(m_channels));
  m_convertedOffset = 0;
  if (ts != AV_NOPTS_VALUE) {
    REFERENCE_TIME time = ToMediaTime(ts, *m_params) - m_segmentStart;
    // At 48000 Hz a frame stamped 1 s into the segment with 16 frames held back starts at 48000 -
    // 16 = 47984. Data from before the segment gets a negative position and is trimmed later.
    m_convertedPos = av_rescale(time, m_rate, kUnitsPerSecond) - delay;
    m_convertedTimed = true;
  } else {
    m_convertedPos = m_written;
    m_convertedTimed = false;
  }
  return S_OK;
}

HRESULT AudioDecoder::FlushResampler() {
  m_converted.clear();
  m_convertedOffset = 0;
  m_convertedTimed = false;
  if (!m_swr) return S_OK;
  int room = swr_get_out_samples(m_swr, 0);
  if (room <= 0) return S_OK;
  m_converted.resize(static_cast<size_t>(room) * static_cast<size_t>(m_channels));
  uint8_t* dst = reinterpret_cast<uint8_t*>(m_converted.data());
  // A null input makes the resampler give out what it still holds. An error here counts as nothing
  // left.
  int got = swr_convert(m_swr, &dst, room, nullptr, 0);
  m_converted.resize(static_cast<size_t>(std::max(got, 0)) * static_cast<size_t>(m_channels));
  m_convertedPos = m_written;
  return S_OK;
}

size_t AudioDecoder::Room(size_t frames) const {
  if (m_total < 0) return frames;
  int64_t left = m_total - m_written;
  // With a total of 48000 and 47900 written, a request for 1024 frames is cut to 100.
  return left <= 0 ? 0 : std::min(frames, static_cast<size_t>(left));
}

HRESULT AudioDecoder::Emit(size_t frames, const int16_t* source, AudioChunk* chunk) {
  if (!source) {
    m_out.assign(frames * static_cast<size_t>(m_channels), 0);
    source = m_out.data();
  }
  // Times come from the running frame count and not from summed durations, so rounding never adds
  // up and a chunk's stop equals the next start. At 44100 Hz two chunks of 1024 frames end at
  // 232200 and 464399, not 464400.
  chunk->start = av_rescale(m_written, kUnitsPerSecond, m_rate);
  chunk->stop = av_rescale(m_written + static_cast<int64_t>(frames), kUnitsPerSecond, m_rate);
  chunk->samples = source;
  chunk->frames = frames;
  m_written += static_cast<int64_t>(frames);
  m_firstChunk = false;
  return S_OK;
}

HRESULT AudioDecoder::ReceiveAudio(AudioChunk* chunk) {
  if (!chunk) return E_POINTER;
  *chunk = AudioChunk{};
  // At 48000 Hz the tolerance is 720 frames, and a single chunk of silence is at most 24000
  // frames, half a second.
  const int64_t tolerance = int64_t{m_rate} * kToleranceMs / 1000;
  const size_t maxSilence = static_cast<size_t>(m_rate / 2);
  for (;;) {
    if (m_total >= 0 && m_written >= m_total) return kEndOfStream;
    size_t remaining = m_converted.size() / static_cast<size_t>(m_channels) - m_convertedOffset;
    if (remaining > 0) {
      if (m_convertedTimed) {
        int64_t gap = m_convertedPos - m_written;
        int64_t allowed = m_firstChunk ? 0 : tolerance;
        // Longer holes take several calls: 96000 missing frames at 48000 Hz go out as four chunks
        // of 24000, with the converted samples waiting in the meantime.
        if (gap > allowed) {  // a hole in the source's timeline
          size_t n = Room(std::min(static_cast<size_t>(gap), maxSilence));
          if (n == 0) continue;
          return Emit(n, nullptr, chunk);
        }
        if (gap < -allowed) {  // overlaps what went out already, or lies before the segment
          // If 1000 frames overlap and 1024 wait, 1000 are skipped and 24 go out. If only 400
          // wait, all are skipped and the next decoded frame is measured afresh.
          size_t skip = std::min(static_cast<size_t>(-gap), remaining);
          m_convertedOffset += skip;
          m_convertedPos += static_cast<int64_t>(skip);
          continue;
        }
      }
      // Steps within the tolerance end up here too: the samples follow on directly and the time
      // stamp's small deviation is ignored.
      size_t n = Room(remaining);
      if (n == 0) continue;
      const int16_t* source = m_converted.data() + m_convertedOffset * static_cast<size_t>(m_channels);
      m_convertedOffset += n;
      m_convertedPos += static_cast<int64_t>(n);
      return Emit(n, source, chunk);
    }
    // Reached only after the flushed samples have gone out, as waiting samples are handled first.
    // An open segment ends here, a bounded one is filled up.
    if (m_drained) {
      if (m_total < 0) return kEndOfStream;
      size_t n = Room(maxSilence);
      if (n == 0) continue;
      return Emit(n, nullptr, chunk);  // the source ended early: silence to the segment's end
    }
    AVFrame* frame = nullptr;
    HRESULT hr = NextDecodedFrame(m_codec, *m_queue, &frame);
    if (hr == S_OK) {
      hr = Convert(frame);
      // The frame is freed before the result is tested, so a failed conversion doesn't leak it.
      av_frame_free(&frame);
      if (FAILED(hr)) return hr;
      continue;
    }
    if (hr == kNeedMoreInput && !m_inputEnded) return kNeedMoreInput;
    // Once the input has ended, a decoder asking for more has nothing left, which is treated like
    // its end of stream.
    if (hr == kNeedMoreInput || hr == kEndOfStream) {
      hr = FlushResampler();
      if (FAILED(hr)) return hr;
      m_drained = true;
      continue;
    }
    return hr;
  }
}

}  // namespace ffsource
