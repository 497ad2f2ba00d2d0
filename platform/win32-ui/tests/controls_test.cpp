// Dialogs, controls, placement, drawing, clipboard and drop registration
// without a display: the parts of real windows that work headless.
#include <com/classtable.h>
#include <com/globalmem.h>
#include <com/object.h>
#include <win32/error.h>
#include <win32/thread.h>
#include <win32ui/clipboard.h>
#include <win32ui/dialog.h>
#include <win32ui/gdi.h>
#include <win32ui/loop_hook.h>
#include <win32ui/messagebox.h>
#include <win32ui/ole_dragdrop.h>
#include <win32ui/window_pos.h>

#include "qt/dialog_template_builder.h"
#include "ui_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// Nothing here may reach a display.
class Headless : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment belongs to the whole process, and these variables are not put back after the
    // test.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
  }
};

// Gives each test a parent window whose handler records the wParam of every WM_COMMAND before
// passing the message on, so that tests can count the notifications their controls send.
class ControlsTest : public Headless {
 protected:
  void SetUp() override {
    // This override replaces the base version, so it is called explicitly, and before the parent
    // is created.
    Headless::SetUp();
    parent_ = uitest::MakeWindow(&handler_, nullptr);
    ASSERT_NE(parent_, nullptr);
  }
  void TearDown() override { DestroyWindow(parent_); }
  HWND Make(const char16_t* cls, DWORD style, const char16_t* text = u"") {
    // Every control made here gets id 77, passed in the menu argument as is usual for child
    // windows. Notifications therefore arrive as MAKEWPARAM(77, code), and two controls in one
    // test cannot be told apart by them.
    return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 100, 80, parent_,
                           reinterpret_cast<HMENU>(static_cast<uintptr_t>(77)), nullptr, nullptr);
  }
  std::vector<WPARAM> commands_;
  // The window is given the address of this member, and the lambda captures the fixture, so the
  // fixture has to outlive the window; TearDown sees to that.
  uitest::Handler handler_ = [this](HWND w, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (msg == WM_COMMAND) commands_.push_back(wParam);
    return DefWindowProcW(w, msg, wParam, lParam);
  };
  HWND parent_ = nullptr;
};

TEST_F(ControlsTest, DropDownListKeepsItsItemsAndSelection) {
  HWND combo = Make(WC_COMBOBOXW, CBS_DROPDOWNLIST | WS_VSCROLL);
  ASSERT_NE(combo, nullptr);
  auto send = [&](UINT m, WPARAM w, LPARAM l) { return SendMessageW(combo, m, w, l); };
  auto text = [](const char16_t* s) { return reinterpret_cast<LPARAM>(s); };
  // A new list has no selection.
  EXPECT_EQ(send(CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_EQ(send(CB_ADDSTRING, 0, text(u"E:\\")), 0);
  EXPECT_EQ(send(CB_ADDSTRING, 0, text(u"G:\\")), 1);
  EXPECT_EQ(send(CB_INSERTSTRING, 1, text(u"F:\\")), 1);
  // An index past the end is refused and adds nothing, so the count stays at 3.
  EXPECT_EQ(send(CB_INSERTSTRING, 9, text(u"X")), CB_ERR);
  EXPECT_EQ(send(CB_GETCOUNT, 0, 0), 3);
  EXPECT_EQ(send(CB_SETCURSEL, 2, 0), 2);
  // Inserting before the selection moves it along with its item.
  EXPECT_EQ(send(CB_INSERTSTRING, 0, text(u"D:\\")), 0);
  EXPECT_EQ(send(CB_GETCURSEL, 0, 0), 3);
  char16_t buffer[16];
  // Returns the length without the terminator; the list is now D, E, F, G.
  EXPECT_EQ(send(CB_GETLBTEXT, 3, reinterpret_cast<LPARAM>(buffer)), 3);
  EXPECT_EQ(std::u16string(buffer), u"G:\\");
  EXPECT_EQ(send(CB_GETLBTEXTLEN, 9, 0), CB_ERR);
  EXPECT_EQ(send(CB_SETITEMDATA, 1, 0x1234), CB_OKAY);
  EXPECT_EQ(send(CB_GETITEMDATA, 1, 0), 0x1234);
  EXPECT_EQ(send(CB_GETITEMDATA, 7, 0), CB_ERR);
  EXPECT_EQ(send(CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), text(u"f:\\")), 2);
  // Out of range clears the selection.
  EXPECT_EQ(send(CB_SETCURSEL, 10, 0), CB_ERR);
  EXPECT_EQ(send(CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_EQ(send(CB_SETCURSEL, 1, 0), 1);
  // The deleted item was the selected one, so the selection is cleared rather than passed to a
  // neighbour. The result is the number of items left.
  EXPECT_EQ(send(CB_DELETESTRING, 1, 0), 3);
  EXPECT_EQ(send(CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_EQ(send(CB_RESETCONTENT, 0, 0), CB_OKAY);
  EXPECT_EQ(send(CB_GETCOUNT, 0, 0), 0);
  // Headless, a click opens no list and changes nothing.
  SendMessageW(combo, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  EXPECT_EQ(send(CB_GETDROPPEDSTATE, 0, 0), FALSE);
  // Selecting by message is not reported to the parent; CBN_SELCHANGE is for choices made by the
  // user.
  EXPECT_EQ(std::count(commands_.begin(), commands_.end(), MAKEWPARAM(77, CBN_SELCHANGE)), 0);
}

TEST_F(ControlsTest, ProgressBarClampsStepsAndWraps) {
  HWND bar = Make(PROGRESS_CLASSW, 0);
  ASSERT_NE(bar, nullptr);
  auto send = [&](UINT m, WPARAM w, LPARAM l) { return SendMessageW(bar, m, w, l); };
  // The old range comes back packed into two words, here the default of 0 to 100.
  EXPECT_EQ(send(PBM_SETRANGE32, 0, 300), MAKELPARAM(0, 100));
  EXPECT_EQ(send(PBM_SETPOS, 250, 0), 0);
  // PBM_SETPOS returns the previous position, so clamping shows only in the query that follows:
  // 1000 is held at 300, and -5 at 0.
  EXPECT_EQ(send(PBM_SETPOS, 1000, 0), 250);
  EXPECT_EQ(send(PBM_GETPOS, 0, 0), 300);
  EXPECT_EQ(send(PBM_SETPOS, static_cast<WPARAM>(-5), 0), 300);
  EXPECT_EQ(send(PBM_GETPOS, 0, 0), 0);
  // Returns the previous step, which shows that the default is 10.
  EXPECT_EQ(send(PBM_SETSTEP, 1, 0), 10);
  // Stepping also returns the old position; the bar then stands at 1, and adding 50 takes it to
  // 51.
  EXPECT_EQ(send(PBM_STEPIT, 0, 0), 0);
  EXPECT_EQ(send(PBM_GETPOS, 0, 0), 1);
  EXPECT_EQ(send(PBM_DELTAPOS, 50, 0), 1);
  EXPECT_EQ(send(PBM_GETPOS, 0, 0), 51);
  PBRANGE range{};
  // With FALSE the result is the upper limit, while the structure receives both.
  EXPECT_EQ(send(PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range)), 300);
  EXPECT_EQ(range.iLow, 0);
  EXPECT_EQ(range.iHigh, 300);
  send(PBM_SETSTEP, 100, 0);
  send(PBM_SETPOS, 250, 0);
  send(PBM_STEPIT, 0, 0);  // past the end: starts again
  // 250 plus a step of 100 is 350, and the 50 beyond the end of 300 are carried over to the start.
  EXPECT_EQ(send(PBM_GETPOS, 0, 0), 50);
  // The range shrinks under the position.
  send(PBM_SETRANGE32, 0, 20);
  EXPECT_EQ(send(PBM_GETPOS, 0, 0), 20);
}

TEST_F(ControlsTest, ButtonsReportClicksToTheirParent) {
  HWND push = Make(WC_BUTTONW, BS_PUSHBUTTON, u"Go");
  HWND check = Make(WC_BUTTONW, BS_AUTOCHECKBOX, u"Check");
  ASSERT_NE(push, nullptr);
  // Counts as one full click without any mouse messages.
  SendMessageW(push, BM_CLICK, 0, 0);
  // Press inside, release outside: no click.
  SendMessageW(push, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  // Pressing takes the capture, which lets the button learn of a release outside its own area.
  EXPECT_EQ(GetCapture(), push);
  // The control is 100 wide, so x = 500 lies outside. The capture is given up even though no click
  // results.
  SendMessageW(push, WM_LBUTTONUP, 0, MAKELPARAM(500, 5));
  EXPECT_EQ(GetCapture(), nullptr);
  SendMessageW(push, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  SendMessageW(push, WM_LBUTTONUP, 0, MAKELPARAM(6, 6));
  // One from BM_CLICK and one from the press and release inside.
  EXPECT_EQ(std::count(commands_.begin(), commands_.end(), MAKEWPARAM(77, BN_CLICKED)), 2);
  EXPECT_EQ(SendMessageW(check, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  SendMessageW(check, BM_CLICK, 0, 0);
  EXPECT_EQ(SendMessageW(check, BM_GETCHECK, 0, 0), BST_CHECKED);
  // The program's own user data stays its own; subclassing goes through.
  SetWindowLongPtrW(push, GWLP_USERDATA, 99);
  EXPECT_EQ(GetWindowLongPtrW(push, GWLP_USERDATA), 99);
  SendMessageW(push, BM_CLICK, 0, 0);
  // Two clicks of the push button, one of the check box, one more now.
  EXPECT_EQ(std::count(commands_.begin(), commands_.end(), MAKEWPARAM(77, BN_CLICKED)), 4);
  // No font has been set, so none is reported.
  EXPECT_EQ(SendMessageW(push, WM_GETFONT, 0, 0), 0);
}

TEST_F(ControlsTest, PlacementShowAndEnable) {
  // Created without WS_VISIBLE and with a null menu argument, so it starts hidden and does not
  // have id 77. Both matter to checks further down.
  HWND child = CreateWindowExW(0, WC_STATICW, u"x", WS_CHILD, 10, 20, 30, 40, parent_, nullptr, nullptr, nullptr);
  ASSERT_TRUE(SetWindowPos(parent_, HWND_TOPMOST, 100, 200, 300, 150, SWP_SHOWWINDOW));
  EXPECT_NE(GetWindowLongW(parent_, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  RECT r{};
  // The parent is at (100, 200) and the child at (10, 20) with size 30 by 40, so its screen
  // rectangle runs from (110, 220) to (140, 260).
  ASSERT_TRUE(GetWindowRect(child, &r));
  EXPECT_EQ(r.left, 110);
  EXPECT_EQ(r.top, 220);
  EXPECT_EQ(r.right, 140);
  EXPECT_EQ(r.bottom, 260);
  POINT p{1, 2};
  ClientToScreen(child, &p);
  // The child's origin on the screen is (110, 220), so the client point (1, 2) becomes (111, 222).
  EXPECT_EQ(p.x, 111);
  EXPECT_EQ(p.y, 222);
  ScreenToClient(child, &p);
  EXPECT_EQ(p.x, 1);
  EXPECT_FALSE(IsWindowVisible(child));
  // The result is the visibility before the call: first hidden, then already shown.
  EXPECT_FALSE(ShowWindow(child, SW_SHOW));
  EXPECT_TRUE(ShowWindow(child, SW_SHOW));
  EXPECT_TRUE(IsWindowVisible(child));
  ShowWindow(parent_, SW_HIDE);
  EXPECT_FALSE(IsWindowVisible(child));  // a hidden parent hides it
  // This result too describes the earlier state: it is false while the child was still enabled and
  // true once it was disabled.
  EXPECT_FALSE(EnableWindow(child, FALSE));
  EXPECT_TRUE(EnableWindow(child, FALSE));
  EXPECT_FALSE(IsWindowEnabled(child));
  EXPECT_TRUE(EnableWindow(child, TRUE));
  ASSERT_TRUE(MoveWindow(child, 1, 2, 3, 4, TRUE));
  // The client rectangle starts at zero, so its right and bottom are the width and height just set
  // by MoveWindow.
  GetClientRect(child, &r);
  EXPECT_EQ(r.right, 3);
  EXPECT_EQ(r.bottom, 4);
  EXPECT_EQ(GetDlgItem(parent_, 77), nullptr);
  ShowWindow(parent_, SW_MINIMIZE);
  WINDOWPLACEMENT wp{};
  wp.length = sizeof wp;
  ASSERT_TRUE(GetWindowPlacement(parent_, &wp));
  // SW_MINIMIZE sets WS_MINIMIZE, and the placement is read back from that bit as
  // SW_SHOWMINIMIZED.
  EXPECT_EQ(wp.showCmd, static_cast<UINT>(SW_SHOWMINIMIZED));
  RECT work{};
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  // Without a backend the work area is a copy of the whole screen, so the widths agree.
  EXPECT_EQ(work.right - work.left, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_GT(GetSystemMetrics(SM_CXFRAME), 0);
}

TEST(MulDivTest, RoundsAndRefusesOverflow) {
  // Covers rounding down (13.33 to 13), exact quotients, halves going away from zero on both
  // sides, and the two cases that give -1: a zero divisor and a quotient above the 32-bit range.
  const struct {
    int n, num, den, want;
  } cases[] = {{10, 96, 72, 13}, {9, 96, 72, 12}, {286, 144, 96, 429}, {-3, 1, 2, -2},
               {3, 1, 2, 2},     {7, 0, 5, 0},    {1, 1, 0, -1},       {0x7FFFFFFF, 2, 1, -1}};
  for (const auto& c : cases) EXPECT_EQ(MulDiv(c.n, c.num, c.den), c.want) << c.n << "*" << c.num << "/" << c.den;
}

// --- Dialogs without a display ---------------------------------------------

struct HeadlessRun {
  LPARAM initParam = 0;
  int controls = 0;
  bool endAtInit = false;
  bool quitAtInit = false;
};
// HeadlessProc reaches the current test's record through this pointer. It must be set before a
// dialog starts, and is cleared afterwards because the record is a local variable of the test.
HeadlessRun* g_run = nullptr;

INT_PTR CALLBACK HeadlessProc(HWND dlg, UINT msg, WPARAM, LPARAM lParam) {
  if (msg != WM_INITDIALOG) return FALSE;
  g_run->initParam = lParam;
  // The ids of the four items in SmallTemplate; each one found adds to the count.
  for (int id : {1063, 1089, 1094, IDOK}) {
    if (GetDlgItem(dlg, id) != nullptr) ++g_run->controls;
  }
  if (g_run->endAtInit) EndDialog(dlg, 5);
  // Leaves the dialog without calling EndDialog, so that its loop meets WM_QUIT while the dialog
  // is still open.
  if (g_run->quitAtInit) PostQuitMessage(3);
  return TRUE;
}

// Builds a dialog of 100 by 60 dialog units holding a text, a progress bar, a drop-down list and
// an OK button. The progress bar names its class as a string, while the others pass a number and
// no name, so both forms are exercised.
uitest::TemplateBuilder SmallTemplate() {
  uitest::TemplateBuilder t(WS_POPUP | WS_CAPTION, 0, 0, 0, 100, 60, u"Small", 9, u"Sans Serif");
  t.Item(SS_LEFT, 0, 4, 4, 90, 10, 1063, 0x82, nullptr, u"Status")
      .Item(0, 0, 4, 16, 90, 8, 1089, 0, PROGRESS_CLASSW, u"")
      .Item(CBS_DROPDOWNLIST, 0, 4, 26, 90, 40, 1094, 0x85, nullptr, u"")
      .Item(BS_PUSHBUTTON, 0, 60, 44, 36, 12, IDOK, 0x80, nullptr, u"OK");
  return t;
}

TEST_F(Headless, DialogRunsFromItsTemplateAndEnds) {
  auto t = SmallTemplate();
  HeadlessRun run;
  run.endAtInit = true;
  g_run = &run;
  // The result is the value HeadlessProc gives to EndDialog, and 1234 should reach it as the
  // lParam of WM_INITDIALOG.
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, t.Get(), nullptr, HeadlessProc, 1234), 5);
  g_run = nullptr;
  EXPECT_EQ(run.initParam, 1234);
  EXPECT_EQ(run.controls, 4);
}

TEST_F(Headless, QuitEndsTheDialogAndIsPostedAgain) {
  auto t = SmallTemplate();
  HeadlessRun run;
  run.quitAtInit = true;
  g_run = &run;
  DialogBoxIndirectParamW(nullptr, t.Get(), nullptr, HeadlessProc, 0);
  g_run = nullptr;
  MSG msg;
  // The dialog's own loop takes WM_QUIT off the queue, so it has to post it again or the program's
  // outer loop would not end. The exit code 3 must survive that.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 3u);
}

TEST_F(Headless, DialogResourcesAreFoundByIdAndCheckedForTheirSize) {
  auto t = SmallTemplate();
  // An arbitrary value serves as the module handle; the resources are registered under it by hand
  // instead of being loaded with a module.
  const auto module = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x5150));
  ASSERT_TRUE(win32ui::AddResource(module, RT_DIALOG, MAKEINTRESOURCEW(101), t.Bytes().data(), t.Bytes().size()));
  // A second resource with the same module, type and id is refused.
  EXPECT_FALSE(win32ui::AddResource(module, RT_DIALOG, MAKEINTRESOURCEW(101), t.Bytes().data(), t.Bytes().size()));
  // Cut inside the last item: refused, not read beyond.
  ASSERT_TRUE(win32ui::AddResource(module, RT_DIALOG, MAKEINTRESOURCEW(102), t.Bytes().data(), t.Bytes().size() - 6));
  HeadlessRun run;
  run.endAtInit = true;
  g_run = &run;
  EXPECT_EQ(DialogBoxParamW(module, MAKEINTRESOURCEW(101), nullptr, HeadlessProc, 0), 5);
  // The truncated template gives -1, as does id 103 below, which was not registered at all.
  EXPECT_EQ(DialogBoxParamW(module, MAKEINTRESOURCEW(102), nullptr, HeadlessProc, 0), -1);
  EXPECT_EQ(DialogBoxParamW(module, MAKEINTRESOURCEW(103), nullptr, HeadlessProc, 0), -1);
  g_run = nullptr;
  EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(101), RT_DIALOG), nullptr);
  EXPECT_EQ(SizeofResource(module, FindResourceW(module, MAKEINTRESOURCEW(101), RT_DIALOG)), t.Bytes().size());
}

TEST_F(Headless, DialogUnitsFollowTheFont) {
  auto t = SmallTemplate();
  HWND dlg = CreateDialogIndirectParamW(
      nullptr, t.Get(), nullptr, [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; }, 0);
  ASSERT_NE(dlg, nullptr);
  // Four horizontal and eight vertical dialog units make one base unit, so the mapped rectangle
  // holds the base units themselves.
  RECT units{0, 0, 4, 8};
  ASSERT_TRUE(MapDialogRect(dlg, &units));
  // One base unit each way: a 9 point font's average width and height.
  EXPECT_GE(units.right, 4);
  EXPECT_LE(units.right, 12);
  EXPECT_GE(units.bottom, 10);
  EXPECT_LE(units.bottom, 24);
  RECT client{};
  GetClientRect(dlg, &client);
  // The template is 100 units wide: with a base width of 7 pixels that makes 100*7/4 = 175.
  EXPECT_EQ(client.right, MulDiv(100, units.right, 4));
  RECT item{};
  GetWindowRect(GetDlgItem(dlg, IDOK), &item);
  RECT dialog{};
  GetWindowRect(dlg, &dialog);
  // The OK button sits at (60, 44) in the template. Both rectangles are in screen coordinates, so
  // the dialog's own position cancels out.
  EXPECT_EQ(item.left - dialog.left, MulDiv(60, units.right, 4));
  EXPECT_EQ(item.top - dialog.top, MulDiv(44, units.bottom, 8));
  EXPECT_TRUE(DestroyWindow(dlg));
}

// --- Drawing ----------------------------------------------------------------

TEST_F(Headless, MemoryBitmapsBlitStretchAndBlend) {
  HDC screen = GetDC(nullptr);
  HDC a = CreateCompatibleDC(screen);
  HDC b = CreateCompatibleDC(screen);
  HBITMAP src = CreateCompatibleBitmap(screen, 2, 1);
  HBITMAP dst = CreateCompatibleBitmap(screen, 8, 4);
  HGDIOBJ oldA = SelectObject(a, src);
  HGDIOBJ oldB = SelectObject(b, dst);
  SetPixel(a, 0, 0, RGB(255, 0, 0));
  SetPixel(a, 1, 0, RGB(0, 0, 255));
  // Two source pixels are spread over eight columns, so columns 0 to 3 become red and 4 to 7 blue.
  ASSERT_TRUE(StretchBlt(b, 0, 0, 8, 4, a, 0, 0, 2, 1, SRCCOPY));
  EXPECT_EQ(GetPixel(b, 3, 3), RGB(255, 0, 0));  // picked, not smoothed
  EXPECT_EQ(GetPixel(b, 4, 0), RGB(0, 0, 255));
  HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
  RECT all{0, 0, 2, 1};
  FillRect(a, &all, white);
  // A constant alpha of 128 out of 255, with no alpha taken from the source pixels.
  BLENDFUNCTION half{AC_SRC_OVER, 0, 128, 0};
  ASSERT_TRUE(AlphaBlend(b, 0, 0, 8, 2, a, 0, 0, 2, 1, half));
  const COLORREF blended = GetPixel(b, 1, 1);
  // White at about one half over red lifts green from 0 to about 128; the tolerance leaves room
  // for rounding.
  EXPECT_NEAR(GetGValue(blended), 128, 3);
  // The blend covers only the top two of the four rows.
  EXPECT_EQ(GetPixel(b, 1, 3), RGB(255, 0, 0));  // below the blend
  BITMAP bm{};
  ASSERT_EQ(GetObjectW(dst, sizeof bm, &bm), static_cast<int>(sizeof bm));
  EXPECT_EQ(bm.bmWidth, 8);
  EXPECT_EQ(bm.bmHeight, 4);
  // Still selected: deleting it does nothing yet.
  EXPECT_TRUE(DeleteObject(dst));
  EXPECT_EQ(GetObjectW(dst, sizeof bm, &bm), static_cast<int>(sizeof bm));
  // Selecting the old objects back releases the bitmaps, so that deleting them can take effect.
  SelectObject(a, oldA);
  SelectObject(b, oldB);
  DeleteObject(src);
  DeleteObject(dst);
  DeleteObject(white);
  DeleteDC(a);
  DeleteDC(b);
  ReleaseDC(nullptr, screen);
  // The handle no longer names an object, so nothing is copied; deleting the device context twice
  // fails likewise.
  EXPECT_EQ(GetObjectW(src, sizeof bm, &bm), 0);
  EXPECT_FALSE(DeleteDC(a));
}

TEST_F(Headless, FontsFallBackAndTextIsMeasured) {
  LOGFONTW lf{};
  // A negative height asks for the height of the characters without internal leading, so the full
  // line height is expected to be at least 12.
  lf.lfHeight = -12;
  const char16_t face[] = u"A face nobody has";
  // The size of the array includes the terminator, so the name is copied complete.
  std::memcpy(lf.lfFaceName, face, sizeof face);
  HFONT font = CreateFontIndirectW(&lf);
  ASSERT_NE(font, nullptr);
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW tm{};
  ASSERT_TRUE(GetTextMetricsW(dc, &tm));
  EXPECT_GE(tm.tmHeight, 12);
  EXPECT_GT(tm.tmAveCharWidth, 0);
  const char16_t text[] = u"The longest status line the program shows, wrapped";
  RECT wide{0, 0, 2000, 0};
  // DT_CALCRECT draws nothing and writes the measured size back, so wide.right becomes the width
  // of the text on one line.
  const int oneLine = DrawTextW(dc, text, -1, &wide, DT_CALCRECT | DT_WORDBREAK | DT_NOCLIP);
  RECT narrow{0, 0, wide.right / 3, 0};
  const int wrapped = DrawTextW(dc, text, -1, &narrow, DT_CALCRECT | DT_WORDBREAK | DT_NOCLIP);
  // A third of that width needs at least three lines; two pixels of slack are allowed.
  EXPECT_GE(wrapped, 3 * oneLine - 2);
  EXPECT_LE(narrow.right, wide.right / 3);
  // "&" marks a mnemonic and takes no room; "&&" is one "&".
  RECT plain{0, 0, 0, 0};
  RECT marked{0, 0, 0, 0};
  DrawTextW(dc, u"Open", -1, &plain, DT_CALCRECT | DT_SINGLELINE);
  DrawTextW(dc, u"&Open", -1, &marked, DT_CALCRECT | DT_SINGLELINE);
  EXPECT_EQ(plain.right, marked.right);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  DeleteObject(font);
}

// --- Clipboard and drop registration ------------------------------------------

TEST_F(Headless, RegisteredFormatsAndTheirMimeTypes) {
  const UINT format = RegisterClipboardFormatW(u"ContentInfoXML");
  EXPECT_GE(format, 0xC000u);
  // Names are matched without regard to case, so the same id comes back instead of a new one.
  EXPECT_EQ(RegisterClipboardFormatW(u"contentinfoxml"), format);
  EXPECT_EQ(RegisterClipboardFormatW(u""), 0u);
  EXPECT_EQ(win32ui::ClipboardFormatMimeType(format), u"application/x-qt-windows-mime;value=\"ContentInfoXML\"");
  // Converting to a MIME type and back must return the same format.
  EXPECT_EQ(win32ui::ClipboardFormatOfMimeType(win32ui::ClipboardFormatMimeType(format)), format);
  EXPECT_EQ(win32ui::ClipboardFormatOfMimeType(u"text/uri-list"), CF_HDROP);
  EXPECT_EQ(win32ui::ClipboardFormatOfMimeType(u"image/png"), 0u);
  char16_t name[8];
  // Eight units hold seven characters and the terminator, so the name is cut to its first seven.
  EXPECT_EQ(GetClipboardFormatNameW(format, name, 8), 7);
  EXPECT_EQ(std::u16string(name), u"Content");
}

TEST_F(Headless, ClipboardKeepsDataBetweenOpensAndLocksOutOtherThreads) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  // Six bytes: two UTF-16 characters and the terminator.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 6);
  std::memcpy(GlobalLock(block), u"ab", 6);
  GlobalUnlock(block);
  // On success the clipboard owns the block, so the test does not free it.
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, block), block);
  std::thread([] {
    EXPECT_FALSE(OpenClipboard(nullptr));
    // The last error belongs to each thread, so it is read inside the thread whose call failed.
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }).join();
  ASSERT_TRUE(CloseClipboard());
  // A second close fails, since this thread no longer has the clipboard open.
  EXPECT_FALSE(CloseClipboard());
  // This query works without opening the clipboard.
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE got = GetClipboardData(CF_UNICODETEXT);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(GlobalLock(got))), u"ab");
  GlobalUnlock(got);
  EXPECT_EQ(GetClipboardData(CF_HDROP), nullptr);
  CloseClipboard();
}

// A drop target that accepts every call and does nothing; the test needs only its identity and its
// reference count.
class CountingTarget final : public ComObject<CountingTarget, IDropTarget> {
 public:
  STDMETHODIMP DragEnter(IDataObject*, DWORD, POINTL, DWORD*) override { return S_OK; }
  STDMETHODIMP DragOver(DWORD, POINTL, DWORD*) override { return S_OK; }
  STDMETHODIMP DragLeave() override { return S_OK; }
  STDMETHODIMP Drop(IDataObject*, DWORD, POINTL, DWORD*) override { return S_OK; }
};

TEST_F(Headless, DropTargetRegistrationIsChecked) {
  CComPtr<CountingTarget> target = CountingTarget::Make();
  HWND hwnd = uitest::MakeWindow(nullptr, nullptr);
  // Registration is refused until OLE has been initialized on this thread.
  EXPECT_EQ(RegisterDragDrop(hwnd, target), CO_E_NOTINITIALIZED);
  ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
  EXPECT_EQ(RegisterDragDrop(hwnd, nullptr), E_INVALIDARG);
  EXPECT_EQ(RegisterDragDrop(reinterpret_cast<HWND>(static_cast<uintptr_t>(0xDEAD0)), target), DRAGDROP_E_INVALIDHWND);
  ASSERT_EQ(RegisterDragDrop(hwnd, target), S_OK);
  EXPECT_EQ(RegisterDragDrop(hwnd, target), DRAGDROP_E_ALREADYREGISTERED);
  IDropTarget* held = win32ui::DropTargetOf(hwnd);
  EXPECT_EQ(held, static_cast<IDropTarget*>(target.p));
  // DropTargetOf returns a counted reference, which the caller has to release; keeping it would
  // upset the counts compared below.
  held->Release();
  // Destroying the window gives up its reference.
  target->AddRef();
  // Release returns the count that remains, so adding and releasing a reference reads the count
  // without changing it.
  const ULONG before = target->Release();
  DestroyWindow(hwnd);
  target->AddRef();
  EXPECT_EQ(target->Release(), before - 1);
  EXPECT_EQ(RevokeDragDrop(hwnd), DRAGDROP_E_NOTREGISTERED);
  // The drag-image helper is there and does nothing.
  CComPtr<IDropTargetHelper> helper;
  EXPECT_EQ(
      CoCreateInstance(CLSID_DragDropHelper, nullptr, 1, IID_IDropTargetHelper, reinterpret_cast<void**>(&helper.p)),
      S_OK);
  ASSERT_TRUE(helper);
  EXPECT_EQ(helper->DragLeave(), S_OK);
  // Released by hand, so that the helper is gone before OLE is shut down rather than at the end of
  // the scope.
  helper.Release();
  OleUninitialize();
}

TEST(DragQueryFileTest, ReadsPathsWithinTheBlockOnly) {
  const char16_t paths[] = u"/a/b.jpg\0/c d.mov\0";  // and the terminator: a double NUL
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, sizeof(DROPFILES) + sizeof paths);
  auto* p = static_cast<unsigned char*>(GlobalLock(block));
  // The first field is the offset of the path list, here right behind the header, and the last
  // marks the paths as UTF-16.
  DROPFILES header{sizeof(DROPFILES), {0, 0}, FALSE, TRUE};
  std::memcpy(p, &header, sizeof header);
  std::memcpy(p + sizeof header, paths, sizeof paths);
  GlobalUnlock(block);
  // This index asks for the number of paths instead of a path.
  EXPECT_EQ(DragQueryFileW(block, 0xFFFFFFFFu, nullptr, 0), 2u);
  // Without a buffer the result is the length needed, without the terminator.
  EXPECT_EQ(DragQueryFileW(block, 1, nullptr, 0), 8u);
  char16_t small[4];
  // Four units leave room for three characters and the terminator, and the result counts only what
  // was copied.
  EXPECT_EQ(DragQueryFileW(block, 1, small, 4), 3u);
  EXPECT_EQ(std::u16string(small), u"/c ");
  EXPECT_EQ(DragQueryFileW(block, 2, small, 4), 0u);
  GlobalFree(block);
  // A list whose last path lacks its NUL: that path is not read.
  HGLOBAL cut = GlobalAlloc(GMEM_MOVEABLE, sizeof(DROPFILES) + 6);
  p = static_cast<unsigned char*>(GlobalLock(cut));
  std::memcpy(p, &header, sizeof header);
  // Six bytes take the three letters and leave out their terminator, filling the block exactly.
  std::memcpy(p + sizeof header, u"abc", 6);
  GlobalUnlock(cut);
  EXPECT_EQ(DragQueryFileW(cut, 0xFFFFFFFFu, nullptr, 0), 0u);
  GlobalFree(cut);
}

}  // namespace

namespace {

TEST(UnreachableDisplay, LeavesTheLayerHeadless) {
  // No server answers on this display: boxes answer at once, nothing aborts.
  setenv("DISPLAY", ":987", 1);
  unsetenv("WAYLAND_DISPLAY");
  // A platform chosen through this variable might need no display, and attaching could then
  // succeed.
  unsetenv("QT_QPA_PLATFORM");
  EXPECT_FALSE(win32ui::AttachToolkit());
  // With no display the box answers with its default button; MB_DEFBUTTON2 makes that the second
  // one, Cancel.
  EXPECT_EQ(MessageBoxW(nullptr, u"text", u"caption", MB_OKCANCEL | MB_DEFBUTTON2), IDCANCEL);
}

}  // namespace
