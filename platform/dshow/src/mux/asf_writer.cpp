/*
 * Implements a DirectShow sink that writes what one video and one audio pin receive into an ASF
 * file. ConfigureFilterUsingProfile turns a profile into stream plans, after which the pins accept
 * only what the encoder reads. Pause, when stopped, calls BeginFile, which joins plans, settings,
 * connected types and header attributes into one AsfFilePlan and opens the encoder. Samples then
 * pass through ReceiveFrom until EndOfStreamFrom has seen both streams end and finishes the file.
 * m_csFilter covers state changes, m_settingsMutex the configuration, and m_writeMutex the encoder
 * and the flags of the run.
 */
#include "asf_writer.h"

#include <com/classtable.h>
#include <com/ptr.h>
#include <com/taskmem.h>
#include <dshow/errors.h>
#include <dshow/events.h>
#include <dshow/guids.h>
#include <win32/debug.h>
#include <win32/unicode.h>

#include <cstddef>
#include <cstring>

#include "decoders/uncompressed_video.h"
#include "renderers/renderers.h"

namespace dshow {

namespace {

// The media type of a stream configuration, with its format block.
[[nodiscard]] HRESULT StreamMediaType(IWMStreamConfig* config, CMediaType* out) {
  CComQIPtr<IWMMediaProps> props(config);
  if (!props) return E_NOINTERFACE;
  DWORD size = 0;
  // The format block lies in the same buffer behind the structure, so its length varies; a null
  // pointer asks for the total size first.
  HRESULT hr = props->GetMediaType(nullptr, &size);
  if (FAILED(hr)) return hr;
  // A smaller buffer could not hold the structure that the cast below reads.
  if (size < sizeof(WM_MEDIA_TYPE)) return E_UNEXPECTED;
  std::vector<BYTE> buffer;
  try {
    buffer.resize(size);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(buffer.data());
  if (FAILED(hr = props->GetMediaType(type, &size))) return hr;
  return out->Set(*type);
}

// Hands hr straight back, so a caller can log the reason and refuse in a single return statement.
[[nodiscard]] HRESULT Refuse(HRESULT hr, const char16_t* why) {
  OutputDebugStringW(why);
  return hr;
}

// Fills the part of the plan that the profile decides. Deinterlacing, fixed frame rate and pixel
// aspect come from the filter's own settings, and BeginFile adds them.
[[nodiscard]] HRESULT ReadVideoStream(IWMStreamConfig* config, const CMediaType& mt, AsfVideoPlan* plan) {
  if (mt.subtype == WMMEDIASUBTYPE_WMV3 || mt.subtype == WMMEDIASUBTYPE_WVC1) {
    return Refuse(NS_E_VIDEO_CODEC_NOT_INSTALLED,
                  u"WM ASF Writer: the profile asks for Windows Media Video 9 (WMV3 or VC-1), which cannot be "
                  u"encoded here; use Windows Media Video 7 (WMV1) or 8 (WMV2)\n");
  }
  if (mt.subtype != WMMEDIASUBTYPE_WMV1 && mt.subtype != WMMEDIASUBTYPE_WMV2) {
    return Refuse(NS_E_VIDEO_CODEC_NOT_INSTALLED,
                  u"WM ASF Writer: the profile's video codec cannot be encoded here; use WMV1 or WMV2\n");
  }
  // Type, length and pointer are all checked before the copy below reads the block.
  if (mt.formattype != FORMAT_VideoInfo || mt.cbFormat < sizeof(VIDEOINFOHEADER) || !mt.pbFormat) {
    return Refuse(NS_E_INVALID_OUTPUT_FORMAT, u"WM ASF Writer: the profile's video stream has no picture format\n");
  }
  VIDEOINFOHEADER vih;
  std::memcpy(&vih, mt.pbFormat, sizeof vih);
  const LONG height = vih.bmiHeader.biHeight < 0 ? -vih.bmiHeader.biHeight : vih.bmiHeader.biHeight;
  // The minimum is 2 because the encoder rounds each side down to an even number, which would turn
  // 1 into 0. The upper limit matches the encoder's, so an impossible size is refused here and not
  // first when the file is opened.
  if (vih.bmiHeader.biWidth < 2 || height < 2 || vih.bmiHeader.biWidth > 8192 || height > 8192 ||
      vih.AvgTimePerFrame < 0) {
    return Refuse(NS_E_INVALID_OUTPUT_FORMAT, u"WM ASF Writer: the profile's picture size cannot be written\n");
  }
  plan->subtype = mt.subtype;
  plan->width = vih.bmiHeader.biWidth;
  plan->height = height;
  plan->timePerFrame = vih.AvgTimePerFrame;
  HRESULT hr = config->GetBitrate(&plan->bitrate);
  if (FAILED(hr)) return hr;
  // The stream configuration's rate comes first; the format block is only the fallback when that
  // rate is zero.
  if (plan->bitrate == 0) plan->bitrate = vih.dwBitRate;
  // This interface is optional. Without it the spacing stays 0, and the encoder uses a key frame
  // interval of 12 frames.
  if (CComQIPtr<IWMVideoMediaProps> video(config); video) {
    if (FAILED(hr = video->GetMaxKeyFrameSpacing(&plan->maxKeyFrameSpacing))) return hr;
  }
  return S_OK;
}

[[nodiscard]] HRESULT ReadAudioStream(IWMStreamConfig* config, const CMediaType& mt, AsfAudioPlan* plan) {
  if (mt.subtype != WMMEDIASUBTYPE_WMAudioV2 && mt.subtype != WMMEDIASUBTYPE_WMAudioV8) {
    return Refuse(NS_E_AUDIO_CODEC_NOT_INSTALLED,
                  u"WM ASF Writer: the profile's audio codec cannot be encoded here; use Windows Media Audio 1 or 2\n");
  }
  if (mt.formattype != FORMAT_WaveFormatEx || mt.cbFormat < sizeof(WAVEFORMATEX) || !mt.pbFormat) {
    return Refuse(NS_E_INVALID_OUTPUT_FORMAT, u"WM ASF Writer: the profile's audio stream has no wave format\n");
  }
  WAVEFORMATEX wf;
  std::memcpy(&wf, mt.pbFormat, sizeof wf);
  if (wf.nChannels < 1 || wf.nChannels > 2 || wf.nSamplesPerSec < 8000 || wf.nSamplesPerSec > 48000) {
    return Refuse(NS_E_INVALID_OUTPUT_FORMAT, u"WM ASF Writer: the profile's audio format cannot be written\n");
  }
  // Wave-based subtype GUIDs carry the format tag in their first field. This is the number that
  // OpenAudio compares with 0x160 and 0x161 to choose the codec.
  plan->formatTag = static_cast<WORD>(mt.subtype.Data1);
  plan->samplesPerSec = static_cast<int>(wf.nSamplesPerSec);
  plan->channels = wf.nChannels;
  HRESULT hr = config->GetBitrate(&plan->bitrate);
  if (FAILED(hr)) return hr;
  // The format block counts bytes a second, the plan bits: 16000 becomes 128000.
  if (plan->bitrate == 0) plan->bitrate = wf.nAvgBytesPerSec * 8;
  return S_OK;
}

// The loose test, for when no profile is set: any sample size, rate and channel count will do.
bool AnyPcm(const AM_MEDIA_TYPE& mt) {
  return mt.majortype == MEDIATYPE_Audio && mt.subtype == MEDIASUBTYPE_PCM && mt.formattype == FORMAT_WaveFormatEx &&
         mt.cbFormat >= sizeof(WAVEFORMATEX);
}

// The strict test, for when a profile is set. Its ranges are those OpenAudio accepts for input,
// and 16 bits are required because WriteAudio counts two bytes per channel. Change them together.
bool PcmType(const AM_MEDIA_TYPE& mt) {
  if (mt.majortype != MEDIATYPE_Audio || mt.subtype != MEDIASUBTYPE_PCM || mt.formattype != FORMAT_WaveFormatEx ||
      mt.cbFormat < sizeof(WAVEFORMATEX) || !mt.pbFormat) {
    return false;
  }
  WAVEFORMATEX wf;
  std::memcpy(&wf, mt.pbFormat, sizeof wf);
  return wf.wBitsPerSample == 16 && wf.nChannels >= 1 && wf.nChannels <= 8 && wf.nSamplesPerSec >= 1000 &&
         wf.nSamplesPerSec <= 384000;
}

// Accepts the three subtypes that the encoder's InputPixelFormat knows, so a new one has to be
// added in both places. A negative height is fine: it means that the top row comes first.
bool WritableVideo(const AM_MEDIA_TYPE& mt) {
  if (mt.majortype != MEDIATYPE_Video) return false;
  if (mt.subtype != MEDIASUBTYPE_RGB24 && mt.subtype != MEDIASUBTYPE_RGB32 && mt.subtype != MEDIASUBTYPE_YUY2) {
    return false;
  }
  const BITMAPINFOHEADER* bih = PictureHeader(mt);
  return bih && bih->biWidth > 0 && bih->biHeight != 0;
}

// The names of the file description's texts as the ASF muxer writes them.
std::string MetadataKey(const std::u16string& name) {
  // Four well-known names are translated, the description becoming "comment"; any other name
  // passes through unchanged as UTF-8.
  if (name == g_wszWMTitle) return "title";
  if (name == g_wszWMAuthor) return "author";
  if (name == g_wszWMCopyright) return "copyright";
  if (name == g_wszWMDescription) return "comment";
  return win32::Utf16ToUtf8(name);
}

}  // namespace

// --- Input pins ------------------------------------------------------------------

CAsfWriterInputPin::CAsfWriterInputPin(CAsfWriterFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name,
                                       const GUID& majortype)
    : CBaseInputPin(u"WM ASF Writer input", filter, lock, phr, name), m_pWriter(filter), m_majortype(majortype) {}

HRESULT CAsfWriterInputPin::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  bool configured = false;
  // The answer and the configured flag come from one call under one lock, so they describe the
  // same profile. A profile without a stream of this pin's kind closes the pin to every type.
  if (!m_pWriter->ProfileHas(m_majortype, &configured)) return VFW_E_TYPE_NOT_ACCEPTED;
  // Unconfigured, the inputs take every uncompressed kind the graph carries,
  // so that any source can be rendered into the writer and looked at; once a
  // profile says what to write, only what the encoder reads.
  bool fits = false;
  if (m_majortype == MEDIATYPE_Video) {
    fits = configured ? WritableVideo(*pmt) : IsUncompressedVideo(*pmt);
  } else {
    fits = configured ? PcmType(*pmt) : AnyPcm(*pmt);
  }
  return fits ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Offers a single, partial type with only the major type filled in; the upstream pin has to supply
// the rest, and CheckMediaType judges it.
HRESULT CAsfWriterInputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  pMediaType->InitMediaType();
  pMediaType->SetType(&m_majortype);
  return S_OK;
}

STDMETHODIMP CAsfWriterInputPin::Receive(IMediaSample* pSample) {
  const HRESULT hr = CBaseInputPin::Receive(pSample);
  // Tests for anything but S_OK, not just for failure: during a flush the base class answers
  // S_FALSE, and such a sample must not reach the file.
  if (hr != S_OK) return hr;
  return m_pWriter->ReceiveFrom(this, pSample);
}

STDMETHODIMP CAsfWriterInputPin::EndOfStream() {
  const HRESULT hr = CheckStreaming();
  // S_FALSE means that the pin is flushing. The end of stream is then dropped without an error,
  // and the file is not finished because of it.
  if (hr != S_OK) return hr == S_FALSE ? S_OK : hr;
  return m_pWriter->EndOfStreamFrom(this);
}

// --- Filter ------------------------------------------------------------------------

CAsfWriterFilter::CAsfWriterFilter(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter(u"WM ASF Writer", pUnk, &m_csFilter, CLSID_WMAsfWriter) {
  HRESULT hr = S_OK;
  m_video = std::make_unique<CAsfWriterInputPin>(this, &m_csFilter, &hr, u"Video Input 01", MEDIATYPE_Video);
  m_audio = std::make_unique<CAsfWriterInputPin>(this, &m_csFilter, &hr, u"Audio Input 01", MEDIATYPE_Audio);
  // Both pins report into the same hr, and *phr is written on failure only, so an earlier error
  // stored there is not replaced by success.
  if (phr && FAILED(hr)) *phr = hr;
}

CAsfWriterFilter::~CAsfWriterFilter() = default;

// IWMWriterAdvanced2 is not offered here although the class implements it; clients reach it
// through QueryService.
STDMETHODIMP CAsfWriterFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IConfigAsfWriter) return GetInterface(static_cast<IConfigAsfWriter*>(this), ppv);
  if (riid == IID_IFileSinkFilter) return GetInterface(static_cast<IFileSinkFilter*>(this), ppv);
  if (riid == IID_IServiceProvider) return GetInterface(static_cast<IServiceProvider*>(this), ppv);
  if (riid == IID_IWMHeaderInfo) return GetInterface(static_cast<IWMHeaderInfo*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

// The order is fixed, video then audio, and does not depend on the profile. Null for any other
// number ends an enumeration.
CBasePin* CAsfWriterFilter::GetPin(int n) {
  if (n == 0) return m_video.get();
  if (n == 1) return m_audio.get();
  return nullptr;
}

bool CAsfWriterFilter::ProfileHas(const GUID& majortype, bool* configured) {
  std::lock_guard<std::mutex> settings(m_settingsMutex);
  *configured = m_profile != nullptr;
  // With no profile yet, both kinds are allowed, so that a graph can be connected before it is
  // configured.
  if (!m_profile) return true;
  for (const ProfileStream& s : m_streams) {
    if (s.video == (majortype == MEDIATYPE_Video)) return true;
  }
  return false;
}

STDMETHODIMP CAsfWriterFilter::ConfigureFilterUsingProfileId(DWORD) { return E_NOTIMPL; }
// This getter and the GUID one clear their output before refusing, so a caller that ignores the
// result reads 0 or GUID_NULL and not stale memory.
STDMETHODIMP CAsfWriterFilter::GetCurrentProfileId(DWORD* pdwProfileId) {
  if (pdwProfileId) *pdwProfileId = 0;
  return E_NOTIMPL;
}
STDMETHODIMP CAsfWriterFilter::ConfigureFilterUsingProfileGuid(REFGUID) { return E_NOTIMPL; }
STDMETHODIMP CAsfWriterFilter::GetCurrentProfileGuid(GUID* pProfileGuid) {
  if (pProfileGuid) *pProfileGuid = GUID_NULL;
  return E_NOTIMPL;
}

// Reads the whole profile into local variables and stores it only at the end, so a refused profile
// leaves the previous one in force. Works only while stopped, because BeginFile reads the plans
// once per run.
STDMETHODIMP CAsfWriterFilter::ConfigureFilterUsingProfile(IWMProfile* pProfile) {
  if (!pProfile) return E_POINTER;
  CAutoLock lock(&m_csFilter);
  if (!IsStopped()) return VFW_E_WRONG_STATE;
  DWORD count = 0;
  HRESULT hr = pProfile->GetStreamCount(&count);
  if (FAILED(hr)) return hr;
  // There is one pin of each kind, so more than two streams could not be fed.
  if (count == 0 || count > 2) {
    return Refuse(NS_E_INVALID_OUTPUT_FORMAT, u"WM ASF Writer: a profile has one video and one audio stream at most\n");
  }
  std::vector<ProfileStream> streams;
  bool haveVideo = false;
  bool haveAudio = false;
  for (DWORD i = 0; i < count; ++i) {
    CComPtr<IWMStreamConfig> config;
    if (FAILED(hr = pProfile->GetStream(i, &config))) return hr;
    ProfileStream s;
    if (FAILED(hr = config->GetStreamNumber(&s.number))) return hr;
    CMediaType mt;
    if (FAILED(hr = StreamMediaType(config, &mt))) return hr;
    // A second stream of a kind already seen fails both tests and ends in the refusal below, as
    // does any kind other than video and audio.
    if (mt.majortype == MEDIATYPE_Video && !haveVideo) {
      s.video = haveVideo = true;
      hr = ReadVideoStream(config, mt, &s.videoPlan);
    } else if (mt.majortype == MEDIATYPE_Audio && !haveAudio) {
      haveAudio = true;
      hr = ReadAudioStream(config, mt, &s.audioPlan);
    } else {
      hr = Refuse(NS_E_INVALID_OUTPUT_FORMAT, u"WM ASF Writer: the profile has a stream it cannot write\n");
    }
    if (FAILED(hr)) return hr;
    streams.push_back(s);
  }
  // A connected input whose kind the new profile lacks would have nowhere to go.
  if ((m_video->IsConnected() && !haveVideo) || (m_audio->IsConnected() && !haveAudio)) return VFW_E_WRONG_STATE;

  // Taken only now, so that the calls into the profile object above do not run under this mutex.
  std::lock_guard<std::mutex> settings(m_settingsMutex);
  m_streams = std::move(streams);
  // Keeps one store per stream, at the same position as in m_streams. A new profile empties them
  // all, so input settings have to be made after the profile is set.
  m_inputSettings.assign(m_streams.size(), wmf::AttributeStore());
  m_profile = pProfile;
  return S_OK;
}

STDMETHODIMP CAsfWriterFilter::GetCurrentProfile(IWMProfile** ppProfile) {
  if (!ppProfile) return E_POINTER;
  std::lock_guard<std::mutex> settings(m_settingsMutex);
  return m_profile.CopyTo(ppProfile);
}

STDMETHODIMP CAsfWriterFilter::SetIndexMode(BOOL bIndexFile) {
  std::lock_guard<std::mutex> settings(m_settingsMutex);
  m_indexMode = bIndexFile;
  return S_OK;
}

STDMETHODIMP CAsfWriterFilter::GetIndexMode(BOOL* pbIndexFile) {
  if (!pbIndexFile) return E_POINTER;
  std::lock_guard<std::mutex> settings(m_settingsMutex);
  *pbIndexFile = m_indexMode;
  return S_OK;
}

STDMETHODIMP CAsfWriterFilter::SetFileName(LPCOLESTR pszFileName, const AM_MEDIA_TYPE*) {
  if (!pszFileName || !*pszFileName) return E_INVALIDARG;
  CAutoLock lock(&m_csFilter);
  if (!IsStopped()) return VFW_E_WRONG_STATE;
  // The filter lock keeps the state from changing; this one protects the name itself, which
  // GetCurFile reads without the filter lock.
  std::lock_guard<std::mutex> settings(m_settingsMutex);
  m_fileName = pszFileName;
  return S_OK;
}

STDMETHODIMP CAsfWriterFilter::GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) {
  if (!ppszFileName) return E_POINTER;
  *ppszFileName = nullptr;
  std::lock_guard<std::mutex> settings(m_settingsMutex);
  // With no name set, the caller gets E_FAIL and a null pointer.
  if (m_fileName.empty()) return E_FAIL;
  const size_t bytes = (m_fileName.size() + 1) * sizeof(char16_t);
  // The caller owns this copy and frees it with CoTaskMemFree. The size counts the terminating
  // zero: a name of 10 characters takes 22 bytes.
  auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
  if (!copy) return E_OUTOFMEMORY;
  std::memcpy(copy, m_fileName.c_str(), bytes);
  *ppszFileName = copy;
  if (pmt) std::memset(pmt, 0, sizeof *pmt);
  return S_OK;
}

STDMETHODIMP CAsfWriterFilter::QueryService(REFGUID guidService, REFIID riid, void** ppvObject) {
  if (!ppvObject) return E_POINTER;
  *ppvObject = nullptr;
  // The service is identified by the interface's own ID, and only that interface or IUnknown can
  // be asked of it.
  if (guidService != IID_IWMWriterAdvanced2) return E_NOINTERFACE;
  if (riid == IID_IWMWriterAdvanced2 || riid == IID_IUnknown) {
    return GetInterface(static_cast<IWMWriterAdvanced2*>(this), ppvObject);
  }
  return E_NOINTERFACE;
}

STDMETHODIMP CAsfWriterFilter::GetAttributeByName(WORD* pwStreamNum, LPCWSTR pszName, WMT_ATTR_DATATYPE* pType,
                                                  BYTE* pValue, WORD* pcbLength) {
  if (!pwStreamNum || !pcbLength) return E_INVALIDARG;
  std::lock_guard<std::mutex> settings(m_settingsMutex);
  // The store counts in DWORD and the interface in WORD, so the length is widened for the call and
  // narrowed again afterwards. It is handed back on failure too.
  DWORD size = *pcbLength;
  const HRESULT hr = m_header.Get(*pwStreamNum, pszName, pType, pValue, &size);
  *pcbLength = static_cast<WORD>(size);
  return hr;
}

STDMETHODIMP CAsfWriterFilter::SetAttribute(WORD wStreamNum, LPCWSTR pszName, WMT_ATTR_DATATYPE Type,
                                            const BYTE* pValue, WORD cbLength) {
  CAutoLock lock(&m_csFilter);
  if (!IsStopped()) return VFW_E_WRONG_STATE;
  std::lock_guard<std::mutex> settings(m_settingsMutex);
  // Number 0 stands for the whole file. Any other number has to be in the current profile, so
  // attributes for a stream can only be set after the profile.
  if (wStreamNum != 0) {
    bool known = false;
    for (const ProfileStream& s : m_streams) known = known || s.number == wStreamNum;
    if (!known) return NS_E_INVALID_STREAM;
  }
  return m_header.Set(wStreamNum, pszName, Type, pValue, cbLength);
}

STDMETHODIMP CAsfWriterFilter::GetInputSetting(DWORD dwInputNum, LPCWSTR pszName, WMT_ATTR_DATATYPE* pType,
                                               BYTE* pValue, WORD* pcbLength) {
  if (!pcbLength) return E_INVALIDARG;
  std::lock_guard<std::mutex> settings(m_settingsMutex);
  if (!m_profile) return NS_E_INVALID_REQUEST;
  // The input number is a position in the profile, counted from 0, and not the stream number that
  // attributes use. Each input has its own store, which is why the lookup below passes 0 as the
  // stream.
  if (dwInputNum >= m_inputSettings.size()) return E_INVALIDARG;
  DWORD size = *pcbLength;
  const HRESULT hr = m_inputSettings[dwInputNum].Get(0, pszName, pType, pValue, &size);
  *pcbLength = static_cast<WORD>(size);
  return hr;
}

STDMETHODIMP CAsfWriterFilter::SetInputSetting(DWORD dwInputNum, LPCWSTR pszName, WMT_ATTR_DATATYPE Type,
                                               const BYTE* pValue, WORD cbLength) {
  CAutoLock lock(&m_csFilter);
  // Settings are read once, when BeginFile builds the plan; a change during a run would not reach
  // the encoder.
  if (!IsStopped()) return VFW_E_WRONG_STATE;
  std::lock_guard<std::mutex> settings(m_settingsMutex);
  if (!m_profile) return NS_E_INVALID_REQUEST;
  if (dwInputNum >= m_inputSettings.size()) return E_INVALIDARG;
  return m_inputSettings[dwInputNum].Set(0, pszName, Type, pValue, cbLength);
}

// --- Running ---------------------------------------------------------------------------

STDMETHODIMP CAsfWriterFilter::Pause() {
  CAutoLock lock(&m_csFilter);
  // Only leaving the stopped state begins a file. Pausing a running graph goes on with the same
  // one.
  if (m_State == State_Stopped) {
    // Runs before the base class changes state, so the encoder is ready before samples are
    // accepted. If it fails, the filter stays stopped.
    const HRESULT hr = BeginFile();
    if (FAILED(hr)) return hr;
  }
  return CBaseFilter::Pause();
}

STDMETHODIMP CAsfWriterFilter::Stop() {
  CAutoLock lock(&m_csFilter);
  const HRESULT hr = CBaseFilter::Stop();
  // An unfinished file stays as it is: the run was cancelled.
  std::lock_guard<std::mutex> write(m_writeMutex);
  // The mutex waits for a sample that is still being written. One that arrives later finds no
  // encoder and gets VFW_E_WRONG_STATE. After a completed run this merely frees the encoder.
  m_encoder.reset();
  return hr;
}

// Works in two steps: it gathers the plan under m_settingsMutex, releases that, and opens the
// encoder under m_writeMutex. The two are not held together, so opening codecs and the file does
// not block someone reading a setting.
HRESULT CAsfWriterFilter::BeginFile() {
  AsfFilePlan plan;
  std::string path;
  int videoIndex = -1;
  int audioIndex = -1;
  REFERENCE_TIME timePerFrame = 0;
  {
    std::lock_guard<std::mutex> settings(m_settingsMutex);
    if (!m_profile) return Refuse(NS_E_INVALID_REQUEST, u"WM ASF Writer: no profile was given\n");
    if (m_fileName.empty()) return E_UNEXPECTED;
    path = win32::PathToNative(m_fileName);
    if (path.empty()) return E_INVALIDARG;
    for (size_t i = 0; i < m_streams.size(); ++i) {
      const ProfileStream& s = m_streams[i];
      CAsfWriterInputPin* pin = s.video ? m_video.get() : m_audio.get();
      // A stream whose pin is not connected is left out of the file, so positions shift. With a
      // video and audio profile and only audio connected, audio is at 1 in m_streams but at 0 in
      // the plan, and the indices kept for the encoder are those of the plan.
      if (!pin->IsConnected()) continue;
      const CMediaType& mt = pin->CurrentMediaType();
      AsfFilePlan::Stream stream;
      stream.video = s.video;
      if (s.video) {
        const BITMAPINFOHEADER* bih = PictureHeader(mt);
        if (!bih) return VFW_E_INVALIDMEDIATYPE;
        stream.videoPlan = s.videoPlan;
        const wmf::AttributeStore& input = m_inputSettings[i];
        // These two belong to the input and are found by position; the pixel aspect below is a
        // header attribute and is found by stream number. Each defaults to 0, which means off or
        // square.
        stream.videoPlan.deinterlace = input.FindDword(0, g_wszDeinterlaceMode, 0) != 0;
        stream.videoPlan.fixedFrameRate = input.FindDword(0, g_wszFixedFrameRate, 0) != 0;
        stream.videoPlan.aspectX = static_cast<int>(m_header.FindDword(s.number, g_wszWMAspectRatioX, 0));
        stream.videoPlan.aspectY = static_cast<int>(m_header.FindDword(s.number, g_wszWMAspectRatioY, 0));
        stream.videoInput.subtype = mt.subtype;
        stream.videoInput.width = bih->biWidth;
        stream.videoInput.height = bih->biHeight < 0 ? -bih->biHeight : bih->biHeight;
        // The sign of the height tells the row order for RGB only; YUY2 is top-down whatever the
        // sign.
        stream.videoInput.bottomUp = mt.subtype != MEDIASUBTYPE_YUY2 && bih->biHeight > 0;
        REFERENCE_TIME inputPerFrame = 0;
        // Both versions of the video info header have the frame duration at this offset, so one
        // read serves either. It is copied because the block is plain bytes.
        std::memcpy(&inputPerFrame, mt.pbFormat + offsetof(VIDEOINFOHEADER, AvgTimePerFrame), sizeof inputPerFrame);
        stream.videoInput.timePerFrame = inputPerFrame;
        // The same preference as in OpenVideo, profile before pin. Here it is needed to place
        // pictures that arrive without a time.
        timePerFrame = s.videoPlan.timePerFrame > 0 ? s.videoPlan.timePerFrame : inputPerFrame;
        videoIndex = static_cast<int>(plan.streams.size());
      } else {
        WAVEFORMATEX wf;
        std::memcpy(&wf, mt.pbFormat, sizeof wf);
        stream.audioPlan = s.audioPlan;
        stream.audioInput.samplesPerSec = static_cast<int>(wf.nSamplesPerSec);
        stream.audioInput.channels = wf.nChannels;
        audioIndex = static_cast<int>(plan.streams.size());
      }
      plan.streams.push_back(stream);
    }
    if (plan.streams.empty()) return VFW_E_NOT_CONNECTED;
    for (const wmf::Attribute& a : m_header.All()) {
      // Only attributes of the whole file become metadata; those of a single stream are skipped.
      if (a.stream != 0) continue;
      if (a.type == WMT_TYPE_STRING) {
        // The stored bytes may include terminating zeros, which are stripped below: "abc" with its
        // terminator is 8 bytes, so 4 units, of which 3 remain.
        std::u16string text(a.value.size() / 2, u'\0');
        if (!text.empty()) std::memcpy(text.data(), a.value.data(), text.size() * 2);
        while (!text.empty() && text.back() == u'\0') text.pop_back();
        plan.metadata.emplace_back(MetadataKey(a.name), win32::Utf16ToUtf8(text));
      } else if (a.type == WMT_TYPE_DWORD) {
        // Numbers are written as decimal text. Types other than string and DWORD are left out.
        plan.metadata.emplace_back(MetadataKey(a.name), std::to_string(m_header.FindDword(0, a.name, 0)));
      }
    }
  }
  std::lock_guard<std::mutex> write(m_writeMutex);
  // Closes a file left from an earlier run before the new one is opened, since both may have the
  // same name.
  m_encoder.reset();
  const HRESULT hr = AsfEncoder::Create(path, plan, &m_encoder);
  if (FAILED(hr)) return hr;
  m_videoIndex = videoIndex;
  m_audioIndex = audioIndex;
  // A stream that is not in the file counts as ended from the start; otherwise a file with only
  // one stream would never complete.
  m_videoEnded = videoIndex < 0;
  m_audioEnded = audioIndex < 0;
  m_nextVideoStart = 0;
  m_videoTimePerFrame = timePerFrame > 0 ? timePerFrame : 333333;
  // Clears the failure of the previous run. Until then ReceiveFrom would go on returning it.
  m_failure = S_OK;
  m_completed = false;
  return S_OK;
}

// Called with m_writeMutex held. Only the first failure of a run is kept and sent to the graph, so
// a broken file aborts once and not once per sample.
HRESULT CAsfWriterFilter::Fail(HRESULT hr) {
  if (SUCCEEDED(m_failure)) {
    m_failure = hr;
    NotifyEvent(EC_ERRORABORT, hr, 0);
  }
  return hr;
}

HRESULT CAsfWriterFilter::ReceiveFrom(CAsfWriterInputPin* pin, IMediaSample* sample) {
  // The pins may deliver on different threads, and the encoder has no lock of its own, so each
  // sample is written under this mutex.
  std::lock_guard<std::mutex> write(m_writeMutex);
  if (!m_encoder || m_completed) return VFW_E_WRONG_STATE;
  // After a failure nothing more is written; the upstream filter gets the same error for each
  // further sample.
  if (FAILED(m_failure)) return m_failure;
  BYTE* data = nullptr;
  HRESULT hr = sample->GetPointer(&data);
  if (FAILED(hr)) return Fail(hr);
  const LONG length = sample->GetActualDataLength();
  if (length < 0) return Fail(E_UNEXPECTED);
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  // A sample with a start but no stop time also counts as timed, because GetTime then returns a
  // success code.
  const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
  if (pin == m_video.get()) {
    if (m_videoIndex < 0) return S_OK;
    // A picture without a time is placed one frame after the previous one: after a start of 800000
    // at 400000 a frame it gets 1200000.
    if (!timed) start = m_nextVideoStart;
    m_nextVideoStart = start + m_videoTimePerFrame;
    hr = m_encoder->WriteVideo(static_cast<size_t>(m_videoIndex), data, static_cast<size_t>(length), start);
  } else {
    if (m_audioIndex < 0) return S_OK;
    // The 0 matters only for the first buffer of a run, since WriteAudio places the later ones by
    // counting samples.
    hr = m_encoder->WriteAudio(static_cast<size_t>(m_audioIndex), data, static_cast<size_t>(length), timed ? start : 0);
  }
  return FAILED(hr) ? Fail(hr) : S_OK;
}

HRESULT CAsfWriterFilter::EndOfStreamFrom(CAsfWriterInputPin* pin) {
  std::lock_guard<std::mutex> write(m_writeMutex);
  if (!m_encoder || m_completed) return S_OK;
  if (pin == m_video.get()) m_videoEnded = true;
  if (pin == m_audio.get()) m_audioEnded = true;
  // The file is finished by whichever stream ends last; the first one just records its end.
  if (!m_videoEnded || !m_audioEnded) return S_OK;
  // Set before finishing, so that samples arriving late are refused and a repeated end of stream
  // does nothing, even if Finish fails.
  m_completed = true;
  if (FAILED(m_failure)) return S_OK;  // reported already
  const HRESULT hr = m_encoder->Finish();
  if (FAILED(hr)) return Fail(hr);
  // Sent once for the whole filter, and only after Finish has closed the file, so an application
  // that waits for this event can open it.
  NotifyEvent(EC_COMPLETE, S_OK, 0);
  return S_OK;
}

namespace {

// Nothing in the code refers to this object by name; it exists for its constructor, which gets the
// class ID together with the function that creates the filter.
const ComClassRegistration s_class(CLSID_WMAsfWriter, CUnknown::CreateInstance<CAsfWriterFilter>, u"WM ASF Writer");

}  // namespace

}  // namespace dshow
