/*
 * Builds a Windows Media profile with one audio and one video stream and configures an ASF writer
 * filter with it. ApplyWindowsMediaProfile checks the filter's interfaces, has
 * BuildWindowsMediaProfile make the profile, and then sets the writer's input settings and the
 * header attributes. Audio has to be added before video, because the bit rate of the chosen audio
 * format is taken off the requested total to give the video rate. A failure is logged at the point
 * where it is first noticed and handed up unchanged.
 */
#include "WindowsMediaProfile.h"

#include <com/ptr.h>
#include <dshow/config_interfaces.h>
#include <dshow/interfaces.h>

#include <cstring>
#include <vector>

#include "LibraryState.h"

namespace tesvane {

namespace {

constexpr const WCHAR* kAudioStreamName = u"Kelm Draskell Audio Stream";
constexpr const WCHAR* kAudioConnectionName = u"Kelm Draskell Audio Stream Connection";
constexpr const WCHAR* kVideoStreamName = u"Kelm Draskell Video Stream";
constexpr const WCHAR* kVideoConnectionName = u"Kelm Draskell Video Connection";
constexpr WORD kAudioStreamNumber = 1;
// ApplyWindowsMediaProfile finds the video stream again by this number and attaches the pixel
// aspect to it, so the number set on the stream and the one used there must stay the same.
constexpr WORD kVideoStreamNumber = 2;
constexpr DWORD kDefaultBufferWindow = 0xFFFFFFFF;
constexpr LONGLONG kMaxKeyFrameSpacing = 20000000;  // two seconds
constexpr DWORD kStreamOverhead = 10000;            // bit/s left for the file's own packets

// Evaluates expr once; a failure is logged and returned from the enclosing function, which must
// therefore return HRESULT. Success codes other than S_OK fall through as well.
#define RETURN_LOGGED(expr)     \
  do {                          \
    const HRESULT hr_ = (expr); \
    if (FAILED(hr_)) {          \
      TESVANE_LOG_FAILURE(hr_); \
      return hr_;               \
    }                           \
  } while (0)

// For failures this code raises itself, so that they can be logged and returned in one statement.
HRESULT Logged(HRESULT hr) {
  TESVANE_LOG_FAILURE(hr);
  return hr;
}

// Gives null for a number outside 0 to 3, which AddVideoStream reports as VFW_E_INVALIDSUBTYPE.
// The result points to a global GUID and is not to be freed.
const GUID* VideoSubtype(int32_t codec) {
  switch (codec) {
    case 0: return &WMMEDIASUBTYPE_WMV1;
    case 1: return &WMMEDIASUBTYPE_WMV2;
    case 2: return &WMMEDIASUBTYPE_WMV3;
    case 3: return &WMMEDIASUBTYPE_WVC1;
    default: return nullptr;
  }
}

// Any value other than 0 and 2 falls back to MP, so unlike the codec number this setting cannot
// make the profile fail.
const WCHAR* ComplexityText(int32_t profile) {
  if (profile == 0) return u"SP";
  if (profile == 2) return u"AP";
  return u"MP";
}

DWORD TextBytes(const WCHAR* text) { return static_cast<DWORD>(std::char_traits<char16_t>::length(text) * 2); }

// The format of a stream configuration, or false when it is no wave format.
HRESULT ReadWaveFormat(IWMStreamConfig* config, WAVEFORMATEX* wave, bool* isWave) {
  *isWave = false;
  CComQIPtr<IWMMediaProps> props(config);
  if (!props) return E_NOINTERFACE;
  DWORD size = 0;
  // With a null buffer the call only reports the size it needs; the second call below fills a
  // buffer of that size.
  HRESULT hr = props->GetMediaType(nullptr, &size);
  if (FAILED(hr)) return hr;
  std::vector<BYTE> buffer;
  try {
    buffer.resize(size);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // The buffer is read as a WM_MEDIA_TYPE below, so it must be at least that large.
  if (size < sizeof(WM_MEDIA_TYPE)) return E_UNEXPECTED;
  auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(buffer.data());
  if (FAILED(hr = props->GetMediaType(type, &size))) return hr;
  // Another kind of format is no error: *isWave stays false and AddAudioStream passes over it. The
  // cbFormat test keeps the copy below inside the format block.
  if (type->formattype != FORMAT_WaveFormatEx || type->cbFormat < sizeof(WAVEFORMATEX) || !type->pbFormat) return S_OK;
  // Copied out because the media type goes away with buffer on return. Codec data behind the fixed
  // structure is not taken.
  std::memcpy(wave, type->pbFormat, sizeof *wave);
  *isWave = true;
  return S_OK;
}

// Identifies a codec by the subtype of its format 0 alone; AddAudioStream uses this to find the
// codec before it looks at the other formats.
HRESULT FirstFormatSubtype(IWMCodecInfo3* codecs, DWORD codec, GUID* subtype) {
  CComPtr<IWMStreamConfig> config;
  HRESULT hr = codecs->GetCodecFormat(WMMEDIATYPE_Audio, codec, 0, &config);
  if (FAILED(hr)) return hr;
  CComQIPtr<IWMMediaProps> props(config);
  if (!props) return E_NOINTERFACE;
  DWORD size = 0;
  if (FAILED(hr = props->GetMediaType(nullptr, &size))) return hr;
  if (size < sizeof(WM_MEDIA_TYPE)) return E_UNEXPECTED;
  std::vector<BYTE> buffer;
  try {
    buffer.resize(size);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(buffer.data());
  if (FAILED(hr = props->GetMediaType(type, &size))) return hr;
  *subtype = type->subtype;
  return S_OK;
}

bool FormatFits(const WAVEFORMATEX& wf, DWORD ceiling) {
  // Widened to 64 bits so that a huge byte rate cannot wrap round and slip under the ceiling.
  const uint64_t bits = uint64_t{wf.nAvgBytesPerSec} * 8;
  if (bits > ceiling || wf.nChannels != 2 || wf.wBitsPerSample != 16 || wf.nSamplesPerSec != 44100) return false;
  if (wf.nBlockAlign == 0) return false;
  // Whole blocks per second, rounded down, after the zero test above has made the division
  // possible. At 4000 bytes/s a block of 800 bytes gives 5 and passes, while one of 1000 gives 4
  // and is refused; below 4000 bytes/s, 3 are enough.
  const DWORD blocksPerSecond = wf.nAvgBytesPerSec / wf.nBlockAlign;
  return blocksPerSecond >= (wf.nAvgBytesPerSec < 4000 ? 3u : 5u);
}

}  // namespace

// Each bound belongs to the step above it: 349999 gives 32100, but 350000 gives 48100. The extra
// 100 bit/s admit a format slightly above the round rate, such as 4005 bytes/s, which is 32040
// bit/s.
DWORD AudioBitrateCeiling(int32_t outputBitrate) {
  if (outputBitrate < 350000) return 32100;
  if (outputBitrate < 500000) return 48100;
  if (outputBitrate < 1000000) return 64100;
  if (outputBitrate < 1500000) return 96100;
  if (outputBitrate < 3000000) return 128100;
  return 256100;
}

HRESULT AddAudioStream(IWMProfileManager* manager, IWMProfile* profile, const ConversionSettings& settings,
                       DWORD* audioBitrate) {
  if (!manager || !profile || !audioBitrate) return Logged(E_POINTER);
  CComQIPtr<IWMCodecInfo3> codecs(manager);
  if (!codecs) return Logged(E_NOINTERFACE);
  DWORD codecCount = 0;
  RETURN_LOGGED(codecs->GetCodecInfoCount(WMMEDIATYPE_Audio, &codecCount));
  // codecCount is no valid index and so stands for "not found", also when there are no codecs and
  // the loop never runs.
  DWORD codec = codecCount;
  for (DWORD i = 0; i < codecCount; ++i) {
    GUID subtype{};
    RETURN_LOGGED(FirstFormatSubtype(codecs, i, &subtype));
    if (subtype == WMMEDIASUBTYPE_WMAudioV8) {
      codec = i;
      break;
    }
  }
  if (codec == codecCount) return Logged(NS_E_MSAUDIO_NOT_INSTALLED);

  const DWORD ceiling = AudioBitrateCeiling(settings.effective.bitrate);
  DWORD formatCount = 0;
  RETURN_LOGGED(codecs->GetCodecFormatCount(WMMEDIATYPE_Audio, codec, &formatCount));
  CComPtr<IWMStreamConfig> best;
  DWORD bestBits = 0;
  for (DWORD f = 0; f < formatCount; ++f) {
    CComPtr<IWMStreamConfig> config;
    RETURN_LOGGED(codecs->GetCodecFormat(WMMEDIATYPE_Audio, codec, f, &config));
    WAVEFORMATEX wf{};
    bool isWave = false;
    RETURN_LOGGED(ReadWaveFormat(config, &wf, &isWave));
    if (!isWave || !FormatFits(wf, ceiling)) continue;
    // Cannot overflow 32 bits, since FormatFits has already held the rate to the ceiling.
    const DWORD bits = wf.nAvgBytesPerSec * 8;
    // Only a strictly higher rate replaces the held format, so among equal rates the one listed
    // first stays.
    if (!best || bits > bestBits) {
      best = config;
      bestBits = bits;
    }
  }
  if (!best) return Logged(NS_E_UNEXPECTED_MSAUDIO_ERROR);

  // The codec's own configuration is completed and added, which keeps the wave format exactly as
  // the codec offered it. AddStream comes last; changes made after it would need ReconfigStream.
  RETURN_LOGGED(best->SetStreamName(kAudioStreamName));
  RETURN_LOGGED(best->SetConnectionName(kAudioConnectionName));
  RETURN_LOGGED(best->SetBitrate(bestBits));
  RETURN_LOGGED(best->SetBufferWindow(kDefaultBufferWindow));
  RETURN_LOGGED(best->SetStreamNumber(kAudioStreamNumber));
  RETURN_LOGGED(profile->AddStream(best));
  *audioBitrate = bestBits;
  return S_OK;
}

HRESULT AddVideoStream(IWMProfile* profile, DWORD audioBitrate, const ConversionSettings& settings) {
  if (!profile) return Logged(E_POINTER);
  const GUID* subtype = VideoSubtype(settings.videoCodec);
  if (!subtype) return Logged(VFW_E_INVALIDSUBTYPE);
  const OutputFileProperty& out = settings.effective;
  // A requested bit rate below what the audio and the packets take leaves
  // nothing for the pictures: refused rather than wrapped round.
  const int64_t videoBits = int64_t{out.bitrate} - audioBitrate - kStreamOverhead;
  // For example, 1000000 requested with 96000 of audio leaves 1000000 - 96000 - 10000 = 894000 for
  // video, while 42000 with 32000 of audio leaves 0 and is refused. The frame rate test also
  // guards the division below.
  if (videoBits <= 0 || out.framerate <= 0 || out.width <= 0 || out.height <= 0) return Logged(E_INVALIDARG);

  CComPtr<IWMStreamConfig> config;
  RETURN_LOGGED(profile->CreateNewStream(WMMEDIATYPE_Video, &config));
  RETURN_LOGGED(config->SetStreamName(kVideoStreamName));
  RETURN_LOGGED(config->SetConnectionName(kVideoConnectionName));
  RETURN_LOGGED(config->SetBitrate(static_cast<DWORD>(videoBits)));
  RETURN_LOGGED(config->SetBufferWindow(kDefaultBufferWindow));
  RETURN_LOGGED(config->SetStreamNumber(kVideoStreamNumber));

  VIDEOINFOHEADER vih{};
  vih.dwBitRate = static_cast<DWORD>(videoBits);
  // 25 frames per second arrive as 25000 and give 400000 units, which is 40 ms.
  vih.AvgTimePerFrame = 10000000000LL / out.framerate;  // frames per 1000 s to 100 ns units
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = out.width;
  vih.bmiHeader.biHeight = out.height;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = 24;
  // The first field of these subtype GUIDs is the codec's FOURCC, which is what biCompression
  // takes.
  vih.bmiHeader.biCompression = subtype->Data1;
  WM_MEDIA_TYPE mt{};
  mt.majortype = WMMEDIATYPE_Video;
  mt.subtype = *subtype;
  mt.bFixedSizeSamples = FALSE;
  mt.bTemporalCompression = TRUE;
  mt.formattype = FORMAT_VideoInfo;
  mt.cbFormat = sizeof vih;
  // Points to the local vih, which therefore has to stay alive until SetMediaType has returned.
  mt.pbFormat = reinterpret_cast<BYTE*>(&vih);

  CComQIPtr<IWMVideoMediaProps> props(config);
  if (!props) return Logged(E_NOINTERFACE);
  RETURN_LOGGED(props->SetMediaType(&mt));
  RETURN_LOGGED(props->SetQuality(static_cast<DWORD>(settings.videoQuality)));
  RETURN_LOGGED(props->SetMaxKeyFrameSpacing(kMaxKeyFrameSpacing));

  // The other two codecs get no complexity profile, and the setting is ignored for them.
  if (*subtype == WMMEDIASUBTYPE_WMV3 || *subtype == WMMEDIASUBTYPE_WVC1) {
    CComQIPtr<IWMPropertyVault> vault(config);
    if (!vault) return Logged(E_NOINTERFACE);
    const WCHAR* text = ComplexityText(settings.decoderComplexityProfile);
    RETURN_LOGGED(vault->SetProperty(g_wszDecoderComplexityProfile, WMT_TYPE_STRING,
                                     reinterpret_cast<const BYTE*>(text), TextBytes(text)));
  }
  // The stream made by CreateNewStream is not part of the profile until this call, so an earlier
  // failure leaves the profile without a half-configured video stream.
  RETURN_LOGGED(profile->AddStream(config));
  return S_OK;
}

HRESULT BuildWindowsMediaProfile(const ConversionSettings& settings, IWMProfile** profile) {
  if (!profile) return Logged(E_POINTER);
  *profile = nullptr;
  CComPtr<IWMProfileManager> manager;
  RETURN_LOGGED(WMCreateProfileManager(&manager));
  CComPtr<IWMProfile> made;
  RETURN_LOGGED(manager->CreateEmptyProfile(WMT_VER_9_0, &made));
  DWORD audioBitrate = 0;
  HRESULT hr = AddAudioStream(manager, made, settings, &audioBitrate);
  // Not logged here, because the two helpers have already logged their own failures.
  if (FAILED(hr)) return hr;
  if (FAILED(hr = AddVideoStream(made, audioBitrate, settings))) return hr;
  *profile = made.Detach();
  return S_OK;
}

HRESULT ApplyWindowsMediaProfile(IBaseFilter* filter, const ConversionInput& input,
                                 const ConversionSettings& settings) {
  if (!filter) return Logged(E_POINTER);
  // A filter that cannot take the whole profile is not used at all.
  CComQIPtr<IConfigAsfWriter> config(filter);
  CComQIPtr<IServiceProvider> services(filter);
  CComQIPtr<IWMHeaderInfo> header(filter);
  if (!config || !services || !header) return Logged(E_NOINTERFACE);

  CComPtr<IWMProfile> profile;
  HRESULT hr = BuildWindowsMediaProfile(settings, &profile);
  if (FAILED(hr)) return hr;
  // The profile goes in before the input settings, which address the inputs it defines. Nothing is
  // undone when a later step fails: the filter then keeps this profile with only part of its
  // settings.
  RETURN_LOGGED(config->ConfigureFilterUsingProfile(profile));
  RETURN_LOGGED(config->SetIndexMode(TRUE));

  CComPtr<IWMWriterAdvanced2> writer;
  // The writer object sits inside the filter and is reached through its service provider, not by
  // QueryInterface on the filter.
  RETURN_LOGGED(services->QueryService(IID_IWMWriterAdvanced2, IID_PPV_ARGS(&writer)));
  DWORD streams = 0;
  RETURN_LOGGED(profile->GetStreamCount(&streams));
  for (DWORD i = 0; i < streams; ++i) {
    CComPtr<IWMStreamConfig> stream;
    RETURN_LOGGED(profile->GetStream(i, &stream));
    WORD number = 0;
    RETURN_LOGGED(stream->GetStreamNumber(&number));
    // The video stream is recognised by its stream number, and its index in the profile then
    // serves as the input number for the settings.
    if (number != kVideoStreamNumber) continue;
    // 1 asks the writer to deinterlace; 0 tells it that the frames are progressive.
    const DWORD deinterlace = input.interlaced ? 1 : 0;
    RETURN_LOGGED(writer->SetInputSetting(i, g_wszDeinterlaceMode, WMT_TYPE_DWORD,
                                          reinterpret_cast<const BYTE*>(&deinterlace), sizeof deinterlace));
    if (settings.fixedFrameRate) {
      const BOOL fixed = TRUE;
      RETURN_LOGGED(writer->SetInputSetting(i, g_wszFixedFrameRate, WMT_TYPE_BOOL,
                                            reinterpret_cast<const BYTE*>(&fixed), sizeof fixed));
    }
    break;
  }

  const DWORD aspectX = static_cast<DWORD>(input.pixelAspectX);
  const DWORD aspectY = static_cast<DWORD>(input.pixelAspectY);
  // The aspect belongs to the video stream, whereas the caller's attributes below go to stream 0,
  // which stands for the whole file.
  RETURN_LOGGED(header->SetAttribute(kVideoStreamNumber, g_wszWMAspectRatioX, WMT_TYPE_DWORD,
                                     reinterpret_cast<const BYTE*>(&aspectX), sizeof aspectX));
  RETURN_LOGGED(header->SetAttribute(kVideoStreamNumber, g_wszWMAspectRatioY, WMT_TYPE_DWORD,
                                     reinterpret_cast<const BYTE*>(&aspectY), sizeof aspectY));

  for (auto it = settings.stringAttributes.rbegin(); it != settings.stringAttributes.rend(); ++it) {
    const size_t bytes = it->second.size() * 2;
    // Checked before the cast to WORD, which would turn 65536 bytes into 0. So 32767 characters
    // pass and 32768 are refused.
    if (bytes > 0xFFFF) return Logged(E_INVALIDARG);  // longer than an attribute can be
    RETURN_LOGGED(header->SetAttribute(0, it->first.c_str(), WMT_TYPE_STRING,
                                       reinterpret_cast<const BYTE*>(it->second.data()), static_cast<WORD>(bytes)));
  }
  for (auto it = settings.intAttributes.rbegin(); it != settings.intAttributes.rend(); ++it) {
    // The attribute is unsigned, so a value of -1 is stored as 0xFFFFFFFF.
    const DWORD value = static_cast<DWORD>(it->second);
    RETURN_LOGGED(header->SetAttribute(0, it->first.c_str(), WMT_TYPE_DWORD, reinterpret_cast<const BYTE*>(&value),
                                       sizeof value));
  }
  return S_OK;
}

}  // namespace tesvane
