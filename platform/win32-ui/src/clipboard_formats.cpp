/*
 * Hands out numbers for named clipboard formats and translates between format numbers and MIME
 * types. The table of names is shared by both jobs: a name's position gives its number, so names
 * are only ever appended. Translating a wrapped MIME type goes through RegisterClipboardFormatW
 * and may therefore add a name.
 */
#include <win32/error.h>
#include <win32ui/clipboard.h>

#include "window_table.h"

#include <mutex>
#include <string>
#include <vector>

namespace win32ui {

namespace {

constexpr UINT kFirstRegistered = 0xC000;
// The names take the numbers 0xC000 to 0xFFFE.
constexpr size_t kMaxRegistered = 0x3FFF;
constexpr std::u16string_view kMimePrefix = u"application/x-qt-windows-mime;value=\"";

std::mutex g_lock;
std::vector<std::u16string> g_names;  // format kFirstRegistered + index

}  // namespace

std::u16string ClipboardFormatMimeType(UINT format) {
  switch (format) {
    case CF_UNICODETEXT: return u"text/plain";
    case CF_HDROP: return u"text/uri-list";
    default: break;
  }
  std::lock_guard<std::mutex> guard(g_lock);
  // The first test keeps the unsigned subtraction from wrapping. 0xC002, for example, is index 2
  // and needs three names in the table.
  if (format < kFirstRegistered || format - kFirstRegistered >= g_names.size()) return {};
  return std::u16string(kMimePrefix) + g_names[format - kFirstRegistered] + u"\"";
}

UINT ClipboardFormatOfMimeType(std::u16string_view mime) {
  if (mime == u"text/plain" || mime == u"text/plain;charset=utf-8") return CF_UNICODETEXT;
  if (mime == u"text/uri-list") return CF_HDROP;
  // The length test demands at least one character between the prefix and the closing quote, so an
  // empty name answers 0.
  if (mime.size() <= kMimePrefix.size() + 1 || mime.substr(0, kMimePrefix.size()) != kMimePrefix ||
      mime.back() != u'"') {
    return 0;
  }
  const std::u16string name(mime.substr(kMimePrefix.size(), mime.size() - kMimePrefix.size() - 1));
  // This call takes g_lock itself, so the lock must not be held here.
  return RegisterClipboardFormatW(name.c_str());
}

}  // namespace win32ui

UINT RegisterClipboardFormatW(LPCWSTR lpszFormat) {
  if (lpszFormat == nullptr || *lpszFormat == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> guard(win32ui::g_lock);
  for (size_t i = 0; i < win32ui::g_names.size(); ++i) {
    // A name that is already known keeps its number.
    if (win32ui::SameText(win32ui::g_names[i], lpszFormat)) return win32ui::kFirstRegistered + static_cast<UINT>(i);
  }
  if (win32ui::g_names.size() >= win32ui::kMaxRegistered) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  win32ui::g_names.emplace_back(lpszFormat);
  return win32ui::kFirstRegistered + static_cast<UINT>(win32ui::g_names.size() - 1);
}

int GetClipboardFormatNameW(UINT format, LPWSTR lpszFormatName, int cchMaxCount) {
  std::lock_guard<std::mutex> guard(win32ui::g_lock);
  if (format < win32ui::kFirstRegistered || format - win32ui::kFirstRegistered >= win32ui::g_names.size() ||
      lpszFormatName == nullptr || cchMaxCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::u16string& name = win32ui::g_names[format - win32ui::kFirstRegistered];
  // One place is kept for the terminator: "abcdef" with cchMaxCount 4 gives "abc" and returns 3.
  const size_t n = std::min(name.size(), static_cast<size_t>(cchMaxCount - 1));
  name.copy(lpszFormatName, n);
  lpszFormatName[n] = 0;
  return static_cast<int>(n);
}
