// The standard format enumerator that data objects hand out.
#include <com/object.h>
#include <win32ui/ole_dragdrop.h>

#include <vector>

namespace {

// Walks a private copy of the formats, so later changes to the caller's array do not show. at_
// stays between 0 and the size.
class FormatEnumerator final : public ComObject<FormatEnumerator, IEnumFORMATETC> {
 public:
  FormatEnumerator(std::vector<FORMATETC> formats, size_t at) : formats_(std::move(formats)), at_(at) {}

  STDMETHODIMP Next(ULONG celt, FORMATETC* rgelt, ULONG* pceltFetched) override {
    // The count may be left out only when one item is asked for, as S_OK or S_FALSE then tells the
    // whole story.
    if (rgelt == nullptr || (celt != 1 && pceltFetched == nullptr)) return E_INVALIDARG;
    ULONG fetched = 0;
    while (fetched < celt && at_ < formats_.size()) rgelt[fetched++] = formats_[at_++];
    if (pceltFetched != nullptr) *pceltFetched = fetched;
    return fetched == celt ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG celt) override {
    // Compared with what is left, so at_ cannot pass the end: with 5 formats and at_ 3, Skip(4)
    // stops at 5 and returns S_FALSE.
    const size_t left = formats_.size() - at_;
    at_ += celt < left ? celt : left;
    return celt <= left ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    at_ = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumFORMATETC** ppenum) override {
    if (ppenum == nullptr) return E_POINTER;
    // The copy starts at the same position and moves on its own from there.
    CComPtr<FormatEnumerator> copy = FormatEnumerator::Make(formats_, at_);
    *ppenum = copy.Detach();
    return *ppenum != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::vector<FORMATETC> formats_;
  size_t at_;
};

}  // namespace

HRESULT SHCreateStdEnumFmtEtc(UINT cfmt, const FORMATETC afmt[], IEnumFORMATETC** ppenumFormatEtc) {
  if (ppenumFormatEtc == nullptr) return E_INVALIDARG;
  *ppenumFormatEtc = nullptr;
  if (cfmt > 0 && afmt == nullptr) return E_INVALIDARG;
  std::vector<FORMATETC> formats;
  // An allocation failure must not leave a COM-style call as a C++ exception.
  try {
    formats.assign(afmt, afmt + cfmt);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  // The layer has no target devices: none is carried over.
  for (FORMATETC& f : formats) f.ptd = nullptr;
  CComPtr<FormatEnumerator> made = FormatEnumerator::Make(std::move(formats), 0);
  *ppenumFormatEtc = made.Detach();
  return *ppenumFormatEtc != nullptr ? S_OK : E_OUTOFMEMORY;
}
