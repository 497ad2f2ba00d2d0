// IUnknown, the HRESULT basics and the interface-identifier trait that every
// COM-style interface of the layer uses.
//
// Declaring an interface (at global scope, after its definition):
//
//   RAVELIN_DEFINE_GUID(IID_IFoo, 0x12345678, 0x1234, 0x1234, 0x12, 0x34, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC);
//   struct IFoo : IUnknown {
//     STDMETHOD(DoIt)(LONG value) = 0;
//
//    protected:
//     ~IFoo() = default;  // never deleted through an interface pointer
//   };
//   RAVELIN_COM_INTERFACE(IFoo, IUnknown, IID_IFoo);
//
// The second argument is the interface's direct base. The macro specialises
// ComIid<IFoo> (the IID, found by type: ComIidOf<IFoo>, IID_PPV_ARGS,
// CComQIPtr<IFoo>, CComPtr::QueryInterface) and ComInterfaceBase<IFoo>
// (ComObject answers QueryInterface for the whole base chain). Using an
// interface whose IID was never declared does not compile. Interfaces may live
// in a namespace; the macro is still used at global scope, with the qualified
// name.
#pragma once

#include <win32/types.h>

#include <type_traits>

typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
typedef LONG SCODE;

#define S_OK static_cast<HRESULT>(0)
#define S_FALSE static_cast<HRESULT>(1)
#define NOERROR S_OK
#define E_NOTIMPL static_cast<HRESULT>(0x80004001)
#define E_NOINTERFACE static_cast<HRESULT>(0x80004002)
#define E_POINTER static_cast<HRESULT>(0x80004003)
#define E_ABORT static_cast<HRESULT>(0x80004004)
#define E_FAIL static_cast<HRESULT>(0x80004005)
#define E_UNEXPECTED static_cast<HRESULT>(0x8000FFFF)
#define E_ACCESSDENIED static_cast<HRESULT>(0x80070005)
#define E_HANDLE static_cast<HRESULT>(0x80070006)
#define E_OUTOFMEMORY static_cast<HRESULT>(0x8007000E)
#define E_INVALIDARG static_cast<HRESULT>(0x80070057)

#define FACILITY_NULL 0
#define FACILITY_RPC 1
#define FACILITY_DISPATCH 2
#define FACILITY_STORAGE 3
#define FACILITY_ITF 4
#define FACILITY_WIN32 7
#define SEVERITY_SUCCESS 0
#define SEVERITY_ERROR 1

#define MAKE_HRESULT(sev, fac, code) \
  static_cast<HRESULT>((static_cast<DWORD>(sev) << 31) | (static_cast<DWORD>(fac) << 16) | static_cast<DWORD>(code))
#define HRESULT_CODE(hr) (static_cast<DWORD>(hr) & 0xFFFF)
#define HRESULT_FACILITY(hr) ((static_cast<DWORD>(hr) >> 16) & 0x1FFF)
#define HRESULT_SEVERITY(hr) ((static_cast<DWORD>(hr) >> 31) & 0x1)

#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
#define HRESULT_FROM_WIN32(x)                             \
  (static_cast<HRESULT>(x) <= 0 ? static_cast<HRESULT>(x) \
                                : static_cast<HRESULT>((static_cast<DWORD>(x) & 0x0000FFFF) | 0x80070000u))

#define STDMETHOD(method) virtual HRESULT method
#define STDMETHOD_(type, method) virtual type method
#define STDMETHODIMP HRESULT
#define STDMETHODIMP_(type) type

// Declares an interface's IID as a constant: RAVELIN_DEFINE_GUID(IID_IFoo, 0x..., ...).
#define RAVELIN_DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

RAVELIN_DEFINE_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
RAVELIN_DEFINE_GUID(GUID_NULL, 0x00000000, 0x0000, 0x0000, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00);

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
inline bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};
typedef IUnknown* LPUNKNOWN;

// The IID of an interface type. Left undefined on purpose: only interfaces
// declared with RAVELIN_COM_INTERFACE have one.
template <class Interface>
struct ComIid;

// The direct base interface of an interface type (void for IUnknown).
template <class Interface>
struct ComInterfaceBase;

#define RAVELIN_COM_INTERFACE(Interface, Base, iid)                                           \
  template <>                                                                                 \
  struct ComIid<Interface> {                                                                  \
    static constexpr const GUID& value = iid;                                                 \
  };                                                                                          \
  template <>                                                                                 \
  struct ComInterfaceBase<Interface> {                                                        \
    static_assert(std::is_base_of_v<Base, Interface>, #Interface " must derive from " #Base); \
    using type = Base;                                                                        \
  }

template <>
struct ComIid<IUnknown> {
  static constexpr const GUID& value = IID_IUnknown;
};
template <>
struct ComInterfaceBase<IUnknown> {
  using type = void;
};

// The IID of an interface type, like the platform's __uuidof.
template <class Interface>
constexpr const GUID& ComIidOf() {
  return ComIid<std::remove_cv_t<Interface>>::value;
}

// For calls taking (REFIID, void**): QueryInterface(IID_PPV_ARGS(&pFoo)).
template <class Interface>
void** ComPpvArg(Interface** pp) {
  static_assert(std::is_base_of_v<IUnknown, Interface>, "IID_PPV_ARGS needs an interface pointer");
  return reinterpret_cast<void**>(pp);
}
#define IID_PPV_ARGS(pp) ComIidOf<std::remove_pointer_t<std::remove_reference_t<decltype(*(pp))>>>(), ComPpvArg(pp)
