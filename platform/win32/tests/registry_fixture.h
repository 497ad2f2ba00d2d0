// A private registry folder per test: RAVELIN_REGISTRY_DIR points at a new
// temporary folder for the test's lifetime.
#pragma once

#include <win32/registry.h>

#include <gtest/gtest.h>
#include <temp_folder.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

// Text as the registry stores it: UTF-16LE, with its terminator by default.
inline std::vector<uint8_t> Wide(std::u16string_view text, bool terminator = true) {
  std::vector<uint8_t> bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  if (terminator) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

class RegistryFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.Path().empty());
    ::setenv("RAVELIN_REGISTRY_DIR", folder_.Path().c_str(), 1);
  }
  void TearDown() override { ::unsetenv("RAVELIN_REGISTRY_DIR"); }

  std::string UserHiveFile() const { return folder_.Native("HKEY_CURRENT_USER.reg"); }

  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }

  testing_support::TempFolder folder_;
};
