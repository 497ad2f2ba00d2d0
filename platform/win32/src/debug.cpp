/*
 * Sends debug text to standard error when an environment variable asks for it, and detects or
 * triggers a debugger through Linux means. The variable is read again on each output call.
 */
#include <win32/debug.h>
#include <win32/unicode.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Unset, empty and exactly "0" mean off; other values, even "false", turn output on.
bool DebugOutputWanted() {
  const char* setting = std::getenv("RAVELIN_DEBUG_OUTPUT");
  return setting != nullptr && setting[0] != '\0' && std::strcmp(setting, "0") != 0;
}

void WriteAll(const char* text, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, length);
    if (n < 0) {
      // A signal may interrupt the write before any byte went out, so it is retried; other errors
      // drop the rest of the text.
      if (errno == EINTR) continue;
      return;
    }
    text += n;
    length -= static_cast<size_t>(n);
  }
}

}  // namespace

void OutputDebugStringA(LPCSTR lpOutputString) {
  if (lpOutputString == nullptr || !DebugOutputWanted()) return;
  WriteAll(lpOutputString, std::strlen(lpOutputString));
}

void OutputDebugStringW(LPCWSTR lpOutputString) {
  if (lpOutputString == nullptr || !DebugOutputWanted()) return;
  const std::string text = win32::Utf16ToUtf8(lpOutputString);
  WriteAll(text.data(), text.size());
}

BOOL IsDebuggerPresent() {
  FILE* status = std::fopen("/proc/self/status", "re");
  if (status == nullptr) return FALSE;
  char line[256];
  long tracer = 0;
  while (std::fgets(line, sizeof(line), status) != nullptr) {
    // The kernel reports the tracing process's id here, 0 when there is none.
    if (std::strncmp(line, "TracerPid:", 10) == 0) {
      tracer = std::strtol(line + 10, nullptr, 10);
      break;
    }
  }
  std::fclose(status);
  return tracer != 0 ? TRUE : FALSE;
}

void DebugBreak() { std::raise(SIGTRAP); }
