/*
 * Converts GUIDs to and from their 38-character braced text form and makes random ones. Parsing
 * checks the whole text first and then reads the fields from fixed positions, so the output is
 * written only when the text is valid. Formatting writes upper-case digits, while parsing takes
 * both cases. New GUIDs are filled from getrandom and then stamped with version and variant bits.
 */
#include <com/guid.h>
#include <win32/error.h>

#include <cerrno>
#include <cstring>
#include <sys/random.h>

namespace {

constexpr char16_t kHex[] = u"0123456789ABCDEF";

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

// The value of `digits` hexadecimal digits at text[pos] (already checked).
uint32_t ReadHex(const char16_t* text, int pos, int digits) {
  uint32_t v = 0;
  for (int i = 0; i < digits; ++i) v = (v << 4) | static_cast<uint32_t>(HexValue(text[pos + i]));
  return v;
}

bool ParseGuid(const char16_t* text, GUID* out) {
  // Stops at the first mismatch, so a shorter text never reads past its 0.
  for (int i = 0; i < kGuidStringLength; ++i) {
    char16_t punctuation = 0;
    if (i == 0) {
      punctuation = u'{';
    } else if (i == kGuidStringLength - 1) {
      punctuation = u'}';
    } else if (i == 9 || i == 14 || i == 19 || i == 24) {
      punctuation = u'-';
    }
    if (punctuation != 0 ? text[i] != punctuation : HexValue(text[i]) < 0) return false;
  }
  if (text[kGuidStringLength] != 0) return false;
  GUID g{};
  g.Data1 = ReadHex(text, 1, 8);
  g.Data2 = static_cast<WORD>(ReadHex(text, 10, 4));
  g.Data3 = static_cast<WORD>(ReadHex(text, 15, 4));
  // Data4 is split by the dash at 24: two bytes at 20 and 22, then six from 25 on.
  static constexpr int kBytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<BYTE>(ReadHex(text, kBytePos[i], 2));
  *out = g;
  return true;
}

void PutHex(char16_t* out, uint32_t value, int digits) {
  // Filled from the last digit backwards, so leading zeros appear by themselves: value 0x2A with 4
  // digits gives 002A.
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = kHex[value & 0xF];
    value >>= 4;
  }
}

}  // namespace

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
  if (lpsz == nullptr || cchMax < kGuidStringLength + 1) return 0;
  char16_t* p = lpsz;
  *p++ = u'{';
  PutHex(p, rguid.Data1, 8);
  p += 8;
  *p++ = u'-';
  PutHex(p, rguid.Data2, 4);
  p += 4;
  *p++ = u'-';
  PutHex(p, rguid.Data3, 4);
  p += 4;
  *p++ = u'-';
  for (int i = 0; i < 8; ++i) {
    if (i == 2) *p++ = u'-';
    PutHex(p, rguid.Data4[i], 2);
    p += 2;
  }
  *p++ = u'}';
  *p = 0;
  return kGuidStringLength + 1;
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid) {
  if (lpsz == nullptr || pclsid == nullptr) return E_INVALIDARG;
  return ParseGuid(lpsz, pclsid) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT IIDFromString(LPCOLESTR lpsz, IID* lpiid) {
  if (lpsz == nullptr || lpiid == nullptr) return E_INVALIDARG;
  return ParseGuid(lpsz, lpiid) ? S_OK : E_INVALIDARG;
}

HRESULT CoCreateGuid(GUID* pguid) {
  if (pguid == nullptr) return E_INVALIDARG;
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof(bytes)) {
    // getrandom may return fewer bytes than asked or be interrupted by a signal; the loop carries
    // on from what it has.
    const ssize_t n = ::getrandom(bytes + got, sizeof(bytes) - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return HRESULT_FROM_WIN32(win32::Win32ErrorFromErrno(errno));
    }
    got += static_cast<size_t>(n);
  }
  GUID g;
  std::memcpy(&g, bytes, sizeof(g));
  // Marks a version 4 (random) GUID: 0xABCD becomes 0x4BCD, and the line below forces the top two
  // bits of Data4[0] to binary 10.
  g.Data3 = static_cast<WORD>((g.Data3 & 0x0FFF) | 0x4000);
  g.Data4[0] = static_cast<BYTE>((g.Data4[0] & 0x3F) | 0x80);
  *pguid = g;
  return S_OK;
}
