/*
 * Converts between UTF-8 and UTF-16 strings and formats text into a ZuString. The converting
 * constructors hand a finished representation to the base class, and both format methods pass two
 * callbacks to FormatInSteps, one that fills a buffer and one that stores the result. Storing
 * happens only after a complete format, so on a format error the string keeps its old text.
 */
#include <ZuString.h>

#include <win32/unicode.h>

#include <cstdlib>
#include <new>
#include <string>

namespace {

constexpr size_t kFirstBuffer = 256;
constexpr size_t kBufferStep = 512;
constexpr size_t kMaxUnits = static_cast<size_t>(INT32_MAX) - 64;

}  // namespace

ZuString::ZuString(const ZuStringA& text)
    : ZuStringBase([&] {
        const std::u16string wide =
            win32::Utf8ToUtf16(std::string_view(text.GetString(), static_cast<size_t>(text.GetLength())));
        return NewRep(wide.data(), static_cast<int32_t>(wide.size()));
      }()) {}

ZuStringA::ZuStringA(const ZuString& text)
    : ZuStringBase([&] {
        const std::string narrow =
            win32::Utf16ToUtf8(std::u16string_view(text.GetString(), static_cast<size_t>(text.GetLength())));
        // Narrow text can outgrow its source, as one UTF-16 unit takes up to three bytes (U+20AC
        // does), so the length is checked before the cast to int32_t.
        if (narrow.size() > kMaxUnits) throw std::bad_alloc();
        return NewRep(narrow.data(), static_cast<int32_t>(narrow.size()));
      }()) {}

namespace {

// Formats with a first attempt on the stack and then heap buffers of 512,
// 1024, 1536, ... units. The formatter reports the full length of a
// truncated text, so attempts that cannot fit are skipped. A format error
// or a failed allocation stops without a result.
template <typename Attempt, typename Use>
void FormatInSteps(Attempt attempt, Use use) {
  char16_t first[kFirstBuffer];
  win32::FormatOutcome r = attempt(first, kFirstBuffer);
  if (r.status == win32::FormatStatus::kOk) {
    use(first);
    return;
  }
  size_t size = kBufferStep;
  while (r.status == win32::FormatStatus::kTruncated) {
    // The size must exceed the reported length to leave room for the terminator: a length of 512
    // goes to 1024 units, and one of 1300 goes straight to 1536.
    if (r.length >= kMaxUnits) return;
    while (size <= r.length) size += kBufferStep;
    auto* buffer = static_cast<char16_t*>(std::malloc(size * sizeof(char16_t)));
    if (buffer == nullptr) return;
    r = attempt(buffer, size);
    if (r.status == win32::FormatStatus::kOk) {
      try {
        use(buffer);
      } catch (...) {
        std::free(buffer);
        throw;
      }
    }
    std::free(buffer);
    size += kBufferStep;
  }
}

}  // namespace

// Arguments may point into this string, since it is not touched until the text is complete in a
// separate buffer.
void ZuString::FormatArgs(const char16_t* format, const win32::FormatArg* args, size_t count, bool append) {
  FormatInSteps([&](char16_t* buffer, size_t size) { return win32::FormatWideArgs(buffer, size, format, args, count); },
                [&](const char16_t* text) { append ? Append(text) : Assign(text); });
}

void ZuString::FormatV(const char16_t* format, va_list args) {
  FormatInSteps([&](char16_t* buffer, size_t size) { return win32::FormatWideV(buffer, size, format, args); },
                [&](const char16_t* text) { Assign(text); });
}
