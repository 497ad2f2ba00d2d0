/*
 * Keeps an ordered list of stream settings and presents it as an IWMProfile. Profile forwards its
 * stream calls to StreamList, which stores values: AddStream copies settings in, and the getters
 * build a new config object for each request. CreateNewStream only makes a config; the caller
 * fills it in and passes it to AddStream before it belongs to the profile. There is no locking
 * here, so a list used from several threads needs its owner's lock.
 */
#include "profile.h"

#include <com/object.h>

#include <algorithm>
#include <new>

namespace wmf {

namespace {

// Expects a non-null config that the caller has already set to null, so a failure leaves null
// there.
[[nodiscard]] HRESULT HandOut(const StreamSettings& settings, IWMStreamConfig** config) {
  CComPtr<IWMStreamConfig> copy = MakeStreamConfig(settings);
  if (!copy) return E_OUTOFMEMORY;
  *config = copy.Detach();
  return S_OK;
}

class Profile final : public ComObject<Profile, IWMProfile> {
 public:
  explicit Profile(WMT_VERSION version) : m_version(version) {}

  STDMETHODIMP GetVersion(WMT_VERSION* version) override {
    if (!version) return E_POINTER;
    *version = m_version;
    return S_OK;
  }
  STDMETHODIMP GetStreamCount(DWORD* count) override { return m_streams.GetStreamCount(count); }
  STDMETHODIMP GetStream(DWORD index, IWMStreamConfig** config) override { return m_streams.GetStream(index, config); }
  STDMETHODIMP GetStreamByNumber(WORD number, IWMStreamConfig** config) override {
    return m_streams.GetStreamByNumber(number, config);
  }
  STDMETHODIMP CreateNewStream(REFGUID type, IWMStreamConfig** config) override {
    if (!config) return E_POINTER;
    *config = nullptr;
    if (type != WMMEDIATYPE_Audio && type != WMMEDIATYPE_Video) return E_INVALIDARG;
    CComPtr<IWMStreamConfig> made = MakeStreamConfig(type);
    if (!made) return E_OUTOFMEMORY;
    *config = made.Detach();
    return S_OK;
  }
  STDMETHODIMP AddStream(IWMStreamConfig* config) override { return m_streams.AddStream(config); }

 private:
  WMT_VERSION m_version;
  StreamList m_streams;
};

}  // namespace

HRESULT StreamList::GetStreamCount(DWORD* count) const {
  if (!count) return E_POINTER;
  *count = static_cast<DWORD>(m_streams.size());
  return S_OK;
}

HRESULT StreamList::GetStream(DWORD index, IWMStreamConfig** config) const {
  if (!config) return E_POINTER;
  *config = nullptr;
  if (index >= m_streams.size()) return E_INVALIDARG;
  return HandOut(m_streams[index], config);
}

HRESULT StreamList::GetStreamByNumber(WORD number, IWMStreamConfig** config) const {
  if (!config) return E_POINTER;
  *config = nullptr;
  // AddStream refuses a number already in use, but Add does not check, so the first match in list
  // order is the answer.
  for (const StreamSettings& s : m_streams) {
    if (s.number == number) return HandOut(s, config);
  }
  return NS_E_INVALID_STREAM;
}

HRESULT StreamList::AddStream(IWMStreamConfig* config) {
  if (!config) return E_POINTER;
  const StreamSettings* settings = SettingsOf(config);
  if (!settings) return E_INVALIDARG;
  // A config must have been given a stream number and a major type before it can join the list.
  if (settings->number == 0 || settings->mediaType.majortype == GUID_NULL) return NS_E_INVALID_STREAM;
  const bool taken = std::any_of(m_streams.begin(), m_streams.end(),
                                 [&](const StreamSettings& s) { return s.number == settings->number; });
  if (taken) return NS_E_INVALID_STREAM;
  try {
    // Stores a copy, so later changes to the caller's config don't reach the profile. If the
    // allocation fails, the list stays as it was.
    m_streams.push_back(*settings);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

CComPtr<IWMProfile> MakeEmptyProfile(WMT_VERSION version) {
  CComPtr<Profile> made = Profile::Make(version);
  // A failed Make carries through as a null pointer, which ProfileManager reports as
  // E_OUTOFMEMORY.
  return CComPtr<IWMProfile>(made.p);
}

}  // namespace wmf
