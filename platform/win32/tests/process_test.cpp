/*
 * Starts real child processes through CreateProcessW and checks their arguments, handles, folder,
 * environment, signals and exit codes, besides command line splitting and pipes. Most tests use
 * Child, which runs the helper program win32_child with its standard input and output on pipes;
 * the first argument picks what the helper does. The usual order is Start, ReadAll, Finish:
 * reading runs until the child closes its output, and waiting first could hang on a full pipe.
 */
#include <win32/process.h>
#include <win32/sync.h>

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace {

using testing_support::TempFolder;

const std::u16string kChild = win32::PathFromNative(RAVELIN_TEST_BIN_DIR "/win32_child");

TEST(CommandLine, PlatformQuotingRules) {
  // The rows are C++ literals, so backslashes and quotes appear escaped: six backslashes followed
  // by \" stand for three backslashes and a quote. An empty line gives no arguments at all, not
  // one empty argument.
  struct Case {
    const char16_t* line;
    std::vector<std::u16string> args;
  } cases[] = {
      {u"prog a b", {u"prog", u"a", u"b"}},
      {u"\"/opt/My Programs/x\" /browser /easymode", {u"/opt/My Programs/x", u"/browser", u"/easymode"}},
      {u"p \"a b\" c", {u"p", u"a b", u"c"}},
      {u"p a\\\\\\\"b", {u"p", u"a\\\"b"}},          // 3 backslashes + quote: 1 backslash, literal quote
      {u"p a\\\\\\\\\"b c\"", {u"p", u"a\\\\b c"}},  // 4 backslashes + quote: 2 backslashes, quoting
      {u"p a\\b \\\\x", {u"p", u"a\\b", u"\\\\x"}},  // backslashes without a quote are literal
      {u"p \"a\"\"b\"", {u"p", u"a\"b"}},            // "" inside quotes is a quote
      {u"p \"\" x", {u"p", u"", u"x"}},
      {u"  p\t a   ", {u"p", u"a"}},
      {u"\"C:\\dir\\\" a", {u"C:\\dir\\", u"a"}},  // the program name takes no escapes
      {u"p ab\"c d\"e", {u"p", u"abc de"}},
      {u"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(win32::SplitCommandLine(c.line), c.args) << win32::Utf16ToUtf8(c.line);
  }
}

// Owns up to four handles. A member that is null was not opened or is already closed, and the
// destructor skips it.
struct Child {
  PROCESS_INFORMATION info{};
  HANDLE stdinWrite = nullptr;
  HANDLE stdoutRead = nullptr;

  bool Start(const std::u16string& arguments, const char16_t* folder = nullptr, LPVOID environment = nullptr,
             DWORD flags = 0) {
    HANDLE inRead, outWrite;
    if (!CreatePipe(&inRead, &stdinWrite, nullptr, 0)) return false;
    if (!CreatePipe(&stdoutRead, &outWrite, nullptr, 0)) return false;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inRead;
    si.hStdOutput = outWrite;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    // The program path is quoted because it may contain spaces. The string is a local copy since
    // CreateProcessW takes a writable command line.
    std::u16string line = u"\"" + kChild + u"\" " + arguments;
    const BOOL ok =
        CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, environment, folder, &si, &info);
    // These are the child's ends. If this process kept outWrite open, ReadAll would wait forever,
    // because a pipe ends only when its last writer is gone.
    CloseHandle(inRead);
    CloseHandle(outWrite);
    return ok;
  }

  // A failing ReadFile is the normal way out of the loop; the error code then tells the end of the
  // pipe from a real failure.
  std::string ReadAll() {
    std::string out;
    char buffer[256];
    DWORD n = 0;
    while (ReadFile(stdoutRead, buffer, sizeof(buffer), &n, nullptr)) out.append(buffer, n);
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    return out;
  }

  // The exit code means something only after the wait; a running process reports STILL_ACTIVE
  // instead.
  DWORD Finish() {
    EXPECT_EQ(win32::WaitForProcessExit(info.hProcess, 30000), win32::ProcessWait::Exited);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    return code;
  }

  // Closing a process handle does not end the process, so the tests bring the child to its end
  // themselves.
  ~Child() {
    if (stdinWrite) CloseHandle(stdinWrite);
    if (stdoutRead) CloseHandle(stdoutRead);
    if (info.hProcess) CloseHandle(info.hProcess);
    if (info.hThread) CloseHandle(info.hThread);
  }
};

TEST(CreateProcess, EchoesThroughPipes) {
  Child child;
  ASSERT_TRUE(child.Start(u"echo"));
  const std::string message(100000, 'm');  // more than a pipe holds
  // Writing needs its own thread: the child echoes while it reads, so a single thread could block
  // on the full input pipe while the child blocks on its full output.
  std::thread writer([&] {
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(child.stdinWrite, message.data(), static_cast<DWORD>(message.size()), &n, nullptr));
    EXPECT_EQ(n, message.size());
    // Closing the input is what tells the child that the message is over. The member is set to
    // null so that the destructor does not close the handle twice.
    CloseHandle(child.stdinWrite);
    child.stdinWrite = nullptr;
  });
  const std::string out = child.ReadAll();
  writer.join();
  EXPECT_EQ(out, message);
  EXPECT_EQ(child.Finish(), 0u);
}

TEST(CreateProcess, ArgumentsArriveSplitWithoutAShell) {
  Child child;
  // Words that a shell would change ($HOME, the semicolon, the backquotes) must arrive as written;
  // just the quoting rules of the command line apply.
  ASSERT_TRUE(child.Start(u"args \"two words\" $HOME ';' a\\\\\\\"b `x`"));
  EXPECT_EQ(child.ReadAll(), "two words\n$HOME\n';'\na\\\"b\n`x`\n");
  EXPECT_EQ(child.Finish(), 0u);
}

TEST(CreateProcess, ExitCodeAndStillActive) {
  Child child;
  ASSERT_TRUE(child.Start(u"exit 7"));
  EXPECT_EQ(child.Finish(), 7u);
  Child sleeper;
  ASSERT_TRUE(sleeper.Start(u"sleep"));
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(sleeper.info.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  // The short wait must run out, and the zero timeout below just polls; neither may disturb the
  // running child.
  EXPECT_EQ(win32::WaitForProcessExit(sleeper.info.hProcess, 50), win32::ProcessWait::TimedOut);
  EXPECT_EQ(WaitForSingleObject(sleeper.info.hProcess, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(TerminateProcess(sleeper.info.hProcess, 42));
  // Both handles become signalled when the child ends.
  HANDLE both[2] = {sleeper.info.hProcess, sleeper.info.hThread};
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 30000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(sleeper.info.hProcess, 0), WAIT_OBJECT_0);
  // The earlier waits have already seen the end of the process, so the exit code has to stay
  // readable for as long as the handle is open.
  EXPECT_EQ(sleeper.Finish(), 42u);
  // An ended child cannot be terminated again.
  EXPECT_FALSE(TerminateProcess(sleeper.info.hProcess, 1));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(CreateProcess, InheritsOnlyTheStandardDescriptors) {
  // An extra handle of ours stays with us.
  HANDLE r, w;
  ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 0));
  Child child;
  ASSERT_TRUE(child.Start(u"fds"));
  // Exactly the three standard descriptors: neither r and w above nor the parent's own pipe ends
  // may show up in the child.
  EXPECT_EQ(child.ReadAll(), "0\n1\n2\n");
  child.Finish();
  CloseHandle(r);
  CloseHandle(w);
}

TEST(CreateProcess, SigpipeIsIgnoredHereAndDefaultInTheChild) {
  struct sigaction current {};
  ::sigaction(SIGPIPE, nullptr, &current);
  // With the signal ignored, writing to a broken pipe returns an error instead of ending the
  // process. An ignored signal stays ignored across exec, so it has to be reset for the child.
  EXPECT_EQ(current.sa_handler, SIG_IGN);
  // A program that does not use this layer shows what it was given.
  HANDLE outRead, outWrite;
  ASSERT_TRUE(CreatePipe(&outRead, &outWrite, nullptr, 0));
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = outWrite;
  PROCESS_INFORMATION info{};
  std::u16string line = u"cat /proc/self/status";
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &info));
  CloseHandle(outWrite);
  std::string status;
  char buffer[512];
  DWORD n = 0;
  while (ReadFile(outRead, buffer, sizeof(buffer), &n, nullptr)) status.append(buffer, n);
  const auto at = status.find("SigIgn:");
  ASSERT_NE(at, std::string::npos);
  // "SigIgn:" is 7 characters long; what follows is a tab and a hexadecimal mask. stoull skips the
  // tab and stops at the line end.
  const unsigned long long ignored = std::stoull(status.substr(at + 7), nullptr, 16);
  // Signal n is bit n - 1 of the mask: SIGPIPE is 13 on Linux, so the bit tested is 0x1000.
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u);
  win32::WaitForProcessExit(info.hProcess, 30000);
  CloseHandle(outRead);
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
}

TEST(CreateProcess, FolderAndEnvironment) {
  TempFolder dir;
  Child child;
  ASSERT_TRUE(child.Start(u"cwd", dir.Wide().c_str()));
  EXPECT_EQ(child.ReadAll(), dir.Path() + "\n");
  child.Finish();
  // Each entry ends with a zero and the block with one more, which is the literal's own
  // terminator. The accented letters check the conversion from UTF-16 to UTF-8.
  const char16_t environment[] = u"RAVELIN_X=\u00e9t\u00e9\0OTHER=1\0";
  Child second;
  ASSERT_TRUE(second.Start(u"env RAVELIN_X", nullptr, const_cast<char16_t*>(environment), CREATE_UNICODE_ENVIRONMENT));
  EXPECT_EQ(second.ReadAll(), "\xc3\xa9t\xc3\xa9\n");
  second.Finish();
}

TEST(CreateProcess, MissingProgramsAndExeNames) {
  PROCESS_INFORMATION info{};
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  // A path in a missing folder and a bare name found nowhere give different errors, and both must
  // come from the call itself, not from a child that exits later.
  std::u16string line = u"/nonexistent/program arg";
  EXPECT_FALSE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &info));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  line = u"ravelin-no-such-program-anywhere";
  EXPECT_FALSE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &info));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // The platform's ".exe" name finds the program without the ending.
  si.dwFlags = STARTF_USESTDHANDLES;
  line = u"\"" + kChild + u".exe\" exit 3";
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &info));
  EXPECT_EQ(win32::WaitForProcessExit(info.hProcess, 30000), win32::ProcessWait::Exited);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, 3u);
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
  // No tokens: the fallback of the callers.
  HANDLE token = nullptr;
  EXPECT_FALSE(OpenThreadToken(nullptr, TOKEN_QUERY, TRUE, &token));
  EXPECT_EQ(GetLastError(), ERROR_NO_TOKEN);
}

TEST(Pipe, PeekAndBrokenEnds) {
  HANDLE r, w;
  ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 0));
  // Starts at a value other than zero, so that the 0 checked below must have been written by the
  // call.
  DWORD available = 99;
  ASSERT_TRUE(PeekNamedPipe(r, nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(available, 0u);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(w, "abcdef", 6, &n, nullptr));
  char peek[4] = {};
  DWORD peeked = 0;
  // The two counts differ on purpose: 3 bytes are copied because that is the room offered, while 6
  // are waiting.
  ASSERT_TRUE(PeekNamedPipe(r, peek, 3, &peeked, &available, nullptr));
  EXPECT_EQ(available, 6u);
  EXPECT_EQ(std::string(peek, peeked), "abc");
  // Peeking took nothing away.
  char buffer[16];
  ASSERT_TRUE(ReadFile(r, buffer, sizeof(buffer), &n, nullptr));
  EXPECT_EQ(std::string(buffer, n), "abcdef");
  CloseHandle(w);
  // The data is used up and the writer is gone, so the end of the pipe shows as an error, not as a
  // successful read of 0 bytes.
  EXPECT_FALSE(ReadFile(r, buffer, sizeof(buffer), &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  EXPECT_FALSE(PeekNamedPipe(r, nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  CloseHandle(r);
  // Writing with the reader gone fails instead of ending the process.
  ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 0));
  CloseHandle(r);
  EXPECT_FALSE(WriteFile(w, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  CloseHandle(w);
}

}  // namespace
