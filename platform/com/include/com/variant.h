// VARIANT_BOOL and the VARIANT subset the system uses.
//
// Supported types: VT_EMPTY, VT_NULL, VT_I2, VT_I4, VT_UI4, VT_I8, VT_UI8,
// VT_R4, VT_R8, VT_BOOL, VT_BSTR (owned) and VT_UNKNOWN (one reference held).
// Any other type tag (arrays, by-reference values, dispatch) is refused with
// DISP_E_BADVARTYPE.
#pragma once

#include <com/bstr.h>
#include <com/unknown.h>

typedef SHORT VARIANT_BOOL;
#define VARIANT_TRUE static_cast<VARIANT_BOOL>(-1)
#define VARIANT_FALSE static_cast<VARIANT_BOOL>(0)

#define DISP_E_TYPEMISMATCH static_cast<HRESULT>(0x80020005)
#define DISP_E_BADVARTYPE static_cast<HRESULT>(0x80020008)

typedef USHORT VARTYPE;
enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_BSTR = 8,
  VT_BOOL = 11,
  VT_UNKNOWN = 13,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
};

typedef struct tagVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    ULONGLONG ullVal;
    LONG lVal;
    ULONG ulVal;
    SHORT iVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    VARIANT_BOOL boolVal;
    BSTR bstrVal;
    IUnknown* punkVal;
  };
} VARIANT, *LPVARIANT, VARIANTARG, *LPVARIANTARG;

#define V_VT(v) ((v)->vt)
#define V_I2(v) ((v)->iVal)
#define V_I4(v) ((v)->lVal)
#define V_UI4(v) ((v)->ulVal)
#define V_I8(v) ((v)->llVal)
#define V_UI8(v) ((v)->ullVal)
#define V_R4(v) ((v)->fltVal)
#define V_R8(v) ((v)->dblVal)
#define V_BOOL(v) ((v)->boolVal)
#define V_BSTR(v) ((v)->bstrVal)
#define V_UNKNOWN(v) ((v)->punkVal)

// Sets the variant to VT_EMPTY without looking at what it held.
void VariantInit(VARIANTARG* pvarg);

// Frees what the variant owns (SysFreeString, Release) and sets VT_EMPTY.
// DISP_E_BADVARTYPE for an unsupported type (the variant is left as it was).
HRESULT VariantClear(VARIANTARG* pvarg);

// Clears *pvargDest, then makes it a deep copy of *pvargSrc (a new BSTR with
// the same bytes; another reference for VT_UNKNOWN). On failure *pvargDest is
// VT_EMPTY (E_OUTOFMEMORY) or unchanged (DISP_E_BADVARTYPE).
[[nodiscard]] HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);
