// The locator, the "root\CIMV2" namespace and its one class,
// Win32_ComputerSystem, over the DMI data.
#include "dmi.h"

#include <wmi/wbem.h>

#include <com/classtable.h>
#include <com/object.h>
#include <com/ptr.h>

#include <string>
#include <string_view>
#include <vector>

namespace wmi {
namespace {

// SysStringLen gives 0 for a null BSTR, so null reads as an empty view; the length comes from the
// BSTR, not from a terminator.
std::u16string_view View(BSTR text) { return std::u16string_view(text ? text : u"", SysStringLen(text)); }

// Folds only A to Z, so the result does not depend on a locale: CIMV2 equals cimv2, while
// characters outside that range must match exactly.
bool SameText(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y) return false;
  }
  return true;
}

constexpr std::u16string_view kClassName = u"Win32_ComputerSystem";

// A property of the class and the DMI file it comes from.
struct Property {
  const char16_t* name;
  const char* file;
};
constexpr Property kProperties[] = {{u"Manufacturer", "sys_vendor"}, {u"Model", "product_name"}};

class ComputerSystem final : public ComObject<ComputerSystem, IWbemClassObject> {
 public:
  // Reads the DMI file on every call that wants a known property's value, so one object can answer
  // differently as the files change. Type and flavor are set before pVal is checked, which lets a
  // caller ask for them alone.
  STDMETHODIMP Get(LPCWSTR wszName, LONG, VARIANT* pVal, CIMTYPE* pType, LONG* plFlavor) override {
    if (wszName == nullptr) return WBEM_E_INVALID_PARAMETER;
    for (const Property& property : kProperties) {
      if (!SameText(wszName, property.name)) continue;
      if (pType != nullptr) *pType = CIM_STRING;
      if (plFlavor != nullptr) *plFlavor = 0;
      if (pVal == nullptr) return WBEM_S_NO_ERROR;
      // Overwrites the VARIANT without freeing what it held, so the caller must pass one that owns
      // nothing.
      VariantInit(pVal);
      const std::optional<std::u16string> value = ReadDmiValue(property.file);
      if (!value) {
        pVal->vt = VT_NULL;
        return WBEM_S_NO_ERROR;
      }
      BSTR text = SysAllocStringLen(value->data(), static_cast<UINT>(value->size()));
      if (text == nullptr) return E_OUTOFMEMORY;
      pVal->vt = VT_BSTR;
      pVal->bstrVal = text;
      return WBEM_S_NO_ERROR;
    }
    return WBEM_E_NOT_FOUND;
  }
};

class Enumerator final : public ComObject<Enumerator, IEnumWbemClassObject> {
 public:
  STDMETHODIMP Reset() override {
    next_ = 0;
    return WBEM_S_NO_ERROR;
  }
  // The timeout is ignored. Asking a fresh enumerator for 2 stores one object and gives
  // WBEM_S_FALSE; later calls store none until Reset sets next_ back to 0.
  STDMETHODIMP Next(LONG, ULONG uCount, IWbemClassObject** apObjects, ULONG* puReturned) override {
    if (apObjects == nullptr || puReturned == nullptr) return WBEM_E_INVALID_PARAMETER;
    *puReturned = 0;
    while (*puReturned < uCount && next_ < 1) {
      CComPtr<ComputerSystem> object = ComputerSystem::Make();
      if (!object) return E_OUTOFMEMORY;
      // Detach passes the reference to the caller, who must release it.
      apObjects[(*puReturned)++] = object.Detach();
      ++next_;
    }
    return *puReturned == uCount ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
  }

 private:
  int next_ = 0;
};

// The class name is checked before the folder, so an unknown class gives WBEM_E_INVALID_CLASS even
// on a machine without DMI data.
HRESULT EnumerateClass(std::u16string_view name, IEnumWbemClassObject** ppEnum) {
  if (ppEnum == nullptr) return WBEM_E_INVALID_PARAMETER;
  *ppEnum = nullptr;
  if (!SameText(name, kClassName)) return WBEM_E_INVALID_CLASS;
  if (!DmiFolderReadable()) return WBEM_E_NOT_AVAILABLE;
  CComPtr<Enumerator> enumerator = Enumerator::Make();
  if (!enumerator) return E_OUTOFMEMORY;
  *ppEnum = enumerator.Detach();
  return WBEM_S_NO_ERROR;
}

// The class of "SELECT <properties> FROM <class>" (nothing after it).
bool QueriedClass(std::u16string_view query, std::u16string_view& name) {
  // The words are views into query, so name stays valid only as long as the query's buffer.
  std::vector<std::u16string_view> words;
  size_t at = 0;
  while (at < query.size()) {
    while (at < query.size() && (query[at] == u' ' || query[at] == u'\t')) ++at;
    const size_t start = at;
    while (at < query.size() && query[at] != u' ' && query[at] != u'\t') ++at;
    if (at > start) words.push_back(query.substr(start, at - start));
  }
  // Counting from the end allows a property list with spaces: "select Manufacturer, Model from
  // win32_computersystem" gives five words, with FROM at index 3. The listed properties are not
  // checked.
  if (words.size() < 4 || !SameText(words[0], u"SELECT") || !SameText(words[words.size() - 2], u"FROM")) {
    return false;
  }
  name = words.back();
  return true;
}

class Services final : public ComObject<Services, IWbemServices, IClientSecurity> {
 public:
  STDMETHODIMP ExecQuery(const BSTR strQueryLanguage, const BSTR strQuery, LONG, IWbemContext*,
                         IEnumWbemClassObject** ppEnum) override {
    // Cleared first, so a rejected language or query also leaves the caller a null pointer.
    if (ppEnum != nullptr) *ppEnum = nullptr;
    if (!SameText(View(strQueryLanguage), u"WQL")) return WBEM_E_INVALID_QUERY_TYPE;
    std::u16string_view name;
    if (!QueriedClass(View(strQuery), name)) return WBEM_E_INVALID_QUERY;
    return EnumerateClass(name, ppEnum);
  }
  STDMETHODIMP CreateInstanceEnum(const BSTR strFilter, LONG, IWbemContext*, IEnumWbemClassObject** ppEnum) override {
    return EnumerateClass(View(strFilter), ppEnum);
  }
  // Accepts the settings without storing them; only a null proxy is refused.
  STDMETHODIMP SetBlanket(IUnknown* pProxy, DWORD, DWORD, OLECHAR*, DWORD, DWORD, void*, DWORD) override {
    return pProxy != nullptr ? S_OK : E_INVALIDARG;
  }
};

class Locator final : public ComObject<Locator, IWbemLocator> {
 public:
  STDMETHODIMP ConnectServer(const BSTR strNetworkResource, const BSTR, const BSTR, const BSTR, LONG, const BSTR,
                             IWbemContext*, IWbemServices** ppNamespace) override {
    if (ppNamespace == nullptr) return WBEM_E_INVALID_PARAMETER;
    *ppNamespace = nullptr;
    std::u16string_view resource = View(strNetworkResource);
    // Strips the local-machine prefix: \\.\root\CIMV2 becomes root\CIMV2. Another server's name
    // stays in place and fails the comparison below.
    if (resource.substr(0, 4) == u"\\\\.\\") resource.remove_prefix(4);
    if (!SameText(resource, u"root\\cimv2")) return WBEM_E_INVALID_NAMESPACE;
    CComPtr<Services> services = Services::Make();
    if (!services) return E_OUTOFMEMORY;
    *ppNamespace = services.Detach();
    return WBEM_S_NO_ERROR;
  }
};

// Constructed during static initialization; ties CLSID_WbemLocator to the factory so that
// CoCreateInstance can make a Locator.
ComClassRegistration s_locatorClass(CLSID_WbemLocator, ComCreateObject<Locator>, u"WbemLocator");

}  // namespace
}  // namespace wmi

HRESULT CoSetProxyBlanket(IUnknown* pProxy, DWORD dwAuthnSvc, DWORD dwAuthzSvc, OLECHAR* pServerPrincName,
                          DWORD dwAuthnLevel, DWORD dwImpLevel, void* pAuthInfo, DWORD dwCapabilities) {
  if (pProxy == nullptr) return E_INVALIDARG;
  // Services implements IClientSecurity itself, so for it the call ends in its own SetBlanket. Any
  // QueryInterface failure is reported as E_NOINTERFACE.
  CComPtr<IClientSecurity> security;
  if (FAILED(pProxy->QueryInterface(IID_IClientSecurity, reinterpret_cast<void**>(&security)))) {
    return E_NOINTERFACE;
  }
  return security->SetBlanket(pProxy, dwAuthnSvc, dwAuthzSvc, pServerPrincName, dwAuthnLevel, dwImpLevel, pAuthInfo,
                              dwCapabilities);
}
