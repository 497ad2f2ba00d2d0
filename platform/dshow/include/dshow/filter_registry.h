// The filter registry that intelligent connect and RenderFile consult.
//
// A stock filter describes itself once (its class must also be in the COM
// class table, so that CoCreateInstance makes it):
//
//   static const dshow::FilterRegistration s_reg({CLSID_Foo, u"Foo", MERIT_NORMAL,
//       {{PINDIR_INPUT, {{MEDIATYPE_Video, MEDIASUBTYPE_H264}}}, {PINDIR_OUTPUT, {{MEDIATYPE_Video, GUID_NULL}}}}});
//
// GUID_NULL in a registered type matches any value; a pin with no types
// matches any type. A source filter lists the file extensions it opens
// (u".avi", lower case with the dot; u"*" for any file); RenderFile tries the
// sources registered for the extension, then the "*" ones, by merit.
// Filters with merit MERIT_DO_NOT_USE or lower are never picked by intelligent
// connect (RenderFile's source choice still sees them).
#pragma once

#include <dshow/interfaces.h>

#include <string>
#include <vector>

constexpr DWORD MERIT_PREFERRED = 0x800000;
constexpr DWORD MERIT_NORMAL = 0x600000;
constexpr DWORD MERIT_UNLIKELY = 0x400000;
constexpr DWORD MERIT_DO_NOT_USE = 0x200000;
constexpr DWORD MERIT_SW_COMPRESSOR = 0x100000;
constexpr DWORD MERIT_HW_COMPRESSOR = 0x100050;

namespace dshow {

struct RegisteredType {
  GUID majortype;
  GUID subtype;
};

struct RegisteredPin {
  PIN_DIRECTION direction;
  std::vector<RegisteredType> types;
};

struct RegisteredFilter {
  CLSID clsid;
  std::u16string name;
  DWORD merit;
  std::vector<RegisteredPin> pins;
  std::vector<std::u16string> extensions;  // source filters only
};

// CO_E_OBJISREG when the CLSID is registered already, E_INVALIDARG for an empty name.
[[nodiscard]] HRESULT RegisterFilter(const RegisteredFilter& filter);
// VFW_E_NOT_FOUND when not registered.
[[nodiscard]] HRESULT UnregisterFilter(REFCLSID clsid);
// Every registered filter, highest merit first (equal merits in registration order).
std::vector<RegisteredFilter> RegisteredFilters();
// True when a registered pin (of the given direction) may accept the type.
bool RegisteredPinMatches(const RegisteredPin& pin, const GUID& majortype, const GUID& subtype);

// Registers for the lifetime of the object.
class FilterRegistration {
 public:
  explicit FilterRegistration(const RegisteredFilter& filter)
      : m_clsid(filter.clsid), m_result(RegisterFilter(filter)) {}
  ~FilterRegistration() {
    // Nothing is left to tell at the end of the registration's lifetime.
    if (SUCCEEDED(m_result)) static_cast<void>(UnregisterFilter(m_clsid));
  }
  FilterRegistration(const FilterRegistration&) = delete;
  FilterRegistration& operator=(const FilterRegistration&) = delete;
  [[nodiscard]] HRESULT Result() const { return m_result; }

 private:
  CLSID m_clsid;
  HRESULT m_result;
};

}  // namespace dshow
