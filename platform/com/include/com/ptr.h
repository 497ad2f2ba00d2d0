// COM smart pointers: CComPtr<T> holds one reference to a T; CComQIPtr<T>
// also takes any interface pointer and asks it for T (by ComIidOf<T>).
//
//   CComPtr<IFoo> foo;
//   HRESULT hr = foo.CoCreateInstance(CLSID_Foo);        // or CoCreateInstance(..., IID_PPV_ARGS(&foo))
//   CComQIPtr<IBar> bar(foo);                             // NULL when foo has no IBar
//   CComPtr<IBar> bar2;
//   hr = foo->QueryInterface(IID_PPV_ARGS(&bar2));
//
// T only needs AddRef and Release; the IID is looked up only by the members
// that ask for an interface. operator& is for out-parameters: it releases
// the current pointer first, so a filled pointer is never leaked.
#pragma once

#include <com/classtable.h>
#include <com/unknown.h>

#include <memory>
#include <utility>

template <class T>
class CComPtr {
 public:
  T* p = nullptr;

  CComPtr() = default;
  CComPtr(std::nullptr_t) {}
  CComPtr(T* other) : p(other) {
    if (p != nullptr) p->AddRef();
  }
  CComPtr(const CComPtr& other) : CComPtr(other.p) {}
  CComPtr(CComPtr&& other) noexcept : p(std::exchange(other.p, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  CComPtr(const CComPtr<U>& other) : CComPtr(static_cast<T*>(other.p)) {}
  ~CComPtr() { Release(); }

  CComPtr& operator=(T* other) {
    if (other != nullptr) other->AddRef();
    Attach(other);
    return *this;
  }
  CComPtr& operator=(const CComPtr& other) { return *this = other.p; }
  CComPtr& operator=(CComPtr&& other) noexcept {
    if (this != std::addressof(other)) Attach(std::exchange(other.p, nullptr));
    return *this;
  }
  CComPtr& operator=(std::nullptr_t) {
    Release();
    return *this;
  }

  operator T*() const { return p; }
  T& operator*() const { return *p; }
  T* operator->() const { return p; }
  T** operator&() {
    Release();
    return &p;
  }
  bool operator!() const { return p == nullptr; }

  // Drops the reference (if any) and becomes NULL.
  void Release() {
    if (T* old = std::exchange(p, nullptr)) old->Release();
  }
  // Takes over a reference the caller owns.
  void Attach(T* other) {
    T* old = std::exchange(p, other);
    if (old != nullptr) old->Release();
  }
  // Gives up the reference without releasing it.
  T* Detach() { return std::exchange(p, nullptr); }

  // Hands out another reference; E_POINTER for a NULL out-pointer.
  [[nodiscard]] HRESULT CopyTo(T** out) const {
    if (out == nullptr) return E_POINTER;
    *out = p;
    if (p != nullptr) p->AddRef();
    return S_OK;
  }

  template <class Q>
  [[nodiscard]] HRESULT QueryInterface(Q** out) const {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (p == nullptr) return E_POINTER;
    return p->QueryInterface(ComIidOf<Q>(), reinterpret_cast<void**>(out));
  }

  [[nodiscard]] HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter = nullptr,
                                         DWORD dwClsContext = CLSCTX_ALL) {
    Release();
    return ::CoCreateInstance(rclsid, pUnkOuter, dwClsContext, ComIidOf<T>(), reinterpret_cast<void**>(&p));
  }

  // True when both pointers lead to the same object (compared by IUnknown).
  bool IsEqualObject(IUnknown* other) const {
    if (p == nullptr || other == nullptr) return p == nullptr && other == nullptr;
    IUnknown* a = nullptr;
    IUnknown* b = nullptr;
    p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
    other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
    const bool same = a != nullptr && a == b;
    if (a != nullptr) a->Release();
    if (b != nullptr) b->Release();
    return same;
  }
};

template <class T>
class CComQIPtr : public CComPtr<T> {
 public:
  CComQIPtr() = default;
  CComQIPtr(std::nullptr_t) {}
  CComQIPtr(T* other) : CComPtr<T>(other) {}
  CComQIPtr(const CComQIPtr& other) : CComPtr<T>(other.p) {}
  CComQIPtr(IUnknown* other) { Query(other); }
  template <class U, class = std::enable_if_t<!std::is_convertible_v<U*, T*>>>
  CComQIPtr(const CComPtr<U>& other) {
    Query(other.p);
  }

  CComQIPtr& operator=(T* other) {
    CComPtr<T>::operator=(other);
    return *this;
  }
  CComQIPtr& operator=(const CComQIPtr& other) {
    CComPtr<T>::operator=(other.p);
    return *this;
  }
  CComQIPtr& operator=(IUnknown* other) {
    CComPtr<T> previous;
    previous.Attach(this->Detach());  // released after the query, so other may be held only by us
    Query(other);
    return *this;
  }

 private:
  void Query(IUnknown* other) {
    if (other != nullptr) other->QueryInterface(ComIidOf<T>(), reinterpret_cast<void**>(&this->p));
  }
};

// CComQIPtr<IUnknown> is the plain pointer: every interface converts to it.
template <>
class CComQIPtr<IUnknown> : public CComPtr<IUnknown> {
 public:
  using CComPtr<IUnknown>::CComPtr;
  using CComPtr<IUnknown>::operator=;
};
