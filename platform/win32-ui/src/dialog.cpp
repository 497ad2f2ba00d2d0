/*
 * Builds dialogs from binary templates and runs them, modal or modeless. The create and run calls
 * hand the template bytes to MakeDialog, which parses them, sizes the window from the font,
 * creates the controls and sends WM_INITDIALOG. A DialogState per window, kept in g_dialogs,
 * carries the font, the base units and the modal result; it is found by handle and dropped at
 * WM_NCDESTROY. For a modal dialog RunModal then pumps messages until EndDialog marks the state as
 * ended. Messages go to the caller's DLGPROC first and to DefDlgProcW when it does not handle
 * them.
 */
#include <win32/error.h>
#include <win32ui/dialog.h>
#include <win32ui/window_pos.h>

#include "controls.h"
#include "resources.h"
#include "ui_backend.h"
#include "window_table.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#ifndef ERROR_RESOURCE_NAME_NOT_FOUND
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814u
#endif
#ifndef ERROR_INVALID_DATA
#define ERROR_INVALID_DATA 13u
#endif

namespace win32ui {

namespace {

constexpr char16_t kDialogClass[] = u"#32770";
// The indirect calls are given no size: a template is read at most this far.
constexpr size_t kMaxTemplateBytes = 1u << 20;

struct DialogState {
  bool ended = false;
  INT_PTR result = 0;
  HFONT font = nullptr;
  bool ownFont = false;
  int baseX = 6;
  int baseY = 13;
};

std::mutex g_lock;
std::map<HWND, std::shared_ptr<DialogState>> g_dialogs;

std::shared_ptr<DialogState> StateOf(HWND hwnd) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = g_dialogs.find(hwnd);
  return it == g_dialogs.end() ? nullptr : it->second;
}

// A bounded reader of a template's bytes.
class Reader {
 public:
  explicit Reader(std::span<const unsigned char> bytes) : bytes_(bytes) {}
  bool ok() const { return ok_; }
  template <typename T>
  T Read() {
    T value{};
    // A failed read sets ok_ to false for good, and later reads return zero values without moving.
    // Parse can therefore read several fields in a row and test ok() once.
    if (!ok_ || bytes_.size() - pos_ < sizeof(T)) {
      ok_ = false;
      return value;
    }
    std::memcpy(&value, bytes_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    return value;
  }
  std::u16string String() {
    std::u16string s;
    for (;;) {
      const WORD c = Read<WORD>();
      if (!ok_ || c == 0) return s;
      // Bounds the memory a string can take when no terminator turns up: 4096 characters are
      // accepted, one more fails the whole read.
      if (s.size() >= 4096) {
        ok_ = false;
        return s;
      }
      s += static_cast<char16_t>(c);
    }
  }
  // A string, nothing (0) or an ordinal (0xFFFF, n).
  std::u16string StringOrOrdinal(WORD* ordinal) {
    *ordinal = 0;
    // The first word tells the three forms apart. If it is an ordinary character the position goes
    // back, so that String reads it again as the first of the text.
    const size_t at = pos_;
    const WORD first = Read<WORD>();
    if (first == 0) return {};
    if (first == 0xFFFF) {
      *ordinal = Read<WORD>();
      return {};
    }
    pos_ = at;
    return String();
  }
  void AlignDword() {
    // Rounds the offset up to a multiple of 4, counted from the start of the template: 21 gives
    // (21 + 3) & ~3 = 24, and 24 stays 24.
    pos_ = (pos_ + 3) & ~static_cast<size_t>(3);
    if (pos_ > bytes_.size()) ok_ = false;
  }
  void Skip(size_t n) {
    if (bytes_.size() - pos_ < n) {
      ok_ = false;
      return;
    }
    pos_ += n;
  }

 private:
  std::span<const unsigned char> bytes_;
  size_t pos_ = 0;
  bool ok_ = true;
};

struct ItemTemplate {
  DLGITEMTEMPLATE item{};
  std::u16string className;
  std::u16string title;
};

struct Template {
  DLGTEMPLATE header{};
  std::u16string title;
  bool hasFont = false;
  WORD pointSize = 0;
  std::u16string face;
  std::vector<ItemTemplate> items;
};

const char16_t* ClassOfOrdinal(WORD ordinal) {
  switch (ordinal) {
    case 0x80: return WC_BUTTONW;
    case 0x81: return u"Edit";
    case 0x82: return WC_STATICW;
    case 0x83: return u"ListBox";
    case 0x84: return u"ScrollBar";
    case 0x85: return WC_COMBOBOXW;
    default: return nullptr;
  }
}

// Reads the fields in the order in which they are stored; nothing marks where one begins, so a
// skipped or added read shifts all that follow. On false, *out may be partly filled.
bool Parse(std::span<const unsigned char> bytes, Template* out) {
  Reader r(bytes);
  out->header = r.Read<DLGTEMPLATE>();
  if (!r.ok() || (out->header.style & 0xFFFF0000u) == 0xFFFF0000u) return false;  // the extended layout
  WORD ordinal = 0;
  r.StringOrOrdinal(&ordinal);  // menu: dialogs here have none
  r.StringOrOrdinal(&ordinal);  // class: always the dialog class
  out->title = r.String();
  if ((out->header.style & DS_SETFONT) != 0) {
    out->hasFont = true;
    out->pointSize = r.Read<WORD>();
    out->face = r.String();
  }
  // Stops at the first failed read, so a count in cdit larger than the data does not fill items
  // with thousands of empty entries.
  for (WORD i = 0; i < out->header.cdit && r.ok(); ++i) {
    r.AlignDword();
    ItemTemplate item;
    item.item = r.Read<DLGITEMTEMPLATE>();
    WORD classOrdinal = 0;
    item.className = r.StringOrOrdinal(&classOrdinal);
    if (classOrdinal != 0) {
      const char16_t* name = ClassOfOrdinal(classOrdinal);
      if (name == nullptr) return false;
      item.className = name;
    }
    WORD titleOrdinal = 0;
    item.title = r.StringOrOrdinal(&titleOrdinal);
    const WORD extra = r.Read<WORD>();
    r.Skip(extra);
    out->items.push_back(std::move(item));
  }
  return r.ok();
}

// The base units of a font: average width of the letters, and height.
void BaseUnits(HFONT font, int* x, int* y) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font != nullptr ? static_cast<HGDIOBJ>(font) : GetStockObject(DEFAULT_GUI_FONT));
  TEXTMETRICW tm{};
  SIZE size{};
  static const char16_t kLetters[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  // There are 52 letters, so cx / 26 is twice the average width and (n + 1) / 2 rounds it: cx =
  // 338 gives 13 and then 7. If measuring fails, *x and *y keep the caller's values.
  if (GetTextMetricsW(dc, &tm) && GetTextExtentPoint32W(dc, kLetters, 52, &size)) {
    *x = std::max<int>(1, static_cast<int>((size.cx / 26 + 1) / 2));
    *y = std::max<int>(1, static_cast<int>(tm.tmHeight));
  }
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
}

// Window procedure of the dialog class. A nonzero answer from the DLGPROC means handled; the
// message's result is then what it stored in DWLP_MSGRESULT, except for the four messages below,
// whose result is the answer itself.
LRESULT CALLBACK DialogWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(hwnd, DWLP_DLGPROC));
  if (proc != nullptr && msg != WM_NCDESTROY) {
    const INT_PTR handled = proc(hwnd, msg, wParam, lParam);
    if (handled != 0) {
      switch (msg) {
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSTATIC:
        case WM_INITDIALOG: return handled;
        default: return GetWindowLongPtrW(hwnd, DWLP_MSGRESULT);
      }
    }
  }
  // The DLGPROC hears of WM_NCDESTROY too, but its answer is ignored: DefDlgProcW has to run to
  // release the state and the font.
  if (msg == WM_NCDESTROY && proc != nullptr) proc(hwnd, msg, wParam, lParam);
  return DefDlgProcW(hwnd, msg, wParam, lParam);
}

void RegisterDialogClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    controls::RegisterControlClasses();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = DialogWindowProc;
    wc.cbWndExtra = DLGWINDOWEXTRA;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_BTNFACE + 1));
    wc.lpszClassName = kDialogClass;
    RegisterClassExW(&wc);
  });
}

HWND MakeDialog(HINSTANCE instance, std::span<const unsigned char> bytes, HWND owner, DLGPROC proc, LPARAM param) {
  RegisterDialogClass();
  Template t;
  if (!Parse(bytes, &t)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  auto state = std::make_shared<DialogState>();
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  if (t.hasFont && t.pointSize != 0x7FFF) {
    LOGFONTW lf{};
    // Points to pixels: 8 points at 96 dpi give MulDiv(8, 96, 72) = 11. The minus sign asks for a
    // character height and not a cell height.
    lf.lfHeight = -MulDiv(t.pointSize, dpi, 72);
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = DEFAULT_CHARSET;
    for (size_t i = 0; i < t.face.size() && i < LF_FACESIZE - 1; ++i) lf.lfFaceName[i] = t.face[i];
    state->font = CreateFontIndirectW(&lf);
    state->ownFont = state->font != nullptr;
  }
  if (state->font == nullptr) state->font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  BaseUnits(state->font, &state->baseX, &state->baseY);
  // Dialog units are quarters of the base width and eighths of the base height. With base units 6
  // and 13, 50 units across are 75 pixels and 14 units down are 22.75, rounded to 23.
  auto px = [&](int dlu) { return MulDiv(dlu, state->baseX, 4); };
  auto py = [&](int dlu) { return MulDiv(dlu, state->baseY, 8); };

  const DWORD style = t.header.style;
  const bool child = (style & WS_CHILD) != 0;
  int x = px(t.header.x);
  int y = py(t.header.y);
  const int cx = px(t.header.cx);
  const int cy = py(t.header.cy);
  // A centred top-level dialog ignores the template's position: a width of 300 in a work area from
  // 0 to 1920 puts x at 810. Otherwise a top-level dialog's position counts from the owner's
  // client origin, if there is an owner.
  if ((style & DS_CENTER) != 0 && !child) {
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    x = work.left + ((work.right - work.left) - cx) / 2;
    y = work.top + ((work.bottom - work.top) - cy) / 2;
  } else if (owner != nullptr && !child) {
    POINT origin{0, 0};
    ClientToScreen(owner, &origin);
    x += origin.x;
    y += origin.y;
  }
  // Created without WS_VISIBLE so that it is not seen before its controls exist and WM_INITDIALOG
  // has run; the callers show it afterwards.
  const HWND dlg = CreateWindowExW(t.header.dwExtendedStyle, kDialogClass, t.title.c_str(), (style & ~WS_VISIBLE), x, y,
                                   cx, cy, child ? owner : nullptr, nullptr, instance, nullptr);
  if (dlg == nullptr) {
    // The state is not in g_dialogs yet, so WM_NCDESTROY cannot release the font.
    if (state->ownFont) DeleteObject(state->font);
    return nullptr;
  }
  if (!child) {
    if (auto window = LookupWindow(dlg)) window->owner = owner;
  }
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_dialogs[dlg] = state;
  }
  // Set after creation, so messages sent by CreateWindowExW itself do not reach proc; the state is
  // already in the map when proc gets its first message.
  SetWindowLongPtrW(dlg, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
  SendMessageW(dlg, WM_SETFONT, reinterpret_cast<WPARAM>(state->font), FALSE);
  HWND first = nullptr;
  for (const ItemTemplate& item : t.items) {
    const DLGITEMTEMPLATE& it = item.item;
    const HWND control = CreateWindowExW(it.dwExtendedStyle, item.className.c_str(), item.title.c_str(),
                                         it.style | WS_CHILD, px(it.x), py(it.y), px(it.cx), py(it.cy), dlg,
                                         reinterpret_cast<HMENU>(static_cast<uintptr_t>(it.id)), instance, nullptr);
    if (control == nullptr) {
      // DestroyWindow takes down the dialog, the controls made so far and the font, and may change
      // the last error, so the error is kept across it.
      const DWORD error = GetLastError();
      DestroyWindow(dlg);
      SetLastError(error);
      return nullptr;
    }
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(state->font), FALSE);
    if (first == nullptr && (it.style & WS_VISIBLE) != 0 && (it.style & WS_DISABLED) == 0) first = control;
  }
  SendMessageW(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);
  // The DLGPROC may have destroyed the dialog while handling WM_INITDIALOG.
  return IsWindow(dlg) ? dlg : nullptr;
}

std::span<const unsigned char> Unsized(LPCDLGTEMPLATEW t) {
  return {reinterpret_cast<const unsigned char*>(t), t != nullptr ? kMaxTemplateBytes : 0};
}

}  // namespace

}  // namespace win32ui

HWND CreateDialogIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW lpTemplate, HWND hWndParent, DLGPROC lpDialogFunc,
                                LPARAM dwInitParam) {
  if (lpTemplate == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  win32ui::AttachToolkit();
  const HWND dlg = win32ui::MakeDialog(hInstance, win32ui::Unsized(lpTemplate), hWndParent, lpDialogFunc, dwInitParam);
  if (dlg != nullptr && (lpTemplate->style & WS_VISIBLE) != 0) ShowWindow(dlg, SW_SHOWNORMAL);
  return dlg;
}

HWND CreateDialogParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam) {
  const auto bytes = win32ui::ResourceBytes(hInstance, RT_DIALOG, lpTemplateName);
  if (bytes.empty()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  win32ui::AttachToolkit();
  const HWND dlg = win32ui::MakeDialog(hInstance, bytes, hWndParent, lpDialogFunc, dwInitParam);
  DLGTEMPLATE header{};
  if (bytes.size() >= sizeof header) std::memcpy(&header, bytes.data(), sizeof header);
  if (dlg != nullptr && (header.style & WS_VISIBLE) != 0) ShowWindow(dlg, SW_SHOWNORMAL);
  return dlg;
}

namespace win32ui {

namespace {

// Runs a dialog to its end and returns the value given to EndDialog, -1 if it could not be made,
// or 0 if it went away without EndDialog.
INT_PTR RunModal(HINSTANCE hInstance, std::span<const unsigned char> bytes, HWND owner, DLGPROC proc, LPARAM param) {
  AttachToolkit();
  // The owner of a dialog is a top-level window.
  while (owner != nullptr && GetParent(owner) != nullptr) owner = GetParent(owner);
  const HWND dlg = MakeDialog(hInstance, bytes, owner, proc, param);
  if (dlg == nullptr) return -1;
  // Taken now, because the map entry goes with the window while result is still needed at the
  // return.
  auto state = StateOf(dlg);
  const bool reenable = owner != nullptr && IsWindowEnabled(owner);
  if (reenable) EnableWindow(owner, FALSE);
  // EndDialog may have been called in WM_INITDIALOG; then the dialog is not shown and the loop
  // below does not start.
  if (!state->ended) ShowWindow(dlg, SW_SHOWNORMAL);
  bool quit = false;
  int quitCode = 0;
  MSG msg;
  while (!state->ended && IsWindow(dlg)) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      // WM_QUIT ends this loop but is meant for the thread's outer loop too, so it is posted again
      // below once the dialog is gone.
      quit = true;
      quitCode = static_cast<int>(msg.wParam);
      break;
    }
    if (got == -1) break;
    if (!IsDialogMessageW(dlg, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  if (reenable) EnableWindow(owner, TRUE);
  if (IsWindow(dlg)) DestroyWindow(dlg);
  if (quit) PostQuitMessage(quitCode);
  return state->result;
}

}  // namespace

}  // namespace win32ui

INT_PTR DialogBoxIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW hDialogTemplate, HWND hWndParent,
                                DLGPROC lpDialogFunc, LPARAM dwInitParam) {
  if (hDialogTemplate == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  return win32ui::RunModal(hInstance, win32ui::Unsized(hDialogTemplate), hWndParent, lpDialogFunc, dwInitParam);
}

INT_PTR DialogBoxParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam) {
  const auto bytes = win32ui::ResourceBytes(hInstance, RT_DIALOG, lpTemplateName);
  if (bytes.empty()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return -1;
  }
  return win32ui::RunModal(hInstance, bytes, hWndParent, lpDialogFunc, dwInitParam);
}

// Only marks the dialog and hides it; the window is destroyed by RunModal once its loop sees
// ended. This lets a DLGPROC call it while it is still handling a message. A dialog without such a
// loop is hidden and stays alive.
BOOL EndDialog(HWND hDlg, INT_PTR nResult) {
  auto state = win32ui::StateOf(hDlg);
  if (!state) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  state->result = nResult;
  state->ended = true;
  ShowWindow(hDlg, SW_HIDE);
  // Wakes the dialog's loop wherever it waits.
  PostMessageW(hDlg, WM_NULL, 0, 0);
  return TRUE;
}

LRESULT DefDlgProcW(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam) {
  switch (Msg) {
    case WM_CLOSE:
      // Closing a dialog is its Cancel.
      SendMessageW(hDlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(hDlg, IDCANCEL)));
      return 0;
    case WM_ERASEBKGND: {
      RECT r;
      GetClientRect(hDlg, &r);
      FillRect(reinterpret_cast<HDC>(wParam), &r, GetSysColorBrush(COLOR_BTNFACE));
      return 1;
    }
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
      SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_BTNFACE));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(hDlg, &ps);
      EndPaint(hDlg, &ps);
      return 0;
    }
    case WM_GETFONT: {
      auto state = win32ui::StateOf(hDlg);
      return state ? reinterpret_cast<LRESULT>(state->font) : 0;
    }
    case WM_SETFONT: return 0;
    case WM_NCDESTROY: {
      // Takes the state out of the map under the lock and deletes the font outside it. The child
      // controls are gone by now, so none still draws with the font, and RunModal's own reference
      // keeps result alive.
      std::shared_ptr<win32ui::DialogState> state;
      {
        std::lock_guard<std::mutex> guard(win32ui::g_lock);
        auto it = win32ui::g_dialogs.find(hDlg);
        if (it != win32ui::g_dialogs.end()) {
          state = it->second;
          win32ui::g_dialogs.erase(it);
        }
      }
      if (state && state->ownFont) DeleteObject(state->font);
      return 0;
    }
    default: return DefWindowProcW(hDlg, Msg, wParam, lParam);
  }
}

BOOL SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString) {
  const HWND item = GetDlgItem(hDlg, nIDDlgItem);
  return item != nullptr ? SetWindowTextW(item, lpString) : FALSE;
}

UINT GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax) {
  const HWND item = GetDlgItem(hDlg, nIDDlgItem);
  if (item == nullptr) {
    if (lpString != nullptr && cchMax > 0) lpString[0] = 0;
    return 0;
  }
  return static_cast<UINT>(GetWindowTextW(item, lpString, cchMax));
}

LRESULT SendDlgItemMessageW(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam) {
  const HWND item = GetDlgItem(hDlg, nIDDlgItem);
  return item != nullptr ? SendMessageW(item, Msg, wParam, lParam) : 0;
}

// Converts with the dialog's own base units, left and right by width, top and bottom by height.
// With 6 and 13, left 7 becomes 10.5, rounded to 11, and top 8 becomes 13.
BOOL MapDialogRect(HWND hDlg, LPRECT lpRect) {
  auto state = win32ui::StateOf(hDlg);
  if (!state || lpRect == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  lpRect->left = MulDiv(lpRect->left, state->baseX, 4);
  lpRect->right = MulDiv(lpRect->right, state->baseX, 4);
  lpRect->top = MulDiv(lpRect->top, state->baseY, 8);
  lpRect->bottom = MulDiv(lpRect->bottom, state->baseY, 8);
  return TRUE;
}

LONG GetDialogBaseUnits() {
  int x = 6;
  int y = 13;
  win32ui::BaseUnits(nullptr, &x, &y);
  return static_cast<LONG>(MAKELPARAM(x, y));
}

// Escape is the dialog's Cancel and Enter its OK, whichever of its windows
// has the key. Moving the focus between controls with Tab is not offered:
// the dialogs here are driven by the pointer and by messages.
BOOL IsDialogMessageW(HWND hDlg, MSG* lpMsg) {
  if (lpMsg == nullptr || lpMsg->message != WM_KEYDOWN) return FALSE;
  if (lpMsg->wParam != VK_ESCAPE && lpMsg->wParam != VK_RETURN) return FALSE;
  // A key counts only if its window is the dialog or lies below it; for other windows the walk up
  // the parents ends at null.
  HWND w = lpMsg->hwnd;
  while (w != nullptr && w != hDlg) w = GetParent(w);
  if (w != hDlg) return FALSE;
  const int id = lpMsg->wParam == VK_ESCAPE ? IDCANCEL : IDOK;
  SendMessageW(hDlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(hDlg, id)));
  return TRUE;
}
