#include <ZuAssert.h>

#include <win32/debug.h>
#include <win32/error.h>
#include <win32/format.h>
#include <win32ui/messagebox.h>

ZuAssertHandlerFn ZuAssertHandler = ZuDefaultAssertHandler;

void ZuBreakIfDebugged() {
  if (IsDebuggerPresent()) DebugBreak();
}

bool ZuDefaultAssertHandler(const char* expression, const char* sourceFile, int32_t line) {
  const DWORD lastError = GetLastError();
  char16_t text[1024];
  _snwprintf_s(text, _TRUNCATE, u"Assert ! (%S)\r\nFile = %S\r\nLine = %d\r\nLastError = %d, %08x", expression,
               sourceFile, line, lastError, lastError);
  // OK asks the caller to break into the debugger. Headless, the box answers
  // with its default button, OK, and the caller breaks only when a debugger
  // is attached.
  return MessageBoxW(nullptr, text, u"Debug Assert", MB_OKCANCEL) == IDOK;
}
