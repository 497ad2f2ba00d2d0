/*
 * Builds absolute paths and reads or sets the current folder, which belongs to the whole process.
 * GetFullPathNameW puts the current folder before a relative name, tidies the text with Normalise
 * and hands it out through CopyToBuffer. The path need not exist, as only its text is examined.
 */
#include <win32/file.h>
#include <win32/unicode.h>

#include "file_object.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace win32 {

DWORD CopyToBuffer(const std::u16string& text, DWORD size, LPWSTR buffer) {
  if (text.size() >= 0xFFFFFFFFu) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  const auto length = static_cast<DWORD>(text.size());
  // The result tells the caller which case it was: "/tmp" with size 4 returns 5 and copies
  // nothing, with size 5 it copies and returns 4.
  if (buffer == nullptr || size <= length) return length + 1;
  std::memcpy(buffer, text.data(), text.size() * sizeof(char16_t));
  buffer[length] = u'\0';
  return length;
}

namespace {

bool CurrentFolder(std::u16string* out) {
  std::vector<char> buffer(PATH_MAX);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE || buffer.size() > (1u << 20)) {
      SetLastErrorFromErrno(errno);
      return false;
    }
    buffer.resize(buffer.size() * 2);
  }
  *out = PathFromNative(buffer.data());
  return true;
}

// Works on the text alone, so links are not resolved before ".." drops a part. "/a/./b/../c/"
// becomes "/a/c/": empty and "." parts vanish, and the final slash stays. A ".." at the root is
// ignored.
std::u16string Normalise(const std::u16string& absolute) {
  std::vector<std::u16string> parts;
  size_t start = 0;
  while (start <= absolute.size()) {
    size_t end = absolute.find(u'/', start);
    if (end == std::u16string::npos) end = absolute.size();
    const std::u16string part = absolute.substr(start, end - start);
    if (part == u"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != u".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::u16string result;
  for (const auto& part : parts) result += u"/" + part;
  if (result.empty()) return u"/";
  if (absolute.back() == u'/') result += u'/';
  return result;
}

}  // namespace
}  // namespace win32

DWORD GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR* lpFilePart) {
  if (lpFilePart) *lpFilePart = nullptr;
  if (lpFileName == nullptr || *lpFileName == u'\0') {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  std::u16string name(lpFileName);
  if (name[0] != u'/') {
    std::u16string folder;
    if (!win32::CurrentFolder(&folder)) return 0;
    name = folder + u"/" + name;
  }
  const std::u16string full = win32::Normalise(name);
  const DWORD result = win32::CopyToBuffer(full, nBufferLength, lpBuffer);
  // Equal lengths mean the text was copied; a larger result means lpBuffer holds nothing to point
  // into. A path ending in a slash has no file part.
  if (result == full.size() && lpFilePart && full.back() != u'/') {
    *lpFilePart = lpBuffer + full.rfind(u'/') + 1;
  }
  return result;
}

DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer) {
  std::u16string folder;
  if (!win32::CurrentFolder(&folder)) return 0;
  return win32::CopyToBuffer(folder, nBufferLength, lpBuffer);
}

BOOL SetCurrentDirectoryW(LPCWSTR lpPathName) {
  std::string path;
  if (!win32::NativePathOf(lpPathName, &path)) return FALSE;
  if (::chdir(path.c_str()) != 0) return win32::FailAtPath(errno, path);
  return TRUE;
}
