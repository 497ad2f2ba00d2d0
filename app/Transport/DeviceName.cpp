/*
 * Turns any text into a name the device can hold: refused characters are replaced first, then the
 * end is trimmed, and only then is the length measured.
 */
#include "DeviceName.h"

#include <string>

namespace {

constexpr size_t kMaxName = 255;
constexpr size_t kMaxExtension = 16;

bool Refused(char16_t c) {
  return c < 0x20 || c == u'\\' || c == u'/' || c == u':' || c == u'*' || c == u'?' || c == u'"' || c == u'<' ||
         c == u'>' || c == u'|' || c == 0x7F;
}

size_t WithoutTrailingDotsAndSpaces(const std::u16string& text, size_t end) {
  while (end > 0 && (text[end - 1] == u'.' || text[end - 1] == u' ')) --end;
  return end;
}

}  // namespace

ZuString MakeDeviceFileName(const ZuString& name) {
  std::u16string text(name.GetString(), static_cast<size_t>(name.GetLength()));
  for (char16_t& c : text)
    if (Refused(c)) c = u'_';
  size_t end = WithoutTrailingDotsAndSpaces(text, text.size());
  std::u16string out;
  if (end <= kMaxName) {
    out.assign(text, 0, end);
  } else {
    size_t dot = text.rfind(u'.', end - 1);
    if (dot == std::u16string::npos || end - dot > kMaxExtension) dot = end;
    // The dot counts as part of the extension: 300 units ending in ".jpg" give end 300, dot 296
    // and keep 251, and 251 + 4 makes 255. Without a usable extension dot equals end and keep is
    // 255.
    size_t keep = kMaxName - (end - dot);
    // Never cut a surrogate pair in two.
    if (text[keep - 1] >= 0xD800 && text[keep - 1] <= 0xDBFF) --keep;
    out.assign(text, 0, WithoutTrailingDotsAndSpaces(text, keep));
    out.append(text, dot, end - dot);
  }
  if (out.empty()) out.push_back(u'_');
  return ZuString(out.c_str());
}
