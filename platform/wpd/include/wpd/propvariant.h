// Property keys and the property variant that portable-device values travel in.
//
// Supported types: VT_EMPTY, VT_ERROR (scode), VT_UI4, VT_UI8, VT_BOOL,
// VT_LPWSTR (CoTaskMem string, owned) and VT_CLSID (CoTaskMem GUID, owned).
#pragma once

#include <com/unknown.h>
#include <com/variant.h>

#define VT_ERROR static_cast<VARTYPE>(10)
#define VT_LPWSTR static_cast<VARTYPE>(31)
#define VT_CLSID static_cast<VARTYPE>(72)

typedef struct _tagpropertykey {
  GUID fmtid;
  DWORD pid;
} PROPERTYKEY;
typedef const PROPERTYKEY& REFPROPERTYKEY;

inline bool operator==(const PROPERTYKEY& a, const PROPERTYKEY& b) { return a.fmtid == b.fmtid && a.pid == b.pid; }
inline bool IsEqualPropertyKey(REFPROPERTYKEY a, REFPROPERTYKEY b) { return a == b; }

#define RAVELIN_DEFINE_PROPERTYKEY(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8, id) \
  inline constexpr PROPERTYKEY name = {{l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}, id}

typedef struct tagPROPVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    ULONG ulVal;
    ULARGE_INTEGER uhVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    LPWSTR pwszVal;
    CLSID* puuid;
  };
} PROPVARIANT;
typedef const PROPVARIANT& REFPROPVARIANT;

// Sets VT_EMPTY without looking at what the variant held.
void PropVariantInit(PROPVARIANT* pvar);
// Frees what the variant owns and sets VT_EMPTY. E_INVALIDARG for NULL.
HRESULT PropVariantClear(PROPVARIANT* pvar);
// A deep copy into *pvarDest (whose old contents are not freed). On failure
// *pvarDest is VT_EMPTY: E_OUTOFMEMORY, or DISP_E_BADVARTYPE for a type above.
[[nodiscard]] HRESULT PropVariantCopy(PROPVARIANT* pvarDest, const PROPVARIANT* pvarSrc);

// A CoTaskMem copy of a 0-terminated wide string (NULL when out of memory).
LPWSTR PropCoTaskMemStrDup(LPCWSTR text);
