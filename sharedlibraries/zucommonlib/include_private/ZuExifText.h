// Text stored in EXIF and ICC data: UTF-8 where the bytes are valid UTF-8,
// each other byte taken as Latin-1 (old cameras write their own code pages).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

std::u16string ZuExifTextToUtf16(std::string_view bytes);
std::string ZuExifTextToUtf8(std::string_view bytes);

// ASCII-only case-insensitive comparison of two byte strings.
bool ZuEqualsIgnoreAsciiCase(std::string_view a, std::string_view b);
