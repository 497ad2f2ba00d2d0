// Property variants: init, clear, deep copy.
#include <wpd/propvariant.h>

#include <com/taskmem.h>
#include <win32/unicode.h>

#include <cstring>

// Overwrites whatever was there without freeing it, so a variant that still owns a string or CLSID
// block goes through PropVariantClear instead.
void PropVariantInit(PROPVARIANT* pvar) {
  if (pvar == nullptr) return;
  std::memset(pvar, 0, sizeof(*pvar));
  pvar->vt = VT_EMPTY;
}

// Frees the block for the two types that own one here, then resets to VT_EMPTY so that clearing
// the same variant twice frees nothing the second time.
HRESULT PropVariantClear(PROPVARIANT* pvar) {
  if (pvar == nullptr) return E_INVALIDARG;
  if (pvar->vt == VT_LPWSTR) CoTaskMemFree(pvar->pwszVal);
  if (pvar->vt == VT_CLSID) CoTaskMemFree(pvar->puuid);
  PropVariantInit(pvar);
  return S_OK;
}

// A null text becomes an allocated empty string, which leaves a null result to mean out of memory
// and nothing else.
LPWSTR PropCoTaskMemStrDup(LPCWSTR text) {
  const size_t length = text == nullptr ? 0 : win32::WideLength(text);
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((length + 1) * sizeof(WCHAR)));
  if (copy == nullptr) return nullptr;
  if (length != 0) std::memcpy(copy, text, length * sizeof(WCHAR));
  copy[length] = 0;
  return copy;
}

// Builds the result in a local and assigns it last. The old content of pvarDest is overwritten,
// not freed; after a failed allocation or an unsupported type it is VT_EMPTY.
HRESULT PropVariantCopy(PROPVARIANT* pvarDest, const PROPVARIANT* pvarSrc) {
  if (pvarDest == nullptr || pvarSrc == nullptr) return E_INVALIDARG;
  PROPVARIANT copy = *pvarSrc;
  switch (pvarSrc->vt) {
    case VT_EMPTY:
    case VT_ERROR:
    case VT_UI4:
    case VT_UI8:
    case VT_BOOL: break;
    case VT_LPWSTR:
      copy.pwszVal = PropCoTaskMemStrDup(pvarSrc->pwszVal);
      if (copy.pwszVal == nullptr) {
        PropVariantInit(pvarDest);
        return E_OUTOFMEMORY;
      }
      break;
    case VT_CLSID:
      copy.puuid = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
      if (copy.puuid == nullptr) {
        PropVariantInit(pvarDest);
        return E_OUTOFMEMORY;
      }
      *copy.puuid = pvarSrc->puuid != nullptr ? *pvarSrc->puuid : GUID_NULL;
      break;
    default: PropVariantInit(pvarDest); return DISP_E_BADVARTYPE;
  }
  *pvarDest = copy;
  return S_OK;
}
