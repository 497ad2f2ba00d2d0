// ravelin-suite-browser: the photo suite's browser, as far as the program
// needs it. One window titled "QVL" per session; a second start brings the
// first to the front. The user chooses photos and movies and sends them to
// the program, which starts with "/browser /input <list>" (a
// content-information list in UTF-8).
//
//   ravelin-suite-browser [--send FILE...] [--exit-after MS]
// --send sends the files at once; --exit-after closes the window after MS
// milliseconds (both for unattended runs).
#include <RyContentInfoWriter.h>
#include <ZuString.h>
#include <win32/error.h>
#include <win32/handle.h>
#include <win32/module.h>
#include <win32/pathfolders.h>
#include <win32/process.h>
#include <win32/sync.h>
#include <win32/unicode.h>
#include <win32ui/dialog.h>
#include <win32ui/window_pos.h>

#include <QFileDialog>
#include <QStringList>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr WORD kChoose = 100, kSend = 101, kCount = 102;
constexpr UINT_PTR kExitTimer = 1;
constexpr char16_t kTitle[] = u"QVL";

std::vector<std::u16string> g_files;
int g_exitAfterMs = 0;
bool g_sendAtStart = false;

std::vector<unsigned char> WindowTemplate() {
  std::vector<unsigned char> b;
  auto put = [&b](const void* p, size_t n) {
    const auto* c = static_cast<const unsigned char*>(p);
    b.insert(b.end(), c, c + n);
  };
  auto word = [&put](WORD w) { put(&w, 2); };
  auto text = [&word](const char16_t* s) {
    for (; *s; ++s) word(static_cast<WORD>(*s));
    word(0);
  };
  const DLGTEMPLATE head{WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT | DS_CENTER, 0, 3, 0, 0, 220, 70};
  put(&head, sizeof head);
  word(0);
  word(0);
  text(kTitle);
  word(9);
  text(u"Sans");
  const struct {
    DWORD style;
    short x, y, cx, cy;
    WORD id, cls;
    const char16_t* label;
  } items[] = {{SS_LEFT, 10, 10, 200, 12, kCount, 0x82, u"No photos or movies chosen."},
               {BS_PUSHBUTTON, 10, 40, 100, 16, kChoose, 0x80, u"Choose photos and movies..."},
               {BS_PUSHBUTTON, 120, 40, 90, 16, kSend, 0x80, u"Send to Ravelin"}};
  for (const auto& item : items) {
    while (b.size() % 4) b.push_back(0);
    const DLGITEMTEMPLATE t{item.style | WS_CHILD | WS_VISIBLE, 0, item.x, item.y, item.cx, item.cy, item.id};
    put(&t, sizeof t);
    word(0xFFFF);
    word(item.cls);
    text(item.label);
    word(0);
  }
  return b;
}

void ShowCount(HWND dialog) {
  const std::u16string text = g_files.empty()
                                  ? u"No photos or movies chosen."
                                  : win32::Utf8ToUtf16(std::to_string(g_files.size())) + u" photos and movies chosen.";
  SetDlgItemTextW(dialog, kCount, text.c_str());
}

// Writes the list into the user's temporary folder and starts the program
// from this program's folder; false when either fails.
bool SendToProgram() {
  if (g_files.empty()) return false;
  RyContentInfoWriter writer;
  for (const std::u16string& file : g_files) {
    RyContentInfoItem item;
    item.files.push_back(ZuString(file.c_str()));
    if (writer.AddContent(item) != ZU_OK) return false;
  }
  char16_t temp[4096];
  if (GetTempPathW(4096, temp) == 0) return false;
  char16_t list[4096];
  if (GetTempFileNameW(temp, u"qvl", 0, list) == 0) return false;
  if (writer.SaveToFile(ZuString(list), RyTextEncoding::Utf8) != ZU_OK) return false;
  char16_t self[4096];
  const DWORD n = GetModuleFileNameW(nullptr, self, 4096);
  if (n == 0 || n >= 4096) return false;
  std::u16string program(self, n);
  program.resize(program.rfind(u'/') + 1);
  program += u"ravelin";
  std::u16string commandLine = u"\"" + program + u"\" /browser /input \"" + list + u"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

void ChooseFiles(HWND dialog) {
  const QStringList chosen = QFileDialog::getOpenFileNames(
      nullptr, QStringLiteral("Choose photos and movies"), QString(),
      QStringLiteral("Photos and movies (*.jpg *.jpeg *.png *.gif *.tif *.tiff *.mpo *.avi *.mov *.mp4 *.m4v *.mts "
                     "*.m2ts *.mpg *.mpeg *.3gp *.wmv);;All files (*)"));
  if (chosen.isEmpty()) return;
  g_files.clear();
  for (const QString& file : chosen) g_files.push_back(reinterpret_cast<const char16_t*>(file.utf16()));
  ShowCount(dialog);
}

INT_PTR CALLBACK BrowserProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      ShowCount(dialog);
      if (g_exitAfterMs > 0) SetTimer(dialog, kExitTimer, static_cast<UINT>(g_exitAfterMs), nullptr);
      if (g_sendAtStart) SendToProgram();
      return TRUE;
    case WM_TIMER:
      if (wParam == kExitTimer) EndDialog(dialog, 0);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == kChoose) ChooseFiles(dialog);
      if (LOWORD(wParam) == kSend && !SendToProgram()) {
        MessageBoxW(dialog, u"Choose some photos or movies first.", kTitle, MB_OK);
      }
      if (LOWORD(wParam) == IDCANCEL) EndDialog(dialog, 0);
      return TRUE;
    case WM_CLOSE: EndDialog(dialog, 0); return TRUE;
    default: return FALSE;
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--exit-after") == 0 && i + 1 < argc) {
      g_exitAfterMs = atoi(argv[++i]);
    } else if (strcmp(argv[i], "--send") == 0) {
      g_sendAtStart = true;
    } else {
      char resolved[PATH_MAX];
      g_files.push_back(win32::Utf8ToUtf16(realpath(argv[i], resolved) != nullptr ? resolved : argv[i]));
    }
  }
  if (const char* ms = getenv("RAVELIN_BROWSER_EXIT_AFTER_MS")) g_exitAfterMs = atoi(ms);

  HANDLE instance = CreateMutexW(nullptr, TRUE, u"ravelin-suite-browser");
  if (instance != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
    if (HWND first = FindWindowW(nullptr, kTitle)) SetForegroundWindow(first);
    CloseHandle(instance);
    return 0;
  }
  const std::vector<unsigned char> t = WindowTemplate();
  DialogBoxIndirectParamW(GetModuleHandleW(nullptr), reinterpret_cast<const DLGTEMPLATE*>(t.data()), nullptr,
                          BrowserProc, 0);
  if (instance != nullptr) CloseHandle(instance);
  return 0;
}
