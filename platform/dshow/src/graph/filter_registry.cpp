/*
 * Keeps a process-wide list of filter descriptions, one per CLSID, that the graph searches when it
 * needs a filter to load a file or bridge two pins. One mutex guards the list, and readers get
 * their own copy sorted by merit, so they can go through it without holding the lock while other
 * threads register or unregister.
 */
#include <dshow/filter_registry.h>

#include <com/classtable.h>
#include <com/guard.h>
#include <dshow/errors.h>

#include <algorithm>
#include <mutex>

namespace dshow {
namespace {

// Never destroyed: modules unregister their filters from their own static
// destructors, which may run after this library's.
std::mutex& RegistryMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

std::vector<RegisteredFilter>& Registry() {
  static auto* filters = new std::vector<RegisteredFilter>;
  return *filters;
}

}  // namespace

HRESULT RegisterFilter(const RegisteredFilter& filter) {
  if (filter.name.empty()) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto& filters = Registry();
  // Refusing duplicates here lets UnregisterFilter stop at its first match.
  for (const RegisteredFilter& known : filters) {
    if (known.clsid == filter.clsid) return CO_E_OBJISREG;
  }
  return ComGuard([&] { filters.push_back(filter); });
}

HRESULT UnregisterFilter(REFCLSID clsid) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto& filters = Registry();
  auto it = std::find_if(filters.begin(), filters.end(), [&](const RegisteredFilter& f) { return f.clsid == clsid; });
  if (it == filters.end()) return VFW_E_NOT_FOUND;
  filters.erase(it);
  return S_OK;
}

std::vector<RegisteredFilter> RegisteredFilters() {
  std::vector<RegisteredFilter> copy;
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    copy = Registry();
  }
  // The sort is stable, so filters of equal merit stay in registration order.
  std::stable_sort(copy.begin(), copy.end(),
                   [](const RegisteredFilter& a, const RegisteredFilter& b) { return a.merit > b.merit; });
  return copy;
}

// GUID_NULL on either side is a wildcard, and a pin registered without types matches anything.
bool RegisteredPinMatches(const RegisteredPin& pin, const GUID& majortype, const GUID& subtype) {
  if (pin.types.empty()) return true;
  for (const RegisteredType& type : pin.types) {
    const bool majorOk = type.majortype == GUID_NULL || majortype == GUID_NULL || type.majortype == majortype;
    const bool subOk = type.subtype == GUID_NULL || subtype == GUID_NULL || type.subtype == subtype;
    if (majorOk && subOk) return true;
  }
  return false;
}

}  // namespace dshow
