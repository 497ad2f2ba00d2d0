// The media type the splitter's output pins carry and the decoders take: one
// compressed stream of a movie, described well enough that a decoder can open
// it without the file.
//
//   majortype   MEDIATYPE_Video or MEDIATYPE_Audio
//   subtype     MEDIASUBTYPE_MovieStream
//   formattype  FORMAT_MovieStream
//   pbFormat    a MovieStreamFormat record, followed by the codec's
//               configuration bytes (extradataOffset/extradataSize)
//
// Each sample holds one compressed packet. Its start time is the packet's
// presentation time relative to the segment start (NewSegment), its stop
// time start + the packet's duration when known; key frames are sync points.
// Samples from the splitter also carry the packet itself (IMoviePacketSample),
// so the decoder gets the exact time stamps and side data without a copy.
//
// Codec identifiers and enumerations are the decode core's own values: the
// record is meant for filters of one process and is never stored.
#pragma once

#include <dshow/interfaces.h>

#include <memory>

#include "decoders/media_types.h"
#include "splitter/packet.h"

RAVELIN_DEFINE_GUID(MEDIASUBTYPE_MovieStream, 0x5226E5BF, 0x2DC7, 0x400F, 0xA7, 0xB9, 0xB2, 0x7F, 0x3D, 0x0B, 0x5A,
                    0xF4);
RAVELIN_DEFINE_GUID(FORMAT_MovieStream, 0xF777397E, 0x2957, 0x4309, 0xAC, 0x9A, 0xBF, 0x5A, 0x53, 0xF4, 0x49, 0xC8);

struct MovieStreamFormat {
  DWORD cbSize;  // sizeof(MovieStreamFormat)
  // Codec parameters.
  int32_t codecType;
  int32_t codecId;
  uint32_t codecTag;
  int32_t format;
  int32_t bitsPerCodedSample;
  int64_t bitRate;
  int32_t bitsPerRawSample;
  int32_t profile;
  int32_t level;
  int32_t width;
  int32_t height;
  int32_t sarNum;
  int32_t sarDen;
  int32_t fieldOrder;
  int32_t colorRange;
  int32_t colorPrimaries;
  int32_t colorTrc;
  int32_t colorSpace;
  int32_t chromaLocation;
  int32_t videoDelay;
  int32_t channelOrder;
  int32_t channels;
  uint64_t channelMask;
  int32_t sampleRate;
  int32_t blockAlign;
  int32_t frameSize;
  int32_t initialPadding;
  int32_t trailingPadding;
  int32_t seekPreroll;
  // Time base of the packets' time stamps, the stamp that is media time 0,
  // and the nominal frame rate (0/0 when unknown).
  int32_t timeBaseNum;
  int32_t timeBaseDen;
  int64_t origin;
  int32_t frameRateNum;
  int32_t frameRateDen;
  // What the splitter knows of the picture: the reduced display aspect, the
  // interlacing, the nominal frame duration (0: unknown).
  DWORD aspectX;
  DWORD aspectY;
  DWORD interlaced;
  DWORD reserved;
  REFERENCE_TIME avgTimePerFrame;
  DWORD extradataOffset;
  DWORD extradataSize;
};
static_assert(sizeof(MovieStreamFormat) % 8 == 0, "MovieStreamFormat keeps 8-byte alignment");

// The largest configuration block accepted (codec headers are a few KB).
constexpr DWORD kMaxMovieStreamExtradata = 16u << 20;

namespace dshow {

// The splitter's type for a listed stream of the file.
[[nodiscard]] HRESULT MakeStreamType(const ffsource::StreamParameters& params, const ffsource::VideoStreamInfo* video,
                                     CMediaType* out);

// What a decoder reads back from a type: the parameters to open the stream
// with, and the record itself. VFW_E_TYPE_NOT_ACCEPTED for anything that is
// not a well-formed stream type of the given major type.
struct StreamDescription {
  std::shared_ptr<const ffsource::StreamParameters> params;
  MovieStreamFormat format{};
};
[[nodiscard]] HRESULT ParseStreamType(const AM_MEDIA_TYPE& mt, const GUID& majortype, StreamDescription* out);

// The packet a sample carries: the splitter's own, or one rebuilt from the
// sample's bytes and times (segmentStart: the start of NewSegment).
[[nodiscard]] HRESULT SamplePacket(IMediaSample* sample, const ffsource::StreamParameters& params,
                                   REFERENCE_TIME segmentStart, ffsource::Packet* scratch,
                                   const ffsource::Packet** out);

}  // namespace dshow

// A sample that holds a compressed packet of the splitter.
RAVELIN_DEFINE_GUID(IID_IMoviePacketSample, 0xE8BB3851, 0x6963, 0x486F, 0x9A, 0x4D, 0x41, 0xD6, 0x89, 0x10, 0x75, 0x1B);
struct IMoviePacketSample : IUnknown {
  // Valid while the sample is held; null when the sample holds none.
  virtual const ffsource::Packet* MoviePacket() = 0;

 protected:
  ~IMoviePacketSample() = default;
};
RAVELIN_COM_INTERFACE(IMoviePacketSample, IUnknown, IID_IMoviePacketSample);
