// ZuStringA: the library's narrow text, in the ANSI code page (UTF-8 here).
// Lengths count bytes; Left never cuts a UTF-8 character in two.
#pragma once

#include <ZuStringBase.h>

class ZuString;

class ZuStringA : public ZuStringBase<ZuStringA, char> {
 public:
  ZuStringA() = default;
  ZuStringA(const char* text) : ZuStringBase(text) {}
  ZuStringA(const ZuStringA&) = default;
  // Converts from UTF-16; a lone surrogate becomes U+FFFD.
  ZuStringA(const ZuString& text);
  ZuStringA& operator=(const ZuStringA&) = default;
  using ZuStringBase::operator=;

 private:
  friend class ZuStringBase<ZuStringA, char>;
  explicit ZuStringA(Rep* rep) : ZuStringBase(rep) {}
};

extern template class ZuStringBase<ZuStringA, char>;
