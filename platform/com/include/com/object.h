// ComObject: IUnknown for our own COM classes.
//
//   class Foo final : public ComObject<Foo, IFoo, IBar> {
//    public:
//     explicit Foo(int start) : m_value(start) {}
//     STDMETHODIMP DoIt(LONG value) override { ... }
//     ...
//   };
//   CComPtr<Foo> foo = Foo::Make(42);                       // NULL when out of memory
//   static ComClassRegistration s_reg(CLSID_Foo, ComCreateObject<Foo>, u"Foo");
//
// ComObject derives from the listed interfaces and answers QueryInterface
// for each of them and for every interface they derive from (declared with
// RAVELIN_COM_INTERFACE), IUnknown through the first one. The count is
// atomic; the last Release deletes the object. Objects are made only by
// Make (the new object's one reference goes to the returned pointer), never
// on the stack. Make and ComCreateObject catch exceptions from the
// constructor: nothing throws across the COM boundary.
#pragma once

#include <com/classtable.h>
#include <com/ptr.h>
#include <com/unknown.h>

#include <atomic>
#include <new>
#include <type_traits>

template <class Derived, class First, class... Rest>
class ComObject : public First, public Rest... {
 public:
  ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;
  virtual ~ComObject() = default;

  template <class... Args>
  static CComPtr<Derived> Make(Args&&... args) {
    CComPtr<Derived> made;
    try {
      made.Attach(new Derived(std::forward<Args>(args)...));
    } catch (...) {
    }
    return made;
  }

  HRESULT QueryInterface(REFIID riid, void** ppvObject) override {
    if (ppvObject == nullptr) return E_POINTER;
    Derived* self = static_cast<Derived*>(this);
    void* found = FindInChain<First>(static_cast<First*>(self), riid);
    ((found = found != nullptr ? found : FindInChain<Rest>(static_cast<Rest*>(self), riid)), ...);
    *ppvObject = found;
    if (found == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override {
    const ULONG left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }

 protected:
  // The object's identity, for handing out IUnknown pointers.
  IUnknown* GetUnknown() { return static_cast<First*>(static_cast<Derived*>(this)); }

 private:
  template <class I>
  static void* FindInChain(I* object, REFIID riid) {
    if (riid == ComIidOf<I>()) return object;
    using Base = typename ComInterfaceBase<I>::type;
    if constexpr (!std::is_void_v<Base>) {
      return FindInChain<Base>(static_cast<Base*>(object), riid);
    } else {
      return nullptr;
    }
  }

  std::atomic<ULONG> m_refs{1};
};

// A class-table creation function for a ComObject class with a default
// constructor; the class cannot be aggregated.
template <class T>
[[nodiscard]] HRESULT ComCreateObject(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
  CComPtr<T> object = T::Make();
  if (!object) return E_OUTOFMEMORY;
  return object->QueryInterface(riid, ppv);
}
