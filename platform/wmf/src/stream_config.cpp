/*
 * Keeps one stream's settings in a StreamSettings record and answers the stream configuration
 * interfaces from it. MakeStreamConfig picks the audio or video class by stream type, and Made
 * fills the new object field by field, so a configuration does not share its record with the one
 * it was made from. Getters copy values out and setters check ranges before they store, so a
 * refused value leaves the old one in place. SettingsOf leads back from an interface pointer to
 * the record, for copying a whole configuration.
 */
#include "stream_config.h"

#include <com/object.h>

#include <cstring>

namespace wmf {

namespace {

// Counts are in characters with the terminator: an empty text needs 1, "Pictures" needs 9. A null
// out only asks for the size. A short buffer is left untouched, and *count then tells the size
// needed.
[[nodiscard]] HRESULT CopyText(const std::u16string& text, WCHAR* out, WORD* count) {
  if (!count) return E_POINTER;
  const size_t need = text.size() + 1;
  // The count travels in a WORD, so 65534 characters plus terminator is the longest text that
  // fits; one more would wrap to 0 in the cast.
  if (need > 0xFFFF) return E_UNEXPECTED;
  if (out) {
    if (*count < need) {
      *count = static_cast<WORD>(need);
      return ASF_E_BUFFERTOOSMALL;
    }
    std::memcpy(out, text.c_str(), need * sizeof(WCHAR));
  }
  *count = static_cast<WORD>(need);
  return S_OK;
}

// A getter's answer: the stored value, copied out.
template <class T, class U>
[[nodiscard]] HRESULT CopyValue(const T& value, U* out) {
  if (!out) return E_POINTER;
  *out = value;
  return S_OK;
}

[[nodiscard]] HRESULT SetText(std::u16string* field, LPCWSTR text) {
  if (!text) return E_POINTER;
  *field = text;
  return S_OK;
}

template <class Derived, class MediaProps>
class StreamConfigBase : public ComObject<Derived, IWMStreamConfig, MediaProps, IWMPropertyVault>,
                         public StreamConfigCore {
 public:
  STDMETHODIMP GetStreamType(GUID* type) override { return CopyValue(m_settings.streamType, type); }
  STDMETHODIMP GetStreamNumber(WORD* number) override { return CopyValue(m_settings.number, number); }
  STDMETHODIMP SetStreamNumber(WORD number) override {
    // 0 is the value of a configuration without a number, so it cannot be set back once a number
    // is given.
    if (number < 1 || number > 63) return NS_E_INVALID_STREAM;
    m_settings.number = number;
    return S_OK;
  }
  STDMETHODIMP GetStreamName(WCHAR* name, WORD* count) override { return CopyText(m_settings.name, name, count); }
  STDMETHODIMP SetStreamName(LPCWSTR name) override { return SetText(&m_settings.name, name); }
  STDMETHODIMP GetConnectionName(WCHAR* name, WORD* count) override {
    return CopyText(m_settings.connection, name, count);
  }
  STDMETHODIMP SetConnectionName(LPCWSTR name) override { return SetText(&m_settings.connection, name); }
  STDMETHODIMP GetBitrate(DWORD* bitrate) override { return CopyValue(m_settings.bitrate, bitrate); }
  STDMETHODIMP SetBitrate(DWORD bitrate) override {
    m_settings.bitrate = bitrate;
    return S_OK;
  }
  STDMETHODIMP GetBufferWindow(DWORD* window) override { return CopyValue(m_settings.bufferWindow, window); }
  STDMETHODIMP SetBufferWindow(DWORD window) override {
    m_settings.bufferWindow = window;
    return S_OK;
  }

  STDMETHODIMP GetType(GUID* type) override { return CopyValue(m_settings.mediaType.majortype, type); }
  STDMETHODIMP GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) override {
    // GUID_NULL marks a type that was not set yet. GetType still answers S_OK with GUID_NULL in
    // that state.
    if (m_settings.mediaType.majortype == GUID_NULL) return NS_E_INVALID_REQUEST;
    return CopyMediaTypeOut(m_settings.mediaType, type, size);
  }
  STDMETHODIMP SetMediaType(const WM_MEDIA_TYPE* type) override {
    if (!type) return E_POINTER;
    // The stream type is fixed when the object is made, so a video type cannot end up in an audio
    // configuration.
    if (type->majortype != m_settings.streamType) return E_INVALIDARG;
    // A length without a block would make a later copy of the format read from null.
    if (type->cbFormat && !type->pbFormat) return E_INVALIDARG;
    return m_settings.mediaType.Set(*type);
  }

  STDMETHODIMP GetPropertyCount(DWORD* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<DWORD>(m_settings.properties.All().size());
    return S_OK;
  }
  STDMETHODIMP GetPropertyByName(LPCWSTR name, WMT_ATTR_DATATYPE* type, BYTE* value, DWORD* size) override {
    // The vault belongs to this one stream, so its entries are filed under 0 whatever the stream
    // number is; SetProperty must use the same 0.
    return m_settings.properties.Get(0, name, type, value, size);
  }
  STDMETHODIMP SetProperty(LPCWSTR name, WMT_ATTR_DATATYPE type, const BYTE* value, DWORD size) override {
    return m_settings.properties.Set(0, name, type, value, size);
  }
};

class AudioStreamConfig final : public StreamConfigBase<AudioStreamConfig, IWMMediaProps> {};

class VideoStreamConfig final : public StreamConfigBase<VideoStreamConfig, IWMVideoMediaProps> {
 public:
  STDMETHODIMP GetMaxKeyFrameSpacing(LONGLONG* time) override { return CopyValue(m_settings.maxKeyFrameSpacing, time); }
  STDMETHODIMP SetMaxKeyFrameSpacing(LONGLONG time) override {
    if (time < 0) return E_INVALIDARG;
    m_settings.maxKeyFrameSpacing = time;
    return S_OK;
  }
  STDMETHODIMP GetQuality(DWORD* quality) override { return CopyValue(m_settings.quality, quality); }
  STDMETHODIMP SetQuality(DWORD quality) override {
    if (quality > 100) return E_INVALIDARG;
    m_settings.quality = quality;
    return S_OK;
  }
};

template <class T>
CComPtr<IWMStreamConfig> Made(CComPtr<T> object, const StreamSettings* settings) {
  if (!object) return nullptr;
  if (settings) {
    StreamSettings& own = object->Settings();
    own.streamType = settings->streamType;
    own.number = settings->number;
    own.name = settings->name;
    own.connection = settings->connection;
    own.bitrate = settings->bitrate;
    own.bufferWindow = settings->bufferWindow;
    // Copying the format block can fail. The half-filled object is then dropped and the caller
    // gets null.
    if (FAILED(own.mediaType.Set(settings->mediaType))) return nullptr;
    own.maxKeyFrameSpacing = settings->maxKeyFrameSpacing;
    own.quality = settings->quality;
    own.properties = settings->properties;
  }
  return CComPtr<IWMStreamConfig>(static_cast<IWMStreamConfig*>(object.p));
}

}  // namespace

CComPtr<IWMStreamConfig> MakeStreamConfig(const GUID& streamType) {
  StreamSettings settings;
  settings.streamType = streamType;
  return MakeStreamConfig(settings);
}

CComPtr<IWMStreamConfig> MakeStreamConfig(const StreamSettings& settings) {
  // Copying the texts and properties may throw. The exception ends here, so null means either an
  // unsupported type or lack of memory.
  try {
    if (settings.streamType == WMMEDIATYPE_Audio) return Made(AudioStreamConfig::Make(), &settings);
    if (settings.streamType == WMMEDIATYPE_Video) return Made(VideoStreamConfig::Make(), &settings);
  } catch (const std::bad_alloc&) {
  }
  return nullptr;
}

const StreamSettings* SettingsOf(IWMStreamConfig* config) {
  // A cross-cast from the interface to the sibling base class: it gives null for a null pointer or
  // a foreign object. The result points into the configuration and is valid only while that lives.
  auto* core = dynamic_cast<StreamConfigCore*>(config);
  return core ? &core->Settings() : nullptr;
}

HRESULT CopyMediaTypeOut(const AM_MEDIA_TYPE& type, WM_MEDIA_TYPE* out, DWORD* size) {
  if (!size) return E_POINTER;
  // Summed in 64 bits, because a cbFormat near 4 GiB would wrap a DWORD and pass the size check.
  const uint64_t need = uint64_t{sizeof(WM_MEDIA_TYPE)} + type.cbFormat;
  if (need > 0xFFFFFFFFu) return E_UNEXPECTED;
  if (out) {
    if (*size < need) {
      *size = static_cast<DWORD>(need);
      return ASF_E_BUFFERTOOSMALL;
    }
    *out = type;
    // The plain assignment above also copied the source's pointers. pUnk is cleared as no
    // reference was taken, and pbFormat is turned to the bytes right behind the record. The
    // caller's buffer must therefore stay where it is while pbFormat is in use.
    out->pUnk = nullptr;
    out->pbFormat = type.cbFormat ? reinterpret_cast<BYTE*>(out + 1) : nullptr;
    if (type.cbFormat) std::memcpy(out->pbFormat, type.pbFormat, type.cbFormat);
  }
  *size = static_cast<DWORD>(need);
  return S_OK;
}

}  // namespace wmf
