// GUID text form and new GUIDs.
//
// The text form is the registry form: braces around 8-4-4-4-12 hexadecimal
// digits, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", 38 characters.
#pragma once

#include <com/unknown.h>

#define CO_E_CLASSSTRING static_cast<HRESULT>(0x800401F3)

// The number of characters of the text form, without the terminating 0.
inline constexpr int kGuidStringLength = 38;

// Writes the upper-case text form and its 0 into lpsz. Returns the characters
// written including the 0 (39), or 0 when cchMax is too small (nothing written).
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);

// Parses exactly the text form (either case of hexadecimal digits; nothing
// before or after). CLSIDFromString fails with CO_E_CLASSSTRING,
// IIDFromString with E_INVALIDARG; either leaves *out unchanged then, and
// refuses NULL pointers with E_INVALIDARG.
[[nodiscard]] HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid);
[[nodiscard]] HRESULT IIDFromString(LPCOLESTR lpsz, IID* lpiid);

// A new random GUID (version 4, variant 10xx) from the kernel's random source.
[[nodiscard]] HRESULT CoCreateGuid(GUID* pguid);
