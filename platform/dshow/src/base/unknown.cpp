/*
 * Provides reference counting and interface lookup for COM objects that can be aggregated, with
 * the object's own inner unknown standing in when no outer one is given.
 */
#include <dshow/base/unknown.h>

HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = pUnk;
  pUnk->AddRef();
  return S_OK;
}

CUnknown::CUnknown(const WCHAR* pName, LPUNKNOWN pUnk)
    : m_objectName(pName != nullptr ? pName : u""), m_inner(this), m_pUnknown(pUnk != nullptr ? pUnk : &m_inner) {}

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  // Hands out m_inner and not m_pUnknown, so an outer object gets hold of this object itself and
  // not of its own unknown.
  if (riid == IID_IUnknown) {
    *ppv = static_cast<IUnknown*>(&m_inner);
    NonDelegatingAddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() { return static_cast<ULONG>(++m_cRef); }

ULONG CUnknown::NonDelegatingRelease() {
  const LONG left = --m_cRef;
  if (left == 0) {
    // Guards against a release from the destructor deleting the object twice.
    m_cRef = 1;
    delete this;
    return 0;
  }
  return static_cast<ULONG>(left);
}
