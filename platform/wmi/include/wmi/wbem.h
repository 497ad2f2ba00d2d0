// The management-instrumentation interfaces, as far as this system asks
// them: a locator that connects to the "root\CIMV2" namespace, and there
// the one instance of "Win32_ComputerSystem" with its "Manufacturer" and
// "Model" properties, answered from the machine's DMI data
// (/sys/class/dmi/id: sys_vendor and product_name).
//
// Create the locator with CoCreateInstance(CLSID_WbemLocator, ...,
// IID_IWbemLocator). Other namespaces give WBEM_E_INVALID_NAMESPACE, other
// classes WBEM_E_INVALID_CLASS. When the DMI folder cannot be read at all
// the enumeration fails with WBEM_E_NOT_AVAILABLE; a single property whose
// file cannot be read is VT_NULL.
#pragma once

#include <com/bstr.h>
#include <com/unknown.h>
#include <com/variant.h>

RAVELIN_DEFINE_GUID(CLSID_WbemLocator, 0x4590F811, 0x1D3A, 0x11D0, 0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24);
RAVELIN_DEFINE_GUID(IID_IWbemLocator, 0xDC12A687, 0x737F, 0x11CF, 0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24);
RAVELIN_DEFINE_GUID(IID_IWbemServices, 0x9556DC99, 0x828C, 0x11CF, 0xA3, 0x7E, 0x00, 0xAA, 0x00, 0x32, 0x40, 0xC7);
RAVELIN_DEFINE_GUID(IID_IEnumWbemClassObject, 0x027947E1, 0xD731, 0x11CE, 0xA3, 0x57, 0x00, 0x00, 0x00, 0x00, 0x00,
                    0x01);
RAVELIN_DEFINE_GUID(IID_IWbemClassObject, 0xDC12A681, 0x737F, 0x11CF, 0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24);
RAVELIN_DEFINE_GUID(IID_IClientSecurity, 0x0000013D, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

#define WBEM_S_NO_ERROR static_cast<HRESULT>(0)
#define WBEM_S_FALSE static_cast<HRESULT>(1)
#define WBEM_E_FAILED static_cast<HRESULT>(0x80041001)
#define WBEM_E_NOT_FOUND static_cast<HRESULT>(0x80041002)
#define WBEM_E_INVALID_PARAMETER static_cast<HRESULT>(0x80041008)
#define WBEM_E_INVALID_CLASS static_cast<HRESULT>(0x80041010)
#define WBEM_E_INVALID_NAMESPACE static_cast<HRESULT>(0x8004100E)
#define WBEM_E_NOT_AVAILABLE static_cast<HRESULT>(0x80041014)
#define WBEM_E_INVALID_QUERY static_cast<HRESULT>(0x80041017)
#define WBEM_E_INVALID_QUERY_TYPE static_cast<HRESULT>(0x80041018)

#define WBEM_INFINITE static_cast<LONG>(0xFFFFFFFF)
#define WBEM_FLAG_RETURN_IMMEDIATELY 0x10
#define WBEM_FLAG_FORWARD_ONLY 0x20

typedef LONG CIMTYPE;
#define CIM_STRING 8

// Authentication and impersonation settings of a proxy (accepted; the
// answers come from this process).
#define RPC_C_AUTHN_WINNT 10u
#define RPC_C_AUTHZ_NONE 0u
#define RPC_C_AUTHN_LEVEL_CALL 3u
#define RPC_C_AUTHN_LEVEL_CONNECT 2u
#define RPC_C_IMP_LEVEL_IMPERSONATE 3u
#define EOAC_NONE 0u

struct IWbemContext;

struct IWbemClassObject : IUnknown {
  // The property's value (VT_BSTR, or VT_NULL when it is not known), its
  // CIM type and flavour (either may be NULL). WBEM_E_NOT_FOUND for a
  // property the class does not have.
  STDMETHOD(Get)(LPCWSTR wszName, LONG lFlags, VARIANT* pVal, CIMTYPE* pType, LONG* plFlavor) = 0;

 protected:
  ~IWbemClassObject() = default;
};
RAVELIN_COM_INTERFACE(IWbemClassObject, IUnknown, IID_IWbemClassObject);

struct IEnumWbemClassObject : IUnknown {
  STDMETHOD(Reset)() = 0;
  // Up to uCount objects; WBEM_S_FALSE when fewer than asked remained.
  STDMETHOD(Next)(LONG lTimeout, ULONG uCount, IWbemClassObject** apObjects, ULONG* puReturned) = 0;

 protected:
  ~IEnumWbemClassObject() = default;
};
RAVELIN_COM_INTERFACE(IEnumWbemClassObject, IUnknown, IID_IEnumWbemClassObject);

struct IWbemServices : IUnknown {
  // "SELECT * FROM <class>" (or a list of properties) in "WQL".
  STDMETHOD(ExecQuery)
  (const BSTR strQueryLanguage, const BSTR strQuery, LONG lFlags, IWbemContext* pCtx,
   IEnumWbemClassObject** ppEnum) = 0;
  STDMETHOD(CreateInstanceEnum)
  (const BSTR strFilter, LONG lFlags, IWbemContext* pCtx, IEnumWbemClassObject** ppEnum) = 0;

 protected:
  ~IWbemServices() = default;
};
RAVELIN_COM_INTERFACE(IWbemServices, IUnknown, IID_IWbemServices);

struct IWbemLocator : IUnknown {
  // Only the local machine ("root\cimv2", "\\.\root\cimv2", any case).
  STDMETHOD(ConnectServer)
  (const BSTR strNetworkResource, const BSTR strUser, const BSTR strPassword, const BSTR strLocale, LONG lSecurityFlags,
   const BSTR strAuthority, IWbemContext* pCtx, IWbemServices** ppNamespace) = 0;

 protected:
  ~IWbemLocator() = default;
};
RAVELIN_COM_INTERFACE(IWbemLocator, IUnknown, IID_IWbemLocator);

struct IClientSecurity : IUnknown {
  STDMETHOD(SetBlanket)
  (IUnknown* pProxy, DWORD dwAuthnSvc, DWORD dwAuthzSvc, OLECHAR* pServerPrincName, DWORD dwAuthnLevel,
   DWORD dwImpLevel, void* pAuthInfo, DWORD dwCapabilities) = 0;

 protected:
  ~IClientSecurity() = default;
};
RAVELIN_COM_INTERFACE(IClientSecurity, IUnknown, IID_IClientSecurity);

// The same through the proxy's IClientSecurity.
[[nodiscard]] HRESULT CoSetProxyBlanket(IUnknown* pProxy, DWORD dwAuthnSvc, DWORD dwAuthzSvc, OLECHAR* pServerPrincName,
                                        DWORD dwAuthnLevel, DWORD dwImpLevel, void* pAuthInfo, DWORD dwCapabilities);

namespace wmi {

// The folder the DMI data is read from: /sys/class/dmi/id, or another one
// (a test's fixture); NULL restores the default. For the whole process.
void SetDmiFolder(const char* nativePath);

}  // namespace wmi
