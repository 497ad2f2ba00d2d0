// A unique folder per test, removed with everything in it afterwards.
#pragma once

#include <win32/unicode.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace engine_testing {

class TestFolder {
 public:
  TestFolder() {
    char pattern[] = "/tmp/tesvane-test-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    path_ = made != nullptr ? std::string(made) + "/" : std::string();
  }
  ~TestFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  // Native path with its trailing '/'.
  const std::string& Path() const { return path_; }
  std::string Native(const std::string& name) const { return path_ + name; }
  // UTF-16 path of a name inside (the folder itself with its '/' for "").
  std::u16string Wide(const std::string& name = "") const { return win32::PathFromNative(path_ + name); }

  void Touch(const std::string& name, const std::string& content = "") const {
    std::ofstream(Native(name), std::ios::binary) << content;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(Native(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string path_;
};

// UTF-16LE bytes of a text, as the engine log holds them.
inline std::string Utf16LeBytes(std::u16string_view text) {
  std::string bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

inline std::u16string FromUtf16LeBytes(const std::string& bytes) {
  std::u16string text;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                         (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  return text;
}

}  // namespace engine_testing
