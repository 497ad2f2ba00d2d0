// Small helpers for the kernel-object tests: waiting until other threads are
// blocked, and starting helper programs with pipes (child_process.h).
#pragma once

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "child_process.h"

namespace kerneltest {

// True once every thread in tids is asleep in the kernel (state 'S' in
// /proc), i.e. has reached its wait; false after 10 s.
inline bool WaitUntilBlocked(const std::vector<unsigned>& tids) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    size_t blocked = 0;
    for (unsigned tid : tids) {
      std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      const auto close = text.rfind(')');
      if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S') ++blocked;
    }
    if (blocked == tids.size()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Polls fn until it answers true; false after 10 s.
template <typename Fn>
bool Eventually(Fn fn) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fn()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

using Child = testing_support::ChildProcess;

inline std::string HelperPath(const char* name) { return std::string(RAVELIN_TEST_BIN_DIR) + "/" + name; }

}  // namespace kerneltest
