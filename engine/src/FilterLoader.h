// Filters that live in modules of the companion suite rather than in the
// class table: the frame converter "Quillmere.ax" (loaded once, freed when
// the library unloads) and the caller's extra video filter.
#pragma once

#include <dshow/dshow.h>
#include <win32/module.h>

namespace tesvane {

inline constexpr char16_t kQuillmereModuleName[] = u"Quillmere.ax";

// Loads "Quillmere.ax" from the suite's folder (or, when the suite names
// none, by its bare name from the trusted module folders), creates the
// filter from the module's class factory and adds it as "Quillmere".
// E_FAIL when the module cannot be loaded.
[[nodiscard]] HRESULT AddQuillmereFilter(IFilterGraph* graph, IBaseFilter** out);

// The Quillmere filter from a freshly loaded module, whose load reference
// the registry of filter modules takes over (a module already registered
// gives this load's reference back at once). On failure the module is
// unloaded and forgotten.
[[nodiscard]] HRESULT CreateFilterFromModule(IBaseFilter** out, HMODULE module);

void UnloadFilterModule(HMODULE module);
void UnloadAllFilterModules();
// How many modules the registry holds (for diagnostics).
size_t RegisteredFilterModuleCount();

// A filter of class clsid: from the module dllName in the suite browser's
// folder (a bare file name; the module stays loaded), or from the class
// table when dllName is NULL or empty. A module that cannot be loaded or
// has no DllGetClassObject gives VFW_E_NOT_FOUND.
[[nodiscard]] HRESULT CreateFilter(IBaseFilter** out, LPCWSTR dllName, REFCLSID clsid);

}  // namespace tesvane
