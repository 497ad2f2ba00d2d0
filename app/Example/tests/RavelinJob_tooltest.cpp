// The whole job through the real program: the built-in example is sent from
// the suite's browser (the stand-in) to Ravelin on a private X server, which
// converts the movies with its engine, turns the photos upright and writes
// everything to a FAT image mounted through FUSE as the frame's drive. Every
// file on the drive is checked with ffprobe and exiftool, and a second run
// of the same selection must add "(1)" names and overwrite nothing.
#include "ExampleSet.h"

#include <DriveChoice.h>

#include <ZuImageIoJpeg.h>
#include <ZuPixmap.h>
#include <mounted_volume.h>
#include <program_folder.h>
#include <win32/unicode.h>
#include <xvfb_display.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using apptest::ProgramFolder;

constexpr char kLabel[] = "FRAME";

// Binary mode keeps the bytes as they are, which the copy comparisons rely on. A file that cannot
// be opened reads as an empty string, so a missing file shows up as a failed comparison with its
// source.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Only standard output is returned. The command's own errors go to /dev/null and its exit status
// is not looked at, so a tool that fails yields empty text and the checks on the fields it should
// have printed fail.
std::string Output(const std::string& command) {
  std::string text;
  if (FILE* p = popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) text.append(buffer, n);
    pclose(p);
  }
  return text;
}

// "key=value" or "Tag: value" lines.
std::map<std::string, std::string> Fields(const std::string& text, const std::string& separator) {
  std::map<std::string, std::string> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // The line is split at the first separator, so the value may contain more of them:
    // "TAG:date=a=b" gives "a=b". A repeated key keeps its first value, and a line without the
    // separator is passed over.
    const size_t at = line.find(separator);
    if (at != std::string::npos && out.count(line.substr(0, at)) == 0)
      out[line.substr(0, at)] = line.substr(at + separator.size());
  }
  return out;
}

// The first video stream and the container's tags (INFO/ICRD as TAG:date).
std::map<std::string, std::string> Probe(const std::string& path) {
  return Fields(Output("ffprobe -v error -select_streams v:0 -show_entries "
                       "stream=codec_tag_string,width,height,avg_frame_rate:format_tags=date -of default=nw=1 '" +
                       path + "'"),
                "=");
}

std::map<std::string, std::string> ExifTool(const std::string& path) {
  // -S prints plain "Tag: value" lines for Fields, and -n prints numbers instead of words, so an
  // upright picture reads "1" for its orientation.
  return Fields(Output("exiftool -S -n -FileType -ImageWidth -ImageHeight -Orientation -DateTimeOriginal -Make -Model "
                       "-Software '" +
                       path + "'"),
                ": ");
}

// The pids of the processes whose program is path.
std::vector<pid_t> ProcessesOf(const std::string& path) {
  std::vector<pid_t> out;
  DIR* proc = opendir("/proc");
  while (dirent* e = readdir(proc)) {
    // The arguments in cmdline are separated by NUL bytes, so reading up to the first one gives
    // the program as it was started. That text must equal path exactly. Entries of /proc that are
    // no process have no such file, and a process that has ended but is not yet reaped has an
    // empty one; neither is counted.
    std::ifstream cmdline(std::string("/proc/") + e->d_name + "/cmdline", std::ios::binary);
    std::string first;
    if (std::getline(cmdline, first, '\0') && first == path) out.push_back(static_cast<pid_t>(atoi(e->d_name)));
  }
  closedir(proc);
  return out;
}

// Polls every 100 ms on the steady clock, so a change of the system time does not shorten or
// stretch the wait. The last call after the deadline counts a condition that came true during the
// final sleep.
bool WaitUntil(const std::function<bool()>& done, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

// The order is the directory's own, so callers that compare lists must sort. A folder that cannot
// be opened gives an empty list.
std::vector<std::string> RegularFilesBelow(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) out.push_back(it->path().string());
  return out;
}

// The texts that end a job.
bool IsFinal(const std::string& text) {
  int n = 0;
  char rest[16] = {};
  // "7 items copied." gives n = 7 and rest = "copied", since the set [a-z] stops at the full stop.
  // The width 15 leaves room for the terminating NUL in rest.
  if (std::sscanf(text.c_str(), "%d items %15[a-z]", &n, rest) == 2 && std::string(rest) == "copied") return true;
  for (const char* start : {"There is not enough", "The frame's drive", "The copy was stopped"})
    if (text.rfind(start, 0) == 0) return true;
  return false;
}

// "<what> (<percent>%) <unit> <n> of <total>..." or without the percentage;
// false for other texts.
bool ParseCount(const std::string& text, const char* what, const char* unit, int* n, int* total, int* percent) {
  *percent = -1;
  // With "Converting" and "movie", "Converting (40%) movie 1 of 3..." fills 40, 1 and 3 by the
  // first format. "Converting movie 1 of 3..." stops at the missing bracket before anything is
  // stored, so percent stays -1 and the second format reads 1 and 3. The doubled %% stands for one
  // literal percent sign.
  const std::string withPercent = std::string(what) + " (%d%%) " + unit + " %d of %d";
  const std::string without = std::string(what) + " " + unit + " %d of %d";
  return std::sscanf(text.c_str(), withPercent.c_str(), percent, n, total) == 3 ||
         std::sscanf(text.c_str(), without.c_str(), n, total) == 2;
}

// Puts the counter before the last dot: "a.b.jpg" with "(1)" becomes "a.b(1).jpg". The name must
// have a dot, or the second substr throws.
std::string Insert(const std::string& name, const std::string& counter) {
  const size_t dot = name.rfind('.');
  return name.substr(0, dot) + counter + name.substr(dot);
}

// Holds the surroundings of one test: a private program folder, an X server, the example and a
// mounted FAT volume. RunJob drives one job and returns the texts it showed; DriveFiles,
// ExpectPhoto and ExpectMovie then look at what it left on the drive. The volume stays mounted
// between jobs, so a second RunJob meets the files of the first.
class RavelinJob : public ::testing::Test {
 protected:
  // A machine without the needed tools skips the test, while a failure in preparing the folder,
  // the example or the volume fails it.
  void SetUp() override {
    const std::string why = testing_support::FatSupport();
    if (!why.empty()) GTEST_SKIP() << why;
    for (const char* tool : {"ffmpeg", "ffprobe", "exiftool"})
      if (!testing_support::HaveCommand(tool)) GTEST_SKIP() << tool << " is missing";
    RAVELIN_REQUIRE_XVFB(server_);

    // The program's helpers and modules beside it, as in an installed folder.
    for (const char* name : {"QVLMPThumb", "Varnhold.so", "suite/Quillmere.so"})
      fs::create_symlink(fs::path(RAVELIN_BIN_DIR) / name, folder_.Bin() + "/" + name);
    fs::create_directories(folder_.Path("tmp"));
    fs::create_directories(folder_.Path("example"));
    // A temporary folder of the test's own lets the test see whether a job left working files
    // behind. UTC keeps local times independent of the machine's zone.
    folder_.SetEnv("TMPDIR", folder_.Path("tmp"));
    folder_.SetEnv("TZ", "UTC");
    folder_.SetEnv("DISPLAY", server_.Display());
    ASSERT_TRUE(folder_.SetUpSuite());
    ASSERT_TRUE(folder_.MarkFirstRunDone());
    ASSERT_EQ(folder_
                  .Run({folder_.Bin() + "/ravelin-reg", "add", "HKLM\\Software\\Kelm Corporation\\Kelm Fennick", "/v",
                        "LogFlag", "/t", "REG_DWORD", "/d", "1", "/f"})
                  .code,
              0);

    std::string error;
    ASSERT_TRUE(MakeExampleSet(folder_.Path("example"), &error)) << error;
    for (const ExampleFile& f : ExampleFiles()) {
      sources_.push_back(folder_.Path("example") + "/" + f.name);
      // Read before any job runs, so these bytes are the reference both for plain copies and for
      // the check that the sources were left alone. Entry i of sources_ and sourceBytes_ belongs
      // to entry i of ExampleFiles().
      sourceBytes_.push_back(Slurp(sources_.back()));
    }

    point_ = std::make_unique<testing_support::MountPoint>("e2e");
    volume_ = std::make_unique<testing_support::FatVolume>(folder_.Path("frame.img"), kLabel, "2024c0de", 64);
    ASSERT_TRUE(volume_->Mount(point_->Path()));
    qvl_ = point_->Path() + "/QVL/";
    // The window chooses its first drive when it opens: this one, or the
    // test would write to a drive of the machine's.
    DriveChoice drives;
    // The volume must be mounted by now, or it could not be in the list. The emptiness test comes
    // first because front() needs at least one item.
    drives.Refresh();
    if (drives.Items().empty() ||
        drives.Items().front().root != ZuString(win32::PathFromNative(point_->Root()).c_str()))
      GTEST_SKIP() << "another drive is offered before the test's frame";
  }

  void TearDown() override {
    // This also runs after SetUp has skipped or failed early, when volume_ may still be null.
    if (volume_) volume_->Unmount();
  }

  // One hand-over from the browser, until the program shows the text that
  // ends a job; the browser is then closed, and the program closes after
  // it. The status texts of this run, in order.
  std::vector<std::string> RunJob() {
    // The log's length now marks where this run's texts begin, so the final text of an earlier run
    // cannot end this one. Before the first run there is no log and the mark is 0. The log may
    // only grow in between, since substr throws when the mark lies past the end.
    const std::string log = LogText();
    const size_t before = log.size();
    std::vector<std::string> args{folder_.Bin() + "/ravelin-suite-browser", "--send"};
    args.insert(args.end(), sources_.begin(), sources_.end());
    const pid_t browser = folder_.Start(args, folder_.Path("browser.txt"));
    EXPECT_GT(browser, 0);
    std::vector<std::string> texts;
    const bool ended = WaitUntil(
        [&] {
          // Each poll parses this run's part of the log from its start again. Without the clear,
          // the texts of earlier polls would be listed several times.
          texts.clear();
          std::istringstream lines(LogText().substr(before));
          bool done = false;
          for (std::string line; std::getline(lines, line);) {
            // getline splits at the newline only, so the carriage return of a CRLF line would
            // otherwise stay at the end of the text.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const size_t at = line.find("status: ");
            if (at == std::string::npos) continue;
            // "status: " is eight characters long; whatever stands before it in the line is
            // dropped.
            texts.push_back(line.substr(at + 8));
            // Once a final text is seen, done stays true even if further texts follow it.
            done = done || IsFinal(texts.back());
          }
          return done;
        },
        600);
    // A job that does not end is reported, but the steps below still run, so the browser and the
    // program do not outlive the run. An ASSERT could not stand here, as the function returns a
    // value.
    EXPECT_TRUE(ended) << "the job did not end; the log:\n" << LogText().substr(before);
    kill(browser, SIGTERM);
    ProgramFolder::Wait(browser, folder_.Path("browser.txt"), 10000);
    const std::string program = folder_.Bin() + "/ravelin";
    EXPECT_TRUE(WaitUntil([&] { return ProcessesOf(program).empty(); }, 30)) << "the program did not close";
    // Reached with processes only when the program outlasted the 30 seconds; one left running
    // could disturb the next run.
    for (pid_t p : ProcessesOf(program)) kill(p, SIGKILL);
    return texts;
  }

  std::string LogText() const {
    // The log is recognised by the start of its name, "Log(". Until one exists the result is
    // empty, which RunJob takes as a log of length 0.
    for (const auto& e : fs::directory_iterator(folder_.Path("cwd")))
      if (e.path().filename().string().rfind("Log(", 0) == 0) return Slurp(e.path());
    return "";
  }

  std::vector<std::string> DriveFiles() const {
    std::vector<std::string> out;
    for (const std::string& path : RegularFilesBelow(point_->Path())) {
      // Names are relative to the mount point, as in "QVL/a.jpg", and sorted below, so that they
      // compare directly with the sorted lists of the test.
      const std::string name = fs::relative(path, point_->Path()).string();
      if (name != kLabel) out.push_back(name);  // the volume label's entry
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  void ExpectPhoto(const ExampleFile& f, const std::string& path, size_t index) {
    SCOPED_TRACE(path);
    if (!f.changed) {
      // A photo that needed no turning must arrive unaltered, so its bytes settle the matter and
      // no tags are read.
      EXPECT_EQ(Slurp(path), sourceBytes_[index]) << "not a byte-for-byte copy";
      return;
    }
    auto tags = ExifTool(path);
    EXPECT_EQ(tags["FileType"], "JPEG");
    EXPECT_EQ(tags["ImageWidth"], std::to_string(f.frameWidth));
    EXPECT_EQ(tags["ImageHeight"], std::to_string(f.frameHeight));
    // The pixels themselves were turned, so the tag must say upright; with the old value a viewer
    // would turn the picture a second time.
    EXPECT_EQ(tags["Orientation"], "1");
    EXPECT_EQ(tags["DateTimeOriginal"], f.date);
    EXPECT_EQ(tags["Make"], "KELM");
    EXPECT_EQ(tags["Model"], "EX-1 camera");
    EXPECT_EQ(tags["Software"], "Ravelin");
    // The light corner of the example is at the top left once upright.
    ZuImageIoJpeg codec;
    std::unique_ptr<ZuPixmapBase> picture(
        codec.Decode(ZuString(ZuStringA(path.c_str())), 1, nullptr, false, false, nullptr));
    // A failed ASSERT leaves only this helper; the test goes on with the next file.
    ASSERT_NE(picture, nullptr);
    // Rows are a stride apart, which need not be three times the width. The mean of a pixel's
    // three bytes does not depend on the order of the colours: 250, 240 and 245 give 245.
    const int32_t stride = picture->GetPlane(0)->GetStride();
    auto brightness = [&](int x, int y) {
      const uint8_t* p = picture->bits + int64_t(y) * stride + 3 * x;
      return (p[0] + p[1] + p[2]) / 3;
    };
    // A picture turned the wrong way has its light corner elsewhere and fails the first check; an
    // evenly light one fails the second. Both points lie a few pixels inside the edges.
    EXPECT_GT(brightness(4, 4), 200);
    EXPECT_LT(brightness(picture->width - 5, picture->height - 5), 200);
  }

  void ExpectMovie(const ExampleFile& f, const std::string& path, const std::string& thumbnail, size_t index) {
    SCOPED_TRACE(path);
    if (!f.changed) {
      EXPECT_EQ(Slurp(path), sourceBytes_[index]) << "not a byte-for-byte copy";
    } else {
      auto movie = Probe(path);
      EXPECT_EQ(movie["codec_tag_string"], "MJPG");
      EXPECT_EQ(movie["width"], std::to_string(f.frameWidth));
      EXPECT_EQ(movie["height"], std::to_string(f.frameHeight));
      EXPECT_EQ(movie["avg_frame_rate"], "30/1");
      // Probe looks at the video stream only, so the sound needs a call of its own. It prints the
      // bare codec name, such as "pcm_s16le", and any PCM format passes. A movie without sound
      // prints nothing and fails.
      const std::string probed = Output(
          "ffprobe -v error -select_streams a:0 -show_entries stream=codec_name "
          "-of default=nw=1:nk=1 '" +
          path + "'");
      EXPECT_EQ(probed.rfind("pcm_", 0), 0u) << probed;
      if (!f.date.empty()) {
        // "2024:05:01 10:20:30" is cut to "2024:05:01" and becomes "2024-05-01", the form the tag
        // is compared in. The time of day is not compared, and a movie without a date is not
        // checked here.
        std::string day = f.date.substr(0, 10);
        day[4] = day[7] = '-';
        EXPECT_EQ(movie["TAG:date"].substr(0, 10), day) << "INFO/ICRD";
      }
    }
    // The thumbnail is checked for converted and copied movies alike.
    SCOPED_TRACE(thumbnail);
    auto tags = ExifTool(thumbnail);
    EXPECT_EQ(tags["FileType"], "JPEG");
    EXPECT_EQ(tags["ImageWidth"], "160");
    // Pictures wider than 4:3 have a 160x90 thumbnail, the rest 160x120. For 640x360, 1920 > 1440
    // gives 90; for 640x480, 1920 > 1920 is false and gives 120.
    EXPECT_EQ(tags["ImageHeight"], f.frameWidth * 3 > f.frameHeight * 4 ? "90" : "120");
    EXPECT_EQ(tags["Software"], "QVL Exporter for KVR");
  }

  uitest::XvfbDisplay server_;
  ProgramFolder folder_;
  std::vector<std::string> sources_;
  std::vector<std::string> sourceBytes_;
  // Members are destroyed in reverse order, so the volume goes before its mount point, and both
  // before the folder that holds the image.
  std::unique_ptr<testing_support::MountPoint> point_;
  std::unique_ptr<testing_support::FatVolume> volume_;
  std::string qvl_;
};

TEST_F(RavelinJob, TheExampleLandsOnTheFrameAndASecondRunAddsNumberedNames) {
  const std::vector<ExampleFile>& files = ExampleFiles();
  const std::vector<std::string> texts = RunJob();
  // back() below needs at least one text.
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), std::to_string(files.size()) + " items copied.");

  // What the user read: the movies converted one after the other with their
  // percentages rising, then every item copied in turn.
  std::pair<int, int> lastConvert{0, -1}, lastCopy{0, -1};
  int copiedTotal = 0;
  for (const std::string& text : texts) {
    int number = 0, total = 0, percent = -1;
    if (ParseCount(text, "Converting", "movie", &number, &total, &percent)) {
      const std::pair<int, int> at{number, percent};
      // Pairs compare by number first, then by percentage: (1, 100) to (2, 0) is a step forward,
      // (1, 60) to (1, 50) a step back. The start value {0, -1} lies below any first movie.
      EXPECT_GE(at, lastConvert) << text;
      lastConvert = at;
    } else if (ParseCount(text, "Copying", "item", &number, &total, &percent)) {
      const std::pair<int, int> at{number, percent};
      // The item number may not fall, and the percentage may not fall within one item; it may
      // start low again with the next.
      EXPECT_GE(at.first, lastCopy.first) << text;
      if (at.first == lastCopy.first) {
        EXPECT_GE(at.second, lastCopy.second) << text;
      }
      lastCopy = at;
      copiedTotal = total;
    }
  }
  EXPECT_GE(lastConvert.first, 1) << "no conversion was shown";
  EXPECT_EQ(lastCopy.first, static_cast<int>(files.size()));
  EXPECT_EQ(copiedTotal, static_cast<int>(files.size()));

  std::vector<std::string> expected;
  for (size_t i = 0; i < files.size(); ++i) {
    const ExampleFile& f = files[i];
    expected.push_back("QVL/" + f.frameName);
    if (f.movie) {
      expected.push_back("QVL/" + ExampleThumbnailName(f));
      ExpectMovie(f, qvl_ + f.frameName, qvl_ + ExampleThumbnailName(f), i);
    } else {
      ExpectPhoto(f, qvl_ + f.frameName, i);
    }
  }
  std::sort(expected.begin(), expected.end());
  // Comparing whole lists catches a file too many as well as one missing.
  EXPECT_EQ(DriveFiles(), expected);
  for (size_t i = 0; i < sources_.size(); ++i) EXPECT_EQ(Slurp(sources_[i]), sourceBytes_[i]) << sources_[i];
  EXPECT_EQ(RegularFilesBelow(folder_.Path("tmp")), std::vector<std::string>()) << "working files left";

  // The same selection again: new names beside the old files, which stay
  // as they were.
  std::map<std::string, std::string> first;
  // The bytes must be kept before the second job starts, as they are what shows afterwards that it
  // overwrote nothing.
  for (const std::string& name : expected) first[name] = Slurp(point_->Path() + "/" + name);
  const std::vector<std::string> again = RunJob();
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again.back(), std::to_string(files.size()) + " items copied.");
  std::vector<std::string> both = expected;
  for (size_t i = 0; i < files.size(); ++i) {
    const ExampleFile& f = files[i];
    both.push_back("QVL/" + Insert(f.frameName, "(1)"));
    if (f.movie) {
      both.push_back("QVL/" + Insert(ExampleThumbnailName(f), "(1)"));
      // The numbered files come from the same sources, so they are held to the same table entry
      // and the same source index i as the first ones.
      ExpectMovie(f, qvl_ + Insert(f.frameName, "(1)"), qvl_ + Insert(ExampleThumbnailName(f), "(1)"), i);
    } else {
      ExpectPhoto(f, qvl_ + Insert(f.frameName, "(1)"), i);
    }
  }
  std::sort(both.begin(), both.end());
  // The list holds old and new names together, so a second run that replaced or renamed an old
  // file fails here.
  EXPECT_EQ(DriveFiles(), both);
  for (const auto& [name, bytes] : first) EXPECT_EQ(Slurp(point_->Path() + "/" + name), bytes) << name << " changed";
  EXPECT_EQ(RegularFilesBelow(folder_.Path("tmp")), std::vector<std::string>()) << "working files left";
}

}  // namespace
