// Process-wide services of the library: the OS version, new GUID texts, the
// clock, process start-up, run-time modules, the decimal-text normaliser,
// kernel-object names, the error-mode guard and debug traces.
#pragma once

#include <ZuResult.h>
#include <ZuString.h>
#include <ZuStringA.h>

#include <win32/format.h>
#include <win32/types.h>

#include <cstddef>
#include <cstdint>

// *platform = VER_PLATFORM_WIN32_WINDOWS or VER_PLATFORM_WIN32_NT (else 0),
// *major and *minor the version; major and minor may be NULL. ZU_E_FAIL,
// with all three 0, when the version cannot be read.
[[nodiscard]] ZuResult ZuGetOSVersion(uint32_t* platform, uint32_t* major, uint32_t* minor);

// A new random GUID in its registry form, "{XXXXXXXX-XXXX-...}" (38
// characters, upper-case digits).
ZuString ZuCreateGUIDString();

// Seconds since 1970-01-01 UTC.
int64_t ZuGetTime64();

// Start-up of the process: the C run time takes the user's locale (and with
// it the decimal point of every later real text). Non-zero on success.
int32_t ZuInitProcess();

// The library's settings. Zero-initialised; nothing in the system fills it,
// so the DLL folder stays empty and modules load by their bare names.
struct ZuLibrarySettings {
  char16_t dllFolder[MAX_PATH];
};

ZuLibrarySettings* ZuGetLibrarySettings();

// A copy of the settings' DLL folder.
ZuString ZuGetDllFolder();

// Loads a run-time module: by name when the DLL folder is empty, else from
// the folder part of the DLL folder (up to and including its last '/').
HMODULE ZuLoadLibrary(const ZuString& name);

// Makes a decimal text parse under the C locale in force: the first ',' or
// '.' becomes the locale's decimal point. Nothing changes when the locale's
// decimal point is not exactly one character. A NULL text is ignored.
void ZuReplaceDecimalSeparator(char16_t* text);

// The name of a kernel object made after a path: every '\' becomes '/' and
// the text is lower-cased (locale-independent).
ZuString ZuMakeSyncObjectName(const ZuString& path);

// Scoped error mode: sets the mode, restores the previous one on the way out.
class _ZuSetErrorModeWin {
 public:
  explicit _ZuSetErrorModeWin(uint32_t mode);
  _ZuSetErrorModeWin(const _ZuSetErrorModeWin&) = delete;
  _ZuSetErrorModeWin& operator=(const _ZuSetErrorModeWin&) = delete;
  virtual ~_ZuSetErrorModeWin();

 private:
  uint32_t previousMode;
};

// Formats a trace line and hands it, with a line feed added, to the debug
// output. Results of 16383 characters or more (cut off) and empty results
// are dropped.
void ZuDebugTraceArgs(const char16_t* format, const win32::FormatArg* args, size_t count);

template <typename... Args>
void ZuDebugTrace(const char16_t* format, const Args&... args) {
  const win32::FormatArg list[sizeof...(Args) + 1] = {win32::MakeFormatArg(args)..., win32::FormatArg{}};
  ZuDebugTraceArgs(format, list, sizeof...(Args));
}

// Prints "<file>(<line>) : error : '<expression>' : Assertion test was
// failed." and a line feed to the standard output; returns false.
bool ZuPrintAssertion(const ZuStringA& expression, const ZuStringA& sourceFile, int32_t line);
