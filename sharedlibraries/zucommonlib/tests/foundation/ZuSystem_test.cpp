/*
 * Tests the system helpers (version, GUID text, time, object names, module loading, decimal
 * separators, error mode) and the trace and assertion output. Several of them depend on
 * process-wide state: the DLL folder setting, the locale, the error mode, an environment variable
 * and the message box backend. Tests that change such state put it back, partly through fixtures,
 * so that later tests start from the defaults. Output is checked by capturing stderr or stdout,
 * and the comma locale is tried in a child process because this one has to stay in the point
 * locale.
 */
#include <ZuAssert.h>
#include <ZuSystem.h>

#include <win32/error.h>
#include <win32/errormode.h>
#include <win32/module.h>
#include <win32/wcrt.h>
#include <win32ui/messagebox.h>

#include <gtest/gtest.h>
#include <temp_folder.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

std::u16string Text(const ZuString& s) { return std::u16string(s.GetString()); }

std::string Narrow(const ZuString& s) { return ZuStringA(s).GetString(); }

TEST(ZuSystem, OSVersionIsNT61AndTakesNullOutputs) {
  // The value 99 shows that each output was really written. Any output pointer that is null is
  // skipped.
  uint32_t platform = 99, major = 99, minor = 99;
  EXPECT_EQ(ZuGetOSVersion(&platform, &major, &minor), ZU_OK);
  EXPECT_EQ(platform, 2u);
  EXPECT_EQ(major, 6u);
  EXPECT_EQ(minor, 1u);
  platform = 99;
  EXPECT_EQ(ZuGetOSVersion(&platform, nullptr, nullptr), ZU_OK);
  EXPECT_EQ(platform, 2u);
}

// {8-4-4-4-12} upper-case hexadecimal digits, version 4, variant 10xx.
bool IsRandomGuidText(const std::string& s) {
  // X stands for any upper-case hexadecimal digit and V for the variant digit, whose top bits 10
  // allow only 8, 9, A and B. Braces, hyphens and the 4 must match literally.
  const std::string shape = "{XXXXXXXX-XXXX-4XXX-VXXX-XXXXXXXXXXXX}";
  if (s.size() != shape.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    switch (shape[i]) {
      case 'X':
        if (!hex) return false;
        break;
      case 'V':
        if (c != '8' && c != '9' && c != 'A' && c != 'B') return false;
        break;
      default:
        if (c != shape[i]) return false;
    }
  }
  return true;
}

TEST(ZuSystem, GUIDStringsAreFreshRandomRegistryForms) {
  const std::string a = Narrow(ZuCreateGUIDString());
  const std::string b = Narrow(ZuCreateGUIDString());
  EXPECT_TRUE(IsRandomGuidText(a)) << a;
  EXPECT_TRUE(IsRandomGuidText(b)) << b;
  EXPECT_NE(a, b);
}

TEST(ZuSystem, Time64IsUnixSeconds) {
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Two seconds of slack, as the clocks are read one after the other and may round differently.
  EXPECT_LE(std::llabs(ZuGetTime64() - now), 2);
}

TEST(ZuSystem, SyncObjectNamesUseSlashesAndLowerCase) {
  // Lower-casing is not limited to ASCII: ÄÖÜ and the Greek letters change too. Backslashes become
  // slashes and existing slashes stay.
  const struct {
    const char16_t* path;
    const char16_t* name;
  } cases[] = {
      {u"C:\\Program Files\\App\\App.exe", u"c:/program files/app/app.exe"},
      {u"/Home/Anna/Ravelin/Bin/RAVELIN", u"/home/anna/ravelin/bin/ravelin"},
      {u"/media/ÄÖÜ\\ΣΑ", u"/media/äöü/σα"},
      {u"", u""},
  };
  for (const auto& c : cases) {
    const ZuString path(c.path);
    const ZuString copy(path);  // shares the text: it must stay as it is
    EXPECT_EQ(Text(ZuMakeSyncObjectName(path)), c.name);
    EXPECT_EQ(Text(copy), c.path);
    EXPECT_EQ(Text(path), c.path);
  }
}

// The DLL folder setting is put back however a test ends.
class DllFolder : public ::testing::Test {
 protected:
  // The setting is a plain character array shared by the whole process; a leading 0 makes it
  // empty.
  void TearDown() override { ZuGetLibrarySettings()->dllFolder[0] = 0; }
  void Set(const std::string& folder) {
    const std::u16string wide(ZuString(ZuStringA(folder.c_str())).GetString());
    // Strictly less, which leaves room for the terminator.
    ASSERT_LT(wide.size(), static_cast<size_t>(MAX_PATH));
    // This copy writes no terminator, so the next line has to add it.
    wide.copy(ZuGetLibrarySettings()->dllFolder, wide.size());
    ZuGetLibrarySettings()->dllFolder[wide.size()] = 0;
  }
};

TEST_F(DllFolder, EmptyByDefaultSoBareNamesUseTheSearchOrder) {
  EXPECT_TRUE(ZuGetDllFolder().IsEmpty());
  // The platform's own module, and a module of the program's folders.
  HMODULE kernel = ZuLoadLibrary(u"kernel32.dll");
  ASSERT_NE(kernel, nullptr);
  EXPECT_EQ(kernel, GetModuleHandleW(u"kernel32.dll"));
  FreeLibrary(kernel);

  const std::u16string own(ZuString(ZuStringA(RAVELIN_BIN_DIR "/libzucommon.so")).GetString());
  HMODULE byPath = LoadLibraryW(own.c_str());
  HMODULE byName = ZuLoadLibrary(u"libzucommon.dll");
  EXPECT_NE(byName, nullptr);
  // The bare .dll name finds the .so file, and equal handles prove that it is the same module as
  // the one loaded by path.
  EXPECT_EQ(byName, byPath);
  // Both loads succeeded separately, so each needs its own FreeLibrary.
  FreeLibrary(byName);
  FreeLibrary(byPath);

  // Cleared first, so the error checked below must come from this load.
  SetLastError(0);
  EXPECT_EQ(ZuLoadLibrary(u"NoSuchModule.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST_F(DllFolder, AFolderSettingLoadsFromItsFolderPart) {
  const std::u16string own(ZuString(ZuStringA(RAVELIN_BIN_DIR "/libzucommon.so")).GetString());
  HMODULE expected = LoadLibraryW(own.c_str());
  ASSERT_NE(expected, nullptr);
  // With and without the trailing separator: the text after the last one
  // is not part of the folder.
  for (const std::string& setting : {std::string(RAVELIN_BIN_DIR "/"), std::string(RAVELIN_BIN_DIR "/x")}) {
    Set(setting);
    EXPECT_EQ(Narrow(ZuGetDllFolder()), setting);
    // The name may start with a slash of its own; both forms must lead to the same module.
    for (const char16_t* name : {u"libzucommon.so", u"/libzucommon.so"}) {
      HMODULE module = ZuLoadLibrary(name);
      EXPECT_EQ(module, expected) << setting;
      FreeLibrary(module);
    }
  }
  Set(RAVELIN_BIN_DIR "/no-such-folder/");
  // There is no fallback to the search order: the load fails although the module exists elsewhere
  // and is still loaded through expected.
  EXPECT_EQ(ZuLoadLibrary(u"libzucommon.so"), nullptr);
  FreeLibrary(expected);
}

TEST(ZuSystem, DecimalSeparatorUnderThePointLocale) {
  ASSERT_STREQ(std::localeconv()->decimal_point, ".");
  const struct {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {u"1,25", u"1.25"},     {u"1.25", u"1.25"}, {u"1,234,5", u"1.234,5"},
      {u"-0,5e3", u"-0.5e3"}, {u"125", u"125"},   {u"", u""},
  };
  // Only the first comma changes, so "1,234,5" becomes "1.234,5". The function writes into the
  // caller's buffer, which is why a modifiable copy of the literal is passed.
  for (const auto& c : cases) {
    std::u16string text(c.in);
    ZuReplaceDecimalSeparator(text.data());
    EXPECT_EQ(text, c.out);
  }
  // Null is accepted and does nothing.
  ZuReplaceDecimalSeparator(nullptr);
}

// A decimal-comma locale, built at test time into a private folder, in a
// child that starts up as the program does.
TEST(ZuSystem, DecimalSeparatorUnderACommaLocale) {
  // These checks skip the test instead of failing it, because the locale tool and its sources are
  // optional parts of a system.
  if (access("/usr/bin/localedef", X_OK) != 0) GTEST_SKIP() << "localedef is not installed";
  if (access("/usr/share/i18n/locales/de_DE", R_OK) != 0) GTEST_SKIP() << "no locale sources";
  testing_support::TempFolder folder;
  const std::string& dir = folder.Path();
  ASSERT_FALSE(dir.empty());
  const std::string build = "localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
  if (std::system(build.c_str()) != 0) GTEST_SKIP() << "localedef failed";
  // glibc leaks a little on every locale load from LOCPATH.
  const std::string run = "LOCPATH=" + dir +
                          " LC_ALL=de_DE.UTF-8 ASAN_OPTIONS=detect_leaks=0 " RAVELIN_TEST_BIN_DIR
                          "/zu_decimal_probe 1.25 1,25 1.234.5 7";
  std::map<std::string, std::string> results;
  if (FILE* out = popen(run.c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, out) != nullptr) {
      std::string s(line);
      if (!s.empty() && s.back() == '\n') s.pop_back();
      // A line is cut at its first "=": the input comes before it, the child's answer after it.
      const size_t eq = s.find('=');
      if (eq != std::string::npos) results[s.substr(0, eq)] = s.substr(eq + 1);
    }
    // Zero means that the child ran to its end and exited with 0.
    EXPECT_EQ(pclose(out), 0);
  }
  // Under a comma locale the direction turns round: the first point becomes a comma, and in
  // 1.234.5 the second point stays. Text that already has the comma is left alone.
  EXPECT_EQ(results["1.25"], "1,25|1250");
  EXPECT_EQ(results["1,25"], "1,25|1250");
  EXPECT_EQ(results["1.234.5"], "1,234.5|1234");
  EXPECT_EQ(results["7"], "7|7000");
}

TEST(ZuSystem, ErrorModeGuardRestoresNested) {
  // Returns the mode in force and sets it to 0, which gives the guards a known start; the last
  // line restores it.
  const UINT before = SetErrorMode(0);
  {
    _ZuSetErrorModeWin outer(SEM_FAILCRITICALERRORS);
    EXPECT_EQ(GetErrorMode(), SEM_FAILCRITICALERRORS);
    {
      _ZuSetErrorModeWin inner(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
      // The two flags are 0x0001 and 0x8000. Each guard restores what it found, so the inner one
      // returns to the outer mode and not to 0.
      EXPECT_EQ(GetErrorMode(), 0x8001u);
    }
    EXPECT_EQ(GetErrorMode(), SEM_FAILCRITICALERRORS);
  }
  EXPECT_EQ(GetErrorMode(), 0u);
  SetErrorMode(before);
}

// Debug output reaches stderr only while the debug-output setting is on.
class DebugOutput : public ::testing::Test {
 protected:
  void SetUp() override { setenv("RAVELIN_DEBUG_OUTPUT", "1", 1); }
  void TearDown() override { unsetenv("RAVELIN_DEBUG_OUTPUT"); }
};

TEST_F(DebugOutput, TraceAddsALineFeedAndDropsEmptyAndOverlongResults) {
  // The longest text that is printed has 16382 units, which the line feed brings to 16383. One
  // unit more and the whole line is dropped, not shortened.
  const std::u16string fits(16382, u'x');
  const std::u16string full(16383, u'x');
  const std::u16string over(20000, u'x');
  const struct {
    std::function<void()> trace;
    std::string expected;
  } cases[] = {
      {[] { ZuDebugTrace(u"copied %d of %s", 3, u"Ä.jpg"); }, "copied 3 of Ä.jpg\n"},
      {[] { ZuDebugTrace(u""); }, ""},
      {[] { ZuDebugTrace(u"%s", u""); }, ""},
      {[&] { ZuDebugTrace(u"%s", fits.c_str()); }, std::string(16382, 'x') + "\n"},
      {[&] { ZuDebugTrace(u"%s", full.c_str()); }, ""},
      {[&] { ZuDebugTrace(u"%s", over.c_str()); }, ""},
      {[] { ZuDebugTrace(u"%n", 1); }, ""},
  };
  // Empty results and failed formats such as %n print nothing at all, not even the line feed.
  for (size_t i = 0; i < std::size(cases); ++i) {
    testing::internal::CaptureStderr();
    cases[i].trace();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), cases[i].expected) << "case " << i;
  }
}

TEST(ZuAssert, FailedAssertionReportsOnStderrWithoutBlocking) {
  ASSERT_EQ(ZuAssertHandler, &ZuDefaultAssertHandler);
  const struct {
    DWORD lastError;
    // The last error appears first as a signed decimal, then as eight hexadecimal digits, so
    // 0xC0000005 shows as -1073741819.
    const char* shown;
  } cases[] = {{5, "LastError = 5, 00000005"}, {0xC0000005u, "LastError = -1073741819, c0000005"}};
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    int reached = 0;
    // Set after the capture has started, so that the capture's own calls cannot replace the value.
    SetLastError(c.lastError);
    // The assertion must stay on the very next line, because the expected report contains this
    // number.
    const int line = __LINE__ + 1;
    ZU_ASSERT(reached == 1);
    ++reached;  // the handler answered and the code went on
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(reached, 1);
    EXPECT_EQ(err, std::string("Debug Assert\nAssert ! (reached == 1)\nFile = ") + __FILE__ +
                       "\nLine = " + std::to_string(line) + "\n" + c.shown + "\n");
  }
  // A true condition calls nothing.
  testing::internal::CaptureStderr();
  ZU_ASSERT(1 + 1 == 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ZuAssert, DefaultHandlerAsksOKCancelAndCutsLongTexts) {
  // Static, because the replacement is passed as a plain function: a lambda without captures can
  // reach these but no ordinary locals.
  static std::u16string seenText, seenCaption;
  static UINT seenType;
  static int answer;
  auto fake = [](HWND, const char16_t* text, const char16_t* caption, UINT type) {
    seenText = text;
    seenCaption = caption;
    seenType = type;
    return answer;
  };
  win32ui::MessageBoxBackend previous = win32ui::SetMessageBoxBackend(fake);
  SetLastError(2);
  answer = IDOK;
  // OK gives true and Cancel gives false. The dialog text separates its lines with \r\n, while the
  // stderr report uses \n.
  EXPECT_TRUE(ZuDefaultAssertHandler("p != NULL", "a/b.cpp", 7));
  EXPECT_EQ(seenText, u"Assert ! (p != NULL)\r\nFile = a/b.cpp\r\nLine = 7\r\nLastError = 2, 00000002");
  EXPECT_EQ(seenCaption, u"Debug Assert");
  EXPECT_EQ(seenType, MB_OKCANCEL);
  answer = IDCANCEL;
  const std::string longExpression(3000, 'e');
  EXPECT_FALSE(ZuDefaultAssertHandler(longExpression.c_str(), "a/b.cpp", 7));
  // The long expression is cut so that the whole text has 1023 units; its beginning is kept and
  // the file and line at the end are lost.
  EXPECT_EQ(seenText.size(), 1023u);
  EXPECT_EQ(seenText.substr(0, 12), u"Assert ! (ee");
  // The backend is process-wide, so the previous one is put back for later tests.
  win32ui::SetMessageBoxBackend(previous);
}

TEST(ZuAssert, PrintAssertionText) {
  const struct {
    const char* expression;
    const char* file;
    int32_t line;
    const char* printed;
  } cases[] = {
      {"useCount <= 1", "include/ZuSharedPtr.h", 118,
       "include/ZuSharedPtr.h(118) : error : 'useCount <= 1' : Assertion test was failed.\n"},
      {"n > 0", "/src/Bilder/Ä.cpp", -1, "/src/Bilder/Ä.cpp(-1) : error : 'n > 0' : Assertion test was failed.\n"},
      {"", "", 0, "(0) : error : '' : Assertion test was failed.\n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    // The result is false for each row. Path and expression appear unchanged, including the UTF-8
    // bytes, and the line is printed as a signed number, so -1 is legal.
    EXPECT_FALSE(ZuPrintAssertion(c.expression, c.file, c.line));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
  }
}

}  // namespace
