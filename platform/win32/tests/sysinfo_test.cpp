/*
 * Checks that the version calls report NT 6.1, that the error mode can be exchanged and restored,
 * and that the debugging calls follow an environment variable, a tracer and SIGTRAP. The error
 * mode and the variable belong to the whole process, so the tests put back the mode and unset the
 * variable when done. Tracing and the break happen in child processes.
 */
#include <win32/debug.h>
#include <win32/error.h>
#include <win32/errormode.h>
#include <win32/sysinfo.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(Version, ReportsNt61InBothRecordSizes) {
  OSVERSIONINFOW plain{};
  plain.dwOSVersionInfoSize = sizeof(plain);
  ASSERT_TRUE(GetVersionExW(&plain));
  // Five 4-byte fields and 128 two-byte characters make 20 + 256 = 276.
  EXPECT_EQ(plain.dwOSVersionInfoSize, 276u);
  EXPECT_EQ(plain.dwPlatformId, VER_PLATFORM_WIN32_NT);
  EXPECT_EQ(plain.dwMajorVersion, 6u);
  EXPECT_EQ(plain.dwMinorVersion, 1u);
  EXPECT_EQ(std::u16string(plain.szCSDVersion), u"Service Pack 1");

  // The extended record's own fields must not be written for the plain size.
  OSVERSIONINFOEXW extended;
  // Filling every byte with 0xAB makes a stray write visible, since an untouched 16-bit field
  // reads 0xABAB.
  std::memset(&extended, 0xAB, sizeof(extended));
  extended.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
  ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&extended)));
  EXPECT_EQ(extended.wServicePackMajor, 0xABABu);

  extended.dwOSVersionInfoSize = sizeof(extended);
  ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&extended)));
  EXPECT_EQ(extended.dwMajorVersion, 6u);
  EXPECT_EQ(extended.wServicePackMajor, 1u);
  EXPECT_EQ(extended.wProductType, VER_NT_WORKSTATION);

  // 275 misses the plain size by one byte, and 280 falls between the plain and the extended size.
  // A refused record must keep its zeros.
  for (DWORD size : {0u, 275u, 280u, 1000u}) {
    OSVERSIONINFOEXW wrong{};
    wrong.dwOSVersionInfoSize = size;
    SetLastError(0);
    EXPECT_FALSE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&wrong))) << size;
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(wrong.dwMajorVersion, 0u);
  }

  // The low word holds the major version in its low byte and the minor in its high byte, so 6.1
  // gives 0x0106; the build number is in the high word.
  const DWORD packed = GetVersion();
  EXPECT_EQ(LOBYTE(LOWORD(packed)), plain.dwMajorVersion);
  EXPECT_EQ(HIBYTE(LOWORD(packed)), plain.dwMinorVersion);
  EXPECT_EQ(HIWORD(packed), plain.dwBuildNumber);
  EXPECT_EQ(packed & 0x80000000u, 0u);
}

TEST(ErrorMode, SetReturnsThePreviousMode) {
  // Each call returns the mode it replaces, so this one also saves the mode to restore.
  const UINT original = SetErrorMode(SEM_FAILCRITICALERRORS);
  EXPECT_EQ(SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX), SEM_FAILCRITICALERRORS);
  EXPECT_EQ(GetErrorMode(), SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  EXPECT_EQ(SetErrorMode(original), SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  EXPECT_EQ(GetErrorMode(), original);
}

TEST(DebugOutput, WrittenOnlyWhenAskedFor) {
  const struct {
    const char* setting;  // nullptr: unset
    bool written;
  } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}};
  // All cases run in one process, so a setting remembered from the first call would fail the later
  // ones.
  for (const auto& c : cases) {
    if (c.setting == nullptr) {
      ::unsetenv("RAVELIN_DEBUG_OUTPUT");
    } else {
      ::setenv("RAVELIN_DEBUG_OUTPUT", c.setting, 1);
    }
    testing::internal::CaptureStderr();
    OutputDebugStringW(u"wide \u00e9t\u00e9\n");
    OutputDebugStringA("narrow");
    OutputDebugStringW(nullptr);
    OutputDebugStringA(nullptr);
    const std::string captured = testing::internal::GetCapturedStderr();
    EXPECT_EQ(captured, c.written ? "wide \xc3\xa9t\xc3\xa9\nnarrow" : "") << (c.setting ? c.setting : "(unset)");
  }
  ::unsetenv("RAVELIN_DEBUG_OUTPUT");
}

TEST(Debugger, PresentOnlyWhileTraced) {
  EXPECT_FALSE(IsDebuggerPresent());
  // The child asks to be traced, stops itself and, once resumed, reports through its exit code: 0
  // for tracer seen, 1 for not seen, 2 for tracing refused. _exit keeps it from running the
  // parent's exit handlers.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(2);
    ::raise(SIGSTOP);
    ::_exit(IsDebuggerPresent() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 2) GTEST_SKIP() << "ptrace is not permitted here";
  ASSERT_TRUE(WIFSTOPPED(status));
  // The last argument is the signal to deliver; null means none, so the child does not stop again.
  ASSERT_EQ(::ptrace(PTRACE_CONT, child, nullptr, nullptr), 0);
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "IsDebuggerPresent did not see the tracer";
}

TEST(DebuggerDeathTest, DebugBreakRaisesSigtrap) { EXPECT_EXIT(DebugBreak(), testing::KilledBySignal(SIGTRAP), ""); }
