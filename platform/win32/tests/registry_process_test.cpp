/*
 * Checks that several processes and threads can use one registry folder at the same time without
 * losing or damaging values. The fixture puts the private folder into the environment, and Start
 * passes that environment on, so the helper programs work on the same store as the test. The tests
 * start children, collect them with Wait and then read the result through the registry functions.
 * The last test kills a writer during a save and checks that the next process to open the store
 * tidies up.
 */
#include "registry_fixture.h"

#include <win32/registry.h>
#include <win32/unicode.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program. It stands outside the unnamed namespace so that it
// refers to the C library's variable.
extern char** environ;

namespace {

// The pointers in argv borrow the text of args, which outlives the call. posix_spawn does not
// search PATH, so the first argument must be a path to the program.
pid_t Start(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Death by a signal is folded into one number, as shells do: SIGKILL is 9 and gives 137, which is
// distinct from the helper's normal exit code 0.
int Wait(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

const std::string kHelper = std::string(RAVELIN_TEST_BIN_DIR) + "/registry_stress";

// The size goes in as the room available, 4 bytes, so a longer value would fail the check instead
// of overrunning the variable.
DWORD ReadDword(HKEY key, const char16_t* name) {
  DWORD value = 0, size = sizeof value;
  EXPECT_EQ(RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  return value;
}

using RegistryProcesses = RegistryFolderTest;

}  // namespace

TEST_F(RegistryProcesses, ChangeByAnotherProcessIsSeenByTheNextQuery) {
  HKEY key = nullptr;
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Stress", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
      ERROR_SUCCESS);
  const DWORD mine = 7;
  ASSERT_EQ(RegSetValueExW(key, u"mine", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&mine), 4), ERROR_SUCCESS);
  DWORD size = 0;
  // This query makes the process read the store before the other one writes; a copy kept from here
  // on would be out of date below.
  EXPECT_EQ(RegQueryValueExW(key, u"v2", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);

  ASSERT_EQ(Wait(Start({kHelper, "values", "v", "3"})), 0);
  // Asked for as V2 although the earlier query used v2: value names do not depend on case.
  EXPECT_EQ(ReadDword(key, u"V2"), 2u);
  EXPECT_EQ(ReadDword(key, u"mine"), 7u) << "the other process kept this process's value";
  RegCloseKey(key);
}

TEST_F(RegistryProcesses, TwoProcessesIncrementingOneCounterLoseNoUpdate) {
  const std::string lock = folder_.Native("counter.lock");
  // Both children are started before either is waited for, so that their updates overlap. They
  // share one lock file, and a single lost update would leave the count below 2000.
  const pid_t a = Start({kHelper, "counter", "1000", lock});
  const pid_t b = Start({kHelper, "counter", "1000", lock});
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_EQ(Wait(a), 0);
  EXPECT_EQ(Wait(b), 0);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Stress", 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(ReadDword(key, u"Count"), 2000u);
  RegCloseKey(key);
}

TEST_F(RegistryProcesses, ConcurrentWritersKeepEachOthersValues) {
  std::vector<pid_t> children;
  for (const char* prefix : {"a", "b", "c"}) children.push_back(Start({kHelper, "values", prefix, "150"}));
  for (pid_t child : children) EXPECT_EQ(Wait(child), 0);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Stress", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  // Three writers with 150 values each, under different prefixes, make 450; a writer that saved
  // over another's work would leave fewer.
  EXPECT_EQ(values, 450u);
  EXPECT_EQ(ReadDword(key, u"b149"), 149u);
  RegCloseKey(key);
}

TEST_F(RegistryProcesses, ThreadsOfOneProcessShareTheStore) {
  HKEY key = nullptr;
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Threads", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
      ERROR_SUCCESS);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run. The key and the
    // counter are shared by reference.
    threads.emplace_back([&, t] {
      for (DWORD i = 0; i < 40; ++i) {
        // Built with append: g++ 12 at -O3 warns falsely on "t" + std::to_string(...).
        std::string text = "t";
        text.append(std::to_string(t)).append("_").append(std::to_string(i));
        const std::u16string name = win32::Utf8ToUtf16(text);
        if (RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), 4) != ERROR_SUCCESS) {
          // Failures are counted in an atomic and checked once after the joins, so one bad call
          // does not stop the other threads.
          ++failures;
        }
        DWORD size = 0;
        if (RegQueryValueExW(key, name.c_str(), nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  // Four threads with 40 names each; the thread number in the name keeps them apart, so 160 values
  // must remain.
  EXPECT_EQ(values, 160u);
  RegCloseKey(key);
}

namespace {

// The store's temporary copies in a folder.
std::vector<std::string> HiveTemporaries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // The marker follows the ".reg" ending, so the hive file itself is not counted.
    if (name.find(".reg.~rv") != std::string::npos) names.push_back(name);
  }
  return names;
}

}  // namespace

// A writer killed in the middle of a save leaves its temporary copy of the
// hive behind; the next process to open the store removes it, and the hive
// itself is whole.
TEST_F(RegistryProcesses, ASaveKilledHalfWayLeavesNothingOnceTheStoreIsOpenedAgain) {
  // A large hive makes every save long enough to be caught in the middle.
  HKEY key = nullptr;
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Stress", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
      ERROR_SUCCESS);
  // 3 << 20 is 3145728 bytes, each with the same value, so damage anywhere shows in the final
  // comparison.
  const std::vector<uint8_t> big(3 << 20, 0x5A);
  ASSERT_EQ(RegSetValueExW(key, u"big", 0, REG_BINARY, big.data(), static_cast<DWORD>(big.size())), ERROR_SUCCESS);
  const DWORD small = 7;
  ASSERT_EQ(RegSetValueExW(key, u"small", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&small), sizeof small),
            ERROR_SUCCESS);
  RegCloseKey(key);

  std::vector<std::string> left;
  // The kill may land just after a save has finished and leave no temporary copy, so the race is
  // tried up to ten times.
  for (int attempt = 0; attempt < 10 && left.empty(); ++attempt) {
    // The count is far more than the child can write in time, so it is still saving when the
    // signal arrives.
    const pid_t child = Start({kHelper, "values", "v", "1000000"});
    ASSERT_GT(child, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls without sleeping, because the temporary copy exists just for the length of one save.
    // The deadline keeps a child that does not save from hanging the test.
    while (HiveTemporaries(folder_.Path()).empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    ::kill(child, SIGKILL);
    // The child must have died from the signal; an exit code of its own would mean that it ended
    // early.
    EXPECT_EQ(Wait(child), 128 + SIGKILL);
    left = HiveTemporaries(folder_.Path());
  }
  ASSERT_FALSE(left.empty()) << "no save was caught half way";

  // Another process opens the store: the leftover goes, nothing is lost.
  const std::string query = std::string(RAVELIN_BIN_DIR) + "/ravelin-reg";
  ASSERT_EQ(Wait(Start({query, "query", "HKCU\\Software\\Stress", "/v", "small"})), 0);
  // Looked at before this process opens the key again, so the tidying up must be the work of the
  // other program.
  EXPECT_TRUE(HiveTemporaries(folder_.Path()).empty());
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Stress", 0, KEY_READ, &key), ERROR_SUCCESS);
  // One byte more than expected, so that a value that had grown would show up in the comparison
  // instead of failing for lack of room.
  std::vector<uint8_t> data(big.size() + 1);
  DWORD size = static_cast<DWORD>(data.size());
  ASSERT_EQ(RegQueryValueExW(key, u"big", nullptr, nullptr, data.data(), &size), ERROR_SUCCESS);
  data.resize(size);
  EXPECT_EQ(data, big);
  RegCloseKey(key);
}
