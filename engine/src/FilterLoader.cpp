/*
 * Creates DirectShow filters straight from module files, without needing them registered, and
 * falls back to the class table when no module is named. Both module routes load the file, look up
 * DllGetClassObject and pass it to one helper that asks the class factory for the filter. They
 * differ in ownership: the Quillmere module is handed to a lock-protected registry that frees it
 * later, while a module loaded by CreateFilter is not registered and stays loaded.
 */
#include "FilterLoader.h"

#include "GraphNames.h"
#include "LibraryState.h"
#include "SuiteFolders.h"
#include "WideText.h"

#include <dshow/suite/quillmere_interfaces.h>

#include <mutex>
#include <set>

namespace tesvane {

namespace {

constexpr DWORD kAnyClassContext = 0x17;

// The modules loaded for the Quillmere filter; freed when the library goes.
class FilterModuleRegistry {
 public:
  ~FilterModuleRegistry() { UnloadAll(); }

  // True when the module was registered already.
  bool Add(HMODULE module) {
    std::lock_guard<std::mutex> hold(m_lock);
    // insert reports false in second when the handle is already in the set, hence the negation.
    // The set stands for one load reference per module, however often it was loaded.
    return !m_modules.insert(module).second;
  }
  void Unload(HMODULE module) {
    std::lock_guard<std::mutex> hold(m_lock);
    // Only a handle still in the set is freed, so unloading the same module twice, or one that was
    // not registered, does nothing.
    if (m_modules.erase(module) != 0) FreeLibrary(module);
  }
  void UnloadAll() {
    std::lock_guard<std::mutex> hold(m_lock);
    for (HMODULE module : m_modules) FreeLibrary(module);
    m_modules.clear();
  }
  size_t Count() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_modules.size();
  }

 private:
  mutable std::mutex m_lock;
  std::set<HMODULE> m_modules;
};

FilterModuleRegistry& Registry() {
  // Built on first use and destroyed at library teardown, when its destructor frees whatever is
  // still registered.
  static FilterModuleRegistry registry;
  return registry;
}

// The factory reference is dropped before this returns, so a caller may unload the module after a
// failure without a live object left from it here.
HRESULT FilterFromFactory(LPFNGETCLASSOBJECT getClassObject, REFCLSID clsid, IBaseFilter** out) {
  CComPtr<IClassFactory> factory;
  HRESULT hr = getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr) || !factory) {
    // A factory call that succeeds but yields no pointer is turned into a failure, so callers need
    // to test only the result.
    hr = FAILED(hr) ? hr : E_NOINTERFACE;
    TESVANE_LOG_FAILURE(hr);
    return hr;
  }
  hr = factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(out));
  if (FAILED(hr)) TESVANE_LOG_FAILURE(hr);
  return hr;
}

}  // namespace

HRESULT CreateFilterFromModule(IBaseFilter** out, HMODULE module) {
  if (out == nullptr || module == nullptr) return E_POINTER;
  *out = nullptr;
  // A second load of the same module hands back its extra reference.
  if (Registry().Add(module)) FreeLibrary(module);
  auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
  if (getClassObject == nullptr) {
    TESVANE_LOG_FAILURE(E_FAIL);
    UnloadFilterModule(module);
    return E_FAIL;
  }
  const HRESULT hr = FilterFromFactory(getClassObject, CLSID_Quillmere, out);
  if (FAILED(hr)) UnloadFilterModule(module);
  return hr;
}

HRESULT AddQuillmereFilter(IFilterGraph* graph, IBaseFilter** out) {
  if (graph == nullptr || out == nullptr) return E_POINTER;
  *out = nullptr;
  const std::u16string location = GetSuiteInstalledLocation();
  // The folder value may come with or without its final separator.
  const std::u16string path =
      location.empty() ? std::u16string(kQuillmereModuleName) : JoinFolder(location, kQuillmereModuleName);
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    LogText(FormatText(u"cannot load the frame converter \"%s\"", path.c_str()));
    TESVANE_LOG_FAILURE(E_FAIL);
    return E_FAIL;
  }
  CComPtr<IBaseFilter> filter;
  // The registry owns the module from this call on, so the failure paths below must not free it
  // themselves.
  HRESULT hr = CreateFilterFromModule(&filter, module);
  if (FAILED(hr)) return hr;
  hr = graph->AddFilter(filter, kQuillmereName);
  if (FAILED(hr)) {
    TESVANE_LOG_FAILURE(hr);
    return hr;
  }
  *out = filter.Detach();
  return S_OK;
}

void UnloadFilterModule(HMODULE module) { Registry().Unload(module); }
void UnloadAllFilterModules() { Registry().UnloadAll(); }
size_t RegisteredFilterModuleCount() { return Registry().Count(); }

HRESULT CreateFilter(IBaseFilter** out, LPCWSTR dllName, REFCLSID clsid) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (dllName == nullptr || *dllName == 0) {
    const HRESULT hr =
        CoCreateInstance(clsid, nullptr, kAnyClassContext, IID_IBaseFilter, reinterpret_cast<void**>(out));
    if (FAILED(hr)) TESVANE_LOG_FAILURE(hr);
    return hr;
  }
  // Names from callers and plug-ins must not lead out of the suite's folder.
  if (!IsBareFileName(dllName)) {
    TESVANE_LOG_FAILURE(VFW_E_NOT_FOUND);
    return VFW_E_NOT_FOUND;
  }
  const std::u16string path = JoinFolder(GetSuiteBrowserFolder(), dllName);
  // Given a full path, this flag makes the loader search the module's own folder for its
  // dependencies instead of the program's folder.
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    TESVANE_LOG_FAILURE(VFW_E_NOT_FOUND);
    return VFW_E_NOT_FOUND;
  }
  auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
  if (getClassObject == nullptr) {
    FreeLibrary(module);
    TESVANE_LOG_FAILURE(VFW_E_NOT_FOUND);
    return VFW_E_NOT_FOUND;
  }
  // The module stays loaded: its filters hold no reference on it.
  return FilterFromFactory(getClassObject, clsid, out);
}

}  // namespace tesvane
