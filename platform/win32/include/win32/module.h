// Modules: loading shared objects by the names the code asks for.
//
// Names go through one map (win32::MapModuleName): "X.dll" and "X.ax" become
// "X.so" in the same folder; the system libraries become their Debian
// sonames ("libtiff.dll" -> "libtiff.so.6", "giflib.dll" -> "libgif.so.7");
// "kernel32.dll" and "msxml4.dll" are this platform library itself; other
// names stay as they are. A name with a folder must be absolute and loads as
// given. A bare name is looked up in trusted folders only, in this order: the
// program's folder, the folder set by SetDllDirectoryW, the folder of the
// platform library; never the current folder. The sonames of system
// libraries are left to the system loader. Modules load with
// RTLD_NOW | RTLD_LOCAL.
//
// An HMODULE is the loader's handle. Each LoadLibrary counts one reference
// that FreeLibrary gives back; the module unloads with the last one.
// GetProcAddress finds only the module's own exports, never those of the
// libraries it depends on, and only by their symbol names: a module's
// entry points (DllGetClassObject, CreateTesvaneEngine, ...) are extern "C".
#pragma once

#include <win32/types.h>

#include <string>
#include <string_view>

// Any function pointer converts to and from this type without a warning.
typedef void (*FARPROC)();

#define DONT_RESOLVE_DLL_REFERENCES 0x00000001u
#define LOAD_LIBRARY_AS_DATAFILE 0x00000002u
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008u

#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001u
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002u
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004u

// Loads a module (see above). NULL with ERROR_MOD_NOT_FOUND when no file is
// found, ERROR_BAD_EXE_FORMAT when the file does not load (the loader's
// message goes to OutputDebugStringA), ERROR_INVALID_PARAMETER for a relative
// path with a folder.
HMODULE LoadLibraryW(LPCWSTR lpLibFileName);

// As LoadLibraryW. hFile must be NULL; LOAD_WITH_ALTERED_SEARCH_PATH is
// accepted (dependencies are found by the loader's own rules anyway); data
// file loads and unresolved loads are refused with ERROR_INVALID_PARAMETER.
HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);

// An export of the module itself (a function or data symbol), or NULL with
// ERROR_PROC_NOT_FOUND. Ordinals do not exist here (ERROR_PROC_NOT_FOUND);
// a handle this layer never gave out fails with ERROR_INVALID_HANDLE.
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);

// Gives back one reference of LoadLibrary. Handles from GetModuleHandleW
// hold none, so freeing them does nothing. FALSE with ERROR_INVALID_HANDLE
// for a handle that is not loaded.
BOOL FreeLibrary(HMODULE hModule);

// The handle of a module that is loaded already, without a new reference.
// NULL stands for the program itself. NULL with ERROR_MOD_NOT_FOUND when the
// module is not loaded.
HMODULE GetModuleHandleW(LPCWSTR lpModuleName);

// GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS: lpModuleName is an address inside
// the module (a function or variable of it). Without
// GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT the module gets a reference
// that the caller gives back with FreeLibrary.
[[nodiscard]] BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule);

// The full path of a module's file; NULL is the program's executable.
// Returns the length without the 0. A buffer that is too small receives as
// much as fits and a 0, the result is nSize and the last error
// ERROR_INSUFFICIENT_BUFFER. 0 on failure.
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);

// Sets the folder that bare module names are also looked up in. NULL or ""
// clears it. The folder must be an absolute path (else FALSE,
// ERROR_INVALID_PARAMETER); it need not exist yet.
[[nodiscard]] BOOL SetDllDirectoryW(LPCWSTR lpPathName);

namespace win32 {

// The platform's file name for a module name the code asks for: the
// name-map rules above applied to the last path component, the folder part
// kept. "kernel32.dll" and "msxml4.dll" give the platform library's full path.
std::u16string MapModuleName(std::u16string_view name);

}  // namespace win32
