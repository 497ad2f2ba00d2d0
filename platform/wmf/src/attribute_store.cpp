/*
 * Stores typed attributes as raw bytes in a flat vector, keyed by stream number and name. Set
 * checks the byte count against the type, then replaces the matching entry or appends, so it never
 * adds a second entry for a key. Get hands out the raw bytes, while FindDword and FindString
 * decode them and give a default when the attribute is missing or has another type. Nothing here
 * locks, so callers on several threads must do so.
 */
#include <wmf/attribute_store.h>

#include <algorithm>
#include <cstring>

namespace wmf {

namespace {

bool SizeFitsType(WMT_ATTR_DATATYPE type, DWORD size) {
  switch (type) {
    case WMT_TYPE_DWORD:
    case WMT_TYPE_BOOL: return size == 4;
    case WMT_TYPE_QWORD: return size == 8;
    case WMT_TYPE_WORD: return size == 2;
    case WMT_TYPE_GUID: return size == sizeof(GUID);
    case WMT_TYPE_STRING: return size % 2 == 0;
    case WMT_TYPE_BINARY: return true;
  }
  return false;
}

}  // namespace

const Attribute* AttributeStore::Find(WORD stream, std::u16string_view name) const {
  auto it = std::find_if(m_values.begin(), m_values.end(),
                         [&](const Attribute& a) { return a.stream == stream && a.name == name; });
  // Points into the vector, so a later Set can invalidate it.
  return it == m_values.end() ? nullptr : &*it;
}

HRESULT AttributeStore::Get(WORD stream, LPCWSTR name, WMT_ATTR_DATATYPE* type, BYTE* value, DWORD* size) const {
  if (!name || !type || !size) return E_INVALIDARG;
  const Attribute* found = Find(stream, name);
  if (!found) return ASF_E_NOTFOUND;
  *type = found->type;
  const DWORD have = static_cast<DWORD>(found->value.size());
  // A null value asks only for type and size. A short buffer receives no bytes but learns the
  // size: with 10 bytes stored and *size at 4, *size becomes 10.
  if (value) {
    if (*size < have) {
      *size = have;
      return ASF_E_BUFFERTOOSMALL;
    }
    if (have) std::memcpy(value, found->value.data(), have);
  }
  *size = have;
  return S_OK;
}

HRESULT AttributeStore::Set(WORD stream, LPCWSTR name, WMT_ATTR_DATATYPE type, const BYTE* value, DWORD size) {
  if (!name || !*name || (size && !value) || !SizeFitsType(type, size)) return E_INVALIDARG;
  // Built completely before the store is touched, so a failed allocation here changes nothing.
  Attribute made;
  made.stream = stream;
  made.name = name;
  made.type = type;
  made.value.assign(value, value + size);
  auto it = std::find_if(m_values.begin(), m_values.end(),
                         [&](const Attribute& a) { return a.stream == stream && a.name == made.name; });
  if (it != m_values.end()) {
    *it = std::move(made);
  } else {
    m_values.push_back(std::move(made));
  }
  return S_OK;
}

DWORD AttributeStore::FindDword(WORD stream, std::u16string_view name, DWORD fallback) const {
  const Attribute* a = Find(stream, name);
  if (!a || (a->type != WMT_TYPE_DWORD && a->type != WMT_TYPE_BOOL) || a->value.size() != 4) return fallback;
  DWORD v = 0;
  std::memcpy(&v, a->value.data(), 4);
  return v;
}

std::u16string AttributeStore::FindString(WORD stream, std::u16string_view name) const {
  const Attribute* a = Find(stream, name);
  if (!a || a->type != WMT_TYPE_STRING) return {};
  std::u16string text(a->value.size() / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), a->value.data(), text.size() * 2);
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  return text;
}

std::vector<BYTE> StringValue(std::u16string_view text) {
  // One extra zero unit serves as terminator: "ab" takes 6 bytes, and FindString strips the
  // terminator again.
  std::vector<BYTE> bytes((text.size() + 1) * 2, 0);
  if (!text.empty()) std::memcpy(bytes.data(), text.data(), text.size() * 2);
  return bytes;
}

}  // namespace wmf
