/*
 * Loads, finds, names and releases modules through the dynamic loader, whose own handles serve as
 * HMODULE values. A name passes through FindModuleCandidates to OpenModule, and a handle that is
 * given out is entered in a table with the references counted for callers. GetProcAddress and
 * FreeLibrary refuse handles that the table does not hold, so a handle must first come from one of
 * the load or lookup calls. GetModuleFileNameW does the same, except that it takes null and the
 * program's handle without asking the table.
 */
#include "module_search.h"

#include <win32/debug.h>
#include <win32/error.h>
#include <win32/module.h>
#include <win32/unicode.h>

#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <mutex>
#include <sys/stat.h>
#include <unordered_map>

namespace {

constexpr int kLoadFlags = RTLD_NOW | RTLD_LOCAL;

// Every handle given out, with the references LoadLibrary took on it (0 for
// handles only looked up). The loader is never called under this lock: a
// module's constructors may load modules themselves.
struct ModuleTable {
  std::mutex lock;
  std::unordered_map<void*, unsigned> references;
};

// Allocated once and not deleted, so the table still works for calls made while static objects are
// being destroyed at exit.
ModuleTable& Table() {
  static ModuleTable* table = new ModuleTable;
  return *table;
}

// Adding 0 creates a missing entry, which makes a looked-up handle known without a reference, and
// leaves the count of an existing entry alone.
void Remember(void* handle, unsigned references) {
  ModuleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  table.references[handle] += references;
}

bool IsKnown(void* handle) {
  ModuleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  return table.references.count(handle) != 0;
}

// Opened once and kept, so other code can recognise the program by comparing handles.
void* ProgramHandle() {
  static void* const handle = ::dlopen(nullptr, RTLD_NOW);
  return handle;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void ReportLoaderError(const char* call) {
  // dlerror clears the message as it returns it, so it is read once and kept.
  const char* message = ::dlerror();
  std::string text = std::string(call) + ": " + (message != nullptr ? message : "unknown loader error") + "\n";
  OutputDebugStringA(text.c_str());
}

// Opens the module behind a requested name (or only finds it when flags
// hold RTLD_NOLOAD); NULL with the last error set.
void* OpenModule(LPCWSTR name, int flags) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const win32::detail::ModuleCandidates candidates = win32::detail::FindModuleCandidates(name);
  if (candidates.error != 0) {
    SetLastError(candidates.error);
    return nullptr;
  }
  const bool onlyFind = (flags & RTLD_NOLOAD) != 0;
  for (const std::string& candidate : candidates.names) {
    // A missing file lets the search go on to the next folder, whereas a file that exists but
    // fails to load ends it below. A pure lookup skips this test, since it only asks for what is
    // already loaded.
    if (!candidates.searchBySystem && !onlyFind && !IsRegularFile(candidate)) continue;
    if (void* handle = ::dlopen(candidate.c_str(), flags)) return handle;
    if (onlyFind) continue;
    ReportLoaderError("LoadLibrary");
    // A system library that is not installed is missing; a file of ours that does not load is broken.
    SetLastError(candidates.searchBySystem ? ERROR_MOD_NOT_FOUND : ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

// The loader keeps one link map per loaded object, so comparing these pointers tells whether two
// lookups mean the same module.
const link_map* LinkMapOf(void* handle) {
  link_map* map = nullptr;
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) return nullptr;
  return map;
}

// Copies the bits because C++ does not guarantee a cast from an object pointer to a function
// pointer.
FARPROC ToProc(void* symbol) {
  FARPROC proc;
  static_assert(sizeof(proc) == sizeof(symbol));
  std::memcpy(&proc, &symbol, sizeof(proc));
  return proc;
}

// The loader handle of the object holding an address, with one reference
// taken when takeReference is set.
void* HandleFromAddress(const void* address, bool takeReference, int extraFlags) {
  Dl_info info{};
  link_map* map = nullptr;
  if (::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || map == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // The loader gives the main program an empty name, which could not be passed to dlopen to find
  // it again.
  if (map == LinkMapOf(ProgramHandle()) || map->l_name == nullptr || map->l_name[0] == '\0') return ProgramHandle();
  void* handle = ::dlopen(map->l_name, kLoadFlags | RTLD_NOLOAD | extraFlags);
  if (handle == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // dlopen took a reference even with RTLD_NOLOAD. Once it is given back, the handle stays valid
  // only while something else keeps the module loaded.
  if (!takeReference) ::dlclose(handle);
  return handle;
}

}  // namespace

// LOAD_WITH_ALTERED_SEARCH_PATH is accepted but does not change the search.
HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
  if (hFile != nullptr || (dwFlags & ~LOAD_WITH_ALTERED_SEARCH_PATH) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void* handle = OpenModule(lpLibFileName, kLoadFlags);
  if (handle == nullptr) return nullptr;
  // dlopen returns the same handle for a module that is already loaded, so loading it twice makes
  // the count 2 and takes two FreeLibrary calls to undo.
  Remember(handle, 1);
  return static_cast<HMODULE>(handle);
}

HMODULE LoadLibraryW(LPCWSTR lpLibFileName) { return LoadLibraryExW(lpLibFileName, nullptr, 0); }

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  if (hModule == nullptr || !IsKnown(hModule)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Names below 0x10000 are ordinals on the platform; there are none here.
  if (reinterpret_cast<uintptr_t>(lpProcName) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  ::dlerror();
  void* symbol = ::dlsym(hModule, lpProcName);
  // dlsym also searches the libraries the module depends on. The owner check turns down a symbol
  // found there, so only the module's own functions are returned.
  Dl_info info{};
  link_map* owner = nullptr;
  if (symbol == nullptr || ::dladdr1(symbol, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) == 0 ||
      owner != LinkMapOf(hModule)) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return ToProc(symbol);
}

BOOL FreeLibrary(HMODULE hModule) {
  {
    // The block ends the lock before dlclose, because a module's destructors may call back into
    // these functions.
    ModuleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    const auto it = table.references.find(hModule);
    if (hModule == nullptr || it == table.references.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // A count of 0 means the handle was only looked up: there is no loader reference to give back,
    // and the handle stays known.
    if (it->second == 0) return TRUE;
    // The handle is forgotten with its last reference: after that it may
    // name an unloaded module.
    if (--it->second == 0) table.references.erase(it);
  }
  ::dlclose(hModule);
  return TRUE;
}

HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
  HMODULE module = nullptr;
  return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, lpModuleName, &module) ? module : nullptr;
}

BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule) {
  constexpr DWORD kKnown = GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT |
                           GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
  if (phModule == nullptr || (dwFlags & ~kKnown) != 0 ||
      ((dwFlags & GET_MODULE_HANDLE_EX_FLAG_PIN) && (dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT))) {
    if (phModule != nullptr) *phModule = nullptr;
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *phModule = nullptr;
  // A pinned module keeps its reference for good and is never counted.
  const bool pin = (dwFlags & GET_MODULE_HANDLE_EX_FLAG_PIN) != 0;
  // With neither flag the caller gets a reference that FreeLibrary must return. A pin takes a
  // loader reference too but is entered as 0, so FreeLibrary does not give it back.
  const bool counted = !pin && (dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) == 0;
  const int extra = pin ? RTLD_NODELETE : 0;
  void* handle = nullptr;
  if (lpModuleName == nullptr && (dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) == 0) {
    handle = ProgramHandle();
  } else if (dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
    // With the from-address flag, lpModuleName is an address inside a module and is not read as
    // text.
    handle = HandleFromAddress(lpModuleName, counted || pin, extra);
  } else {
    handle = OpenModule(lpModuleName, kLoadFlags | RTLD_NOLOAD | extra);
    // The lookup's dlopen took a reference that an uncounted caller will not return, so it is
    // dropped here.
    if (handle != nullptr && !counted && !pin) ::dlclose(handle);
  }
  if (handle == nullptr) return FALSE;
  // The program's handle holds no loader reference of ours.
  Remember(handle, counted && handle != ProgramHandle() ? 1 : 0);
  *phModule = static_cast<HMODULE>(handle);
  return TRUE;
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  std::string native;
  if (hModule == nullptr || hModule == ProgramHandle()) {
    native = win32::detail::ProgramPath();
  } else {
    if (!IsKnown(hModule)) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    const link_map* map = LinkMapOf(hModule);
    if (map == nullptr) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    native = (map->l_name != nullptr && map->l_name[0] != '\0') ? map->l_name : win32::detail::ProgramPath();
  }
  if (native.empty()) {
    SetLastError(ERROR_GEN_FAILURE);
    return 0;
  }
  const std::u16string path = win32::PathFromNative(native);
  if (lpFilename == nullptr || nSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // The terminator needs a place too: a path of 4 characters with nSize 4 is cut to 3 and returns
  // 4, while nSize 5 holds it whole. A result equal to nSize therefore means the path was cut.
  if (path.size() >= nSize) {
    std::memcpy(lpFilename, path.data(), (nSize - 1) * sizeof(char16_t));
    lpFilename[nSize - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  }
  std::memcpy(lpFilename, path.data(), path.size() * sizeof(char16_t));
  lpFilename[path.size()] = 0;
  return static_cast<DWORD>(path.size());
}
