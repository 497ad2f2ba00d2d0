/*
 * Formats each message on the stack and hands it to the installed writer.
 */
#include "ConvertLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

std::atomic<ConvertLogWriter> s_writer{nullptr};

}  // namespace

void SetConvertLogWriter(ConvertLogWriter writer) { s_writer.store(writer); }

void ConvertLog(const char* source, int line, const char* function, const char* format, ...) {
  // Read once, so clearing the writer meanwhile cannot make the call below null.
  const ConvertLogWriter writer = s_writer.load();
  if (writer == nullptr) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  // Longer messages are cut to 1023 bytes.
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  writer(source, line, function, text);
}
