#include <ZuSystem.h>

#include <com/guid.h>

#include <win32/codepage.h>
#include <win32/debug.h>
#include <win32/errormode.h>
#include <win32/module.h>
#include <win32/sysinfo.h>
#include <win32/systime.h>
#include <win32/wcrt.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

ZuResult ZuGetOSVersion(uint32_t* platform, uint32_t* major, uint32_t* minor) {
  *platform = 0;
  if (major != nullptr) *major = 0;
  if (minor != nullptr) *minor = 0;
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  if (!GetVersionExW(&info)) return ZU_E_FAIL;
  if (info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS || info.dwPlatformId == VER_PLATFORM_WIN32_NT) {
    *platform = info.dwPlatformId;
  }
  if (major != nullptr) *major = info.dwMajorVersion;
  if (minor != nullptr) *minor = info.dwMinorVersion;
  return ZU_OK;
}

ZuString ZuCreateGUIDString() {
  GUID guid{};
  // Without a fresh GUID there is no identity to hand out: an empty text
  // rather than one that every failing call would share.
  if (FAILED(CoCreateGuid(&guid))) return ZuString(u"");
  char16_t text[64];
  if (StringFromGUID2(guid, text, 64) == 0) return ZuString(u"");
  return ZuString(text);
}

int64_t ZuGetTime64() { return _time64(nullptr); }

int32_t ZuInitProcess() {
  std::setlocale(LC_ALL, "");
  // The heap tuning (low-fragmentation heap, small-block threshold) has no
  // counterpart here: glibc's allocator needs none, so the step succeeds.
  return 1;
}

ZuLibrarySettings* ZuGetLibrarySettings() {
  static ZuLibrarySettings settings{};
  return &settings;
}

ZuString ZuGetDllFolder() { return ZuString(ZuGetLibrarySettings()->dllFolder); }

HMODULE ZuLoadLibrary(const ZuString& name) {
  const ZuString folder = ZuGetDllFolder();
  if (folder.IsEmpty()) return LoadLibraryW(name.GetString());
  // The folder part of the setting, with its trailing separator, then the
  // name without one leading separator. Joined here rather than through the
  // path utilities, which themselves build on this file.
  const std::u16string_view setting(folder.GetString(), static_cast<size_t>(folder.GetLength()));
  const size_t slash = setting.rfind(u'/');
  std::u16string path(slash == std::u16string_view::npos ? std::u16string_view() : setting.substr(0, slash + 1));
  const char16_t* rest = name.GetString();
  if (!path.empty() && rest[0] == u'/') ++rest;
  path += rest;
  return LoadLibraryW(path.c_str());
}

void ZuReplaceDecimalSeparator(char16_t* text) {
  if (text == nullptr) return;
  const lconv* conv = std::localeconv();
  if (conv == nullptr || conv->decimal_point == nullptr || std::strlen(conv->decimal_point) != 1) {
    return;
  }
  // A lone byte that is no character of the code page widens to nothing.
  char16_t point = 0;
  if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, conv->decimal_point, 1, &point, 1) != 1) {
    return;
  }
  for (char16_t* p = text; *p != 0; ++p) {
    if (*p == u',' || *p == u'.') {
      *p = point;
      return;
    }
  }
}

ZuString ZuMakeSyncObjectName(const ZuString& path) {
  ZuString name(path);
  name.Replace(u"\\", u"/");
  std::u16string lower(name.GetString(), static_cast<size_t>(name.GetLength()));
  CharLowerW(lower.data());
  return ZuString(lower.c_str());
}

_ZuSetErrorModeWin::_ZuSetErrorModeWin(uint32_t mode) : previousMode(SetErrorMode(mode)) {}

_ZuSetErrorModeWin::~_ZuSetErrorModeWin() { SetErrorMode(previousMode); }

void ZuDebugTraceArgs(const char16_t* format, const win32::FormatArg* args, size_t count) {
  constexpr size_t kUnits = 16384;
  char16_t buffer[kUnits];
  const win32::FormatOutcome outcome = win32::FormatWideArgs(buffer, kUnits, format, args, count);
  if (outcome.status != win32::FormatStatus::kOk || outcome.length < 1 || outcome.length > kUnits - 2) {
    return;
  }
  buffer[outcome.length] = u'\n';
  buffer[outcome.length + 1] = 0;
  OutputDebugStringW(buffer);
}

bool ZuPrintAssertion(const ZuStringA& expression, const ZuStringA& sourceFile, int32_t line) {
  const ZuString wideExpression(expression);
  const ZuString wideFile(sourceFile);
  wprintf_s(u"%s(%d) : error : '%s' : Assertion test was failed.\n", wideFile, line, wideExpression);
  std::fflush(stdout);
  return false;
}
