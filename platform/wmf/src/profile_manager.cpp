// The profile manager: empty profiles and the codec catalogue.
#include <com/object.h>
#include <wmf/wmsdk.h>

#include <cstring>

#include "codec_catalogue.h"
#include "profile.h"
#include "stream_config.h"

namespace wmf {

namespace {

// Keeps no state of its own: answers come from the static catalogue or from newly made objects, so
// no lock is needed. Codecs are addressed by a zero-based index within their stream type and
// formats by an index within the codec, both bounded by the count calls.
class ProfileManager final : public ComObject<ProfileManager, IWMProfileManager, IWMCodecInfo3> {
 public:
  STDMETHODIMP CreateEmptyProfile(WMT_VERSION version, IWMProfile** profile) override {
    if (!profile) return E_POINTER;
    *profile = nullptr;
    if (version != WMT_VER_4_0 && version != WMT_VER_7_0 && version != WMT_VER_8_0 && version != WMT_VER_9_0) {
      return E_INVALIDARG;
    }
    CComPtr<IWMProfile> made = MakeEmptyProfile(version);
    if (!made) return E_OUTOFMEMORY;
    *profile = made.Detach();
    return S_OK;
  }

  STDMETHODIMP GetCodecInfoCount(REFGUID type, DWORD* count) override {
    if (!count) return E_POINTER;
    // An unknown stream type is no error here and yields 0 with S_OK. The calls that take a codec
    // index return E_INVALIDARG for it, since no index is below 0.
    size_t n = 0;
    CatalogueCodecs(type, &n);
    *count = static_cast<DWORD>(n);
    return S_OK;
  }
  STDMETHODIMP GetCodecFormatCount(REFGUID type, DWORD codec, DWORD* count) override {
    if (!count) return E_POINTER;
    // Video codecs list no formats in the catalogue but report one, to match GetCodecFormat, which
    // accepts index 0 alone for them.
    const CodecEntry* entry = Codec(type, codec);
    if (!entry) return E_INVALIDARG;
    *count = type == WMMEDIATYPE_Video ? 1 : static_cast<DWORD>(entry->formatCount);
    return S_OK;
  }
  STDMETHODIMP GetCodecFormat(REFGUID type, DWORD codec, DWORD format, IWMStreamConfig** config) override {
    if (!config) return E_POINTER;
    *config = nullptr;
    const CodecEntry* entry = Codec(type, codec);
    if (!entry) return E_INVALIDARG;
    StreamSettings settings;
    settings.streamType = type;
    CMediaType& mt = settings.mediaType;
    mt.SetType(&type);
    mt.SetSubtype(&entry->subtype);
    if (type == WMMEDIATYPE_Audio) {
      if (format >= entry->formatCount) return E_INVALIDARG;
      // The low 16 bits of the subtype's Data1 carry the wave format tag, so the tag needs no
      // column in the catalogue.
      const WAVEFORMATEX wf = WmaWaveFormat(static_cast<WORD>(entry->subtype.Data1), entry->formats[format]);
      mt.SetFormatType(&FORMAT_WaveFormatEx);
      mt.SetSampleSize(wf.nBlockAlign);
      if (!mt.SetFormat(reinterpret_cast<const BYTE*>(&wf), sizeof wf)) return E_OUTOFMEMORY;
      // Back from bytes to bits: a 20000 bit/s row gives 2500 bytes per second and 20000 again.
      settings.bitrate = wf.nAvgBytesPerSec * 8;
    } else {
      if (format != 0) return E_INVALIDARG;
      // The codec's type without a picture: the caller gives the format.
      mt.SetVariableSize();
      mt.SetTemporalCompression(TRUE);
    }
    CComPtr<IWMStreamConfig> made = MakeStreamConfig(settings);
    if (!made) return E_OUTOFMEMORY;
    *config = made.Detach();
    return S_OK;
  }
  STDMETHODIMP GetCodecName(REFGUID type, DWORD codec, WCHAR* name, DWORD* count) override {
    if (!count) return E_POINTER;
    const CodecEntry* entry = Codec(type, codec);
    if (!entry) return E_INVALIDARG;
    // Counted in characters with the terminator, not in bytes: "Windows Media Video 7" needs 22. A
    // null name asks for this count only, and a short buffer receives the count but no text.
    const size_t need = std::char_traits<char16_t>::length(entry->name) + 1;
    if (name) {
      if (*count < need) {
        *count = static_cast<DWORD>(need);
        return ASF_E_BUFFERTOOSMALL;
      }
      std::memcpy(name, entry->name, need * sizeof(WCHAR));
    }
    *count = static_cast<DWORD>(need);
    return S_OK;
  }

 private:
  static const CodecEntry* Codec(REFGUID type, DWORD index) {
    size_t n = 0;
    const CodecEntry* codecs = CatalogueCodecs(type, &n);
    // For an unknown type n stays 0, so the null table is never indexed.
    return index < n ? &codecs[index] : nullptr;
  }
};

}  // namespace

}  // namespace wmf

HRESULT WMCreateProfileManager(IWMProfileManager** ppProfileManager) {
  if (!ppProfileManager) return E_POINTER;
  *ppProfileManager = nullptr;
  // The caller's pointer is already null here, so a failed Make leaves nothing to release.
  CComPtr<wmf::ProfileManager> made = wmf::ProfileManager::Make();
  if (!made) return E_OUTOFMEMORY;
  *ppProfileManager = made.Detach();
  return S_OK;
}
