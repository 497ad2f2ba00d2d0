// The module's one export: a class factory for the frame converter filter.
#include <com/classtable.h>
#include <com/object.h>

#include "quillmere_filter.h"

namespace {

class QuillmereFactory final : public ComObject<QuillmereFactory, IClassFactory> {
 public:
  STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override {
    return CUnknown::CreateInstance<CQuillmereFilter>(pUnkOuter, riid, ppvObject);
  }
  // No lock count is kept here, so the call has no effect.
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  // The result is cleared before the class check, so a caller asking for another class gets null
  // with the error.
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (rclsid != CLSID_Quillmere) return CLASS_E_CLASSNOTAVAILABLE;
  CComPtr<QuillmereFactory> factory = QuillmereFactory::Make();
  if (!factory) return E_OUTOFMEMORY;
  // The smart pointer drops its reference on return, so the factory lives on by the one
  // QueryInterface hands out.
  return factory->QueryInterface(riid, ppv);
}
