// The wide formatter: printf-style formatting into UTF-16 with the Windows
// wide-printf rules.
//
// Conversions: %s wide text (char16_t*), %S narrow text (char*, UTF-8),
// %hs/%ls/%ws name the width explicitly; %c wide and %C narrow characters;
// %d %i %u %x %X %o with the flags - + blank # 0, width and precision (also
// as *); sizes: none and l are 32 bits, h 16, hh 8, ll, I64, j 64, I, z, t
// pointer-sized, I32 32 bits; %p the pointer as upper-case hexadecimal digits
// of pointer width; %f %F %e %E %g %G %a %A (numbers are converted by the C
// run time, so the decimal point is the one of the C locale in force); %%.
// A NULL text prints as "(null)". %n, unknown conversions and a width or
// precision above 1048576 are errors.
//
// Two ways in: the type-safe front end (FormatWide, swprintf_s,
// _snwprintf_s), which takes every argument with its real type, and the
// va_list back end (FormatWideV, _vsnwprintf_s) for callers that are
// themselves C variadic functions. With the front end a text argument may
// also be any object whose GetString() returns const char16_t* or
// const char*; an argument whose type does not fit its conversion is a
// format error instead of undefined behaviour.
#pragma once

#include <win32/types.h>
#include <win32/wcrt.h>

#include <concepts>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace win32 {

// One argument of the type-safe front end.
struct FormatArg {
  enum Kind : uint8_t { kSigned, kUnsigned, kReal, kPointer, kWideText, kNarrowText };
  Kind kind;
  union {
    int64_t i;
    uint64_t u;
    double d;
    const void* p;
    const char16_t* ws;
    const char* ns;
  };
};

template <typename T>
concept HasWideGetString = requires(const T& t) {
  { t.GetString() } -> std::convertible_to<const char16_t*>;
};
template <typename T>
concept HasNarrowGetString = requires(const T& t) {
  { t.GetString() } -> std::convertible_to<const char*>;
};

template <typename T>
FormatArg MakeFormatArg(const T& value) {
  using D = std::decay_t<T>;
  FormatArg a{};
  if constexpr (std::is_same_v<D, const char16_t*> || std::is_same_v<D, char16_t*>) {
    a.kind = FormatArg::kWideText;
    a.ws = value;
  } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
    a.kind = FormatArg::kNarrowText;
    a.ns = value;
  } else if constexpr (std::is_same_v<D, std::nullptr_t>) {
    a.kind = FormatArg::kPointer;
    a.p = nullptr;
  } else if constexpr (std::is_enum_v<D>) {
    return MakeFormatArg(static_cast<std::underlying_type_t<D>>(value));
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    a.kind = FormatArg::kSigned;
    a.i = static_cast<int64_t>(value);
  } else if constexpr (std::is_integral_v<D>) {
    a.kind = FormatArg::kUnsigned;
    a.u = static_cast<uint64_t>(value);
  } else if constexpr (std::is_floating_point_v<D>) {
    a.kind = FormatArg::kReal;
    a.d = static_cast<double>(value);
  } else if constexpr (std::is_pointer_v<D>) {
    a.kind = FormatArg::kPointer;
    a.p = static_cast<const void*>(value);
  } else if constexpr (HasWideGetString<D>) {
    a.kind = FormatArg::kWideText;
    a.ws = value.GetString();
  } else if constexpr (HasNarrowGetString<D>) {
    a.kind = FormatArg::kNarrowText;
    a.ns = value.GetString();
  } else {
    static_assert(sizeof(D) == 0, "this type cannot be formatted");
  }
  return a;
}

enum class FormatStatus { kOk, kTruncated, kError };

struct FormatOutcome {
  FormatStatus status;
  // Units of the complete formatted text, without the terminator (also when
  // it was truncated); 0 on error.
  size_t length;
};

// Formats into buffer (bufferCount units, terminator included). The buffer
// always ends with a terminator when bufferCount > 0: the whole text, the
// part that fits (kTruncated), or nothing (kError).
FormatOutcome FormatWideArgs(char16_t* buffer, size_t bufferCount, const char16_t* format, const FormatArg* args,
                             size_t argCount);
FormatOutcome FormatWideV(char16_t* buffer, size_t bufferCount, const char16_t* format, va_list args);

template <typename... Args>
FormatOutcome FormatWide(char16_t* buffer, size_t bufferCount, const char16_t* format, const Args&... args) {
  const FormatArg list[sizeof...(Args) + 1] = {MakeFormatArg(args)..., FormatArg{}};
  return FormatWideArgs(buffer, bufferCount, format, list, sizeof...(Args));
}

// The secure run time's result for an outcome: the length written, or -1
// after truncation or an error.
int SecureFormatResult(char16_t* buffer, size_t bufferCount, size_t count, const char16_t* format,
                       const FormatArg* args, size_t argCount);

}  // namespace win32

// The platform's secure wide formatters. count is the most units to write, or
// _TRUNCATE for as much as fits. Result: the units written, or -1 when the
// text was truncated (the buffer then holds what fits) or the format failed
// (the buffer is then empty and errno is EINVAL). When count is not _TRUNCATE
// and the text does not fit the buffer, the buffer is emptied, errno is
// ERANGE and the result is -1.
int _vsnwprintf_s(WCHAR* buffer, size_t sizeOfBuffer, size_t count, const WCHAR* format, va_list args);
int vswprintf_s(WCHAR* buffer, size_t sizeOfBuffer, const WCHAR* format, va_list args);

template <typename... Args>
int _snwprintf_s(WCHAR* buffer, size_t sizeOfBuffer, size_t count, const WCHAR* format, const Args&... args) {
  const win32::FormatArg list[sizeof...(Args) + 1] = {win32::MakeFormatArg(args)..., win32::FormatArg{}};
  return win32::SecureFormatResult(buffer, sizeOfBuffer, count, format, list, sizeof...(Args));
}

template <size_t N, typename... Args>
int _snwprintf_s(WCHAR (&buffer)[N], size_t count, const WCHAR* format, const Args&... args) {
  return _snwprintf_s(static_cast<WCHAR*>(buffer), N, count, format, args...);
}

// swprintf_s: as _snwprintf_s with count = the buffer size, so a text that
// does not fit empties the buffer and gives -1.
template <typename... Args>
int swprintf_s(WCHAR* buffer, size_t sizeOfBuffer, const WCHAR* format, const Args&... args) {
  return _snwprintf_s(buffer, sizeOfBuffer, sizeOfBuffer, format, args...);
}

template <size_t N, typename... Args>
int swprintf_s(WCHAR (&buffer)[N], const WCHAR* format, const Args&... args) {
  return _snwprintf_s(static_cast<WCHAR*>(buffer), N, N, format, args...);
}

// Prints the formatted text to the standard output as UTF-8; returns the
// units formatted or -1.
int WritePrintfToStdout(const WCHAR* format, const win32::FormatArg* args, size_t argCount);

template <typename... Args>
int wprintf_s(const WCHAR* format, const Args&... args) {
  const win32::FormatArg list[sizeof...(Args) + 1] = {win32::MakeFormatArg(args)..., win32::FormatArg{}};
  return WritePrintfToStdout(format, list, sizeof...(Args));
}
