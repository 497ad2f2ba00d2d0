// Makes short movie clips for tests with the ffmpeg command line, in a
// temp folder of the test's own that is removed afterwards.
#pragma once

#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <temp_folder.h>

extern char** environ;

namespace cliptest {

inline std::string FindTool(const char* name) {
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t begin = 0;
  while (begin <= dirs.size()) {
    size_t end = dirs.find(':', begin);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(begin, end - begin) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    begin = end + 1;
  }
  return {};
}

// Runs a program with arguments (no shell); true when it exits with 0.
inline bool Run(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class ClipFolder {
 public:
  ClipFolder() : ffmpeg_(FindTool("ffmpeg")) {}
  ClipFolder(const ClipFolder&) = delete;
  ClipFolder& operator=(const ClipFolder&) = delete;

  bool HaveFfmpeg() const { return !ffmpeg_.empty() && !folder_.Path().empty(); }
  std::string Path(const std::string& name) const { return folder_.Native(name); }

  // ffmpeg -v error -y <args...> <folder>/<name>; returns the path or "" on failure.
  std::string Make(const std::string& name, std::vector<std::string> args) const {
    std::vector<std::string> all = {"-nostdin", "-v", "error", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    std::string out = Path(name);
    all.push_back(out);
    return Run(ffmpeg_, all) ? out : std::string();
  }

 private:
  testing_support::TempFolder folder_;
  std::string ffmpeg_;
};

}  // namespace cliptest
