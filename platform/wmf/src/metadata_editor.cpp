// The metadata editor: a file's header attributes between Open and Close.
#include <com/object.h>
#include <wmf/wmsdk.h>

#include <mutex>

#include "asf_file.h"

namespace wmf {

namespace {

// Open reads the attributes into memory and the get and set calls work on that copy, which Close
// discards. One mutex covers both the flag and the attributes, so Close can't clear them while
// another thread is reading.
class MetadataEditor final : public ComObject<MetadataEditor, IWMMetadataEditor, IWMHeaderInfo> {
 public:
  STDMETHODIMP Open(LPCWSTR path) override {
    if (!path) return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_open) return NS_E_INVALID_REQUEST;
    AsfFileInfo info;
    // The read fills a local, so a failed Open leaves the editor closed and ready for another try.
    // The lock is held throughout, and other calls wait for the file.
    const HRESULT hr = ReadAsfFile(path, &info);
    if (FAILED(hr)) return hr;
    m_attributes = std::move(info.attributes);
    m_open = true;
    return S_OK;
  }
  STDMETHODIMP Close() override {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_open) return NS_E_INVALID_REQUEST;
    m_attributes.Clear();
    m_open = false;
    return S_OK;
  }

  STDMETHODIMP GetAttributeByName(WORD* stream, LPCWSTR name, WMT_ATTR_DATATYPE* type, BYTE* value,
                                  WORD* length) override {
    if (!stream || !length) return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_open) return NS_E_INVALID_REQUEST;
    // The store counts in DWORDs and this interface in WORDs. The size is written back on failure
    // too: the needed size for a short buffer, the caller's own value when the name is not found.
    DWORD size = *length;
    const HRESULT hr = m_attributes.Get(*stream, name, type, value, &size);
    *length = static_cast<WORD>(size);
    return hr;
  }
  STDMETHODIMP SetAttribute(WORD stream, LPCWSTR name, WMT_ATTR_DATATYPE type, const BYTE* value,
                            WORD length) override {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_open) return NS_E_INVALID_REQUEST;
    return m_attributes.Set(stream, name, type, value, length);
  }

 private:
  std::mutex m_lock;
  bool m_open = false;
  AttributeStore m_attributes;
};

}  // namespace

}  // namespace wmf

HRESULT WMCreateEditor(IWMMetadataEditor** ppEditor) {
  if (!ppEditor) return E_POINTER;
  *ppEditor = nullptr;
  // Holds the object until Detach passes its reference to the caller, who must release it.
  CComPtr<wmf::MetadataEditor> made = wmf::MetadataEditor::Make();
  if (!made) return E_OUTOFMEMORY;
  *ppEditor = made.Detach();
  return S_OK;
}
