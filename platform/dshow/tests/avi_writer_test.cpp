/*
 * Drives AviWriter through small synthetic movies and checks the bytes it leaves behind.
 * MakeFrames encodes a few JPEG pictures, WriteMovie feeds them with a sine tone through the
 * writer's calls in their required order (add streams, set info, Begin, write, Finish), and a file
 * or memory sink takes the result. ReadLayout then walks the file independently of the writer, and
 * the tests compare header fields, chunk order and indexes through it. Where ffprobe and ffmpeg
 * are installed, some tests also let them read and decode the file. Random generators have fixed
 * seeds, so a movie comes out the same on each run.
 */
#include "avi_fixtures.h"
#include "media_fixtures.h"

#include "mux/avi_writer.h"
#include "encoder/mjpeg_frame_encoder.h"
#include "mux/riff_chunk_builder.h"

#include <gtest/gtest.h>
#include <temp_folder.h>

#include <random>

using dshow::AviAudioFormat;
using dshow::AviInterleaving;
using dshow::AviVideoFormat;
using dshow::AviWriter;
using dshow::AviWriterSettings;
using dshow::RiffFourcc;

namespace {

// At 30 fps this gives exactly 1470 samples per frame, so a tone as long as the video has a whole
// number of samples.
constexpr uint32_t kAudioRate = 44100;

// A few distinct Motion-JPEG frames, used in turn as a movie's frames.
std::vector<std::vector<uint8_t>> MakeFrames(int width, int height, int count, double quality, bool noise = false) {
  dshow::MjpegFrameEncoder encoder;
  dshow::MjpegFrameFormat format;
  format.width = width;
  // In DIB headers a negative height means that the top row comes first.
  format.height = -height;
  // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions that
  // return void.
  EXPECT_EQ(encoder.SetFormat(format), S_OK);
  EXPECT_EQ(encoder.SetQuality(quality), S_OK);
  std::vector<std::vector<uint8_t>> frames;
  std::mt19937 random(3);
  for (int i = 0; i < count; ++i) {
    fixtures::Picture picture = fixtures::BarsAndGradients(width, height, i * 5);
    // Noise hardly compresses, which makes the frames large; the segment test needs that to pass
    // its limit with few frames.
    if (noise)
      for (auto& b : picture.bgr) b = static_cast<uint8_t>(random());
    const auto input = fixtures::Layout(picture, dshow::MjpegInputLayout::Rgb24, false);
    std::span<const BYTE> jpeg;
    EXPECT_EQ(encoder.Encode(input.data(), input.size(), &jpeg), S_OK);
    // The span does not own the JPEG bytes, so they are copied before the encoder is used again or
    // goes away.
    frames.emplace_back(jpeg.begin(), jpeg.end());
  }
  return frames;
}

// Describes what WriteMovie should produce. The defaults make one second of video with a tone,
// numbered as audio 0 and video 1, which is why many checks look for "00wb" and "01dc" chunks.
struct Movie {
  int width = 176;
  int height = 100;
  int frames = 30;
  bool audio = true;
  bool audioFirst = true;         // stream 0 is audio, as the engine connects it first
  bool videoBeforeAudio = false;  // deliver every frame before any audio
  // Null leaves the date tag out. The newline is part of the stored text.
  const char* date = "2009-03-15\n";
};

// Writes a movie at 30 fps with a 440 Hz tone as long as the video; audio
// arrives in uneven pieces around the frames, as decoders deliver it.
HRESULT WriteMovie(dshow::AviByteSink& sink, const AviWriterSettings& settings, const Movie& m,
                   const std::vector<std::vector<uint8_t>>& pictures) {
  AviWriter writer(sink, settings);
  DWORD video = 0, audio = 0;
  AviVideoFormat vf;
  vf.width = m.width;
  vf.height = m.height;
  vf.frameRate = {30, 1};
  vf.name = "Video";
  AviAudioFormat af;
  af.wave = fixtures::Pcm16Stereo(kAudioRate);
  HRESULT hr;
  // Streams are numbered in the order they are added, so these three conditions decide which one
  // becomes 0. The assignment sits behind the && and runs only when the stream is wanted.
  if (m.audio && m.audioFirst && FAILED(hr = writer.AddAudioStream(af, &audio))) return hr;
  if (FAILED(hr = writer.AddVideoStream(vf, &video))) return hr;
  if (m.audio && !m.audioFirst && FAILED(hr = writer.AddAudioStream(af, &audio))) return hr;
  // Tags have to be set before Begin; afterwards SetInfo answers E_UNEXPECTED.
  if (m.date && FAILED(hr = writer.SetInfo(RiffFourcc("ICRD"), m.date))) return hr;
  if (FAILED(hr = writer.Begin())) return hr;
  // For 75 frames this is 75 * 44100 / 30 = 110250 samples, or 2.5 seconds.
  const size_t totalSamples = static_cast<size_t>(m.frames) * kAudioRate / 30;
  size_t samples = 0;
  std::mt19937 random(11);
  // Delivers the tone up to an absolute sample position. The count in `samples` is shared between
  // calls, so each call goes on where the last one stopped, and a target already reached, or a
  // movie without audio, writes nothing.
  auto audioUpTo = [&](size_t target) -> HRESULT {
    while (m.audio && samples < target) {
      // Pieces are 300 to 1999 samples long, with the last one cut to end exactly at the target.
      // They therefore don't line up with frames or interleave groups.
      const size_t n = std::min(target - samples, static_cast<size_t>(300 + random() % 1700));
      // Starting the sine at the running position keeps the tone continuous across pieces.
      const auto pcm = fixtures::Sine(kAudioRate, samples, n);
      samples += n;
      const HRESULT r = writer.WriteAudio(audio, pcm.data(), pcm.size());
      if (FAILED(r)) return r;
    }
    return S_OK;
  };
  for (int i = 0; i < m.frames; ++i) {
    const auto& frame = pictures[static_cast<size_t>(i) % pictures.size()];
    if (FAILED(hr = writer.WriteVideoFrame(video, frame.data(), frame.size()))) return hr;
    // Audio runs 500 samples ahead of the end of the frame just written: after frame 0 the target
    // is 1470 + 500 = 1970. The cap keeps the tone from outlasting the video.
    if (!m.videoBeforeAudio && FAILED(hr = audioUpTo(std::min(totalSamples, (i + 1) * size_t{kAudioRate} / 30 + 500))))
      return hr;
  }
  // Video ends before the remaining audio comes in, so with videoBeforeAudio the whole tone
  // arrives after the video stream is closed. Audio gets no EndOfStream of its own; Finish is
  // called with it still open.
  if (FAILED(hr = writer.EndOfStream(video))) return hr;
  if (FAILED(hr = audioUpTo(totalSamples))) return hr;
  return writer.Finish();
}

// A value of ffprobe's output; empty when it is missing.
std::string Text(const boost::property_tree::ptree& tree, const char* key) { return tree.get<std::string>(key, ""); }

// ffprobe's answer for a file, with its streams in file order.
bool ProbeFile(const std::string& path, boost::property_tree::ptree* probe,
               std::vector<boost::property_tree::ptree>* streams, std::string* error) {
  if (!fixtures::Probe(path, probe, error)) return false;
  // The elements of a JSON array have empty keys in a property tree, so only the value is kept.
  // get_child throws, rather than returning false, when the answer has no "streams".
  for (const auto& s : probe->get_child("streams")) streams->push_back(s.second);
  return true;
}

// Returns as many bytes as the chunk header states, including a terminating zero, so callers
// compare with strings of explicit length. It is for plain chunks: a list's size also counts its
// type word, and the read would run four bytes too far.
std::string ReadText(const std::vector<uint8_t>& b, const fixtures::Chunk& c) {
  return std::string(reinterpret_cast<const char*>(b.data() + c.DataOffset()), c.size);
}

// The parts of a file its readers use, found by our own walk.
struct Layout {
  // Owns the chunk tree that the pointers below point into. Changing it would leave them dangling,
  // and a copied Layout would still point into the original's tree.
  std::vector<fixtures::Chunk> top;
  const fixtures::Chunk* riff = nullptr;
  const fixtures::Chunk* hdrl = nullptr;
  const fixtures::Chunk* movi = nullptr;
  // May stay null, since ReadLayout doesn't require an index; tests that need one check it
  // themselves.
  const fixtures::Chunk* idx1 = nullptr;
  std::vector<const fixtures::Chunk*> strl;
};

// Fills a fresh Layout, as Walk appends to `top`. The pointers are taken only after the walk is
// complete, because growing vectors move their chunks. An empty file walks successfully but yields
// no chunks, hence the separate test for that. On false, some pointers may already be set.
bool ReadLayout(const std::vector<uint8_t>& b, Layout* l) {
  if (!fixtures::Walk(b, 0, b.size(), &l->top) || l->top.empty()) return false;
  l->riff = &l->top[0];
  if (l->riff->id != "RIFF" || l->riff->type != "AVI ") return false;
  l->hdrl = l->riff->Find("hdrl");
  l->movi = l->riff->Find("movi");
  l->idx1 = l->riff->Find("idx1");
  if (!l->hdrl || !l->movi) return false;
  l->strl = l->hdrl->All("strl");
  return true;
}

// avih and strh fields by their index as 32-bit values.
uint32_t Field(const std::vector<uint8_t>& b, const fixtures::Chunk& c, int index) {
  // Index 8, for example, reads the four bytes at data offset 32. U32At gives 0 past the end of
  // the file.
  return fixtures::U32At(b, c.DataOffset() + 4 * index);
}

// Returns void so that it can use ASSERT. A fatal failure leaves only this function, so callers
// wrap it in ASSERT_NO_FATAL_FAILURE to stop as well. The offsets in `layout` refer to `bytes`.
void WriteMovieFile(const std::string& path, const AviWriterSettings& settings, const Movie& m,
                    const std::vector<std::vector<uint8_t>>& pictures, std::vector<uint8_t>* bytes, Layout* layout) {
  {
    // The inner scope closes the file before it is read back.
    fixtures::FileSink sink(path);
    ASSERT_TRUE(sink.ok());
    ASSERT_EQ(WriteMovie(sink, settings, m, pictures), S_OK);
  }
  *bytes = fixtures::ReadFile(path);
  ASSERT_TRUE(ReadLayout(*bytes, layout));
}

// Times are in units of 100 ns. Values rounded either way from a common rate must give that rate:
// 10000000 / 30 is 333333.3, so both 333333 and 333334 mean 30/1. A time near no common rate stays
// the exact fraction 10000000 / t, and zero or negative times give 0/0.
TEST(AviFrameRate, FromAverageTimePerFrame) {
  const struct {
    REFERENCE_TIME t;
    DWORD rate, scale;
  } cases[] = {
      {333333, 30, 1}, {333334, 30, 1},  {333667, 30000, 1001},
      {400000, 25, 1}, {416667, 24, 1},  {417083, 24000, 1001},
      {166667, 60, 1}, {10000000, 1, 1}, {1234567, 10000000, 1234567},
      {0, 0, 0},       {-5, 0, 0},
  };
  for (const auto& c : cases) {
    const auto r = dshow::AviFrameRateFromAvgTimePerFrame(c.t);
    EXPECT_EQ(r.rate, c.rate) << c.t;
    EXPECT_EQ(r.scale, c.scale) << c.t;
  }
}

// A movie as the engine writes it, checked by ffprobe and ffmpeg and by our
// own walk of its headers, INFO list, chunks and index.
TEST(AviWriter, WritesMotionJpegWithPcmThatReadersAccept) {
  testing_support::TempFolder dir;
  ASSERT_FALSE(dir.Path().empty());
  const std::string path = dir.Native("movie.avi");
  Movie m;
  m.width = 704;
  m.height = 396;
  m.frames = 75;
  const auto pictures = MakeFrames(m.width, m.height, 6, 0.75);
  AviWriterSettings settings;
  // 0.2 seconds, which is six frames at 30 fps.
  settings.interleave = 2000000;
  std::vector<uint8_t> b;
  Layout l;
  ASSERT_NO_FATAL_FAILURE(WriteMovieFile(path, settings, m, pictures, &b, &l));
  EXPECT_EQ(l.top.size(), 1u) << "one RIFF below the segment limit";
  // A RIFF size leaves out the eight bytes of its own header.
  EXPECT_EQ(l.riff->size + 8u, b.size());

  // hdrl: avih first, the stream lists right after one another.
  ASSERT_FALSE(l.hdrl->children.empty());
  const fixtures::Chunk& avih = l.hdrl->children[0];
  ASSERT_EQ(avih.id, "avih");
  ASSERT_EQ(avih.size, 56u);
  ASSERT_EQ(l.strl.size(), 2u);
  EXPECT_EQ(l.strl[0]->offset + 8 + l.strl[0]->size, l.strl[1]->offset);
  // 1000000 / 30, rounded down.
  EXPECT_EQ(Field(b, avih, 0), 33333u);           // microseconds per frame
  EXPECT_GT(Field(b, avih, 1), 0u);               // max bytes per second
  EXPECT_EQ(Field(b, avih, 3) & 0x110u, 0x110u);  // has index, interleaved
  EXPECT_EQ(Field(b, avih, 4), 75u);              // total frames
  EXPECT_EQ(Field(b, avih, 6), 2u);               // streams
  EXPECT_EQ(Field(b, avih, 8), 704u);
  EXPECT_EQ(Field(b, avih, 9), 396u);
  EXPECT_EQ(l.hdrl->Find("odml"), nullptr) << "no OpenDML below the limit";

  const fixtures::Chunk* astrh = l.strl[0]->Find("strh");
  const fixtures::Chunk* vstrh = l.strl[1]->Find("strh");
  const fixtures::Chunk* vstrf = l.strl[1]->Find("strf");
  const fixtures::Chunk* astrf = l.strl[0]->Find("strf");
  // Stream 0 is the audio here because Movie adds it first by default.
  ASSERT_TRUE(astrh && vstrh && vstrf && astrf);
  EXPECT_EQ(l.strl[0]->Find("indx"), nullptr);
  EXPECT_EQ(fixtures::Fourcc(Field(b, *vstrh, 0)), "vids");
  EXPECT_EQ(fixtures::Fourcc(Field(b, *vstrh, 1)), "MJPG");
  EXPECT_EQ(Field(b, *vstrh, 5), 1u);   // scale
  EXPECT_EQ(Field(b, *vstrh, 6), 30u);  // rate
  EXPECT_EQ(Field(b, *vstrh, 8), 75u);  // length
  size_t largestFrame = 0;
  for (const auto& p : pictures) largestFrame = std::max(largestFrame, p.size());
  // The 75 frames cycle through all six pictures, so the largest one was certainly written.
  EXPECT_EQ(Field(b, *vstrh, 9), largestFrame);  // suggested buffer
  EXPECT_EQ(vstrf->size, 40u);
  // The format is a 40-byte BITMAPINFOHEADER, with biCompression at offset 16.
  EXPECT_EQ(fixtures::Fourcc(fixtures::U32At(b, vstrf->DataOffset() + 16)), "MJPG");
  EXPECT_EQ(fixtures::Fourcc(Field(b, *astrh, 0)), "auds");
  EXPECT_EQ(Field(b, *astrh, 5), 4u);                     // scale: block align
  // Rate over scale is 176400 / 4 = 44100 blocks per second, so the stream's length counts sample
  // blocks, not bytes.
  EXPECT_EQ(Field(b, *astrh, 6), kAudioRate * 4);         // rate: bytes per second
  EXPECT_EQ(Field(b, *astrh, 8), 75u * kAudioRate / 30);  // length in sample blocks
  EXPECT_EQ(Field(b, *astrh, 11), 4u);                    // sample size
  EXPECT_EQ(astrf->size, 18u);
  ASSERT_NE(l.strl[1]->Find("strn"), nullptr);
  // Five letters and the terminating zero, which the chunk size includes.
  EXPECT_EQ(ReadText(b, *l.strl[1]->Find("strn")), std::string("Video", 6));

  const fixtures::Chunk* info = l.riff->Find("INFO");
  ASSERT_NE(info, nullptr);
  ASSERT_NE(info->Find("ICRD"), nullptr);
  EXPECT_EQ(ReadText(b, *info->Find("ICRD")), std::string("2009-03-15\n", 12));

  // idx1: every chunk of movi, in order, video frames as key frames.
  ASSERT_NE(l.idx1, nullptr);
  const auto chunks = fixtures::MoviChunks(b, *l.movi);
  ASSERT_EQ(l.idx1->size, chunks.size() * 16);
  size_t videoChunks = 0;
  for (size_t i = 0; i < chunks.size(); ++i) {
    // An index entry is 16 bytes: id, flags, offset and size.
    const size_t e = l.idx1->DataOffset() + 16 * i;
    EXPECT_EQ(fixtures::Fourcc(fixtures::U32At(b, e)), chunks[i].id);
    EXPECT_EQ(fixtures::U32At(b, e + 4), 0x10u);
    // Offsets count from the movi type word, eight bytes into the list. The first chunk follows
    // that word, so its entry holds 4.
    EXPECT_EQ(fixtures::U32At(b, e + 8) + l.movi->offset + 8, chunks[i].offset);
    EXPECT_EQ(fixtures::U32At(b, e + 12), chunks[i].size);
    videoChunks += chunks[i].id == "01dc";
    EXPECT_TRUE(chunks[i].id == "01dc" || chunks[i].id == "00wb") << chunks[i].id;
  }
  EXPECT_EQ(videoChunks, 75u);
  EXPECT_EQ(l.movi->offset % 2048, 0u) << "movi starts aligned";

  // The structural checks above have already run at this point; only the outside readers are
  // skipped.
  if (!fixtures::HaveTool("ffprobe") || !fixtures::HaveTool("ffmpeg")) GTEST_SKIP() << "ffprobe/ffmpeg not installed";
  boost::property_tree::ptree probe;
  std::vector<boost::property_tree::ptree> streams;
  std::string error;
  ASSERT_TRUE(ProbeFile(path, &probe, &streams, &error)) << error;
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(Text(streams[0], "codec_name"), "pcm_s16le");
  EXPECT_EQ(Text(streams[0], "sample_rate"), "44100");
  EXPECT_EQ(Text(streams[0], "channels"), "2");
  EXPECT_EQ(Text(streams[1], "codec_name"), "mjpeg");
  EXPECT_EQ(Text(streams[1], "width"), "704");
  EXPECT_EQ(Text(streams[1], "height"), "396");
  EXPECT_EQ(Text(streams[1], "r_frame_rate"), "30/1");
  EXPECT_EQ(Text(streams[1], "nb_frames"), "75");
  EXPECT_EQ(Text(streams[1], "nb_read_packets"), "75");
  EXPECT_NEAR(std::stod(Text(probe, "format.duration")), 2.5, 0.05);
  EXPECT_EQ(Text(probe, "format.tags.date"), "2009-03-15\n");
  EXPECT_EQ(fixtures::DecodeErrors(path), "");
}

// FULL interleaving: before each video frame the file holds the audio up to
// that frame's time plus the preroll, and not more than one group ahead,
// however the inputs deliver.
TEST(AviWriter, InterleavesAudioAlongTheVideoTimeline) {
  const auto pictures = MakeFrames(64, 48, 3, 0.5);
  const struct {
    const char* name;
    REFERENCE_TIME interleave;
    REFERENCE_TIME preroll;
    bool videoBeforeAudio;
  } cases[] = {
      {"0.2 s groups", 2000000, 0, false},
      {"one frame a group, 0.5 s preroll", 0, 5000000, false},
      {"all video delivered first", 2000000, 0, true},
      {"1 s groups, 0.3 s preroll", 10000000, 3000000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::MemorySink sink;
    AviWriterSettings settings;
    settings.interleave = c.interleave;
    settings.preroll = c.preroll;
    Movie m;
    m.frames = 90;
    m.videoBeforeAudio = c.videoBeforeAudio;
    ASSERT_EQ(WriteMovie(sink, settings, m, pictures), S_OK);
    Layout l;
    ASSERT_TRUE(ReadLayout(sink.bytes, &l));
    // An interleave of zero means groups of one frame, so the period is never taken as less than
    // one frame, here 1/30 s rounded up to 333334 units.
    const double period = std::max(c.interleave, REFERENCE_TIME{333334}) / 1e7;
    const double preroll = c.preroll / 1e7;
    const double audioTotal = 3.0;
    double audio = 0;
    int frame = 0;
    size_t audioChunks = 0;
    for (const auto& chunk : fixtures::MoviChunks(sink.bytes, *l.movi)) {
      if (chunk.id == "00wb") {
        // Sums the playing time of the audio found so far in file order, at 176400 bytes per
        // second. At each video chunk it tells how much audio a reader has already passed.
        audio += chunk.size / (4.0 * kAudioRate);
        ++audioChunks;
        continue;
      }
      ASSERT_EQ(chunk.id, "01dc");
      const double t = frame / 30.0;
      // The audio needed is capped at the tone's length, as no more exists near the end. The
      // tolerance of 1e-4 s, about four samples, absorbs rounding.
      EXPECT_GE(audio + 1e-4, std::min(t + preroll, audioTotal)) << "frame " << frame;
      // For frame 30 with 0.2 s groups and no preroll, t is 1.0 and at most about 1.233 s of audio
      // may precede it: one group plus one frame.
      EXPECT_LE(audio, t + preroll + period + 1.0 / 30 + 1e-4) << "frame " << frame;
      ++frame;
    }
    EXPECT_EQ(frame, 90);
    EXPECT_NEAR(audio, audioTotal, 1e-6);
    // A lower bound that catches audio lumped into a few big chunks. With 0.2 s groups it is 3.0 /
    // 0.2333, rounded down to 12.
    EXPECT_GE(audioChunks, static_cast<size_t>(3.0 / (period + preroll + 1.0 / 30)));
  }
}

// Without interleaving, chunks go to the file as they arrive.
TEST(AviWriter, WritesInArrivalOrderWithoutInterleaving) {
  fixtures::MemorySink sink;
  AviWriterSettings settings;
  settings.interleaving = AviInterleaving::None;
  AviWriter writer(sink, settings);
  // Starting from 9 shows that the Add calls really store the stream numbers.
  DWORD video = 9, audio = 9;
  AviVideoFormat vf;
  vf.width = 8;
  vf.height = 8;
  ASSERT_EQ(writer.AddVideoStream(vf, &video), S_OK);
  AviAudioFormat af;
  af.wave = fixtures::Pcm16Stereo(8000);
  ASSERT_EQ(writer.AddAudioStream(af, &audio), S_OK);
  EXPECT_EQ(video, 0u);
  EXPECT_EQ(audio, 1u);
  ASSERT_EQ(writer.Begin(), S_OK);
  const uint8_t frame[5] = {1, 2, 3, 4, 5};  // odd: padded in the file
  const auto pcm = fixtures::Sine(8000, 0, 801);
  ASSERT_EQ(writer.WriteAudio(audio, pcm.data(), 3202), S_OK);  // 800 blocks and a half
  ASSERT_EQ(writer.WriteVideoFrame(video, frame, 5), S_OK);
  ASSERT_EQ(writer.WriteVideoFrame(video, frame, 4, false), S_OK);
  // Only whole blocks count: 800 / 8000 s is 1000000 units. The half block waits in the writer
  // until Finish completes it, which adds one more block of 1250 units.
  EXPECT_EQ(writer.CurrentPosition(), 10000000 / 10);  // 800 samples at 8 kHz
  ASSERT_EQ(writer.Finish(), S_OK);
  EXPECT_EQ(writer.CurrentPosition(), 10000000 / 10 + 10000000 / 8000);
  Layout l;
  ASSERT_TRUE(ReadLayout(sink.bytes, &l));
  const auto chunks = fixtures::MoviChunks(sink.bytes, *l.movi);
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[0].id, "01wb");
  EXPECT_EQ(chunks[0].size, 3200u);
  EXPECT_EQ(chunks[1].id, "00dc");
  // The size field keeps the odd length; the pad byte is not counted, and MoviChunks steps over
  // it.
  EXPECT_EQ(chunks[1].size, 5u);
  EXPECT_EQ(chunks[2].id, "00dc");
  EXPECT_EQ(chunks[3].id, "01wb");
  EXPECT_EQ(chunks[3].size, 4u) << "the half block completed with silence";
  // Two real bytes follow the eight-byte header, so this is the first byte of the filling.
  EXPECT_EQ(sink.bytes[chunks[3].offset + 8 + 2], 0);
  ASSERT_NE(l.idx1, nullptr);
  EXPECT_EQ(fixtures::U32At(sink.bytes, l.idx1->DataOffset() + 16 * 2 + 4), 0u) << "not a key frame";
  EXPECT_EQ(fixtures::U32At(sink.bytes, l.idx1->DataOffset() + 16 * 1 + 4), 0x10u);
  const fixtures::Chunk& avih = l.hdrl->children[0];
  EXPECT_EQ(Field(sink.bytes, avih, 3) & 0x100u, 0u) << "not marked interleaved";
  EXPECT_EQ(Field(sink.bytes, *l.strl[1]->Find("strh"), 8), 801u);
}

// Past the segment limit the file continues in AVIX segments with OpenDML
// indexes; the first segment alone is still a whole AVI with its idx1.
TEST(AviWriter, ContinuesInOpenDmlSegmentsPastTheLimit) {
  testing_support::TempFolder dir;
  ASSERT_FALSE(dir.Path().empty());
  const std::string path = dir.Native("long.avi");
  // 4 MiB, so that 60 frames of about 200 KB, some 12 MB, spread over at least three segments.
  const ULONGLONG limit = 4u << 20;
  const auto pictures = MakeFrames(352, 198, 4, 1.0, true);  // about 200 KB each
  Movie m;
  m.width = 352;
  m.height = 198;
  m.frames = 60;
  AviWriterSettings settings;
  settings.riffLimit = limit;
  settings.interleave = 2000000;
  std::vector<uint8_t> b;
  Layout l;
  ASSERT_NO_FATAL_FAILURE(WriteMovieFile(path, settings, m, pictures, &b, &l));
  ASSERT_GE(l.top.size(), 3u);
  // Has room for 16 segments. Keep that in mind when changing the limit, the frame count or the
  // picture size.
  size_t segmentFrames[16] = {};
  for (size_t i = 0; i < l.top.size(); ++i) {
    const fixtures::Chunk& riff = l.top[i];
    EXPECT_EQ(riff.id, "RIFF");
    EXPECT_EQ(riff.type, i == 0 ? "AVI " : "AVIX");
    EXPECT_LE(riff.size + 8u, limit);
    const fixtures::Chunk* movi = riff.Find("movi");
    ASSERT_NE(movi, nullptr);
    bool index = false;
    for (const auto& c : fixtures::MoviChunks(b, *movi)) {
      segmentFrames[i] += c.id == "01dc";
      index = index || c.id == "ix01";
    }
    EXPECT_TRUE(index) << "segment " << i << " has its standard index";
  }
  // The super index of the video stream lists each segment's standard index
  // with its frame count; dmlh counts every frame, avih the first segment's.
  const fixtures::Chunk* indx = l.strl[1]->Find("indx");
  ASSERT_NE(indx, nullptr);
  // The super index has a 24-byte header, followed by 16-byte entries: a 64-bit file offset, a
  // size and a duration, which for video is the number of frames.
  const size_t d = indx->DataOffset();
  ASSERT_EQ(fixtures::U32At(b, d + 4), l.top.size());  // entries in use
  EXPECT_EQ(fixtures::Fourcc(fixtures::U32At(b, d + 8)), "01dc");
  size_t frames = 0;
  for (size_t i = 0; i < l.top.size(); ++i) {
    const uint64_t at = fixtures::U64At(b, d + 24 + 16 * i);
    EXPECT_EQ(fixtures::Fourcc(fixtures::U32At(b, at)), "ix01");
    EXPECT_EQ(fixtures::U32At(b, d + 24 + 16 * i + 12), segmentFrames[i]);
    // Its first entry points at the data of a video chunk.
    const uint64_t base = fixtures::U64At(b, at + 20);
    // Counted from the chunk header of the standard index, its 64-bit base is at 20 and its first
    // entry at 32. Base plus offset leads to the chunk's data, so the id lies eight bytes before
    // it.
    const uint32_t offset = fixtures::U32At(b, at + 32);
    EXPECT_EQ(fixtures::Fourcc(fixtures::U32At(b, base + offset - 8)), "01dc");
    frames += segmentFrames[i];
  }
  EXPECT_EQ(frames, 60u);
  const fixtures::Chunk* odml = l.hdrl->Find("odml");
  ASSERT_NE(odml, nullptr);
  ASSERT_NE(odml->Find("dmlh"), nullptr);
  EXPECT_EQ(fixtures::U32At(b, odml->Find("dmlh")->DataOffset()), 60u);
  // A reader that knows only the first RIFF gets the frame count matching what it can reach.
  EXPECT_EQ(Field(b, l.hdrl->children[0], 4), segmentFrames[0]);
  EXPECT_EQ(Field(b, *l.strl[1]->Find("strh"), 8), 60u);
  ASSERT_NE(l.idx1, nullptr);

  // The first segment cut off on its own.
  const std::string first = dir.Native("first.avi");
  // The first RIFF starts at offset 0, so its size plus the header is where to cut.
  fixtures::WriteFile(first, b.data(), l.riff->size + 8);
  const std::vector<uint8_t> fb = fixtures::ReadFile(first);
  Layout fl;
  ASSERT_TRUE(ReadLayout(fb, &fl));
  ASSERT_NE(fl.idx1, nullptr);
  size_t idx1Frames = 0;
  for (size_t e = fl.idx1->DataOffset(); e < fl.idx1->DataOffset() + fl.idx1->size; e += 16) {
    const std::string id = fixtures::Fourcc(fixtures::U32At(fb, e));
    EXPECT_EQ(fixtures::Fourcc(fixtures::U32At(fb, fl.movi->offset + 8 + fixtures::U32At(fb, e + 8))), id);
    idx1Frames += id == "01dc";
  }
  EXPECT_EQ(idx1Frames, segmentFrames[0]);

  if (!fixtures::HaveTool("ffprobe") || !fixtures::HaveTool("ffmpeg")) GTEST_SKIP() << "ffprobe/ffmpeg not installed";
  for (const auto& [file, expected] : {std::pair{path, size_t{60}}, std::pair{first, segmentFrames[0]}}) {
    SCOPED_TRACE(file);
    boost::property_tree::ptree probe;
    std::vector<boost::property_tree::ptree> streams;
    std::string error;
    ASSERT_TRUE(ProbeFile(file, &probe, &streams, &error)) << error;
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(Text(streams[1], "codec_name"), "mjpeg");
    EXPECT_EQ(Text(streams[1], "nb_read_packets"), std::to_string(expected));
    EXPECT_EQ(fixtures::DecodeErrors(file), "");
  }
}

// Streams of one kind only are whole files too.
TEST(AviWriter, WritesVideoOnlyAndAudioOnlyFiles) {
  const auto pictures = MakeFrames(64, 48, 2, 0.5);
  testing_support::TempFolder dir;
  for (const bool video : {true, false}) {
    SCOPED_TRACE(video ? "video only" : "audio only");
    const std::string path = dir.Native(video ? "v.avi" : "a.avi");
    {
      // The sink is declared first so that it outlives the writer, and the scope closes the file
      // before the readers open it.
      fixtures::FileSink sink(path);
      AviWriter writer(sink);
      DWORD stream = 0;
      if (video) {
        AviVideoFormat vf;
        vf.width = 64;
        vf.height = 48;
        ASSERT_EQ(writer.AddVideoStream(vf, &stream), S_OK);
        ASSERT_EQ(writer.Begin(), S_OK);
        // Fifteen frames at the default frame rate must last the same half second as the audio
        // case, which the position check below relies on.
        for (int i = 0; i < 15; ++i)
          ASSERT_EQ(writer.WriteVideoFrame(stream, pictures[i % 2].data(), pictures[i % 2].size()), S_OK);
      } else {
        AviAudioFormat af;
        af.wave = fixtures::Pcm16Stereo(kAudioRate);
        ASSERT_EQ(writer.AddAudioStream(af, &stream), S_OK);
        ASSERT_EQ(writer.Begin(), S_OK);
        const auto pcm = fixtures::Sine(kAudioRate, 0, kAudioRate / 2);
        ASSERT_EQ(writer.WriteAudio(stream, pcm.data(), pcm.size()), S_OK);
      }
      ASSERT_EQ(writer.Finish(), S_OK);
      EXPECT_EQ(writer.CurrentPosition(), 5000000);
    }
    if (!fixtures::HaveTool("ffprobe") || !fixtures::HaveTool("ffmpeg")) GTEST_SKIP() << "ffprobe/ffmpeg not installed";
    boost::property_tree::ptree probe;
    std::string error;
    ASSERT_TRUE(fixtures::Probe(path, &probe, &error)) << error;
    EXPECT_NEAR(std::stod(Text(probe, "format.duration")), 0.5, 0.02);
    EXPECT_EQ(fixtures::DecodeErrors(path), "");
  }
}

// A failing write is reported by the call that made it and by every call
// after it; the header at offset 0 is the last write of a good file.
TEST(AviWriter, ReportsEveryWriteFailure) {
  const auto pictures = MakeFrames(64, 48, 2, 0.5);
  Movie m;
  m.frames = 40;
  fixtures::MemorySink good;
  // A run without failures gives the number of writes. The fixed seeds make the later runs issue
  // the same writes, so failing number good.writes hits the last one.
  ASSERT_EQ(WriteMovie(good, {}, m, pictures), S_OK);
  ASSERT_GE(good.log.size(), 3u);
  EXPECT_EQ(good.log.back().offset, 0u);
  EXPECT_EQ(good.log.front().offset, 0u);
  // Equal sizes mean the final header replaces the one from Begin in place, without touching what
  // follows.
  EXPECT_EQ(good.log.back().size, good.log.front().size);

  // These are the header written by Begin, the write after it, and the final header rewrite in
  // Finish.
  for (int failAt : {1, 2, good.writes}) {
    SCOPED_TRACE(failAt);
    fixtures::MemorySink sink;
    sink.failAt = failAt;
    EXPECT_EQ(WriteMovie(sink, {}, m, pictures), sink.failure);
    // The sink counts the failing write too, so an equal count means that no further write was
    // tried.
    EXPECT_EQ(sink.writes, failAt) << "nothing written after the failure";
  }

  // Every later call answers the first error.
  fixtures::MemorySink sink;
  sink.failAt = 1;
  AviWriter writer(sink);
  AviVideoFormat vf;
  vf.width = 8;
  vf.height = 8;
  DWORD video = 0;
  ASSERT_EQ(writer.AddVideoStream(vf, &video), S_OK);
  EXPECT_EQ(writer.Begin(), sink.failure);
  EXPECT_EQ(writer.WriteVideoFrame(video, pictures[0].data(), pictures[0].size()), sink.failure);
  EXPECT_EQ(writer.Finish(), sink.failure);
}

TEST(AviWriter, RefusesBadStreamsSettingsAndCalls) {
  fixtures::MemorySink sink;
  {
    AviWriter writer(sink);
    AviVideoFormat vf;
    EXPECT_EQ(writer.AddVideoStream(vf, nullptr), E_INVALIDARG) << "no size";
    vf.width = 8;
    vf.height = 8;
    vf.frameRate = {0, 1};
    EXPECT_EQ(writer.AddVideoStream(vf, nullptr), E_INVALIDARG) << "no rate";
    AviAudioFormat af;
    af.wave = fixtures::Pcm16Stereo(8000);
    // Two channels of 16 bits need 4 bytes per block, so 3 contradicts the other fields.
    af.wave.nBlockAlign = 3;
    EXPECT_EQ(writer.AddAudioStream(af, nullptr), E_INVALIDARG) << "inconsistent PCM";
    af.wave = fixtures::Pcm16Stereo(8000);
    af.wave.wFormatTag = 0x55;
    EXPECT_EQ(writer.AddAudioStream(af, nullptr), E_INVALIDARG) << "not PCM";
    // The literal is split because D is a hex digit and would otherwise become part of the \x01
    // escape.
    EXPECT_EQ(writer.SetInfo(RiffFourcc("IC\x01"
                                        "D"),
                             "x"),
              E_INVALIDARG);
    // The explicit length keeps the embedded zero in the view; a plain literal would end at it.
    EXPECT_EQ(writer.SetInfo(RiffFourcc("ICMT"), std::string_view("a\0b", 3)), E_INVALIDARG);
    // The refused Add calls above must not have left a stream behind.
    EXPECT_EQ(writer.Begin(), E_INVALIDARG) << "no streams";
    EXPECT_EQ(writer.Finish(), E_UNEXPECTED);
  }
  const struct {
    const char* name;
    ULONGLONG limit;
    REFERENCE_TIME interleave;
    REFERENCE_TIME preroll;
  } badSettings[] = {
      {"limit too small", 4096, 0, 0},
      {"limit past 32-bit sizes", 1ull << 33, 0, 0},
      {"negative interleave", dshow::kAviRiffLimit, -1, 0},
      {"negative preroll", dshow::kAviRiffLimit, 0, -1},
  };
  for (const auto& c : badSettings) {
    AviWriterSettings settings;
    settings.riffLimit = c.limit;
    settings.interleave = c.interleave;
    settings.preroll = c.preroll;
    AviWriter writer(sink, settings);
    AviVideoFormat vf;
    vf.width = 8;
    vf.height = 8;
    ASSERT_EQ(writer.AddVideoStream(vf, nullptr), S_OK);
    // Settings are judged by Begin; adding a stream with bad ones still succeeds.
    EXPECT_EQ(writer.Begin(), E_INVALIDARG) << c.name;
  }

  AviWriterSettings small;
  // A limit that Begin accepts, yet below the 70 KiB frame tried at the end.
  small.riffLimit = 64 * 1024;
  AviWriter writer(sink, small);
  AviVideoFormat vf;
  vf.width = 8;
  vf.height = 8;
  DWORD video = 0, audio = 0;
  ASSERT_EQ(writer.AddVideoStream(vf, &video), S_OK);
  AviAudioFormat af;
  af.wave = fixtures::Pcm16Stereo(8000);
  ASSERT_EQ(writer.AddAudioStream(af, &audio), S_OK);
  const uint8_t frame[4] = {};
  EXPECT_EQ(writer.WriteVideoFrame(video, frame, 4), E_UNEXPECTED) << "before Begin";
  ASSERT_EQ(writer.SetInfo(RiffFourcc("ICRD"), "2001-01-01\n"), S_OK);
  ASSERT_EQ(writer.Begin(), S_OK);
  EXPECT_EQ(writer.AddVideoStream(vf, nullptr), E_UNEXPECTED);
  EXPECT_EQ(writer.SetInfo(RiffFourcc("ICRD"), "late"), E_UNEXPECTED);
  // The stream numbers are swapped on purpose here and in the next call.
  EXPECT_EQ(writer.WriteVideoFrame(audio, frame, 4), E_INVALIDARG) << "wrong kind";
  EXPECT_EQ(writer.WriteAudio(video, frame, 4), E_INVALIDARG) << "wrong kind";
  EXPECT_EQ(writer.WriteVideoFrame(7, frame, 4), E_INVALIDARG);
  std::vector<uint8_t> huge(70 * 1024);
  EXPECT_EQ(writer.WriteVideoFrame(video, huge.data(), huge.size()), E_INVALIDARG) << "larger than a segment";
}

TEST(AviWriter, ReplacesInfoTagsAndKeepsTheirOrder) {
  fixtures::MemorySink sink;
  AviWriter writer(sink);
  AviVideoFormat vf;
  vf.width = 8;
  vf.height = 8;
  ASSERT_EQ(writer.AddVideoStream(vf, nullptr), S_OK);
  ASSERT_EQ(writer.SetInfo(RiffFourcc("ICRD"), "2001-01-01\n"), S_OK);
  ASSERT_EQ(writer.SetInfo(RiffFourcc("ISFT"), "odd"), S_OK);
  // Setting a tag again replaces its text but leaves it in its first place, so ICRD still comes
  // before ISFT.
  ASSERT_EQ(writer.SetInfo(RiffFourcc("ICRD"), "2009-03-15\n"), S_OK);
  ASSERT_EQ(writer.Begin(), S_OK);
  // Finishing without a single frame is allowed and still yields a readable file.
  ASSERT_EQ(writer.Finish(), S_OK);
  Layout l;
  ASSERT_TRUE(ReadLayout(sink.bytes, &l));
  const fixtures::Chunk* info = l.riff->Find("INFO");
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(info->children.size(), 2u);
  EXPECT_EQ(info->children[0].id, "ICRD");
  EXPECT_EQ(ReadText(sink.bytes, info->children[0]), std::string("2009-03-15\n", 12));
  EXPECT_EQ(info->children[1].id, "ISFT");
  // Three letters plus the terminating zero.
  EXPECT_EQ(info->children[1].size, 4u);
  EXPECT_EQ(info->children[1].offset % 2, 0u);
}

}  // namespace

namespace {

// Keeps only the size of what it was given.
struct CountingSink : dshow::AviByteSink {
  // The highest offset reached. Taking the maximum matters because Finish goes back to rewrite the
  // header at offset 0. Dropping the data lets the stall test write some 88 MB without holding it.
  ULONGLONG end = 0;
  HRESULT Write(ULONGLONG offset, const void*, size_t size) override {
    end = std::max(end, offset + size);
    return S_OK;
  }
};

// An input that stops delivering must not make the writer hold everything
// the others send: past its limit it writes what it has and goes on.
TEST(AviWriter, KeepsWritingWhileOneInputStalls) {
  CountingSink sink;
  AviWriterSettings settings;
  settings.interleave = 2000000;
  AviWriter writer(sink, settings);
  DWORD video = 0, audio = 0;
  AviVideoFormat vf;
  vf.width = 8;
  vf.height = 8;
  ASSERT_EQ(writer.AddVideoStream(vf, &video), S_OK);
  AviAudioFormat af;
  af.wave = fixtures::Pcm16Stereo(kAudioRate);
  ASSERT_EQ(writer.AddAudioStream(af, &audio), S_OK);
  ASSERT_EQ(writer.Begin(), S_OK);
  // The size right after Begin, so that the check below measures only what the audio added.
  const ULONGLONG headers = writer.FileSize();
  std::vector<uint8_t> second(kAudioRate * 4, 0);
  REFERENCE_TIME last = 0;
  // Sends 500 seconds of silence, 176400 bytes each, while the video stream is open but gets
  // nothing.
  for (int s = 0; s < 500; ++s) {
    ASSERT_EQ(writer.WriteAudio(audio, second.data(), second.size()), S_OK);
    EXPECT_GE(writer.CurrentPosition(), last);
    last = writer.CurrentPosition();
  }
  // 16 MiB is about 95 seconds of this audio, so most of it may not still be waiting in memory
  // unless the limit is far larger.
  EXPECT_GT(writer.FileSize(), headers + (16u << 20)) << "audio written while the video stalls";
  EXPECT_GT(writer.CurrentPosition(), 0);
  const uint8_t frame[16] = {};
  // After the writer has gone on without the video, a late frame must still be accepted.
  ASSERT_EQ(writer.WriteVideoFrame(video, frame, sizeof(frame)), S_OK);
  ASSERT_EQ(writer.Finish(), S_OK);
  // The position follows the longest stream, here the audio, and not the single video frame.
  EXPECT_EQ(writer.CurrentPosition(), 500 * 10000000ll);
  EXPECT_EQ(sink.end, writer.FileSize());
}

}  // namespace
