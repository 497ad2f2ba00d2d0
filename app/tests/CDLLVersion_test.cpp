#include "AppHelpers.h"
#include "CDLLVersion.h"
#include "StartUp.h"

#include <temp_folder.h>
#include <win32/module.h>
#include <win32/unicode.h>
#include <win32/version.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

TEST(ParseVersionText, SplitsAtSeparatorRuns) {
  const struct {
    const char16_t* text;
    const char16_t* separators;
    bool ok;
    DWORD major, minor, build;
  } cases[] = {
      {u"1.0.0.1", u".", true, 1, 0, 0},
      {u"1, 2, 3, 4", u".", false, 0, 0, 0},
      {u"1, 2, 3, 4", u",", true, 1, 2, 3},
      {u"1.2.3", u".", false, 0, 0, 0},
      {u"1.2.3", u",", false, 0, 0, 0},
      {u"..7...8.9..10", u".", true, 7, 8, 9},
      {u"", u".", false, 0, 0, 0},
      // Signs and other characters are no version numbers.
      {u"-1.0.0.0", u".", false, 0, 0, 0},
      {u"1a.0.0.0", u".", false, 0, 0, 0},
      {u"99999999999.0.0.0", u".", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(win32::Utf16ToUtf8(c.text));
    DWORD major = 0, minor = 0, build = 0;
    EXPECT_EQ(ParseVersionText(c.text, &major, &minor, &build, c.separators), c.ok);
    EXPECT_EQ(major, c.major);
    EXPECT_EQ(minor, c.minor);
    EXPECT_EQ(build, c.build);
  }
}

const std::u16string kEngine = win32::Utf8ToUtf16(RAVELIN_BIN_DIR "/Tesvane.so");

// The engine is judged by the version its file carries.
TEST(CDLLVersion, ReadsTheEngineLibrarysVersion) {
  const CDLLVersion version(kEngine);
  EXPECT_TRUE(version.IsValid());
  EXPECT_EQ(version.GetMajorVersion(), 1u);
  EXPECT_EQ(version.GetMinorVersion(), 0u);
  EXPECT_EQ(version.GetBuildNumber(), 0u);
  EXPECT_EQ(version.GetVersionText(), u"1.0.0.1");

  DWORD size = GetFileVersionInfoSizeW(kEngine.c_str(), nullptr);
  ASSERT_GT(size, 0u);
  std::vector<unsigned char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(kEngine.c_str(), 0, size, block.data()));
  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &value, &length));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed->dwSignature, VS_FFI_SIGNATURE);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length));
  EXPECT_EQ(length, 4u);
  EXPECT_FALSE(VerQueryValueW(block.data(), u"\\StringFileInfo\\04110000\\FileVersion", &value, &length));
  EXPECT_FALSE(GetFileVersionInfoW(kEngine.c_str(), 0, size - 1, block.data()));
}

// Libraries without a version, broken files and missing ones all give 0,
// which the start-up check refuses.
TEST(CDLLVersion, FilesWithoutAVersionGiveZero) {
  testing_support::TempFolder folder;
  std::ofstream(folder.Native("text.so")) << "not a library";
  std::string elf =
      "\x7f"
      "ELF";
  elf += std::string(60, '\2');
  std::ofstream(folder.Native("cut.so"), std::ios::binary) << elf;
  // A real program without the version section: this test's own.
  const std::u16string program = win32::Utf8ToUtf16(RAVELIN_TEST_BIN_DIR "/app_tests");
  for (const std::u16string& path :
       {folder.Wide("text.so"), folder.Wide("cut.so"), folder.Wide("absent.so"), program}) {
    SCOPED_TRACE(win32::Utf16ToUtf8(path));
    const CDLLVersion version(path);
    EXPECT_FALSE(version.IsValid());
    EXPECT_EQ(version.GetMajorVersion(), 0u);
    EXPECT_EQ(GetFileVersionInfoSizeW(path.c_str(), nullptr), 0u);
  }
}

// The media runtime is the platform library, found by its bare name as
// modules are: version 12, which the portable-player check accepts.
TEST(GetWmRuntimeMajorVersion, IsThePlatformLibrarysProductVersion) {
  EXPECT_EQ(GetWmRuntimeMajorVersion(), 12u);
  const CDLLVersion platform(win32::Utf8ToUtf16(RAVELIN_BIN_DIR "/libplatform.so"));
  EXPECT_TRUE(platform.IsValid());
  EXPECT_EQ(platform.GetMajorVersion(), 12u);
  // A bare name that names no module has no version.
  EXPECT_EQ(GetFileVersionInfoSizeW(u"nosuchmodule.dll", nullptr), 0u);
}

// A library with its own DllGetVersion is judged by that export alone: the
// helper library answers 0.9.
TEST(CDLLVersion, AnExportedDllGetVersionDecides) {
  const std::u16string helper = win32::Utf8ToUtf16(RAVELIN_TEST_BIN_DIR "/dll_version_module.so");
  const CDLLVersion version(helper);
  EXPECT_TRUE(version.IsValid());
  EXPECT_EQ(version.GetMajorVersion(), 0u);
  EXPECT_EQ(version.GetMinorVersion(), 9u);
  EXPECT_EQ(version.GetBuildNumber(), 42u);
}

TEST(IsEngineLibraryAccepted, NeedsTheFolderTheFileAndVersionOne) {
  EXPECT_TRUE(IsEngineLibraryAccepted(win32::Utf8ToUtf16(RAVELIN_BIN_DIR)));
  testing_support::TempFolder folder;
  EXPECT_FALSE(IsEngineLibraryAccepted(folder.Wide()));
  EXPECT_FALSE(IsEngineLibraryAccepted(folder.Wide("absent")));
  EXPECT_FALSE(IsEngineLibraryAccepted(u""));
  std::filesystem::copy_file(RAVELIN_TEST_BIN_DIR "/dll_version_module.so", folder.Native("Tesvane.so"));
  EXPECT_FALSE(IsEngineLibraryAccepted(folder.Wide()));
}

}  // namespace
