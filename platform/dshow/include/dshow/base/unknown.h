// CUnknown: the IUnknown of the filter base classes, with a non-delegating
// IUnknown so that objects can be aggregated and pins can hand their
// reference counting to their filter.
//
//   class CFoo : public CUnknown, public IFoo {
//    public:
//     CFoo(LPUNKNOWN pUnk, HRESULT* phr) : CUnknown(u"Foo", pUnk) {}
//     DECLARE_IUNKNOWN
//     STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
//       if (riid == IID_IFoo) return GetInterface(static_cast<IFoo*>(this), ppv);
//       return CUnknown::NonDelegatingQueryInterface(riid, ppv);
//     }
//   };
//   static ComClassRegistration s_foo(CLSID_Foo, CUnknown::CreateInstance<CFoo>, u"Foo");
//
// The count starts at 0; the first NonDelegatingQueryInterface takes the
// first reference, and the last NonDelegatingRelease deletes the object.
#pragma once

#include <com/guard.h>
#include <com/unknown.h>

#include <atomic>
#include <new>
#include <string>

struct INonDelegatingUnknown {
  virtual HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG NonDelegatingAddRef() = 0;
  virtual ULONG NonDelegatingRelease() = 0;

 protected:
  ~INonDelegatingUnknown() = default;
};

// Hands out pUnk as *ppv with one more reference (through pUnk, so the
// controlling object counts it).
[[nodiscard]] HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv);

class CUnknown : public INonDelegatingUnknown {
 public:
  // pUnk: the controlling object when aggregated (or a pin's filter); NULL for a
  // stand-alone object.
  CUnknown(const WCHAR* pName, LPUNKNOWN pUnk);
  CUnknown(const WCHAR* pName, LPUNKNOWN pUnk, HRESULT* phr) : CUnknown(pName, pUnk) { (void)phr; }
  CUnknown(const CUnknown&) = delete;
  CUnknown& operator=(const CUnknown&) = delete;
  virtual ~CUnknown() = default;

  // The IUnknown that counts this object's references and answers its queries.
  LPUNKNOWN GetOwner() const { return m_pUnknown; }
  const WCHAR* ObjectName() const { return m_objectName.c_str(); }

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  ULONG NonDelegatingAddRef() override;
  ULONG NonDelegatingRelease() override;

  // A class-table creation function for a class with a (LPUNKNOWN, HRESULT*)
  // constructor: aggregation is supported (riid must then be IID_IUnknown, which
  // the class factory checks).
  template <class T>
  [[nodiscard]] static HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    HRESULT hr = S_OK;
    T* object = nullptr;
    const HRESULT made = ComGuard([&] { object = new T(pUnkOuter, &hr); });
    if (FAILED(made)) return made;
    INonDelegatingUnknown* inner = object;
    inner->NonDelegatingAddRef();
    if (SUCCEEDED(hr)) hr = inner->NonDelegatingQueryInterface(riid, ppv);
    inner->NonDelegatingRelease();
    return hr;
  }

 protected:
  std::atomic<LONG> m_cRef{0};

 private:
  // The object's own IUnknown when it is not aggregated.
  class Inner final : public IUnknown {
   public:
    explicit Inner(CUnknown* owner) : m_owner(owner) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return m_owner->NonDelegatingQueryInterface(riid, ppv); }
    ULONG AddRef() override { return m_owner->NonDelegatingAddRef(); }
    ULONG Release() override { return m_owner->NonDelegatingRelease(); }

   private:
    CUnknown* m_owner;
  };

  std::u16string m_objectName;
  Inner m_inner;
  LPUNKNOWN m_pUnknown;
};

// The IUnknown methods of a CUnknown-derived class: all go to GetOwner().
#define DECLARE_IUNKNOWN                                                                                          \
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); } \
  STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }                                         \
  STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }
