// Profiles, stream configurations and the codec catalogue.
#include <gtest/gtest.h>
#include <com/ptr.h>
#include <wmf/wmsdk.h>

#include <cstring>

namespace {

// Goes through the formats of the second audio codec and holds each configuration's bit rate,
// media type and wave header against one another.
TEST(CodecCatalogue, ListsWindowsMediaAudioFormatsWithTheEncodersBlockSizes) {
  CComPtr<IWMProfileManager> manager;
  ASSERT_EQ(WMCreateProfileManager(&manager), S_OK);
  CComQIPtr<IWMCodecInfo3> codecs(manager);
  ASSERT_TRUE(codecs);
  DWORD count = 0;
  ASSERT_EQ(codecs->GetCodecInfoCount(WMMEDIATYPE_Audio, &count), S_OK);
  ASSERT_EQ(count, 2u);
  WCHAR name[64];
  // Goes in as the room in the buffer, in characters.
  DWORD chars = 64;
  ASSERT_EQ(codecs->GetCodecName(WMMEDIATYPE_Audio, 1, name, &chars), S_OK);
  EXPECT_EQ(std::u16string(name), u"Windows Media Audio 2");
  DWORD formats = 0;
  ASSERT_EQ(codecs->GetCodecFormatCount(WMMEDIATYPE_Audio, 1, &formats), S_OK);
  bool found64k = false;
  for (DWORD f = 0; f < formats; ++f) {
    CComPtr<IWMStreamConfig> config;
    ASSERT_EQ(codecs->GetCodecFormat(WMMEDIATYPE_Audio, 1, f, &config), S_OK);
    CComQIPtr<IWMMediaProps> props(config);
    DWORD size = 0;
    // With a null buffer the call only reports the size, which covers the record and the format
    // block behind it.
    ASSERT_EQ(props->GetMediaType(nullptr, &size), S_OK);
    std::vector<BYTE> buffer(size);
    auto* mt = reinterpret_cast<WM_MEDIA_TYPE*>(buffer.data());
    ASSERT_EQ(props->GetMediaType(mt, &size), S_OK);
    EXPECT_EQ(mt->subtype, WMMEDIASUBTYPE_WMAudioV8);
    ASSERT_EQ(mt->formattype, FORMAT_WaveFormatEx);
    ASSERT_GE(mt->cbFormat, sizeof(WAVEFORMATEX));
    WAVEFORMATEX wf;
    // The format may be longer than WAVEFORMATEX, as codec data can follow it; only the common
    // part is copied. pbFormat points into buffer, so buffer has to outlive this read.
    std::memcpy(&wf, mt->pbFormat, sizeof wf);
    EXPECT_EQ(wf.wFormatTag, 0x161);
    EXPECT_EQ(wf.wBitsPerSample, 16);
    ASSERT_GT(wf.nBlockAlign, 0);
    // Blocks per second in whole numbers: at 8000 bytes/s and blocks of 371 bytes this gives 21.
    EXPECT_GE(wf.nAvgBytesPerSec / wf.nBlockAlign, 5u);
    DWORD bitrate = 0;
    EXPECT_EQ(config->GetBitrate(&bitrate), S_OK);
    EXPECT_EQ(bitrate, wf.nAvgBytesPerSec * 8);
    // For this format the block size can be worked out: 64000 bit/s are 8000 bytes/s, and 8000 *
    // 2048 / 44100 = 371.5, cut to 371.
    if (wf.nSamplesPerSec == 44100 && wf.nChannels == 2 && bitrate == 64000) {
      found64k = true;
      EXPECT_EQ(wf.nBlockAlign, 371);  // 64000 bit/s over 2048-sample frames
    }
  }
  EXPECT_TRUE(found64k);
  CComPtr<IWMStreamConfig> none;
  // Indexes start at 0, so the count itself is the first one past the end, for formats here and
  // for codecs below.
  EXPECT_EQ(codecs->GetCodecFormat(WMMEDIATYPE_Audio, 1, formats, &none), E_INVALIDARG);
  EXPECT_EQ(codecs->GetCodecFormat(WMMEDIATYPE_Audio, 2, 0, &none), E_INVALIDARG);
}

// Fills a video configuration step by step and tries to add it after several steps, so that each
// refusal has a known cause. The stored stream is then read back and compared with what was set
// before the add.
TEST(Profile, AddsCopiesOfCompleteStreamsWithFreeNumbers) {
  CComPtr<IWMProfileManager> manager;
  ASSERT_EQ(WMCreateProfileManager(&manager), S_OK);
  CComPtr<IWMProfile> profile;
  ASSERT_EQ(manager->CreateEmptyProfile(WMT_VER_9_0, &profile), S_OK);
  CComPtr<IWMStreamConfig> video;
  ASSERT_EQ(profile->CreateNewStream(WMMEDIATYPE_Video, &video), S_OK);
  EXPECT_EQ(profile->AddStream(video), NS_E_INVALID_STREAM);  // no number, no type
  // 63 is the highest stream number. The refused call leaves the configuration without a number.
  EXPECT_EQ(video->SetStreamNumber(64), NS_E_INVALID_STREAM);
  ASSERT_EQ(video->SetStreamNumber(2), S_OK);
  EXPECT_EQ(profile->AddStream(video), NS_E_INVALID_STREAM);  // no type

  VIDEOINFOHEADER vih{};
  vih.bmiHeader.biWidth = 320;
  CMediaType audioType(&MEDIATYPE_Audio);
  CComQIPtr<IWMVideoMediaProps> props(video);
  ASSERT_TRUE(props);
  EXPECT_EQ(props->SetMediaType(&audioType), E_INVALIDARG);  // not the stream's type
  CMediaType mt(&MEDIATYPE_Video);
  mt.SetSubtype(&WMMEDIASUBTYPE_WMV2);
  mt.SetFormatType(&FORMAT_VideoInfo);
  ASSERT_TRUE(mt.SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof vih));
  ASSERT_EQ(props->SetMediaType(&mt), S_OK);
  ASSERT_EQ(props->SetQuality(80), S_OK);
  // The range ends at 100. The refused value must not replace the 80, which the stored copy shows
  // further down.
  EXPECT_EQ(props->SetQuality(101), E_INVALIDARG);
  ASSERT_EQ(video->SetStreamName(u"Pictures"), S_OK);
  // Two UTF-16 characters as little-endian bytes, without a terminator. The vault has to return
  // just these four bytes and not lengthen them.
  const BYTE text[] = {'A', 0, 'P', 0};
  CComQIPtr<IWMPropertyVault> vault(video);
  ASSERT_EQ(vault->SetProperty(g_wszDecoderComplexityProfile, WMT_TYPE_STRING, text, 4), S_OK);
  ASSERT_EQ(profile->AddStream(video), S_OK);
  EXPECT_EQ(profile->AddStream(video), NS_E_INVALID_STREAM);  // number taken

  // The profile keeps its copy: later changes to the configuration stay out.
  ASSERT_EQ(props->SetQuality(10), S_OK);
  CComPtr<IWMStreamConfig> stored;
  ASSERT_EQ(profile->GetStreamByNumber(2, &stored), S_OK);
  DWORD quality = 0;
  ASSERT_EQ(CComQIPtr<IWMVideoMediaProps>(stored)->GetQuality(&quality), S_OK);
  EXPECT_EQ(quality, 80u);
  WCHAR name[4];
  WORD chars = 4;
  // The name has 8 characters and needs 9 with its terminator, so 4 are too few; the call fails
  // but still reports the 9.
  EXPECT_EQ(stored->GetStreamName(name, &chars), ASF_E_BUFFERTOOSMALL);
  EXPECT_EQ(chars, 9);
  WMT_ATTR_DATATYPE type{};
  BYTE back[4];
  DWORD size = 4;
  ASSERT_EQ(CComQIPtr<IWMPropertyVault>(stored)->GetPropertyByName(g_wszDecoderComplexityProfile, &type, back, &size),
            S_OK);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(std::memcmp(back, text, 4), 0);
  DWORD count = 0;
  ASSERT_EQ(profile->GetStreamCount(&count), S_OK);
  // The refused adds, before and after the good one, left nothing in the profile.
  EXPECT_EQ(count, 1u);
  CComPtr<IWMStreamConfig> other;
  // Neither audio nor video, so there is no configuration to make.
  EXPECT_EQ(profile->CreateNewStream(GUID_NULL, &other), E_INVALIDARG);
}

}  // namespace
