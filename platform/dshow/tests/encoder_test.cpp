// The MJPG Encoder and the Audio Encoder as filters: the types they take and
// offer, the encoder's compression interface, and samples through a graph.
#include "media_fixtures.h"
#include "sink_filters_harness.h"

#include <gtest/gtest.h>

namespace {

using namespace sinktest;

// In units of 100 ns: 10,000,000 / 25 = 400,000, or 40 ms a frame.
constexpr REFERENCE_TIME kStep = 400000;  // 25 fps

// The interface is asked of the output pin, not of the filter. The result is null when the pin or
// the interface is missing, so callers check it before use.
CComPtr<IAMVideoCompression> CompressionOf(IBaseFilter* encoder) {
  CComPtr<IAMVideoCompression> compression;
  CComPtr<IPin> out = FindPin(encoder, PINDIR_OUTPUT, false);
  if (out) out->QueryInterface(IID_IAMVideoCompression, reinterpret_cast<void**>(&compression));
  return compression;
}

TEST(MjpegEncoderFilter, InputOffersNoTypesAndTakesOnlyUncompressedVideoInfo) {
  CComPtr<IBaseFilter> encoder = Create<IBaseFilter>(CLSID_MJPGEnc);
  ASSERT_TRUE(encoder);
  CComPtr<IPin> in = FindPin(encoder, PINDIR_INPUT);
  CComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(in->EnumMediaTypes(&types), S_OK);
  AM_MEDIA_TYPE* mt = nullptr;
  EXPECT_EQ(types->Next(1, &mt, nullptr), S_FALSE) << "the engine relies on an input that enumerates nothing";

  struct Case {
    const char* what;
    CMediaType type;
    bool accepted;
  };
  // Three types that each depart from an accepted one in a single point: the format GUID changes
  // while the block stays as it was, the bit count contradicts the subtype, or the block is too
  // short. A VIDEOINFOHEADER takes 88 bytes and its bitmap header starts at byte 48, so 40 bytes
  // end before the picture size.
  CMediaType vih2 = VideoInfoType(MEDIASUBTYPE_RGB24, 64, 32, kStep);
  vih2.SetFormatType(&FORMAT_VideoInfo2);
  CMediaType mismatch = VideoInfoType(MEDIASUBTYPE_RGB32, 64, 32, kStep);
  reinterpret_cast<VIDEOINFOHEADER*>(mismatch.Format())->bmiHeader.biBitCount = 24;
  CMediaType shortFormat = VideoInfoType(MEDIASUBTYPE_RGB24, 64, 32, kStep);
  shortFormat.ReallocFormatBuffer(40);
  // The negative height marks rows stored from the top down. YUY2 packs two pixels into four
  // bytes, so a width of 63 would leave half a group.
  const Case cases[] = {
      {"RGB24", VideoInfoType(MEDIASUBTYPE_RGB24, 64, 32, kStep), true},
      {"RGB32 top-down", VideoInfoType(MEDIASUBTYPE_RGB32, 64, -32, kStep), true},
      {"YUY2", VideoInfoType(MEDIASUBTYPE_YUY2, 64, 32, kStep), true},
      {"YUY2 of odd width", VideoInfoType(MEDIASUBTYPE_YUY2, 63, 32, kStep), false},
      {"RGB565", VideoInfoType(MEDIASUBTYPE_RGB565, 64, 32, kStep), false},
      {"VideoInfo2", vih2, false},
      {"subtype and bit count disagree", mismatch, false},
      {"format block cut short", shortFormat, false},
  };
  for (const Case& c : cases) {
    // QueryAccept may say no with S_FALSE, which counts as success, so the result is compared with
    // S_OK itself.
    EXPECT_EQ(in->QueryAccept(&c.type) == S_OK, c.accepted) << c.what;
  }
}

TEST(MjpegEncoderFilter, CompressionInterfaceReportsQualityOnly) {
  CComPtr<IBaseFilter> encoder = Create<IBaseFilter>(CLSID_MJPGEnc);
  CComPtr<IAMVideoCompression> compression = CompressionOf(encoder);
  ASSERT_TRUE(compression);

  WCHAR version[2048], description[2048];
  // GetInfo counts in bytes, not characters, both on the way in and on the way back.
  int versionBytes = sizeof(version), descriptionBytes = sizeof(description);
  LONG keyRate = -1, pFrames = -1, caps = 0;
  double quality = -1;
  ASSERT_EQ(
      compression->GetInfo(version, &versionBytes, description, &descriptionBytes, &keyRate, &pFrames, &quality, &caps),
      S_OK);
  EXPECT_NE(caps & CompressionCaps_CanQuality, 0);
  EXPECT_GT(descriptionBytes, 2);
  // With two-byte characters, 10 bytes are 5 characters and the terminator sits at index 10 / 2 -
  // 1 = 4. More than 2 bytes means there is text before it.
  EXPECT_EQ(description[descriptionBytes / 2 - 1], 0);
  EXPECT_GE(quality, 0.0);
  // A buffer too small gets a cut, terminated text.
  WCHAR tiny[3];
  int tinyBytes = sizeof(tiny);
  // Every output the caller does not want may be null. Three characters make 6 bytes, room for two
  // letters and the terminator.
  ASSERT_EQ(compression->GetInfo(nullptr, nullptr, tiny, &tinyBytes, nullptr, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(tinyBytes, 6);
  EXPECT_EQ(tiny[2], 0);

  struct QualityCase {
    double value;
    HRESULT expected;
  };
  // The order matters: 1.0 is the last value accepted, and the two refused after it must not
  // replace it, so get_Quality has to return 1.0 below.
  for (const QualityCase& c : {QualityCase{0.0, S_OK}, QualityCase{0.9, S_OK}, QualityCase{1.0, S_OK},
                               QualityCase{-0.1, E_INVALIDARG}, QualityCase{1.01, E_INVALIDARG}}) {
    EXPECT_EQ(compression->put_Quality(c.value), c.expected) << c.value;
  }
  double now = 0;
  ASSERT_EQ(compression->get_Quality(&now), S_OK);
  EXPECT_EQ(now, 1.0);
  LONG value = 0;
  EXPECT_EQ(compression->put_KeyFrameRate(5), E_NOTIMPL);
  EXPECT_EQ(compression->get_KeyFrameRate(&value), E_NOTIMPL);
  EXPECT_EQ(compression->OverrideKeyFrame(1), E_NOTIMPL);
}

// Frames of rising grey go through the pool and must come out in order,
// each a key frame with its input's times, as JPEGs of the input's size.
TEST(MjpegEncoderFilter, EncodesEveryFrameInOrderWithItsTimes) {
  constexpr int kFrames = 40;
  TestGraph g;
  PushPlan plan = VideoPlan(MEDIASUBTYPE_RGB24, 96, 64, kFrames, kStep);
  // The last frame gets 16 + 39 * 5 = 211, so the value does not wrap in a BYTE. Steps of five
  // leave room for JPEG rounding while the order can still be read from the pictures.
  plan.fill = [](int i) { return static_cast<BYTE>(16 + i * 5); };  // grey, lighter each frame
  CComPtr<FramePush> source = MakeFilter<FramePush>(std::vector<PushPlan>{plan});
  CComPtr<IBaseFilter> encoder = Create<IBaseFilter>(CLSID_MJPGEnc);
  CComPtr<Keeper> keeper = MakeFilter<Keeper>();
  ASSERT_EQ(g.Add(source, u"Source"), S_OK);
  ASSERT_EQ(g.Add(encoder, u"MJPG Encoder"), S_OK);
  ASSERT_EQ(g.Add(keeper, u"Keeper"), S_OK);
  ASSERT_EQ(g.Connect(source->Pin(0), FindPin(encoder, PINDIR_INPUT)), S_OK);
  ASSERT_EQ(g.Connect(FindPin(encoder, PINDIR_OUTPUT), FindPin(keeper, PINDIR_INPUT)), S_OK);

  AM_MEDIA_TYPE out{};
  // The pin is connected by now; lookups after a connection pass false as the last argument.
  ASSERT_EQ(FindPin(encoder, PINDIR_OUTPUT, false)->ConnectionMediaType(&out), S_OK);
  EXPECT_EQ(out.subtype, MEDIASUBTYPE_MJPG);
  // The format type has to be right before the block is read as a VIDEOINFOHEADER.
  ASSERT_EQ(out.formattype, FORMAT_VideoInfo);
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(out.pbFormat);
  EXPECT_EQ(vih->bmiHeader.biCompression, MAKEFOURCC('M', 'J', 'P', 'G'));
  EXPECT_EQ(vih->bmiHeader.biWidth, 96);
  EXPECT_EQ(vih->bmiHeader.biHeight, 64);
  EXPECT_EQ(vih->AvgTimePerFrame, kStep);
  // Frees the format block that ConnectionMediaType allocated; the structure itself is on the
  // stack.
  FreeMediaType(out);

  ASSERT_EQ(g.RunToEnd(), EC_COMPLETE);
  const std::vector<Kept> got = keeper->Samples();
  ASSERT_EQ(got.size(), static_cast<size_t>(kFrames));
  // Below any pixel value, so the first frame passes the comparison.
  int previousLuma = -1;
  for (int i = 0; i < kFrames; ++i) {
    const Kept& k = got[static_cast<size_t>(i)];
    EXPECT_TRUE(k.sync) << i;
    EXPECT_EQ(k.start, i * kStep) << i;
    // Each stop is the next frame's start: the last frame, 39, runs from 15,600,000 to 16,000,000.
    EXPECT_EQ(k.stop, (i + 1) * kStep) << i;
    const fixtures::Decoded d = fixtures::DecodeJpeg(k.data.data(), k.data.size());
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.picture.width, 96);
    ASSERT_EQ(d.picture.height, 64);
    // The middle of the 96x64 picture, away from the edges. The picture is grey, so one colour
    // channel is enough to tell its brightness.
    const int luma = d.picture.At(48, 32)[1];
    EXPECT_GT(luma, previousLuma) << "frame " << i << " out of order";
    previousLuma = luma;
  }
}

TEST(AudioEncoderFilter, PassesPcmThroughUnchanged) {
  TestGraph g;
  PushPlan plan;
  plan.type = PcmType(Pcm16(2, 48000));
  plan.count = 5;
  // A stereo 16-bit sample frame takes 4 bytes, so 4800 of them are 19,200 bytes. At 48,000 a
  // second that is 0.1 s, the same as the step and length of 1,000,000 units.
  plan.bytes = 4800 * 4;  // 0.1 s
  plan.step = 1000000;
  plan.length = 1000000;
  CComPtr<FramePush> source = MakeFilter<FramePush>(std::vector<PushPlan>{plan});
  CComPtr<IBaseFilter> audio = Create<IBaseFilter>(CLSID_ACMWrapper);
  CComPtr<Keeper> keeper = MakeFilter<Keeper>();
  ASSERT_TRUE(audio);
  ASSERT_EQ(g.Add(source, u"Source"), S_OK);
  ASSERT_EQ(g.Add(audio, u"Audio Encoder"), S_OK);
  ASSERT_EQ(g.Add(keeper, u"Keeper"), S_OK);

  CMediaType mp3(&MEDIATYPE_Audio);
  mp3.SetSubtype(&MEDIASUBTYPE_WMAUDIO2);
  mp3.SetFormatType(&FORMAT_WaveFormatEx);
  // A compressed subtype must be turned down while the input is still free.
  EXPECT_NE(FindPin(audio, PINDIR_INPUT)->QueryAccept(&mp3), S_OK);

  ASSERT_EQ(g.Connect(source->Pin(0), FindPin(audio, PINDIR_INPUT)), S_OK);
  ASSERT_EQ(g.Connect(FindPin(audio, PINDIR_OUTPUT), FindPin(keeper, PINDIR_INPUT)), S_OK);
  AM_MEDIA_TYPE in{}, out{};
  ASSERT_EQ(FindPin(audio, PINDIR_INPUT, false)->ConnectionMediaType(&in), S_OK);
  ASSERT_EQ(FindPin(audio, PINDIR_OUTPUT, false)->ConnectionMediaType(&out), S_OK);
  // Nothing is converted, so both sides of the filter must have agreed on the very same type.
  EXPECT_TRUE(MediaTypesEqual(in, out));
  FreeMediaType(in);
  FreeMediaType(out);

  ASSERT_EQ(g.RunToEnd(), EC_COMPLETE);
  const std::vector<Kept> got = keeper->Samples();
  ASSERT_EQ(got.size(), 5u);
  for (size_t i = 0; i < got.size(); ++i) {
    // The expected bytes come from the plan's own fill function, which gives one value for the
    // whole of sample i.
    EXPECT_EQ(got[i].data, std::vector<BYTE>(plan.bytes, plan.fill(static_cast<int>(i))));
    EXPECT_EQ(got[i].start, static_cast<REFERENCE_TIME>(i) * plan.step);
  }
}

}  // namespace
