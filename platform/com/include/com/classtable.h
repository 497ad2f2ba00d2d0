// Class factories and the in-process class table behind CoCreateInstance.
//
// Our own classes register a creation function under their CLSID, usually
// through a static ComClassRegistration in the library that implements them:
//
//   HRESULT CreateFoo(IUnknown* outer, REFIID riid, void** ppv);   // or ComCreateObject<Foo>
//   static ComClassRegistration s_foo(CLSID_Foo, CreateFoo, u"Foo");
//
// CoGetClassObject hands out an IClassFactory whose CreateInstance calls the
// function; CoCreateInstance does both steps. Classes that live in a module
// loaded by name come from the module's exported DllGetClassObject instead
// (ComGetClassObjectFromModule).
#pragma once

#include <com/unknown.h>

#include <string>

#define CLASS_E_NOAGGREGATION static_cast<HRESULT>(0x80040110)
#define CLASS_E_CLASSNOTAVAILABLE static_cast<HRESULT>(0x80040111)
#define REGDB_E_CLASSNOTREG static_cast<HRESULT>(0x80040154)
#define CO_E_OBJISREG static_cast<HRESULT>(0x800401FB)

typedef enum tagCLSCTX {
  CLSCTX_INPROC_SERVER = 0x1,
  CLSCTX_INPROC_HANDLER = 0x2,
  CLSCTX_LOCAL_SERVER = 0x4,
  CLSCTX_REMOTE_SERVER = 0x10,
} CLSCTX;
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

RAVELIN_DEFINE_GUID(IID_IClassFactory, 0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

struct IClassFactory : IUnknown {
  STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
  STDMETHOD(LockServer)(BOOL fLock) = 0;

 protected:
  ~IClassFactory() = default;
};
RAVELIN_COM_INTERFACE(IClassFactory, IUnknown, IID_IClassFactory);
typedef IClassFactory* LPCLASSFACTORY;

// Creates an instance of a registered class for riid. pUnkOuter is the
// controlling object when aggregating (the factory has already checked that
// riid is IID_IUnknown then); a class that cannot be aggregated returns
// CLASS_E_NOAGGREGATION. Sets *ppv to NULL on failure.
typedef HRESULT (*ComCreateInstanceFunction)(IUnknown* pUnkOuter, REFIID riid, void** ppv);

// The export a module offers its classes through.
typedef HRESULT (*LPFNGETCLASSOBJECT)(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
extern "C" HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);

// Adds a class to the process's class table. E_INVALIDARG for a NULL
// function, CO_E_OBJISREG when the CLSID is registered already.
[[nodiscard]] HRESULT ComRegisterClass(REFCLSID rclsid, ComCreateInstanceFunction create, const char16_t* name);

// Removes a class; REGDB_E_CLASSNOTREG when it is not registered. Factories
// handed out earlier keep working only while their code stays loaded.
[[nodiscard]] HRESULT ComUnregisterClass(REFCLSID rclsid);

// The name a class was registered with; false when it is not registered.
bool ComGetClassName(REFCLSID rclsid, std::u16string* name);

// A class object (normally IID_IClassFactory) of a registered class.
// REGDB_E_CLASSNOTREG for an unknown class or a context without an
// in-process part. pServerInfo must be NULL (no remote servers here).
[[nodiscard]] HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pServerInfo, REFIID riid,
                                       LPVOID* ppv);

// CoGetClassObject, then IClassFactory::CreateInstance(pUnkOuter, riid).
[[nodiscard]] HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                                       LPVOID* ppv);

// Asks a loaded module's exported DllGetClassObject for a class object.
// E_INVALIDARG for a NULL module or out-pointer,
// HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND) when the module has no such
// export; otherwise the export's own result.
[[nodiscard]] HRESULT ComGetClassObjectFromModule(HMODULE module, REFCLSID rclsid, REFIID riid, LPVOID* ppv);

// Registers a class for the lifetime of the object (a static in the library
// that implements the class). A failed registration shows in Result().
class ComClassRegistration {
 public:
  ComClassRegistration(REFCLSID rclsid, ComCreateInstanceFunction create, const char16_t* name)
      : m_clsid(rclsid), m_result(ComRegisterClass(rclsid, create, name)) {}
  ~ComClassRegistration() {
    // Nothing is left to tell at the end of the library's lifetime.
    if (SUCCEEDED(m_result)) static_cast<void>(ComUnregisterClass(m_clsid));
  }
  ComClassRegistration(const ComClassRegistration&) = delete;
  ComClassRegistration& operator=(const ComClassRegistration&) = delete;
  [[nodiscard]] HRESULT Result() const { return m_result; }

 private:
  CLSID m_clsid;
  HRESULT m_result;
};
