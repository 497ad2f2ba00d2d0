// With RAVELIN_UI_TESTS_ON_QT_LOOP set, every test of this program runs with
// Qt's loop attached to the main thread on a private X server, so the
// message tests check the same semantics through the toolkit's loop.
#include <win32ui/loop_hook.h>

#include "xvfb_display.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class QtLoopEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (std::getenv("RAVELIN_UI_TESTS_ON_QT_LOOP") == nullptr) return;
    std::string why;
    if (!server_.Start(&why)) GTEST_SKIP() << why;
    ASSERT_TRUE(win32ui::AttachToolkit());
    ASSERT_NE(QCoreApplication::instance(), nullptr);
    ASSERT_EQ(QCoreApplication::instance()->thread(), QThread::currentThread());
  }

 private:
  uitest::XvfbDisplay server_;
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new QtLoopEnvironment);

}  // namespace
