// A unique folder per test with helpers for its files; removed afterwards.
#pragma once

#include <ZuString.h>

#include <win32/unicode.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

class ZuTestFolder {
 public:
  ZuTestFolder() {
    char pattern[] = "/tmp/ravelin-zutest-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    native_ = made ? made : "";
  }
  ~ZuTestFolder() {
    if (!native_.empty()) std::system(("chmod -R u+w '" + native_ + "' 2>/dev/null; rm -rf '" + native_ + "'").c_str());
  }
  ZuTestFolder(const ZuTestFolder&) = delete;
  ZuTestFolder& operator=(const ZuTestFolder&) = delete;

  const std::string& Native() const { return native_; }
  std::string Native(const std::string& name) const { return native_ + "/" + name; }
  ZuString Path(const std::string& name = "") const {
    return ZuString(win32::PathFromNative(name.empty() ? native_ : native_ + "/" + name).c_str());
  }
  void Write(const std::string& name, const std::string& content) const {
    std::ofstream(Native(name), std::ios::binary) << content;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(Native(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool Exists(const std::string& name) const {
    struct stat st {};
    return ::lstat(Native(name).c_str(), &st) == 0;
  }
  void MakeFolder(const std::string& name) const { ::mkdir(Native(name).c_str(), 0777); }

 private:
  std::string native_;
};
