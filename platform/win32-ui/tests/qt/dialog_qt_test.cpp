// A dialog with every control kind the program uses, shown on a private X
// server, driven by messages and checked on a screenshot.
#include <win32ui/dialog.h>
#include <win32ui/gdi.h>
#include <win32ui/window_pos.h>

#include "dialog_template_builder.h"
#include "xvfb_display.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr int kStatus = 1063;
constexpr int kDropArea = 1060;
constexpr int kProgress = 1089;
constexpr int kDrives = 1094;
constexpr int kOwnerDrawn = 1070;

// A control's ID and its edges in dialog units. The edges are left, top, right and bottom, whereas
// the template takes a position and a size: the status line's 10, 6, 155, 20 there becomes 10, 6,
// 165, 26 here.
struct Layout {
  int id;
  RECT dlu;
};

// Positions in dialog units, as in the template below.
const Layout kLayout[] = {
    {kStatus, {10, 6, 165, 26}},    {kDropArea, {10, 30, 165, 90}},    {kProgress, {10, 95, 165, 105}},
    {kDrives, {10, 110, 165, 170}}, {kOwnerDrawn, {10, 128, 50, 142}}, {IDOK, {115, 128, 165, 142}},
};

const char16_t kStatusText[] = u"Ready: drop pictures here";

// What the dialog procedure gathers while the dialog lives, for the test to check after it has
// closed. The window handles are gone by then, so positions, texts and control states are copied
// out on the last tick.
struct DialogRun {
  HWND dlg = nullptr;
  WNDPROC formerDropArea = nullptr;
  int ticks = 0;
  QImage shot;
  RECT dialogRect{};
  // Both arrays are indexed like kLayout and must have as many entries: 0 status, 1 drop area, 2
  // progress, 3 drives, 4 owner-drawn, 5 the OK button.
  RECT controls[6]{};
  RECT expected[6]{};
  // Starts at -1, so a value that was never read cannot pass for a real answer.
  LRESULT comboCount = -1, comboSel = -1, progressPos = -1;
  std::u16string status;
  int drawItems = 0;
};

// Reaches the run from both window procedures. It has to be set before the dialog is created,
// because DialogProc dereferences it on its first message.
DialogRun* g_run = nullptr;

// The drop area paints itself: a stretched two-pixel bitmap, then half of
// it blended with white, as the animated drop area does.
LRESULT CALLBACK DropAreaProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT r;
    GetClientRect(hwnd, &r);
    HDC mem = CreateCompatibleDC(dc);
    HBITMAP pair = CreateCompatibleBitmap(dc, 2, 1);
    HGDIOBJ old = SelectObject(mem, pair);
    SetPixel(mem, 0, 0, RGB(255, 0, 0));
    SetPixel(mem, 1, 0, RGB(0, 0, 255));
    // Two source pixels are stretched over the whole client area, so the left half turns red and
    // the right half blue.
    StretchBlt(dc, 0, 0, r.right, r.bottom, mem, 0, 0, 2, 1, SRCCOPY);
    HBITMAP white = CreateCompatibleBitmap(dc, 1, 1);
    // Selecting the white bitmap also takes the pair out of the memory DC, which has to happen
    // before the pair can be deleted.
    SelectObject(mem, white);
    SetPixel(mem, 0, 0, RGB(255, 255, 255));
    // The constant alpha of 128 out of 255 weighs source and destination about equally. The last 0
    // says that the source has no alpha channel of its own.
    BLENDFUNCTION half{AC_SRC_OVER, 0, 128, 0};
    // The height is the remainder and not another half, so an odd height loses no row: 101 rows
    // give a start at 50 and 51 rows to blend.
    AlphaBlend(dc, 0, r.bottom / 2, r.right, r.bottom - r.bottom / 2, mem, 0, 0, 1, 1, half);
    // Puts the original bitmap back so that the white one is no longer selected when it is
    // deleted.
    SelectObject(mem, old);
    DeleteObject(pair);
    DeleteObject(white);
    DeleteDC(mem);
    EndPaint(hwnd, &ps);
  }
  // WM_PAINT goes on to the former procedure too, but EndPaint has already validated the update
  // region by then.
  return CallWindowProcW(g_run->formerDropArea, hwnd, msg, wParam, lParam);
}

INT_PTR CALLBACK DialogProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  DialogRun& run = *g_run;
  switch (msg) {
    case WM_INITDIALOG: {
      run.dlg = dlg;
      const HWND area = GetDlgItem(dlg, kDropArea);
      // Subclasses the drop area and keeps the procedure it replaces, which DropAreaProc needs for
      // every message it passes on. Both steps run before the dialog is shown below.
      run.formerDropArea =
          reinterpret_cast<WNDPROC>(SetWindowLongPtrW(area, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DropAreaProc)));
      // SWP_NOSIZE makes the two zeros for width and height count for nothing; the size stays the
      // one computed from the template.
      SetWindowPos(dlg, HWND_TOPMOST, 100, 80, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
      // The rest of the test runs on this timer. Tick 1 fills the controls and tick 20 records the
      // result, which leaves about 19 * 30 = 570 ms for the repaints in between.
      SetTimer(dlg, 7, 30, nullptr);
      return TRUE;
    }
    case WM_DRAWITEM: {
      const auto* dis = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      // The drop area is an owner-drawn button as well, so the ID has to be checked before
      // painting or counting.
      if (dis->CtlID != kOwnerDrawn) return FALSE;
      ++run.drawItems;
      HBRUSH green = CreateSolidBrush(RGB(0, 160, 0));
      FillRect(dis->hDC, &dis->rcItem, green);
      DeleteObject(green);
      return TRUE;
    }
    case WM_TIMER: {
      ++run.ticks;
      if (run.ticks == 1) {
        SendDlgItemMessageW(dlg, kProgress, PBM_SETRANGE32, 0, 100);
        SendDlgItemMessageW(dlg, kProgress, PBM_SETPOS, 60, 0);
        SendDlgItemMessageW(dlg, kDrives, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"E:\\"));
        SendDlgItemMessageW(dlg, kDrives, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"F:\\ FRAME"));
        SendDlgItemMessageW(dlg, kDrives, CB_SETCURSEL, 1, 0);
        SetDlgItemTextW(dlg, kStatus, kStatusText);
      }
      if (run.ticks == 20) {
        // Window 0 stands for the whole screen, so the screen coordinates from GetWindowRect can
        // be used as pixel positions in the shot.
        run.shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
        GetWindowRect(dlg, &run.dialogRect);
        for (size_t i = 0; i < std::size(kLayout); ++i) {
          GetWindowRect(GetDlgItem(dlg, kLayout[i].id), &run.controls[i]);
          RECT r = kLayout[i].dlu;
          // Turns dialog units into pixels with the metrics of the dialog's own font. The result
          // is relative to the dialog, so the offset below moves it to the screen, taking the
          // window's corner as the origin.
          MapDialogRect(dlg, &r);
          OffsetRect(&r, run.dialogRect.left, run.dialogRect.top);
          run.expected[i] = r;
        }
        run.comboCount = SendDlgItemMessageW(dlg, kDrives, CB_GETCOUNT, 0, 0);
        run.comboSel = SendDlgItemMessageW(dlg, kDrives, CB_GETCURSEL, 0, 0);
        run.progressPos = SendDlgItemMessageW(dlg, kProgress, PBM_GETPOS, 0, 0);
        char16_t text[128];
        GetDlgItemTextW(dlg, kStatus, text, 128);
        run.status = text;
        KillTimer(dlg, 7);
        // 77 is neither IDOK nor IDCANCEL. The test can therefore tell this planned end from a
        // dialog that was closed by a command before tick 20.
        EndDialog(dlg, 77);
      }
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) EndDialog(dlg, LOWORD(wParam));
      return TRUE;
    default: return FALSE;
  }
}

QColor At(const QImage& image, int x, int y) { return QColor(image.pixel(x, y)); }

// Each channel is compared by itself, and a difference equal to the tolerance still passes.
bool Near(const QColor& c, int r, int g, int b, int tolerance = 24) {
  return std::abs(c.red() - r) <= tolerance && std::abs(c.green() - g) <= tolerance &&
         std::abs(c.blue() - b) <= tolerance;
}

// Pixels darker than mid grey: text and arrows.
int DarkPixels(const QImage& image, const RECT& r) {
  int n = 0;
  // The right and bottom edges are exclusive, as usual for a RECT.
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) {
      if (qGray(image.pixel(x, y)) < 100) ++n;
    }
  }
  return n;
}

// Shrinks the rectangle on each side by the given number of pixels, which keeps a control's border
// out of the count of dark pixels.
RECT Inset(const RECT& r, int d) { return RECT{r.left + d, r.top + d, r.right - d, r.bottom - d}; }

TEST(DialogOnScreen, EveryControlIsDrawnWhereItsDialogUnitsPutIt) {
  uitest::XvfbDisplay server;
  RAVELIN_REQUIRE_XVFB(server);
  // The named font does not exist on purpose: the dialog has to fall back to another one and still
  // get usable dialog units.
  uitest::TemplateBuilder t(WS_POPUP | WS_CAPTION | WS_SYSMENU, WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_WINDOWEDGE, 0,
                            0, 175, 147, u"Test dialog", 9, u"Face the machine lacks");
  t.Item(SS_LEFT, WS_EX_TRANSPARENT, 10, 6, 155, 20, kStatus, 0x82, nullptr, u"Waiting")
      .Item(BS_OWNERDRAW, 0, 10, 30, 155, 60, kDropArea, 0x80, nullptr, u"")
      .Item(0, 0, 10, 95, 155, 10, kProgress, 0, PROGRESS_CLASSW, u"")
      .Item(CBS_DROPDOWNLIST | WS_VSCROLL, 0, 10, 110, 155, 60, kDrives, 0x85, nullptr, u"")
      .Item(BS_OWNERDRAW, 0, 10, 128, 40, 14, kOwnerDrawn, 0x80, nullptr, u"")
      .Item(BS_PUSHBUTTON, 0, 115, 128, 50, 14, IDOK, 0x80, nullptr, u"Close");
  DialogRun run;
  g_run = &run;
  // Runs the modal loop and returns only after EndDialog, so the stack object behind g_run
  // outlives every message that uses it.
  const INT_PTR result = DialogBoxIndirectParamW(nullptr, t.Get(), nullptr, DialogProc, 0);
  g_run = nullptr;
  ASSERT_EQ(result, 77);
  ASSERT_FALSE(run.shot.isNull());
  const std::filesystem::path artifacts = std::filesystem::path(RAVELIN_TEST_BIN_DIR) / "artifacts";
  std::filesystem::create_directories(artifacts);
  // Saved before the pixel checks, so the picture is there to look at when one of them fails.
  ASSERT_TRUE(run.shot.save(QString::fromStdString((artifacts / "ui_dialog.png").string())));

  // The messages reached the controls.
  EXPECT_EQ(run.comboCount, 2);
  EXPECT_EQ(run.comboSel, 1);
  EXPECT_EQ(run.progressPos, 60);
  EXPECT_EQ(run.status, kStatusText);
  // How often a control is repainted is not fixed, so one paint is enough.
  EXPECT_GT(run.drawItems, 0);

  // Placed as asked: the dialog at (100, 80), the controls at their dialog
  // units (the combo box keeps only its field's height).
  EXPECT_EQ(run.dialogRect.left, 100);
  EXPECT_EQ(run.dialogRect.top, 80);
  for (size_t i = 0; i < std::size(kLayout); ++i) {
    SCOPED_TRACE(kLayout[i].id);
    EXPECT_EQ(run.controls[i].left, run.expected[i].left);
    EXPECT_EQ(run.controls[i].top, run.expected[i].top);
    EXPECT_EQ(run.controls[i].right, run.expected[i].right);
    // The template gives the combo box 60 units, which include its drop-down list; the closed
    // control is lower, so its bottom edge is not compared.
    if (kLayout[i].id != kDrives) {
      EXPECT_EQ(run.controls[i].bottom, run.expected[i].bottom);
    }
  }
  const int dialogWidth = run.dialogRect.right - run.dialogRect.left;
  EXPECT_GT(dialogWidth, 175);  // a 9 point font: more than one pixel a unit
  // The substitute font decides the exact width, so a range is checked: 175 units must come to
  // between 176 and 524 pixels.
  EXPECT_LT(dialogWidth, 175 * 3);

  const QImage& s = run.shot;
  // Outside the dialog: the server's black root window.
  EXPECT_TRUE(Near(At(s, 20, 20), 0, 0, 0));
  // The dialog's face between the controls.
  EXPECT_TRUE(Near(At(s, run.dialogRect.left + 3, run.dialogRect.top + 3), 240, 240, 240, 4));
  EXPECT_TRUE(Near(At(s, run.dialogRect.right - 3, run.dialogRect.bottom - 3), 240, 240, 240, 4));

  // Drop area: stretched red | blue, the lower half blended half with white.
  const RECT& area = run.controls[1];
  const int w = area.right - area.left;
  const int h = area.bottom - area.top;
  // The quarter points lie well inside the four fields: w / 4 is in the red half and 3 * w / 4 in
  // the blue one, h / 4 above the blend and 3 * h / 4 within it.
  EXPECT_TRUE(Near(At(s, area.left + w / 4, area.top + h / 4), 255, 0, 0, 8));
  EXPECT_TRUE(Near(At(s, area.left + 3 * w / 4, area.top + h / 4), 0, 0, 255, 8));
  // Half white over red keeps red at 255 and lifts green and blue from 0 to about 128.
  EXPECT_TRUE(Near(At(s, area.left + w / 4, area.top + 3 * h / 4), 255, 128, 128, 10));
  EXPECT_TRUE(Near(At(s, area.left + 3 * w / 4, area.top + 3 * h / 4), 128, 128, 255, 10));

  // Owner-drawn through WM_DRAWITEM.
  const RECT& owner = run.controls[4];
  EXPECT_TRUE(Near(At(s, (owner.left + owner.right) / 2, (owner.top + owner.bottom) / 2), 0, 160, 0, 8));

  // Progress at 60 %: filled on the left, empty on the right.
  const RECT& bar = run.controls[2];
  const int midY = (bar.top + bar.bottom) / 2;
  // The samples at 30 % and 85 % of the width keep clear of the fill's edge at 60 %.
  EXPECT_TRUE(Near(At(s, bar.left + (bar.right - bar.left) * 3 / 10, midY), 0, 120, 215, 8));
  EXPECT_TRUE(Near(At(s, bar.left + (bar.right - bar.left) * 85 / 100, midY), 255, 255, 255, 8));

  // Text drawn: the status line, the chosen drive, the button's caption.
  EXPECT_GT(DarkPixels(s, Inset(run.controls[0], 1)), 40);
  const RECT& combo = run.controls[3];
  // The 20 pixels on the right are left out because the drop-down arrow is dark too and would
  // count as text.
  EXPECT_GT(DarkPixels(s, RECT{combo.left + 2, combo.top + 2, combo.right - 20, combo.bottom - 2}), 20);
  EXPECT_TRUE(Near(At(s, combo.right - 22, combo.top + 3), 255, 255, 255, 8));
  EXPECT_GT(DarkPixels(s, Inset(run.controls[5], 2)), 10);
  // Status text on the dialog's face (transparent): no white box behind it.
  EXPECT_TRUE(Near(At(s, run.controls[0].right - 2, run.controls[0].bottom - 2), 240, 240, 240, 4));
}

}  // namespace
