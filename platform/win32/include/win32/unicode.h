// UTF-8 <-> UTF-16 conversion and the file-name codec.
//
// The layer's "ANSI code page" is UTF-8, whatever LANG says. Text conversion
// turns malformed input into U+FFFD. File names use the path codec instead,
// which round-trips every byte string: a byte that is not part of valid UTF-8
// becomes U+DC80..U+DCFF and goes back to the same byte.
#pragma once

#include <string>
#include <string_view>

namespace win32 {

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// Native file-system name (bytes) <-> UTF-16 name, lossless both ways for
// any name that came from the file system.
std::u16string PathFromNative(std::string_view nativeName);
std::string PathToNative(std::u16string_view name);

// Length of a 0-terminated UTF-16 text (NULL counts as empty).
size_t WideLength(const char16_t* text);

}  // namespace win32
