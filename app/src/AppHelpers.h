// Small helpers the program's parts share: folders, file sizes, a
// monotonic clock and the safe use of user texts as formats.
#pragma once

#include <win32/types.h>

#include <cstdint>
#include <string>

// The running program's folder with a trailing '/'; empty when it cannot be
// read.
std::u16string GetModuleFolder();
// A shell folder (CSIDL_APPDATA, ...); empty when it is not known.
std::u16string GetShellFolderPath(HWND window, int csidl);
// The low 32 bits of a file's size; 0xFFFFFFFF when it cannot be opened.
uint32_t GetFileSizeOfPath(const std::u16string& path);

// The major product version of the Windows Media runtime ("wmvcore.dll",
// found as modules are); 0 when its version cannot be read.
unsigned GetWmRuntimeMajorVersion();

// Milliseconds of a monotonic clock (never CPU time): every time-out and
// fade of the program runs on it.
int64_t MonotonicMs();

// A user text used as a format: each "%s" (or "%ls") is the given text, each
// "%d"/"%u"/"%ld"/"%lu" the given number, "%%" is '%'; any other '%' is kept
// as it stands. The text comes from an editable file, so nothing else is
// read from the argument list.
std::u16string FormatUserText(const std::u16string& format, const std::u16string* text, const int64_t* number);
inline std::u16string FormatWithText(const std::u16string& format, const std::u16string& text) {
  return FormatUserText(format, &text, nullptr);
}
inline std::u16string FormatWithNumber(const std::u16string& format, int64_t number) {
  return FormatUserText(format, nullptr, &number);
}
