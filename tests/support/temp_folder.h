// A unique folder per test, removed with everything in it afterwards.
#pragma once

#include <win32/unicode.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace testing_support {

class TempFolder {
 public:
  // parent: where the folder is made; Path() is empty when it cannot be.
  explicit TempFolder(const std::string& parent = "/tmp") {
    std::string pattern = parent + "/ravelin-test-XXXXXX";
    const char* made = ::mkdtemp(pattern.data());
    path_ = made ? made : "";
  }
  ~TempFolder() {
    if (!path_.empty()) std::system(("chmod -R u+w '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'").c_str());
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return path_; }
  std::string Native(const std::string& name) const { return path_ + "/" + name; }
  std::u16string Wide(const std::string& name = "") const {
    return win32::PathFromNative(name.empty() ? path_ : path_ + "/" + name);
  }
  // The folder with its trailing '/', as folder settings take it.
  std::u16string WideFolder() const { return win32::PathFromNative(path_ + "/"); }

  void Write(const std::string& name, const std::string& content = "") const {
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
  std::string path_;
};

}  // namespace testing_support
