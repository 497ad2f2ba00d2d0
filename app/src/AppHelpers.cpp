/*
 * Wraps system calls for folders, file sizes, versions and time so that a failure comes back as a
 * plain value such as an empty string, 0 or 0xFFFFFFFF, and expands user-written format texts
 * without printf. The functions are independent of each other and keep no state between calls.
 */
#include "AppHelpers.h"

#include <ZuPath.h>
#include <ZuString.h>
#include <win32/error.h>
#include <win32/module.h>
#include <win32/pathfolders.h>
#include <win32/unicode.h>
#include <win32/version.h>

#include <sys/stat.h>

#include <time.h>

#include <vector>

std::u16string GetModuleFolder() {
  char16_t buffer[4096];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, 4096);
  // A result that fills the buffer may have been cut short, so it counts as a failure rather than
  // yielding a wrong folder.
  if (n == 0 || n >= 4096) return std::u16string();
  const ZuString folder = ZuPathGetFolder(ZuString(buffer));
  std::u16string result(folder.GetString(), static_cast<size_t>(folder.GetLength()));
  if (!result.empty() && result.back() != u'/') result += u'/';
  return result;
}

std::u16string GetShellFolderPath(HWND window, int csidl) {
  char16_t buffer[4096] = {};
  // The create flag asks the system to make the folder when it does not exist yet.
  if (FAILED(SHGetFolderPathW(window, csidl | CSIDL_FLAG_CREATE, nullptr, 0, buffer))) return std::u16string();
  return std::u16string(buffer);
}

uint32_t GetFileSizeOfPath(const std::u16string& path) {
  struct stat st;
  // A directory or device fails like a missing file, as only regular files have a size that means
  // anything here.
  if (stat(win32::Utf16ToUtf8(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0xFFFFFFFFu;
  // Sizes wrap at 4 GiB: a file of 5 GiB (5368709120 bytes) gives 1073741824.
  return static_cast<uint32_t>(static_cast<uint64_t>(st.st_size) & 0xFFFFFFFFu);
}

unsigned GetWmRuntimeMajorVersion() {
  const char16_t* const name = u"wmvcore.dll";
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(name, &handle);
  if (size == 0) return 0;
  std::vector<unsigned char> block(size);
  if (!GetFileVersionInfoW(name, handle, size, block.data())) return 0;
  void* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), u"\\", &fixed, &length) || fixed == nullptr || length < sizeof(VS_FIXEDFILEINFO))
    return 0;
  // The high word holds the major number: 0x000C0000 gives 12.
  return static_cast<VS_FIXEDFILEINFO*>(fixed)->dwProductVersionMS >> 16;
}

int64_t MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Copies the format while replacing place holders. Inserted text goes straight to the output and
// is not scanned again, so a '%' inside it stays harmless. With a null text or number, the
// matching place holders are kept as they stand.
std::u16string FormatUserText(const std::u16string& format, const std::u16string* text, const int64_t* number) {
  std::u16string out;
  for (size_t i = 0; i < format.size(); ++i) {
    const char16_t c = format[i];
    if (c != u'%' || i + 1 >= format.size()) {
      out += c;
      continue;
    }
    size_t j = i + 1;
    if (format[j] == u'%') {
      out += u'%';
      i = j;
      continue;
    }
    // Steps over one length letter, so "%ld" is read as "%d"; a final "%l" has no kind and is
    // kept.
    if (format[j] == u'l' && j + 1 < format.size()) ++j;
    const char16_t kind = format[j];
    if ((kind == u's' || kind == u'S') && text != nullptr) {
      out += *text;
      i = j;
    } else if ((kind == u'd' || kind == u'u' || kind == u'i') && number != nullptr) {
      const std::string digits = std::to_string(*number);
      out.append(digits.begin(), digits.end());
      i = j;
    } else {
      // Only the '%' is copied and i stays put, so the following characters pass through as
      // ordinary text: "%5d" comes out as "%5d".
      out += c;
    }
  }
  return out;
}
