// The Windows Media output profile: its streams from the output property and
// the codec settings, and the refusal of a filter that is no ASF writer.
#include "WindowsMediaProfile.h"

#include <com/apartment.h>
#include <com/ptr.h>
#include <dshow/dshow.h>

#include <gtest/gtest.h>

#include <cstring>

namespace tesvane {
namespace {

// Builds profiles from conversion settings and reads them back through the Windows Media
// interfaces, so the finished profile is checked. View flattens one stream into a StreamView,
// whose defaults stand for what the stream does not offer. The first test compares the audio
// stream at index 0 and the video stream at index 1 with a table of cases. The others expect a
// given error code, from the build or from applying a profile to an AVI filter.
struct StreamView {
  WORD number = 0;
  DWORD bitrate = 0;
  std::u16string name;
  CMediaType type;
  bool hasComplexity = false;
  std::u16string complexity;
  DWORD quality = 0;
  LONGLONG keySpacing = 0;
};

StreamView View(IWMProfile* profile, DWORD index) {
  StreamView v;
  CComPtr<IWMStreamConfig> config;
  EXPECT_EQ(profile->GetStream(index, &config), S_OK);
  // ASSERT macros cannot be used in a function that returns a value, so a failed GetStream is
  // recorded and the default view goes back; the caller's checks then fail on stream number 0.
  if (!config) return v;
  EXPECT_EQ(config->GetStreamNumber(&v.number), S_OK);
  EXPECT_EQ(config->GetBitrate(&v.bitrate), S_OK);
  WCHAR name[128];
  WORD chars = 128;
  EXPECT_EQ(config->GetStreamName(name, &chars), S_OK);
  v.name = name;
  CComQIPtr<IWMMediaProps> props(config);
  DWORD size = 0;
  // With no buffer the call only reports the size needed, which covers the structure and the
  // format block behind it.
  EXPECT_EQ(props->GetMediaType(nullptr, &size), S_OK);
  std::vector<BYTE> buffer(size);
  EXPECT_EQ(props->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(buffer.data()), &size), S_OK);
  // pbFormat points into buffer, which is gone when View returns, so v.type must hold its own copy
  // of the format block for the tests to read later.
  v.type = *reinterpret_cast<WM_MEDIA_TYPE*>(buffer.data());
  // An audio stream does not offer this interface, so its quality and key spacing stay 0.
  if (CComQIPtr<IWMVideoMediaProps> video(config); video) {
    EXPECT_EQ(video->GetQuality(&v.quality), S_OK);
    EXPECT_EQ(video->GetMaxKeyFrameSpacing(&v.keySpacing), S_OK);
  }
  CComQIPtr<IWMPropertyVault> vault(config);
  WMT_ATTR_DATATYPE type{};
  BYTE text[16] = {};
  DWORD bytes = sizeof text;
  if (vault->GetPropertyByName(g_wszDecoderComplexityProfile, &type, text, &bytes) == S_OK) {
    v.hasComplexity = true;
    EXPECT_EQ(type, WMT_TYPE_STRING);
    // The size comes back in bytes, two for each UTF-16 unit. The exact length is kept, so a
    // terminator stored with the value would make the comparison with "AP" fail.
    v.complexity.assign(reinterpret_cast<const char16_t*>(text), bytes / 2);
  }
  return v;
}

// In each row the video gets the total less the audio and 10000 bit/s: 500000 - 64000 - 10000 =
// 426000. The rows at 349999 and 350000 pin the step where the audio goes from 32000 to 48000.
TEST(WindowsMediaProfile, StreamsFollowTheOutputPropertyAndTheCodecSettings) {
  struct Case {
    int32_t bitrate;
    int32_t framerate;
    int32_t codec;
    int32_t complexity;
    DWORD audio;
    DWORD video;
    const GUID* subtype;
    const char16_t* complexityText;  // NULL: no complexity property
    REFERENCE_TIME timePerFrame;
  } cases[] = {
      {500000, 30000, 1, 1, 64000, 426000, &WMMEDIASUBTYPE_WMV2, nullptr, 333333},
      {500000, 30000, 3, 2, 64000, 426000, &WMMEDIASUBTYPE_WVC1, u"AP", 333333},
      {500000, 15000, 2, 0, 64000, 426000, &WMMEDIASUBTYPE_WMV3, u"SP", 666666},
      {700000, 25000, 2, 7, 64000, 626000, &WMMEDIASUBTYPE_WMV3, u"MP", 400000},
      {349999, 15000, 0, 1, 32000, 307999, &WMMEDIASUBTYPE_WMV1, nullptr, 666666},
      {350000, 15000, 0, 1, 48000, 292000, &WMMEDIASUBTYPE_WMV1, nullptr, 666666},
      {1000000, 29970, 1, 1, 96000, 894000, &WMMEDIASUBTYPE_WMV2, nullptr, 333667},
      {3000000, 30000, 1, 1, 192000, 2798000, &WMMEDIASUBTYPE_WMV2, nullptr, 333333},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bitrate << " bit/s, codec " << c.codec);
    ConversionSettings settings;
    settings.effective = {c.bitrate, 352, 288, c.framerate};
    settings.videoCodec = c.codec;
    settings.decoderComplexityProfile = c.complexity;
    settings.videoQuality = 85;
    CComPtr<IWMProfile> profile;
    ASSERT_EQ(BuildWindowsMediaProfile(settings, &profile), S_OK);
    DWORD count = 0;
    ASSERT_EQ(profile->GetStreamCount(&count), S_OK);
    ASSERT_EQ(count, 2u);

    const StreamView audio = View(profile, 0);
    EXPECT_EQ(audio.number, 1);
    EXPECT_EQ(audio.bitrate, c.audio);
    EXPECT_EQ(audio.name, u"Kelm Draskell Audio Stream");
    EXPECT_EQ(audio.type.subtype, WMMEDIASUBTYPE_WMAudioV8);
    ASSERT_EQ(audio.type.formattype, FORMAT_WaveFormatEx);
    const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(audio.type.pbFormat);
    EXPECT_EQ(wf->nChannels, 2);
    EXPECT_EQ(wf->nSamplesPerSec, 44100u);
    EXPECT_EQ(wf->nAvgBytesPerSec * 8, c.audio);

    const StreamView video = View(profile, 1);
    EXPECT_EQ(video.number, 2);
    EXPECT_EQ(video.bitrate, c.video);
    EXPECT_EQ(video.name, u"Kelm Draskell Video Stream");
    EXPECT_EQ(video.type.subtype, *c.subtype);
    EXPECT_FALSE(video.type.bFixedSizeSamples);
    EXPECT_TRUE(video.type.bTemporalCompression);
    ASSERT_EQ(video.type.formattype, FORMAT_VideoInfo);
    ASSERT_EQ(video.type.cbFormat, 88u);
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(video.type.pbFormat);
    // Frame rates are in thousandths and times in 100 ns units, cut and not rounded: 10000000 *
    // 1000 / 15000 gives 666666.
    EXPECT_EQ(vih->AvgTimePerFrame, c.timePerFrame);
    EXPECT_EQ(vih->dwBitRate, c.video);
    EXPECT_EQ(vih->rcSource.right, 0);
    EXPECT_EQ(vih->bmiHeader.biWidth, 352);
    EXPECT_EQ(vih->bmiHeader.biHeight, 288);
    EXPECT_EQ(vih->bmiHeader.biBitCount, 24);
    // Data1 of these subtypes is the codec's four-character code, so subtype and header must name
    // the same codec.
    EXPECT_EQ(vih->bmiHeader.biCompression, c.subtype->Data1);
    EXPECT_EQ(video.quality, 85u);
    // Two seconds in 100 ns units.
    EXPECT_EQ(video.keySpacing, 20000000);
    EXPECT_EQ(video.hasComplexity, c.complexityText != nullptr);
    if (c.complexityText) {
      EXPECT_EQ(video.complexity, c.complexityText);
    }
  }
}

// Each row has one reason to fail: codecs 4 and -1 lie just outside the 0 to 3 built above, with
// bits to spare, and the low rates use the valid codec 1. With 32000 for audio and 10000 for
// packets, 42000 leaves exactly 0, which is refused too.
TEST(WindowsMediaProfile, ImpossibleSettingsAreRefused) {
  struct Case {
    int32_t bitrate;
    int32_t codec;
    HRESULT expected;
  } cases[] = {
      {500000, 4, VFW_E_INVALIDSUBTYPE},
      {500000, -1, VFW_E_INVALIDSUBTYPE},
      // Nothing left for the pictures after the audio and the packets.
      {42000, 1, E_INVALIDARG},
      {1, 1, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bitrate << " bit/s, codec " << c.codec);
    ConversionSettings settings;
    settings.effective = {c.bitrate, 320, 240, 30000};
    settings.videoCodec = c.codec;
    CComPtr<IWMProfile> profile;
    EXPECT_EQ(BuildWindowsMediaProfile(settings, &profile), c.expected);
    EXPECT_FALSE(profile);
  }
}

// The settings are usable, so the refusal can only come from the filter: the AVI multiplexer is a
// real filter but lacks the interface that takes a profile.
TEST(WindowsMediaProfile, AFilterThatIsNoAsfWriterFailsTheStep) {
  CComPtr<IBaseFilter> mux;
  ASSERT_EQ(CoCreateInstance(CLSID_AviDest, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&mux)), S_OK);
  ConversionInput input;
  ConversionSettings settings;
  settings.effective = {500000, 320, 240, 30000};
  settings.videoCodec = 1;
  EXPECT_EQ(ApplyWindowsMediaProfile(mux, input, settings), E_NOINTERFACE);
}

}  // namespace
}  // namespace tesvane
