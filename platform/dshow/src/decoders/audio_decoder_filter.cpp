/*
 * Offers one PCM type derived from the connected input stream, runs a decode core over that stream
 * and copies the core's chunks into output samples. OutputFormat is the single source of that
 * type, which keeps the offer, the check, the buffer size and the test at start in agreement. The
 * input has to be connected first, because the base class fills m_stream from its type. While
 * streaming, the base class sends each packet to the core and then calls DeliverDecoded, which
 * drains the core before the next packet.
 */
#include "audio_decoder_filter.h"

#include <com/classtable.h>
#include <dshow/events.h>
#include <dshow/filter_registry.h>
#include <dshow/guids.h>
#include <dshow/source_filters.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "decoders/ff_common.h"

namespace dshow {

namespace {

constexpr LONG kBufferMilliseconds = 500;

// Sets only rate and channels, since PcmFormat reads nothing else. A 96000 Hz source with six
// channels gives 48000 Hz stereo: block align 4, 192000 bytes a second.
WAVEFORMATEX OutputFormat(const MovieStreamFormat& stream) {
  ffsource::AudioStreamInfo info;
  info.rate = ffsource::PcmOutputRate(stream.sampleRate);
  info.channels = ffsource::PcmOutputChannels(stream.channels);
  return ffsource::PcmFormat(info);
}

}  // namespace

CAudioDecoderFilter::CAudioDecoderFilter(LPUNKNOWN pUnk, HRESULT* phr)
    : CPacketDecoderFilterOf(u"Movie audio decoder", pUnk, CLSID_MovieAudioDecoder, MEDIATYPE_Audio) {
  (void)phr;
}

// Works from mtIn rather than m_stream, so a pair of types can be checked before the input is
// connected.
HRESULT CAudioDecoderFilter::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
  if (!mtIn || !mtOut) return E_POINTER;
  StreamDescription stream;
  const HRESULT hr = ParseStreamType(*mtIn, MEDIATYPE_Audio, &stream);
  if (FAILED(hr)) return hr;
  if (*mtOut->Type() != MEDIATYPE_Audio || *mtOut->Subtype() != MEDIASUBTYPE_PCM ||
      *mtOut->FormatType() != FORMAT_WaveFormatEx || !mtOut->Format() || mtOut->FormatLength() < sizeof(WAVEFORMATEX)) {
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  WAVEFORMATEX given;
  // Copied out instead of cast, so the format block needs no alignment; the length test above
  // keeps the copy within it.
  std::memcpy(&given, mtOut->Format(), sizeof given);
  const WAVEFORMATEX ours = OutputFormat(stream.format);
  if (given.wFormatTag != WAVE_FORMAT_PCM || given.nChannels != ours.nChannels ||
      given.nSamplesPerSec != ours.nSamplesPerSec || given.wBitsPerSample != 16 ||
      given.nBlockAlign != ours.nBlockAlign) {
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  return S_OK;
}

HRESULT CAudioDecoderFilter::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (iPosition < 0) return E_INVALIDARG;
  if (!pMediaType) return E_POINTER;
  // VFW_S_NO_MORE_ITEMS is a success code, so callers have to compare with S_OK.
  if (!m_haveStream || iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  const WAVEFORMATEX format = OutputFormat(m_stream.format);
  pMediaType->InitMediaType();
  pMediaType->SetType(&MEDIATYPE_Audio);
  pMediaType->SetSubtype(&MEDIASUBTYPE_PCM);
  pMediaType->SetFormatType(&FORMAT_WaveFormatEx);
  pMediaType->SetTemporalCompression(FALSE);
  pMediaType->SetSampleSize(format.nBlockAlign);
  if (!pMediaType->SetFormat(reinterpret_cast<const BYTE*>(&format), sizeof format)) return E_OUTOFMEMORY;
  return S_OK;
}

HRESULT CAudioDecoderFilter::DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) {
  if (!pAllocator || !pprop) return E_POINTER;
  if (!m_haveStream) return E_UNEXPECTED;
  const WAVEFORMATEX format = OutputFormat(m_stream.format);
  // Dividing first keeps the product small: 44100 Hz stereo gives 176400 / 1000 = 176, times 500 =
  // 88000 bytes. A multiple of 500 is also a whole number of 2 or 4 byte blocks.
  const LONG bytes = static_cast<LONG>(format.nAvgBytesPerSec / 1000 * kBufferMilliseconds);
  ALLOCATOR_PROPERTIES wanted = *pprop;
  wanted.cBuffers = std::max<LONG>(wanted.cBuffers, 4);
  wanted.cbBuffer = std::max<LONG>(wanted.cbBuffer, bytes);
  if (wanted.cbAlign <= 0) wanted.cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = pAllocator->SetProperties(&wanted, &actual);
  if (FAILED(hr)) return hr;
  // A buffer smaller than asked for will do, because DeliverDecoded splits chunks; one that cannot
  // hold a single block will not.
  return actual.cbBuffer < format.nBlockAlign ? E_FAIL : S_OK;
}

HRESULT CAudioDecoderFilter::StartStreaming() {
  if (!m_haveStream) return E_UNEXPECTED;
  // Kept local until the format check has passed, so a failed start leaves m_decoder as it was.
  std::unique_ptr<ffsource::AudioDecoder> decoder;
  const HRESULT hr = ffsource::AudioDecoder::Create(m_stream.params, &decoder);
  if (FAILED(hr)) return hr;
  const WAVEFORMATEX format = OutputFormat(m_stream.format);
  if (decoder->Rate() != static_cast<int>(format.nSamplesPerSec) || decoder->Channels() != format.nChannels) {
    return VFW_E_TYPE_NOT_ACCEPTED;  // the core would deliver another format than agreed
  }
  // An open segment from 0, matching ResetSegment, lets packets be decoded even if no NewSegment
  // comes first.
  decoder->BeginSegment(0, -1);
  m_decoder = std::move(decoder);
  ResetSegment();
  return S_OK;
}

HRESULT CAudioDecoderFilter::DeliverDecoded() {
  const int rate = m_decoder->Rate();
  const size_t frameBytes = static_cast<size_t>(m_decoder->Channels()) * sizeof(int16_t);
  for (;;) {
    ffsource::AudioChunk chunk;
    HRESULT hr = m_decoder->ReceiveAudio(&chunk);
    // kNeedMoreInput equals S_FALSE, which as the result of Receive would tell upstream to stop
    // sending, so it is turned into S_OK.
    if (hr == ffsource::kNeedMoreInput) return S_OK;
    if (hr == ffsource::kEndOfStream) return SegmentOver();
    if (FAILED(hr)) {
      NotifyEvent(EC_ERRORABORT, hr, 0);
      return hr;
    }
    // A chunk larger than a buffer goes out in several samples.
    const int64_t first = m_decoder->Delivered() - static_cast<int64_t>(chunk.frames);
    size_t done = 0;
    while (done < chunk.frames) {
      IMediaSample* out = nullptr;
      hr = m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
      if (FAILED(hr)) return hr;  // stopping
      BYTE* data = nullptr;
      out->GetPointer(&data);
      const size_t room = static_cast<size_t>(out->GetSize()) / frameBytes;
      const size_t frames = std::min(room, chunk.frames - done);
      // With no room for a whole frame, done would not advance and the loop would not end.
      if (frames == 0) {
        out->Release();
        NotifyEvent(EC_ERRORABORT, VFW_E_BUFFER_OVERFLOW, 0);
        return VFW_E_BUFFER_OVERFLOW;
      }
      // The source offset counts 16-bit values, not bytes: 24000 stereo frames done means 48000
      // values to skip.
      std::memcpy(data, chunk.samples + done * static_cast<size_t>(m_decoder->Channels()), frames * frameBytes);
      REFERENCE_TIME start = chunk.start, stop = chunk.stop;
      // Times of a split chunk come from the running frame index, so rounding does not add up and
      // each part starts where the last one stopped. At 48000 Hz with first = 0, two parts of
      // 24000 frames run from 0 to 5000000 and from 5000000 to 10000000.
      if (frames != chunk.frames) {
        start = av_rescale(first + static_cast<int64_t>(done), kUnitsPerSecond, rate);
        stop = av_rescale(first + static_cast<int64_t>(done + frames), kUnitsPerSecond, rate);
      }
      out->SetActualDataLength(static_cast<LONG>(frames * frameBytes));
      out->SetTime(&start, &stop);
      out->SetSyncPoint(TRUE);
      out->SetDiscontinuity(TakeDiscontinuity());
      hr = m_pOutput->Deliver(out);
      out->Release();
      // S_FALSE from downstream counts as a refusal too; the rest of the chunk is dropped and the
      // code goes back to the caller.
      if (hr != S_OK) return hr;
      done += frames;
    }
  }
}

namespace {

const ComClassRegistration s_class(CLSID_MovieAudioDecoder, CUnknown::CreateInstance<CAudioDecoderFilter>,
                                   u"Movie audio decoder");

const dshow::FilterRegistration s_filter({CLSID_MovieAudioDecoder,
                                          u"Movie audio decoder",
                                          MERIT_NORMAL,
                                          {{PINDIR_INPUT, {{MEDIATYPE_Audio, MEDIASUBTYPE_MovieStream}}},
                                           {PINDIR_OUTPUT, {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}}}},
                                          {}});

}  // namespace

}  // namespace dshow
