/*
 * Reads UTF-16 text under a scanf-style format into typed targets. The format is first turned into
 * a list of directives, and these are matched against the targets before any text is read, so a
 * bad format or target stores nothing. The directives then run in order over one text pointer, and
 * the first that does not match ends the scan. What was stored before that stays stored.
 */
#include <win32/scan.h>
#include <win32/wcrt.h>

#include <cstring>
#include <vector>

namespace win32 {
namespace {

struct Directive {
  enum Type { kSpace, kLiteral, kInteger, kWord, kUnits } type;
  char16_t unit = 0;        // kLiteral
  char16_t conversion = 0;  // d i u x X o
  size_t width = 0;         // 0: none
  bool skip = false;        // '*': read, store nothing
  // Also the value when no size prefix is given, so a plain %d needs a kInt32 target.
  ScanTarget::Kind size = ScanTarget::kInt32;
};

// Refuses what it does not know instead of skipping it. A '%' at the very end fails too, because
// the terminator then stands where the conversion should be.
bool ParseFormat(const char16_t* f, std::vector<Directive>& out) {
  if (f == nullptr) return false;
  while (*f != 0) {
    Directive d{};
    // A run of white space becomes one directive, which matches any amount in the text, including
    // none.
    if (IsWideSpace(*f)) {
      while (IsWideSpace(*f)) ++f;
      d.type = Directive::kSpace;
      out.push_back(d);
      continue;
    }
    if (*f != u'%' || f[1] == u'%') {
      d.type = Directive::kLiteral;
      d.unit = *f;
      f += *f == u'%' ? 2 : 1;
      out.push_back(d);
      continue;
    }
    ++f;
    if (*f == u'*') {
      d.skip = true;
      ++f;
    }
    while (*f >= u'0' && *f <= u'9') {
      // Tested before the multiplication, so the width cannot pass 1000009 and cannot overflow.
      if (d.width > 100000) return false;
      d.width = d.width * 10 + static_cast<size_t>(*f - u'0');
      ++f;
    }
    bool sized = false;
    // The longer prefixes come first. If h were tested before hh, the second h would be taken for
    // the conversion and refused.
    if (f[0] == u'h' && f[1] == u'h') {
      d.size = ScanTarget::kInt8;
      f += 2;
      sized = true;
    } else if (f[0] == u'h') {
      d.size = ScanTarget::kInt16;
      ++f;
      sized = true;
    } else if (f[0] == u'l' && f[1] == u'l') {
      d.size = ScanTarget::kInt64;
      f += 2;
      sized = true;
    } else if (f[0] == u'l') {
      d.size = ScanTarget::kInt32;  // long is 32 bits here
      ++f;
      sized = true;
    } else if (f[0] == u'I' && f[1] == u'6' && f[2] == u'4') {
      d.size = ScanTarget::kInt64;
      f += 3;
      sized = true;
    } else if (f[0] == u'I' && f[1] == u'3' && f[2] == u'2') {
      d.size = ScanTarget::kInt32;
      f += 3;
      sized = true;
    }
    d.conversion = *f;
    switch (*f) {
      case u'd':
      case u'i':
      case u'u':
      case u'x':
      case u'X':
      case u'o': d.type = Directive::kInteger; break;
      case u's': d.type = Directive::kWord; break;
      case u'c':
        d.type = Directive::kUnits;
        if (d.width == 0) d.width = 1;
        break;
      default: return false;
    }
    // For s and c the prefix l passes, since it leaves the size at kInt32, while h, hh, ll and I64
    // are refused.
    if (sized && d.type != Directive::kInteger && d.size != ScanTarget::kInt32) return false;
    ++f;
    out.push_back(d);
  }
  return true;
}

// Every stored conversion must meet a target that can take it.
bool Validate(const std::vector<Directive>& directives, const ScanTarget* targets, size_t count) {
  // Counts targets just as ScanWideArgs does, with skipped conversions using none. That function
  // indexes targets without a check of its own, so the two must stay in step. Surplus targets are
  // ignored.
  size_t next = 0;
  for (const Directive& d : directives) {
    if (d.type == Directive::kSpace || d.type == Directive::kLiteral || d.skip) continue;
    if (next >= count) return false;
    const ScanTarget& t = targets[next++];
    if (t.place == nullptr) return false;
    if (d.type == Directive::kInteger) {
      if (t.kind != d.size) return false;
    } else if (t.kind != ScanTarget::kUnits || t.capacity == 0) {
      return false;
    }
  }
  return true;
}

int DigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  // Larger than any base, so the one test against the base rejects both non-digits and digits too
  // big for it, such as 9 in octal.
  return 99;
}

// Keeps the low bytes of the two's complement value, so the bits of -1 become 0xFFFF in a kInt16.
// Copying with memcpy puts no alignment demand on the target.
void Store(const ScanTarget& t, uint64_t bits) {
  switch (t.kind) {
    case ScanTarget::kInt8: {
      const auto v = static_cast<uint8_t>(bits);
      std::memcpy(t.place, &v, 1);
      break;
    }
    case ScanTarget::kInt16: {
      const auto v = static_cast<uint16_t>(bits);
      std::memcpy(t.place, &v, 2);
      break;
    }
    case ScanTarget::kInt32: {
      const auto v = static_cast<uint32_t>(bits);
      std::memcpy(t.place, &v, 4);
      break;
    }
    case ScanTarget::kInt64: std::memcpy(t.place, &bits, 8); break;
    case ScanTarget::kUnits: break;
  }
}

// Reads one integer field at p (at most width units); false when no digits.
bool ReadInteger(const char16_t*& p, const Directive& d, uint64_t* out) {
  size_t left = d.width == 0 ? SIZE_MAX : d.width;
  bool negative = false;
  // The sign uses up width: %2d on "-12" reads -1 and leaves the 2.
  if (left > 0 && (*p == u'+' || *p == u'-')) {
    negative = *p == u'-';
    ++p;
    --left;
  }
  int base = 10;
  switch (d.conversion) {
    case u'x':
    case u'X': base = 16; break;
    case u'o': base = 8; break;
    case u'i': base = 0; break;
    default: break;
  }
  // The prefix is taken only if a hex digit follows within the width. Otherwise the 0 is read as a
  // number by itself: "0xg" gives 0 and leaves "xg".
  if ((base == 0 || base == 16) && left > 2 && p[0] == u'0' && (p[1] == u'x' || p[1] == u'X') &&
      DigitValue(p[2]) < 16) {
    p += 2;
    left -= 2;
    base = 16;
  } else if (base == 0) {
    // The leading 0 is not consumed here, as it counts as a digit: under %i "0" gives 0 and "010"
    // gives 8.
    base = (left > 0 && p[0] == u'0') ? 8 : 10;
  }
  // Fields are saturated rather than wrapped, so an over-long number can
  // never come out as a plausible small one.
  const uint64_t limit = d.size == ScanTarget::kInt8    ? 0xFFu
                         : d.size == ScanTarget::kInt16 ? 0xFFFFu
                         : d.size == ScanTarget::kInt32 ? 0xFFFFFFFFu
                                                        : UINT64_MAX;
  const bool isSigned = d.conversion == u'd' || d.conversion == u'i';
  const uint64_t signedMax = limit >> 1;
  uint64_t v = 0;
  bool any = false;
  for (int digit; left > 0 && (digit = DigitValue(*p)) < base; ++p, --left) {
    any = true;
    // Checks before multiplying whether the next step would pass 64 bits. Once at the maximum the
    // value stays there, while the remaining digits are still consumed.
    if (v > (UINT64_MAX - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) {
      v = UINT64_MAX;
    } else {
      v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
  }
  if (!any) return false;
  // Signed results stop at the ends of the range. For 16 bits signedMax is 0x7FFF, so "40000"
  // gives 32767 and "-40000" gives -32768, whose bits are ~signedMax.
  if (isSigned) {
    if (negative) {
      *out = v > signedMax + 1 ? ~signedMax : (0 - v);
    } else {
      *out = v > signedMax ? signedMax : v;
    }
  } else {
    // Clamped before the sign is applied, so %hu on "70000" gives 65535.
    if (v > limit) v = limit;
    *out = negative ? (0 - v) : v;
  }
  return true;
}

}  // namespace

// Returns the number of stored fields, or -1 for bad arguments and for text that ends before the
// first conversion is done.
int ScanWideArgs(const char16_t* text, const char16_t* format, const ScanTarget* targets, size_t count) {
  std::vector<Directive> directives;
  if (text == nullptr || !ParseFormat(format, directives) || !Validate(directives, targets, count)) {
    return -1;
  }
  const char16_t* p = text;
  int stored = 0;
  // Set by skipped conversions too, unlike stored: "%*d %d" on "5" returns 0 and not -1.
  bool converted = false;
  size_t next = 0;
  for (const Directive& d : directives) {
    if (d.type == Directive::kSpace) {
      while (IsWideSpace(*p)) ++p;
      continue;
    }
    if (d.type == Directive::kLiteral) {
      if (*p == 0) return converted ? stored : -1;
      if (*p != d.unit) return stored;
      ++p;
      continue;
    }
    // %c takes white space as ordinary units, so only the other conversions skip it first.
    if (d.type != Directive::kUnits) {
      while (IsWideSpace(*p)) ++p;
    }
    if (*p == 0) return converted ? stored : -1;
    const ScanTarget* t = d.skip ? nullptr : &targets[next++];
    if (d.type == Directive::kInteger) {
      uint64_t v;
      if (!ReadInteger(p, d, &v)) return stored;
      if (t != nullptr) Store(*t, v);
    } else if (d.type == Directive::kWord) {
      const char16_t* start = p;
      const size_t max = d.width == 0 ? SIZE_MAX : d.width;
      while (*p != 0 && !IsWideSpace(*p) && static_cast<size_t>(p - start) < max) ++p;
      // A word needs n + 1 units of capacity because of its terminator. One that is too long is
      // not cut short; the scan ends there.
      const size_t n = static_cast<size_t>(p - start);
      if (t != nullptr) {
        if (n + 1 > t->capacity) return stored;  // the word does not fit its array
        auto* dest = static_cast<char16_t*>(t->place);
        std::memcpy(dest, start, n * sizeof(char16_t));
        dest[n] = 0;
      }
    } else {
      const char16_t* start = p;
      while (*p != 0 && static_cast<size_t>(p - start) < d.width) ++p;
      const size_t n = static_cast<size_t>(p - start);
      // %c needs its full width: "%3c" on "ab" fails as an early end of the text.
      if (n < d.width) return converted ? stored : -1;
      if (t != nullptr) {
        if (n > t->capacity) return stored;
        // No terminator is added, so n may equal the capacity.
        std::memcpy(t->place, start, n * sizeof(char16_t));
      }
    }
    converted = true;
    if (t != nullptr) ++stored;
  }
  return stored;
}

}  // namespace win32
