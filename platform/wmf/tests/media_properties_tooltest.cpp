// Duration and frame rectangle of Windows Media files made by the ffmpeg
// command line, read as the program reads them (editor, then reader), beside
// what ffprobe says.
#include <gtest/gtest.h>
#include <com/ptr.h>
#include <win32/unicode.h>
#include <wmf/wmsdk.h>

#include <cmath>

#include "avi_fixtures.h"
#include "clip_maker.h"
#include "status_events.h"

namespace {

struct Probed {
  QWORD duration = 0;  // 100 ns
  int width = 0;
  int height = 0;
};

// Width and height stay 0 when the file has no video stream; with several, the last one counts. A
// missing key or a text that is no number throws instead of returning false.
bool ProbeFile(const std::string& file, Probed* out, std::string* error) {
  boost::property_tree::ptree tree;
  if (!fixtures::Probe(file, &tree, error)) return false;
  // The duration is a decimal text in seconds: "2.300000" becomes 23000000 units of 100 ns.
  // Rounding matters, since the product may land just under the whole number and a plain cast
  // would lose one unit.
  out->duration = static_cast<QWORD>(std::llround(std::stod(tree.get<std::string>("format.duration")) * 1e7));
  for (const auto& s : tree.get_child("streams")) {
    if (s.second.get<std::string>("codec_type") == "video") {
      out->width = std::stoi(s.second.get<std::string>("width"));
      out->height = std::stoi(s.second.get<std::string>("height"));
    }
  }
  return true;
}

// Asks twice, first with a null buffer for type and length, then for the value. When Open fails
// there is nothing to close, so the early return skips Close. The checks inside are EXPECT because
// the ASSERT forms need a function returning void.
HRESULT EditorDuration(const std::u16string& path, QWORD* duration) {
  CComPtr<IWMMetadataEditor> editor;
  HRESULT hr = WMCreateEditor(&editor);
  if (FAILED(hr)) return hr;
  hr = editor->Open(path.c_str());
  if (FAILED(hr)) return hr;
  CComQIPtr<IWMHeaderInfo> header(editor);
  WORD stream = 0;
  WMT_ATTR_DATATYPE type{};
  WORD length = 0;
  hr = header->GetAttributeByName(&stream, g_wszWMDuration, &type, nullptr, &length);
  if (SUCCEEDED(hr)) {
    EXPECT_EQ(type, WMT_TYPE_QWORD);
    EXPECT_EQ(length, 8);
    std::vector<BYTE> value(length);
    hr = header->GetAttributeByName(&stream, g_wszWMDuration, &type, value.data(), &length);
    if (SUCCEEDED(hr)) std::memcpy(duration, value.data(), sizeof *duration);
  }
  EXPECT_EQ(editor->Close(), S_OK);
  return hr;
}

// The callback is declared before the reader, so it is destroyed after it and can still take the
// reader's last status. S_OK from Open only means that opening has begun; the outcome arrives with
// WMT_OPENED.
HRESULT ReaderRect(const std::u16string& path, DWORD index, RECT* rect) {
  wmftest::StatusEvents events;
  CComPtr<IWMReader> reader;
  HRESULT hr = WMCreateReader(nullptr, 0, &reader);
  if (FAILED(hr)) return hr;
  hr = reader->Open(path.c_str(), &events, nullptr);
  if (FAILED(hr)) return hr;
  wmftest::StatusEvents::Seen opened{};
  if (!events.Wait(WMT_OPENED, &opened)) return E_FAIL;
  if (SUCCEEDED(opened.hr))
    hr = wmftest::StreamRect(CComQIPtr<IWMProfile>(reader), index, rect);
  else
    hr = opened.hr;
  // Also reached when opening failed: the reader still has to be closed and still reports
  // WMT_CLOSED.
  EXPECT_EQ(reader->Close(), S_OK);
  EXPECT_TRUE(events.Wait(WMT_CLOSED, nullptr));
  return hr;
}

TEST(MediaProperties, DurationAndFrameRectangleEqualFfprobes) {
  cliptest::ClipFolder clips;
  if (!clips.HaveFfmpeg() || !fixtures::HaveTool("ffprobe")) GTEST_SKIP() << "ffmpeg or ffprobe is missing";
  // The sizes include some that are no multiple of 16, and the rates one that is no whole number.
  // 440 s are 4400000000 units, above 2^32 = 4294967296, so a duration cut to 32 bits would show
  // up as 105032704.
  struct Case {
    const char* name;
    const char* size;
    const char* rate;
    const char* seconds;
    const char* video;
  } cases[] = {
      {"plain.wmv", "320x240", "25", "3", "wmv2"},
      {"odd.wmv", "178x98", "30000/1001", "2.3", "wmv1"},
      {"wide.wmv", "854x480", "24", "1", "wmv2"},
      // Longer than 2^32 x 100 ns: the 64-bit duration is kept whole.
      {"long.wmv", "64x48", "1", "440", "wmv1"},
  };
  // Counted before the first reader exists, as the level to which the process must return at the
  // end.
  int before = wmftest::ThreadCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The maps put audio first and video second, which is why the rectangle is read at index 1
    // below.
    const std::string file = clips.Make(
        c.name, {"-f", "lavfi", "-i", std::string("sine=frequency=330:sample_rate=22050:duration=") + c.seconds, "-f",
                 "lavfi", "-i", std::string("testsrc=size=") + c.size + ":rate=" + c.rate + ":duration=" + c.seconds,
                 "-map", "0:a", "-map", "1:v", "-c:a", "wmav2", "-b:a", "32k", "-c:v", c.video});
    ASSERT_FALSE(file.empty());
    Probed probed;
    std::string error;
    ASSERT_TRUE(ProbeFile(file, &probed, &error)) << error;
    const std::u16string path = win32::PathFromNative(file);

    QWORD duration = 0;
    ASSERT_EQ(EditorDuration(path, &duration), S_OK);
    EXPECT_EQ(duration, probed.duration);

    RECT rect{};
    ASSERT_EQ(ReaderRect(path, 1, &rect), S_OK);
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.top, 0);
    EXPECT_EQ(rect.right, probed.width);
    EXPECT_EQ(rect.bottom, probed.height);
  }
  // A count of 0 would mean that the thread list could not be read, and the comparison after it
  // would then prove nothing.
  EXPECT_GT(before, 0);
  EXPECT_TRUE(wmftest::ThreadsSettleAt(before));
}

}  // namespace
