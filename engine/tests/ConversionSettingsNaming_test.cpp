// Composing the output path: ".avi" beside the input or in the output
// folder, and the first free "(n)" when the name is taken.
#include "ConversionSettings.h"
#include <temp_folder.h>

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

using testing_support::TempFolder;
using tesvane::ConversionInput;
using tesvane::ConversionSettings;

// Creates the file first, because SetFileInfo refuses a path that does not exist.
ConversionInput InputAt(const TempFolder& folder, const std::string& name) {
  folder.Write(name, "movie");
  ConversionInput input;
  InputFileInfo info{};
  const std::u16string path = folder.Wide(name);
  info.pFilePath = const_cast<LPWSTR>(path.c_str());
  // EXPECT and not ASSERT, since a fatal assertion can only be used in a function that returns
  // void.
  EXPECT_EQ(input.SetFileInfo(info), S_OK);
  return input;
}

// A number in parentheses at the end of the input's name is dropped before counting starts, so
// "clip(3)" with "clip(1)" taken gives "clip(2)". Text, a leading space or a number too large
// stays part of the name, while "+2" counts as a number. A name is taken whatever the extension of
// the file that has it.
TEST(OutputNaming, NumbersTheFirstFreeName) {
  const struct {
    const char* input;
    std::vector<const char*> present;
    bool overwrite;
    const char* want;
  } cases[] = {
      {"movie.mp4", {}, false, "movie(1).avi"},  // the input itself takes "movie"
      {"movie.mp4", {}, true, "movie.avi"},
      {"clip(3).mp4", {"clip(1).avi"}, false, "clip(2).avi"},
      {"clip(x).mp4", {}, false, "clip(x)(1).avi"},
      {"a(x).mp4", {"a(x)(1).jpg"}, false, "a(x)(2).avi"},
      {"take(+2).mov", {}, false, "take(1).avi"},
      {"big(99999999999).mp4", {}, false, "big(99999999999)(1).avi"},
      {"b( 1).mp4", {}, false, "b( 1)(1).avi"},
      {"x.mp4", {"x(1)", "x(2).d/"}, false, "x(3).avi"},        // names without extension and folders count
      {"star*.mp4", {"starry(1).avi"}, false, "star*(1).avi"},  // no wildcard matching
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    TempFolder folder;
    for (const char* name : c.present) {
      const std::string n(name);
      // A trailing slash in the table asks for a folder instead of a file.
      if (n.back() == '/') {
        ::mkdir(folder.Native(n).c_str(), 0700);
      } else {
        folder.Write(n);
      }
    }
    const ConversionInput input = InputAt(folder, c.input);
    ConversionSettings settings;
    settings.overwrite = c.overwrite;
    ASSERT_TRUE(settings.ComposeOutputPath(input));
    EXPECT_EQ(settings.composedPath, folder.Wide(c.want));
  }
}

TEST(OutputNaming, OutputFolderAndFileName) {
  TempFolder in, out;
  const ConversionInput input = InputAt(in, "movie.mp4");
  ConversionSettings settings;
  // With overwriting on, no numbers are added, so the checks below see only the folder and the
  // name.
  settings.overwrite = true;

  ASSERT_EQ(settings.SetOutputFolder(out.WideFolder().c_str()), S_OK);
  ASSERT_TRUE(settings.ComposeOutputPath(input));
  EXPECT_EQ(settings.composedPath, out.Wide("movie.avi"));

  ASSERT_EQ(settings.SetOutputFileName(u"a.b"), S_OK);  // its last dotted part counts as an extension
  ASSERT_TRUE(settings.ComposeOutputPath(input));
  EXPECT_EQ(settings.composedPath, out.Wide("a.avi"));

  // A null folder goes back to the input's own folder; the file name set before stays in force.
  ASSERT_EQ(settings.SetOutputFolder(nullptr), S_OK);
  ASSERT_TRUE(settings.ComposeOutputPath(input));
  EXPECT_EQ(settings.composedPath, in.Wide("a.avi"));

  // A name never leads out of the folder.
  EXPECT_EQ(settings.SetOutputFileName(u"../evil"), E_INVALIDARG);
  EXPECT_EQ(settings.SetOutputFileName(u".."), E_INVALIDARG);
  // The refused names have left the earlier one in place.
  EXPECT_EQ(settings.outputFileName, u"a.b");
}

TEST(OutputNaming, NeverTheInputItself) {
  TempFolder folder;
  const ConversionInput input = InputAt(folder, "movie.avi");
  ConversionSettings settings;
  settings.overwrite = true;
  ASSERT_TRUE(settings.ComposeOutputPath(input));
  // Overwriting does not extend to the input: the plain name would be the input's own path, so the
  // number 1 is added.
  EXPECT_EQ(settings.composedPath, folder.Wide("movie(1).avi"));

  // Nor the input under another name.
  TempFolder out;
  // The link makes the output path differ as text while it leads to the same file, so comparing
  // path strings would not be enough to protect the input.
  ASSERT_EQ(::symlink(folder.Native("movie.avi").c_str(), out.Native("movie.avi").c_str()), 0);
  ASSERT_EQ(settings.SetOutputFolder(out.WideFolder().c_str()), S_OK);
  ASSERT_TRUE(settings.ComposeOutputPath(input));
  EXPECT_EQ(settings.composedPath, out.Wide("movie(1).avi"));
}

TEST(OutputNaming, FailsWhenEveryNumberIsTaken) {
  TempFolder folder;
  const ConversionInput input = InputAt(folder, "full.mp4");
  // Takes every number the search may try, from 1 up to and including kMaxOutputNumber.
  for (int n = 1; n <= tesvane::kMaxOutputNumber; ++n) folder.Write("full(" + std::to_string(n) + ").avi");
  ConversionSettings settings;
  EXPECT_FALSE(settings.ComposeOutputPath(input));
  // After a failure there is no path left that a caller could use by mistake.
  EXPECT_TRUE(settings.composedPath.empty());
}

TEST(OutputFolders, ChecksOfTheFolderText) {
  TempFolder folder;
  folder.Write("file");
  ConversionSettings settings;
  ASSERT_EQ(settings.Init(), S_OK);
  const std::u16string defaultTemp = settings.tempFolder;
  EXPECT_EQ(defaultTemp.back(), u'/');

  // A folder has to end in a separator, so the same existing folder is refused without it.
  std::u16string noSeparator = folder.WideFolder();
  noSeparator.pop_back();
  EXPECT_EQ(settings.SetOutputFolder(noSeparator.c_str()), E_INVALIDARG);
  // The trailing separator alone is not enough: here it follows a regular file, and in the next
  // check a folder that does not exist.
  EXPECT_EQ(settings.SetOutputFolder(folder.Wide("file/").c_str()), E_INVALIDARG);
  EXPECT_EQ(settings.SetOutputFolder(folder.Wide("missing/").c_str()), E_INVALIDARG);
  // Padded with x so that the text has 259 characters before the final slash and 260 with it. Too
  // long a text gives E_FAIL, unlike the E_INVALIDARG of the checks above.
  const std::u16string tooLong = folder.WideFolder() + std::u16string(259 - folder.WideFolder().size(), u'x') + u"/";
  ASSERT_EQ(tooLong.size(), 260u);
  EXPECT_EQ(settings.SetOutputFolder(tooLong.c_str()), E_FAIL);
  // Holds after four refusals in a row: none of them stored anything.
  EXPECT_TRUE(settings.outputFolder.empty());

  EXPECT_EQ(settings.SetTempFolder(folder.WideFolder().c_str()), S_OK);
  EXPECT_EQ(settings.tempFolder, folder.WideFolder());
  EXPECT_EQ(settings.SetTempFolder(u""), S_OK);
  EXPECT_EQ(settings.tempFolder, defaultTemp);
}

TEST(InputFile, QualifiesAndChecksThePath) {
  TempFolder folder;
  folder.Write("in.mp4");
  ConversionInput input;
  InputFileInfo info{};
  std::u16string missing = folder.Wide("gone.mp4");
  info.pFilePath = missing.data();
  EXPECT_EQ(input.SetFileInfo(info), E_INVALIDARG);
  // A refused file leaves the input without a path.
  EXPECT_TRUE(input.path.empty());

  // The folder "sub" is created before the call, so the path really leads to the file; it must be
  // stored in its shortest form, without the detour.
  std::u16string roundabout = folder.Wide("sub/../in.mp4");
  ::mkdir(folder.Native("sub").c_str(), 0700);
  info.pFilePath = roundabout.data();
  info.fileType = 0x20001301;
  info.aspectX = 16;
  info.aspectY = 9;
  info.date = 45000.5;
  ASSERT_EQ(input.SetFileInfo(info), S_OK);
  EXPECT_EQ(input.path, folder.Wide("in.mp4"));
  EXPECT_EQ(input.fileType, 0x20001301);
  EXPECT_EQ(input.aspectX, 16);
  EXPECT_TRUE(input.date.IsValid());
}

}  // namespace
