// The Reg* functions over the hive store.
//
// An open key is a hive and a path of names, not a node: the tree is read
// again whenever another process changes the file, so a handle finds its key
// anew on every call (a key deleted meanwhile gives ERROR_KEY_DELETED).

#include "hive_store.h"
#include "key_tree.h"

#include <win32/registry.h>
#include <win32/registry_text.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace win32::registry {
namespace {

// Both name limits count UTF-16 units without the terminator; ValidName compares them with the
// view's size.
constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxValueNameLength = 16383;
// Keys deeper than this are refused, as the platform refuses them.
constexpr size_t kMaxKeyDepth = 512;
// Stripped from the requested access before a handle is stored, so the 32-bit and 64-bit views
// reach the same tree.
constexpr REGSAM kViewBits = KEY_WOW64_64KEY | KEY_WOW64_32KEY;
// Any one of these rights is enough for RegDeleteKeyW, which tests for a non-zero overlap.
constexpr REGSAM kDeleteRights = DELETE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;

// Resolve hands out a copy, so a call keeps its hive and path even if another thread closes the
// handle meanwhile. A key that is not a root has at least one name in its path, which
// RegDeleteKeyW relies on.
struct OpenKey {
  HiveId hive = HiveId::CurrentUser;
  std::vector<std::u16string> path;
  REGSAM access = 0;
  bool isRoot = false;  // a predefined root (HKEY_CLASSES_ROOT's path may not exist yet)
};

// The lock guards both the map and the next id. It is held for table look-ups only, not while a
// hive is read or changed.
struct KeyTable {
  std::mutex lock;
  std::unordered_map<uintptr_t, OpenKey> keys;
  uintptr_t next = 0x1000;
};

KeyTable& Table() {
  // Allocated once and not freed, so handles still resolve while static objects are destroyed at
  // exit.
  static auto* table = new KeyTable;
  return *table;
}

// Writes to out even when it returns false; Resolve then replaces the contents from the table or
// reports failure.
bool Predefined(HKEY key, OpenKey* out) {
  out->path.clear();
  out->access = KEY_ALL_ACCESS;
  out->isRoot = true;
  if (key == HKEY_CURRENT_USER) {
    out->hive = HiveId::CurrentUser;
  } else if (key == HKEY_LOCAL_MACHINE) {
    out->hive = HiveId::LocalMachine;
  } else if (key == HKEY_USERS) {
    out->hive = HiveId::Users;
  } else if (key == HKEY_CLASSES_ROOT) {
    // This root has no hive of its own: a key Foo below it is stored at Software\Classes\Foo in
    // the machine hive.
    out->hive = HiveId::LocalMachine;
    out->path = {u"Software", u"Classes"};
  } else {
    return false;
  }
  return true;
}

bool Resolve(HKEY key, OpenKey* out) {
  if (Predefined(key, out)) return true;
  auto& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = table.keys.find(reinterpret_cast<uintptr_t>(key));
  if (it == table.keys.end()) return false;
  *out = it->second;
  return true;
}

HKEY Insert(OpenKey key) {
  auto& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  const uintptr_t id = table.next;
  // Ids are not reused: the first handles are 0x1000, 0x1004 and 0x1008. A closed handle is
  // therefore unknown rather than naming a key opened later.
  table.next += 4;
  table.keys.emplace(id, std::move(key));
  return reinterpret_cast<HKEY>(id);
}

bool ValidName(std::u16string_view name, size_t maxLength) {
  // An empty name passes, because it names the default value; SplitSubKey refuses empty key names
  // itself.
  if (name.size() > maxLength) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i];
    // Line breaks and broken surrogate pairs cannot be stored as text.
    if (c == u'\r' || c == u'\n') return false;
    // A high surrogate must be followed at once by a low one, and the pair is stepped over
    // together: D83D DE00 passes, while D83D at the end or DE00 alone is refused.
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= name.size() || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

// A subkey path split at '\'; one trailing '\' is allowed, empty names are not.
LONG SplitSubKey(std::u16string_view path, std::vector<std::u16string>* names) {
  names->clear();
  if (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
  if (path.empty()) return ERROR_SUCCESS;
  for (;;) {
    const size_t slash = path.find(u'\\');
    const std::u16string_view name = path.substr(0, slash);
    // The depth counted here is that of this path alone; RegCreateKeyExW and ResolveSection add
    // the depth of the key it starts from.
    if (name.empty() || !ValidName(name, kMaxKeyNameLength) || names->size() >= kMaxKeyDepth) {
      return ERROR_INVALID_PARAMETER;
    }
    names->emplace_back(name);
    if (slash == std::u16string_view::npos) return ERROR_SUCCESS;
    path.remove_prefix(slash + 1);
  }
}

// A null name and an empty one both mean the default value. The view points into the caller's
// string, so it must not be kept after the call.
std::u16string_view ValueName(LPCWSTR name) { return name ? std::u16string_view(name) : std::u16string_view(); }

// The key an open handle names, for reading.
const RegKey* Locate(const RegKey& root, const OpenKey& key, LONG* error) {
  // A root whose path is missing reads as a key without subkeys or values, so HKEY_CLASSES_ROOT
  // can be opened and enumerated before anything is written there. The object is shared between
  // calls and must stay empty, hence the const.
  static const RegKey empty;
  if (const RegKey* found = FindPath(root, key.path)) return found;
  if (key.isRoot) return &empty;
  *error = ERROR_KEY_DELETED;
  return nullptr;
}

// The key an open handle names, for changing; a root's path is created.
RegKey* LocateForChange(RegKey& root, const OpenKey& key, bool* changed, LONG* error) {
  if (RegKey* found = FindPath(root, key.path)) return found;
  if (!key.isRoot) {
    *error = ERROR_KEY_DELETED;
    return nullptr;
  }
  // AddSubkey returns a name that already exists, so only the missing tail of the path is created.
  // The changed flag is raised but not cleared here, and keeps what earlier steps reported.
  RegKey* at = &root;
  for (const auto& name : key.path) {
    bool created = false;
    at = at->AddSubkey(name, &created);
    *changed |= created;
  }
  return at;
}

// Without a buffer this is a size query and succeeds. With 10 bytes of data and room for 4, it
// sets the size to 10, returns ERROR_MORE_DATA and leaves the buffer untouched.
LONG CopyOut(const std::vector<uint8_t>& data, LPBYTE lpData, LPDWORD lpcbData) {
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  if (!lpcbData) return ERROR_SUCCESS;
  const DWORD size = static_cast<DWORD>(data.size());
  if (lpData && *lpcbData < size) {
    *lpcbData = size;
    return ERROR_MORE_DATA;
  }
  if (lpData && size) std::memcpy(lpData, data.data(), size);
  *lpcbData = size;
  return ERROR_SUCCESS;
}

// Copies a name with its terminator into a buffer of *capacity units.
LONG CopyName(const std::u16string& name, LPWSTR buffer, LPDWORD capacity) {
  if (!buffer || !capacity) return ERROR_INVALID_PARAMETER;
  // The capacity includes the terminator but the length returned does not: "Run" needs 4 units and
  // reports 3. When the name does not fit, the capacity is left as it was, so the needed size is
  // not reported.
  if (name.size() + 1 > *capacity) return ERROR_MORE_DATA;
  std::memcpy(buffer, name.data(), name.size() * sizeof(char16_t));
  buffer[name.size()] = 0;
  *capacity = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

OpenKey Child(const OpenKey& parent, const std::vector<std::u16string>& names) {
  OpenKey child;
  child.hive = parent.hive;
  child.path = parent.path;
  child.path.insert(child.path.end(), names.begin(), names.end());
  // With no names the child is the root itself and keeps the allowance for a missing path; one
  // name below it makes an ordinary key that can be reported as deleted.
  child.isRoot = parent.isRoot && names.empty();
  return child;
}

// A parent that is gone gives Locate's error, while a missing key below it gives
// ERROR_FILE_NOT_FOUND. RegCreateKeyExW depends on the difference: only the second makes it create
// the key.
LONG OpenExisting(const OpenKey& parent, const std::vector<std::u16string>& names, OpenKey* result) {
  return ReadHive(parent.hive, [&](const RegKey& root, const FILETIME&) -> LONG {
    LONG error = ERROR_SUCCESS;
    const RegKey* at = Locate(root, parent, &error);
    if (!at) return error;
    if (!FindPath(*at, names)) return ERROR_FILE_NOT_FOUND;
    *result = Child(parent, names);
    return ERROR_SUCCESS;
  });
}

}  // namespace
}  // namespace win32::registry

using namespace win32::registry;

LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  if (ulOptions != 0) return ERROR_INVALID_PARAMETER;
  OpenKey parent;
  if (!Resolve(hKey, &parent)) return ERROR_INVALID_HANDLE;
  std::vector<std::u16string> names;
  // A null or empty subkey opens the same key again under a new handle, which has its own access
  // and must be closed separately.
  LONG error = SplitSubKey(lpSubKey ? lpSubKey : u"", &names);
  if (error != ERROR_SUCCESS) return error;
  OpenKey result;
  error = OpenExisting(parent, names, &result);
  if (error != ERROR_SUCCESS) return error;
  // The rights are recorded on the new handle here; later calls test them.
  result.access = samDesired & ~kViewBits;
  *phkResult = Insert(std::move(result));
  return ERROR_SUCCESS;
}

LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions, REGSAM samDesired,
                     const LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  if (dwOptions != REG_OPTION_NON_VOLATILE) return ERROR_INVALID_PARAMETER;
  OpenKey parent;
  if (!Resolve(hKey, &parent)) return ERROR_INVALID_HANDLE;
  std::vector<std::u16string> names;
  LONG error = SplitSubKey(lpSubKey ? lpSubKey : u"", &names);
  if (error != ERROR_SUCCESS) return error;
  // The depth limit applies to the whole path: a parent 510 names deep accepts two more names but
  // not three.
  if (parent.path.size() + names.size() > kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
  OpenKey result;
  DWORD disposition = REG_OPENED_EXISTING_KEY;
  // An existing key is opened under the shared lock only, so that a reader
  // who may not write the hive can still open keys this way.
  error = OpenExisting(parent, names, &result);
  // Any other error, such as a deleted parent or an unreadable hive, is returned without trying to
  // create the key.
  if (error == ERROR_FILE_NOT_FOUND) {
    error = ChangeHive(parent.hive, [&](RegKey& root, bool* changed) -> LONG {
      LONG failure = ERROR_SUCCESS;
      RegKey* at = LocateForChange(root, parent, changed, &failure);
      if (!at) return failure;
      // The key is looked up again because another process may have created it after the shared
      // lock was released. In that case no create right is needed, and the disposition stays
      // REG_OPENED_EXISTING_KEY.
      if (!FindPath(*at, names) && !(parent.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
      for (const auto& name : names) {
        bool created = false;
        at = at->AddSubkey(name, &created);
        if (created) {
          *changed = true;
          // One new name on the path is enough to report the key as created, since everything
          // below a new key is new too.
          disposition = REG_CREATED_NEW_KEY;
        }
      }
      result = Child(parent, names);
      return ERROR_SUCCESS;
    });
  }
  if (error != ERROR_SUCCESS) return error;
  // The handle is made only after ChangeHive has returned, so a failed save leaves the caller with
  // a null handle.
  result.access = samDesired & ~kViewBits;
  *phkResult = Insert(std::move(result));
  if (lpdwDisposition) *lpdwDisposition = disposition;
  return ERROR_SUCCESS;
}

LONG RegOpenCurrentUser(REGSAM samDesired, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  OpenKey key;
  // The result cannot be false for this root. Unlike the bare HKEY_CURRENT_USER value, the handle
  // made here carries only the requested rights.
  Predefined(HKEY_CURRENT_USER, &key);
  key.access = samDesired & ~kViewBits;
  *phkResult = Insert(std::move(key));
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY hKey) {
  OpenKey predefined;
  // Predefined roots are not in the table; closing one succeeds and has no effect, so it stays
  // usable.
  if (Predefined(hKey, &predefined)) return ERROR_SUCCESS;
  auto& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  return table.keys.erase(reinterpret_cast<uintptr_t>(hKey)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData) {
  OpenKey key;
  if (!Resolve(hKey, &key)) return ERROR_INVALID_HANDLE;
  if (!(key.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  return ReadHive(key.hive, [&](const RegKey& root, const FILETIME&) -> LONG {
    LONG error = ERROR_SUCCESS;
    const RegKey* at = Locate(root, key, &error);
    if (!at) return error;
    const RegValue* value = at->FindValue(ValueName(lpValueName));
    if (!value) return ERROR_FILE_NOT_FOUND;
    // Set before the data is copied, so the caller learns the type from a size query or an
    // ERROR_MORE_DATA result as well.
    if (lpType) *lpType = value->type;
    return CopyOut(value->data, lpData, lpcbData);
  });
}

LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  OpenKey key;
  if (!Resolve(hKey, &key)) return ERROR_INVALID_HANDLE;
  if (!(key.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  const std::u16string_view name = ValueName(lpValueName);
  if (!ValidName(name, kMaxValueNameLength)) return ERROR_INVALID_PARAMETER;
  if (!lpData && cbData) return ERROR_NOACCESS;
  // The bytes are copied before the hive is locked. A null pointer with a zero size gives an empty
  // value, which is stored like any other.
  std::vector<uint8_t> data(lpData, lpData + (lpData ? cbData : 0));
  return ChangeHive(key.hive, [&](RegKey& root, bool* changed) -> LONG {
    LONG error = ERROR_SUCCESS;
    RegKey* at = LocateForChange(root, key, changed, &error);
    if (!at) return error;
    // Setting the same type and data again still counts as a change, so each successful call
    // rewrites the hive file.
    at->SetValue(name, dwType, std::move(data));
    *changed = true;
    return ERROR_SUCCESS;
  });
}

LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  OpenKey key;
  if (!Resolve(hKey, &key)) return ERROR_INVALID_HANDLE;
  if (!(key.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  return ChangeHive(key.hive, [&](RegKey& root, bool* changed) -> LONG {
    // FindPath is used instead of LocateForChange so that deleting from a root whose path is
    // missing does not create that path.
    RegKey* at = FindPath(root, key.path);
    if (!at) return key.isRoot ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
    if (!at->RemoveValue(ValueName(lpValueName))) return ERROR_FILE_NOT_FOUND;
    *changed = true;
    return ERROR_SUCCESS;
  });
}

LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  OpenKey key;
  if (!Resolve(hKey, &key)) return ERROR_INVALID_HANDLE;
  // Deleting is a change: a handle opened for reading only may not do it.
  if (!(key.access & kDeleteRights)) return ERROR_ACCESS_DENIED;
  std::vector<std::u16string> names;
  LONG error = SplitSubKey(lpSubKey ? lpSubKey : u"", &names);
  if (error != ERROR_SUCCESS) return error;
  std::vector<std::u16string> target = key.path;
  target.insert(target.end(), names.begin(), names.end());
  // A root cannot be deleted through its own handle. This check also guarantees that target holds
  // at least one name, which the calls to back() and end() - 1 below need.
  if (names.empty() && key.isRoot) return ERROR_ACCESS_DENIED;
  return ChangeHive(key.hive, [&](RegKey& root, bool* changed) -> LONG {
    // The handle's own key is checked first, to tell a stale handle from a subkey that does not
    // exist.
    if (!FindPath(root, key.path)) return key.isRoot ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
    RegKey* parent = FindPath(root, std::vector<std::u16string>(target.begin(), target.end() - 1));
    RegKey* victim = parent ? parent->FindSubkey(target.back()) : nullptr;
    if (!victim) return names.empty() ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
    // Only a key without subkeys is deleted, so a caller must remove a tree from the leaves
    // upward. Values do not prevent it and go with the key.
    if (!victim->subkeys.empty()) return ERROR_ACCESS_DENIED;
    parent->RemoveSubkey(target.back());
    *changed = true;
    return ERROR_SUCCESS;
  });
}

LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  OpenKey key;
  if (!Resolve(hKey, &key)) return ERROR_INVALID_HANDLE;
  if (!(key.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  if (!lpValueName || !lpcchValueName || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  return ReadHive(key.hive, [&](const RegKey& root, const FILETIME&) -> LONG {
    LONG error = ERROR_SUCCESS;
    const RegKey* at = Locate(root, key, &error);
    if (!at) return error;
    // The index is a position in insertion order. Removing a value moves later ones down, so a
    // loop that deletes while counting up skips entries.
    if (dwIndex >= at->values.size()) return ERROR_NO_MORE_ITEMS;
    const RegValue& value = at->values[dwIndex];
    // The name is copied before the data. If the data then does not fit, the name is already
    // written and its capacity already replaced by its length, so a retry has to set the capacity
    // again.
    error = CopyName(value.name, lpValueName, lpcchValueName);
    if (error != ERROR_SUCCESS) return error;
    if (lpType) *lpType = value.type;
    return CopyOut(value.data, lpData, lpcbData);
  });
}

LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPWSTR lpClass,
                   LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  OpenKey key;
  if (!Resolve(hKey, &key)) return ERROR_INVALID_HANDLE;
  if (!(key.access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
  if (!lpName || !lpcchName || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
  return ReadHive(key.hive, [&](const RegKey& root, const FILETIME& written) -> LONG {
    LONG error = ERROR_SUCCESS;
    const RegKey* at = Locate(root, key, &error);
    if (!at) return error;
    if (dwIndex >= at->subkeys.size()) return ERROR_NO_MORE_ITEMS;
    error = CopyName(at->subkeys[dwIndex]->name, lpName, lpcchName);
    if (error != ERROR_SUCCESS) return error;
    // A stored key has no class, so the answer is an empty string; a buffer without room for its
    // terminator gives ERROR_MORE_DATA.
    if (lpClass) {
      if (*lpcchClass < 1) return ERROR_MORE_DATA;
      lpClass[0] = 0;
      *lpcchClass = 0;
    }
    // Keys carry no time of their own: this is the hive file's modification time, the same for
    // every key in it, and zero while the file does not exist.
    if (lpftLastWriteTime) *lpftLastWriteTime = written;
    return ERROR_SUCCESS;
  });
}

LONG RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                      LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen,
                      LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
  OpenKey key;
  if (!Resolve(hKey, &key)) return ERROR_INVALID_HANDLE;
  if (!(key.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  if (lpClass && !lpcchClass) return ERROR_INVALID_PARAMETER;
  return ReadHive(key.hive, [&](const RegKey& root, const FILETIME& written) -> LONG {
    LONG error = ERROR_SUCCESS;
    const RegKey* at = Locate(root, key, &error);
    if (!at) return error;
    if (lpClass) {
      if (*lpcchClass < 1) return ERROR_MORE_DATA;
      lpClass[0] = 0;
    }
    if (lpcchClass) *lpcchClass = 0;
    // The maxima stay zero for an empty key. Name lengths are in UTF-16 units without the
    // terminator, data lengths in bytes: subkeys Run and Classes give 7, so a caller needs a
    // buffer of 8 units.
    DWORD maxKey = 0, maxName = 0, maxData = 0;
    for (const auto& child : at->subkeys) maxKey = std::max(maxKey, static_cast<DWORD>(child->name.size()));
    for (const RegValue& value : at->values) {
      maxName = std::max(maxName, static_cast<DWORD>(value.name.size()));
      maxData = std::max(maxData, static_cast<DWORD>(value.data.size()));
    }
    if (lpcSubKeys) *lpcSubKeys = static_cast<DWORD>(at->subkeys.size());
    if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = maxKey;
    if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
    if (lpcValues) *lpcValues = static_cast<DWORD>(at->values.size());
    if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = maxName;
    if (lpcbMaxValueLen) *lpcbMaxValueLen = maxData;
    if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
    if (lpftLastWriteTime) *lpftLastWriteTime = written;
    return ERROR_SUCCESS;
  });
}

namespace win32::registry {
namespace {

// Where one section of an imported file lands.
struct ImportTarget {
  HiveId hive = HiveId::CurrentUser;
  std::vector<std::u16string> path;
};

// Checks a section completely without touching a hive, and fills target only on success.
// RegistryImport runs this over the whole document first, so a malformed section stops the import
// before anything is written.
LONG ResolveSection(const regtext::Section& section, ImportTarget* target) {
  HKEY root = nullptr;
  std::u16string subKey;
  OpenKey key;
  if (!regtext::SplitKeyPath(section.path, &root, &subKey) || !Predefined(root, &key)) {
    return ERROR_INVALID_PARAMETER;
  }
  std::vector<std::u16string> names;
  if (const LONG error = SplitSubKey(subKey, &names); error != ERROR_SUCCESS) return error;
  // Refuses to remove a whole root, and thereby ensures that a section to be removed has a last
  // name for ApplySection to take off.
  if (section.remove && names.empty()) return ERROR_ACCESS_DENIED;
  if (key.path.size() + names.size() > kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
  // Entries that only remove a value are held to the same name rules as those that set one.
  for (const regtext::ValueEntry& value : section.values) {
    if (!ValidName(value.name, kMaxValueNameLength)) return ERROR_INVALID_PARAMETER;
  }
  target->hive = key.hive;
  target->path = std::move(key.path);
  target->path.insert(target->path.end(), names.begin(), names.end());
  return ERROR_SUCCESS;
}

// Relies on the checks in ResolveSection and cannot fail. Removal takes the key with everything
// below it, unlike RegDeleteKeyW, and a key that is already missing is no error.
void ApplySection(RegKey& root, const regtext::Section& section, const ImportTarget& target, bool* changed) {
  if (section.remove) {
    RegKey* parent = FindPath(root, std::vector<std::u16string>(target.path.begin(), target.path.end() - 1));
    if (parent && parent->RemoveSubkey(target.path.back())) *changed = true;
    return;
  }
  // The key is created even when the section lists no values, or only values to remove.
  RegKey* at = &root;
  for (const auto& name : target.path) {
    bool created = false;
    at = at->AddSubkey(name, &created);
    *changed |= created;
  }
  for (const regtext::ValueEntry& value : section.values) {
    if (value.remove) {
      *changed |= at->RemoveValue(value.name);
    } else {
      at->SetValue(value.name, value.type, value.data);
      *changed = true;
    }
  }
}

}  // namespace
}  // namespace win32::registry

namespace win32 {

// Applies the document hive by hive, with one locked change and at most one file write for each.
// Hives are saved one after another: if the machine hive fails, changes to the current user's hive
// are already on disk.
LONG RegistryImport(const regtext::Document& document, size_t* failedSection) {
  std::vector<ImportTarget> targets(document.sections.size());
  for (size_t i = 0; i < targets.size(); ++i) {
    if (const LONG error = ResolveSection(document.sections[i], &targets[i]); error != ERROR_SUCCESS) {
      if (failedSection) *failedSection = i;
      return error;
    }
  }
  for (const HiveId hive : {HiveId::CurrentUser, HiveId::LocalMachine, HiveId::Users}) {
    size_t first = targets.size();
    // Finds the first section for this hive, so a hive the document does not mention is neither
    // locked nor created. With sections for machine, user, machine, first is 1 for the user hive
    // and 0 for the machine hive.
    for (size_t i = 0; i < targets.size() && first == targets.size(); ++i) {
      if (targets[i].hive == hive) first = i;
    }
    if (first == targets.size()) continue;
    const LONG error = ChangeHive(hive, [&](RegKey& root, bool* changed) -> LONG {
      // Document order is kept within a hive, so a section that removes a key can be followed by
      // one that builds it anew.
      for (size_t i = first; i < targets.size(); ++i) {
        if (targets[i].hive == hive) ApplySection(root, document.sections[i], targets[i], changed);
      }
      return ERROR_SUCCESS;
    });
    if (error != ERROR_SUCCESS) {
      // The whole hive failed to load or save, so the index gives its first section, not one
      // particular culprit.
      if (failedSection) *failedSection = first;
      return error;
    }
  }
  return ERROR_SUCCESS;
}

std::string RegistryStoreFile(HKEY root) {
  OpenKey key;
  // Only predefined roots are accepted; a handle from RegOpenKeyExW gives an empty string.
  // HKEY_CLASSES_ROOT gives the machine hive's file. The path is built without checking that the
  // file exists.
  if (!Predefined(root, &key)) return {};
  return HiveFilePath(key.hive);
}

}  // namespace win32
