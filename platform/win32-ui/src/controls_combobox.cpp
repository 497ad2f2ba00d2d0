/*
 * Implements a drop-down list whose items live in the window's state while the backend shows the
 * opened list. Painting covers only the closed field. A choice by the user goes through DropDown,
 * which notifies the parent; messages that change the selection directly only repaint. The
 * selected index is either CB_ERR or a valid position, and inserting and deleting shift it so that
 * it stays on the same item.
 */
#include <win32ui/window_pos.h>

#include "controls.h"
#include "ui_backend.h"
#include "window_table.h"

#include <algorithm>
#include <string>
#include <vector>

namespace win32ui::controls {

namespace {

struct Item {
  std::u16string text;
  LPARAM data = 0;
};

struct ComboState : ControlState {
  std::vector<Item> items;
  int current = CB_ERR;
  bool dropped = false;
};

// Keeps every index well within the int that holds the selection.
constexpr size_t kMaxItems = 32767;

ControlState* MakeCombo() { return new ComboState(); }

// The index is unsigned, so a -1 from the caller becomes a huge value and fails as well.
bool Valid(const ComboState& s, WPARAM index) { return index < s.items.size(); }

// The closed field is as tall as one line of its font; the height given at
// creation is the dropped list's.
void FitField(HWND hwnd) {
  ControlState* s = StateOf(hwnd);
  HDC dc = GetDC(hwnd);
  HGDIOBJ old = SelectObject(
      dc, s != nullptr && s->font != nullptr ? static_cast<HGDIOBJ>(s->font) : GetStockObject(DEFAULT_GUI_FONT));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  // The previous font is restored before the DC is released.
  SelectObject(dc, old);
  ReleaseDC(hwnd, dc);
  RECT r;
  GetClientRect(hwnd, &r);
  // Changes the height only: a font 16 high gives a field of 24. SWP_NOMOVE makes the two zeros
  // meaningless.
  SetWindowPos(hwnd, nullptr, 0, 0, r.right, tm.tmHeight + 8, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Paint(HWND hwnd, const ComboState& s) {
  ControlPaint paint(hwnd);
  const HDC dc = paint.dc();
  RECT r = paint.client;
  FillRect(dc, &r, GetSysColorBrush(paint.enabled ? COLOR_WINDOW : COLOR_BTNFACE));
  FrameRect(dc, &r, GetSysColorBrush(COLOR_BTNSHADOW));
  // The button is at most 17 wide and shrinks with a lower field.
  const int arrow = std::min<int>(r.bottom - r.top, 17);
  RECT button{r.right - arrow, r.top + 1, r.right - 1, r.bottom - 1};
  FillRect(dc, &button, GetSysColorBrush(COLOR_BTNFACE));
  // A small downward triangle.
  const int cx = (button.left + button.right) / 2;
  const int cy = (button.top + button.bottom) / 2 - 1;
  HBRUSH ink = GetSysColorBrush(paint.enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
  // Four rows, 7, 5, 3 and 1 pixels wide, each one pixel lower than the last.
  for (int i = 0; i < 4; ++i) {
    RECT line{cx - 3 + i, cy + i, cx + 4 - i, cy + i + 1};
    FillRect(dc, &line, ink);
  }
  if (s.current >= 0 && static_cast<size_t>(s.current) < s.items.size()) {
    const std::u16string& text = s.items[static_cast<size_t>(s.current)].text;
    RECT t{r.left + 4, r.top, button.left - 2, r.bottom};
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(paint.enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &t,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
  }
}

void DropDown(HWND hwnd, ComboState& s) {
  if (s.dropped) return;
  // Sent before the texts are collected, so a parent can fill the list in its handler and the new
  // items are shown.
  Notify(hwnd, CBN_DROPDOWN);
  s.dropped = true;
  std::vector<std::u16string> texts;
  texts.reserve(s.items.size());
  for (const auto& item : s.items) texts.push_back(item.text);
  UiBackend* backend = Backend();
  // Without a backend nothing is chosen: the parent still sees the list open and close, but the
  // selection stays.
  const int chosen =
      backend != nullptr ? backend->ChooseFromList(hwnd, texts.data(), static_cast<int>(texts.size()), s.current) : -1;
  // The control may be gone once the list closes.
  if (StateOf(hwnd) != &s) return;
  s.dropped = false;
  Notify(hwnd, CBN_CLOSEUP);
  // The index is checked against the current items, which may have changed while the list was
  // open. Choosing the selected item again sends no CBN_SELCHANGE.
  if (chosen >= 0 && chosen != s.current && static_cast<size_t>(chosen) < s.items.size()) {
    // Set before the notification, so that CB_GETCURSEL in the parent's handler answers with the
    // new choice.
    s.current = chosen;
    InvalidateRect(hwnd, nullptr, TRUE);
    Notify(hwnd, CBN_SELCHANGE);
  }
}

LRESULT Insert(HWND hwnd, ComboState& s, WPARAM at, LPARAM lParam) {
  if (s.items.size() >= kMaxItems) return CB_ERRSPACE;
  const auto* text = reinterpret_cast<const char16_t*>(lParam);
  // -1 appends. An index equal to the count does too; anything larger is refused.
  const size_t index = at == static_cast<WPARAM>(-1) ? s.items.size() : static_cast<size_t>(at);
  if (index > s.items.size()) return CB_ERR;
  s.items.insert(s.items.begin() + static_cast<std::ptrdiff_t>(index), Item{text != nullptr ? text : u"", 0});
  // With item 2 selected, inserting at 1 moves the selection to 3, while inserting at 3 leaves it.
  // CB_ERR is negative and so never moves.
  if (s.current >= static_cast<int>(index)) ++s.current;
  InvalidateRect(hwnd, nullptr, TRUE);
  return static_cast<LRESULT>(index);
}

}  // namespace

LRESULT CALLBACK ComboBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (HandleCommon(hwnd, msg, wParam, lParam, MakeCombo, &result)) {
    // The field is fitted after HandleCommon has stored the font, since its height comes from that
    // font.
    if (msg == WM_SETFONT) FitField(hwnd);
    return result;
  }
  auto* s = static_cast<ComboState*>(StateOf(hwnd));
  if (s == nullptr) return DefWindowProcW(hwnd, msg, wParam, lParam);
  switch (msg) {
    case WM_CREATE: FitField(hwnd); return 0;
    case WM_PAINT: Paint(hwnd, *s); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_LBUTTONDOWN:
      if (IsWindowEnabled(hwnd)) DropDown(hwnd, *s);
      return 0;
    case CB_ADDSTRING: return Insert(hwnd, *s, static_cast<WPARAM>(-1), lParam);
    case CB_INSERTSTRING: return Insert(hwnd, *s, wParam, lParam);
    case CB_DELETESTRING:
      if (!Valid(*s, wParam)) return CB_ERR;
      s->items.erase(s->items.begin() + static_cast<std::ptrdiff_t>(wParam));
      // With item 2 selected, deleting 2 clears the selection, deleting 0 moves it to 1, and
      // deleting 3 leaves it.
      if (s->current == static_cast<int>(wParam)) {
        s->current = CB_ERR;
      } else if (s->current > static_cast<int>(wParam)) {
        --s->current;
      }
      InvalidateRect(hwnd, nullptr, TRUE);
      return static_cast<LRESULT>(s->items.size());
    case CB_RESETCONTENT:
      s->items.clear();
      s->current = CB_ERR;
      InvalidateRect(hwnd, nullptr, TRUE);
      return CB_OKAY;
    case CB_GETCOUNT: return static_cast<LRESULT>(s->items.size());
    case CB_GETCURSEL: return s->current;
    case CB_SETCURSEL:
      // An index out of range clears the selection and answers CB_ERR.
      s->current = Valid(*s, wParam) ? static_cast<int>(wParam) : CB_ERR;
      InvalidateRect(hwnd, nullptr, TRUE);
      return s->current;
    case CB_GETLBTEXTLEN: return Valid(*s, wParam) ? static_cast<LRESULT>(s->items[wParam].text.size()) : CB_ERR;
    case CB_GETLBTEXT: {
      if (!Valid(*s, wParam) || lParam == 0) return CB_ERR;
      const std::u16string& text = s->items[wParam].text;
      auto* out = reinterpret_cast<char16_t*>(lParam);
      std::copy(text.begin(), text.end(), out);
      // The caller's buffer needs room for the length CB_GETLBTEXTLEN reports plus this
      // terminator.
      out[text.size()] = 0;
      return static_cast<LRESULT>(text.size());
    }
    case CB_GETITEMDATA: return Valid(*s, wParam) ? s->items[wParam].data : CB_ERR;
    case CB_SETITEMDATA:
      if (!Valid(*s, wParam)) return CB_ERR;
      s->items[wParam].data = lParam;
      return CB_OKAY;
    case CB_FINDSTRINGEXACT: {
      const auto* text = reinterpret_cast<const char16_t*>(lParam);
      if (text == nullptr) return CB_ERR;
      const size_t count = s->items.size();
      // The search begins after the given index and wraps round, ending with that index itself:
      // with three items and index 1 the order is 2, 0, 1. An empty list skips the loop, so there
      // is no division by zero.
      const size_t start = wParam == static_cast<WPARAM>(-1) || wParam >= count ? 0 : static_cast<size_t>(wParam) + 1;
      for (size_t n = 0; n < count; ++n) {
        const size_t i = (start + n) % count;
        if (SameText(s->items[i].text, text)) return static_cast<LRESULT>(i);
      }
      return CB_ERR;
    }
    case CB_SHOWDROPDOWN:
      if (wParam != 0) {
        DropDown(hwnd, *s);
      }
      return TRUE;
    case CB_GETDROPPEDSTATE: return s->dropped ? TRUE : FALSE;
    default: return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

}  // namespace win32ui::controls
