/*
 * Checks where temporary files and the user's special folders are placed. Each test that depends
 * on TMPDIR, HOME or the XDG variables first points them at throwaway folders, then calls the
 * Windows-style function and compares the native path it gives. The cases cover private
 * permissions, the fallback when the usual place cannot be used, and the difference between naming
 * a folder and creating it.
 */
#include <win32/file.h>
#include <win32/pathfolders.h>

#include "env_guard.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using testing_support::EnvGuard;
using testing_support::TempFolder;

// On success n leaves out the terminator, so it is the exact text length. A result of MAX_PATH or
// more would be the size needed, not a length, and counts as failure here.
std::string TempPath() {
  WCHAR buffer[MAX_PATH];
  const DWORD n = GetTempPathW(MAX_PATH, buffer);
  return n == 0 || n >= MAX_PATH ? std::string() : win32::PathToNative(std::u16string(buffer, n));
}

TEST(TempPath, PrivateFolderUnderTmpdir) {
  TempFolder base;
  EnvGuard env;
  env.Set("TMPDIR", base.Path());
  // The name carries the effective user id, so users who share one TMPDIR get separate folders.
  const std::string expected = base.Path() + "/ravelin-" + std::to_string(::geteuid()) + "/";
  EXPECT_EQ(TempPath(), expected);
  struct stat st {};
  // lstat does not follow links, so a link to a folder would fail the S_ISDIR check.
  ASSERT_EQ(::lstat(expected.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A folder left too open is narrowed again.
  ::chmod(expected.c_str(), 0777);
  EXPECT_EQ(TempPath(), expected);
  ::lstat(expected.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The buffer rule: too small gives the size needed.
  WCHAR small[4];
  // The size needed includes the terminator. Comparing it with a byte count holds as long as the
  // path is plain ASCII.
  EXPECT_EQ(GetTempPathW(4, small), expected.size() + 1);
}

TEST(TempPath, NeverFollowsALinkOrAForeignFolder) {
  // The first pass puts a link at the expected name, the second a folder that belongs to another
  // user; both must send the lookup to the cache folder.
  for (int way = 0; way < 2; ++way) {
    TempFolder base;
    TempFolder cache;
    EnvGuard env;
    env.Set("TMPDIR", base.Path());
    env.Set("XDG_CACHE_HOME", cache.Path());
    const std::string name = base.Path() + "/ravelin-" + std::to_string(::geteuid());
    if (way == 0) {
      base.MakeFolder("elsewhere");
      ASSERT_EQ(::symlink(base.Native("elsewhere").c_str(), name.c_str()), 0);
    } else {
      ASSERT_EQ(::mkdir(name.c_str(), 0700), 0);
      // Giving a folder away needs privileges, so an ordinary user skips here, after the link case
      // has already run.
      if (::chown(name.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "cannot give a folder to another user";
    }
    EXPECT_EQ(TempPath(), cache.Path() + "/ravelin/tmp/") << way;
  }
}

TEST(TempFileName, CreatesOnlyWhenAskedToPick) {
  TempFolder dir;
  WCHAR name[MAX_PATH];
  // The prefix is cut to three characters and the number is written in hexadecimal, giving
  // abc1A2B.TMP. A number other than zero just builds the name.
  EXPECT_EQ(GetTempFileNameW(dir.Wide().c_str(), u"abcd", 0x1A2B, name), 0x1A2Bu);
  EXPECT_EQ(std::u16string(name), dir.Wide("abc1A2B.TMP"));
  EXPECT_FALSE(dir.Exists("abc1A2B.TMP"));
  // Zero asks for a free number, and the file is created at once to reserve it; that is why the
  // same call below must give another name.
  const UINT picked = GetTempFileNameW(dir.Wide().c_str(), u"rv", 0, name);
  ASSERT_NE(picked, 0u);
  EXPECT_EQ(GetFileAttributesW(name), FILE_ATTRIBUTE_NORMAL);
  const std::u16string first = name;
  ASSERT_NE(GetTempFileNameW(dir.Wide().c_str(), u"rv", 0, name), 0u);
  EXPECT_NE(std::u16string(name), first);
  EXPECT_EQ(GetTempFileNameW(dir.Wide("missing").c_str(), u"rv", 0, name), 0u);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

class SpecialFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("HOME", home_.Path());
    env_.Set("XDG_CONFIG_HOME", home_.Native(".config"));
    // Left unset so that the built-in default below the home folder is tested first.
    env_.Unset("XDG_DATA_HOME");
    home_.MakeFolder(".config");
  }
  // The marker text on failure cannot equal an absolute path, so a failed lookup does not pass as
  // a match.
  std::string Folder(int csidl, DWORD flags = SHGFP_TYPE_CURRENT, HRESULT* result = nullptr) {
    WCHAR buffer[MAX_PATH];
    const HRESULT hr = SHGetFolderPathW(nullptr, csidl, nullptr, flags, buffer);
    if (result) *result = hr;
    return SUCCEEDED(hr) ? win32::PathToNative(buffer) : std::string("(failed)");
  }
  TempFolder home_;
  EnvGuard env_;
};

TEST_F(SpecialFolders, UserDirsConfigurationAndDefaults) {
  // One entry for each kind of value: below $HOME, absolute, the home folder itself, and a
  // relative path. The relative one is not accepted, so the desktop falls back to its default.
  home_.Write(".config/user-dirs.dirs", "# comment\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_MUSIC_DIR=\"" +
                                            home_.Path() +
                                            "/abs/music\"\nXDG_VIDEOS_DIR=\"$HOME/\"\nXDG_DESKTOP_DIR=relative\n");
  EXPECT_EQ(Folder(CSIDL_MYPICTURES | CSIDL_FLAG_CREATE), home_.Native("Bilder"));
  EXPECT_EQ(Folder(CSIDL_MYMUSIC | CSIDL_FLAG_CREATE), home_.Native("abs/music"));
  EXPECT_EQ(Folder(CSIDL_MYVIDEO), home_.Path());  // switched off: the home folder
  EXPECT_EQ(Folder(CSIDL_DESKTOP | CSIDL_FLAG_CREATE), home_.Native("Desktop"));
  EXPECT_EQ(Folder(CSIDL_PERSONAL | CSIDL_FLAG_CREATE), home_.Native("Documents"));
  EXPECT_EQ(Folder(CSIDL_APPDATA | CSIDL_FLAG_CREATE), home_.Native(".local/share"));
  EXPECT_EQ(Folder(CSIDL_PROFILE), home_.Path());
  env_.Set("XDG_DATA_HOME", home_.Native("data"));
  EXPECT_EQ(Folder(CSIDL_APPDATA, SHGFP_TYPE_DEFAULT), home_.Native("data"));
}

TEST_F(SpecialFolders, MissingFoldersAndUnknownIds) {
  HRESULT hr = S_OK;
  // Without the create flag, asking for the current path of a missing folder fails; asking for the
  // default path below names it without needing or creating it.
  Folder(CSIDL_MYPICTURES, SHGFP_TYPE_CURRENT, &hr);
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_EQ(Folder(CSIDL_MYPICTURES, SHGFP_TYPE_DEFAULT), home_.Native("Pictures"));
  EXPECT_FALSE(home_.Exists("Pictures"));
  WCHAR buffer[MAX_PATH];
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, buffer, CSIDL_MYPICTURES, TRUE));
  EXPECT_TRUE(home_.Exists("Pictures"));
  // There is no shared pictures folder to offer, and the create flag does not change that.
  Folder(CSIDL_COMMON_PICTURES | CSIDL_FLAG_CREATE, SHGFP_TYPE_CURRENT, &hr);
  EXPECT_EQ(hr, E_FAIL);
  Folder(0x7F, SHGFP_TYPE_CURRENT, &hr);
  EXPECT_EQ(hr, E_INVALIDARG);
}

TEST_F(SpecialFolders, ItemListsCarryThePath) {
  home_.MakeFolder("Documents");
  PIDLIST_ABSOLUTE list = nullptr;
  ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_PERSONAL, &list), S_OK);
  WCHAR buffer[MAX_PATH];
  ASSERT_TRUE(SHGetPathFromIDListW(list, buffer));
  EXPECT_EQ(win32::PathToNative(buffer), home_.Native("Documents"));
  ILFree(list);
  // The variable still holds the freed pointer here, so finding null afterwards proves that the
  // failing call cleared it.
  EXPECT_EQ(SHGetFolderLocation(nullptr, CSIDL_MYMUSIC, nullptr, 0, &list), E_FAIL);
  EXPECT_EQ(list, nullptr);
}

}  // namespace
