/*
 * Converts between "INFO/xxxx" property names and 32-bit tags, and gathers a bag's text entries
 * into a list. ReadInfoEntries walks the bag by index, parses each name, turns the UTF-16 text
 * into UTF-8 and merges the result through SetInfoEntry, which replaces the text of a tag already
 * present.
 */
#include "info_entries.h"

#include <win32/unicode.h>

namespace dshow {

namespace {

constexpr char16_t kPrefix[] = u"INFO/";
constexpr size_t kPrefixLength = 5;

bool IsTagCharacter(char16_t c) { return c >= 0x20 && c < 0x7F; }

// Frees both variants whatever happens.
struct VariantPair {
  VARIANT name;
  VARIANT value;
  VariantPair() {
    VariantInit(&name);
    VariantInit(&value);
  }
  ~VariantPair() {
    VariantClear(&name);
    VariantClear(&value);
  }
};

}  // namespace

// The first character goes into the low byte: "INFO/INAM" gives 0x4D414E49. Each check stops at
// the first mismatch, and a terminator counts as one, so a short name is not read past its end.
// The tag is written only on success.
bool InfoTagFromPropertyName(const OLECHAR* name, DWORD* tag) {
  if (name == nullptr) return false;
  for (size_t i = 0; i < kPrefixLength; ++i) {
    if (name[i] != kPrefix[i]) return false;
  }
  DWORD value = 0;
  for (size_t i = 0; i < 4; ++i) {
    const char16_t c = name[kPrefixLength + i];
    if (!IsTagCharacter(c)) return false;
    value |= static_cast<DWORD>(c) << (8 * i);
  }
  if (name[kPrefixLength + 4] != 0) return false;
  *tag = value;
  return true;
}

std::u16string PropertyNameFromInfoTag(DWORD tag) {
  std::u16string name = kPrefix;
  for (int i = 0; i < 4; ++i) name.push_back(static_cast<char16_t>((tag >> (8 * i)) & 0xFF));
  return name;
}

void SetInfoEntry(std::vector<InfoEntry>* entries, DWORD tag, std::string text) {
  for (InfoEntry& entry : *entries) {
    if (entry.tag == tag) {
      entry.text = std::move(text);
      return;
    }
  }
  entries->push_back({tag, std::move(text)});
}

HRESULT ReadInfoEntries(IMediaPropertyBag* bag, std::vector<InfoEntry>* entries) {
  if (bag == nullptr || entries == nullptr) return E_POINTER;
  // Entries are collected here first, so a bad entry halfway through the bag leaves the caller's
  // list unchanged.
  std::vector<InfoEntry> read;
  for (ULONG i = 0;; ++i) {
    VariantPair pair;
    const HRESULT hr = bag->EnumProperty(i, &pair.name, &pair.value);
    if (hr == E_INVALIDARG) break;  // past the end
    if (FAILED(hr)) return hr;
    DWORD tag = 0;
    if (pair.name.vt != VT_BSTR || !InfoTagFromPropertyName(pair.name.bstrVal, &tag)) continue;
    if (pair.value.vt != VT_BSTR) return E_INVALIDARG;
    // The length comes from the BSTR, not from a terminator, so embedded NULs are seen by the
    // check below. A null BSTR counts as empty text.
    const std::u16string_view text(pair.value.bstrVal == nullptr ? u"" : pair.value.bstrVal,
                                   SysStringLen(pair.value.bstrVal));
    if (text.find(u'\0') != std::u16string_view::npos) return E_INVALIDARG;
    SetInfoEntry(&read, tag, win32::Utf16ToUtf8(text));
  }
  for (InfoEntry& entry : read) SetInfoEntry(entries, entry.tag, std::move(entry.text));
  return S_OK;
}

}  // namespace dshow
