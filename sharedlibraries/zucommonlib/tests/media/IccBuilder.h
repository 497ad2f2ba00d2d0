// Hand-built ICC profiles (all numbers big-endian) for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline std::string Be32(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}
inline std::string Be16(uint16_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v)}; }

// A 'desc' type: the ASCII part (count includes the NUL), an empty Unicode
// part and an empty ScriptCode part.
inline std::string DescType(const std::string& ascii) {
  return "desc" + Be32(0) + Be32(static_cast<uint32_t>(ascii.size() + 1)) + ascii + std::string(1, '\0') + Be32(0) +
         Be32(0) + Be16(0) + std::string(68, '\0');
}

// An 'mluc' type with one record.
inline std::string MlucType(const std::u16string& text) {
  std::string s =
      "mluc" + Be32(0) + Be32(1) + Be32(12) + "enUS" + Be32(static_cast<uint32_t>(text.size() * 2)) + Be32(28);
  for (char16_t c : text) s += Be16(static_cast<uint16_t>(c));
  return s;
}

struct IccTagSpec {
  std::string signature;
  std::string data;
};

// Header, directory and tag data; the file signature is left as given.
inline std::string MakeIcc(const std::vector<IccTagSpec>& tags, const std::string& fileSignature = "acsp") {
  std::string header(128, '\0');
  header.replace(36, 4, fileSignature);
  std::string directory = Be32(static_cast<uint32_t>(tags.size()));
  uint32_t offset = static_cast<uint32_t>(128 + 4 + 12 * tags.size());
  std::string data;
  for (const IccTagSpec& t : tags) {
    directory +=
        t.signature + Be32(offset + static_cast<uint32_t>(data.size())) + Be32(static_cast<uint32_t>(t.data.size()));
    data += t.data;
    while (data.size() % 4) data += '\0';
  }
  std::string profile = header + directory + data;
  profile.replace(0, 4, Be32(static_cast<uint32_t>(profile.size())));
  return profile;
}
