// add, query and delete.
#include "reg_tool.h"

#include <win32/unicode.h>

#include <cstdio>

namespace regtool {
namespace {

// Runs add, query and delete and returns 0 on success or 1 after an error or a declined question.
// A command splits its key argument into a root and a subkey, opens the key, works through the
// handle and closes it before turning the registry result into a message. Names and paths stay
// UTF-16 for the registry calls and become UTF-8 just for printing. Callers must pass at least one
// positional argument, since args[0] is read directly.
std::string Utf8(std::u16string_view text) { return win32::Utf16ToUtf8(text); }

// The default value has an empty name, which would print as a blank column. The text is for
// display and must not be used to look a value up.
std::string ShownName(const std::u16string& name) { return name.empty() ? "(Default)" : Utf8(name); }

void PrintValue(const ValueItem& value) {
  std::printf("    %s    %s    %s\n", ShownName(value.name).c_str(), TypeName(value.type).c_str(),
              DisplayData(value.type, value.data).c_str());
}

// Prints a key's values and, below them, its subkeys (their whole contents
// too when recursing).
LONG PrintKey(HKEY key, const std::u16string& path, bool recurse) {
  // Both lists are read before the heading is printed, so a key that cannot be read prints nothing
  // of its own.
  std::vector<ValueItem> values;
  std::vector<std::u16string> subkeys;
  LONG rc = ReadValues(key, &values);
  if (rc == ERROR_SUCCESS) rc = ReadSubkeys(key, &subkeys);
  if (rc != ERROR_SUCCESS) return rc;
  std::printf("\n%s\n", Utf8(path).c_str());
  for (const ValueItem& value : values) PrintValue(value);
  if (!recurse) {
    if (!subkeys.empty()) std::printf("\n");
    for (const auto& name : subkeys) std::printf("%s\n", Utf8(path + u"\\" + name).c_str());
    return ERROR_SUCCESS;
  }
  for (const auto& name : subkeys) {
    HKEY child = nullptr;
    rc = RegOpenKeyExW(key, name.c_str(), 0, KEY_READ, &child);
    if (rc == ERROR_SUCCESS) {
      // The child prints its own heading, built by extending the path: B below HKEY_CURRENT_USER\A
      // appears as HKEY_CURRENT_USER\A\B. Its handle is closed before rc is tested, so a failure
      // deep in the tree still releases each handle on the way up.
      rc = PrintKey(child, path + u"\\" + name, true);
      RegCloseKey(child);
    }
    if (rc != ERROR_SUCCESS) return rc;
  }
  return ERROR_SUCCESS;
}

int Done() {
  std::printf("The operation completed successfully.\n");
  return 0;
}

}  // namespace

int Add(const Options& options) {
  KeyArg target;
  if (!ParseKey(options.args[0], &target)) return FailText("Invalid key name.");
  DWORD type = REG_SZ;
  if (options.type && !ParseType(*options.type, &type)) return FailText("Invalid type " + *options.type + ".");
  std::vector<uint8_t> bytes;
  std::string problem;
  // Encoding comes before the key is created, so bad data leaves the registry unchanged. Missing
  // data counts as an empty string: REG_SZ then stores just a terminator, while REG_DWORD is
  // refused.
  if (!EncodeData(type, options.data.value_or(""), &bytes, &problem)) return FailText(problem + ".");
  // Without /v or /ve, /t or /d set the default value; the key alone is
  // just created.
  std::optional<std::u16string> name = options.valueName;
  if (!name && (options.type || options.data)) name = std::u16string();

  HKEY key = nullptr;
  LONG rc = RegCreateKeyExW(target.root, target.subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return Fail(rc, Utf8(target.display));
  if (name) {
    DWORD size = 0;
    // With no data buffer the call just tells whether the value exists. Declining leaves the
    // registry as it was, because an existing value means the key was already there.
    if (!options.force && RegQueryValueExW(key, name->c_str(), nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS &&
        !Confirm("Value " + ShownName(*name) + " exists, overwrite")) {
      RegCloseKey(key);
      return FailText("The operation was cancelled.");
    }
    rc = RegSetValueExW(key, name->c_str(), 0, type, bytes.data(), static_cast<DWORD>(bytes.size()));
  }
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return Fail(rc, Utf8(target.display));
  return Done();
}

int Query(const Options& options) {
  KeyArg target;
  if (!ParseKey(options.args[0], &target)) return FailText("Invalid key name.");
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExW(target.root, target.subKey.c_str(), 0, KEY_READ, &key);
  if (rc != ERROR_SUCCESS) return Fail(rc, Utf8(target.display));
  if (options.valueName) {
    ValueItem value;
    rc = ReadValue(key, *options.valueName, &value);
    if (rc == ERROR_SUCCESS) {
      std::printf("\n%s\n", Utf8(target.display).c_str());
      PrintValue(value);
    }
  } else {
    rc = PrintKey(key, target.display, options.recurse);
  }
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return Fail(rc, Utf8(target.display));
  return 0;
}

int Delete(const Options& options) {
  KeyArg target;
  if (!ParseKey(options.args[0], &target)) return FailText("Invalid key name.");
  const std::string shown = Utf8(target.display);
  // An empty name from /ve still counts as a given value name, so the whole key goes only when
  // neither a name nor /va is present.
  if (!options.valueName && !options.allValues) {
    if (target.subKey.empty()) return FailText("A root key cannot be deleted.");
    HKEY probe = nullptr;
    // Opening the key first reports a missing or unreadable key before the user is asked to
    // confirm.
    LONG rc = RegOpenKeyExW(target.root, target.subKey.c_str(), 0, KEY_READ, &probe);
    if (rc != ERROR_SUCCESS) return Fail(rc, shown);
    RegCloseKey(probe);
    if (!options.force && !Confirm("Delete the registry key " + shown)) return FailText("The operation was cancelled.");
    rc = DeleteTree(target.root, target.subKey);
    return rc == ERROR_SUCCESS ? Done() : Fail(rc, shown);
  }
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExW(target.root, target.subKey.c_str(), 0, KEY_ALL_ACCESS, &key);
  if (rc != ERROR_SUCCESS) return Fail(rc, shown);
  if (options.allValues) {
    std::vector<ValueItem> values;
    rc = ReadValues(key, &values);
    if (rc == ERROR_SUCCESS && !options.force && !Confirm("Delete all values under the registry key " + shown)) {
      RegCloseKey(key);
      return FailText("The operation was cancelled.");
    }
    // Names come from the list read above, so deleting does not shift what is still to be visited.
    // The first failure ends the loop and is reported; values already deleted stay deleted.
    for (size_t i = 0; rc == ERROR_SUCCESS && i < values.size(); ++i) rc = RegDeleteValueW(key, values[i].name.c_str());
  } else {
    DWORD size = 0;
    rc = RegQueryValueExW(key, options.valueName->c_str(), nullptr, nullptr, nullptr, &size);
    if (rc == ERROR_SUCCESS && !options.force &&
        !Confirm("Delete the registry value " + ShownName(*options.valueName))) {
      RegCloseKey(key);
      return FailText("The operation was cancelled.");
    }
    if (rc == ERROR_SUCCESS) rc = RegDeleteValueW(key, options.valueName->c_str());
  }
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? Done() : Fail(rc, shown);
}

}  // namespace regtool
