/*
 * Runs the static ZuFileOperation calls on real files: copy, move, replace, delete, trash, path
 * queries and starting programs. Most tests build a temporary folder, make one call and then
 * compare both the returned code and what is left on disk. Progress and cancelling go through
 * RecordingObserver, which the library calls back during the work and which keeps its cancel state
 * from one call to the next.
 */
#include <ZuFileOperation.h>

#include <temp_folder.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

// Each callback adds one entry to both vectors, so equal vectors mean that the base class field
// percent already held the new value when the callback ran.
class RecordingObserver : public IZuFileOpProgressObserver {
 public:
  bool OnFileOpProgress(double value) override {
    calls.push_back(value);
    stored.push_back(percent);
    // Returning true asks for a cancel. The default of -1 switches this off; with cancelAt at 50,
    // the first report of 50 or more cancels.
    return cancelAt >= 0 && value >= cancelAt;
  }
  std::vector<double> calls;
  std::vector<double> stored;  // what the library had put in percent
  double cancelAt = -1;
};

// The pattern repeats every 251 bytes, which does not divide any power of two, so blocks of such a
// size that were swapped or written twice would show up in a comparison.
std::string Big(size_t bytes) {
  std::string s(bytes, '\0');
  for (size_t i = 0; i < bytes; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

TEST(ZuFileOperationCopy, EmptyFileReportsZeroThenHundred) {
  testing_support::TempFolder dir;
  dir.Write("empty", "");
  RecordingObserver observer;
  ASSERT_EQ(ZuFileOperation::CopyFileWithProgress(dir.Wide("empty").c_str(), dir.Wide("copy").c_str(), &observer),
            ZU_OK);
  // There are no bytes to take a percentage of, yet an observer still sees a start and an end.
  EXPECT_EQ(observer.calls, (std::vector<double>{0.0, 100.0}));
  EXPECT_EQ(observer.stored, observer.calls);
  EXPECT_TRUE(dir.Exists("copy"));
}

TEST(ZuFileOperationCopy, LargeFileReportsRisingProgress) {
  testing_support::TempFolder dir;
  // The 3 extra bytes make the last block a short one for any block size that is a larger power of
  // two.
  const std::string content = Big(5 * 1024 * 1024 + 3);
  dir.Write("src", content);
  dir.Write("dst", "old");
  RecordingObserver observer;
  ASSERT_EQ(ZuFileOperation::CopyFileWithProgress(dir.Wide("src").c_str(), dir.Wide("dst").c_str(), &observer), ZU_OK);
  EXPECT_EQ(dir.Read("dst"), content);  // replaced
  // Three or more values mean that at least one report came between the first and the last.
  ASSERT_GE(observer.calls.size(), 3u);
  // Strictly rising: repeating a percentage would fail as well as going back.
  for (size_t i = 1; i < observer.calls.size(); ++i) EXPECT_GT(observer.calls[i], observer.calls[i - 1]);
  EXPECT_DOUBLE_EQ(observer.calls.back(), 100.0);
  EXPECT_EQ(observer.stored, observer.calls);
}

// A cancel removes only what the copy wrote: an existing destination stays.
TEST(ZuFileOperationCopy, CancelLeavesNoPartialFile) {
  testing_support::TempFolder dir;
  dir.Write("src", Big(6 * 1024 * 1024));
  RecordingObserver observer;
  observer.cancelAt = 50.0;
  EXPECT_EQ(ZuFileOperation::CopyFileWithProgress(dir.Wide("src").c_str(), dir.Wide("dst").c_str(), &observer),
            ZU_E_CANCELLED);
  EXPECT_FALSE(dir.Exists("dst"));
  // RecordingObserver never sets this itself; it only returned true, and the copy turned that into
  // the flag.
  EXPECT_EQ(observer.cancelRequested.load(), 1u);

  dir.Write("kept", "previous");
  // A new observer is needed, since the first one still has cancelRequested set and would stop
  // this copy before it reached 50.
  RecordingObserver again;
  again.cancelAt = 50.0;
  EXPECT_EQ(ZuFileOperation::CopyFileWithProgress(dir.Wide("src").c_str(), dir.Wide("kept").c_str(), &again),
            ZU_E_CANCELLED);
  EXPECT_EQ(dir.Read("kept"), "previous");
  // Without an observer nothing can cancel.
  EXPECT_EQ(ZuFileOperation::CopyFileWithProgress(dir.Wide("src").c_str(), dir.Wide("dst").c_str(), nullptr), ZU_OK);
}

// A cancel flag left set from before must not undo finished work or touch a
// destination the call never wrote.
TEST(ZuFileOperationCopy, StaleCancelFlagNeverDeletesData) {
  testing_support::TempFolder dir;
  dir.Write("a", "moved");
  RecordingObserver observer;
  observer.cancelRequested = 1;
  // A move that gets done reports success in spite of the flag; reporting a cancel here would tell
  // the caller that "a" is still in place.
  EXPECT_EQ(ZuFileOperation::MoveFileWithProgress(dir.Wide("a").c_str(), dir.Wide("b").c_str(), &observer), ZU_OK);
  EXPECT_EQ(dir.Read("b"), "moved");
  EXPECT_FALSE(dir.Exists("a"));

  dir.Write("existing", "untouched");
  // The missing source decides the result, not the flag, so the caller gets the real error.
  EXPECT_EQ(ZuFileOperation::CopyFileWithProgress(dir.Wide("missing").c_str(), dir.Wide("existing").c_str(), &observer),
            ZU_E_FILE_NOT_FOUND);
  EXPECT_EQ(dir.Read("existing"), "untouched");
  // A copy that the flag stops before it starts reports the cancel.
  EXPECT_EQ(ZuFileOperation::CopyFileWithProgress(dir.Wide("b").c_str(), dir.Wide("existing").c_str(), &observer),
            ZU_E_CANCELLED);
  EXPECT_EQ(dir.Read("existing"), "untouched");
}

TEST(ZuFileOperationCopy, OverwriteRules) {
  testing_support::TempFolder dir;
  dir.Write("a", "A");
  dir.Write("b", "B");
  EXPECT_EQ(ZuFileOperation::TransferNoOverwrite(dir.Wide("a").c_str(), dir.Wide("b").c_str(), false),
            ZU_E_ALREADY_EXISTS);
  // Both refused calls must also leave the source in place, because "a" is used again below.
  EXPECT_EQ(ZuFileOperation::TransferNoOverwrite(dir.Wide("a").c_str(), dir.Wide("b").c_str(), true),
            ZU_E_ALREADY_EXISTS);
  EXPECT_EQ(dir.Read("b"), "B");
  // With false the source stays: the move further down still finds "a".
  EXPECT_EQ(ZuFileOperation::TransferNoOverwrite(dir.Wide("a").c_str(), dir.Wide("c").c_str(), false), ZU_OK);
  EXPECT_EQ(dir.Read("c"), "A");
  // Unlike TransferNoOverwrite, this replaces an existing "b".
  EXPECT_EQ(ZuFileOperation::MoveFileWithProgress(dir.Wide("a").c_str(), dir.Wide("b").c_str(), nullptr), ZU_OK);
  EXPECT_EQ(dir.Read("b"), "A");
  EXPECT_EQ(ZuFileOperation::CopyFile(dir.Wide("b").c_str(), dir.Wide("c").c_str(), false, nullptr), ZU_OK);
  EXPECT_EQ(ZuFileOperation::MoveFile(dir.Wide("c").c_str(), dir.Wide("d").c_str(), false, nullptr), ZU_OK);
  EXPECT_EQ(dir.Read("d"), "A");
}

TEST(ZuFileOperationCopy, ThroughTheShellWithARename) {
  testing_support::TempFolder dir;
  dir.MakeFolder("out");
  dir.Write("photo.jpg", "P");
  ASSERT_EQ(
      ZuFileOperation::CopyFile(dir.Wide("photo.jpg").c_str(), dir.Wide("out/renamed.jpg").c_str(), true, nullptr),
      ZU_OK);
  EXPECT_EQ(dir.Read("out/renamed.jpg"), "P");
  // The copy must end up under the new name only, with nothing left under the source's name.
  EXPECT_FALSE(dir.Exists("out/photo.jpg"));
  // An unrelated file of the source's name in the folder is not overwritten.
  dir.Write("out/photo.jpg", "unrelated");
  // The target x.jpg is free, but the shell route still fails when the folder already holds a file
  // with the source's name. Callers have to expect this failure even for a new target name.
  EXPECT_EQ(ZuFileOperation::CopyFile(dir.Wide("photo.jpg").c_str(), dir.Wide("out/x.jpg").c_str(), true, nullptr),
            ZU_E_COPY_FAILED);
  EXPECT_EQ(dir.Read("out/photo.jpg"), "unrelated");
  ::unlink(dir.Native("out/photo.jpg").c_str());
  // The unrelated file was unlinked just above; while it was there, the source's name was taken in
  // that folder.
  ASSERT_EQ(ZuFileOperation::MoveFile(dir.Wide("photo.jpg").c_str(), dir.Wide("out/moved.jpg").c_str(), true, nullptr),
            ZU_OK);
  EXPECT_FALSE(dir.Exists("photo.jpg"));
  EXPECT_EQ(dir.Read("out/moved.jpg"), "P");
  // An empty list is an error, not a success with nothing to do.
  EXPECT_EQ(ZuFileOperation::ShellCopyList({}, dir.Wide("out").c_str()), ZU_E_OUT_OF_MEMORY);
}

TEST(ZuFileOperationReplaceMove, RetriesWhileTheTargetIsDenied) {
  testing_support::TempFolder dir;
  dir.Write("src", "S");
  dir.MakeFolder("target");  // a folder cannot be replaced: denied every time
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ZuFileOperation::ReplaceMove(dir.Wide("src").c_str(), dir.Wide("target").c_str()), ZU_E_ACCESS_DENIED);
  // Nine pauses in 2700 ms make 300 ms each, so a lasting denial holds the caller up for almost
  // three seconds.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2700));  // nine pauses at least
  // Released while it retries: the rename goes through.
  std::thread release([&] {
    // 400 ms falls after the first 300 ms pause and long before the last one, so the call is
    // denied at first and then succeeds.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ::rmdir(dir.Native("target").c_str());
  });
  EXPECT_EQ(ZuFileOperation::ReplaceMove(dir.Wide("src").c_str(), dir.Wide("target").c_str()), ZU_OK);
  // The thread uses dir by reference and must end before dir does. The check above is an EXPECT so
  // that a failure still reaches this join; destroying a joinable thread would terminate the
  // process.
  release.join();
  EXPECT_EQ(dir.Read("target"), "S");
  // Any other error ends at once.
  EXPECT_EQ(ZuFileOperation::ReplaceMove(dir.Wide("missing").c_str(), dir.Wide("x").c_str()), ZU_E_FILE_NOT_FOUND);
}

TEST(ZuFileOperationDelete, FilesListsAndTrash) {
  testing_support::TempFolder dir;
  dir.Write("ro", "x");
  ::chmod(dir.Native("ro").c_str(), 0444);
  // The read-only mode does not protect the file from being deleted.
  EXPECT_EQ(ZuFileOperation::DeleteFile(dir.Wide("ro").c_str()), ZU_OK);
  EXPECT_EQ(ZuFileOperation::DeleteFile(dir.Wide("ro").c_str()), ZU_E_FILE_NOT_FOUND);
  dir.MakeFolder("folder");
  EXPECT_EQ(ZuFileOperation::DeleteFile(dir.Wide("folder").c_str()), ZU_E_ACCESS_DENIED);

  dir.Write("1", "");
  dir.Write("3", "");
  RecordingObserver observer;
  EXPECT_EQ(ZuFileOperation::DeleteList({ZuString(dir.Wide("1").c_str()), dir.Wide("2").c_str(), dir.Wide("3").c_str()},
                                        false, false, &observer),
            ZU_E_FILE_NOT_FOUND);
  EXPECT_FALSE(dir.Exists("1"));
  EXPECT_TRUE(dir.Exists("3"));  // stopped at the first error
  EXPECT_EQ(observer.itemsTotal, 3u);
  // The failed item counts as done: "1" was deleted and "2" was tried, while "3" was never
  // reached.
  EXPECT_EQ(observer.itemsDone, 2u);
  // Progress starts over for each item, so two attempted items give two runs from 0 to 100.
  EXPECT_EQ(observer.calls, (std::vector<double>{0.0, 100.0, 0.0, 100.0}));
  EXPECT_EQ(ZuFileOperation::DeleteList({ZuString(dir.Wide("3").c_str())}, false, true, nullptr), ZU_OK);
  EXPECT_FALSE(dir.Exists("3"));

  const char* saved = std::getenv("XDG_DATA_HOME");
  // The text is copied because the pointer from getenv may no longer be valid after setenv.
  const std::string restore = saved ? saved : "";
  ::setenv("XDG_DATA_HOME", dir.Native("data").c_str(), 1);
  dir.Write("trashme", "t");
  EXPECT_EQ(ZuFileOperation::Delete(dir.Wide("trashme").c_str(), true), ZU_OK);
  // The trash lies below XDG_DATA_HOME, so pointing that into the temporary folder keeps the
  // user's own trash out of the test.
  EXPECT_EQ(dir.Read("data/Trash/files/trashme"), "t");
  EXPECT_EQ(ZuFileOperation::RecycleFile(dir.Wide("trashme").c_str()), ZU_E_DELETE_FAILED);
  // The environment belongs to the whole process. An unset variable is unset again and not left as
  // an empty one.
  if (saved) {
    ::setenv("XDG_DATA_HOME", restore.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
}

TEST(ZuFileOperationTests, PathsAsTheyStand) {
  testing_support::TempFolder dir;
  dir.Write("a*b", "");
  dir.Write(".dot", "");
  dir.MakeFolder("sub");
  // Starts as true so that the check below proves the call wrote false.
  bool isDirectory = true;
  EXPECT_TRUE(ZuFileOperation::Exists(dir.Wide("a*b").c_str(), &isDirectory));
  EXPECT_FALSE(isDirectory);
  EXPECT_FALSE(ZuFileOperation::Exists(dir.Wide("*").c_str(), nullptr));  // no pattern matching
  EXPECT_TRUE(ZuFileOperation::IsFile(dir.Wide("a*b").c_str()));
  EXPECT_FALSE(ZuFileOperation::IsFile(dir.Wide("sub").c_str()));
  EXPECT_TRUE(ZuFileOperation::IsDirectory(dir.Wide("sub").c_str()));
  EXPECT_TRUE(ZuFileOperation::Exists(u"/", nullptr));
  EXPECT_TRUE(ZuFileOperation::IsDirectory(u"/"));
  EXPECT_FALSE(ZuFileOperation::IsHidden(u"/"));
  EXPECT_TRUE(ZuFileOperation::IsHidden(dir.Wide(".dot").c_str()));
  EXPECT_FALSE(ZuFileOperation::IsHidden(dir.Wide("a*b").c_str()));
  EXPECT_EQ(ZuFileOperation::SetHidden(dir.Wide(".dot").c_str()), ZU_OK);
  // Hidden means a leading dot in the name. SetHidden does not rename, so it succeeds only where
  // the name already has the dot.
  EXPECT_EQ(ZuFileOperation::SetHidden(dir.Wide("a*b").c_str()), ZU_E_ACCESS_DENIED);
  EXPECT_EQ(ZuFileOperation::SetHidden(dir.Wide("missing").c_str()), ZU_E_FILE_NOT_FOUND);
}

TEST(ZuFileOperationTests, SameTitleFile) {
  testing_support::TempFolder dir;
  dir.Write("Photo.JPG", "");
  dir.MakeFolder("clip");
  dir.Write("a[1].mov", "");
  // Names are compared without extension and without regard to case: photo.mov has the title
  // "photo", which Photo.JPG shares. The path asked about need not exist.
  EXPECT_TRUE(ZuFileOperation::HasSameTitleFile(dir.Wide("photo.mov").c_str()));
  EXPECT_FALSE(ZuFileOperation::HasSameTitleFile(dir.Wide("other.mov").c_str()));
  EXPECT_FALSE(ZuFileOperation::HasSameTitleFile(dir.Wide("clip.avi").c_str()));  // a folder does not count
  EXPECT_TRUE(ZuFileOperation::HasSameTitleFile(dir.Wide("a[1].jpg").c_str()));
  // Read as a pattern, a?1? would match a[1], so this fails if titles are ever handed to a
  // wildcard search.
  EXPECT_FALSE(ZuFileOperation::HasSameTitleFile(dir.Wide("a?1?.jpg").c_str()));  // titles are not patterns
}

TEST(ZuFileOperationRun, ProgramsAndTheirLimits) {
  const ZuString child = ZuString(win32::PathFromNative(RAVELIN_TEST_BIN_DIR "/zufile_child").c_str());
  DWORD code = 0;
  ASSERT_EQ(ZuFileOperation::RunProgram(child, u"exit 7", &code), ZU_OK);
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(ZuFileOperation::RunProgram(child, u"exit 0", nullptr), ZU_OK);  // returns at once
  EXPECT_EQ(ZuFileOperation::RunProgram(u"/nonexistent/tool", u"", &code), ZU_E_FAIL);
  // A double quote in the program path is an invalid argument, unlike the failure to start a
  // missing program above.
  EXPECT_EQ(ZuFileOperation::RunProgram(u"/tmp/a\"b", u"", &code), ZU_E_INVALID_ARG);
  // The limit counts program and arguments together.
  std::u16string padding(32640 - child.GetLength() - 6, u' ');
  // The padding is what remains of 32640 after the path and the 6 characters of "exit 3", so the
  // two together come to exactly 32640, which is refused.
  ZuString arguments = ZuString((u"exit 3" + padding).c_str());
  EXPECT_EQ(ZuFileOperation::RunProgram(child, arguments, &code), ZU_E_INVALID_ARG);
  // One blank less makes 32639, which is accepted, and the child still returns 3 despite the
  // trailing blanks.
  arguments = ZuString((u"exit 3" + padding.substr(1)).c_str());
  ASSERT_EQ(ZuFileOperation::RunProgram(child, arguments, &code), ZU_OK);
  EXPECT_EQ(code, 3u);
}

}  // namespace
