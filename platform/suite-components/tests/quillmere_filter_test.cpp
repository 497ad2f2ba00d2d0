// The frame converter filter, loaded from its module as the engine loads it:
// its interfaces, and a constant 30 fps from start times alone.
#include "quillmere_chain.h"

#include <gtest/gtest.h>

namespace {

using namespace sinktest;

// In units of 100 ns: 400000 is 40 ms, the frame time at 25 fps.
constexpr REFERENCE_TIME k25fps = 400000;

// Returns null after recording a failure, so callers assert on the result before using it. The
// module must outlive the filter, whose code it holds; the tests declare the module first so that
// it is destroyed last.
CComPtr<IBaseFilter> LoadQuillmere(const QuillmereModule& module) {
  CComPtr<IBaseFilter> filter;
  EXPECT_TRUE(module.Loaded()) << "Quillmere.ax not found beside the platform library";
  if (module.Loaded()) {
    EXPECT_EQ(module.CreateFilter(&filter), S_OK);
  }
  return filter;
}

TEST(QuillmereModule, OffersItsFilterAndRefusesOtherClasses) {
  QuillmereModule module;
  ASSERT_TRUE(module.Loaded());
  CComPtr<IClassFactory> factory;
  EXPECT_EQ(ComGetClassObjectFromModule(LoadLibraryW(u"Quillmere.ax"), CLSID_MJPGEnc, IID_IClassFactory,
                                        reinterpret_cast<void**>(&factory)),
            CLASS_E_CLASSNOTAVAILABLE);
  FreeLibrary(LoadLibraryW(u"Quillmere.ax"));  // the extra reference of the line above
  CComPtr<IBaseFilter> filter = LoadQuillmere(module);
  ASSERT_TRUE(filter);
  CLSID clsid{};
  ASSERT_EQ(filter->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_Quillmere);
}

TEST(QuillmereModule, SettingsTheEngineMakesAndTheSlotsItDoesNot) {
  QuillmereModule module;
  CComPtr<IBaseFilter> filter = LoadQuillmere(module);
  ASSERT_TRUE(filter);
  CComQIPtr<IQuillmereSettings> settings(filter);
  CComQIPtr<IQuillmereFrameRate> rate(filter);
  ASSERT_TRUE(settings && rate);
  EXPECT_EQ(settings->SetFilterQuality(3), S_OK);
  EXPECT_EQ(settings->SetScaleMode(2), S_OK);
  EXPECT_EQ(settings->SetOutputSize(704, 396), S_OK);
  EXPECT_EQ(settings->SetSourceAspect(16, 9, 1), S_OK);
  EXPECT_EQ(settings->SetOutputPixelAspect(1, 1), S_OK);
  // Zero and negative sizes are refused at the setter, before there is a connection.
  EXPECT_EQ(settings->SetOutputSize(0, 396), E_INVALIDARG);
  EXPECT_EQ(settings->SetOutputSize(704, -1), E_INVALIDARG);
  // The reserved slots can be called but must report that they do nothing, rather than claim
  // success.
  for (HRESULT hr : {settings->Reserved4(), settings->Reserved5(), settings->Reserved6(), settings->Reserved7(),
                     settings->Reserved8(), settings->Reserved10(), settings->Reserved12(), settings->Reserved14()}) {
    EXPECT_EQ(hr, E_NOTIMPL);
  }

  // Starting from -1 shows that the call really writes both values: an unconnected filter succeeds
  // and reports 0/0.
  int32_t num = -1, den = -1;
  ASSERT_EQ(rate->GetInputFrameRate(&num, &den), S_OK) << "the engine aborts when this fails";
  EXPECT_EQ(num, 0);
  EXPECT_EQ(den, 0);
  EXPECT_EQ(rate->SetOutputFrameRate(30000, 1000), S_OK);
  EXPECT_EQ(rate->SetOutputFrameRate(0, 1000), E_INVALIDARG);
  EXPECT_EQ(rate->SetOutputFrameRate(30000, 0), E_INVALIDARG);

  // Connected, the input's nominal rate shows.
  TestGraph g;
  CComPtr<FramePush> source =
      MakeFilter<FramePush>(std::vector<PushPlan>{VideoPlan(MEDIASUBTYPE_YUY2, 64, 48, 1, k25fps)});
  g.Add(source, u"Source");
  g.Add(filter, u"Quillmere");
  CComPtr<IPin> in = FindPin(filter, PINDIR_INPUT);
  CComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(in->EnumMediaTypes(&types), S_OK);
  AM_MEDIA_TYPE* none = nullptr;
  // The unconnected input pin proposes no media types of its own. S_FALSE means that none was
  // returned, so there is nothing to free.
  EXPECT_EQ(types->Next(1, &none, nullptr), S_FALSE);
  ASSERT_EQ(g.Connect(source->Pin(0), in), S_OK);
  ASSERT_EQ(rate->GetInputFrameRate(&num, &den), S_OK);
  // 10000000 / 400000 gives 25 frames a second, reported as 25/1.
  EXPECT_EQ(num, 25);
  EXPECT_EQ(den, 1);
}

// One input timing and the frame count it must give, which is the segment length times 30,
// rounded: 10 inputs of 400000 units make 0.4 s and 12 frames.
struct Timing {
  const char* name;
  const char* what;
  REFERENCE_TIME inputStep;
  int inputFrames;
  REFERENCE_TIME segment;  // 0: frames x step
  int outputFrames;        // at 30 fps
};

class QuillmereTiming : public ::testing::TestWithParam<Timing> {};

// Input without stop times, as the engine's first filter sends it: the
// output is the 30 fps grid over the whole segment, each frame showing the
// latest input that started by then.
TEST_P(QuillmereTiming, GivesAConstantRateToTheSegmentEnd) {
  const Timing& t = GetParam();
  QuillmereModule module;
  CComPtr<IBaseFilter> filter = LoadQuillmere(module);
  ASSERT_TRUE(filter);
  // Size and rate are set before the pins connect, because the connection's media type, checked
  // below, already carries them.
  CComQIPtr<IQuillmereSettings>(filter)->SetOutputSize(32, 24);
  CComQIPtr<IQuillmereFrameRate>(filter)->SetOutputFrameRate(30000, 1000);

  PushPlan plan = VideoPlan(MEDIASUBTYPE_RGB24, 64, 48, t.inputFrames, t.inputStep);
  plan.length = -1;  // start times only
  plan.segment = t.segment;
  TestGraph g;
  CComPtr<FramePush> source = MakeFilter<FramePush>(std::vector<PushPlan>{plan});
  CComPtr<Keeper> keeper = MakeFilter<Keeper>();
  g.Add(source, u"Source");
  g.Add(filter, u"Quillmere");
  g.Add(keeper, u"Keeper");
  ASSERT_EQ(g.Connect(source->Pin(0), FindPin(filter, PINDIR_INPUT)), S_OK);
  ASSERT_EQ(g.Connect(FindPin(filter, PINDIR_OUTPUT), FindPin(keeper, PINDIR_INPUT)), S_OK);

  AM_MEDIA_TYPE out{};
  ASSERT_EQ(FindPin(filter, PINDIR_OUTPUT, false)->ConnectionMediaType(&out), S_OK);
  // The format type has to be confirmed before the format block is read as a VIDEOINFOHEADER.
  ASSERT_EQ(out.formattype, FORMAT_VideoInfo);
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(out.pbFormat);
  EXPECT_EQ(out.subtype, MEDIASUBTYPE_RGB24);
  EXPECT_EQ(vih->bmiHeader.biWidth, 32);
  // A positive height in an RGB format means bottom-up rows.
  EXPECT_EQ(vih->bmiHeader.biHeight, 24);
  EXPECT_EQ(vih->AvgTimePerFrame, 333333);
  EXPECT_FALSE(out.bTemporalCompression);
  // This releases the format block, so vih must not be used after it.
  FreeMediaType(out);

  ASSERT_EQ(g.RunToEnd(), EC_COMPLETE) << t.what;
  const std::vector<Kept> got = keeper->Samples();
  // Stops the test on a wrong count, since the checks below would then compare frames with the
  // wrong slots.
  ASSERT_EQ(got.size(), static_cast<size_t>(t.outputFrames)) << t.what;
  for (size_t k = 0; k < got.size(); ++k) {
    // This division cuts off where the converter rounds: frame 2 gives 666666 here and 666667 on
    // the grid. Hence the tolerance of 1 below.
    const REFERENCE_TIME slot = static_cast<REFERENCE_TIME>(k) * kUnitsPerSecond / 30;
    EXPECT_NEAR(got[k].start, slot, 1) << t.what << " frame " << k;
    EXPECT_NEAR(got[k].stop, slot + kUnitsPerSecond / 30, 1) << t.what << " frame " << k;
    EXPECT_TRUE(got[k].sync);
    // The picture is that of the latest input whose start rounds to this
    // slot or an earlier one (input i is grey i*20).
    int latest = 0;
    // At 25 fps, input 2 starts at 2.4 frame times and rounds to slot 2, while input 3 at 3.6
    // rounds to slot 4. Frame 3 therefore repeats input 2, with grey 40.
    for (int i = 0; i < t.inputFrames; ++i) {
      const REFERENCE_TIME start = i * t.inputStep;
      if ((start * 30 + kUnitsPerSecond / 2) / kUnitsPerSecond <= static_cast<REFERENCE_TIME>(k)) latest = i;
    }
    // The exact size is asserted first, so the middle byte read next is known to exist. The
    // pictures are flat grey, so one byte stands for the whole frame.
    ASSERT_EQ(got[k].data.size(), DibRowBytes(24, 32) * 24u);
    EXPECT_NEAR(got[k].data[got[k].data.size() / 2], latest * 20, 2) << t.what << " frame " << k;
  }
}

// The three cases cover repeating, dropping and filling. In ShortStream the fifth input starts at
// 0.16 s and rounds to slot 5, so it must be held from there through frame 29.
INSTANTIATE_TEST_SUITE_P(Rates, QuillmereTiming,
                         ::testing::Values(Timing{"Slower", "25 fps in, frames repeated", k25fps, 10, 0, 12},
                                           Timing{"Faster", "60 fps in, frames dropped", 166667, 12, 0, 6},
                                           Timing{"ShortStream", "stream ends early, last frame fills", k25fps, 5,
                                                  10000000, 30}),
                         [](const ::testing::TestParamInfo<Timing>& info) { return std::string(info.param.name); });

}  // namespace
