// Named, typed values: header attributes by stream number, a stream's
// property vault, a writer input's settings. Values are kept as the bytes
// given; sizes are checked against the type.
#pragma once

#include <wmf/wmsdk.h>

#include <string>
#include <string_view>
#include <vector>

namespace wmf {

struct Attribute {
  WORD stream = 0;
  std::u16string name;
  WMT_ATTR_DATATYPE type = WMT_TYPE_DWORD;
  std::vector<BYTE> value;
};

class AttributeStore {
 public:
  // *size: the buffer's size on entry (value NULL asks for the size), the
  // value's size on return. ASF_E_NOTFOUND for an unknown name,
  // ASF_E_BUFFERTOOSMALL when the buffer is short.
  [[nodiscard]] HRESULT Get(WORD stream, LPCWSTR name, WMT_ATTR_DATATYPE* type, BYTE* value, DWORD* size) const;
  // Replaces a value of the same stream and name; E_INVALIDARG for a size
  // that does not fit the type.
  [[nodiscard]] HRESULT Set(WORD stream, LPCWSTR name, WMT_ATTR_DATATYPE type, const BYTE* value, DWORD size);

  const Attribute* Find(WORD stream, std::u16string_view name) const;
  // A DWORD or BOOL value; fallback when missing or of another type.
  DWORD FindDword(WORD stream, std::u16string_view name, DWORD fallback) const;
  // A string value without its terminator.
  std::u16string FindString(WORD stream, std::u16string_view name) const;
  const std::vector<Attribute>& All() const { return m_values; }
  void Clear() { m_values.clear(); }

 private:
  std::vector<Attribute> m_values;
};

// Text as a STRING value: UTF-16 bytes with the terminator.
std::vector<BYTE> StringValue(std::u16string_view text);

}  // namespace wmf
