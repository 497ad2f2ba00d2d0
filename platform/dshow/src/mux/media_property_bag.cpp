// The media property bag: names with VARIANT values, kept in the order they
// were first written, for IPersistMediaPropertyBag::Load and Save.
#include <com/object.h>
#include <dshow/dshow.h>

#include <string>
#include <vector>

namespace dshow {

namespace {

// Keeps its entries in a vector that Find searches from the front, and EnumProperty's index is the
// position in it. Each stored VARIANT is the bag's own copy, cleared when it is replaced or when
// the bag is destroyed. Replacing a value keeps the entry's position.
class MediaPropertyBag final : public ComObject<MediaPropertyBag, IMediaPropertyBag> {
 public:
  ~MediaPropertyBag() override {
    for (Entry& entry : m_entries) VariantClear(&entry.value);
  }

  STDMETHODIMP Read(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog* pErrorLog) override {
    (void)pErrorLog;
    if (pszPropName == nullptr || pVar == nullptr) return E_POINTER;
    const Entry* entry = Find(pszPropName);
    if (entry == nullptr) return E_INVALIDARG;
    // A caller asking for a type gets it only when it is the stored one.
    if (pVar->vt != VT_EMPTY && pVar->vt != entry->value.vt) return DISP_E_TYPEMISMATCH;
    // On input only the type field of pVar is used. VariantCopy frees what its destination holds,
    // so the destination must be reset before it is filled.
    VariantInit(pVar);
    return VariantCopy(pVar, &entry->value);
  }

  STDMETHODIMP Write(LPCOLESTR pszPropName, VARIANT* pVar) override {
    if (pszPropName == nullptr || pVar == nullptr) return E_POINTER;
    VARIANT copy;
    VariantInit(&copy);
    // Copying before the lookup means that a failed copy leaves the stored value intact.
    const HRESULT hr = VariantCopy(&copy, pVar);
    if (FAILED(hr)) return hr;
    if (Entry* entry = Find(pszPropName)) {
      VariantClear(&entry->value);
      // Plain assignment hands the copy's contents to the entry, so the copy must not be cleared
      // afterwards.
      entry->value = copy;
      return S_OK;
    }
    try {
      m_entries.push_back({pszPropName, copy});
    } catch (...) {
      // The entry was not added, so the copy still belongs to this call.
      VariantClear(&copy);
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  STDMETHODIMP EnumProperty(ULONG iProperty, VARIANT* pvarPropertyName, VARIANT* pvarPropertyValue) override {
    if (pvarPropertyName == nullptr || pvarPropertyValue == nullptr) return E_POINTER;
    // ReadInfoEntries takes this result as the end of the enumeration.
    if (iProperty >= m_entries.size()) return E_INVALIDARG;
    const Entry& entry = m_entries[iProperty];
    VariantInit(pvarPropertyName);
    VariantInit(pvarPropertyValue);
    pvarPropertyName->bstrVal = SysAllocStringLen(entry.name.data(), static_cast<UINT>(entry.name.size()));
    if (pvarPropertyName->bstrVal == nullptr) return E_OUTOFMEMORY;
    // The type is set only once the string exists; after a failed allocation the name stays
    // VT_EMPTY.
    pvarPropertyName->vt = VT_BSTR;
    const HRESULT hr = VariantCopy(pvarPropertyValue, &entry.value);
    if (FAILED(hr)) VariantClear(pvarPropertyName);
    return hr;
  }

 private:
  struct Entry {
    std::u16string name;
    VARIANT value;
  };

  Entry* Find(LPCOLESTR name) {
    for (Entry& entry : m_entries) {
      if (entry.name == name) return &entry;
    }
    return nullptr;
  }

  std::vector<Entry> m_entries;
};

const ComClassRegistration s_bag(CLSID_MediaPropertyBag, ComCreateObject<MediaPropertyBag>, u"Media Property Bag");

}  // namespace

}  // namespace dshow
