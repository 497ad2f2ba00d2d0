// A program folder of its own for tests that run the program: a copy of
// ravelin with the libraries, the engine, the string file and the stand-in
// suite beside it, a private settings store and a private session.
#pragma once

#include <temp_folder.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace apptest {

namespace fs = std::filesystem;

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ProgramFolder {
 public:
  ProgramFolder() {
    bin_ = root_.Native("bin");
    fs::create_directories(bin_);
    fs::create_directories(bin_ + "/suite");
    const fs::path built(RAVELIN_BIN_DIR);
    // The program is copied so that it finds its files in this folder.
    fs::copy_file(built / "ravelin", bin_ + "/ravelin");
    for (const char* name : {"libplatform.so", "librysuite.so", "libzucommon.so", "Tesvane.so", "ravelin-suite-browser",
                             "ravelin-suite-settings", "ravelin-suite-setup", "ravelin-reg"}) {
      fs::create_symlink(built / name, bin_ + "/" + name);
    }
    fs::copy_file(built / "RavelinStrings.xml", bin_ + "/RavelinStrings.xml");
    fs::copy_file(built / "suite" / "Version.txt", bin_ + "/suite/Version.txt");
    for (const char* dir : {"registry", "runtime", "global", "data", "config", "home", "cwd"}) {
      fs::create_directories(root_.Native(dir));
    }
    chmod(root_.Native("runtime").c_str(), 0700);
    env_ = {{"RAVELIN_REGISTRY_DIR", root_.Native("registry")},
            {"XDG_RUNTIME_DIR", root_.Native("runtime")},
            {"XDG_DATA_HOME", root_.Native("data")},
            {"XDG_CONFIG_HOME", root_.Native("config")},
            {"HOME", root_.Native("home")},
            {"RAVELIN_GLOBAL_NAMES_DIR", root_.Native("global")}};
  }

  const std::string& Bin() const { return bin_; }
  std::string Path(const std::string& name) const { return root_.Native(name); }
  void SetEnv(const std::string& name, const std::string& value) { env_[name] = value; }
  // A plain folder offered as the program's one drive (chosen when its
  // window opens); its path.
  std::string OfferDriveFolder() {
    const std::string drive = root_.Native("frame");
    fs::create_directories(drive);
    SetEnv("RAVELIN_DRIVE_FOLDERS", drive);
    return drive;
  }
  // Every variable of the tests' own, with ours winning and the display
  // ones dropped unless set here.
  std::vector<std::string> Environment() const {
    std::vector<std::string> out;
    for (const auto& [k, v] : env_) out.push_back(k + "=" + v);
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      if (env_.count(name) != 0) continue;
      if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "QT_QPA_PLATFORM") continue;
      out.push_back(entry);
    }
    return out;
  }
  // The settings store written by the suite's set-up command.
  bool SetUpSuite() { return Run({bin_ + "/ravelin-suite-setup", bin_}).code == 0; }
  bool MarkFirstRunDone() { return Run({bin_ + "/ravelin-suite-settings"}).code == 0; }

  struct Result {
    int code = -1;
    std::string errors;
    bool timedOut = false;
  };

  // Starts a program with its standard error in a file; the caller waits.
  pid_t Start(const std::vector<std::string>& args, const std::string& errorFile) const {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, root_.Native("cwd").c_str());
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env = Environment();
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  static Result Wait(pid_t pid, const std::string& errorFile, int timeoutMs) {
    Result r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
      const pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) break;
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        r.timedOut = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!r.timedOut && WIFEXITED(status)) r.code = WEXITSTATUS(status);
    std::ifstream in(errorFile);
    std::stringstream s;
    s << in.rdbuf();
    r.errors = s.str();
    return r;
  }

  Result Run(const std::vector<std::string>& args, int timeoutMs = 60000) const {
    const std::string errors = root_.Native("stderr-" + std::to_string(++runs_) + ".txt");
    const pid_t pid = Start(args, errors);
    if (pid < 0) return Result{};
    return Wait(pid, errors, timeoutMs);
  }

  // The day's log in the folder the program runs in (empty when none).
  std::string Log() const {
    for (const auto& e : fs::directory_iterator(root_.Native("cwd"))) {
      if (e.path().filename().string().rfind("Log(", 0) == 0) return ReadAll(e.path().string());
    }
    return "";
  }
  // The program's log switch in the settings store.
  bool SetLogFlag(const char* value) const {
    return Run({bin_ + "/ravelin-reg", "add", "HKLM\\Software\\Kelm Corporation\\Kelm Fennick", "/v", "LogFlag", "/t",
                "REG_DWORD", "/d", value, "/f"})
               .code == 0;
  }

  // Starts the program until one start opens its window (the log must be
  // switched on): another test's program may hold the machine-wide instance
  // name for a while. The running program, or -1 after 150 s.
  pid_t StartFirstInstance(const std::vector<std::string>& args, const std::string& errorFile) const {
    pid_t program = -1;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    const auto open = [this] { return Log().find("main window open") != std::string::npos; };
    while (std::chrono::steady_clock::now() < giveUp && !open()) {
      program = Start(args, errorFile);
      if (program < 0) return -1;
      while (std::chrono::steady_clock::now() < giveUp && !open()) {
        if (waitpid(program, nullptr, WNOHANG) == program) {
          program = -1;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (program < 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return open() ? program : -1;
  }

  // The program, again while another test's program holds the machine-wide
  // instance name (it then answers that the suite is busy).
  Result RunProgram(const std::vector<std::string>& args = {}, int timeoutMs = 60000) const {
    std::vector<std::string> full{bin_ + "/ravelin"};
    full.insert(full.end(), args.begin(), args.end());
    Result r;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    while (std::chrono::steady_clock::now() < giveUp) {
      r = Run(full, timeoutMs);
      if (r.errors.find("cannot start now") == std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return r;
  }

 private:
  testing_support::TempFolder root_;
  std::string bin_;
  std::map<std::string, std::string> env_;
  mutable int runs_ = 0;
};

}  // namespace apptest
