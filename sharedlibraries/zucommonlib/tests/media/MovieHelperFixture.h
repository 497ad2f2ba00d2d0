// Where the movie reader finds its helper in tests, and checks that a helper
// process left nothing behind.
#pragma once

#include <ZuString.h>
#include <ZuSystem.h>

#include "temp_folder.h"

#include <win32/unicode.h>

#include <chrono>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace movie_test {

// Points the library's DLL folder at a folder for the scope of a test.
class HelperFolderScope {
 public:
  explicit HelperFolderScope(const std::string& folder) {
    const std::u16string wide = win32::PathFromNative(folder + "/");
    char16_t* target = ZuGetLibrarySettings()->dllFolder;
    const size_t n = std::min<size_t>(wide.size(), MAX_PATH - 1);
    std::copy(wide.begin(), wide.begin() + static_cast<std::ptrdiff_t>(n), target);
    target[n] = u'\0';
  }
  ~HelperFolderScope() { ZuGetLibrarySettings()->dllFolder[0] = u'\0'; }
  HelperFolderScope(const HelperFolderScope&) = delete;
  HelperFolderScope& operator=(const HelperFolderScope&) = delete;
};

// A folder with the scripted fake helper under the helper's name; the folder
// is also the helper's extra argument, where it finds its script.
class FakeHelper {
 public:
  explicit FakeHelper(const std::string& script) : scope_(folder_.Path()) {
    folder_.Write("script", script);
    ::symlink(RAVELIN_TEST_BIN_DIR "/movie_fake_helper", folder_.Native("QVLMPThumb").c_str());
    folder_.Write("movie.mp4", "not really a movie");
  }
  ZuString Extra() const { return ZuString(folder_.Wide().c_str()); }
  ZuString Movie() const { return ZuString(folder_.Wide("movie.mp4").c_str()); }
  std::string Received() const { return folder_.Read("received"); }
  std::string Fds() const { return folder_.Read("fds"); }
  const testing_support::TempFolder& Folder() const { return folder_; }

 private:
  testing_support::TempFolder folder_;
  HelperFolderScope scope_;
};

// The process and its table entry are gone (a zombie still has /proc/<pid>).
inline bool ProcessGone(unsigned pid, int withinMs = 3000) {
  const std::string entry = "/proc/" + std::to_string(pid);
  for (int waited = 0; waited <= withinMs; waited += 10) {
    struct stat st {};
    if (::stat(entry.c_str(), &st) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

inline int OpenDescriptorCount() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
  }
  return count - 1;  // the listing's own
}

// "<X>" as the wire has it.
inline std::string Tag(char letter) { return std::string{'<', '\0', letter, '\0', '>', '\0'}; }

}  // namespace movie_test
