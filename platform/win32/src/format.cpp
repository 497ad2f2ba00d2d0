/*
 * Formats UTF-16 text by the Windows printf rules, from either a va_list or an array of typed
 * arguments. FormatCore walks the format, fills a Directive for each conversion and hands it to a
 * Put function, which pulls its value through an ArgReader and writes to a Sink. Arguments are
 * consumed strictly in format order, including those for '*'. Run turns the result into a
 * terminated buffer and a FormatOutcome, and Secure maps that to the return value and errno of the
 * _s functions. The full length is counted even when the buffer is too small.
 */
#include <win32/format.h>
#include <win32/unicode.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace win32 {
namespace {

// Upper bound of 1048576 for both width and precision, so a short format cannot ask for gigabytes
// of padding.
constexpr int kMaxFieldSize = 1 << 20;

// Integer sizes a conversion can ask for.
enum class IntSize { k8, k16, k32, k64, kPtr };

// Cuts the value to the size and widens it back to 64 bits, by sign or with zeros. For k8 the bits
// 0xFF become -1 when signed and 255 when unsigned.
uint64_t Truncate(uint64_t bits, IntSize size, bool isSigned) {
  switch (size) {
    case IntSize::k8:
      return isSigned ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(bits)))
                      : static_cast<uint8_t>(bits);
    case IntSize::k16:
      return isSigned ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(bits)))
                      : static_cast<uint16_t>(bits);
    case IntSize::k32:
      return isSigned ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(bits)))
                      : static_cast<uint32_t>(bits);
    case IntSize::k64:
    case IntSize::kPtr: return bits;
  }
  return bits;
}

// isWide tells which of the two pointers counts. That pointer may be null, which PutText prints as
// (null).
struct Text {
  const char16_t* wide = nullptr;
  const char* narrow = nullptr;
  bool isWide = true;
};

// Where the arguments come from.
class ArgReader {
 public:
  // Each call below consumes the next argument, so calls must follow the order of the format. A
  // false result makes FormatCore give up on the whole format.
  virtual ~ArgReader() = default;
  // The value's bits, cut to the size and extended by the conversion's sign.
  virtual bool Int(IntSize size, bool isSigned, uint64_t* out) = 0;
  virtual bool Real(bool longDouble, double* out) = 0;
  virtual bool Pointer(const void** out) = 0;
  virtual bool TextArg(bool wideByFormat, Text* out) = 0;
  virtual bool Char(bool wideByFormat, char16_t* out) = 0;
  virtual bool Star(int* out) = 0;
};

// Reads a C argument list. The list carries no types, so this reader relies on the format to name
// them correctly and its methods have no failure to report.
class VaReader final : public ArgReader {
 public:
  // Works on its own copy, so the caller's list is not advanced by it. The copy needs exactly one
  // va_end, which is why the class cannot be copied.
  explicit VaReader(va_list args) { va_copy(args_, args); }
  ~VaReader() override { va_end(args_); }
  VaReader(const VaReader&) = delete;
  VaReader& operator=(const VaReader&) = delete;

  bool Int(IntSize size, bool isSigned, uint64_t* out) override {
    uint64_t bits;
    if (size == IntSize::k64) {
      bits = static_cast<uint64_t>(va_arg(args_, long long));
    } else if (size == IntSize::kPtr) {
      bits = static_cast<uint64_t>(va_arg(args_, intptr_t));
    } else {
      // Smaller integers arrive promoted to int. The sign extension does no harm to unsigned
      // conversions, as Truncate cuts it off again: -1 under %u ends as 4294967295.
      bits = static_cast<uint64_t>(static_cast<int64_t>(va_arg(args_, int)));
    }
    *out = Truncate(bits, size, isSigned);
    return true;
  }
  // The two types can take different space in the list, so the one that was passed must be named
  // here or later arguments would be misread.
  bool Real(bool longDouble, double* out) override {
    *out = longDouble ? static_cast<double>(va_arg(args_, long double)) : va_arg(args_, double);
    return true;
  }
  bool Pointer(const void** out) override {
    *out = va_arg(args_, const void*);
    return true;
  }
  bool TextArg(bool wideByFormat, Text* out) override {
    out->isWide = wideByFormat;
    if (wideByFormat) {
      out->wide = va_arg(args_, const char16_t*);
    } else {
      out->narrow = va_arg(args_, const char*);
    }
    return true;
  }
  bool Char(bool wideByFormat, char16_t* out) override {
    // Characters are promoted to int when passed through a variable argument list.
    const int v = va_arg(args_, int);
    *out = wideByFormat ? static_cast<char16_t>(v) : NarrowUnit(v);
    return true;
  }
  bool Star(int* out) override {
    *out = va_arg(args_, int);
    return true;
  }

  // One byte above 0x7F is not a whole UTF-8 character, so it becomes the replacement character
  // U+FFFD. 0x41 stays 'A', while 0xE9 is replaced.
  static char16_t NarrowUnit(int v) {
    const auto b = static_cast<unsigned char>(v);
    return b < 0x80 ? static_cast<char16_t>(b) : static_cast<char16_t>(0xFFFD);
  }

 private:
  va_list args_;
};

// Reads from an array whose entries know their own kind, so a missing argument or one of the wrong
// kind is reported as false. The array is only pointed to and must outlive the reader.
class TypedReader final : public ArgReader {
 public:
  TypedReader(const FormatArg* args, size_t count) : args_(args), count_(count) {}

  bool Int(IntSize size, bool isSigned, uint64_t* out) override {
    const FormatArg* a = Next();
    // Either signedness is accepted under any integer conversion; the format alone decides how the
    // bits are cut and extended.
    if (a == nullptr || (a->kind != FormatArg::kSigned && a->kind != FormatArg::kUnsigned)) {
      return false;
    }
    *out = Truncate(a->u, size, isSigned);
    return true;
  }
  bool Real(bool, double* out) override {
    const FormatArg* a = Next();
    if (a == nullptr || a->kind != FormatArg::kReal) return false;
    *out = a->d;
    return true;
  }
  bool Pointer(const void** out) override {
    const FormatArg* a = Next();
    // An integer is accepted as an address, but a real number is not.
    if (a == nullptr || a->kind == FormatArg::kReal) return false;
    if (a->kind == FormatArg::kSigned || a->kind == FormatArg::kUnsigned) {
      *out = reinterpret_cast<const void*>(static_cast<uintptr_t>(a->u));
    } else {
      *out = a->p;
    }
    return true;
  }
  bool TextArg(bool, Text* out) override {
    // The argument's own type decides: a narrow text under %s is converted.
    const FormatArg* a = Next();
    if (a == nullptr) return false;
    if (a->kind == FormatArg::kWideText) {
      out->isWide = true;
      out->wide = a->ws;
    } else if (a->kind == FormatArg::kNarrowText) {
      out->isWide = false;
      out->narrow = a->ns;
    } else if (a->kind == FormatArg::kPointer && a->p == nullptr) {
      // A bare null pointer has no text type of its own, so it is passed on as a null wide text
      // and printed as (null).
      out->isWide = true;
      out->wide = nullptr;
    } else {
      return false;
    }
    return true;
  }
  bool Char(bool wideByFormat, char16_t* out) override {
    const FormatArg* a = Next();
    if (a == nullptr || (a->kind != FormatArg::kSigned && a->kind != FormatArg::kUnsigned)) {
      return false;
    }
    *out = wideByFormat ? static_cast<char16_t>(a->u) : VaReader::NarrowUnit(static_cast<int>(a->u));
    return true;
  }
  bool Star(int* out) override {
    const FormatArg* a = Next();
    if (a == nullptr || (a->kind != FormatArg::kSigned && a->kind != FormatArg::kUnsigned)) {
      return false;
    }
    // The value must fit an int before the cast below. An unsigned 0x80000000, for example, is
    // refused instead of turning into a negative width.
    if (a->kind == FormatArg::kSigned ? (a->i < INT_MIN || a->i > INT_MAX) : a->u > INT_MAX) {
      return false;
    }
    *out = static_cast<int>(a->i);
    return true;
  }

 private:
  // Past the end this keeps returning null without advancing.
  const FormatArg* Next() { return next_ < count_ ? &args_[next_++] : nullptr; }

  const FormatArg* args_;
  size_t count_;
  size_t next_ = 0;
};

// Collects the output: what fits goes into the buffer, and the full length is
// counted either way.
class Sink {
 public:
  // room leaves out the terminator, which Run writes itself.
  Sink(char16_t* buffer, size_t room) : buffer_(buffer), room_(room) {}

  void Put(char16_t c) {
    // The count goes on after the room is used up; that is how callers learn the size they need.
    // With no room the buffer is not touched, so it may be null.
    if (length_ < room_) buffer_[length_] = c;
    ++length_;
  }
  void Put(const char16_t* text, size_t n) {
    for (size_t i = 0; i < n; ++i) Put(text[i]);
  }
  void PutAscii(const char* text, size_t n) {
    // The step through unsigned char keeps a byte above 0x7F from being sign-extended.
    for (size_t i = 0; i < n; ++i) Put(static_cast<char16_t>(static_cast<unsigned char>(text[i])));
  }
  void Repeat(char16_t c, size_t n) {
    for (size_t i = 0; i < n; ++i) Put(c);
  }
  size_t Length() const { return length_; }
  // A length equal to the room still fits, because the terminator has its own place.
  bool Overflowed() const { return length_ > room_; }

 private:
  char16_t* buffer_;
  size_t room_;
  size_t length_ = 0;
};

// Holds what was parsed between '%' and the conversion letter. The defaults describe a bare
// conversion such as %d: no padding, no precision (-1) and 32 bits.
struct Directive {
  bool left = false;
  bool plus = false;
  bool blank = false;
  bool alt = false;
  bool zero = false;
  int width = 0;
  int precision = -1;
  IntSize size = IntSize::k32;
  bool sizeGiven = false;
  bool longDouble = false;
  int textWidth = 0;  // 0 as the format says, 1 narrow (h), 2 wide (l, w)
};

// Reads digits or '*'; false on overflow or a bad '*' argument.
bool ReadCount(const char16_t*& f, ArgReader& args, int* out, bool* fromStar) {
  *fromStar = false;
  if (*f == u'*') {
    ++f;
    *fromStar = true;
    return args.Star(out);
  }
  // No digits at all gives 0, so a missing width means no padding and "%.f" means precision 0.
  int v = 0;
  while (*f >= u'0' && *f <= u'9') {
    // The limit is 214748363, for which any next digit still fits: 2147483639 at most. The test is
    // made before multiplying because signed overflow is undefined.
    if (v > (INT_MAX - 9) / 10) return false;
    v = v * 10 + (*f - u'0');
    ++f;
  }
  *out = v;
  return true;
}

// Called once before and once after the text, and acts on just one of the two calls. Width 5 with
// 3 units of text puts 2 fill units in front, or behind if left is set.
void Pad(Sink& out, const Directive& directive, size_t have, bool before) {
  if (directive.width <= 0 || static_cast<size_t>(directive.width) <= have) return;
  if (before == directive.left) return;
  // Zeros go in front only, since behind the text they would change a number's value. Texts and
  // characters honour the flag too: width 5 turns abc into 00abc.
  const char16_t fill = (!directive.left && directive.zero) ? u'0' : u' ';
  out.Repeat(before ? fill : u' ', static_cast<size_t>(directive.width) - have);
}

void PutPadded(Sink& out, const Directive& directive, const char16_t* text, size_t n) {
  Pad(out, directive, n, true);
  out.Put(text, n);
  Pad(out, directive, n, false);
}

// Runs one numeric conversion through the C run time. Integers come back as
// ASCII; reals may hold the locale's decimal point, which is UTF-8.
bool PutNumber(Sink& out, const Directive& directive, char conversion, const char* sizeText, ...) {
  // Rebuilds the directive as a narrow format with both counts as '*', so %08d becomes "%0*.*lld".
  // The variable arguments must therefore be width, precision and value, in that order. A
  // precision of -1 can be passed as it is, because C treats a negative one as absent.
  std::string f = "%";
  if (directive.left) f += '-';
  if (directive.plus) f += '+';
  if (directive.blank) f += ' ';
  if (directive.alt) f += '#';
  if (directive.zero) f += '0';
  f += "*.*";
  f += sizeText;
  f += conversion;
  const bool isReal = std::strchr("fFeEgGaA", conversion) != nullptr;
  char small[128];
  std::string big;
  va_list ap;
  va_start(ap, sizeText);
  va_list again;
  // The first vsnprintf uses up ap, so a second attempt needs its own copy.
  va_copy(again, ap);
  int n = std::vsnprintf(small, sizeof small, f.c_str(), ap);
  va_end(ap);
  const char* text = small;
  // A result of exactly 128 is already cut, because the terminator takes one place. The larger
  // buffer adds 1 for the same reason.
  if (n >= 0 && static_cast<size_t>(n) >= sizeof small) {
    big.assign(static_cast<size_t>(n) + 1, '\0');
    if (std::vsnprintf(big.data(), big.size(), f.c_str(), again) != n) n = -1;
    text = big.data();
  }
  va_end(again);
  if (n < 0) return false;
  if (isReal) {
    const std::u16string w = Utf8ToUtf16(std::string_view(text, static_cast<size_t>(n)));
    out.Put(w.data(), w.size());
  } else {
    out.PutAscii(text, static_cast<size_t>(n));
  }
  return true;
}

// The reader has already cut the value to its size, so everything can go to the C run time as 64
// bits. Under %hhd, 200 is read as -56 and printed so.
bool PutInteger(Sink& out, const Directive& directive, char16_t conversion, ArgReader& args) {
  const bool isSigned = conversion == u'd' || conversion == u'i';
  uint64_t bits;
  if (!args.Int(directive.size, isSigned, &bits)) return false;
  const int precision = directive.precision;
  Directive s = directive;
  if (precision >= 0) s.zero = false;  // a precision turns the 0 flag off
  if (isSigned) {
    return PutNumber(out, s, 'd', "ll", s.width, precision, static_cast<long long>(bits));
  }
  return PutNumber(out, s, static_cast<char>(conversion), "ll", s.width, precision,
                   static_cast<unsigned long long>(bits));
}

bool PutReal(Sink& out, const Directive& directive, char16_t conversion, ArgReader& args) {
  double v;
  if (!args.Real(directive.longDouble, &v)) return false;
  // The reader delivers a plain double even for %Lf, so no size prefix is passed on.
  return PutNumber(out, directive, static_cast<char>(conversion), "", directive.width, directive.precision, v);
}

// Prints all digits of the address in upper case, without 0x and regardless of precision. On a
// 64-bit system 0x1F gives fourteen zeros and then 1F.
bool PutPointer(Sink& out, const Directive& directive, ArgReader& args) {
  const void* p;
  if (!args.Pointer(&p)) return false;
  static const char kHex[] = "0123456789ABCDEF";
  char16_t digits[sizeof(void*) * 2];
  auto v = reinterpret_cast<uintptr_t>(p);
  // Fills from the last digit to the first, taking the lowest four bits each time. The test comes
  // before the decrement because i is unsigned and cannot go below 0.
  for (size_t i = sizeof(digits) / sizeof(digits[0]); i-- > 0; v >>= 4) {
    digits[i] = static_cast<char16_t>(kHex[v & 0xF]);
  }
  Directive s = directive;
  // The digits already include leading zeros, so a wider field is filled with blanks.
  s.zero = false;
  PutPadded(out, s, digits, sizeof(digits) / sizeof(digits[0]));
  return true;
}

bool PutText(Sink& out, const Directive& directive, bool wideByFormat, ArgReader& args) {
  Text t;
  if (!args.TextArg(wideByFormat, &t)) return false;
  // Without a precision the text is read up to its terminator.
  const size_t limit = directive.precision >= 0 ? static_cast<size_t>(directive.precision) : SIZE_MAX;
  if (t.isWide ? t.wide == nullptr : t.narrow == nullptr) {
    static const char16_t kNull[] = u"(null)";
    // The precision also cuts the placeholder: %.3s with a null text prints "(nu".
    PutPadded(out, directive, kNull, std::min<size_t>(6, limit));
    return true;
  }
  if (t.isWide) {
    // wcsnlen looks no further than the limit, so a text with a precision need not be terminated.
    PutPadded(out, directive, t.wide, wcsnlen(t.wide, limit));
    return true;
  }
  // For narrow text the precision first limits the bytes read, then the UTF-16 units written.
  const std::u16string w = Utf8ToUtf16(std::string_view(t.narrow, strnlen(t.narrow, limit)));
  PutPadded(out, directive, w.data(), std::min(w.size(), limit));
  return true;
}

bool PutChar(Sink& out, const Directive& directive, bool wideByFormat, ArgReader& args) {
  char16_t c;
  if (!args.Char(wideByFormat, &c)) return false;
  PutPadded(out, directive, &c, 1);
  return true;
}

// Reads the size prefix; false for one the run time does not know.
bool ReadSize(const char16_t*& f, Directive& directive) {
  auto set = [&](IntSize size) {
    directive.size = size;
    directive.sizeGiven = true;
  };
  // The conversion letter is not known yet, so h and l set both the integer size and the text
  // width, and the Put functions use what applies. Without a prefix f stays put and the defaults
  // hold.
  switch (*f) {
    case u'h':
      ++f;
      if (*f == u'h') {
        ++f;
        set(IntSize::k8);
      } else {
        set(IntSize::k16);
      }
      directive.textWidth = 1;
      return true;
    case u'l':
      ++f;
      if (*f == u'l') {
        ++f;
        set(IntSize::k64);
      } else {
        set(IntSize::k32);  // long is 32 bits here
      }
      directive.textWidth = 2;
      return true;
    // Matters for texts and characters only; an integer stays at 32 bits.
    case u'w':
      ++f;
      directive.textWidth = 2;
      return true;
    case u'L':
      ++f;
      directive.longDouble = true;
      return true;
    case u'j':
      ++f;
      set(IntSize::k64);
      return true;
    case u'z':
    case u't':
      ++f;
      set(IntSize::kPtr);
      return true;
    case u'I':
      if (f[1] == u'6' && f[2] == u'4') {
        f += 3;
        set(IntSize::k64);
      } else if (f[1] == u'3' && f[2] == u'2') {
        f += 3;
        set(IntSize::k32);
      } else {
        ++f;
        set(IntSize::kPtr);
      }
      return true;
    default: return true;
  }
}

bool FormatCore(Sink& out, const char16_t* f, ArgReader& args) {
  if (f == nullptr) return false;
  while (*f != 0) {
    if (*f != u'%') {
      out.Put(*f++);
      continue;
    }
    ++f;
    if (*f == u'%') {
      out.Put(*f++);
      continue;
    }
    Directive directive;
    // Flags may come in any order and may repeat. A leading 0 has to be taken here, before the
    // width: in %08d the 0 is a flag and the 8 is the width.
    for (bool more = true; more;) {
      switch (*f) {
        case u'-':
          directive.left = true;
          ++f;
          break;
        case u'+':
          directive.plus = true;
          ++f;
          break;
        case u' ':
          directive.blank = true;
          ++f;
          break;
        case u'#':
          directive.alt = true;
          ++f;
          break;
        case u'0':
          directive.zero = true;
          ++f;
          break;
        default: more = false; break;
      }
    }
    bool star;
    // With "%*.*d" the width is taken from the arguments first, then the precision, then the
    // value.
    if (!ReadCount(f, args, &directive.width, &star)) return false;
    if (directive.width < 0) {
      // A negative '*' width means left alignment.
      if (directive.width == INT_MIN) return false;
      // INT_MIN was refused above because it has no positive counterpart in an int.
      directive.left = true;
      directive.width = -directive.width;
    }
    if (*f == u'.') {
      ++f;
      if (!ReadCount(f, args, &directive.precision, &star)) return false;
      if (directive.precision < 0) directive.precision = -1;  // a negative '*' precision is none
    }
    if (directive.width > kMaxFieldSize || directive.precision > kMaxFieldSize) return false;
    if (!ReadSize(f, directive)) return false;
    const char16_t conversion = *f;
    // A format that ends inside a directive is an error. The test must precede the increment, or
    // the loop would run on past the terminator.
    if (conversion == 0) return false;
    ++f;
    bool ok;
    switch (conversion) {
      case u'd':
      case u'i':
      case u'u':
      case u'x':
      case u'X':
      case u'o': ok = PutInteger(out, directive, conversion, args); break;
      case u'f':
      case u'F':
      case u'e':
      case u'E':
      case u'g':
      case u'G':
      case u'a':
      case u'A': ok = PutReal(out, directive, conversion, args); break;
      case u'p': ok = PutPointer(out, directive, args); break;
      // In a wide format %s and %c are wide unless h is given, while %S and %C are narrow unless l
      // or w is given.
      case u's': ok = PutText(out, directive, directive.textWidth != 1, args); break;
      case u'S': ok = PutText(out, directive, directive.textWidth == 2, args); break;
      case u'c': ok = PutChar(out, directive, directive.textWidth != 1, args); break;
      case u'C': ok = PutChar(out, directive, directive.textWidth == 2, args); break;
      case u'%':
        // The run time prints one '%' whatever flags, width or size come before it.
        out.Put(u'%');
        ok = true;
        break;
      default:
        ok = false;  // %n and unknown conversions
        break;
    }
    if (!ok) return false;
  }
  return true;
}

FormatOutcome Run(char16_t* buffer, size_t bufferCount, const char16_t* format, ArgReader& args) {
  // One unit is held back for the terminator.
  Sink out(buffer, bufferCount > 0 ? bufferCount - 1 : 0);
  if (!FormatCore(out, format, args)) {
    // An error leaves an empty string, not the part formatted so far.
    if (bufferCount > 0) buffer[0] = 0;
    return {FormatStatus::kError, 0};
  }
  // A count of 0 is the measuring call: nothing is written, and even an empty result is reported
  // as truncated with its length.
  if (bufferCount == 0) return {FormatStatus::kTruncated, out.Length()};
  if (out.Overflowed()) {
    // A buffer of 4 given "hello" ends up as "hel" with a reported length of 5.
    buffer[bufferCount - 1] = 0;
    return {FormatStatus::kTruncated, out.Length()};
  }
  buffer[out.Length()] = 0;
  return {FormatStatus::kOk, out.Length()};
}

// The secure functions' rules on top of one formatting run.
template <typename Format>
int Secure(char16_t* buffer, size_t sizeOfBuffer, size_t count, Format format) {
  if (buffer == nullptr || sizeOfBuffer == 0) {
    errno = EINVAL;
    return -1;
  }
  // _TRUNCATE is the largest size_t, so it would pass for a count beyond the buffer if it were not
  // tested separately.
  const bool truncating = count == _TRUNCATE;
  // A count of 3 with a buffer of 10 gives room for 4: three units and the terminator. A count
  // that reaches the buffer size leaves the buffer as the only limit.
  const size_t room = (!truncating && count < sizeOfBuffer) ? count + 1 : sizeOfBuffer;
  const FormatOutcome r = format(buffer, room);
  switch (r.status) {
    case FormatStatus::kOk: return r.length > INT_MAX ? -1 : static_cast<int>(r.length);
    case FormatStatus::kTruncated:
      // The text did not fit although the caller asked for no cut, so the buffer is emptied. Under
      // _TRUNCATE or a smaller count the shortened text stays, and only the -1 tells of it.
      if (!truncating && count >= sizeOfBuffer) {
        buffer[0] = 0;
        errno = ERANGE;
      }
      return -1;
    case FormatStatus::kError: break;
  }
  buffer[0] = 0;
  errno = EINVAL;
  return -1;
}

}  // namespace

FormatOutcome FormatWideArgs(char16_t* buffer, size_t bufferCount, const char16_t* format, const FormatArg* args,
                             size_t argCount) {
  TypedReader reader(args, argCount);
  return Run(buffer, bufferCount, format, reader);
}

FormatOutcome FormatWideV(char16_t* buffer, size_t bufferCount, const char16_t* format, va_list args) {
  VaReader reader(args);
  return Run(buffer, bufferCount, format, reader);
}

int SecureFormatResult(char16_t* buffer, size_t bufferCount, size_t count, const char16_t* format,
                       const FormatArg* args, size_t argCount) {
  return Secure(buffer, bufferCount, count,
                [&](char16_t* b, size_t room) { return FormatWideArgs(b, room, format, args, argCount); });
}

}  // namespace win32

int _vsnwprintf_s(WCHAR* buffer, size_t sizeOfBuffer, size_t count, const WCHAR* format, va_list args) {
  return win32::Secure(buffer, sizeOfBuffer, count,
                       [&](char16_t* b, size_t room) { return win32::FormatWideV(b, room, format, args); });
}

int vswprintf_s(WCHAR* buffer, size_t sizeOfBuffer, const WCHAR* format, va_list args) {
  // Passing the size as the count too means that an overlong text empties the buffer and sets
  // ERANGE.
  return _vsnwprintf_s(buffer, sizeOfBuffer, sizeOfBuffer, format, args);
}

// Formats twice, first to measure and then into a string of the right size, which works because
// the argument array can be read again. The result counts UTF-16 units, not the bytes written.
int WritePrintfToStdout(const WCHAR* format, const win32::FormatArg* args, size_t argCount) {
  const win32::FormatOutcome size = win32::FormatWideArgs(nullptr, 0, format, args, argCount);
  if (size.status == win32::FormatStatus::kError || size.length > INT_MAX) return -1;
  // The extra unit takes the terminator and is dropped again before conversion.
  std::u16string text(size.length + 1, u'\0');
  win32::FormatWideArgs(text.data(), text.size(), format, args, argCount);
  text.resize(size.length);
  const std::string bytes = win32::Utf16ToUtf8(text);
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) return -1;
  return static_cast<int>(size.length);
}
