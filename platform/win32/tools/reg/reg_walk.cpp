// Reading whole keys through the registry calls.
#include "reg_tool.h"

namespace regtool {

// Reads values and subkey names into memory and deletes trees, returning registry codes for the
// commands to report. Sizes are asked for first and the read is repeated if data has grown in the
// meantime, with buffers then trimmed to the size returned. Lists are cleared on entry and may be
// partly filled when an error is returned.
LONG ReadValue(HKEY key, const std::u16string& name, ValueItem* value) {
  value->name = name;
  DWORD size = 0;
  LONG rc = RegQueryValueExW(key, name.c_str(), nullptr, &value->type, nullptr, &size);
  // Another process may grow the value between the two calls.
  while (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) {
    value->data.resize(size);
    rc = RegQueryValueExW(key, name.c_str(), nullptr, &value->type, value->data.data(), &size);
    if (rc == ERROR_SUCCESS) {
      value->data.resize(size);
      return rc;
    }
  }
  return rc;
}

LONG ReadValues(HKEY key, std::vector<ValueItem>* values) {
  values->clear();
  for (DWORD index = 0;; ++index) {
    DWORD maxName = 0, maxData = 0;
    LONG rc = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxName, &maxData,
                               nullptr, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    // The reported maximum leaves out the terminator, so one more character is needed.
    std::u16string name(maxName + 1, u'\0');
    ValueItem item;
    item.data.resize(maxData);
    DWORD nameLength = maxName + 1, size = maxData;
    rc = RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &item.type, item.data.data(), &size);
    if (rc == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (rc == ERROR_MORE_DATA) {  // changed meanwhile: ask again
      // This cancels the loop's increment so the same index is read again. At index 0 the unsigned
      // value wraps around and the increment brings it back to 0.
      --index;
      continue;
    }
    if (rc != ERROR_SUCCESS) return rc;
    item.name = name.substr(0, nameLength);
    item.data.resize(size);
    values->push_back(std::move(item));
  }
}

LONG ReadSubkeys(HKEY key, std::vector<std::u16string>* names) {
  names->clear();
  for (DWORD index = 0;; ++index) {
    char16_t name[256];
    // The call replaces length with the name's length, so it is set again for each subkey. 256
    // leaves room for a 255-character key name and its terminator.
    DWORD length = 256;
    const LONG rc = RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS) return rc;
    names->emplace_back(name, length);
  }
}

LONG DeleteTree(HKEY root, const std::u16string& subKey) {
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExW(root, subKey.c_str(), 0, KEY_ALL_ACCESS, &key);
  if (rc != ERROR_SUCCESS) return rc;
  std::vector<std::u16string> children;
  rc = ReadSubkeys(key, &children);
  RegCloseKey(key);
  // Children go first because RegDeleteKeyW refuses a key that still has subkeys. Working from a
  // list of names keeps deletions from shifting the enumeration. An error stops the walk, leaving
  // the parent in place and earlier children deleted.
  for (size_t i = 0; rc == ERROR_SUCCESS && i < children.size(); ++i)
    rc = DeleteTree(root, subKey + u"\\" + children[i]);
  if (rc == ERROR_SUCCESS) rc = RegDeleteKeyW(root, subKey.c_str());
  return rc;
}

}  // namespace regtool
