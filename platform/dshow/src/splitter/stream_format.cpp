/*
 * Carries a compressed stream's description and packets across a pin connection. MakeStreamType
 * flattens the codec parameters into a MovieStreamFormat block on the splitter's side, and
 * ParseStreamType checks such a block and rebuilds the parameters for a decoder. SamplePacket then
 * turns each received sample into a packet, using the rebuilt time base and origin when the sample
 * brings bytes and times only. A field added to the record has to be handled in both of the first
 * two functions.
 */
#include "stream_format.h"

#include <cstring>

#include <dshow/guids.h>

#include "decoders/ff_common.h"

namespace dshow {

using ffsource::StreamParameters;

HRESULT MakeStreamType(const StreamParameters& params, const ffsource::VideoStreamInfo* video, CMediaType* out) {
  const AVCodecParameters* c = params.Codec();
  if (!c || !out) return E_POINTER;
  // Tested before out is touched, and with the same limit that ParseStreamType applies, so a type
  // made here is not refused for its configuration size.
  if (c->extradata_size < 0 || static_cast<uint64_t>(c->extradata_size) > kMaxMovieStreamExtradata) {
    return VFW_E_INVALID_MEDIA_TYPE;
  }
  const DWORD extra = static_cast<DWORD>(c->extradata_size);
  BYTE* block = out->AllocFormatBuffer(sizeof(MovieStreamFormat) + extra);
  if (!block) return E_OUTOFMEMORY;
  // Value initialisation leaves the reserved field and, without video information, the aspect,
  // interlacing and frame duration at 0.
  MovieStreamFormat f{};
  f.cbSize = sizeof(MovieStreamFormat);
  f.codecType = c->codec_type;
  f.codecId = c->codec_id;
  f.codecTag = c->codec_tag;
  f.format = c->format;
  f.bitsPerCodedSample = c->bits_per_coded_sample;
  f.bitRate = c->bit_rate;
  f.bitsPerRawSample = c->bits_per_raw_sample;
  f.profile = c->profile;
  f.level = c->level;
  f.width = c->width;
  f.height = c->height;
  f.sarNum = c->sample_aspect_ratio.num;
  f.sarDen = c->sample_aspect_ratio.den;
  f.fieldOrder = c->field_order;
  f.colorRange = c->color_range;
  f.colorPrimaries = c->color_primaries;
  f.colorTrc = c->color_trc;
  f.colorSpace = c->color_space;
  f.chromaLocation = c->chroma_location;
  f.videoDelay = c->video_delay;
  f.channelOrder = c->ch_layout.order;
  f.channels = c->ch_layout.nb_channels;
  // The mask member of the layout union has meaning only for the native order; 0 makes
  // ParseStreamType fall back to a default layout.
  f.channelMask = c->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? c->ch_layout.u.mask : 0;
  f.sampleRate = c->sample_rate;
  f.blockAlign = c->block_align;
  f.frameSize = c->frame_size;
  f.initialPadding = c->initial_padding;
  f.trailingPadding = c->trailing_padding;
  f.seekPreroll = c->seek_preroll;
  f.timeBaseNum = params.TimeBaseNum();
  f.timeBaseDen = params.TimeBaseDen();
  f.origin = params.Origin();
  f.frameRateNum = params.FrameRateNum();
  f.frameRateDen = params.FrameRateDen();
  if (video) {
    f.aspectX = video->aspectX;
    f.aspectY = video->aspectY;
    f.interlaced = video->interlaced ? 1 : 0;
    f.avgTimePerFrame = video->avgTimePerFrame;
  }
  f.extradataOffset = sizeof(MovieStreamFormat);
  f.extradataSize = extra;
  // Built in a local and copied as bytes, so the format block needs no particular alignment.
  std::memcpy(block, &f, sizeof f);
  if (extra) std::memcpy(block + sizeof f, c->extradata, extra);

  out->SetType(c->codec_type == AVMEDIA_TYPE_VIDEO ? &MEDIATYPE_Video : &MEDIATYPE_Audio);
  out->SetSubtype(&MEDIASUBTYPE_MovieStream);
  out->SetFormatType(&FORMAT_MovieStream);
  out->SetVariableSize();
  out->SetTemporalCompression(TRUE);
  out->lSampleSize = 0;
  return S_OK;
}

HRESULT ParseStreamType(const AM_MEDIA_TYPE& mt, const GUID& majortype, StreamDescription* out) {
  if (!out) return E_POINTER;
  if (mt.majortype != majortype || mt.subtype != MEDIASUBTYPE_MovieStream || mt.formattype != FORMAT_MovieStream ||
      !mt.pbFormat || mt.cbFormat < sizeof(MovieStreamFormat)) {
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  MovieStreamFormat f;
  std::memcpy(&f, mt.pbFormat, sizeof f);
  // Added in 64 bits, since two DWORDs could wrap: an offset of 0xFFFFFFFF plus a size of 1 would
  // give 0 and pass the test against cbFormat.
  const uint64_t end = uint64_t{f.extradataOffset} + f.extradataSize;
  // The offset must lie behind the record only when there are configuration bytes; with a size of
  // 0 it merely has to stay within the block.
  if (f.cbSize != sizeof f || f.extradataSize > kMaxMovieStreamExtradata ||
      (f.extradataSize && f.extradataOffset < sizeof f) || end > mt.cbFormat) {
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  const AVMediaType kind = majortype == MEDIATYPE_Video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
  if (f.codecType != kind || f.timeBaseNum <= 0 || f.timeBaseDen <= 0) return VFW_E_TYPE_NOT_ACCEPTED;
  // Types are refused at connection time when this FFmpeg build has no decoder for the codec, or
  // when the codec is of the other kind.
  const AVCodec* codec = avcodec_find_decoder(static_cast<AVCodecID>(f.codecId));
  if (!codec || codec->type != kind) return VFW_E_TYPE_NOT_ACCEPTED;
  // Each side is bounded first, then the area, multiplied in 64 bits so that the product of two
  // large sides cannot overflow an int.
  if (kind == AVMEDIA_TYPE_VIDEO &&
      (f.width <= 0 || f.height <= 0 || f.width > ffsource::kMaxPictureSide || f.height > ffsource::kMaxPictureSide ||
       int64_t{f.width} * f.height > ffsource::kMaxPicturePixels)) {
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  if (kind == AVMEDIA_TYPE_AUDIO && (f.sampleRate <= 0 || f.channels <= 0 || f.channels > 64)) {
    return VFW_E_TYPE_NOT_ACCEPTED;
  }

  AVCodecParameters* c = avcodec_parameters_alloc();
  if (!c) return E_OUTOFMEMORY;
  c->codec_type = kind;
  c->codec_id = static_cast<AVCodecID>(f.codecId);
  c->codec_tag = f.codecTag;
  c->format = f.format;
  c->bits_per_coded_sample = f.bitsPerCodedSample;
  c->bit_rate = f.bitRate;
  c->bits_per_raw_sample = f.bitsPerRawSample;
  c->profile = f.profile;
  c->level = f.level;
  c->width = f.width;
  c->height = f.height;
  c->sample_aspect_ratio = AVRational{f.sarNum, f.sarDen};
  c->field_order = static_cast<AVFieldOrder>(f.fieldOrder);
  c->color_range = static_cast<AVColorRange>(f.colorRange);
  c->color_primaries = static_cast<AVColorPrimaries>(f.colorPrimaries);
  c->color_trc = static_cast<AVColorTransferCharacteristic>(f.colorTrc);
  c->color_space = static_cast<AVColorSpace>(f.colorSpace);
  c->chroma_location = static_cast<AVChromaLocation>(f.chromaLocation);
  c->video_delay = f.videoDelay;
  if (kind == AVMEDIA_TYPE_AUDIO) {
    // The mask counts only if it yields as many channels as the record states. A mask of 0x3 with
    // 6 channels, for example, gives 2 and leads to the default layout for 6.
    if (f.channelOrder == AV_CHANNEL_ORDER_NATIVE && f.channelMask != 0 &&
        av_channel_layout_from_mask(&c->ch_layout, f.channelMask) == 0 && c->ch_layout.nb_channels == f.channels) {
      // the layout as the file gave it
    } else {
      // Clears what a mismatched mask may have left before the default is written.
      av_channel_layout_uninit(&c->ch_layout);
      av_channel_layout_default(&c->ch_layout, f.channels);
    }
  }
  c->sample_rate = f.sampleRate;
  c->block_align = f.blockAlign;
  c->frame_size = f.frameSize;
  c->initial_padding = f.initialPadding;
  c->trailing_padding = f.trailingPadding;
  c->seek_preroll = f.seekPreroll;
  if (f.extradataSize) {
    // FFmpeg's bitstream readers may read past the end, so the buffer carries zeroed padding that
    // extradata_size does not count.
    c->extradata = static_cast<uint8_t*>(av_mallocz(f.extradataSize + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!c->extradata) {
      avcodec_parameters_free(&c);
      return E_OUTOFMEMORY;
    }
    std::memcpy(c->extradata, mt.pbFormat + f.extradataOffset, f.extradataSize);
    c->extradata_size = static_cast<int>(f.extradataSize);
  }
  std::shared_ptr<StreamParameters> params;
  try {
    // The new object cannot borrow c, which is freed on both paths below; a null Codec()
    // afterwards is taken as a failed allocation.
    params =
        std::make_shared<StreamParameters>(c, f.timeBaseNum, f.timeBaseDen, f.origin, f.frameRateNum, f.frameRateDen);
  } catch (...) {
    avcodec_parameters_free(&c);
    return E_OUTOFMEMORY;
  }
  avcodec_parameters_free(&c);
  if (!params->Codec()) return E_OUTOFMEMORY;
  // The result is written only after every check and allocation has succeeded, so a failed call
  // leaves the caller's description as it was.
  out->params = std::move(params);
  out->format = f;
  return S_OK;
}

// The result points either into the sample or at scratch, so it lasts only while the caller holds
// the sample and leaves scratch alone.
HRESULT SamplePacket(IMediaSample* sample, const StreamParameters& params, REFERENCE_TIME segmentStart,
                     ffsource::Packet* scratch, const ffsource::Packet** out) {
  if (!sample || !scratch || !out) return E_POINTER;
  *out = nullptr;
  IMoviePacketSample* carrier = nullptr;
  if (SUCCEEDED(sample->QueryInterface(IID_IMoviePacketSample, reinterpret_cast<void**>(&carrier))) && carrier) {
    const ffsource::Packet* packet = carrier->MoviePacket();
    carrier->Release();  // the caller holds the sample, and so the packet
    if (packet && !packet->IsEmpty()) {
      *out = packet;
      return S_OK;
    }
  }
  // Another filter's sample: its bytes and times are all there is.
  BYTE* data = nullptr;
  const LONG size = sample->GetActualDataLength();
  if (FAILED(sample->GetPointer(&data)) || !data || size <= 0) return VFW_E_SAMPLE_REJECTED;
  scratch->Clear();
  AVPacket* raw = scratch->Raw();
  // Allocates the padding FFmpeg expects and resets the other fields, so a sample without times
  // keeps an unset pts.
  if (av_new_packet(raw, size) < 0) return E_OUTOFMEMORY;
  std::memcpy(raw->data, data, static_cast<size_t>(size));
  REFERENCE_TIME start = 0, stop = 0;
  const HRESULT timed = sample->GetTime(&start, &stop);
  if (SUCCEEDED(timed)) {
    const AVRational tb = ffsource::TimeBase(params);
    // Sample times count from the segment start in 100 ns units. With start 5,000,000,
    // segmentStart 10,000,000 and a time base of 1/90000, the sum is 1.5 s, or 135,000 ticks, to
    // which the origin is added.
    raw->pts = av_rescale_q(start + segmentStart, ffsource::kRefTimeBase, tb) + params.Origin();
    // GetTime can succeed with another code when only the start is known; the duration then stays
    // unset.
    if (timed == S_OK && stop > start) raw->duration = av_rescale_q(stop - start, ffsource::kRefTimeBase, tb);
  }
  if (sample->IsSyncPoint() == S_OK) raw->flags |= AV_PKT_FLAG_KEY;
  *out = scratch;
  return S_OK;
}

}  // namespace dshow
