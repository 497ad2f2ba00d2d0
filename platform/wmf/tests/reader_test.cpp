// The reader and the metadata editor on files they must refuse, and the
// reader's thread and status protocol.
#include <gtest/gtest.h>
#include <com/ptr.h>
#include <win32/unicode.h>
#include <wmf/wmsdk.h>

#include <fstream>

#include "clip_maker.h"
#include "status_events.h"
#include "temp_folder.h"

using wmftest::StatusEvents;

namespace {

// Supplies clips made by ffmpeg. A skip in SetUp keeps the test body from running, so the tests
// need not check for the tool themselves.
class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!clips.HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is missing";
  }
  // Makes a clip of one second with audio as the first stream and video as the second. The extra
  // arguments stand after both inputs, so ffmpeg takes them as options of the output, such as its
  // metadata. The tests take an empty result as failure.
  std::string Wmv(const std::string& name, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-f",   "lavfi", "-i",   "sine=frequency=440:sample_rate=44100:duration=1",
                                     "-f",   "lavfi", "-i",   "testsrc=size=160x120:rate=15:duration=1",
                                     "-map", "0:a",   "-map", "1:v",
                                     "-c:a", "wmav2", "-c:v", "wmv2"};
    args.insert(args.end(), extra.begin(), extra.end());
    return clips.Make(name, args);
  }
  static std::u16string Wide(const std::string& path) { return win32::PathFromNative(path); }

  cliptest::ClipFolder clips;
};

// Opens through a fresh reader and waits for the opened status.
HRESULT OpenStatus(const std::u16string& path, int* threadsAfterRelease) {
  // Counted before the reader is made, so that a thread it leaves behind raises the later count
  // above this one.
  const int before = wmftest::ThreadCount();
  // Lives outside the inner block, because the reader may report to it until its release is done.
  StatusEvents events;
  HRESULT status = E_FAIL;
  {
    CComPtr<IWMReader> reader;
    EXPECT_EQ(WMCreateReader(nullptr, 0, &reader), S_OK);
    // Only the address matters: the reader must hand the same pointer back with the status.
    int context = 0;
    EXPECT_EQ(reader->Open(path.c_str(), &events, &context), S_OK);
    StatusEvents::Seen opened{};
    EXPECT_TRUE(events.Wait(WMT_OPENED, &opened));
    EXPECT_EQ(opened.context, &context);
    // Statuses come from the reader's own thread, not from within the call to Open.
    EXPECT_NE(opened.thread, std::this_thread::get_id());
    status = opened.hr;
    // Close is due even when opening failed: the reader counts as open until then and confirms
    // with WMT_CLOSED.
    EXPECT_EQ(reader->Close(), S_OK);
    EXPECT_TRUE(events.Wait(WMT_CLOSED, nullptr));
  }
  *threadsAfterRelease = wmftest::ThreadsSettleAt(before) ? before : wmftest::ThreadCount();
  EXPECT_EQ(*threadsAfterRelease, before);
  return status;
}

// Each bad file goes to the reader, which reports the error through its status, and to the editor,
// which returns it from Open. Both must give the same code. The intact clip at the end shows that
// the refusals come from the files and not from the setup.
TEST_F(ReaderTest, FilesThatAreNoAsfFailWithTheRuntimesErrorAndLeaveNoThread) {
  const std::string avi =
      clips.Make("clip.avi", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=15:duration=1", "-c:v", "mjpeg"});
  ASSERT_FALSE(avi.empty());
  const std::string good = Wmv("good.wmv");
  ASSERT_FALSE(good.empty());
  std::ifstream in(good, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The header object's GUID survives, the rest of the header is cut away.
  std::ofstream(clips.Path("cut.wmv"), std::ios::binary) << bytes.substr(0, 40);
  // The first 16 bytes, the header object's GUID, stay intact, so the file still looks like ASF at
  // its start and must be refused for what follows. The pattern is the low byte of i * 7, such as
  // 112 at offset 16 and 3 at offset 37, and so the same on each run.
  std::string garbled = bytes;
  for (size_t i = 16; i < std::min<size_t>(garbled.size(), 4096); ++i) garbled[i] = static_cast<char>(i * 7);
  std::ofstream(clips.Path("garbled.wmv"), std::ios::binary) << garbled;
  std::ofstream(clips.Path("empty.wmv"), std::ios::binary) << "";

  struct Case {
    std::string path;
    HRESULT expected;
  } cases[] = {
      {avi, NS_E_INVALID_DATA},
      {clips.Path("cut.wmv"), NS_E_INVALID_DATA},
      {clips.Path("garbled.wmv"), NS_E_INVALID_DATA},
      {clips.Path("empty.wmv"), NS_E_INVALID_DATA},
      {clips.Path("missing.wmv"), NS_E_FILE_NOT_FOUND},
      {clips.Path(""), NS_E_INVALID_DATA},  // a folder
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    int threads = 0;
    EXPECT_EQ(OpenStatus(Wide(c.path), &threads), c.expected);

    CComPtr<IWMMetadataEditor> editor;
    ASSERT_EQ(WMCreateEditor(&editor), S_OK);
    EXPECT_EQ(editor->Open(Wide(c.path).c_str()), c.expected);
    // Unlike the reader, an editor whose Open failed is not open, so there is nothing to close.
    EXPECT_EQ(editor->Close(), NS_E_INVALID_REQUEST);
  }
  int threads = 0;
  EXPECT_EQ(OpenStatus(Wide(good), &threads), S_OK);
}

// Takes one reader through its states: not yet opened, open, closed and opened again. Calls that
// do not fit the state must fail with NS_E_INVALID_REQUEST.
TEST_F(ReaderTest, StreamsAreThereOnlyBetweenOpenedAndClosed) {
  const std::string file = Wmv("clip.wmv");
  ASSERT_FALSE(file.empty());
  // Callbacks outlive the reader, which reports its close to them.
  StatusEvents events;
  // The second opening needs its own recorder: Wait returns the first report of a status, and in
  // events that would be the old WMT_OPENED.
  StatusEvents again;
  CComPtr<IWMReader> reader;
  ASSERT_EQ(WMCreateReader(nullptr, 0, &reader), S_OK);
  // Another interface of the reader itself, so its answers change with the reader's state while
  // the pointer stays the same.
  CComQIPtr<IWMProfile> profile(reader);
  ASSERT_TRUE(profile);
  DWORD count = 0;
  EXPECT_EQ(profile->GetStreamCount(&count), NS_E_INVALID_REQUEST);
  EXPECT_EQ(reader->Close(), NS_E_INVALID_REQUEST);

  ASSERT_EQ(reader->Open(Wide(file).c_str(), &events, nullptr), S_OK);
  // Refused by the call itself, whether or not the first opening has finished by now.
  EXPECT_EQ(reader->Open(Wide(file).c_str(), &events, nullptr), NS_E_INVALID_REQUEST);
  StatusEvents::Seen opened{};
  ASSERT_TRUE(events.Wait(WMT_OPENED, &opened));
  ASSERT_EQ(opened.hr, S_OK);
  ASSERT_EQ(profile->GetStreamCount(&count), S_OK);
  EXPECT_EQ(count, 2u);
  CComPtr<IWMStreamConfig> audio;
  ASSERT_EQ(profile->GetStream(0, &audio), S_OK);
  GUID type{};
  EXPECT_EQ(audio->GetStreamType(&type), S_OK);
  EXPECT_EQ(type, WMMEDIATYPE_Audio);
  // An audio stream does not answer the video interface.
  EXPECT_FALSE(CComQIPtr<IWMVideoMediaProps>(audio));
  RECT rect{1, 2, 3, 4};
  // Past the last stream: the profile's failure, the rectangle untouched.
  CComPtr<IWMStreamConfig> none;
  EXPECT_EQ(profile->GetStream(2, &none), E_INVALIDARG);
  EXPECT_EQ(wmftest::StreamRect(profile, 1, &rect), S_OK);
  EXPECT_EQ(rect.right, 160);
  EXPECT_EQ(rect.bottom, 120);

  ASSERT_EQ(reader->Close(), S_OK);
  EXPECT_EQ(reader->Close(), NS_E_INVALID_REQUEST);
  // The status is delivered on the reader's thread, so the list is read only after it has arrived.
  ASSERT_TRUE(events.Wait(WMT_CLOSED, nullptr));
  EXPECT_EQ(profile->GetStreamCount(&count), NS_E_INVALID_REQUEST);
  const auto all = events.All();
  // Exactly two reports: the refused calls to Open and Close must not produce a status.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].status, WMT_OPENED);
  EXPECT_EQ(all[1].status, WMT_CLOSED);

  // The same reader opens again after a close.
  ASSERT_EQ(reader->Open(Wide(file).c_str(), &again, nullptr), S_OK);
  ASSERT_TRUE(again.Wait(WMT_OPENED, &opened));
  EXPECT_EQ(opened.hr, S_OK);
}

TEST_F(ReaderTest, AVideoOnlyFileHasNoStreamAtIndexOne) {
  const std::string file =
      clips.Make("video.wmv", {"-f", "lavfi", "-i", "testsrc=size=96x64:rate=10:duration=1", "-c:v", "wmv1"});
  ASSERT_FALSE(file.empty());
  StatusEvents events;
  CComPtr<IWMReader> reader;
  ASSERT_EQ(WMCreateReader(nullptr, 0, &reader), S_OK);
  ASSERT_EQ(reader->Open(Wide(file).c_str(), &events, nullptr), S_OK);
  StatusEvents::Seen opened{};
  ASSERT_TRUE(events.Wait(WMT_OPENED, &opened));
  ASSERT_EQ(opened.hr, S_OK);
  CComQIPtr<IWMProfile> profile(reader);
  // Values that no real frame rectangle here has, so that a write by the failing call would be
  // noticed.
  RECT rect{1, 2, 3, 4};
  EXPECT_EQ(wmftest::StreamRect(profile, 1, &rect), E_INVALIDARG);
  EXPECT_EQ(rect.left, 1);
  EXPECT_EQ(rect.bottom, 4);
  // With no audio in the file the video moves to index 0.
  EXPECT_EQ(wmftest::StreamRect(profile, 0, &rect), S_OK);
  EXPECT_EQ(rect.right, 96);
}

TEST_F(ReaderTest, ReleasingAnOpenReaderEndsItsThread) {
  const std::string file = Wmv("clip.wmv");
  ASSERT_FALSE(file.empty());
  const int before = wmftest::ThreadCount();
  StatusEvents events;
  {
    CComPtr<IWMReader> reader;
    ASSERT_EQ(WMCreateReader(nullptr, 0, &reader), S_OK);
    // The block ends without waiting for WMT_OPENED and without Close, so the release may come
    // while opening is still under way.
    ASSERT_EQ(reader->Open(Wide(file).c_str(), &events, nullptr), S_OK);
  }
  // Waiting for the thread to end comes first: once it is gone, no further status can be added to
  // the list.
  EXPECT_TRUE(wmftest::ThreadsSettleAt(before));
  // The opened status came before the closed one, both from the reader's thread.
  const auto all = events.All();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].status, WMT_OPENED);
  EXPECT_EQ(all[1].status, WMT_CLOSED);
}

TEST_F(ReaderTest, EditorAttributesLiveUntilClose) {
  // The title is given as UTF-8, where C3 A9 is one accented letter; the editor must return it as
  // the single UTF-16 unit 00E9.
  const std::string file = Wmv("clip.wmv", {"-metadata", "title=Lake \xC3\xA9t\xC3\xA9"});
  ASSERT_FALSE(file.empty());
  CComPtr<IWMMetadataEditor> editor;
  ASSERT_EQ(WMCreateEditor(&editor), S_OK);
  ASSERT_EQ(editor->Open(Wide(file).c_str()), S_OK);
  EXPECT_EQ(editor->Open(Wide(file).c_str()), NS_E_INVALID_REQUEST);
  CComQIPtr<IWMHeaderInfo> header(editor);
  ASSERT_TRUE(header);
  WORD stream = 0;
  WMT_ATTR_DATATYPE type{};
  WORD length = 0;
  // A null buffer asks for type and length only. The length is in bytes and must cover the
  // terminator, since the text is later read up to it.
  ASSERT_EQ(header->GetAttributeByName(&stream, g_wszWMTitle, &type, nullptr, &length), S_OK);
  EXPECT_EQ(type, WMT_TYPE_STRING);
  std::vector<BYTE> value(length);
  // A variable of its own, because the call may change the length, and the full one is needed for
  // the next read.
  WORD shortLength = 2;
  EXPECT_EQ(header->GetAttributeByName(&stream, g_wszWMTitle, &type, value.data(), &shortLength), ASF_E_BUFFERTOOSMALL);
  ASSERT_EQ(header->GetAttributeByName(&stream, g_wszWMTitle, &type, value.data(), &length), S_OK);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(value.data())), u"Lake \u00e9t\u00e9");
  EXPECT_EQ(header->GetAttributeByName(&stream, u"NoSuchThing", &type, nullptr, &length), ASF_E_NOTFOUND);

  const DWORD x = 16;
  EXPECT_EQ(header->SetAttribute(0, u"AspectRatioX", WMT_TYPE_DWORD, reinterpret_cast<const BYTE*>(&x), 4), S_OK);
  // A DWORD attribute must be exactly 4 bytes long. The refused call leaves the 16 stored before,
  // as the read below shows.
  EXPECT_EQ(header->SetAttribute(0, u"AspectRatioX", WMT_TYPE_DWORD, reinterpret_cast<const BYTE*>(&x), 3),
            E_INVALIDARG);
  // Goes in as the size of the buffer, so the length left from the earlier query has to be
  // replaced.
  length = 4;
  DWORD back = 0;
  EXPECT_EQ(header->GetAttributeByName(&stream, u"AspectRatioX", &type, reinterpret_cast<BYTE*>(&back), &length), S_OK);
  EXPECT_EQ(back, 16u);
  ASSERT_EQ(editor->Close(), S_OK);
  // The interface pointer is still held and may be called, but after Close it refuses even the
  // duration, an attribute the editor does provide while a file is open.
  EXPECT_EQ(header->GetAttributeByName(&stream, g_wszWMDuration, &type, nullptr, &length), NS_E_INVALID_REQUEST);
}

}  // namespace
