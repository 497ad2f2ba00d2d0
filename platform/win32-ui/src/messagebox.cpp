#include <win32ui/messagebox.h>

#include <win32/error.h>
#include <win32/unicode.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <unistd.h>

namespace {

std::atomic<win32ui::MessageBoxBackend> g_backend{nullptr};

void WriteToStderr(const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// The headless box: caption and text on stderr in one write, so that boxes
// of several threads do not mix. Line ends become plain line feeds.
void PrintBox(const char16_t* text, const char16_t* caption) {
  std::u16string out(caption);
  out += u'\n';
  for (const char16_t* p = text; *p != 0; ++p) {
    if (*p == u'\r' && p[1] == u'\n') continue;
    out += *p;
  }
  out += u'\n';
  WriteToStderr(win32::Utf16ToUtf8(out));
}

}  // namespace

namespace win32ui {

int MessageBoxButtons(UINT uType, int ids[3]) {
  switch (uType & MB_TYPEMASK) {
    case MB_OK:
      ids[0] = IDOK;
      return 1;
    case MB_OKCANCEL:
      ids[0] = IDOK;
      ids[1] = IDCANCEL;
      return 2;
    case MB_ABORTRETRYIGNORE:
      ids[0] = IDABORT;
      ids[1] = IDRETRY;
      ids[2] = IDIGNORE;
      return 3;
    case MB_YESNOCANCEL:
      ids[0] = IDYES;
      ids[1] = IDNO;
      ids[2] = IDCANCEL;
      return 3;
    case MB_YESNO:
      ids[0] = IDYES;
      ids[1] = IDNO;
      return 2;
    case MB_RETRYCANCEL:
      ids[0] = IDRETRY;
      ids[1] = IDCANCEL;
      return 2;
    case MB_CANCELTRYCONTINUE:
      ids[0] = IDCANCEL;
      ids[1] = IDTRYAGAIN;
      ids[2] = IDCONTINUE;
      return 3;
    default:
      return 0;
  }
}

int MessageBoxDefaultButton(UINT uType) {
  int ids[3];
  const int count = MessageBoxButtons(uType, ids);
  if (count == 0) return 0;
  const int index = static_cast<int>((uType & MB_DEFMASK) >> 8);
  return index < count ? ids[index] : ids[0];
}

MessageBoxBackend SetMessageBoxBackend(MessageBoxBackend backend) {
  return g_backend.exchange(backend);
}

}  // namespace win32ui

int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) {
  const int answer = win32ui::MessageBoxDefaultButton(uType);
  if (answer == 0) {
    SetLastError(ERROR_INVALID_MSGBOX_STYLE);
    return 0;
  }
  const char16_t* text = lpText != nullptr ? lpText : u"";
  const char16_t* caption = lpCaption != nullptr ? lpCaption : u"Error";
  if (win32ui::MessageBoxBackend backend = g_backend.load()) {
    return backend(hWnd, text, caption, uType);
  }
  PrintBox(text, caption);
  return answer;
}
