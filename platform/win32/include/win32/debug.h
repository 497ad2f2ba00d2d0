// Debugger calls and debug output.
//
// Debug output goes to the standard error stream only when the environment
// setting RAVELIN_DEBUG_OUTPUT is set to a value other than "" or "0";
// otherwise it is dropped. The text is written as it is (UTF-8), without an
// added line end, in one write so that lines of several threads do not mix.
#pragma once

#include <win32/types.h>

void OutputDebugStringA(LPCSTR lpOutputString);
void OutputDebugStringW(LPCWSTR lpOutputString);

// TRUE when a tracer (a debugger) is attached to the process.
BOOL IsDebuggerPresent();

// Raises SIGTRAP: a debugger stops here; without one the process ends.
void DebugBreak();
