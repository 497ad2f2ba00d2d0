/*
 * Checks how special folder identifiers turn into paths, and when the folder is created on the
 * way. The lookups depend on environment variables, so each test points those at a temporary
 * directory and relies on a guard object to put the old values back. An empty path is the failure
 * result throughout.
 */
#include <ZuPath.h>

#include <temp_folder.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

std::string U8(const ZuString& s) { return win32::Utf16ToUtf8(s.GetString()); }

// Restores one environment variable on scope exit. It has to be constructed before the test
// changes that variable, or it would save the changed value.
class SavedEnv {
 public:
  explicit SavedEnv(const char* name) : name_(name) {
    const char* value = std::getenv(name);
    // Keeps an unset variable distinct from an empty one, so the destructor knows whether to set
    // or to remove it.
    had_ = value != nullptr;
    // Copied, because a later setenv may invalidate the pointer from getenv.
    if (had_) value_ = value;
  }
  ~SavedEnv() {
    if (had_) {
      ::setenv(name_, value_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Pointer only, so the name must outlive the guard; the tests pass literals.
  const char* name_;
  bool had_;
  std::string value_;
};

TEST(ZuSpecialFolder, TempAndProgramFolders) {
  testing_support::TempFolder base;
  SavedEnv tmpdir("TMPDIR");
  ::setenv("TMPDIR", base.Path().c_str(), 1);
  // The effective user id is part of the name, which gives each user a separate folder, and the
  // path ends in a slash.
  EXPECT_EQ(U8(ZuGetSpecialFolderPath(ZuSpecialFolder_Temp, true)),
            base.Path() + "/ravelin-" + std::to_string(::geteuid()) + "/");
  const std::string exe = U8(ZuGetSpecialFolderPath(ZuSpecialFolder_ExePath, false));
  EXPECT_EQ(exe.substr(exe.rfind('/') + 1), "zucommon_tests");
  EXPECT_EQ(U8(ZuGetSpecialFolderPath(ZuSpecialFolder_ExeFolder, false)), exe.substr(0, exe.rfind('/') + 1));
  EXPECT_TRUE(ZuGetSpecialFolderPath(16, true).IsEmpty());
}

TEST(ZuSpecialFolder, UserFoldersAreMadeWhereAsked) {
  testing_support::TempFolder home;
  SavedEnv saveHome("HOME");
  SavedEnv saveConfig("XDG_CONFIG_HOME");
  SavedEnv saveData("XDG_DATA_HOME");
  ::setenv("HOME", home.Path().c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_TRUE(ZuGetSpecialFolderPath(ZuSpecialFolder_MyDocuments, false).IsEmpty());  // not there, not made
  EXPECT_EQ(U8(ZuGetSpecialFolderPath(ZuSpecialFolder_MyDocuments, true)), home.Native("Documents"));
  EXPECT_EQ(U8(ZuGetSpecialFolderPath(ZuSpecialFolder_MyPictures, false)), home.Native("Pictures"));  // always made
  EXPECT_TRUE(home.Exists("Pictures"));
  EXPECT_EQ(U8(ZuGetSpecialFolderPath(ZuSpecialFolder_AppData, true)), home.Native(".local/share"));
  EXPECT_EQ(U8(ZuGetSpecialFolderPath(ZuSpecialFolder_UserProfile, false)), home.Path());
  EXPECT_TRUE(ZuGetSpecialFolderPath(ZuSpecialFolder_CommonPictures, true).IsEmpty());
  // A folder that cannot be made: empty although its path is known.
  home.Write("blocker", "");
  ::setenv("XDG_DATA_HOME", home.Native("blocker/data").c_str(), 1);
  // The data directory would have to sit below "blocker", which is a plain file, so creating it
  // fails.
  EXPECT_TRUE(ZuGetSpecialFolderPath(ZuSpecialFolder_AppData, true).IsEmpty());
}

}  // namespace
