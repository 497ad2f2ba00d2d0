// ZuString: the library's text, UTF-16, reference counted and copied on
// write (see ZuStringBase.h), with printf-style formatting.
//
// Format and AppendFormat take their arguments with their real types (a
// ZuString or ZuStringA may be passed for %s); FormatV takes a va_list from
// a C variadic caller. The format rules are the platform's wide-printf
// rules (win32/format.h). A format that fails leaves the string unchanged.
#pragma once

#include <ZuStringA.h>
#include <ZuStringBase.h>

#include <win32/format.h>

#include <cstdarg>
#include <cstddef>

class ZuString : public ZuStringBase<ZuString, char16_t> {
 public:
  ZuString() = default;
  ZuString(const char16_t* text) : ZuStringBase(text) {}
  ZuString(const ZuString&) = default;
  // Converts from UTF-8; malformed bytes become U+FFFD.
  ZuString(const ZuStringA& text);
  ZuString& operator=(const ZuString&) = default;
  using ZuStringBase::operator=;

  template <typename... Args>
  void Format(const char16_t* format, const Args&... args) {
    const win32::FormatArg list[sizeof...(Args) + 1] = {win32::MakeFormatArg(args)..., win32::FormatArg{}};
    FormatArgs(format, list, sizeof...(Args), false);
  }
  template <typename... Args>
  void AppendFormat(const char16_t* format, const Args&... args) {
    const win32::FormatArg list[sizeof...(Args) + 1] = {win32::MakeFormatArg(args)..., win32::FormatArg{}};
    FormatArgs(format, list, sizeof...(Args), true);
  }
  void FormatV(const char16_t* format, va_list args);

 private:
  friend class ZuStringBase<ZuString, char16_t>;
  explicit ZuString(Rep* rep) : ZuStringBase(rep) {}

  void FormatArgs(const char16_t* format, const win32::FormatArg* args, size_t count, bool append);
};

extern template class ZuStringBase<ZuString, char16_t>;
