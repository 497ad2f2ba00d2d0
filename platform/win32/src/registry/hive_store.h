// The hive files: where they live, how they are locked, read and replaced.
//
// Each hive is cached in memory together with an open descriptor of the file
// it was read from (so that its inode cannot be reused while we compare by
// it). Every call re-checks the file under the lock and re-reads it when it
// changed. A change is applied to the fresh contents under an exclusive lock
// and written to a temporary file that is synced and renamed over the hive.
#pragma once

#include "key_tree.h"

#include <win32/types.h>

#include <functional>
#include <string>

namespace win32::registry {

enum class HiveId { CurrentUser, LocalMachine, Users };

// "HKEY_CURRENT_USER", ...: the root name the hive file's key lines start with.
std::u16string_view HiveRootName(HiveId hive);

// The hive's file, from RAVELIN_REGISTRY_DIR or the default folders.
std::string HiveFilePath(HiveId hive);

// Runs read on the hive's current keys under a shared lock. The result is
// read's, or the store's error (ERROR_REGISTRY_CORRUPT, ERROR_ACCESS_DENIED...).
LONG ReadHive(HiveId hive, const std::function<LONG(const RegKey& root, const FILETIME& written)>& read);

// Runs change on the hive's current keys under the exclusive lock. When it
// succeeds and sets *changed, the hive file is rewritten atomically.
LONG ChangeHive(HiveId hive, const std::function<LONG(RegKey& root, bool* changed)>& change);

}  // namespace win32::registry
