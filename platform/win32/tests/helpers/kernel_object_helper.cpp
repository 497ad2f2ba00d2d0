// Child process for the named-object tests. Commands (results on stdout):
//   hold <name> <0|1>  create the mutex (1: owned), print "created <error>",
//                      then keep it until stdin closes and end without
//                      releasing it
//   probe <name>       create the mutex not owned, wait 0 ms, print
//                      "<error> <wait result>", release when it was taken
//   open <name>        open the mutex, print "<1|0> <error>"
//   folder             print "ok <session folder>" or "error <code>"
#include <win32/error.h>
#include <win32/named_objects.h>
#include <win32/sync.h>
#include <win32/unicode.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string command = argv[1];
  const std::u16string name = argc > 2 ? win32::Utf8ToUtf16(argv[2]) : u"";
  if (command == "hold" && argc > 3) {
    HANDLE h = CreateMutexW(nullptr, std::strcmp(argv[3], "1") == 0, name.c_str());
    std::printf("created %u\n", h == nullptr ? 0xFFFFFFFFu : GetLastError());
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
  }
  if (command == "probe") {
    HANDLE h = CreateMutexW(nullptr, FALSE, name.c_str());
    if (h == nullptr) {
      std::printf("failed %u\n", GetLastError());
      return 1;
    }
    const DWORD error = GetLastError();
    const DWORD result = WaitForSingleObject(h, 0);
    std::printf("%u %u\n", error, result);
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) ReleaseMutex(h);
    CloseHandle(h);
    return 0;
  }
  if (command == "open") {
    HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
    std::printf("%d %u\n", h != nullptr ? 1 : 0, h != nullptr ? 0u : GetLastError());
    if (h != nullptr) CloseHandle(h);
    return 0;
  }
  if (command == "folder") {
    std::string folder;
    if (win32::GetSessionRuntimeFolder(folder)) {
      std::printf("ok %s\n", folder.c_str());
    } else {
      std::printf("error %u\n", GetLastError());
    }
    return 0;
  }
  return 2;
}
