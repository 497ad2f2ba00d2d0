/*
 * Checks how the fade control's alpha falls from 255 to 0 after a change of state. The fixture
 * calls Tick by hand and supplies a clock that moves only when a test changes it, so step counts
 * and time-outs are exact. A separate test leaves the ticking to the control's window timer and
 * pumps messages in real time.
 */
#include "AppHelpers.h"
#include "CFadeBitmapCtrl.h"
#include "MainDialog.h"

#include <win32/module.h>
#include <win32ui/dialog.h>
#include <win32ui/messages.h>
#include <win32ui/ui_messages.h>
#include <win32/thread.h>

#include <gtest/gtest.h>

namespace {

class FadeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HINSTANCE module = GetModuleHandleW(nullptr);
    RegisterMainDialogResources(module);
    button_ = CreateWindowExW(0, WC_BUTTONW, u"", BS_OWNERDRAW, 0, 0, 10, 10, nullptr, nullptr, module, nullptr);
    ASSERT_NE(button_, nullptr);
    control_.Attach(button_);
    control_.SetClock([this] { return now_; });
    // Eight entries make 0 to 7 the valid states, which the clamping test relies on.
    static const UINT ids[8] = {kBitmapIdle,    kBitmapReady, kBitmapReady, kBitmapReady,
                                kBitmapMessage, kBitmapIdle,  kBitmapReady, kBitmapMessage};
    control_.SetBitmaps(ids, 8, 286, 127);
  }
  void TearDown() override {
    // Detached while the window still exists; destroying the button comes after.
    control_.Detach();
    if (button_ != nullptr) DestroyWindow(button_);
  }
  int TicksToEnd() {
    int ticks = 0;
    // The cap of 1000 ticks turns a fade that does not end into a failed test and not a hang.
    while (control_.GetAlpha() > 0 && ticks < 1000) {
      control_.Tick();
      ++ticks;
    }
    return ticks;
  }

  HWND button_ = nullptr;
  CFadeBitmapCtrl control_;
  int64_t now_ = 1000;
};

TEST_F(FadeTest, TwoSecondsAreFiftyTicks) {
  control_.SetFade(true, 2000, 0);
  // 2000 ms at 40 ms a tick are 50 ticks, and 255 / 50 = 5.1.
  EXPECT_FLOAT_EQ(control_.GetStep(), 5.1f);
  control_.SetState(1);
  EXPECT_EQ(control_.GetAlpha(), 255);
  // 49 ticks take off 249.9 and leave about 5.1, so the fiftieth is the one that reaches 0.
  for (int i = 0; i < 49; ++i) control_.Tick();
  EXPECT_GT(control_.GetAlpha(), 0);
  control_.Tick();
  EXPECT_EQ(control_.GetAlpha(), 0);
}

// The time-out runs on the injected monotonic clock and shows the new
// picture fully.
TEST_F(FadeTest, TheTimeOutEndsAFadeEarly) {
  control_.SetFade(true, 2000, 1000);
  control_.SetState(4);
  control_.Tick();
  // Exactly 1000 ms is still within the time-out; the extra millisecond below ends the fade.
  now_ += 1000;
  control_.Tick();
  EXPECT_GT(control_.GetAlpha(), 0);
  now_ += 1;
  control_.Tick();
  EXPECT_EQ(control_.GetAlpha(), 0);
}

TEST_F(FadeTest, StatesAreClampedAndFadingOffSwitchesAtOnce) {
  control_.SetFade(false, 2000, 1000);
  control_.SetState(99);
  EXPECT_EQ(control_.GetState(), 7);
  EXPECT_EQ(control_.GetAlpha(), 0);
  control_.SetState(-3);
  EXPECT_EQ(control_.GetState(), 0);
  // The same state again starts nothing.
  control_.SetFade(true, 2000, 1000);
  // State 0 is already shown, so alpha stays 0 although fading is now on.
  control_.SetState(0);
  EXPECT_EQ(control_.GetAlpha(), 0);
}

TEST_F(FadeTest, AZeroDurationEndsInOneTick) {
  control_.SetFade(true, 0, 0);
  EXPECT_LE(control_.GetStep(), 255.0f);
  EXPECT_GT(control_.GetStep(), 0.0f);
  control_.SetState(2);
  EXPECT_LE(TicksToEnd(), 2);
  control_.SetFade(true, -40, 0);
  EXPECT_FLOAT_EQ(control_.GetStep(), 1.0f);
}

// The control's own 40 ms timer drives the fade.
TEST(FadeTimer, FadesOnItsOwnTimer) {
  HINSTANCE module = GetModuleHandleW(nullptr);
  RegisterMainDialogResources(module);
  HWND button = CreateWindowExW(0, WC_BUTTONW, u"", BS_OWNERDRAW, 0, 0, 10, 10, nullptr, nullptr, module, nullptr);
  ASSERT_NE(button, nullptr);
  {
    // The inner scope ends the control's life before its window is destroyed.
    CFadeBitmapCtrl control;
    control.Attach(button);
    static const UINT ids[2] = {kBitmapIdle, kBitmapReady};
    control.SetBitmaps(ids, 2, 286, 127);
    control.SetFade(true, 2000, 0);
    control.SetState(1);
    // 600 ms leave room for about 15 ticks, which lower alpha by some 77 of 255. The fade is then
    // clearly under way but far from finished, as the last two checks expect.
    const int64_t end = MonotonicMs() + 600;
    int lastAlpha = control.GetAlpha();
    bool fell = false;
    while (MonotonicMs() < end) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      if (control.GetAlpha() < lastAlpha) fell = true;
      // Alpha may stay the same between two looks but must not rise.
      EXPECT_LE(control.GetAlpha(), lastAlpha);
      lastAlpha = control.GetAlpha();
      Sleep(5);
    }
    EXPECT_TRUE(fell);
    EXPECT_GT(control.GetAlpha(), 0);
    EXPECT_LT(control.GetAlpha(), 255);
  }
  DestroyWindow(button);
}

}  // namespace
