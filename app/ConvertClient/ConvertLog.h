// Where the conversion client and its sink write their log lines. The
// library does not depend on the program, so the program points this at its
// application log; until it does, lines are dropped.
#pragma once

// One finished line: the source it comes from, the function label and the
// message (UTF-8).
using ConvertLogWriter = void (*)(const char* source, int line, const char* function, const char* text);

// Any thread; a null writer drops the lines again.
void SetConvertLogWriter(ConvertLogWriter writer);

// printf-style; wide texts are passed as UTF-8.
void ConvertLog(const char* source, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
