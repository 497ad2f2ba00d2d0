// Message semantics while Qt's modal loops run: a real message box and a
// modal dialog on a private X server, with other threads sending into the
// GUI thread and timers firing meanwhile.
#include <win32/ids.h>
#include <win32/thread.h>
#include <win32ui/dialog.h>
#include <win32ui/loop_hook.h>
#include <win32ui/messagebox.h>
#include <win32ui/window_pos.h>

#include "dialog_template_builder.h"
#include "ui_test_support.h"
#include "xtest_input.h"
#include "xvfb_display.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace {

// Null when no modal widget is open or when it is something other than a message box. The tests
// call it from window procedures on the GUI thread, where widgets may be touched.
QMessageBox* OpenBox() { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }

// Finds the button by its "ravelinId" property, which holds the Win32 id. A button without the
// property reads as 0, so 0 is no useful id to look for; null means no match.
QAbstractButton* ButtonWithId(QMessageBox* box, int id) {
  for (QAbstractButton* b : box->buttons()) {
    if (b->property("ravelinId").toInt() == id) return b;
  }
  return nullptr;
}

TEST(ModalLoops, SendFromAnotherThreadIsHandledWhileAMessageBoxIsOpen) {
  uitest::XvfbDisplay server;
  RAVELIN_REQUIRE_XVFB(server);
  const DWORD gui = GetCurrentThreadId();
  std::atomic<bool> boxOpen{false};
  std::atomic<int> ticksWhileOpen{0};
  std::atomic<bool> sentOnGui{false};
  std::atomic<bool> ownerDisabled{false};
  std::promise<QPoint> cancelAt;
  HWND hwnd = nullptr;
  // Runs on the GUI thread, inside the box's own loop once that is open. It notes what it sees in
  // atomics, which the worker and the final checks read.
  uitest::Handler handler = [&](HWND w, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
    switch (msg) {
      case WM_TIMER:
        if (OpenBox() != nullptr) {
          boxOpen = true;
          ++ticksWhileOpen;
        }
        return 0;
      case WM_USER + 1:
        // Both halves matter: the send must be handled on the window's own thread, and while the
        // box is still up rather than after it closed.
        sentOnGui = GetCurrentThreadId() == gui && OpenBox() != nullptr;
        ownerDisabled = IsWindowEnabled(w) == FALSE;
        return static_cast<LRESULT>(wParam * 2);
      case WM_USER + 2: {
        QAbstractButton* cancel = ButtonWithId(OpenBox(), IDCANCEL);
        // The position is worked out here because the worker must not touch widgets; the promise
        // carries the screen point over to it.
        cancelAt.set_value(cancel->mapToGlobal(cancel->rect().center()));
        return 0;
      }
      default: return DefWindowProcW(w, msg, wParam, lParam);
    }
  };
  hwnd = uitest::MakeWindow(&handler, nullptr, u"Box owner");
  ASSERT_NE(hwnd, nullptr);
  ASSERT_NE(SetTimer(hwnd, 3, 20, nullptr), 0u);

  std::atomic<LRESULT> answer{0};
  std::thread worker([&] {
    // Waits up to 500 * 10 ms for a timer tick that has seen the box. A send made earlier could be
    // handled before the box's loop runs and would prove nothing.
    for (int i = 0; i < 500 && !boxOpen; ++i) Sleep(10);
    answer = SendMessageW(hwnd, WM_USER + 1, 21, 0);
    Sleep(200);  // the timer keeps ticking inside the box's loop
    PostMessageW(hwnd, WM_USER + 2, 0, 0);
    auto future = cancelAt.get_future();
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return;
    const QPoint at = future.get();
    if (uitest::XTestAvailable()) {
      uitest::ClickAt(at.x(), at.y());
    } else {
      PostMessageW(hwnd, WM_USER + 3, 0, 0);
    }
  });
  // The copy keeps the first handler callable after the variable is replaced; calling the variable
  // itself from the new lambda would recurse without end. The swap comes before MessageBoxW, and
  // the worker waits for boxOpen, which is set only while the box is up.
  uitest::Handler withFallback = handler;
  handler = [&](HWND w, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (msg == WM_USER + 3) {
      // Used where no real click can be made: the button is pressed from the GUI thread instead.
      ButtonWithId(OpenBox(), IDCANCEL)->click();
      return 0;
    }
    return withFallback(w, msg, wParam, lParam);
  };
  const int result = MessageBoxW(hwnd, u"Stop the conversion?", u"Question", MB_OKCANCEL | MB_ICONQUESTION);
  worker.join();
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(answer.load(), 42);
  EXPECT_TRUE(sentOnGui);
  EXPECT_TRUE(ownerDisabled);
  EXPECT_TRUE(IsWindowEnabled(hwnd));
  // The worker's 200 ms pause spans about ten periods of 20 ms, so five ticks leave slack for a
  // slow machine.
  EXPECT_GE(ticksWhileOpen.load(), 5);
  KillTimer(hwnd, 3);
  DestroyWindow(hwnd);
}

// A timer procedure gets no pointer of the caller's, so its count lives in a global, which the
// test resets before the dialog opens.
std::atomic<int> g_procTicks{0};
void CALLBACK CountTick(HWND, UINT, UINT_PTR, DWORD) { ++g_procTicks; }

// State shared by the test, the dialog procedure and the worker. The test fills in gui before the
// dialog runs and joins the worker before this goes out of scope, since destroying a joinable
// std::thread ends the program.
struct DialogSends {
  std::thread worker;
  std::atomic<int> answered{0};
  std::atomic<bool> allOnGui{true};
  DWORD gui = 0;
};
DialogSends* g_sends = nullptr;

INT_PTR CALLBACK SendTargetProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      SetTimer(dlg, 1, 15, CountTick);
      // Started only now because the worker needs a live dialog handle. Each send blocks until the
      // dialog has answered, so the 200 sends run one after another.
      g_sends->worker = std::thread([dlg] {
        for (int i = 0; i < 200; ++i) {
          if (SendMessageW(dlg, WM_APP + 0xD9, static_cast<WPARAM>(i), 0) == i + 1) ++g_sends->answered;
        }
        // Let the timer tick inside the dialog's loop, then close it as the
        // window's close box would.
        while (g_procTicks < 10) Sleep(5);
        PostMessageW(dlg, WM_CLOSE, 0, 0);
      });
      return TRUE;
    case WM_APP + 0xD9:
      if (GetCurrentThreadId() != g_sends->gui) g_sends->allOnGui = false;
      // A dialog procedure's return value only says that the message was handled; the sender's
      // result goes through DWLP_MSGRESULT. For i = 0 the worker expects 1, which a plain TRUE
      // would also give, but for i = 5 it expects 6.
      SetWindowLongPtrW(dlg, DWLP_MSGRESULT, static_cast<LONG_PTR>(wParam + 1));
      return TRUE;
    case WM_COMMAND:
      // The posted WM_CLOSE is not handled here; it arrives as an IDCANCEL command, which ends the
      // dialog with the result the test checks.
      if (LOWORD(wParam) == IDCANCEL) EndDialog(dlg, IDCANCEL);
      return TRUE;
    default: return FALSE;
  }
}

TEST(ModalLoops, ModalDialogAnswersSendsAndRunsTimersUntilClosed) {
  uitest::XvfbDisplay server;
  RAVELIN_REQUIRE_XVFB(server);
  uitest::TemplateBuilder t(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, 0, 10, 10, 120, 60, u"Sends", 9,
                            u"Sans Serif");
  DialogSends sends;
  sends.gui = GetCurrentThreadId();
  g_sends = &sends;
  g_procTicks = 0;
  const INT_PTR result = DialogBoxIndirectParamW(nullptr, t.Get(), nullptr, SendTargetProc, 0);
  sends.worker.join();
  g_sends = nullptr;
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(sends.answered.load(), 200);
  EXPECT_TRUE(sends.allOnGui);
  EXPECT_GE(g_procTicks.load(), 10);
}

INT_PTR CALLBACK EscapeProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM) {
  if (msg == WM_INITDIALOG) {
    // Puts the dialog at (300, 200), so that the pointer position (320, 210) used by the input
    // thread lies inside it.
    SetWindowPos(dlg, nullptr, 300, 200, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    return TRUE;
  }
  if (msg == WM_COMMAND) {
    // Two different results tell Escape from any other command: 55 only for IDCANCEL, 66 for the
    // OK button, for example.
    EndDialog(dlg, LOWORD(wParam) == IDCANCEL ? 55 : 66);
    return TRUE;
  }
  return FALSE;
}

TEST(ModalLoops, EscapeKeyCancelsADialog) {
  uitest::XvfbDisplay server;
  RAVELIN_REQUIRE_XVFB(server);
  if (!uitest::XTestAvailable()) GTEST_SKIP() << "no XTest: real key input cannot be made";
  uitest::TemplateBuilder t(WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 0, 100, 50, u"Escape", 9, u"Sans Serif");
  t.Item(BS_PUSHBUTTON, 0, 50, 30, 40, 12, IDOK, 0x80, nullptr, u"OK");
  std::thread input([] {
    // Leaves the dialog time to appear, since the modal call below blocks this test's thread and
    // gives the input thread no signal.
    Sleep(400);
    uitest::PointerMoveTo(320, 210);  // without a window manager the key goes where the pointer is
    Sleep(100);
    uitest::TapEscape();
  });
  const INT_PTR result = DialogBoxIndirectParamW(nullptr, t.Get(), nullptr, EscapeProc, 0);
  input.join();
  EXPECT_EQ(result, 55);
}

TEST(ModalLoops, WorkerThreadsBoxIsShownOnTheGuiThread) {
  uitest::XvfbDisplay server;
  RAVELIN_REQUIRE_XVFB(server);
  // Attaches Qt on this thread first, so that the application object belongs to it and the
  // worker's box has a GUI thread to go to.
  ASSERT_TRUE(win32ui::AttachToolkit());
  const DWORD gui = GetCurrentThreadId();
  std::atomic<bool> shownOnGui{false};
  uitest::Handler handler = [&](HWND w, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (msg == WM_TIMER) {
      // The GUI thread waits in GetMessageW; the box still comes up.
      if (QMessageBox* box = OpenBox()) {
        // Checks two things: the box belongs to the application's thread, and this handler runs on
        // the thread that started the test.
        shownOnGui = box->thread() == QApplication::instance()->thread() && GetCurrentThreadId() == gui;
        ButtonWithId(box, IDNO)->click();
      }
      return 0;
    }
    return DefWindowProcW(w, msg, wParam, lParam);
  };
  HWND hwnd = uitest::MakeWindow(&handler);
  SetTimer(hwnd, 1, 20, nullptr);
  std::atomic<int> answer{0};
  std::thread worker([&] {
    // Blocks the worker until the box is answered. Only then is WM_QUIT posted, which makes
    // GetMessageW return 0 and ends the loop below.
    answer = MessageBoxW(nullptr, u"From a worker", u"Note", MB_YESNO);
    PostThreadMessageW(gui, WM_QUIT, 0, 0);
  });
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  worker.join();
  EXPECT_EQ(answer.load(), IDNO);
  EXPECT_TRUE(shownOnGui);
  DestroyWindow(hwnd);
}

}  // namespace
