// The splitter's content probe and the stream type between the splitter and
// the decoders.
#include "splitter/content_probe.h"
#include "splitter/stream_format.h"

#include <dshow/dshow.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "clip_maker.h"
#include "splitter/demuxer.h"
#include "decoders/ff_common.h"
#include "media_reader_helpers.h"

namespace {

using dshow::MovieContainer;

// Puts the text at the front of a buffer of the given size and leaves 0x11 in the rest. A size
// smaller than the text cuts it, which is how the "too short" case gets exactly four bytes.
std::vector<unsigned char> Bytes(const std::string& text, size_t size = 512) {
  std::vector<unsigned char> b(size, 0x11);
  std::memcpy(b.data(), text.data(), std::min(size, text.size()));
  return b;
}

// Packets of stride bytes, each with the sync byte 0x47. In 192-byte packets a four-byte time code
// comes first, so the sync bytes sit at 4, 196, 388 and so on; with 188 they sit at 0, 188, 376.
std::vector<unsigned char> Transport(size_t stride, size_t packets) {
  std::vector<unsigned char> b(stride * packets, 0xFF);
  for (size_t i = 0; i < packets; ++i) b[i * stride + (stride == 192 ? 4 : 0)] = 0x47;
  return b;
}

TEST(SourceFiltersProbe, TellsContainersByTheirFirstBytes) {
  const unsigned char asf[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    MovieContainer expected;
  };
  // Texts with zero bytes need their length given, or the string would end at the first zero: the
  // AVI header would shrink from 16 bytes to 5. The split literals keep the "f" of ftyp and the
  // "E" of Exif from being read as further hex digits of the escape before them.
  std::vector<Case> cases = {
      {"avi", Bytes(std::string("RIFF\x10\0\0\0AVI LIST", 16)), MovieContainer::Avi},
      {"wave is not a movie", Bytes(std::string("RIFF\x10\0\0\0WAVEfmt ", 16)), MovieContainer::Unknown},
      {"asf", std::vector<unsigned char>(asf, asf + 16), MovieContainer::Asf},
      {"program stream", Bytes(std::string("\0\0\1\xBA\x44", 5)), MovieContainer::MpegProgram},
      {"mpeg video", Bytes(std::string("\0\0\1\xB3\x16", 5)), MovieContainer::MpegVideo},
      {"mp4",
       Bytes(std::string("\0\0\0\x20"
                         "ftypisom",
                         12)),
       MovieContainer::IsoMedia},
      {"quicktime without ftyp", Bytes(std::string("\0\0\0\x08wide\0\0\0\x10mdat", 16)), MovieContainer::IsoMedia},
      {"transport", Transport(188, 8), MovieContainer::MpegTransport},
      {"transport with time codes", Transport(192, 8), MovieContainer::MpegTransport},
      {"a lone sync byte", Bytes("G"), MovieContainer::Unknown},
      {"jpeg",
       Bytes(std::string("\xFF\xD8\xFF\xE1\0\x10"
                         "Exif\0\0",
                         12)),
       MovieContainer::Unknown},
      {"text", Bytes("Hello, this is plain text and not a movie at all."), MovieContainer::Unknown},
      {"too short", Bytes(std::string("RIFF", 4), 4), MovieContainer::Unknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dshow::ProbeMovieBytes(c.bytes.data(), c.bytes.size()), c.expected) << c.name;
  }
}

// A missing file and a missing folder have to give different errors, while something that exists
// but holds no movie gives the unknown type error. No clip is made here, so the test runs without
// ffmpeg too.
TEST(SourceFiltersProbe, FilesThatAreNoMoviesAreRefusedWithTheRightError) {
  cliptest::ClipFolder folder;
  MovieContainer container;
  EXPECT_EQ(dshow::ProbeMovieFile(cliptest::Wide(folder.Path("missing.avi")), &container),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(dshow::ProbeMovieFile(cliptest::Wide(folder.Path("no folder/missing.avi")), &container),
            HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(dshow::ProbeMovieFile(cliptest::Wide(folder.Path("")), &container), VFW_E_UNKNOWN_FILE_TYPE) << "a folder";
  // Opening and closing the stream leaves a file of zero bytes.
  std::ofstream(folder.Path("empty.mp4")).close();
  EXPECT_EQ(dshow::ProbeMovieFile(cliptest::Wide(folder.Path("empty.mp4")), &container), VFW_E_UNKNOWN_FILE_TYPE);
}

// The type made from a real stream reads back to the same parameters; a
// damaged block is refused, never read past its end.
TEST(SourceFiltersStreamType, RoundTripsAndRefusesDamagedBlocks) {
  cliptest::ClipFolder folder;
  REQUIRE_FFMPEG(folder);
  const std::string path = folder.Make(
      "clip.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=0.4", "-f", "lavfi", "-i",
                   "sine=sample_rate=44100:duration=0.4", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"});
  ASSERT_FALSE(path.empty());
  std::unique_ptr<ffsource::Demuxer> demuxer;
  ASSERT_EQ(ffsource::Demuxer::Open(cliptest::Wide(path), &demuxer), S_OK);
  // at() throws on an empty list, so a clip without the expected stream fails the test instead of
  // reading past the end.
  const ffsource::VideoStreamInfo& video = demuxer->VideoStreams().at(0);
  const ffsource::AudioStreamInfo& audio = demuxer->AudioStreams().at(0);

  CMediaType videoType, audioType;
  // The picture details travel in the second argument; an audio stream has none and passes null.
  ASSERT_EQ(dshow::MakeStreamType(*demuxer->Parameters(video.streamIndex), &video, &videoType), S_OK);
  ASSERT_EQ(dshow::MakeStreamType(*demuxer->Parameters(audio.streamIndex), nullptr, &audioType), S_OK);
  EXPECT_EQ(*videoType.Type(), MEDIATYPE_Video);
  EXPECT_EQ(*audioType.Type(), MEDIATYPE_Audio);

  dshow::StreamDescription back;
  ASSERT_EQ(dshow::ParseStreamType(videoType, MEDIATYPE_Video, &back), S_OK);
  const AVCodecParameters* original = demuxer->Parameters(video.streamIndex)->Codec();
  EXPECT_EQ(back.params->Codec()->codec_id, original->codec_id);
  EXPECT_EQ(back.params->Codec()->width, 320);
  // The sizes must match before memcmp runs, since it reads that many bytes from both blocks. The
  // check for more than zero keeps the comparison from passing on nothing: H.264 in MP4 stores its
  // decoder configuration here.
  ASSERT_EQ(back.params->Codec()->extradata_size, original->extradata_size);
  EXPECT_GT(original->extradata_size, 0);
  EXPECT_EQ(std::memcmp(back.params->Codec()->extradata, original->extradata, original->extradata_size), 0);
  EXPECT_EQ(back.params->TimeBaseDen(), demuxer->Parameters(video.streamIndex)->TimeBaseDen());
  // 320x240 with square pixels reduces to 4:3.
  EXPECT_EQ(back.format.aspectX, 4u);
  EXPECT_EQ(back.format.aspectY, 3u);
  // The same description object is filled again, so from here on it describes the audio stream.
  ASSERT_EQ(dshow::ParseStreamType(audioType, MEDIATYPE_Audio, &back), S_OK);
  EXPECT_EQ(back.params->Codec()->sample_rate, 44100);
  // The sine generator makes one channel and the arguments do not ask for more.
  EXPECT_EQ(back.params->Codec()->ch_layout.nb_channels, 1);

  // The block itself is valid; only the requested kind differs.
  EXPECT_EQ(dshow::ParseStreamType(videoType, MEDIATYPE_Audio, &back), VFW_E_TYPE_NOT_ACCEPTED) << "wrong kind";
  struct Damage {
    const char* name;
    void (*apply)(CMediaType&);
  };
  // Each entry breaks one thing in an otherwise good type. The wrapping offset tests the bounds
  // arithmetic: with a configuration of 48 bytes, 0xFFFFFFF0 + 48 is 32 in 32-bit sums and would
  // look as if it lay inside the block. Offset 4 does lie inside the block, but on top of the
  // record's own fields.
  const Damage damages[] = {
      {"block cut short", [](CMediaType& mt) { mt.cbFormat -= 1; }},
      {"no block", [](CMediaType& mt) { mt.cbFormat = 8; }},
      {"configuration past the end",
       [](CMediaType& mt) { reinterpret_cast<MovieStreamFormat*>(mt.pbFormat)->extradataSize += 1; }},
      {"configuration offset wraps",
       [](CMediaType& mt) { reinterpret_cast<MovieStreamFormat*>(mt.pbFormat)->extradataOffset = 0xFFFFFFF0u; }},
      {"configuration inside the record",
       [](CMediaType& mt) { reinterpret_cast<MovieStreamFormat*>(mt.pbFormat)->extradataOffset = 4; }},
      {"no decoder", [](CMediaType& mt) { reinterpret_cast<MovieStreamFormat*>(mt.pbFormat)->codecId = 0x7FFFFFF0; }},
      {"zero time base", [](CMediaType& mt) { reinterpret_cast<MovieStreamFormat*>(mt.pbFormat)->timeBaseDen = 0; }},
      {"huge picture", [](CMediaType& mt) { reinterpret_cast<MovieStreamFormat*>(mt.pbFormat)->width = 100000; }},
      {"other format type", [](CMediaType& mt) { mt.SetFormatType(&FORMAT_VideoInfo); }},
  };
  for (const Damage& d : damages) {
    // CMediaType copies the format block too, so one damage does not carry over into the next case
    // and videoType stays whole.
    CMediaType damaged(videoType);
    d.apply(damaged);
    EXPECT_EQ(dshow::ParseStreamType(damaged, MEDIATYPE_Video, &back), VFW_E_TYPE_NOT_ACCEPTED) << d.name;
  }
}

}  // namespace
