// The window's intake handlers on a headless window: what they read, what
// they show and which list files they delete.
#include "AppHelpers.h"
#include "ContentIntake.h"
#include "MainDialog.h"
#include "StartUp.h"
#include "UiStrings.h"

#include "intake_fixtures.h"

#include <win32ui/window.h>
#include <win32ui/window_pos.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using intaketest::Content;
using intaketest::kJpegType;
using testing_support::TempFolder;
namespace fs = std::filesystem;

// Registers the class on the first call in the process only, since RegisterClassW fails for a name
// already taken. A failed registration gives nullptr, so window creation fails and SetUp stops at
// its check.
const char16_t* TestWindowClass() {
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"IntakeTestWindow";
    return RegisterClassW(&wc) != 0;
  }();
  return registered ? u"IntakeTestWindow" : nullptr;
}

// Drives the state's handlers against a bare popup with two controls, the status text and the
// owner button. Outcomes are read from the outside: the status text, whether the button is
// enabled, and whether the list file still exists.
class IntakeHandlers : public testing::Test {
 protected:
  void SetUp() override {
    // The expected texts come from the same loaded strings the window shows, so nothing can be
    // compared until this load succeeds.
    ASSERT_EQ(LoadUiStringsFrom(win32::Utf8ToUtf16(RAVELIN_BIN_DIR "/RavelinStrings.xml")), S_OK);
    // Points the user's data folder into the temporary one, so a run does not touch the real data
    // of whoever starts the tests.
    setenv("XDG_DATA_HOME", folder.Native("data").c_str(), 1);
    fs::create_directories(folder.Native("data"));
    InitCommonControls();
    dialog =
        CreateWindowExW(0, TestWindowClass(), u"Ravelin", WS_POPUP, 0, 0, 300, 300, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(dialog, nullptr);
    CreateWindowExW(0, WC_STATICW, u"", WS_CHILD, 0, 0, 200, 20, dialog, reinterpret_cast<HMENU>(kIdStatus), nullptr,
                    nullptr);
    CreateWindowExW(0, WC_BUTTONW, u"", WS_CHILD, 0, 30, 50, 20, dialog, reinterpret_cast<HMENU>(kIdOwnerButton),
                    nullptr, nullptr);
    // The handlers called directly take no window, so this do-nothing message is where the state
    // first meets the dialog. It has to come after both controls exist and before the first
    // handler call.
    state.HandleMessage(dialog, WM_NULL, 0, 0);
    state.suiteBrowserRunning = true;
    folder.Write("photo.jpg", intaketest::JpegBytes());
  }
  void TearDown() override {
    // googletest calls TearDown even when an assertion in SetUp failed, so the dialog may still be
    // null here. Destroying it takes the child controls along.
    if (dialog != nullptr) DestroyWindow(dialog);
    unsetenv("XDG_DATA_HOME");
  }

  std::u16string Status() const {
    // GetWindowTextW cuts the text to 1023 characters and a terminator, so a longer status would
    // compare as truncated.
    char16_t text[1024] = {};
    GetWindowTextW(GetDlgItem(dialog, kIdStatus), text, 1024);
    return text;
  }
  bool OwnerButtonEnabled() const { return IsWindowEnabled(GetDlgItem(dialog, kIdOwnerButton)) != FALSE; }
  // Builds a command line such as /browser /input "<folder>/list.xml". The double quotes matter:
  // without them the intake finds no list.
  std::u16string Quoted(const std::string& name) const {
    return u"/browser /input \"" + win32::Utf8ToUtf16(folder.Native(name)) + u"\"";
  }
  // A list the intake reads but cannot use (a content without a type).
  void WriteUnusableList(const std::string& name) const {
    // The braces nest as list, group, content and its files; the type is left at its default,
    // which makes the list unusable. Reading it shows Str_MainTypeErr, so a status that stays
    // empty proves the list was not read.
    intaketest::WriteList(folder.Native(name), {{{{folder.Native("photo.jpg")}}}});
  }
  void WriteForwarded(const std::string& bytes) const {
    // Stands in for a second start of the program by writing the hand-over file itself, as UTF-8.
    // Opening the stream truncates, so a file left by an earlier step is replaced, not extended.
    std::ofstream(win32::Utf16ToUtf8(GetForwardingFilePath()), std::ios::binary) << bytes;
  }

  TempFolder folder;
  HWND dialog = nullptr;
  // googletest builds a new fixture for each test, so a flag left changed, such as closing, does
  // not reach the next one.
  MainAppState state;
};

TEST_F(IntakeHandlers, CommandLineOutcomesAndTheListFile) {
  // The message names the limit, not the count found: 10001 contents are refused with a text that
  // says 10000.
  const std::u16string countOver = FormatWithNumber(UiString(Str_MainFileCountOver), 10000);
  const std::u16string countOverRunning = FormatWithNumber(UiString(Str_MainAddFileCountOver), 10000);
  const struct {
    const char* what;
    std::vector<std::vector<Content>> list;  // empty: a file that is no list
    bool jobRunning;
    std::u16string status;
    bool deleted;
  } cases[] = {
      {"a content without a type", {{{{folder.Native("photo.jpg")}}}}, false, UiString(Str_MainTypeErr), true},
      {"no groups", {}, false, UiString(Str_MainTypeErr), true},
      {"10001 contents", {std::vector<Content>(10001, Content{{"/none.jpg"}, kJpegType})}, false, countOver, true},
      {"10001 contents while a job runs",
       {std::vector<Content>(10001, Content{{"/none.jpg"}, kJpegType})},
       true,
       countOverRunning,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The first two cases expect the same text, so without this reset the second would pass even
    // if the handler showed nothing.
    SetWindowTextW(GetDlgItem(dialog, kIdStatus), u"");
    state.jobRunning = c.jobRunning;
    EnableWindow(GetDlgItem(dialog, kIdOwnerButton), TRUE);
    // The file written here is a well-formed plist whose dict is empty, so it parses but holds no
    // groups. It is written anew each round because the round before deleted it.
    if (c.list.empty()) {
      folder.Write("list.xml", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>");
    } else {
      intaketest::WriteList(folder.Native("list.xml"), c.list);
    }
    state.ProcessBrowserInput(Quoted("list.xml"));
    EXPECT_EQ(Status(), c.status);
    EXPECT_EQ(!folder.Exists("list.xml"), c.deleted);
    EXPECT_TRUE(OwnerButtonEnabled());
  }
  state.jobRunning = false;
}

TEST_F(IntakeHandlers, CommandLinesThatReadNothing) {
  // Written once and reused below: each refused call has to leave the file in place for the next
  // one.
  WriteUnusableList("list.xml");
  state.ProcessBrowserInput(u"/browser /input " + win32::Utf8ToUtf16(folder.Native("list.xml")));
  EXPECT_EQ(Status(), u"") << "no double quote: no list";
  EXPECT_TRUE(folder.Exists("list.xml"));

  // A quoted path to a file that does not exist is passed over silently, unlike a file that exists
  // but cannot be used.
  state.ProcessBrowserInput(Quoted("absent.xml"));
  EXPECT_EQ(Status(), u"");

  state.suiteBrowserRunning = false;
  state.ProcessBrowserInput(Quoted("list.xml"));
  EXPECT_EQ(Status(), u"") << "no browser: no drop is accepted";
  EXPECT_TRUE(folder.Exists("list.xml"));
  state.suiteBrowserRunning = true;

  // A file that is not a content list is the user's own: it is read (and
  // refused) but never deleted.
  state.ProcessBrowserInput(Quoted("photo.jpg"));
  EXPECT_EQ(Status(), UiString(Str_MainTypeErr));
  EXPECT_TRUE(folder.Exists("photo.jpg"));
}

TEST_F(IntakeHandlers, DroppedTextIsTakenOnlyWhileDropsAreAccepted) {
  const std::u16string unusable = intaketest::ListText({{{{folder.Native("photo.jpg")}}}});
  // A null text is ignored without a message.
  state.OnContentInfoDropped(nullptr, 0);
  EXPECT_EQ(Status(), u"");

  state.driveAvailable = false;
  state.OnContentInfoDropped(unusable.c_str(), 0);
  EXPECT_EQ(Status(), u"") << "no drive";
  state.driveAvailable = true;

  // Disabling the dialog alone is enough to refuse the drop; the drive is available again by now,
  // so each refusal has a single cause.
  EnableWindow(dialog, FALSE);
  state.OnContentInfoDropped(unusable.c_str(), 0);
  EXPECT_EQ(Status(), u"") << "window disabled";
  EnableWindow(dialog, TRUE);

  state.OnContentInfoDropped(u"not a list", 0);
  EXPECT_EQ(Status(), UiString(Str_MainTypeErr));
  SetWindowTextW(GetDlgItem(dialog, kIdStatus), u"");
  // The files need not exist for the count to be refused: with 10001 entries the limit message
  // appears, in its wording for no running job.
  state.OnContentInfoDropped(intaketest::ListOfMissing(10001).c_str(), 0);
  EXPECT_EQ(Status(), FormatWithNumber(UiString(Str_MainFileCountOver), 10000));

  SetWindowTextW(GetDlgItem(dialog, kIdStatus), u"");
  // Comes last because closing is not set back, and drops are refused while it is set.
  state.closing = true;
  state.OnContentInfoDropped(unusable.c_str(), 0);
  EXPECT_EQ(Status(), u"") << "closing";
}

TEST_F(IntakeHandlers, ForwardedCommandLine) {
  const std::string forwarding = win32::Utf16ToUtf8(GetForwardingFilePath());
  ASSERT_FALSE(forwarding.empty());

  // Through the window's message: read, then the hand-over file is gone.
  WriteUnusableList("list.xml");
  WriteForwarded(win32::Utf16ToUtf8(Quoted("list.xml")));
  state.HandleMessage(dialog, kMsgForwarded, 0, 0);
  EXPECT_EQ(Status(), UiString(Str_MainTypeErr));
  EXPECT_FALSE(folder.Exists("list.xml"));
  EXPECT_FALSE(fs::exists(forwarding));

  // Each entry spoils one thing only. The last is the valid command followed by 70000 blanks, so
  // nothing but its size can be the reason it is ignored.
  const struct {
    const char* what;
    std::string bytes;
    bool drive;
  } ignored[] = {
      {"no drive", win32::Utf16ToUtf8(Quoted("list.xml")), false},
      {"another command", "/other \"" + folder.Native("list.xml") + "\"", true},
      {"larger than any command line", win32::Utf16ToUtf8(Quoted("list.xml")) + std::string(70000, ' '), true},
  };
  for (const auto& c : ignored) {
    SCOPED_TRACE(c.what);
    SetWindowTextW(GetDlgItem(dialog, kIdStatus), u"");
    // The first part of the test had its list deleted, so each round needs a new one for the
    // existence check to mean anything.
    WriteUnusableList("list.xml");
    WriteForwarded(c.bytes);
    state.driveAvailable = c.drive;
    state.OnForwardedCommandLine();
    EXPECT_EQ(Status(), u"");
    EXPECT_TRUE(folder.Exists("list.xml"));
  }
  state.driveAvailable = true;

  // One line is read: a command on the second line is not.
  SetWindowTextW(GetDlgItem(dialog, kIdStatus), u"");
  // The leading newline makes the first line empty and moves the valid command to the second.
  WriteForwarded("\n" + win32::Utf16ToUtf8(Quoted("list.xml")));
  state.OnForwardedCommandLine();
  EXPECT_EQ(Status(), u"");
  EXPECT_TRUE(folder.Exists("list.xml"));
  // Removes a hand-over file the handler may have left; fs::remove accepts a file that is already
  // gone.
  fs::remove(forwarding);
}

}  // namespace
