// A COM server module for the tests: DllGetClassObject serves CLSID_ModuleToy,
// and CLSID_ModuleToyRegistered sits in the class table while it is loaded.
#include "module_toy.h"

#include <com/classtable.h>
#include <com/object.h>
#include <com/taskmem.h>
#include <win32/unicode.h>

#include <cstring>

namespace {

class ModuleToy final : public ComObject<ModuleToy, IModuleToy> {
 public:
  STDMETHODIMP_(LONG) Twice(LONG value) override { return value * 2; }
  STDMETHODIMP CopyText(LPCOLESTR text, LPOLESTR* copy) override {
    if (text == nullptr || copy == nullptr) return E_POINTER;
    // The extra one is the terminator, so the copy below carries it along; an empty text still
    // needs one OLECHAR.
    const size_t bytes = (win32::WideLength(text) + 1) * sizeof(OLECHAR);
    *copy = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (*copy == nullptr) return E_OUTOFMEMORY;
    std::memcpy(*copy, text, bytes);
    return S_OK;
  }
};

class ModuleToyFactory final : public ComObject<ModuleToyFactory, IClassFactory> {
 public:
  STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override {
    // The outer object is passed on unchecked, since ComCreateObject itself refuses a non-null
    // one.
    return ComCreateObject<ModuleToy>(pUnkOuter, riid, ppvObject);
  }
  // Keeps no count, so a lock does not hold the module in memory.
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

// A static object: its constructor registers the class when the module is loaded, and its
// destructor removes it at unload.
ComClassRegistration s_registered(CLSID_ModuleToyRegistered, ComCreateObject<ModuleToy>, u"Module toy");

}  // namespace

extern "C" HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (rclsid != CLSID_ModuleToy) return CLASS_E_CLASSNOTAVAILABLE;
  CComPtr<ModuleToyFactory> factory = ModuleToyFactory::Make();
  if (!factory) return E_OUTOFMEMORY;
  // The query adds the caller's reference and the local pointer then drops its own. If the query
  // fails, that drop destroys the factory.
  return factory->QueryInterface(riid, ppv);
}
