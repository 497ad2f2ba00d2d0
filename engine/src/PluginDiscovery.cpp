/*
 * Finds plug-in modules in a folder, loads those that pass the ownership and export checks, and
 * picks the one that serves a job. LoadPluginsFrom builds the record list, ChoosePlugin searches
 * it by type, and UnloadPlugins ends it. The records hold plain module handles, so the list must
 * go through UnloadPlugins to be freed, and only once no plug-in object made from it is left.
 */
#include "PluginDiscovery.h"

#include "BuiltInPlugins.h"
#include "LibraryState.h"
#include "SuiteFolders.h"
#include "WideText.h"

#include <win32/find.h>
#include <win32/unicode.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>

namespace tesvane {

namespace {

constexpr char16_t kPluginPattern[] = u"Dk*Plugin.dll";

// Code is loaded only from files that nobody but root or this user could
// have put there.
bool IsTrustedEntry(const std::u16string& path, bool directory) {
  struct stat info {};
  // lstat looks at the entry itself, so a symbolic link counts as neither a folder nor a regular
  // file and is refused.
  if (::lstat(win32::PathToNative(path).c_str(), &info) != 0) return false;
  if (directory ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) return false;
  if (info.st_uid != 0 && info.st_uid != ::geteuid()) return false;
  // Mode 0755 passes; 0775 fails because the group may write.
  return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::vector<std::u16string> MatchingNames(std::u16string_view folder) {
  std::vector<std::u16string> names;
  const std::u16string pattern = JoinFolder(folder, win32::MapModuleName(kPluginPattern));
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    names.emplace_back(found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  // A stable order, so that the first of two modules of one type is always the same.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::vector<PluginRecord> LoadPluginsFrom(std::u16string_view folder) {
  std::vector<PluginRecord> plugins;
  // Never the current folder: only a folder the suite named, in full.
  if (folder.empty() || folder.front() != u'/') return plugins;
  const std::vector<std::u16string> names = MatchingNames(folder);
  if (names.empty()) return plugins;
  std::u16string list = u"-- plugins --\r\n";
  // The folder is checked once for all names. If it fails, the loop still runs, but only to log
  // each module as skipped.
  const bool trustedFolder = IsTrustedEntry(std::u16string(folder), true);
  for (const std::u16string& name : names) {
    const std::u16string path = JoinFolder(folder, name);
    if (!trustedFolder || !IsTrustedEntry(path, false)) {
      LogText(FormatText(u"plugin not trusted, skipped: %s", path.c_str()));
      continue;
    }
    // With this flag and a full path, the module's own dependencies are looked for beside it
    // first.
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) continue;
    auto create = reinterpret_cast<CreateDraskellPluginProc>(GetProcAddress(module, "CreateDraskellPlugin"));
    auto getType = reinterpret_cast<GetDraskellPluginTypeProc>(GetProcAddress(module, "GetDraskellPluginType"));
    INT type = 0;
    if (create == nullptr || getType == nullptr || FAILED(getType(&type))) {
      FreeLibrary(module);
      continue;
    }
    try {
      plugins.push_back(PluginRecord{module, type, create});
      list += FormatText(u"%s\r\n", path.c_str());
    } catch (const std::bad_alloc&) {
      // The exception may come from push_back or from the log text after it. In the second case
      // the record is already stored and must go, or UnloadPlugins would free the module a second
      // time.
      if (!plugins.empty() && plugins.back().module == module) plugins.pop_back();
      FreeLibrary(module);
    }
  }
  TheLibraryState().LogPluginList(list);
  return plugins;
}

std::vector<PluginRecord> LoadPlugins() { return LoadPluginsFrom(GetSuiteBrowserFolder()); }

void UnloadPlugins(std::vector<PluginRecord>& plugins) {
  // This drops the loader's reference and may unmap the code, so objects created by the module
  // have to be released before.
  for (const PluginRecord& plugin : plugins) FreeLibrary(plugin.module);
  plugins.clear();
}

bool CreatePluginForType(const std::vector<PluginRecord>& plugins, int32_t type, CComPtr<IDraskellPlugin>& out) {
  out.Release();
  for (const PluginRecord& plugin : plugins) {
    if (plugin.type != type) continue;
    // Only the first module of the type is asked.
    IDraskellPlugin* made = nullptr;
    if (SUCCEEDED(plugin.create(&made)) && made != nullptr) {
      // Attach takes over the reference the module handed out, without adding another.
      out.Attach(made);
      return true;
    }
    // Covers a create call that reports failure yet still delivers an object.
    if (made != nullptr) made->Release();
    return false;
  }
  return false;
}

CComPtr<IDraskellPlugin> ChoosePlugin(const std::vector<PluginRecord>& plugins, int32_t fileType) {
  // Decided before the list is searched, so a module that reports this type is never asked.
  if (fileType == kFormatTypeWmv) return CreateWmvPlugin();
  CComPtr<IDraskellPlugin> plugin;
  if (CreatePluginForType(plugins, fileType, plugin)) return plugin;
  return CreateStandardPlugin();
}

}  // namespace tesvane
