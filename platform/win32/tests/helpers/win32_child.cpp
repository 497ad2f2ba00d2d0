// Child program for the process tests.
//   echo            copies its standard input to its standard output
//   args ...        writes each argument on a line of its own
//   exit N          ends with status N
//   fds             writes the numbers of its open descriptors
//   cwd             writes its current folder
//   env NAME        writes the value of NAME
//   sleep           sleeps for a minute
//   copy SRC DST    copies SRC to DST with CopyFileExW, pausing 20 ms after
//                   every chunk (a copy slow enough to be killed half way)
#include <win32/copyfile.h>
#include <win32/unicode.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>

namespace {

DWORD CALLBACK SlowProgress(LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD, HANDLE, HANDLE,
                            LPVOID) {
  ::usleep(20000);
  return PROGRESS_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string command = argv[1];
  if (command == "echo") {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(0, buffer, sizeof(buffer))) > 0) {
      if (::write(1, buffer, static_cast<size_t>(n)) != n) return 3;
    }
    return 0;
  }
  if (command == "args") {
    for (int i = 2; i < argc; ++i) std::printf("%s\n", argv[i]);
    return 0;
  }
  if (command == "exit" && argc > 2) return std::atoi(argv[2]);
  if (command == "fds") {
    DIR* dir = ::opendir("/proc/self/fd");
    const int own = ::dirfd(dir);
    while (struct dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      if (std::atoi(entry->d_name) != own) std::printf("%s\n", entry->d_name);
    }
    ::closedir(dir);
    return 0;
  }
  if (command == "cwd") {
    char buffer[4096];
    std::printf("%s\n", ::getcwd(buffer, sizeof(buffer)));
    return 0;
  }
  if (command == "env" && argc > 2) {
    const char* value = std::getenv(argv[2]);
    std::printf("%s\n", value ? value : "(unset)");
    return 0;
  }
  if (command == "copy" && argc > 3) {
    const std::u16string from = win32::Utf8ToUtf16(argv[2]), to = win32::Utf8ToUtf16(argv[3]);
    return CopyFileExW(from.c_str(), to.c_str(), SlowProgress, nullptr, nullptr, 0) ? 0 : 1;
  }
  if (command == "sleep") {
    ::sleep(60);
    return 0;
  }
  return 2;
}
