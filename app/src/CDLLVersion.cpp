/*
 * Finds a library's version by asking the library first and its version resource second. The
 * constructor runs Load, which calls the DllGetVersion export if there is one that succeeds;
 * otherwise ReadVersionResource fetches the FileVersion text and ParseVersionText splits it into
 * numbers. When both ways fail the object is not valid and its numbers stay 0.
 */
#include "CDLLVersion.h"

#include <com/unknown.h>
#include <win32/module.h>
#include <win32/nls.h>
#include <win32/version.h>

#include <cstdio>
#include <vector>

namespace {

// The called library writes straight into this structure, so the order and width of the fields
// must not change.
typedef struct _DLLVERSIONINFO {
  DWORD cbSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformID;
} DLLVERSIONINFO;
typedef HRESULT (*DllGetVersionProc)(DLLVERSIONINFO*);

// Unsigned digits after optional blanks, up to the end of the token; a
// sign or another character makes the token no number (a "-1" must not pass
// as a huge version).
bool ReadNumber(const std::u16string& token, DWORD* out) {
  // Blanks are skipped only in front: " 12" is 12, while "12 " is refused.
  size_t i = 0;
  while (i < token.size() && (token[i] == u' ' || token[i] == u'\t')) ++i;
  if (i == token.size()) return false;
  uint64_t value = 0;
  for (; i < token.size(); ++i) {
    if (token[i] < u'0' || token[i] > u'9') return false;
    value = value * 10 + static_cast<unsigned>(token[i] - u'0');
    // Checking after each digit keeps the 64-bit value far from overflow, however long the token
    // is; 4294967295 passes and 4294967296 does not.
    if (value > 0xFFFFFFFFu) return false;
  }
  *out = static_cast<DWORD>(value);
  return true;
}

}  // namespace

// With "." as separator, "10.0.19041.1" gives 10, 0 and 19041. The fourth number must be valid too
// although it is not returned, and anything after a fourth separator is ignored. The outputs are
// written only once all four have been read, so a failure leaves them as they were.
bool ParseVersionText(const std::u16string& text, DWORD* major, DWORD* minor, DWORD* build,
                      const std::u16string& separators) {
  std::vector<std::u16string> tokens;
  size_t at = 0;
  while (tokens.size() < 4) {
    at = text.find_first_not_of(separators, at);
    if (at == std::u16string::npos) break;
    const size_t end = text.find_first_of(separators, at);
    tokens.push_back(text.substr(at, end == std::u16string::npos ? std::u16string::npos : end - at));
    if (end == std::u16string::npos) break;
    at = end;
  }
  if (tokens.size() < 4) return false;
  DWORD numbers[4];
  for (int i = 0; i < 4; ++i) {
    if (!ReadNumber(tokens[static_cast<size_t>(i)], &numbers[i])) return false;
  }
  *major = numbers[0];
  *minor = numbers[1];
  *build = numbers[2];
  return true;
}

std::u16string GetFileVersionText(const std::u16string& path) {
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
  if (size == 0) return std::u16string();
  std::vector<unsigned char> block(size + 1u);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return std::u16string();
  char query[64];
  void* value = nullptr;
  UINT length = 0;
  // Four bytes are exactly one translation: a language word and a code page word. For 0x0409 and
  // 0x04B0 the block is named "040904B0". With no translation or several, the user's default
  // language with code page 04B0 is tried instead.
  if (VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length) && length == 4) {
    const auto* bytes = static_cast<const WORD*>(value);
    snprintf(query, sizeof(query), "\\StringFileInfo\\%02X%02X%02X%02X\\FileVersion", bytes[0] >> 8, bytes[0] & 0xFF,
             bytes[1] >> 8, bytes[1] & 0xFF);
  } else {
    snprintf(query, sizeof(query), "\\StringFileInfo\\%04X04B0\\FileVersion", GetUserDefaultLangID());
  }
  const std::u16string wideQuery(query, query + std::char_traits<char>::length(query));
  if (!VerQueryValueW(block.data(), wideQuery.c_str(), &value, &length) || value == nullptr) {
    return std::u16string();
  }
  std::u16string text(static_cast<const char16_t*>(value));
  // Long texts are cut, so callers get at most 255 characters.
  if (text.size() >= 256) text.resize(250);
  return text;
}

bool CDLLVersion::ReadVersionResource(const std::u16string& path, DWORD* major, DWORD* minor, DWORD* build,
                                      std::u16string* text) {
  if (GetFileVersionInfoSizeW(path.c_str(), nullptr) == 0) return false;
  *text = GetFileVersionText(path);
  // Version texts are written with dots or with commas. "5, 1, 2600, 0" is a single token when
  // split at dots, fails there, and then gives 5, 1 and 2600 when split at commas. The text is
  // kept even if neither form can be parsed.
  return ParseVersionText(*text, major, minor, build, u".") || ParseVersionText(*text, major, minor, build, u",");
}

bool CDLLVersion::Load(const std::u16string& path, DWORD* major, DWORD* minor, DWORD* build, std::u16string* text) {
  // A library's own DllGetVersion decides when it has one; the engine has
  // none, so its file's version information does.
  HMODULE module = LoadLibraryW(path.c_str());
  if (module != nullptr) {
    auto proc = reinterpret_cast<DllGetVersionProc>(GetProcAddress(module, "DllGetVersion"));
    bool ok = false;
    if (proc != nullptr) {
      DLLVERSIONINFO info{};
      // By the DllGetVersion convention the caller states the structure's size before the call.
      info.cbSize = sizeof(info);
      if (SUCCEEDED(proc(&info))) {
        *major = info.dwMajorVersion;
        *minor = info.dwMinorVersion;
        *build = info.dwBuildNumber;
        ok = true;
      }
    }
    // The export lives in the module, so the library may be released only after the call and after
    // the numbers are copied out.
    FreeLibrary(module);
    // On this path the text is not touched, so GetVersionText stays empty for a library that
    // answered for itself.
    if (ok) return true;
  }
  return ReadVersionResource(path, major, minor, build, text);
}

CDLLVersion::CDLLVersion(const std::u16string& path) { valid_ = Load(path, &major_, &minor_, &build_, &text_); }
