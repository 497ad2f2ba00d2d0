#include <ZuAssert.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

ZuAssertHandlerFn ZuAssertHandler = ZuDefaultAssertHandler;

void ZuBreakIfDebugged() {
  // A debugger shows itself as the tracer in /proc/self/status.
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return;
  char line[256];
  bool traced = false;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "TracerPid:", 10) == 0) {
      traced = std::strtol(line + 10, nullptr, 10) != 0;
      break;
    }
  }
  std::fclose(f);
  if (traced) std::raise(SIGTRAP);
}

bool ZuDefaultAssertHandler(const char* expression, const char* sourceFile, int32_t line) {
  std::fprintf(stderr, "Assert ! (%s)\nFile = %s\nLine = %d\n", expression ? expression : "",
               sourceFile ? sourceFile : "", static_cast<int>(line));
  return false;
}
