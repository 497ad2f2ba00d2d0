/*
 * Converts between UTF-8 and UTF-16 behind the Win32 code-page calls, and finds places where UTF-8
 * text can be cut. Both conversions check their arguments, build the whole result in a temporary
 * string and hand it to one helper that either reports the size or copies. Failures return 0 with
 * the reason in the last error, so 0 is never a valid length here.
 */
#include <win32/codepage.h>
#include <win32/error.h>
#include <win32/unicode.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

bool IsUtf8Page(UINT codePage) {
  return codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_THREAD_ACP || codePage == CP_UTF8;
}

int Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

// A high surrogate followed by a low one is skipped as a pair; a surrogate left over in either
// position counts as lone.
bool HasLoneSurrogate(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

// Copies a converted text out, or reports its size when room is 0.
template <typename Out, typename Text>
int Deliver(const Text& converted, Out* out, int room) {
  if (converted.size() > static_cast<size_t>(INT_MAX)) return Fail(ERROR_INVALID_PARAMETER);
  const int n = static_cast<int>(converted.size());
  if (room == 0) return n;
  // The size is checked before copying, so a buffer that is too small stays untouched and receives
  // no partial text.
  if (n > room) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(out, converted.data(), converted.size() * sizeof(converted[0]));
  return n;
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByteStr, int multiByteCount, LPWSTR wideCharStr,
                        int wideCharCount) {
  if (multiByteStr == nullptr || multiByteCount == 0 || multiByteCount < -1 || wideCharCount < 0 ||
      (wideCharCount > 0 && wideCharStr == nullptr) || !IsUtf8Page(codePage)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if ((flags & ~MB_ERR_INVALID_CHARS) != 0) return Fail(ERROR_INVALID_FLAGS);
  // A count of -1 takes in the terminating NUL, so the output is terminated and the result counts
  // it: "ab" gives 3. With an explicit count no NUL is added.
  const size_t length = multiByteCount == -1 ? std::strlen(multiByteStr) + 1 : static_cast<size_t>(multiByteCount);
  const std::string_view bytes(multiByteStr, length);
  std::u16string wide = win32::Utf8ToUtf16(bytes);
  // Malformed bytes become U+FFFD, which encodes back to different bytes, so a failed round trip
  // reveals them. A U+FFFD properly encoded in the input survives and is accepted.
  if ((flags & MB_ERR_INVALID_CHARS) != 0 && win32::Utf16ToUtf8(wide) != bytes) {
    return Fail(ERROR_NO_UNICODE_TRANSLATION);
  }
  return Deliver(wide, wideCharStr, wideCharCount);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wideCharStr, int wideCharCount, LPSTR multiByteStr,
                        int multiByteCount, LPCSTR defaultChar, LPBOOL usedDefaultChar) {
  // The default-character arguments must be null, as Windows also demands for UTF-8.
  if (wideCharStr == nullptr || wideCharCount == 0 || wideCharCount < -1 || multiByteCount < 0 ||
      (multiByteCount > 0 && multiByteStr == nullptr) || !IsUtf8Page(codePage) || defaultChar != nullptr ||
      usedDefaultChar != nullptr) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if ((flags & ~WC_ERR_INVALID_CHARS) != 0) return Fail(ERROR_INVALID_FLAGS);
  const size_t length = wideCharCount == -1 ? win32::WideLength(wideCharStr) + 1 : static_cast<size_t>(wideCharCount);
  const std::u16string_view wide(wideCharStr, length);
  if ((flags & WC_ERR_INVALID_CHARS) != 0 && HasLoneSurrogate(wide)) {
    return Fail(ERROR_NO_UNICODE_TRANSLATION);
  }
  return Deliver(win32::Utf16ToUtf8(wide), multiByteStr, multiByteCount);
}

UINT GetACP() { return CP_UTF8; }
UINT GetOEMCP() { return CP_UTF8; }
BOOL IsDBCSLeadByte(BYTE) { return FALSE; }

namespace win32 {

// Returns 0 for bytes that cannot start a sequence: continuation bytes, C0 and C1 (overlong forms
// only) and F5 upwards (beyond U+10FFFF).
int Utf8SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Gives the cut position nearest to n, at or below it, that does not split a valid sequence. For
// the bytes 61 C3 A9 and n = 2, the lead C3 at 1 needs two bytes, so the cut moves back to 1.
size_t Utf8CutBefore(const char* text, size_t length, size_t n) {
  if (n >= length) return length;
  // Look back at most three bytes for the lead of a sequence that n splits.
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    const size_t start = n - back;
    const auto b = static_cast<unsigned char>(text[start]);
    if ((b & 0xC0) == 0x80) continue;
    const size_t need = static_cast<size_t>(Utf8SequenceLength(b));
    // The sequence already ends by n, the byte is no lead (need is 0), or the text stops before
    // the sequence is complete: nothing valid is split.
    if (need <= back || start + need > length) return n;
    const std::string_view sequence(text + start, need);
    // A plausible lead is not enough, since E0 80 80 is overlong; only a sequence that survives
    // the round trip moves the cut.
    return Utf16ToUtf8(Utf8ToUtf16(sequence)) == sequence ? start : n;
  }
  return n;
}

}  // namespace win32
