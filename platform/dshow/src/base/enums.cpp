/*
 * Walks a filter's pins and a pin's media types for COM callers. The pin enumerator works on a
 * list of referenced pins taken at construction and again on Reset, so later changes to the filter
 * do not disturb a walk. The media type enumerator keeps only an index and asks the pin afresh at
 * each step. Both hold a reference to the object they walk until they are destroyed.
 */
#include <dshow/base/enums.h>
#include <dshow/base/pin.h>

#include <algorithm>

// --- CEnumPins --------------------------------------------------------------

CEnumPins::CEnumPins(CBaseFilter* pFilter) : m_pFilter(pFilter) {
  m_pFilter->AddRef();
  Snapshot();
}

CEnumPins::~CEnumPins() {
  for (IPin* pin : m_pins) pin->Release();
  m_pFilter->Release();
}

// Also serves Reset, so the references of the previous list are dropped first. GetPin's pointer
// gets a reference of its own here, which keeps a listed pin usable even if the filter drops it.
void CEnumPins::Snapshot() {
  for (IPin* pin : m_pins) pin->Release();
  m_pins.clear();
  for (int i = 0, n = m_pFilter->GetPinCount(); i < n; ++i) {
    CBasePin* pin = m_pFilter->GetPin(i);
    if (pin == nullptr) continue;
    pin->AddRef();
    m_pins.push_back(pin);
  }
  m_position = 0;
}

STDMETHODIMP CEnumPins::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IEnumPins) {
    *ppv = static_cast<IEnumPins*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEnumPins::AddRef() { return ++m_cRef; }

STDMETHODIMP_(ULONG) CEnumPins::Release() {
  const ULONG left = --m_cRef;
  if (left == 0) delete this;
  return left;
}

STDMETHODIMP CEnumPins::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) {
  if (ppPins == nullptr) return E_POINTER;
  // Without pcFetched a caller could not tell how many entries were filled, so NULL is accepted
  // only for a single pin, where the return code says it.
  if (pcFetched == nullptr && cPins != 1) return E_INVALIDARG;
  ULONG fetched = 0;
  while (fetched < cPins && m_position < m_pins.size()) {
    ppPins[fetched] = m_pins[m_position++];
    ppPins[fetched]->AddRef();
    ++fetched;
  }
  if (pcFetched != nullptr) *pcFetched = fetched;
  // A short count is not an error: with three pins and the position at 2, Next(2) stores one pin,
  // sets *pcFetched to 1 and returns S_FALSE.
  return fetched == cPins ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumPins::Skip(ULONG cPins) {
  const size_t left = m_pins.size() - m_position;
  // Stops at the end of the list: Skip(5) with two pins left moves by two and returns S_FALSE.
  m_position += std::min<size_t>(left, cPins);
  return cPins <= left ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumPins::Reset() {
  Snapshot();
  return S_OK;
}

STDMETHODIMP CEnumPins::Clone(IEnumPins** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  auto* copy = new (std::nothrow) CEnumPins(m_pFilter);
  if (copy == nullptr) return E_OUTOFMEMORY;
  // The copy takes its own new snapshot, which may be shorter than ours, so the position is
  // limited to its size.
  copy->m_position = std::min(m_position, copy->m_pins.size());
  *ppEnum = copy;
  return S_OK;
}

// --- CEnumMediaTypes --------------------------------------------------------

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pPin) : m_pPin(pPin) { m_pPin->AddRef(); }

CEnumMediaTypes::~CEnumMediaTypes() { m_pPin->Release(); }

STDMETHODIMP CEnumMediaTypes::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IEnumMediaTypes) {
    *ppv = static_cast<IEnumMediaTypes*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEnumMediaTypes::AddRef() { return ++m_cRef; }

STDMETHODIMP_(ULONG) CEnumMediaTypes::Release() {
  const ULONG left = --m_cRef;
  if (left == 0) delete this;
  return left;
}

STDMETHODIMP CEnumMediaTypes::Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) {
  if (ppMediaTypes == nullptr) return E_POINTER;
  if (pcFetched == nullptr && cMediaTypes != 1) return E_INVALIDARG;
  ULONG fetched = 0;
  while (fetched < cMediaTypes) {
    CMediaType type;
    // Any result but S_OK, including success codes, ends the list.
    if (m_pPin->GetMediaType(m_position, &type) != S_OK) break;
    ++m_position;
    // The local type frees its format block at the end of the round, so the caller gets a separate
    // task-memory copy.
    AM_MEDIA_TYPE* copy = CreateMediaType(&type);
    if (copy == nullptr) break;
    ppMediaTypes[fetched++] = copy;
  }
  if (pcFetched != nullptr) *pcFetched = fetched;
  return fetched == cMediaTypes ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumMediaTypes::Skip(ULONG cMediaTypes) {
  while (cMediaTypes > 0) {
    CMediaType type;
    // There is no count to compare with, so each type is fetched just to learn whether it exists.
    // A short skip leaves the position at the end.
    if (m_pPin->GetMediaType(m_position, &type) != S_OK) return S_FALSE;
    ++m_position;
    --cMediaTypes;
  }
  return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Reset() {
  m_position = 0;
  return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  auto* copy = new (std::nothrow) CEnumMediaTypes(m_pPin);
  if (copy == nullptr) return E_OUTOFMEMORY;
  // Needs no limit: a position past the pin's last type just makes Next return S_FALSE.
  copy->m_position = m_position;
  *ppEnum = copy;
  return S_OK;
}
