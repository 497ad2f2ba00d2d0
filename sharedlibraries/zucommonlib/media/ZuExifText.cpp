/*
 * Turns text bytes of uncertain encoding into UTF-16 or UTF-8. Valid UTF-8 sequences are decoded,
 * and a byte that starts none is taken as Latin-1, so no input is rejected. The UTF-8 variant goes
 * through the UTF-16 one.
 */
#include <ZuExifText.h>

#include <win32/unicode.h>

namespace {

// Length of the valid UTF-8 sequence at s[i] and its code point; 0 when the
// bytes there are not one (overlong forms, surrogates and values above
// U+10FFFF included).
size_t DecodeUtf8(std::string_view s, size_t i, char32_t* out) {
  const unsigned char b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    *out = b0;
    return 1;
  }
  size_t n;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() - i < n) return 0;
  for (size_t k = 1; k < n; ++k) {
    const unsigned char b = static_cast<unsigned char>(s[i + k]);
    // Each continuation byte must look like 10xxxxxx and adds six bits: C3 A9 gives 3 << 6 | 0x29
    // = U+00E9.
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *out = cp;
  return n;
}

}  // namespace

std::u16string ZuExifTextToUtf16(std::string_view bytes) {
  std::u16string out;
  // One unit per byte is enough, since even a four-byte sequence yields just two units.
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    char32_t cp = 0;
    size_t n = DecodeUtf8(bytes, i, &cp);
    if (n == 0) {
      cp = static_cast<unsigned char>(bytes[i]);  // Latin-1
      // Only this byte is consumed, so decoding resumes at the next one. A lone E9 becomes U+00E9.
      n = 1;
    }
    if (cp >= 0x10000) {
      // Values above U+FFFF need a surrogate pair: U+1F600 leaves 0xF600, which gives D83D and
      // DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return out;
}

std::string ZuExifTextToUtf8(std::string_view bytes) { return win32::Utf16ToUtf8(ZuExifTextToUtf16(bytes)); }

bool ZuEqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Folding covers A to Z alone, so bytes outside ASCII must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}
