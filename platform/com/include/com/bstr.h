// BSTR: a length-prefixed UTF-16 string, and CComBSTR, the owning wrapper.
//
// A BSTR points at its first character; the 32-bit byte length sits just
// before it and a 0 unit just after the last byte. The text may hold
// embedded 0 units, so its length is SysStringLen, not a scan for 0. A NULL
// BSTR counts as the empty string everywhere.
#pragma once

#include <com/unknown.h>

#include <memory>
#include <utility>

typedef OLECHAR* BSTR;
typedef BSTR* LPBSTR;

// A copy of a 0-terminated text (NULL for NULL or when out of memory).
BSTR SysAllocString(const OLECHAR* psz);

// A string of ui characters copied from psz, or left zeroed when psz is NULL.
BSTR SysAllocStringLen(const OLECHAR* psz, UINT ui);

// A string of len bytes copied from psz (zeroed when psz is NULL), followed
// by a 0 unit; the byte length may be odd.
BSTR SysAllocStringByteLen(LPCSTR psz, UINT len);

// Replaces *pbstr with a new copy of psz (NULL gives an empty string) and frees
// the old string; psz may point into the old string. FALSE when out of
// memory (then *pbstr is unchanged) or when pbstr is NULL.
INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz);

UINT SysStringLen(BSTR bstr);
UINT SysStringByteLen(BSTR bstr);
void SysFreeString(BSTR bstr);

// Owns one BSTR (or NULL); copies are deep copies that keep embedded 0 units.
class CComBSTR {
 public:
  BSTR m_str = nullptr;

  CComBSTR() = default;
  CComBSTR(const OLECHAR* text) : m_str(SysAllocString(text)) {}
  CComBSTR(UINT length, const OLECHAR* text) : m_str(SysAllocStringLen(text, length)) {}
  CComBSTR(const CComBSTR& other) : m_str(other.Copy()) {}
  CComBSTR(CComBSTR&& other) noexcept : m_str(std::exchange(other.m_str, nullptr)) {}
  ~CComBSTR() { SysFreeString(m_str); }

  CComBSTR& operator=(const CComBSTR& other) {
    if (this != std::addressof(other)) Attach(other.Copy());
    return *this;
  }
  CComBSTR& operator=(CComBSTR&& other) noexcept {
    if (this != std::addressof(other)) Attach(std::exchange(other.m_str, nullptr));
    return *this;
  }
  CComBSTR& operator=(const OLECHAR* text) {
    Attach(SysAllocString(text));
    return *this;
  }

  operator BSTR() const { return m_str; }
  // For out-parameters: frees the current string first.
  BSTR* operator&() {
    Empty();
    return &m_str;
  }
  bool operator!() const { return m_str == nullptr; }

  UINT Length() const { return SysStringLen(m_str); }
  UINT ByteLength() const { return SysStringByteLen(m_str); }

  // A new BSTR with the same bytes (NULL for NULL).
  BSTR Copy() const {
    return m_str == nullptr ? nullptr : SysAllocStringByteLen(reinterpret_cast<LPCSTR>(m_str), ByteLength());
  }
  // Hands a copy to *out; E_POINTER for NULL, E_OUTOFMEMORY when the copy fails.
  [[nodiscard]] HRESULT CopyTo(BSTR* out) const {
    if (out == nullptr) return E_POINTER;
    *out = Copy();
    return (*out == nullptr && m_str != nullptr) ? E_OUTOFMEMORY : S_OK;
  }
  void Attach(BSTR text) {
    if (text == m_str) return;
    SysFreeString(m_str);
    m_str = text;
  }
  BSTR Detach() { return std::exchange(m_str, nullptr); }
  void Empty() {
    SysFreeString(m_str);
    m_str = nullptr;
  }
};
