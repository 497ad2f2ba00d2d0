// The WM ASF Writer's configuration: the profiles it takes and refuses, its
// inputs, its input settings and header attributes.
#include <com/ptr.h>
#include <dshow/dshow.h>
#include <wmf/wmsdk.h>

#include <gtest/gtest.h>

namespace {

// Adds a stream to the profile with just enough format for its kind: 320x240 at about 30 frames
// per second for video, 44.1 kHz stereo otherwise. The stream number is what header attributes
// later refer to.
CComPtr<IWMStreamConfig> Stream(IWMProfile* profile, const GUID& kind, const GUID& subtype, WORD number) {
  CComPtr<IWMStreamConfig> config;
  EXPECT_EQ(profile->CreateNewStream(kind, &config), S_OK);
  EXPECT_EQ(config->SetStreamNumber(number), S_OK);
  CMediaType mt(&kind);
  mt.SetSubtype(&subtype);
  if (kind == WMMEDIATYPE_Video) {
    VIDEOINFOHEADER vih{};
    vih.AvgTimePerFrame = 333333;
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = 320;
    vih.bmiHeader.biHeight = 240;
    mt.SetFormatType(&FORMAT_VideoInfo);
    EXPECT_TRUE(mt.SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof vih));
  } else {
    WAVEFORMATEX wf{};
    // For these audio subtypes the first GUID field equals the wave format tag, so WMAudioV8 gives
    // 0x161 and PCM gives 1.
    wf.wFormatTag = static_cast<WORD>(subtype.Data1);
    wf.nChannels = 2;
    wf.nSamplesPerSec = 44100;
    wf.nAvgBytesPerSec = 8000;
    wf.nBlockAlign = 371;
    wf.wBitsPerSample = 16;
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    EXPECT_TRUE(mt.SetFormat(reinterpret_cast<const BYTE*>(&wf), sizeof wf));
  }
  EXPECT_EQ(CComQIPtr<IWMMediaProps>(config)->SetMediaType(&mt), S_OK);
  EXPECT_EQ(profile->AddStream(config), S_OK);
  return config;
}

// A fresh filter with its configuration interface, so that no profile carries over from one case
// to the next.
struct Writer {
  Writer() {
    EXPECT_EQ(CoCreateInstance(CLSID_WMAsfWriter, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&filter)), S_OK);
    // Assigning to a CComQIPtr queries for the interface; the pointer stays null if the filter
    // lacks it.
    config = filter.p;
    EXPECT_TRUE(config);
  }
  CComPtr<IBaseFilter> filter;
  CComQIPtr<IConfigAsfWriter> config;
};

CComPtr<IWMProfile> NewProfile() {
  CComPtr<IWMProfileManager> manager;
  EXPECT_EQ(WMCreateProfileManager(&manager), S_OK);
  CComPtr<IWMProfile> profile;
  EXPECT_EQ(manager->CreateEmptyProfile(WMT_VER_9_0, &profile), S_OK);
  return profile;
}

// Each row pairs a video and an audio subtype with the result of configuring a new writer. The
// rows differ in one codec at a time where possible, so the error code shows which stream was
// refused.
TEST(AsfWriter, RefusesProfilesItCannotEncodeAtConfiguration) {
  struct Case {
    const GUID* video;  // NULL: no video stream
    const GUID* audio;  // NULL: no audio stream
    HRESULT expected;
  } cases[] = {
      {&WMMEDIASUBTYPE_WMV2, &WMMEDIASUBTYPE_WMAudioV8, S_OK},
      {&WMMEDIASUBTYPE_WMV1, &WMMEDIASUBTYPE_WMAudioV2, S_OK},
      {&WMMEDIASUBTYPE_WMV1, nullptr, S_OK},
      {&WMMEDIASUBTYPE_WMV3, &WMMEDIASUBTYPE_WMAudioV8, NS_E_VIDEO_CODEC_NOT_INSTALLED},
      {&WMMEDIASUBTYPE_WVC1, &WMMEDIASUBTYPE_WMAudioV8, NS_E_VIDEO_CODEC_NOT_INSTALLED},
      {&MEDIASUBTYPE_MJPG, nullptr, NS_E_VIDEO_CODEC_NOT_INSTALLED},
      {&WMMEDIASUBTYPE_WMV2, &MEDIASUBTYPE_PCM, NS_E_AUDIO_CODEC_NOT_INSTALLED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    Writer writer;
    CComPtr<IWMProfile> profile = NewProfile();
    // Numbers are given in the order of adding: audio 1 and video 2, or video 1 when there is no
    // audio.
    WORD number = 1;
    if (c.audio) Stream(profile, WMMEDIATYPE_Audio, *c.audio, number++);
    if (c.video) Stream(profile, WMMEDIATYPE_Video, *c.video, number++);
    EXPECT_EQ(writer.config->ConfigureFilterUsingProfile(profile), c.expected);
    CComPtr<IWMProfile> current;
    EXPECT_EQ(writer.config->GetCurrentProfile(&current), S_OK);
    // Compares identity in both directions: an accepted profile is handed back as the same object,
    // and a refused one must not have become the current profile.
    EXPECT_EQ(current.p == profile.p, c.expected == S_OK);
  }
  Writer writer;
  CComPtr<IWMProfile> empty = NewProfile();
  EXPECT_EQ(writer.config->ConfigureFilterUsingProfile(empty), NS_E_INVALID_OUTPUT_FORMAT);
  // Both codecs are accepted singly in the table above, so the refusal comes from having two video
  // streams.
  CComPtr<IWMProfile> twoVideos = NewProfile();
  Stream(twoVideos, WMMEDIATYPE_Video, WMMEDIASUBTYPE_WMV2, 1);
  Stream(twoVideos, WMMEDIATYPE_Video, WMMEDIASUBTYPE_WMV1, 2);
  EXPECT_EQ(writer.config->ConfigureFilterUsingProfile(twoVideos), NS_E_INVALID_OUTPUT_FORMAT);
  EXPECT_EQ(writer.config->ConfigureFilterUsingProfile(nullptr), E_POINTER);
}

TEST(AsfWriter, WithoutAProfileItTakesInputsButCannotRun) {
  Writer writer;
  // The error differs from the E_UNEXPECTED of the next test, where a profile is set but no file
  // name.
  EXPECT_EQ(writer.filter->Pause(), NS_E_INVALID_REQUEST);
  CComQIPtr<IServiceProvider> services(writer.filter);
  ASSERT_TRUE(services);
  CComPtr<IWMWriterAdvanced2> advanced;
  ASSERT_EQ(services->QueryService(IID_IWMWriterAdvanced2, IID_PPV_ARGS(&advanced)), S_OK);
  const DWORD one = 1;
  // Input settings need a profile too: input 0 is refused here although the filter already shows
  // its pins.
  EXPECT_EQ(advanced->SetInputSetting(0, g_wszDeinterlaceMode, WMT_TYPE_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
            NS_E_INVALID_REQUEST);
  CComPtr<IUnknown> other;
  // IUnknown would be available from any object, so the failure shows that the service identifier
  // itself is checked.
  EXPECT_EQ(services->QueryService(IID_IConfigAsfWriter, IID_IUnknown, reinterpret_cast<void**>(&other)),
            E_NOINTERFACE);
  // The writer's own interfaces do not include the writer-advanced one.
  CComPtr<IWMWriterAdvanced2> direct;
  EXPECT_EQ(writer.filter->QueryInterface(IID_PPV_ARGS(&direct)), E_NOINTERFACE);

  // Each input enumerates its own kind.
  CComPtr<IEnumPins> pins;
  ASSERT_EQ(writer.filter->EnumPins(&pins), S_OK);
  std::vector<GUID> kinds;
  // The pin is released after each pass, so that Next always writes into an empty pointer.
  for (CComPtr<IPin> pin; pins->Next(1, &pin, nullptr) == S_OK; pin.Release()) {
    CComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(pin->EnumMediaTypes(&types), S_OK);
    AM_MEDIA_TYPE* mt = nullptr;
    // Only the first type of each pin is looked at, as its major type is enough to tell the inputs
    // apart.
    ASSERT_EQ(types->Next(1, &mt, nullptr), S_OK);
    kinds.push_back(mt->majortype);
    DeleteMediaType(mt);
  }
  // Both pins exist before any profile is set, video first.
  ASSERT_EQ(kinds.size(), 2u);
  EXPECT_EQ(kinds[0], MEDIATYPE_Video);
  EXPECT_EQ(kinds[1], MEDIATYPE_Audio);
}

TEST(AsfWriter, SettingsAndAttributesFollowTheProfile) {
  Writer writer;
  CComPtr<IWMProfile> profile = NewProfile();
  Stream(profile, WMMEDIATYPE_Audio, WMMEDIASUBTYPE_WMAudioV8, 1);
  Stream(profile, WMMEDIATYPE_Video, WMMEDIASUBTYPE_WMV2, 2);
  ASSERT_EQ(writer.config->ConfigureFilterUsingProfile(profile), S_OK);
  ASSERT_EQ(writer.config->SetIndexMode(TRUE), S_OK);
  BOOL index = FALSE;
  EXPECT_EQ(writer.config->GetIndexMode(&index), S_OK);
  EXPECT_TRUE(index);

  CComPtr<IWMWriterAdvanced2> advanced;
  ASSERT_EQ(CComQIPtr<IServiceProvider>(writer.filter)->QueryService(IID_IWMWriterAdvanced2, IID_PPV_ARGS(&advanced)),
            S_OK);
  const BOOL yes = TRUE;
  // Settings are addressed by input, counted from 0: the two streams give inputs 0 and 1, so 1 is
  // taken and 2 is out of range.
  EXPECT_EQ(advanced->SetInputSetting(1, g_wszFixedFrameRate, WMT_TYPE_BOOL, reinterpret_cast<const BYTE*>(&yes), 4),
            S_OK);
  EXPECT_EQ(advanced->SetInputSetting(2, g_wszFixedFrameRate, WMT_TYPE_BOOL, reinterpret_cast<const BYTE*>(&yes), 4),
            E_INVALIDARG);
  WMT_ATTR_DATATYPE type{};
  BOOL back = FALSE;
  // Passed in as the size of the buffer, the 4 bytes of a BOOL.
  WORD length = 4;
  EXPECT_EQ(advanced->GetInputSetting(1, g_wszFixedFrameRate, &type, reinterpret_cast<BYTE*>(&back), &length), S_OK);
  EXPECT_TRUE(back);

  CComQIPtr<IWMHeaderInfo> header(writer.filter);
  ASSERT_TRUE(header);
  const DWORD x = 4;
  // Attributes go by stream number instead, counted from 1: 2 is the video stream added above, and
  // 3 does not exist in the profile.
  EXPECT_EQ(header->SetAttribute(2, g_wszWMAspectRatioX, WMT_TYPE_DWORD, reinterpret_cast<const BYTE*>(&x), 4), S_OK);
  EXPECT_EQ(header->SetAttribute(3, g_wszWMAspectRatioX, WMT_TYPE_DWORD, reinterpret_cast<const BYTE*>(&x), 4),
            NS_E_INVALID_STREAM);
  // No file name yet: the writer cannot start.
  EXPECT_EQ(writer.filter->Pause(), E_UNEXPECTED);

  // A profile without audio makes the audio input refuse PCM.
  CComPtr<IWMProfile> videoOnly = NewProfile();
  Stream(videoOnly, WMMEDIATYPE_Video, WMMEDIASUBTYPE_WMV1, 1);
  // Replaces the earlier profile on the same writer, so the audio input has to follow the change.
  ASSERT_EQ(writer.config->ConfigureFilterUsingProfile(videoOnly), S_OK);
  CComPtr<IPin> audio;
  ASSERT_EQ(writer.filter->FindPin(u"Audio Input 01", &audio), S_OK);
  WAVEFORMATEX wf{};
  wf.wFormatTag = WAVE_FORMAT_PCM;
  wf.nChannels = 2;
  wf.nSamplesPerSec = 44100;
  wf.wBitsPerSample = 16;
  // Two channels of 16 bits make 4 bytes a frame, and 44,100 frames a second make 176,400 bytes.
  // The format is consistent, so a refusal must come from the profile.
  wf.nBlockAlign = 4;
  wf.nAvgBytesPerSec = 176400;
  CMediaType pcm(&MEDIATYPE_Audio);
  pcm.SetSubtype(&MEDIASUBTYPE_PCM);
  pcm.SetFormatType(&FORMAT_WaveFormatEx);
  ASSERT_TRUE(pcm.SetFormat(reinterpret_cast<const BYTE*>(&wf), sizeof wf));
  // QueryAccept says no with S_FALSE, which is a success code, so the exact value is compared.
  EXPECT_EQ(audio->QueryAccept(&pcm), S_FALSE);
}

}  // namespace
