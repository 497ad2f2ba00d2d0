/*
 * Converts between UTF-8 and UTF-16 in two ways that share one decoder, the encoders and one code
 * point walk. The text conversions turn malformed input into U+FFFD and so lose it. The path
 * conversions keep each undecodable byte as a lone low surrogate, so a file name that is not valid
 * UTF-8 survives the trip to UTF-16 and back byte for byte.
 */
#include <win32/unicode.h>

#include <cstdint>

namespace win32 {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at text[i]. Returns the code point and advances i,
// or returns -1 and leaves i unchanged when the bytes there are not valid
// UTF-8 (overlong forms, surrogates and values above U+10FFFF are invalid).
int32_t DecodeUtf8(std::string_view text, size_t& i) {
  const auto b0 = static_cast<uint8_t>(text[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int need;
  char32_t cp;
  char32_t min;
  // The lead byte gives the number of continuation bytes, the first payload bits and the smallest
  // code point that needs this length.
  if ((b0 & 0xE0) == 0xC0) {
    need = 1;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    need = 2;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    need = 3;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    return -1;
  }
  // The lead byte and need more must remain: with need = 2 and two bytes left, the sequence is cut
  // off.
  if (text.size() - i <= static_cast<size_t>(need)) return -1;
  for (int k = 1; k <= need; ++k) {
    const auto b = static_cast<uint8_t>(text[i + k]);
    if ((b & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (b & 0x3F);
  }
  // The minimum catches overlong forms: C0 80 decodes to 0, which is below 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  i += need + 1;
  return static_cast<int32_t>(cp);
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // U+1F600 leaves 0xF600, whose upper bits give D83D and whose low ten bits give DE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Expects a code point that is no surrogate; callers substitute U+FFFD first. U+20AC becomes E2 82
// AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Walks UTF-16 text; lone surrogates are reported as themselves.
template <typename Fn>
void ForEachCodePoint(std::u16string_view text, Fn fn) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    // A high surrogate joins the next unit just when that is a low one; otherwise it is reported
    // alone and the next unit is examined afresh.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      fn(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00), false);
      ++i;
    } else {
      fn(u, u >= 0xD800 && u <= 0xDFFF);
    }
  }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const int32_t cp = DecodeUtf8(text, i);
    if (cp < 0) {
      out.push_back(static_cast<char16_t>(kReplacement));
      // Skips a single byte and tries again, so each bad byte gives its own replacement: E2 82 41
      // becomes two U+FFFD and an A.
      ++i;
    } else {
      AppendUtf16(out, static_cast<char32_t>(cp));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  ForEachCodePoint(text, [&](char32_t cp, bool loneSurrogate) { AppendUtf8(out, loneSurrogate ? kReplacement : cp); });
  return out;
}

std::u16string PathFromNative(std::string_view nativeName) {
  std::u16string out;
  out.reserve(nativeName.size());
  size_t i = 0;
  while (i < nativeName.size()) {
    const int32_t cp = DecodeUtf8(nativeName, i);
    if (cp < 0) {
      // ASCII bytes decode by themselves, so a byte that fails is 0x80 or above and lands in
      // U+DC80 to U+DCFF. Valid UTF-8 cannot produce these as lone units, so PathToNative can tell
      // them apart.
      out.push_back(static_cast<char16_t>(0xDC00 + static_cast<uint8_t>(nativeName[i])));
      ++i;
    } else {
      AppendUtf16(out, static_cast<char32_t>(cp));
    }
  }
  return out;
}

std::string PathToNative(std::u16string_view name) {
  std::string out;
  out.reserve(name.size());
  ForEachCodePoint(name, [&](char32_t cp, bool loneSurrogate) {
    // Undoes the mapping of PathFromNative: U+DCFF becomes the byte FF again. Other lone
    // surrogates stand for no byte and are replaced.
    if (loneSurrogate && cp >= 0xDC80 && cp <= 0xDCFF) {
      out.push_back(static_cast<char>(cp - 0xDC00));
    } else {
      AppendUtf8(out, loneSurrogate ? kReplacement : cp);
    }
  });
  return out;
}

size_t WideLength(const char16_t* text) {
  if (text == nullptr) return 0;
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

}  // namespace win32
