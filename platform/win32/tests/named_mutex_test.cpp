/*
 * Tests named mutexes and the folders and file names behind them. The other side of most tests is
 * a helper process that creates, opens or holds a mutex and reports one line of text; reading that
 * line also synchronises the two, since the helper has then done its part. A helper told to hold
 * keeps its handle until its standard input is closed or it is killed. A name lives as long as
 * some process has it open, so the order in which handles and helpers go away decides each result.
 * Tests remove the lock files they leave behind.
 */
#include <win32/error.h>
#include <win32/named_objects.h>
#include <win32/sync.h>
#include <win32/unicode.h>

#include <gtest/gtest.h>
#include <temp_folder.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "test_threads.h"

namespace {

using kerneltest::Child;

std::string Helper() { return kerneltest::HelperPath("kernel_object_helper"); }

// A name no other test or run uses.
std::string UniqueName(const char* what) {
  // The process id separates concurrent runs and the counter separates calls within one run.
  static int counter = 0;
  return std::string("ravelin-test/") + what + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// Has a new process create the mutex and try to take it. The answer is the last error of the
// create and the result of the wait, in the form that Expect builds.
std::string Probe(const std::string& name) {
  Child probe({Helper(), "probe", name});
  return probe.ReadLine();
}

// Has a new process open the mutex without creating it. The answer is "1 0" when it exists and "0
// 2" when it does not, 2 being ERROR_FILE_NOT_FOUND.
std::string Open(const std::string& name) {
  Child open({Helper(), "open", name});
  return open.ReadLine();
}

std::string Expect(DWORD error, DWORD waitResult) { return std::to_string(error) + " " + std::to_string(waitResult); }

// Removes the lock file a test made (lock files are never removed by the
// layer itself).
void RemoveLockFile(const std::string& name, bool global = false) {
  std::string folder;
  if (global ? win32::GetGlobalRuntimeFolder(folder) : win32::GetSessionRuntimeFolder(folder)) {
    std::u16string wide = win32::Utf8ToUtf16(name);
    // Drops the 7 characters of "Global\", as the file name does not contain the prefix; the
    // folder alone tells the two namespaces apart.
    if (global) wide = wide.substr(7);
    ::unlink((folder + "/mutex-" + win32::EscapeObjectName(wide)).c_str());
  }
}

}  // namespace

TEST(NamedMutex, SecondCreateInTheProcessSharesTheObject) {
  const std::string name = UniqueName("same-process");
  const std::u16string wide = win32::Utf8ToUtf16(name);
  // Sets the very error that means an existing mutex, so a create that left the last error alone
  // would be caught.
  SetLastError(ERROR_ALREADY_EXISTS);
  HANDLE first = CreateMutexW(nullptr, TRUE, wide.c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "a stale last error is cleared";
  HANDLE second = CreateMutexW(nullptr, TRUE, wide.c_str());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // Ownership belongs to the thread and the mutex, not to a handle, so either handle can release
  // it. One release is enough because the second create's initial owner flag has no effect on an
  // existing mutex.
  EXPECT_TRUE(ReleaseMutex(second)) << "one mutex: owned through the first create";
  EXPECT_FALSE(ReleaseMutex(second)) << "the second create did not take it again";
  HANDLE opened = OpenMutexW(SYNCHRONIZE, FALSE, wide.c_str());
  ASSERT_NE(opened, nullptr);
  CloseHandle(first);
  CloseHandle(second);
  // The first two handles are closed, but the one from OpenMutexW still keeps the name alive.
  EXPECT_EQ(Open(name), "1 0") << "open while a handle remains";
  CloseHandle(opened);
  EXPECT_EQ(Open(name), "0 2") << "gone with its last handle";
  EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, wide.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  RemoveLockFile(name);
}

TEST(NamedMutex, OtherProcessesSeeItExistAndOwned) {
  const std::string name = UniqueName("cross-process");
  const std::u16string wide = win32::Utf8ToUtf16(name);
  EXPECT_EQ(Open(name), "0 2");
  HANDLE m = CreateMutexW(nullptr, TRUE, wide.c_str());
  ASSERT_NE(m, nullptr);
  // The probe finds the mutex but can't take it while this thread owns it; after the release
  // below, the same probe succeeds.
  EXPECT_EQ(Probe(name), Expect(ERROR_ALREADY_EXISTS, WAIT_TIMEOUT));
  ASSERT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(Probe(name), Expect(ERROR_ALREADY_EXISTS, WAIT_OBJECT_0));
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "the probe released it";
  ReleaseMutex(m);
  CloseHandle(m);
  EXPECT_EQ(Probe(name), Expect(ERROR_SUCCESS, WAIT_OBJECT_0)) << "nobody holds it any more";
  RemoveLockFile(name);
}

TEST(NamedMutex, ProcessEndingWhileOwningAbandonsIt) {
  const std::string name = UniqueName("abandoned");
  const std::u16string wide = win32::Utf8ToUtf16(name);
  Child holder({Helper(), "hold", name, "1"});
  // Waiting for this line ensures that the helper already owns the mutex when this process opens
  // it.
  ASSERT_EQ(holder.ReadLine(), "created 0");
  HANDLE m = CreateMutexW(nullptr, TRUE, wide.c_str());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(ReleaseMutex(m)) << "the initial owner flag was ignored";
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);

  std::thread end([&] {
    // The delay lets the main thread enter its wait while the helper still owns the mutex. Closing
    // the helper's input then makes it end without a release.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    holder.CloseStdin();
    holder.Wait();
  });
  EXPECT_EQ(WaitForSingleObject(m, 10000), WAIT_ABANDONED) << "a wait across processes";
  end.join();
  EXPECT_TRUE(ReleaseMutex(m));
  // This process still has its handle, so the name exists, but the wait reports plain success.
  EXPECT_EQ(Probe(name), Expect(ERROR_ALREADY_EXISTS, WAIT_OBJECT_0)) << "abandonment is reported once";
  CloseHandle(m);
  RemoveLockFile(name);
}

TEST(NamedMutex, GlobalAndSessionNamespacesAreSeparate) {
  const std::string base = UniqueName("namespace");
  const std::string global = "Global\\" + base;
  Child holder({Helper(), "hold", global, "0"});
  // The holder keeps the name in existence without owning the mutex.
  ASSERT_EQ(holder.ReadLine(), "created 0");
  EXPECT_EQ(Open(global), "1 0");
  EXPECT_EQ(Open(base), "0 2");
  EXPECT_EQ(Open("Local\\" + base), "0 2");
  const std::u16string wideGlobal = win32::Utf8ToUtf16(global);
  HANDLE m = CreateMutexW(nullptr, FALSE, wideGlobal.c_str());
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(m);
  holder.CloseStdin();
  EXPECT_EQ(holder.Wait(), 0);
  RemoveLockFile(global, true);

  std::string folder;
  ASSERT_TRUE(win32::GetGlobalRuntimeFolder(folder));
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  // Any user may create files here, and the sticky bit keeps users from deleting those of others.
  // The mask 07777 includes that bit in the comparison.
  EXPECT_EQ(st.st_mode & 07777, 01777u);
}

TEST(NamedMutex, BadNamesAreRefused) {
  struct Case {
    std::u16string name;
    DWORD error;
  };
  // A prefix with nothing after it is an invalid name, and a further backslash counts as a path,
  // with or without the prefix. The last name is one character over MAX_PATH.
  const Case cases[] = {
      {u"Global\\", ERROR_INVALID_NAME},
      {u"a\\b", ERROR_PATH_NOT_FOUND},
      {u"Global\\a\\b", ERROR_PATH_NOT_FOUND},
      {std::u16string(MAX_PATH + 1, u'x'), ERROR_FILENAME_EXCED_RANGE},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, c.name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, nullptr), nullptr);
}

TEST(NamedObjects, EscapingKeepsNamesInsideTheFolderAndDistinct) {
  struct Case {
    std::u16string name;
    std::string file;
  };
  // Letters, digits, '_', '-' and inner dots stay; other characters become %XX for each UTF-8
  // byte, so U+00E4 gives %C3%A4. Escaping '%' itself keeps "100%" from colliding with a name that
  // already looks escaped, and ".." must not come out as the parent folder.
  const Case cases[] = {
      {u"Kelm_QVL-1.0", "Kelm_QVL-1.0"},
      {u"fus/c:/program files/x.exe", "fus%2Fc%3A%2Fprogram%20files%2Fx.exe"},
      {u"..", "%2E%2E"},
      {u"100%", "100%25"},
      {u"\u00e4", "%C3%A4"},
  };
  for (const auto& c : cases) EXPECT_EQ(win32::EscapeObjectName(c.name), c.file);

  // The names differ just in their 301st character while the result is limited to 160, so cutting
  // them off would make them equal. The shortened form has to depend on the whole name.
  const std::u16string longA = std::u16string(300, u'a') + u"1";
  const std::u16string longB = std::u16string(300, u'a') + u"2";
  const std::string a = win32::EscapeObjectName(longA);
  EXPECT_LE(a.size(), 160u);
  EXPECT_NE(a, win32::EscapeObjectName(longB));
  EXPECT_EQ(a.find('/'), std::string::npos);
}

TEST(NamedObjects, SessionFolderIsPrivateAndChecked) {
  testing_support::TempFolder folder;
  const std::string& root = folder.Path();
  ASSERT_FALSE(root.empty());
  // The folder expected when the runtime folder is open to others; it carries the user id so that
  // users don't share it.
  const std::string fallback = "/tmp/ravelin-" + std::to_string(::geteuid());

  struct Case {
    const char* what;
    mode_t mode;
    bool symlinkInside;
    std::string expected;
  };
  // The cases share one root folder and run in order: the third replaces the folder that the first
  // one created.
  const Case cases[] = {
      {"private runtime folder", 0700, false, "ok " + root + "/ravelin"},
      {"runtime folder others may enter", 0755, false, "ok " + fallback},
      {"our folder replaced by a symlink", 0700, true, "error 5"},
  };
  for (const auto& c : cases) {
    ::chmod(root.c_str(), c.mode);
    // The real folder has to go before a symlink can take its name.
    if (c.symlinkInside) {
      ::rmdir((root + "/ravelin").c_str());
      ASSERT_EQ(::symlink("/tmp", (root + "/ravelin").c_str()), 0);
    }
    // The variable is set for the child alone, so this process keeps its own session folder.
    Child child({Helper(), "folder"}, {"XDG_RUNTIME_DIR=" + root});
    EXPECT_EQ(child.ReadLine(), c.expected) << c.what;
    // The symlink case expects an error text and has no folder to inspect. In the others substr(3)
    // cuts off "ok " and leaves the path.
    if (!c.symlinkInside) {
      struct stat st {};
      ASSERT_EQ(::lstat(c.expected.substr(3).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u) << c.what;
    }
  }
}

TEST(NamedMutex, KilledOwnerLeavesTheNameFreeAndANewMutexFresh) {
  const std::string name = UniqueName("killed");
  const std::u16string wide = win32::Utf8ToUtf16(name);
  {
    Child holder({Helper(), "hold", name, "1"});
    ASSERT_EQ(holder.ReadLine(), "created 0");
    // Shows that the name was in use and owned before the kill, so the fresh mutex below is a real
    // change.
    EXPECT_EQ(Probe(name), Expect(ERROR_ALREADY_EXISTS, WAIT_TIMEOUT));
    holder.Kill();
    // Wait gives -1 for a helper that was killed rather than one that exited by itself.
    EXPECT_EQ(holder.Wait(), -1);
  }
  // Nobody holds the name any more: it is a new mutex, not the killed
  // owner's abandoned one.
  HANDLE m = CreateMutexW(nullptr, FALSE, wide.c_str());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  ReleaseMutex(m);

  // While a handle stays open, the killed owner's mutex is abandoned.
  {
    Child holder({Helper(), "hold", name, "0"});
    // The handle m is still open here, so both helpers find an existing mutex.
    ASSERT_EQ(holder.ReadLine(), "created " + std::to_string(ERROR_ALREADY_EXISTS));
    Child owner({Helper(), "hold", name, "1"});
    ASSERT_EQ(owner.ReadLine(), "created " + std::to_string(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "the second holder did not take it";
    ReleaseMutex(m);
  }
  CloseHandle(m);
  RemoveLockFile(name);
}

TEST(NamedMutex, GlobalNamesExcludeAcrossUsersAndSessionNamesDoNot) {
  // Switching to another user id takes root, and setpriv is the tool that does it.
  if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
  const std::string base = UniqueName("users");
  const std::string global = "Global\\" + base;
  // Another user (nobody), in a session of its own.
  Child other({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", Helper(), "hold", global, "1"},
              {"XDG_RUNTIME_DIR="});
  const std::string created = other.ReadLine();
  // Any other first line means that the helper did not start under the other user id, so there is
  // nothing to test.
  if (created.rfind("created", 0) != 0) GTEST_SKIP() << "the helper cannot run as nobody";
  ASSERT_EQ(created, "created 0");
  // Run by this user, the probe meets the other user's mutex and is kept out by it.
  EXPECT_EQ(Probe(global), Expect(ERROR_ALREADY_EXISTS, WAIT_TIMEOUT));
  Child sessionName(
      {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", Helper(), "hold", base, "1"},
      {"XDG_RUNTIME_DIR="});
  ASSERT_EQ(sessionName.ReadLine(), "created 0");
  // The other user holds this same bare name, yet the probe creates a new mutex and gets it at
  // once.
  EXPECT_EQ(Probe(base), Expect(ERROR_SUCCESS, WAIT_OBJECT_0)) << "another user's session is apart";
  other.CloseStdin();
  EXPECT_EQ(other.Wait(), 0);
  sessionName.CloseStdin();
  sessionName.Wait();
  RemoveLockFile(global, true);
  RemoveLockFile(base);
}
