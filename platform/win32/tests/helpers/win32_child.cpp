// Child program for the process tests.
//   echo            copies its standard input to its standard output
//   args ...        writes each argument on a line of its own
//   exit N          ends with status N
//   fds             writes the numbers of its open descriptors
//   cwd             writes its current folder
//   env NAME        writes the value of NAME
//   sleep           sleeps for a minute
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>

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
  if (command == "sleep") {
    ::sleep(60);
    return 0;
  }
  return 2;
}
