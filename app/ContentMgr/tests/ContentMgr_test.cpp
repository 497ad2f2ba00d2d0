// The job manager through the real dialog, on a real FAT drive: what reaches
// the drive, what the dialog is told, and how each failure ends the job.
#include "job_window.h"

#include <StartUp.h>
#include <ZuSystem.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace jobtest;

TEST_F(JobWorld, PhotosAndAConvertedMovieReachTheDriveAndASecondRunTakesNewNames) {
  const ContentItem a = Photo(1, "beach.jpg", "red");
  const ContentItem b = Photo(2, "dunes.JPG", "blue");
  const ContentItem clip = Movie(3, "clip.mts");
  const std::string beach = ReadAll(N(a.sourcePath)), dunes = ReadAll(N(b.sourcePath));
  const std::string clipSource = ReadAll(N(clip.sourcePath));
  RunJob({a, b, clip});

  // Photos byte for byte under their own names; the movie as the engine
  // wrote it, named .avi; nothing else.
  EXPECT_EQ(Names(Drive()), (std::vector<std::string>{"beach.jpg", "clip.avi", "dunes.JPG"}));
  EXPECT_EQ(ReadAll(Drive("beach.jpg")), beach);
  EXPECT_EQ(ReadAll(Drive("dunes.JPG")), dunes);
  EXPECT_EQ(ReadAll(Drive("clip.avi")), ReadAll(folder_.Native("engine-output.avi")));
  // The engine was asked for the wide box at 30 fps into the working folder.
  EXPECT_EQ(engine_->lastProperty.width, 704);
  EXPECT_EQ(engine_->lastProperty.height, 396);
  EXPECT_EQ(engine_->lastProperty.framerate, 30000);
  EXPECT_EQ(engine_->lastProperty.bitrate, 500000);
  EXPECT_EQ(engine_->lastProperty.fileType, 0x20001203);
  EXPECT_TRUE(engine_->lastInput.path == clip.sourcePath);
  EXPECT_EQ(WorkingFiles(), std::vector<std::string>{});

  // The dialog heard the job start, the counts, the conversion rising to
  // 100 and the result, then the idle prompt.
  ASSERT_GE(told_.size(), 5u);
  EXPECT_EQ(told_[0].element, 0);
  EXPECT_EQ(told_[0].value, 1);
  EXPECT_EQ(told_[1].element, 1);
  EXPECT_EQ(told_[1].value, 1);
  const std::vector<std::string> status = Texts(9);
  const std::vector<std::string> want = {"Copying item 1 of 3...",
                                         "Copying item 2 of 3...",
                                         "Converting (0%) movie 3 of 3...",
                                         "Converting (50%) movie 3 of 3...",
                                         "Converting (100%) movie 3 of 3...",
                                         "Copying (0%) item 3 of 3..."};
  size_t at = 0;
  for (const std::string& text : status) {
    if (at < want.size() && text == want[at]) ++at;
  }
  EXPECT_EQ(at, want.size()) << ::testing::PrintToString(status);
  EXPECT_EQ(Texts(10), std::vector<std::string>{"3 items copied."});
  EXPECT_EQ(status.back(), Ui(Str_MainDropHere));
  // More than one written: a redraw, and the picture picked once at the end.
  EXPECT_TRUE(WasTold(14, 0));
  EXPECT_EQ(Count(15), 1);
  EXPECT_TRUE(WasTold(5, 0));
  EXPECT_TRUE(WasTold(7, 0));
  // The bar: 0 .. 300, a step per item, back to 0.
  EXPECT_EQ(range_, 300);
  EXPECT_NE(std::find(positions_.begin(), positions_.end(), 100), positions_.end());
  EXPECT_NE(std::find(positions_.begin(), positions_.end(), 250), positions_.end());  // half of the movie
  EXPECT_NE(std::find(positions_.begin(), positions_.end(), 300), positions_.end());
  EXPECT_EQ(positions_.back(), 0);
  EXPECT_FALSE(state_->jobRunning);
  EXPECT_FALSE(state_->pollSuspended);
  EXPECT_EQ(state_->JobTotalCount(), 0u);

  // The same again: "(1)" names, nothing overwritten, sources unchanged.
  told_.clear();
  RunJob({a, b, clip});
  EXPECT_EQ(Names(Drive()), (std::vector<std::string>{"beach(1).jpg", "beach.jpg", "clip(1).avi", "clip.avi",
                                                      "dunes(1).JPG", "dunes.JPG"}));
  EXPECT_EQ(ReadAll(Drive("beach.jpg")), beach);
  EXPECT_EQ(ReadAll(Drive("beach(1).jpg")), beach);
  EXPECT_EQ(ReadAll(Drive("dunes(1).JPG")), dunes);
  EXPECT_EQ(ReadAll(N(a.sourcePath)), beach);
  EXPECT_EQ(ReadAll(N(clip.sourcePath)), clipSource);
  EXPECT_EQ(Texts(10), std::vector<std::string>{"3 items copied."});
}

TEST_F(JobWorld, ANameTakenInAnotherCaseOrByAFolderIsNotReplacedOrCountedAsTheItem) {
  // FAT matches names without regard to case; a folder takes a name too.
  ASSERT_TRUE(Shell("mkdir -p '" + Drive("beach.jpg.d") + "'"));
  ASSERT_TRUE(Shell("mkdir -p '" + Drive("Clip.avi") + "'"));
  std::ofstream(Drive("BEACH.JPG"), std::ios::binary) << "the user's own photo";
  std::ofstream(Drive("CLIP(1).AVI"), std::ios::binary) << "the user's own movie";
  const ContentItem a = Photo(1, "beach.jpg");
  const ContentItem clip = Movie(2, "clip.mts");
  RunJob({a, clip});
  EXPECT_EQ(ReadAll(Drive("BEACH.JPG")), "the user's own photo");
  EXPECT_EQ(ReadAll(Drive("beach(1).jpg")), ReadAll(N(a.sourcePath)));
  EXPECT_EQ(ReadAll(Drive("CLIP(1).AVI")), "the user's own movie");
  EXPECT_EQ(ReadAll(Drive("clip(2).avi")), ReadAll(folder_.Native("engine-output.avi")));
  struct stat st {};
  ASSERT_EQ(::stat(Drive("Clip.avi").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(Texts(10), std::vector<std::string>{"2 items copied."});
}

TEST_F(JobWorld, OnePhotoWrittenPicksTheAnimationAndItemsDroppedInTheFinalPauseStartAnotherCycle) {
  Mgr()->SetPauses(5, 400);
  const ContentItem a = Photo(1, "one.jpg");
  const ContentItem b = Photo(2, "two.jpg", "green");
  bool dropped = false;
  onTold = [&](const Told& t) {
    // The final text of the first cycle: the user drops another item.
    if (t.element == 10 && !dropped) {
      dropped = true;
      ContentItemMap more{{b.key, b}};
      state_->StartConversion(more);
    }
  };
  RunJob({a});
  ASSERT_TRUE(dropped);
  EXPECT_EQ(Names(Drive()), (std::vector<std::string>{"one.jpg", "two.jpg"}));
  // Each cycle counted on its own: one item written each time.
  EXPECT_EQ(Texts(10), (std::vector<std::string>{"1 items copied.", "1 items copied."}));
  // One written: the picture is picked with the result too, not only at
  // the end.
  EXPECT_GE(Count(15), 2);
  EXPECT_FALSE(WasTold(14, 0));
  EXPECT_FALSE(Mgr()->IsRunning());
  EXPECT_EQ(state_->JobTotalCount(), 0u);
}

// The JPEG with an EXIF segment asking for a quarter turn (orientation 6)
// put in right after the start of the picture.
std::string WithOrientation6(const std::string& jpeg) {
  const unsigned char app1[] = {0xFF, 0xE1, 0x00, 0x22, 'E',  'x',  'i',  'f',  0,    0,    'M',  'M',
                                0x00, 0x2A, 0x00, 0x00, 0x00, 0x08, 0x00, 0x01, 0x01, 0x12, 0x00, 0x03,
                                0x00, 0x00, 0x00, 0x01, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  return jpeg.substr(0, 2) + std::string(reinterpret_cast<const char*>(app1), sizeof app1) + jpeg.substr(2);
}

// Width and height from the frame header of a JPEG; 0 x 0 when none.
std::pair<int, int> JpegSize(const std::string& b) {
  size_t at = 2;
  while (at + 9 < b.size() && static_cast<unsigned char>(b[at]) == 0xFF) {
    const auto marker = static_cast<unsigned char>(b[at + 1]);
    const size_t length = (static_cast<unsigned char>(b[at + 2]) << 8) | static_cast<unsigned char>(b[at + 3]);
    if (marker >= 0xC0 && marker <= 0xC2) {
      return {(static_cast<unsigned char>(b[at + 7]) << 8) | static_cast<unsigned char>(b[at + 8]),
              (static_cast<unsigned char>(b[at + 5]) << 8) | static_cast<unsigned char>(b[at + 6])};
    }
    at += 2 + length;
  }
  return {0, 0};
}

TEST_F(JobWorld, APhotoTurnedSidewaysIsWrittenUprightAndAnUprightOneAsItIs) {
  const ContentItem upright = Photo(1, "upright.jpg");
  const ContentItem turned = Photo(2, "turned.jpg", "yellow");
  const std::string source = WithOrientation6(ReadAll(N(turned.sourcePath)));
  std::ofstream(N(turned.sourcePath), std::ios::binary) << source;
  ZuString probe;
  if (TurnPhotoUpright(turned.sourcePath, u"probe", &probe) != UprightResult::kWritten) {
    GTEST_SKIP() << "photos are not turned upright in this build";
  }
  ASSERT_EQ(::unlink(N(probe).c_str()), 0);
  RunJob({upright, turned});
  EXPECT_EQ(ReadAll(Drive("upright.jpg")), ReadAll(N(upright.sourcePath)));
  const std::string written = ReadAll(Drive("turned.jpg"));
  EXPECT_NE(written, source);
  EXPECT_EQ(JpegSize(source), (std::pair<int, int>{64, 48}));
  EXPECT_EQ(JpegSize(written), (std::pair<int, int>{48, 64}));
  EXPECT_EQ(ReadAll(N(turned.sourcePath)), source);
  EXPECT_EQ(WorkingFiles(), std::vector<std::string>{});
  EXPECT_EQ(Texts(10), std::vector<std::string>{"2 items copied."});
}

TEST_F(JobWorld, AMovieGoesWithItsThumbnailWhichNeverReplacesAPhotoOfItsName) {
  // The user's photo on the frame under the movie's title; FAT matches
  // clip.JPG to it.
  ASSERT_TRUE(Shell("mkdir -p '" + Drive() + "'"));
  std::ofstream(Drive("clip.jpg"), std::ios::binary) << "the user's photo";
  const std::string path = folder_.Native("clip.avi");
  ASSERT_TRUE(MakeMjpegAvi(path));
  // The movie reader's helper is in the program's folder, not the tests'.
  const std::u16string bin = win32::PathFromNative(RAVELIN_BIN_DIR "/");
  std::copy(bin.begin(), bin.end(), ZuGetLibrarySettings()->dllFolder);
  ZuGetLibrarySettings()->dllFolder[bin.size()] = u'\0';
  struct Reset {
    ~Reset() { ZuGetLibrarySettings()->dllFolder[0] = u'\0'; }
  } reset;
  ZuString probe;
  if (!MakeJpegThumbnail(Z(path), 1, &probe)) GTEST_SKIP() << "no movie thumbnails in this build";
  ASSERT_EQ(::unlink(N(probe).c_str()), 0);
  RunJob({Item(1, path, 0x20001203, true, true)});
  EXPECT_EQ(ReadAll(Drive("clip.jpg")), "the user's photo");
  EXPECT_EQ(Names(Drive()), (std::vector<std::string>{"clip(1).JPG", "clip(1).avi", "clip.jpg"}));
  EXPECT_EQ(JpegSize(ReadAll(Drive("clip(1).JPG"))), (std::pair<int, int>{160, 90}));
  EXPECT_EQ(WorkingFiles(), std::vector<std::string>{});
}

// Failure legs: each ends as it should, leaves nothing partial on the drive
// and loses nothing at the source.

TEST_F(JobWorld, ADriveUnmountedBeforeTheSecondItemEndsTheJobAndWritesNothingBesideIt) {
  const ContentItem a = Photo(1, "a.jpg"), b = Photo(2, "b.jpg"), c = Photo(3, "c.jpg");
  onPosition = [&](int pos) {
    // The first item is written: the frame is pulled out.
    if (pos == 100 && volume_ != nullptr) volume_->Unmount();
  };
  RunJob({a, b, c});
  EXPECT_EQ(Texts(10), std::vector<std::string>{Ui(JobText_MainNotFindDrive)});
  EXPECT_TRUE(WasTold(20, 0));
  EXPECT_FALSE(state_->driveAvailable);
  // Nothing reached the folder under the mount point.
  EXPECT_EQ(Names(point_->Path()), std::vector<std::string>{});
  // The frame again: only the first photo, whole.
  ASSERT_TRUE(volume_->Mount(point_->Path()));
  EXPECT_EQ(Names(Drive()), std::vector<std::string>{"a.jpg"});
  EXPECT_EQ(ReadAll(Drive("a.jpg")), ReadAll(N(a.sourcePath)));
  EXPECT_TRUE(Shell("test -s '" + N(b.sourcePath) + "' && test -s '" + N(c.sourcePath) + "'"));
  EXPECT_EQ(state_->JobTotalCount(), 0u);
}

TEST_F(JobWorld, ADrivePulledOutDuringACopyEndsTheJobAndLeavesNoPartOfTheFile) {
  const std::string big = folder_.Native("big.avi");
  WriteBytes(big, 6u << 20, 'q');
  const ContentItem movie = Item(1, big, 0x20001203, true, false);
  const ContentItem after = Photo(2, "after.jpg");
  bool pulled = false;
  onTold = [&](const Told& t) {
    // Part of the movie is on the drive: it is pulled out (a lazy unmount,
    // as a disk that goes away under open files).
    if (!pulled && t.element == 9 && t.text.rfind("Copying (", 0) == 0 && t.text.rfind("Copying (0%)", 0) != 0) {
      pulled = Shell("fusermount -uz '" + point_->Path() + "'");
    }
  };
  RunJob({movie, after});
  ASSERT_TRUE(pulled);
  volume_->Unmount();
  EXPECT_EQ(Texts(10), std::vector<std::string>{Ui(JobText_MainNotFindDrive)});
  EXPECT_TRUE(WasTold(20, 0));
  EXPECT_EQ(Names(point_->Path()), std::vector<std::string>{});
  ASSERT_TRUE(volume_->Mount(point_->Path()));
  EXPECT_EQ(Names(Drive()), std::vector<std::string>{});
  EXPECT_EQ(ReadAll(big).size(), 6u << 20);
}

TEST_F(SmallJobWorld, AFullDriveEndsTheJobWithNothingPartialLeft) {
  struct Case {
    const char* name;
    bool photoFirst;
    std::string finalText;
    bool error;
  };
  const Case cases[] = {
      {"nothing written before", false, Ui(JobText_MainNotSpace), true},
      {"a photo written before", true, "1 items copied.", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    told_.clear();
    ASSERT_TRUE(Shell("rm -rf '" + Drive() + "'"));
    const ContentItem photo = Photo(1, "small.jpg");
    const std::string big = folder_.Native("big.avi");
    WriteBytes(big, 1500 * 1024, 'b');
    ContentItem movie = Item(k.photoFirst ? 2 : 0, big, 0x20001203, true, false);
    const ContentItem after = Photo(5, "after.jpg", "white");
    RunJob({photo, movie, after});
    if (!k.photoFirst) {
      // The photo (key 1) came after the big movie (key 0): the job ended
      // at the movie.
      EXPECT_EQ(Names(Drive()), std::vector<std::string>{});
    } else {
      EXPECT_EQ(Names(Drive()), std::vector<std::string>{"small.jpg"});
    }
    EXPECT_EQ(Texts(10), std::vector<std::string>{k.finalText});
    EXPECT_EQ(WasTold(3, 1), k.error);
    EXPECT_EQ(ReadAll(big).size(), 1500u * 1024);
  }
}

TEST_F(JobWorld, UnreadableSourcesFailTheirItemAndTheRestIsWritten) {
  const ContentItem good = Photo(1, "good.jpg");
  const ContentItem gone = Item(2, folder_.Native("gone.jpg"), 0x10000100, false, false);
  folder_.MakeFolder("folder.jpg");
  const ContentItem folderItem = Item(3, folder_.Native("folder.jpg"), 0x10000100, false, false);
  ContentItem refused = Photo(4, "refused.jpg");
  refused.unsupported = 1;
  // A name the frame's paths cannot hold: more than 255 units from its
  // root on.
  const ContentItem tooLong = Photo(5, std::string(246, 'n') + ".jpg");
  RunJob({good, gone, folderItem, refused, tooLong});
  EXPECT_EQ(Names(Drive()), std::vector<std::string>{"good.jpg"});
  const std::vector<std::string> status = Texts(9);
  EXPECT_EQ(std::count(status.begin(), status.end(), Ui(JobText_MainCanntWrite)), 3)
      << ::testing::PrintToString(status);
  EXPECT_EQ(std::count(status.begin(), status.end(), Ui(JobText_MainTypeErr)), 1);
  EXPECT_EQ(Texts(10), std::vector<std::string>{"1 items copied, 4 could not be copied."});
  EXPECT_EQ(range_, 500);
  EXPECT_NE(std::find(positions_.begin(), positions_.end(), 500), positions_.end());
}

TEST_F(JobWorld, AMovieTheEngineCannotConvertIsNotWrittenAndTheNextItemIs) {
  engine_->script = {FakeEngine::Ending::kFail};
  const ContentItem clip = Movie(1, "broken.mts");
  const ContentItem photo = Photo(2, "after.jpg");
  RunJob({clip, photo});
  EXPECT_EQ(Names(Drive()), std::vector<std::string>{"after.jpg"});
  const std::vector<std::string> status = Texts(9);
  EXPECT_NE(std::find(status.begin(), status.end(), Ui(JobText_MainConvertErr)), status.end());
  EXPECT_EQ(Texts(10), std::vector<std::string>{"1 items copied, 1 could not be copied."});
  // The engine's half-written file went with the item; the source stays.
  EXPECT_EQ(WorkingFiles(), std::vector<std::string>{});
  EXPECT_EQ(ReadAll(N(clip.sourcePath)).size(), 3000u);
}

TEST_F(JobWorld, AConversionGivenUpOrEndedTwiceDoesNotDecideTheNextOne) {
  struct Case {
    const char* name;
    FakeEngine::Ending first;
    std::vector<std::string> written;
    std::string finalText;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      // Started, but its output cannot be had: stopped, not written.
      {"given up",
       FakeEngine::Ending::kNoOutputPath,
       {"second.avi"},
       "1 items copied, 1 could not be copied.",
       {"Start", "Stop", "Start"}},
      // Completed, then a stop's end comes too: the next one is its own.
      {"ended twice",
       FakeEngine::Ending::kCompleteThenStopped,
       {"first.avi", "second.avi"},
       "2 items copied.",
       {"Start", "Start"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(Shell("rm -rf '" + Drive() + "'"));
    told_.clear();
    engine_->calls.clear();
    engine_->script = {k.first, FakeEngine::Ending::kComplete};
    RunJob({Movie(1, "first.mts"), Movie(2, "second.mts")});
    EXPECT_EQ(Names(Drive()), k.written);
    EXPECT_EQ(ReadAll(Drive("second.avi")), ReadAll(folder_.Native("engine-output.avi")));
    EXPECT_EQ(Texts(10), std::vector<std::string>{k.finalText});
    EXPECT_EQ(engine_->calls, k.calls);
    EXPECT_EQ(WorkingFiles(), std::vector<std::string>{});
  }
}

TEST_F(JobWorld, ClosingInTheMiddleOfAConversionStopsItAndTheWorkerWithinItsBound) {
  engine_->script = {FakeEngine::Ending::kUntilStopped};
  const ContentItem clip = Movie(1, "long.mts");
  const ContentItem photo = Photo(2, "later.jpg");
  ContentItemMap map{{clip.key, clip}, {photo.key, photo}};
  state_->StartConversion(map);
  ASSERT_TRUE(PumpUntil(
      [&] {
        const std::vector<std::string> s = Texts(9);
        return !s.empty() && s.back() == "Converting (50%) movie 1 of 2...";
      },
      30000));
  ASSERT_TRUE(Mgr()->IsRunning());
  // The close asks first (a box that answers OK here), then cancels.
  const auto start = std::chrono::steady_clock::now();
  SendMessageW(dialog_, WM_CLOSE, 0, 0);
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_FALSE(Mgr()->IsRunning());
  EXPECT_LT(took, 3000);
  EXPECT_TRUE(state_->closing);
  EXPECT_EQ(engine_->calls, (std::vector<std::string>{"Start", "Stop"}));
  EXPECT_EQ(Names(Drive()), std::vector<std::string>{});
  EXPECT_EQ(WorkingFiles(), std::vector<std::string>{});
  EXPECT_EQ(ReadAll(N(clip.sourcePath)).size(), 3000u);
  EXPECT_TRUE(Shell("test -s '" + N(photo.sourcePath) + "'"));
}

TEST_F(JobWorld, ClosingDuringTheFinalPauseEndsTheWorkerWithinItsBound) {
  Mgr()->SetPauses(5, 5000);
  const ContentItem photo = Photo(1, "last.jpg");
  ContentItemMap map{{photo.key, photo}};
  state_->StartConversion(map);
  ASSERT_TRUE(PumpUntil([&] { return !Texts(10).empty(); }, 30000));
  const auto start = std::chrono::steady_clock::now();
  SendMessageW(dialog_, WM_CLOSE, 0, 0);
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_FALSE(Mgr()->IsRunning());
  // The 500 ms of the close, then the worker leaves its pause at once.
  EXPECT_LT(took, 2000);
  EXPECT_EQ(Names(Drive()), std::vector<std::string>{"last.jpg"});
}

TEST_F(JobWorld, TheBrowserEndingDuringAJobClosesTheWindowAfterAsking) {
  // A stand-in browser process under a name of its own.
  const std::string browser = folder_.Native("ravelin-job-browser");
  ASSERT_TRUE(Shell("cp /bin/sleep '" + browser + "'"));
  const pid_t child = fork();
  if (child == 0) {
    execl(browser.c_str(), browser.c_str(), "60", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(child, 0);
  GetStartupState().suiteBrowserExe = u"ravelin-job-browser";
  ASSERT_TRUE(PumpUntil(
      [&] {
        Mgr()->CheckSuiteBrowserProcess();
        return Mgr()->IsSuiteBrowserRunning() == 1;
      },
      10000));
  engine_->script = {FakeEngine::Ending::kUntilStopped};
  ContentItemMap map{{1, Movie(1, "long.mts")}};
  state_->StartConversion(map);
  ASSERT_TRUE(PumpUntil([&] { return state_->jobRunning.load(); }, 30000));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  // Timer 2 sees it go and closes the window (the question answers OK here).
  EXPECT_TRUE(PumpUntil([&] { return state_->closing.load(); }, 10000));
  EXPECT_TRUE(PumpUntil([&] { return !Mgr()->IsRunning(); }, 5000));
  EXPECT_EQ(engine_->calls, (std::vector<std::string>{"Start", "Stop"}));
  EXPECT_EQ(Names(Drive()), std::vector<std::string>{});
  GetStartupState().suiteBrowserExe.clear();
}

TEST(ContentMgrNames, CopyCountersStayWithinTheirRange) {
  struct Case {
    const char16_t* name;
    int n;
    bool appended;
    const char16_t* result;
  };
  const Case cases[] = {
      {u"clip", 1, true, u"clip(1)"},
      {u"clip", 10000, true, u"clip(10000)"},
      {u"clip", 10001, false, u"clip"},
      {u"clip", 0, false, u"clip"},
      {u"", 3, false, u""},
      {u"clip(1)", 2, true, u"clip(1)(2)"},
      {u"clip", 65537, true, u"clip(1)"},  // the counter is taken as 16 bits
  };
  for (const Case& c : cases) {
    ZuString name(c.name);
    EXPECT_EQ(CContentMgr::AppendCopyCounter(name, c.n), c.appended) << c.n;
    EXPECT_TRUE(name == ZuString(c.result)) << c.n;
  }
}

}  // namespace
