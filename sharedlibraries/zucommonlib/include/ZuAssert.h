// Assertions: a failed invariant calls the process-wide handler; when it
// answers true and a debugger is attached, the caller breaks into it.
#pragma once

#include <cstdint>

typedef bool (*ZuAssertHandlerFn)(const char* expression, const char* sourceFile, int32_t line);

// The process-wide handler; starts as ZuDefaultAssertHandler.
extern ZuAssertHandlerFn ZuAssertHandler;

bool ZuDefaultAssertHandler(const char* expression, const char* sourceFile, int32_t line);

// Breaks into an attached debugger, if any.
void ZuBreakIfDebugged();

#define ZU_ASSERT_AT(cond, file, line)                                                 \
  do {                                                                                 \
    if (!(cond) && ZuAssertHandler != nullptr && ZuAssertHandler(#cond, file, line)) { \
      ZuBreakIfDebugged();                                                             \
    }                                                                                  \
  } while (0)

#define ZU_ASSERT(cond) ZU_ASSERT_AT(cond, __FILE__, __LINE__)
