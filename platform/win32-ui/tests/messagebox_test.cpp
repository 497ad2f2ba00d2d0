/*
 * Pins down how MessageBoxW behaves when no window can be shown and when a caller takes over the
 * showing. Without a backend the call writes the caption and then the text to stderr and returns
 * the default button's ID, so each test captures stderr around its calls. Installing a backend
 * through SetMessageBoxBackend is process-wide state: the answers come from it until null is set
 * again, which the last test does so that later calls find the headless path.
 */
#include <win32ui/messagebox.h>

#include <win32/error.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MessageBox, HeadlessBoxAnswersWithItsDefaultButton) {
  const struct {
    // For example, MB_YESNO | MB_DEFBUTTON2 picks the second button of Yes/No, hence IDNO.
    UINT type;
    int answer;
  } cases[] = {
      {MB_OK, IDOK},
      {MB_OKCANCEL, IDOK},
      {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
      {MB_OKCANCEL | MB_ICONERROR | MB_TASKMODAL, IDOK},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
      {MB_YESNO, IDYES},
      {MB_YESNO | MB_DEFBUTTON2, IDNO},
      {MB_RETRYCANCEL, IDRETRY},
      {MB_CANCELTRYCONTINUE | MB_DEFBUTTON3, IDCONTINUE},
      // A default button the box lacks (or Help) falls back to the first.
      {MB_YESNO | MB_DEFBUTTON3, IDYES},
      {MB_OK | MB_HELP | MB_DEFBUTTON2, IDOK},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBoxW(nullptr, u"text", u"caption", c.type), c.answer) << std::hex << c.type;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "caption\ntext\n");
  }
}

TEST(MessageBox, HeadlessTextOnStderr) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBoxW(nullptr, u"Zeile 1\r\nZeile 2 ÄÖ", nullptr, MB_OK), IDOK);
  EXPECT_EQ(MessageBoxW(nullptr, nullptr, u"", MB_OK), IDOK);
  // The first call gives "Error" for its null caption and turns the CR LF into a single LF. The
  // second has an empty caption and null text, which leaves two bare line ends.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error\nZeile 1\nZeile 2 ÄÖ\n\n\n");
}

TEST(MessageBox, UnknownButtonSetFails) {
  testing::internal::CaptureStderr();
  SetLastError(0);
  // The button sets run from 0 to 6, so 7 is the first value outside them.
  EXPECT_EQ(MessageBoxW(nullptr, u"text", u"caption", 7), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_MSGBOX_STYLE);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(MessageBox, BackendShowsTheBoxWhileAttached) {
  // Static, so that the lambda can use it without a capture; a capturing lambda would not convert
  // to a plain function pointer.
  static std::u16string seen;
  auto backend = [](HWND, const char16_t* text, const char16_t* caption, UINT type) {
    seen = std::u16string(caption) + u"|" + text;
    return (type & MB_TYPEMASK) == MB_YESNO ? IDNO : IDCANCEL;
  };
  EXPECT_EQ(win32ui::SetMessageBoxBackend(backend), nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBoxW(nullptr, u"Sure?", nullptr, MB_YESNO), IDNO);
  EXPECT_EQ(seen, u"Error|Sure?");
  EXPECT_EQ(win32ui::SetMessageBoxBackend(nullptr), backend);
  EXPECT_EQ(MessageBoxW(nullptr, u"Sure?", u"Q", MB_YESNO), IDYES);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Q\nSure?\n");
}

}  // namespace
