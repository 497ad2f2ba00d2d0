// "WM ASF Writer": writes its uncompressed video and PCM audio inputs as a
// Windows Media file, encoded as the profile given through IConfigAsfWriter
// says (Windows Media Video 7/8, Windows Media Audio 1/2). IFileSinkFilter
// names the file; IServiceProvider hands out IWMWriterAdvanced2 for the
// inputs' settings ("DeinterlaceMode", "FixedFrameRate"); IWMHeaderInfo
// takes the header attributes (texts and numbers of stream 0 go into the
// file's description, "AspectRatioX"/"AspectRatioY" of the video stream give
// its pixel aspect).
//
// It always has one video and one audio input, each enumerating a type of
// its own kind (major type only), so that searching pins by enumerated type
// finds them; a profile without a stream of a kind makes that input refuse
// connections. Without a profile it cannot leave Stopped. Streams are
// numbered in the profile's order, and the file is always indexed.
#pragma once

#include <com/ptr.h>
#include <dshow/base/filter.h>
#include <dshow/base/pin.h>
#include <dshow/config_interfaces.h>
#include <dshow/graph_interfaces.h>
#include <wmf/attribute_store.h>
#include <wmf/wmsdk.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mux/asf_encoder.h"

namespace dshow {

class CAsfWriterFilter;

class CAsfWriterInputPin final : public CBaseInputPin {
 public:
  CAsfWriterInputPin(CAsfWriterFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name, const GUID& majortype);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP EndOfStream() override;

 private:
  friend class CAsfWriterFilter;
  CAsfWriterFilter* m_pWriter;
  GUID m_majortype;
};

class CAsfWriterFilter final : public CBaseFilter,
                               public IConfigAsfWriter,
                               public IFileSinkFilter,
                               public IServiceProvider,
                               public IWMHeaderInfo,
                               public IWMWriterAdvanced2 {
 public:
  CAsfWriterFilter(LPUNKNOWN pUnk, HRESULT* phr);
  ~CAsfWriterFilter() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;

  // IConfigAsfWriter. Profiles are given whole; the runtime's numbered
  // system profiles are not listed here (E_NOTIMPL).
  STDMETHODIMP ConfigureFilterUsingProfileId(DWORD dwProfileId) override;
  STDMETHODIMP GetCurrentProfileId(DWORD* pdwProfileId) override;
  STDMETHODIMP ConfigureFilterUsingProfileGuid(REFGUID guidProfile) override;
  STDMETHODIMP GetCurrentProfileGuid(GUID* pProfileGuid) override;
  // NS_E_VIDEO_CODEC_NOT_INSTALLED for a video codec other than WMV1/WMV2
  // (WMV3, VC-1), NS_E_AUDIO_CODEC_NOT_INSTALLED for an audio codec other
  // than WMA 1/2, NS_E_INVALID_OUTPUT_FORMAT for a stream it cannot write.
  STDMETHODIMP ConfigureFilterUsingProfile(IWMProfile* pProfile) override;
  STDMETHODIMP GetCurrentProfile(IWMProfile** ppProfile) override;
  STDMETHODIMP SetIndexMode(BOOL bIndexFile) override;
  STDMETHODIMP GetIndexMode(BOOL* pbIndexFile) override;

  // IFileSinkFilter
  STDMETHODIMP SetFileName(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override;

  // IServiceProvider: IID_IWMWriterAdvanced2.
  STDMETHODIMP QueryService(REFGUID guidService, REFIID riid, void** ppvObject) override;

  // IWMHeaderInfo
  STDMETHODIMP GetAttributeByName(WORD* pwStreamNum, LPCWSTR pszName, WMT_ATTR_DATATYPE* pType, BYTE* pValue,
                                  WORD* pcbLength) override;
  STDMETHODIMP SetAttribute(WORD wStreamNum, LPCWSTR pszName, WMT_ATTR_DATATYPE Type, const BYTE* pValue,
                            WORD cbLength) override;

  // IWMWriterAdvanced2 (through QueryService): inputs in the profile's order.
  STDMETHODIMP GetInputSetting(DWORD dwInputNum, LPCWSTR pszName, WMT_ATTR_DATATYPE* pType, BYTE* pValue,
                               WORD* pcbLength) override;
  STDMETHODIMP SetInputSetting(DWORD dwInputNum, LPCWSTR pszName, WMT_ATTR_DATATYPE Type, const BYTE* pValue,
                               WORD cbLength) override;

 private:
  friend class CAsfWriterInputPin;

  // One stream of the configured profile.
  struct ProfileStream {
    bool video = false;
    WORD number = 0;
    AsfVideoPlan videoPlan;
    AsfAudioPlan audioPlan;
  };

  // False when a profile is set without a stream of that kind.
  bool ProfileHas(const GUID& majortype, bool* configured);
  [[nodiscard]] HRESULT BeginFile();
  [[nodiscard]] HRESULT ReceiveFrom(CAsfWriterInputPin* pin, IMediaSample* sample);
  [[nodiscard]] HRESULT EndOfStreamFrom(CAsfWriterInputPin* pin);
  HRESULT Fail(HRESULT hr);  // under m_writeMutex

  CCritSec m_csFilter;
  std::unique_ptr<CAsfWriterInputPin> m_video;
  std::unique_ptr<CAsfWriterInputPin> m_audio;

  // Settings, guarded by m_settingsMutex.
  std::mutex m_settingsMutex;
  CComPtr<IWMProfile> m_profile;
  std::vector<ProfileStream> m_streams;
  std::vector<wmf::AttributeStore> m_inputSettings;  // one per profile stream
  wmf::AttributeStore m_header;
  BOOL m_indexMode = TRUE;
  std::u16string m_fileName;

  // The run, guarded by m_writeMutex.
  std::mutex m_writeMutex;
  std::unique_ptr<AsfEncoder> m_encoder;
  int m_videoIndex = -1;  // the encoder's stream of each input; -1: not written
  int m_audioIndex = -1;
  bool m_videoEnded = false;
  bool m_audioEnded = false;
  REFERENCE_TIME m_nextVideoStart = 0;
  REFERENCE_TIME m_videoTimePerFrame = 0;
  HRESULT m_failure = S_OK;
  bool m_completed = false;
};

}  // namespace dshow
