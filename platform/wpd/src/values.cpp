// Value sets, key collections and variant collections.
#include <wpd/values.h>

#include <com/object.h>

#include <vector>

namespace {

// A variant that frees what it holds.
struct OwnedVariant {
  PROPVARIANT value;
  OwnedVariant() { PropVariantInit(&value); }
  OwnedVariant(const OwnedVariant&) = delete;
  OwnedVariant& operator=(const OwnedVariant&) = delete;
  // Takes over the pointer inside the variant and empties the source, since otherwise both
  // destructors would free the same block.
  OwnedVariant(OwnedVariant&& other) noexcept : value(other.value) { PropVariantInit(&other.value); }
  // Frees the value held so far before taking the new one. Without the self check, a self-move
  // would free the block and lose the value.
  OwnedVariant& operator=(OwnedVariant&& other) noexcept {
    if (this != &other) {
      (void)PropVariantClear(&value);
      value = other.value;
      PropVariantInit(&other.value);
    }
    return *this;
  }
  ~OwnedVariant() { (void)PropVariantClear(&value); }
};

class Values final : public ComObject<Values, IPortableDeviceValues> {
 public:
  STDMETHODIMP GetCount(DWORD* pcelt) override {
    if (pcelt == nullptr) return E_POINTER;
    *pcelt = static_cast<DWORD>(m_items.size());
    return S_OK;
  }
  // Either output may be null when the caller wants only the other half of the entry. A value
  // handed out is a deep copy, which the caller clears.
  STDMETHODIMP GetAt(DWORD index, PROPERTYKEY* pKey, PROPVARIANT* pValue) override {
    if (index >= m_items.size()) return E_INVALIDARG;
    if (pKey != nullptr) *pKey = m_items[index].key;
    return pValue == nullptr ? S_OK : PropVariantCopy(pValue, &m_items[index].value.value);
  }
  // Keeps at most one entry for a key: an existing one is replaced where it stands, so its index
  // does not change, and a new one goes to the end.
  STDMETHODIMP SetValue(REFPROPERTYKEY key, const PROPVARIANT* pValue) override {
    if (pValue == nullptr) return E_POINTER;
    OwnedVariant copy;
    // Copied before the search, so a type PropVariantCopy refuses, or a failed allocation, leaves
    // the old value in place.
    const HRESULT hr = PropVariantCopy(&copy.value, pValue);
    if (FAILED(hr)) return hr;
    for (Item& item : m_items)
      if (item.key == key) {
        item.value = std::move(copy);
        return S_OK;
      }
    m_items.push_back(Item{key, std::move(copy)});
    return S_OK;
  }
  STDMETHODIMP GetValue(REFPROPERTYKEY key, PROPVARIANT* pValue) override {
    if (pValue == nullptr) return E_POINTER;
    const PROPVARIANT* found = Find(key);
    // A missing key still leaves the caller with an initialised VT_EMPTY variant, so clearing it
    // afterwards is harmless.
    if (found == nullptr) {
      PropVariantInit(pValue);
      return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    }
    return PropVariantCopy(pValue, found);
  }
  // The local variant only borrows the caller's text for the call. SetValue stores its own
  // duplicate, so v must not be cleared here: that would free a string this method does not own.
  STDMETHODIMP SetStringValue(REFPROPERTYKEY key, LPCWSTR Value) override {
    if (Value == nullptr) return E_POINTER;
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_LPWSTR;
    v.pwszVal = const_cast<LPWSTR>(Value);
    return SetValue(key, &v);
  }
  // Hands out a fresh duplicate that the caller frees with CoTaskMemFree. The output is null on
  // each failure past the null check.
  STDMETHODIMP GetStringValue(REFPROPERTYKEY key, LPWSTR* pValue) override {
    if (pValue == nullptr) return E_POINTER;
    *pValue = nullptr;
    const PROPVARIANT* found = Find(key);
    if (found == nullptr) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    if (found->vt != VT_LPWSTR) return DISP_E_BADVARTYPE;
    *pValue = PropCoTaskMemStrDup(found->pwszVal);
    return *pValue != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP SetUnsignedIntegerValue(REFPROPERTYKEY key, ULONG Value) override {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_UI4;
    v.ulVal = Value;
    return SetValue(key, &v);
  }
  // Accepts VT_UI4 only. A value stored as VT_UI8 is refused rather than cut to 32 bits, even when
  // it would fit; on failure the output is left as it was.
  STDMETHODIMP GetUnsignedIntegerValue(REFPROPERTYKEY key, ULONG* pValue) override {
    if (pValue == nullptr) return E_POINTER;
    const PROPVARIANT* found = Find(key);
    if (found == nullptr) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    if (found->vt != VT_UI4) return DISP_E_BADVARTYPE;
    *pValue = found->ulVal;
    return S_OK;
  }
  STDMETHODIMP SetUnsignedLargeIntegerValue(REFPROPERTYKEY key, ULONGLONG Value) override {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_UI8;
    v.uhVal.QuadPart = Value;
    return SetValue(key, &v);
  }
  STDMETHODIMP GetUnsignedLargeIntegerValue(REFPROPERTYKEY key, ULONGLONG* pValue) override {
    if (pValue == nullptr) return E_POINTER;
    const PROPVARIANT* found = Find(key);
    if (found == nullptr) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    // A 32-bit value widens without loss, so a size stored with SetUnsignedIntegerValue can be
    // read here too. The reverse does not hold: GetUnsignedIntegerValue refuses VT_UI8.
    if (found->vt == VT_UI4) {
      *pValue = found->ulVal;
      return S_OK;
    }
    if (found->vt != VT_UI8) return DISP_E_BADVARTYPE;
    *pValue = found->uhVal.QuadPart;
    return S_OK;
  }
  STDMETHODIMP SetBoolValue(REFPROPERTYKEY key, BOOL Value) override {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_BOOL;
    // Any nonzero BOOL is stored as VARIANT_TRUE, which is -1 and not 1. GetBoolValue compares
    // with VARIANT_FALSE, so a caller gets back 1 or 0: storing 5 reads as 1.
    v.boolVal = Value ? VARIANT_TRUE : VARIANT_FALSE;
    return SetValue(key, &v);
  }
  STDMETHODIMP GetBoolValue(REFPROPERTYKEY key, BOOL* pValue) override {
    if (pValue == nullptr) return E_POINTER;
    const PROPVARIANT* found = Find(key);
    if (found == nullptr) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    if (found->vt != VT_BOOL) return DISP_E_BADVARTYPE;
    *pValue = found->boolVal != VARIANT_FALSE;
    return S_OK;
  }
  STDMETHODIMP SetGuidValue(REFPROPERTYKEY key, REFGUID Value) override {
    // puuid is a non-const pointer, so it points at a local copy instead of the caller's const
    // GUID. SetValue duplicates the GUID before the local goes out of scope.
    CLSID copy = Value;
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_CLSID;
    v.puuid = &copy;
    return SetValue(key, &v);
  }
  STDMETHODIMP GetGuidValue(REFPROPERTYKEY key, GUID* pValue) override {
    if (pValue == nullptr) return E_POINTER;
    const PROPVARIANT* found = Find(key);
    if (found == nullptr) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    if (found->vt != VT_CLSID || found->puuid == nullptr) return DISP_E_BADVARTYPE;
    *pValue = *found->puuid;
    return S_OK;
  }
  // Stops at the first match, which is enough because SetValue never adds a key twice. Entries
  // behind the removed one move down by one index.
  STDMETHODIMP RemoveValue(REFPROPERTYKEY key) override {
    for (auto it = m_items.begin(); it != m_items.end(); ++it)
      if (it->key == key) {
        m_items.erase(it);
        return S_OK;
      }
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }
  STDMETHODIMP Clear() override {
    m_items.clear();
    return S_OK;
  }

 private:
  struct Item {
    PROPERTYKEY key;
    OwnedVariant value;
  };
  // The pointer leads into m_items and stays owned by it. It holds only until the next call that
  // changes the set, so the getters copy from it at once.
  const PROPVARIANT* Find(REFPROPERTYKEY key) const {
    for (const Item& item : m_items)
      if (item.key == key) return &item.value.value;
    return nullptr;
  }
  // In order of first insertion; GetAt indexes straight into it. Lookup by key is a linear scan.
  std::vector<Item> m_items;
};

// A plain ordered list of keys. Unlike Values it does not look for duplicates, so a key added
// twice is counted and returned twice.
class KeyCollection final : public ComObject<KeyCollection, IPortableDeviceKeyCollection> {
 public:
  STDMETHODIMP GetCount(DWORD* pcElems) override {
    if (pcElems == nullptr) return E_POINTER;
    *pcElems = static_cast<DWORD>(m_keys.size());
    return S_OK;
  }
  STDMETHODIMP GetAt(DWORD dwIndex, PROPERTYKEY* pKey) override {
    if (pKey == nullptr) return E_POINTER;
    if (dwIndex >= m_keys.size()) return E_INVALIDARG;
    *pKey = m_keys[dwIndex];
    return S_OK;
  }
  STDMETHODIMP Add(REFPROPERTYKEY Key) override {
    m_keys.push_back(Key);
    return S_OK;
  }
  STDMETHODIMP Clear() override {
    m_keys.clear();
    return S_OK;
  }
  // The keys behind the removed one shift down, so a caller removing several by index should go
  // from the highest to the lowest.
  STDMETHODIMP RemoveAt(DWORD dwIndex) override {
    if (dwIndex >= m_keys.size()) return E_INVALIDARG;
    m_keys.erase(m_keys.begin() + dwIndex);
    return S_OK;
  }

 private:
  std::vector<PROPERTYKEY> m_keys;
};

// An ordered list of variants, each owned by its OwnedVariant element. Copies are made on the way
// in and on the way out, so no caller shares a string or GUID block with the collection.
class PropVariantCollection final : public ComObject<PropVariantCollection, IPortableDevicePropVariantCollection> {
 public:
  STDMETHODIMP GetCount(DWORD* pcElems) override {
    if (pcElems == nullptr) return E_POINTER;
    *pcElems = static_cast<DWORD>(m_items.size());
    return S_OK;
  }
  STDMETHODIMP GetAt(DWORD dwIndex, PROPVARIANT* pValue) override {
    if (pValue == nullptr) return E_POINTER;
    if (dwIndex >= m_items.size()) return E_INVALIDARG;
    return PropVariantCopy(pValue, &m_items[dwIndex].value);
  }
  STDMETHODIMP Add(const PROPVARIANT* pValue) override {
    if (pValue == nullptr) return E_POINTER;
    // If the copy fails nothing is appended and indices stay as they were. Once it succeeds, the
    // move into the vector leaves this local empty, so its destructor frees nothing.
    OwnedVariant copy;
    const HRESULT hr = PropVariantCopy(&copy.value, pValue);
    if (FAILED(hr)) return hr;
    m_items.push_back(std::move(copy));
    return S_OK;
  }
  STDMETHODIMP Clear() override {
    m_items.clear();
    return S_OK;
  }
  STDMETHODIMP RemoveAt(DWORD dwIndex) override {
    if (dwIndex >= m_items.size()) return E_INVALIDARG;
    m_items.erase(m_items.begin() + dwIndex);
    return S_OK;
  }

 private:
  std::vector<OwnedVariant> m_items;
};

// Creates a T and returns it as its interface I. The output is nulled before creation, so a caller
// never sees a stale pointer after a failure.
template <class T, class I>
[[nodiscard]] HRESULT MakeInto(I** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // Holds the new object until Detach passes its reference to the caller without releasing it.
  CComPtr<T> made = T::Make();
  if (!made) return E_OUTOFMEMORY;
  *out = made.Detach();
  return S_OK;
}

// Namespace-scope objects, so their constructors run during static initialisation. Each pairs a
// class id with the ComCreateObject function for its class.
ComClassRegistration s_valuesClass(CLSID_PortableDeviceValues, ComCreateObject<Values>, u"PortableDeviceValues");
ComClassRegistration s_keysClass(CLSID_PortableDeviceKeyCollection, ComCreateObject<KeyCollection>,
                                 u"PortableDeviceKeyCollection");
ComClassRegistration s_variantsClass(CLSID_PortableDevicePropVariantCollection, ComCreateObject<PropVariantCollection>,
                                     u"PortableDevicePropVariantCollection");

}  // namespace

// These three build the same classes as the registrations above, but directly, with no class id
// lookup.
HRESULT WpdCreateValues(IPortableDeviceValues** ppValues) { return MakeInto<Values>(ppValues); }
HRESULT WpdCreateKeyCollection(IPortableDeviceKeyCollection** ppKeys) { return MakeInto<KeyCollection>(ppKeys); }
HRESULT WpdCreatePropVariantCollection(IPortableDevicePropVariantCollection** ppCollection) {
  return MakeInto<PropVariantCollection>(ppCollection);
}
