// A private X server (Xvfb) for the tests of real windows: started on a free
// display number, named in DISPLAY for this process, and stopped again.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

extern char** environ;

namespace uitest {

// Owns one server process. pid_ is above 0 while there is a process to stop and -1 otherwise;
// copying is forbidden because two owners would stop the same process. The object must outlive the
// windows shown on its server, so tests declare it first.
class XvfbDisplay {
 public:
  XvfbDisplay() = default;
  ~XvfbDisplay() { Stop(); }
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  static bool Installed() { return access("/usr/bin/Xvfb", X_OK) == 0; }

  // Starts the server; false (with a reason) when it does not come up.
  bool Start(std::string* why) {
    if (!Installed()) {
      *why = "Xvfb is not installed";
      return false;
    }
    for (int attempt = 0; attempt < 20; ++attempt) {
      // Gives numbers from 200 to 899. The process id spreads test programs that run at the same
      // time, and each attempt moves on by 13: process 1000 tries 200, then 213.
      const int number = 200 + static_cast<int>((getpid() * 7 + attempt * 13) % 700);
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
      const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
      struct stat st;
      // Either file marks the number as in use, perhaps by a server still starting up, so the next
      // number is tried without launching anything.
      if (stat(socket.c_str(), &st) == 0 || stat(lock.c_str(), &st) == 0) continue;
      const std::string display = ":" + std::to_string(number);
      const char* argv[] = {"/usr/bin/Xvfb", display.c_str(), "-screen",  "0",    "1280x800x24",
                            "-nolisten",     "tcp",           "-noreset", nullptr};
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      // Sends the server's output and error text to /dev/null, which keeps it out of the test log.
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
      const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
      posix_spawn_file_actions_destroy(&actions);
      if (rc != 0) {
        *why = "cannot start Xvfb";
        pid_ = -1;
        return false;
      }
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (std::chrono::steady_clock::now() < deadline) {
        // The socket appearing is taken as the sign that clients can connect; it is polled every
        // 20 ms for up to 10 s.
        if (stat(socket.c_str(), &st) == 0) {
          // The environment changes only once the server is up. DISPLAY leads later clients to it,
          // and the two variables removed could make Qt pick another platform than X11. This has
          // to happen before Qt starts.
          setenv("DISPLAY", display.c_str(), 1);
          unsetenv("WAYLAND_DISPLAY");
          unsetenv("QT_QPA_PLATFORM");
          display_ = display;
          return true;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) break;  // lost the race for the number
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      Stop();
    }
    *why = "Xvfb did not come up";
    return false;
  }

  // Waiting after SIGTERM means the server is gone on return and leaves no zombie. Resetting pid_
  // makes a second call, such as the destructor's, do nothing.
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace uitest

// Starts a private server for the test, or skips it.
#define RAVELIN_REQUIRE_XVFB(server)                  \
  do {                                                \
    std::string why_;                                 \
    if (!(server).Start(&why_)) GTEST_SKIP() << why_; \
  } while (0)
