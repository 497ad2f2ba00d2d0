/*
 * Maps class IDs to creation functions in one process-wide table guarded by a mutex.
 * ComRegisterClass and ComUnregisterClass edit the table; CoGetClassObject copies the function out
 * under the lock and wraps it in a fresh factory, and CoCreateInstance uses such a factory once
 * for a single object. ComGetClassObjectFromModule bypasses the table and asks a loaded module's
 * own DllGetClassObject export.
 */
#include <com/classtable.h>
#include <com/object.h>
#include <win32/error.h>
#include <win32/module.h>

#include <cstring>
#include <map>
#include <mutex>

namespace {

// Byte-wise order, enough for a map key; it is not the numeric order of the fields on a
// little-endian machine.
struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};

struct ClassEntry {
  ComCreateInstanceFunction create;
  std::u16string name;
};

struct ClassTable {
  std::mutex lock;
  std::map<CLSID, ClassEntry, GuidLess> classes;
};

// Never destroyed: libraries unregister their classes from their own static
// destructors, which may run after ours.
ClassTable& Table() {
  static ClassTable* table = new ClassTable;
  return *table;
}

// Holds only the creation function, so a factory does not depend on its table entry after it is
// made; the code behind the function must still be loaded.
class TableClassFactory final : public ComObject<TableClassFactory, IClassFactory> {
 public:
  explicit TableClassFactory(ComCreateInstanceFunction create) : m_create(create) {}

  STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override {
    if (ppvObject == nullptr) return E_POINTER;
    *ppvObject = nullptr;
    // An aggregated object hands its inner IUnknown only to its controlling object.
    if (pUnkOuter != nullptr && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    const HRESULT hr = m_create(pUnkOuter, riid, ppvObject);
    if (FAILED(hr)) *ppvObject = nullptr;
    return hr;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

 private:
  ComCreateInstanceFunction m_create;
};

}  // namespace

HRESULT ComRegisterClass(REFCLSID rclsid, ComCreateInstanceFunction create, const char16_t* name) {
  if (create == nullptr) return E_INVALIDARG;
  ClassTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  // emplace leaves an existing entry untouched, so a duplicate registration keeps the first
  // function and name and reports CO_E_OBJISREG.
  const bool added =
      table.classes.emplace(rclsid, ClassEntry{create, name != nullptr ? std::u16string(name) : std::u16string()})
          .second;
  return added ? S_OK : CO_E_OBJISREG;
}

HRESULT ComUnregisterClass(REFCLSID rclsid) {
  ClassTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  return table.classes.erase(rclsid) != 0 ? S_OK : REGDB_E_CLASSNOTREG;
}

// A null name turns this into a plain test for registration.
bool ComGetClassName(REFCLSID rclsid, std::u16string* name) {
  ClassTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  const auto it = table.classes.find(rclsid);
  if (it == table.classes.end()) return false;
  if (name != nullptr) *name = it->second.name;
  return true;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pServerInfo, REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (pServerInfo != nullptr) return E_INVALIDARG;
  if ((dwClsContext & CLSCTX_INPROC) == 0) return REGDB_E_CLASSNOTREG;
  ComCreateInstanceFunction create = nullptr;
  {
    // The lock ends with this block, so neither the factory nor the object is created under it; a
    // creation function may itself call CoCreateInstance without deadlocking on the non-recursive
    // mutex.
    ClassTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    const auto it = table.classes.find(rclsid);
    if (it == table.classes.end()) return REGDB_E_CLASSNOTREG;
    create = it->second.create;
  }
  CComPtr<TableClassFactory> factory = TableClassFactory::Make(create);
  if (!factory) return E_OUTOFMEMORY;
  // The smart pointer drops its reference on return, so the factory lives on only if
  // QueryInterface succeeded and took one for the caller.
  return factory->QueryInterface(riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  CComPtr<IClassFactory> factory;
  HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(pUnkOuter, riid, ppv);
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

HRESULT ComGetClassObjectFromModule(HMODULE module, REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) return E_INVALIDARG;
  *ppv = nullptr;
  if (module == nullptr) return E_INVALIDARG;
  const FARPROC proc = GetProcAddress(module, "DllGetClassObject");
  if (proc == nullptr) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  const auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(proc);
  const HRESULT hr = getClassObject(rclsid, riid, ppv);
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}
