// The helper client against the scripted fake helper: the bytes it sends,
// what it makes of each reply, and that every fault ends with the child gone.
#include <ZuFormatChecker.h>
#include <ZuImageIoMovieInternal.h>

#include "MovieHelperFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

using movie_test::FakeHelper;
using movie_test::Tag;

// Puts the message bytes into a string so they can be compared with the output of Hex.
std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Turns spaced hex digits into bytes, two digits for each. For "4F" the value goes from 4 to 4 *
// 16 + 15 = 79. Setting bit 0x20 folds capitals to small letters, so F gives 15 as f does. Spaces
// may stand anywhere, but the text must hold only hex digits and an even number of them, since a
// last single digit would be dropped.
std::string Hex(const char* text) {
  std::string out;
  unsigned value = 0;
  int digits = 0;
  for (const char* p = text; *p; ++p) {
    const char c = *p;
    if (c == ' ') continue;
    value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    if (++digits == 2) {
      out.push_back(static_cast<char>(value));
      value = 0;
      digits = 0;
    }
  }
  return out;
}

// Writes each unit low byte first and adds no closing zero, as the protocol sends paths: U+00E9
// becomes E9 00.
std::string Utf16(const ZuString& text) {
  std::string out;
  for (int32_t i = 0; i < text.GetLength(); ++i) {
    out.push_back(static_cast<char>(text.GetAt(i) & 0xFF));
    out.push_back(static_cast<char>(text.GetAt(i) >> 8));
  }
  return out;
}

// Each cast keeps only the lowest eight bits, so the shifts pick the four bytes from low to high.
std::string LE32(uint32_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
}

// The fake helper is a shell script: on a loaded machine it may take a good
// second to answer, so only the silent cases wait out the time-out.
std::unique_ptr<ZuImageIoMovieInternal> Started(const FakeHelper& fake, DWORD timeoutMs = 5000) {
  // The caller owns the helper, and destroying it ends the child process. Tests therefore keep it
  // in an inner block when they look at the child or the full exchange afterwards.
  auto helper = std::make_unique<ZuImageIoMovieInternal>();
  EXPECT_TRUE(helper->Start(false, fake.Extra()));
  helper->SetReplyTimeout(timeoutMs);
  return helper;
}

TEST(ZuMovieHelperWire, RequestsAreExactToTheByte) {
  EXPECT_EQ(Bytes(ZuMovieHelperWire::Tag(u'O')), Hex("3C 00 4F 00 3E 00"));
  EXPECT_EQ(Bytes(ZuMovieHelperWire::Tag(u'Q')), Hex("3C 00 51 00 3E 00"));
  // The message is the tag, the format code, the path length and the path. The length is 8 because
  // it counts UTF-16 units, not the 16 bytes that follow.
  EXPECT_EQ(Bytes(ZuMovieHelperWire::OpenMessage(0x20031100, ZuString(u"/m/\u00e9.mp4"))),
            Hex("3C 00 4F 00 3E 00  00 11 03 20  08 00 00 00  2F 00 6D 00 2F 00 E9 00 2E 00 6D 00 70 00 34 00"));
  // The position is a signed 64-bit number, so -2 is FE followed by seven FF. Then come 160 and
  // 120 in four bytes each, one byte for each of the two flags and eight zero bytes, 32 bytes with
  // the tag.
  EXPECT_EQ(Bytes(ZuMovieHelperWire::FrameRequest(-2, 160, 120, true, false)),
            Hex("3C 00 4C 00 3E 00  FE FF FF FF FF FF FF FF  A0 00 00 00  78 00 00 00  01 00  00 00 00 00 00 00"));
  // Three 32-bit numbers and one 64-bit time, low byte first. 40 01 is 0x0140 = 320, and
  // 0x00038400 is 230400, which is 320 * 240 * 3. The time crosses the 32-bit border, so a reader
  // that drops its upper half would fail.
  const uint8_t header[20] = {0x40, 0x01, 0, 0, 0xF0, 0, 0, 0, 0x00, 0x84, 0x03, 0, 0x10, 0x32, 0x54, 0x76, 1, 0, 0, 0};
  const auto parsed = ZuMovieHelperWire::ParseFrameHeader(header);
  EXPECT_EQ(parsed.width, 320u);
  EXPECT_EQ(parsed.height, 240u);
  EXPECT_EQ(parsed.byteCount, 230400u);
  EXPECT_EQ(parsed.time, 0x0000000176543210ull);
}

// Every exchange as the fake helper received it, and the replies as parsed.
TEST(ZuImageIoMovieInternal, ExchangesGoOnTheWireAsSpecified) {
  // Each script line answers one request, in order. A frame line gives width, height and byte
  // count: two pixels of three bytes pad to 8 a row, and two rows make 16.
  FakeHelper fake("frame 2 2 16\nrecord\nframe 2 2 16\ntag B\n");
  const ZuString movie = fake.Movie();
  {
    // The inner block destroys the helper before the bytes are compared, because the quit tag at
    // the end of the expected text is sent only then.
    auto helper = Started(fake);
    uint64_t time = 0;
    std::unique_ptr<ZuPixmapBase> frame(helper->GetFrame(movie, 0x20031100, 5000000, true, &time, false, 160, 120));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(helper->lastError, ZU_OK);
    EXPECT_EQ(frame->width, 2);
    EXPECT_EQ(frame->height, 2);
    EXPECT_EQ(time, 1234u);
    // The fake fills a frame with the pattern i * 7 + 1, from 1 up to 106 for the last byte, so a
    // shifted or missing byte is noticed.
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(frame->bits[i], static_cast<uint8_t>(i * 7 + 1)) << i;

    MoviePropertyRecord record;
    ASSERT_EQ(helper->RequestPropertyRecord(movie, &record), ZU_OK);
    EXPECT_EQ(record.StreamCount(), 2);
    EXPECT_EQ(record.U32(0x24), 640u);
    EXPECT_EQ(record.U64(0x58), 333667u);

    std::vector<ZuSharedPtr<ZuPixmapBase>> frames;
    // The code Unknown makes the client find out the format of the file itself, and that code is
    // then sent in the open message.
    ASSERT_EQ(helper->GetFrames(&frames, nullptr, movie, FormatType_Unknown, {0, 10000000}, 0, 0), ZU_OK);
    // The list keeps one place for each position asked for, so a refused frame does not shift
    // those after it.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(frames[0]);
    EXPECT_FALSE(frames[1]);  // "<B>" leaves a gap
  }
  const std::string open =
      Tag('O') + Hex("00 11 03 20") + LE32(static_cast<uint32_t>(movie.GetLength())) + Utf16(movie);
  // The code is computed by the same checker the client should use, so the test does not depend on
  // what the fake movie is recognised as.
  const std::string openOwn = Tag('O') + LE32(ZuFormatChecker::CheckFormat(movie)) +
                              LE32(static_cast<uint32_t>(movie.GetLength())) + Utf16(movie);
  // Each call opens and closes the movie for itself, and the two frames of the last call share one
  // open. 5000000 is 0x4C4B40, sent as 40 4B 4C, and 10000000 is 0x989680, sent as 80 96 98. A
  // size of 0 by 0 goes out as zeros.
  const std::string expected =
      open + Tag('L') + Hex("40 4B 4C 00 00 00 00 00  A0 00 00 00  78 00 00 00  01 00  00 00 00 00 00 00") + Tag('C') +
      openOwn + Tag('P') + Tag('C') +
      // The file's own code; position 0, then 10 s.
      openOwn + Tag('L') + Hex("00 00 00 00 00 00 00 00  00 00 00 00  00 00 00 00  01 00  00 00 00 00 00 00") +
      Tag('L') + Hex("80 96 98 00 00 00 00 00  00 00 00 00  00 00 00 00  01 00  00 00 00 00 00 00") + Tag('C') +
      Tag('Q');
  EXPECT_EQ(fake.Received(), expected);
}

TEST(ZuImageIoMovieInternal, ChildGetsOnlyTheStandardDescriptors) {
  FakeHelper fake("frame 2 2 16\n");
  // Counted before the helper starts, so that any pipe end left open in this process shows as a
  // difference at the end.
  const int before = movie_test::OpenDescriptorCount();
  unsigned pid = 0;
  {
    auto helper = Started(fake);
    // The process id is saved here because the helper object no longer exists when the child is
    // checked.
    pid = helper->ProcessId();
    std::unique_ptr<ZuPixmapBase> frame(helper->GetFrame(fake.Movie(), 0x20031100, 0, true, nullptr, false, 0, 0));
    EXPECT_NE(frame, nullptr);
    // The child lists its own open descriptors: input, output and error only. An inherited one
    // could keep a file or pipe of the parent open.
    EXPECT_EQ(fake.Fds(), "0 1 2 ");
  }
  EXPECT_TRUE(movie_test::ProcessGone(pid));
  EXPECT_EQ(movie_test::OpenDescriptorCount(), before);
}

// One scripted reply and what must follow from it. closeSent matters only where the child lives
// on, since a killed child gets no further message.
struct ReplyCase {
  const char* script;
  ZuResult expected;
  bool frame;
  bool closeSent;   // "<C>" followed the request
  bool childAlive;  // the helper still runs after the request
};

// What each reply (or lack of one) becomes; a helper that is out of step is
// killed at once, and none is waited on past the reply time-out.
TEST(ZuImageIoMovieInternal, EveryReplyEndsInItsResult) {
  // Rows are padded to four bytes: three pixels take 9 bytes, padded to 12, so 24 is right for two
  // rows and 18 is not. A refusal by tag B or E leaves the child usable, while an unknown tag or
  // an impossible size kills it. A child that leaves by itself gives "unsupported", even in the
  // middle of a frame; one that stays but stops sending gives the I/O error after the time-out.
  const ReplyCase cases[] = {
      {"frame 3 2 24", ZU_OK, true, true, true},
      {"slow", ZU_OK, true, true, true},  // a reply in many pieces
      {"tag B", ZU_E_IMAGE_FORMAT, false, true, true},
      {"tag E", ZU_E_IMAGE_UNSUPPORTED, false, true, true},
      {"frame 0 0 0", ZU_E_IMAGE_UNSUPPORTED, false, true, true},
      {"tag Z", ZU_E_HELPER_IO, false, false, false},
      {"frame 3 2 18", ZU_E_HELPER_IO, false, false, false},         // rows not padded
      {"frame 70000 70000 0", ZU_E_HELPER_IO, false, false, false},  // over any size
      {"frame 4294967295 1 0", ZU_E_HELPER_IO, false, false, false},
      {"cut 2 2 16 5", ZU_E_IMAGE_UNSUPPORTED, false, false, false},  // left in the middle
      {"exit", ZU_E_IMAGE_UNSUPPORTED, false, false, false},
      {"silent", ZU_E_HELPER_IO, false, false, false},
      {"short 2 2 16 5", ZU_E_HELPER_IO, false, false, false},  // stops in the middle
  };
  constexpr DWORD kTimeoutMs = 2000;
  const int before = movie_test::OpenDescriptorCount();
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.script);
    // Every case gets its own child, because several of them end with it killed.
    FakeHelper fake(std::string(c.script) + "\n");
    unsigned pid = 0;
    {
      auto helper = Started(fake, kTimeoutMs);
      pid = helper->ProcessId();
      const auto start = std::chrono::steady_clock::now();
      std::unique_ptr<ZuPixmapBase> frame(helper->GetFrame(fake.Movie(), 0x20031100, 0, true, nullptr, false, 0, 0));
      const auto took = std::chrono::steady_clock::now() - start;
      // The extra second is room for a loaded machine. Without a working time-out the silent cases
      // would never return.
      EXPECT_LT(took, std::chrono::milliseconds(kTimeoutMs + 1000));
      EXPECT_EQ(helper->lastError, c.expected);
      EXPECT_EQ(frame != nullptr, c.frame);
      if (c.childAlive) {
        // Gives the fake time to take in and record the last bytes sent to it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::string received = fake.Received();
        // Three UTF-16 units make a tag of 6 bytes. The size is tested first because substr would
        // throw on a shorter string.
        EXPECT_EQ(received.size() >= 6 && received.substr(received.size() - 6) == Tag('C'), c.closeSent);
        EXPECT_FALSE(helper->HasEnded());
      } else {
        // Checked while the helper object still exists, so it is the failed request that ended the
        // child and not the destructor.
        EXPECT_TRUE(movie_test::ProcessGone(pid, static_cast<int>(kTimeoutMs)));
      }
    }
    // Covers the children that were still alive: for them the destructor has to do it.
    EXPECT_TRUE(movie_test::ProcessGone(pid));
  }
  EXPECT_EQ(movie_test::OpenDescriptorCount(), before);
}

TEST(ZuImageIoMovieInternal, PropertyRepliesAndTheirFaults) {
  // Tag B gives "unsupported" here, while a frame request turns the same reply into a format
  // error.
  const ReplyCase cases[] = {
      {"record", ZU_OK, true, true, true},
      {"tag B", ZU_E_IMAGE_UNSUPPORTED, false, true, true},
      {"tag E", ZU_E_IMAGE_UNSUPPORTED, false, true, true},
      {"tag Z", ZU_E_HELPER_IO, false, false, false},
      {"silent", ZU_E_HELPER_IO, false, false, false},
      {"exit", ZU_E_IMAGE_UNSUPPORTED, false, false, false},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.script);
    FakeHelper fake(std::string(c.script) + "\n");
    unsigned pid = 0;
    {
      auto helper = Started(fake, 2000);
      pid = helper->ProcessId();
      MoviePropertyRecord record;
      // This call gives its result directly, so the return value is checked and not lastError.
      EXPECT_EQ(helper->RequestPropertyRecord(fake.Movie(), &record), c.expected);
      if (c.childAlive) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::string received = fake.Received();
        EXPECT_EQ(received.substr(received.size() - 6), Tag('C'));
      }
    }
    EXPECT_TRUE(movie_test::ProcessGone(pid));
  }
}

TEST(ZuImageIoMovieInternal, PathsAreCheckedBeforeAnythingIsSent) {
  FakeHelper fake("frame 2 2 16\n");
  const testing_support::TempFolder& folder = fake.Folder();
  // A file whose whole path is 259 units long, and one of 260.
  const std::string base = folder.Path() + "/";
  // Fills the name up so that folder, slash and name come to exactly 259 characters. One more
  // letter then gives the first length that is refused.
  const std::string name259 = std::string(259 - base.size(), 'a');
  folder.Write(name259, "x");
  folder.Write(name259 + "b", "x");
  auto helper = Started(fake);
  const ZuString longer(win32::PathFromNative(base + name259 + "b").c_str());
  std::unique_ptr<ZuPixmapBase> frame(helper->GetFrame(longer, 0x20031100, 0, true, nullptr, false, 0, 0));
  // The same long path gives different errors: GetFrame says unsupported, and GetFrames calls it a
  // bad parameter.
  EXPECT_EQ(helper->lastError, ZU_E_IMAGE_UNSUPPORTED);
  EXPECT_EQ(helper->GetFrames(nullptr, nullptr, longer, 0x20031100, {0}, 0, 0), ZU_E_IMAGE_BAD_PARAM);
  MoviePropertyRecord record;
  EXPECT_EQ(helper->RequestPropertyRecord(folder.Wide().c_str(), &record), ZU_E_IMAGE_UNSUPPORTED);  // a folder
  EXPECT_EQ(helper->RequestPropertyRecord(folder.Wide("missing.mp4").c_str(), &record), ZU_E_IMAGE_UNSUPPORTED);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Not even an open tag has gone out, so all four refusals came before the first write.
  EXPECT_EQ(fake.Received(), "");

  const ZuString exact(win32::PathFromNative(base + name259).c_str());
  ASSERT_EQ(exact.GetLength(), 259);
  // The refusals left the helper usable: the longest allowed path gets the one reply in the
  // script.
  frame.reset(helper->GetFrame(exact, 0x20031100, 0, true, nullptr, false, 0, 0));
  EXPECT_NE(frame, nullptr);
}

TEST(ZuImageIoMovieInternal, NotStartedAnswersUnsupported) {
  // Start is never called, so there is no child to talk to. Both calls must fail at once and not
  // wait for a reply.
  ZuImageIoMovieInternal helper;
  std::unique_ptr<ZuPixmapBase> frame(helper.GetFrame(u"/tmp", 0x20031100, 0, true, nullptr, false, 0, 0));
  EXPECT_EQ(helper.lastError, ZU_E_IMAGE_UNSUPPORTED);
  MoviePropertyRecord record;
  EXPECT_EQ(helper.RequestPropertyRecord(u"/tmp", &record), ZU_E_IMAGE_UNSUPPORTED);
}

class StopAt : public IZuMovieFrameObserver {
 public:
  explicit StopAt(uint32_t index) : stop(index) {}
  // Records the call before deciding, so the one that stops the run is in the list as well. Any
  // result other than 0 asks for a stop, and index is compared as it arrives, counted from 1.
  uint32_t OnFrame(uint32_t index, uint32_t count, const ZuSharedPtr<ZuPixmapBase>& frame) override {
    seen.push_back({index, count, static_cast<bool>(frame)});
    return index == stop ? 1 : 0;
  }
  struct Call {
    uint32_t index, count;
    bool frame;
  };
  uint32_t stop;
  std::vector<Call> seen;
};

TEST(ZuImageIoMovieInternal, SeveralFramesReportEachAndStopWhenAsked) {
  FakeHelper fake("frame 2 2 16\ntag E\nframe 2 2 16\nframe 2 2 16\n");
  auto helper = Started(fake);
  StopAt observer(3);
  std::vector<ZuSharedPtr<ZuPixmapBase>> frames;
  // Four positions are asked for, but the observer stops at the third, so the fourth reply in the
  // script is never requested.
  EXPECT_EQ(helper->GetFrames(&frames, &observer, fake.Movie(), 0x20031100, {0, 1, 2, 3}, 0, 0), ZU_E_IMAGE_CANCELLED);
  ASSERT_EQ(observer.seen.size(), 3u);
  EXPECT_EQ(observer.seen[1].index, 2u);
  EXPECT_EQ(observer.seen[1].count, 4u);
  // A refused frame is reported too, with an empty pointer, so the observer can keep count.
  EXPECT_FALSE(observer.seen[1].frame);
  EXPECT_TRUE(observer.seen[2].frame);
  // The frame at which the run was stopped stays in the list, and so does the gap before it.
  EXPECT_EQ(frames.size(), 3u);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string received = fake.Received();
  // A cancelled run still closes the movie.
  EXPECT_EQ(received.substr(received.size() - 6), Tag('C'));
}

TEST(ZuImageIoMovieInternal, PropertiesFromTheRecord) {
  // The first reply describes video and sound, the second only video.
  FakeHelper fake("record\nrecord1\n");
  auto helper = Started(fake);
  ZuSharedPtr<ZuMovieProperties> both = helper->GetProperties(fake.Movie());
  ASSERT_TRUE(both);
  EXPECT_EQ(both->GetStreamCount(), 2);
  int32_t i32 = 0;
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  // Stream -1 stands for the file as a whole. The kinds seen here are 1 for the file, 2 for the
  // video stream and 3 for the audio stream.
  EXPECT_EQ(both->GetInt32(-1, kZuMoviePropKind, &i32), ZU_OK);
  EXPECT_EQ(i32, 1);
  EXPECT_EQ(both->GetInt32(1, kZuMoviePropKind, &i32), ZU_OK);
  EXPECT_EQ(i32, 3);
  EXPECT_EQ(both->GetUInt64(-1, kZuMoviePropFileDuration, &u64), ZU_OK);
  EXPECT_EQ(u64, 10010000u);
  EXPECT_EQ(both->GetUInt32(0, kZuMoviePropVideoWidth, &u32), ZU_OK);
  EXPECT_EQ(u32, 640u);
  EXPECT_EQ(both->GetUInt32(0, kZuMoviePropFrameRateClass, &u32), ZU_OK);
  EXPECT_EQ(u32, 3u);
  EXPECT_EQ(both->GetUInt32(1, kZuMoviePropAudioRate, &u32), ZU_OK);
  EXPECT_EQ(u32, 48000u);
  EXPECT_EQ(both->GetUInt32(0, 0x30002, &u32), ZU_E_PROP_NOT_FOUND);  // status not 0
  // The codec is kept as a signed number, and asking for it unsigned is a type error; no value is
  // converted. The signed read below succeeds.
  EXPECT_EQ(both->GetUInt32(0, kZuMoviePropCodec, &u32), ZU_E_PROP_TYPE);
  EXPECT_EQ(both->GetInt32(0, kZuMoviePropCodec, &i32), ZU_OK);
  // Read low byte first, 61 76 63 31 is the codec name "avc1".
  EXPECT_EQ(i32, 0x31637661);
  EXPECT_EQ(both->GetInt32(0, kZuMoviePropCodec, nullptr), ZU_E_PROP_NULL_ARG);

  ZuSharedPtr<ZuMovieProperties> videoOnly = helper->GetProperties(fake.Movie());
  ASSERT_TRUE(videoOnly);
  // The record has no second stream, so even its kind is not found.
  EXPECT_EQ(videoOnly->GetInt32(1, kZuMoviePropKind, &i32), ZU_E_PROP_NOT_FOUND);
  EXPECT_EQ(videoOnly->GetUInt32(1, kZuMoviePropAudioRate, &u32), ZU_E_PROP_NOT_FOUND);
  EXPECT_EQ(videoOnly->GetInt32(0, kZuMoviePropKind, &i32), ZU_OK);
  EXPECT_EQ(i32, 2);
}

TEST(ZuImageIoMovieInternal, ShutdownEndsAHelperThatIgnoresQuit) {
  FakeHelper fake("ignore-quit\n");
  unsigned pid = 0;
  // The clock starts before the child does, so the upper limit below has to cover the start as
  // well.
  const auto start = std::chrono::steady_clock::now();
  {
    auto helper = Started(fake);
    pid = helper->ProcessId();
  }
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower limit shows that the child is given the full waiting time to quit by itself; the
  // upper one, that it is then ended by force.
  EXPECT_GE(took, std::chrono::milliseconds(kZuMovieHelperQuitWaitMs));
  EXPECT_LT(took, std::chrono::milliseconds(kZuMovieHelperQuitWaitMs + 3000));
  EXPECT_TRUE(movie_test::ProcessGone(pid));
}

TEST(ZuImageIoMovieInternal, FrameRateClasses) {
  // Durations are in units of 100 ns, so 10,000,000 divided by one gives the frame rate: 333667 is
  // 29.97 and 400000 is 25. In hundredths of a frame, 416666 gives 2400 and 416667 only 2399, so
  // one unit decides between class 5 and none. A duration of 0 must give class 0 without a
  // division.
  const struct {
    uint64_t duration;
    uint32_t rateClass;
  } cases[] = {{166833, 1},
               {333667, 3},
               {400000, 4},
               {0, 0},
               {200000, 2},
               {417084, 5},
               {667334, 6},
               {333333, 3},
               {416666, 5},
               {1000000, 0},
               {1, 0},
               // Rounded up, 24 frames a second falls below 2400: the helper truncates its durations.
               {416667, 0}};
  for (const auto& c : cases) EXPECT_EQ(ZuMovieFrameRateClass(c.duration), c.rateClass) << c.duration;
}

}  // namespace
