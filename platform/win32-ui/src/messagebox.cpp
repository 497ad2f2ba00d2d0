#include <win32ui/messagebox.h>

#include <win32/error.h>
#include <win32/unicode.h>

#include "ui_backend.h"

#include <atomic>
#include <cstdio>
#include <iterator>
#include <string>

namespace {

std::atomic<win32ui::MessageBoxBackend> g_backend{nullptr};

// The headless box: caption and text on the unbuffered stderr in one write,
// so that boxes of several threads do not mix. Line ends become plain line feeds.
void PrintBox(const char16_t* text, const char16_t* caption) {
  std::u16string out(caption);
  out += u'\n';
  for (const char16_t* p = text; *p != 0; ++p) {
    if (*p == u'\r' && p[1] == u'\n') continue;
    out += *p;
  }
  out += u'\n';
  const std::string bytes = win32::Utf16ToUtf8(out);
  std::fwrite(bytes.data(), 1, bytes.size(), stderr);
}

}  // namespace

namespace win32ui {

int MessageBoxButtons(UINT uType, int ids[3]) {
  static constexpr struct {
    int count;
    int ids[3];
  } kSets[] = {
      {1, {IDOK}},                              // MB_OK
      {2, {IDOK, IDCANCEL}},                    // MB_OKCANCEL
      {3, {IDABORT, IDRETRY, IDIGNORE}},        // MB_ABORTRETRYIGNORE
      {3, {IDYES, IDNO, IDCANCEL}},             // MB_YESNOCANCEL
      {2, {IDYES, IDNO}},                       // MB_YESNO
      {2, {IDRETRY, IDCANCEL}},                 // MB_RETRYCANCEL
      {3, {IDCANCEL, IDTRYAGAIN, IDCONTINUE}},  // MB_CANCELTRYCONTINUE
  };
  const UINT set = uType & MB_TYPEMASK;
  if (set >= std::size(kSets)) return 0;
  for (int i = 0; i < kSets[set].count; ++i) ids[i] = kSets[set].ids[i];
  return kSets[set].count;
}

int MessageBoxDefaultButton(UINT uType) {
  int ids[3];
  const int count = MessageBoxButtons(uType, ids);
  if (count == 0) return 0;
  const int index = static_cast<int>((uType & MB_DEFMASK) >> 8);
  return index < count ? ids[index] : ids[0];
}

MessageBoxBackend SetMessageBoxBackend(MessageBoxBackend backend) { return g_backend.exchange(backend); }

}  // namespace win32ui

int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) {
  const int answer = win32ui::MessageBoxDefaultButton(uType);
  if (answer == 0) {
    SetLastError(ERROR_INVALID_MSGBOX_STYLE);
    return 0;
  }
  const char16_t* text = lpText != nullptr ? lpText : u"";
  const char16_t* caption = lpCaption != nullptr ? lpCaption : u"Error";
  // A real box where a display is there; the first box on a thread with
  // none attaches the toolkit.
  win32ui::AttachToolkit();
  if (win32ui::MessageBoxBackend backend = g_backend.load()) {
    return backend(hWnd, text, caption, uType);
  }
  PrintBox(text, caption);
  return answer;
}
