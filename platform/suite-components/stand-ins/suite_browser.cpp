// ravelin-suite-browser: the photo suite's browser, as far as the program
// needs it. One window titled "QVL" per session; a second start brings the
// first to the front. The user chooses photos and movies and sends them to
// the program, which starts with "/browser /input <list>" (a
// content-information list in UTF-8), or drags them from the window's drag
// field onto the program's window (the same list as UTF-16 text in the
// "ContentInfoXML" format). Each content carries its media type, its
// shooting date and, for movies, the picture's size and display aspect.
//
//   ravelin-suite-browser [--send FILE...] [--exit-after MS]
// --send sends the files at once; --exit-after closes the window after MS
// milliseconds (both for unattended runs).
#include <RyContentInfoWriter.h>
#include <ZuString.h>
#include <com/globalmem.h>
#include <com/object.h>
#include <com/stream.h>
#include <win32/error.h>
#include <win32/handle.h>
#include <win32/module.h>
#include <win32/pathfolders.h>
#include <win32/process.h>
#include <win32/sync.h>
#include <win32/unicode.h>
#include <win32ui/clipboard.h>
#include <win32ui/dialog.h>
#include <win32ui/ole_dragdrop.h>
#include <win32ui/window_pos.h>

#include <QFileDialog>
#include <QStringList>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "suite_content_list.h"

namespace {

// These ids tie the controls laid out in WindowTemplate to the code that looks them up in
// ShowCount and BrowserProc, so both sides must change together.
constexpr WORD kChoose = 100, kSend = 101, kCount = 102, kDrag = 103;
// The pointer moves this far with the button down before a drag starts.
constexpr int kDragDistance = 4;
constexpr UINT_PTR kExitTimer = 1;
constexpr char16_t kTitle[] = u"QVL";

// The current selection, filled from the command line and replaced as a whole by ChooseFiles.
// Sending and dragging both read it and build a fresh list each time, so neither alters the
// selection.
std::vector<std::u16string> g_files;
int g_exitAfterMs = 0;
bool g_sendAtStart = false;

// Builds the dialog template in memory, byte by byte, in the layout that DialogBoxIndirectParamW
// reads: the header, then menu, class, title and font, then one block for each control. Text goes
// in as 16-bit units with a closing zero, which the reader needs to find the next field.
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
  // The 4 is the number of controls that follow and must match the length of items below, because
  // the dialog manager reads that many blocks.
  const DLGTEMPLATE head{WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT | DS_CENTER, 0, 4, 0, 0, 220, 100};
  put(&head, sizeof head);
  // Two zero words mean no menu and the default dialog class. The title comes next, then the point
  // size and font name, which are present only because DS_SETFONT is set.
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
               {BS_PUSHBUTTON, 120, 40, 90, 16, kSend, 0x80, u"Send to Ravelin"},
               {SS_CENTER | WS_BORDER, 10, 64, 200, 26, kDrag, 0x82, u"Or drag from here onto Ravelin's window."}};
  // Each control block must start on a multiple of four bytes. The 18-byte header, two zero words,
  // "QVL" (8 bytes), the point size (2) and "Sans" (10) make 42 bytes, so two bytes of padding
  // bring the first control to offset 44.
  for (const auto& item : items) {
    while (b.size() % 4) b.push_back(0);
    const DLGITEMTEMPLATE t{item.style | WS_CHILD | WS_VISIBLE, 0, item.x, item.y, item.cx, item.cy, item.id};
    put(&t, sizeof t);
    // 0xFFFF says that a predefined class number follows instead of a class name: 0x80 is a button
    // and 0x82 a static text. The last zero word of the block means no creation data.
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
  if (!AddContentFiles(writer, g_files)) return false;
  char16_t temp[4096];
  if (GetTempPathW(4096, temp) == 0) return false;
  char16_t list[4096];
  // Passing 0 as the unique number makes the call pick an unused name and create the file, so two
  // lists sent one after the other don't share a name.
  if (GetTempFileNameW(temp, u"qvl", 0, list) == 0) return false;
  if (writer.SaveToFile(ZuString(list), RyTextEncoding::Utf8) != ZU_OK) return false;
  char16_t self[4096];
  const DWORD n = GetModuleFileNameW(nullptr, self, 4096);
  // A result equal to the buffer size means the path was cut short, so it counts as a failure too.
  if (n == 0 || n >= 4096) return false;
  std::u16string program(self, n);
  // Keeps the folder with its slash: "/opt/app/ravelin-suite-browser" becomes "/opt/app/", and the
  // program's name is then added.
  program.resize(program.rfind(u'/') + 1);
  program += u"ravelin";
  // The quotes keep a path with spaces together as one argument. The string is not const because
  // CreateProcessW takes a writable command line.
  std::u16string commandLine = u"\"" + program + u"\" /browser /input \"" + list + u"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return false;
  }
  // Closing the handles only gives up this process's hold on them; the started program runs on,
  // and nobody here waits for it.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

// The list offered to a drag, as a stream of UTF-16 text.
class ListDataObject final : public ComObject<ListDataObject, IDataObject> {
 public:
  // The format is fixed once here and serves both the check in QueryGetData and the list given out
  // by EnumFormatEtc, so the two can't disagree.
  explicit ListDataObject(std::u16string text) : text_(std::move(text)) {
    format_ = FORMATETC{static_cast<CLIPFORMAT>(RegisterClipboardFormatW(u"ContentInfoXML")), nullptr, DVASPECT_CONTENT,
                        -1, TYMED_ISTREAM};
  }

  // Each call makes a new stream over its own copy of the text, so a receiver can read or release
  // it without touching text_. The medium is cleared first, which leaves it empty on every later
  // failure and leaves pUnkForRelease null, so the receiver frees the stream itself.
  STDMETHODIMP GetData(FORMATETC* f, STGMEDIUM* medium) override {
    if (medium == nullptr) return E_INVALIDARG;
    std::memset(medium, 0, sizeof *medium);
    if (const HRESULT hr = QueryGetData(f); FAILED(hr)) return hr;
    // The length has no closing zero: a list of 10 characters gives a block requested at 20 bytes.
    const size_t bytes = text_.size() * sizeof(char16_t);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (block == nullptr) return E_OUTOFMEMORY;
    if (bytes > 0) {
      std::memcpy(GlobalLock(block), text_.data(), bytes);
      GlobalUnlock(block);
    }
    IStream* stream = nullptr;
    // TRUE hands the memory block to the stream, which frees it on its last release. Only when the
    // stream can't be made does the block still belong to this method.
    if (const HRESULT hr = CreateStreamOnHGlobal(block, TRUE, &stream); FAILED(hr)) {
      GlobalFree(block);
      return hr;
    }
    medium->tymed = TYMED_ISTREAM;
    medium->pstm = stream;
    return S_OK;
  }
  STDMETHODIMP GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  STDMETHODIMP QueryGetData(FORMATETC* f) override {
    if (f == nullptr) return E_INVALIDARG;
    if (f->cfFormat != format_.cfFormat) return DV_E_FORMATETC;
    if (f->dwAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    // The tymed field is a set of bits, so a receiver that asks for a stream or a global block
    // together is accepted and gets the stream.
    return (f->tymed & TYMED_ISTREAM) != 0 ? S_OK : DV_E_TYMED;
  }
  STDMETHODIMP GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
    if (out != nullptr) out->ptd = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    if (direction != DATADIR_GET) return E_NOTIMPL;
    return SHCreateStdEnumFmtEtc(1, &format_, out);
  }
  STDMETHODIMP DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
  STDMETHODIMP DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  STDMETHODIMP EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

 private:
  std::u16string text_;
  FORMATETC format_{};
};

class ListDropSource final : public ComObject<ListDropSource, IDropSource> {
 public:
  // Escape is tested first, so it cancels even while the button is still down. Otherwise the drag
  // goes on as long as the left button is held, and letting go drops.
  STDMETHODIMP QueryContinueDrag(BOOL escapePressed, DWORD keys) override {
    if (escapePressed) return DRAGDROP_S_CANCEL;
    return (keys & MK_LBUTTON) != 0 ? S_OK : DRAGDROP_S_DROP;
  }
  STDMETHODIMP GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }
};

// Builds the list as text, wraps it in a data object and runs the drag. DoDragDrop returns only
// when the drag has ended, so both objects live long enough in the local pointers. With no files
// chosen, or when the list can't be built, no drag starts.
void DragList() {
  if (g_files.empty()) return;
  RyContentInfoWriter writer;
  ZuString text;
  if (!AddContentFiles(writer, g_files) || writer.GetXMLString(text) != ZU_OK) return;
  CComPtr<ListDataObject> data =
      ListDataObject::Make(std::u16string(text.GetString(), static_cast<size_t>(text.GetLength())));
  CComPtr<ListDropSource> source = ListDropSource::Make();
  if (!data || !source) return;
  DWORD effect = DROPEFFECT_NONE;
  (void)DoDragDrop(data, source, DROPEFFECT_COPY, &effect);
}

// The drag field: a press and a move of a few pixels start the drag.
WNDPROC g_staticProc = nullptr;
POINT g_pressedAt{};
bool g_pressed = false;

// Takes over the mouse messages of the drag field and passes all others to the window procedure it
// replaced, which BrowserProc stores in g_staticProc.
LRESULT CALLBACK DragFieldProc(HWND field, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_LBUTTONDOWN:
      g_pressed = true;
      g_pressedAt = POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      return 0;
    case WM_LBUTTONUP: g_pressed = false; return 0;
    case WM_MOUSEMOVE:
      // The distance must be greater than kDragDistance on one axis: a move of 4 pixels does
      // nothing, a move of 5 starts the drag. The button state is checked as well, in case the
      // release went to another window.
      if (g_pressed && (wParam & MK_LBUTTON) != 0 &&
          (std::abs(GET_X_LPARAM(lParam) - g_pressedAt.x) > kDragDistance ||
           std::abs(GET_Y_LPARAM(lParam) - g_pressedAt.y) > kDragDistance)) {
        // Cleared before the drag because DoDragDrop handles the mouse itself until the drop, so
        // the button's release may never arrive here and a later move could start a second drag.
        g_pressed = false;
        DragList();
      }
      return 0;
    default: return CallWindowProcW(g_staticProc, field, msg, wParam, lParam);
  }
}

void ChooseFiles(HWND dialog) {
  const QStringList chosen = QFileDialog::getOpenFileNames(
      nullptr, QStringLiteral("Choose photos and movies"), QString(),
      QStringLiteral("Photos and movies (*.jpg *.jpeg *.png *.gif *.tif *.tiff *.mpo *.avi *.mov *.mp4 *.m4v *.mts "
                     "*.m2ts *.mpg *.mpeg *.3gp *.wmv);;All files (*)"));
  // Cancelling the file dialog keeps the earlier selection; a new choice replaces it instead of
  // adding to it.
  if (chosen.isEmpty()) return;
  g_files.clear();
  for (const QString& file : chosen) g_files.push_back(reinterpret_cast<const char16_t*>(file.utf16()));
  ShowCount(dialog);
}

INT_PTR CALLBACK BrowserProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      ShowCount(dialog);
      // Installs DragFieldProc on the drag field and keeps the former procedure, which is needed
      // for painting and every other message.
      g_staticProc = reinterpret_cast<WNDPROC>(
          SetWindowLongPtrW(GetDlgItem(dialog, kDrag), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DragFieldProc)));
      if (g_exitAfterMs > 0) SetTimer(dialog, kExitTimer, static_cast<UINT>(g_exitAfterMs), nullptr);
      // This comes after ShowCount and the timer, so the window is fully set up whether or not
      // sending works.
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
      // A path that can be resolved is stored as an absolute path with links followed; any other
      // argument is kept as typed.
      g_files.push_back(win32::Utf8ToUtf16(realpath(argv[i], resolved) != nullptr ? resolved : argv[i]));
    }
  }
  // Read after the arguments, so the environment variable wins over --exit-after. A value of 0
  // leaves the timer off.
  if (const char* ms = getenv("RAVELIN_BROWSER_EXIT_AFTER_MS")) g_exitAfterMs = atoi(ms);

  HANDLE instance = CreateMutexW(nullptr, TRUE, u"ravelin-suite-browser");
  // GetLastError must be read right after CreateMutexW, which succeeds even when the mutex already
  // exists. The handle stays open until the window closes, since that is what a second start
  // detects.
  if (instance != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
    if (HWND first = FindWindowW(nullptr, kTitle)) SetForegroundWindow(first);
    CloseHandle(instance);
    return 0;
  }
  // Drag and drop needs OLE on this thread. If it can't be started the window still opens, and the
  // matching OleUninitialize is left out.
  const bool ole = SUCCEEDED(OleInitialize(nullptr));
  const std::vector<unsigned char> t = WindowTemplate();
  DialogBoxIndirectParamW(GetModuleHandleW(nullptr), reinterpret_cast<const DLGTEMPLATE*>(t.data()), nullptr,
                          BrowserProc, 0);
  if (ole) OleUninitialize();
  if (instance != nullptr) CloseHandle(instance);
  return 0;
}
