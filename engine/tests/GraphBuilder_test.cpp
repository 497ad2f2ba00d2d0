// Whole conversions through the engine's graph construction: clips made
// with the ffmpeg command line become Motion-JPEG AVI files, which ffprobe
// and a walk over the file's chunks check on their own.
#include "GraphTestFilters.h"
#include "SuiteRegistry.h"
#include <temp_folder.h>
#include "ToolRunner.h"

#include "GraphBuilder.h"
#include "PluginDiscovery.h"

#define BOOST_BIND_GLOBAL_PLACEHOLDERS
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

using engine_testing::FindTool;
using engine_testing::RunTool;
using engine_testing::SuiteRegistry;
using testing_support::TempFolder;

// A file that cannot be opened gives an empty vector instead of an error; WalkAvi then returns
// with present still false, and the test stops at that check.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Reads a little-endian value: the bytes 10 02 00 00 give 0x210, or 528. There is no range check,
// so the caller must know that at + 3 lies inside the vector. The casts come before the shifts so
// that a top byte of 0x80 or more does not overflow a signed int.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}

// The chunks of the first RIFF form, by id ("LIST" by list type), one level deep.
struct AviChunks {
  bool idx1 = false;
  // The raw bytes of the value, with any terminating NUL the file stores.
  std::string icrd;
  // Set once the walk is over, even when it broke off at a chunk that overran the form. False
  // means that the RIFF header itself was missing.
  bool present = false;
};

AviChunks WalkAvi(const std::vector<uint8_t>& b) {
  AviChunks found;
  if (b.size() < 12 || std::string(b.begin(), b.begin() + 4) != "RIFF") return found;
  // The RIFF size leaves out the 8 bytes of id and size, hence the 8 added here. The smaller of
  // this and the file size wins, so a truncated file is not read past its end, and bytes behind
  // the first form are left alone.
  const uint64_t end = std::min<uint64_t>(b.size(), 8ull + U32(b, 4));
  // The first chunk starts at 12, after "RIFF", the size and the form type. A rest of fewer than 8
  // bytes cannot hold a chunk header and ends the walk.
  for (uint64_t at = 12; at + 8 <= end;) {
    const std::string id(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 4);
    const uint64_t size = U32(b, at + 4);
    if (at + 8 + size > end) break;
    if (id == "idx1") found.idx1 = true;
    // A list's size includes its 4-byte type, so size >= 4 must hold before bytes 8 to 11 are
    // compared.
    if (id == "LIST" && size >= 4 &&
        std::string(b.begin() + static_cast<long>(at) + 8, b.begin() + static_cast<long>(at) + 12) == "INFO") {
      // The list's children start after its 8-byte header and its type, and must end where the
      // list ends.
      for (uint64_t in = at + 12; in + 8 <= at + 8 + size;) {
        const uint64_t inner = U32(b, in + 4);
        if (std::string(b.begin() + static_cast<long>(in), b.begin() + static_cast<long>(in) + 4) == "ICRD" &&
            in + 8 + inner <= at + 8 + size) {
          found.icrd.assign(b.begin() + static_cast<long>(in) + 8, b.begin() + static_cast<long>(in + 8 + inner));
        }
        in += 8 + inner + (inner & 1);
      }
    }
    // Chunks start at even offsets, but the pad byte is not part of the size: a chunk of 13 bytes
    // takes 8 + 13 + 1 = 22. Without the pad, the next id would be read one byte early.
    at += 8 + size + (size & 1);
  }
  found.present = true;
  return found;
}

struct Clip {
  // Becomes the last part of the test's name, so it must be unique among the clips and use
  // characters that GoogleTest accepts there.
  const char* name;
  std::vector<std::string> ffmpegArgs;
  bool audio;
  bool throughTestPlugin;  // built by the test plug-in module through the helper
};

class GraphConversion : public ::testing::TestWithParam<Clip> {};

TEST_P(GraphConversion, BuildsMotionJpegAviAtTheFittedSize) {
  const std::string ffmpeg = FindTool("ffmpeg");
  const std::string ffprobe = FindTool("ffprobe");
  if (ffmpeg.empty() || ffprobe.empty()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  const Clip& clip = GetParam();
  TempFolder folder;
  SuiteRegistry registry;
  const std::string input = folder.Native("clip.mp4");
  std::vector<std::string> args{"-nostdin", "-v", "error", "-y"};
  // The clip's own arguments go between the general switches and the output path, because ffmpeg
  // applies options to the file named after them.
  args.insert(args.end(), clip.ffmpegArgs.begin(), clip.ffmpegArgs.end());
  args.push_back(input);
  ASSERT_TRUE(RunTool(ffmpeg, args)) << "ffmpeg could not make the clip";

  tesvane::ConversionInput in;
  tesvane::ConversionSettings settings;
  ASSERT_EQ(settings.Init(), S_OK);
  std::u16string inputPath = win32::Utf8ToUtf16(input);
  // The file type is the one value of the input that differs between the plug-in route and the
  // direct one.
  const int32_t type = clip.throughTestPlugin ? 0x20021100 : 0x20001102;
  InputFileInfo info{inputPath.data(), type, 39887.0 /* 15 March 2009 */, 0, 0};
  ASSERT_EQ(in.SetFileInfo(info), S_OK);
  ASSERT_EQ(settings.SetOutputFileProperty(OutputFileProperty{500000, 720, 540, 30000}), S_OK);
  const std::u16string outFolder = folder.WideFolder();
  ASSERT_EQ(settings.SetOutputFolder(outFolder.c_str()), S_OK);
  // Comes after SetFileInfo and SetOutputFolder, since the path is made from the input's name and
  // the chosen folder.
  ASSERT_TRUE(settings.ComposeOutputPath(in));
  const std::string output = win32::Utf16ToUtf8(settings.composedPath);
  EXPECT_EQ(output, folder.Native("clip(1).avi"));  // the input itself holds the stem

  std::vector<tesvane::PluginRecord> plugins;
  if (clip.throughTestPlugin) plugins = tesvane::LoadPluginsFrom(win32::Utf8ToUtf16(TESVANE_TEST_PLUGIN_DIR));
  {
    CComPtr<IGraphBuilder> graph = graphtest::NewGraph();
    ASSERT_TRUE(graph);
    const std::vector<tesvane::ExtraVideoFilter> extras;
    tesvane::GraphBuilder builder(graph, in, settings, extras, plugins);
    ASSERT_EQ(builder.SetupGraph(false), S_OK);
    // Both sources are 16:9 and the request is 720 x 540. At 720 wide the height would be 405, an
    // odd number; the expected 704 x 396 is exactly 16:9 with even sides. The effective size, the
    // aspect and the duration are read after SetupGraph because it fills them in.
    EXPECT_EQ(settings.effective.width, 704);
    EXPECT_EQ(settings.effective.height, 396);
    EXPECT_EQ(in.aspectX, 16);
    EXPECT_EQ(in.aspectY, 9);
    EXPECT_GT(in.duration, 0);
    EXPECT_EQ(builder.AudioLine().links.empty(), !clip.audio);
    // The pictures stay planar 4:2:0 from the decoder to the encoder: no
    // repacking at the full size, one scaling pass.
    for (const char16_t* name : {u"Mjpg Support", u"Quillmere", u"MJPG Encoder"}) {
      // Declared inside the loop so that each filter starts with empty pointers; an output
      // argument must not overwrite a reference that is still held.
      CComPtr<IBaseFilter> filter;
      ASSERT_EQ(graph->FindFilterByName(name, &filter), S_OK);
      CComPtr<IEnumPins> pins;
      ASSERT_EQ(filter->EnumPins(&pins), S_OK);
      CComPtr<IPin> pin;
      bool checked = false;
      while (!checked && pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION direction = PINDIR_OUTPUT;
        pin->QueryDirection(&direction);
        CMediaType type;
        // An unconnected input has no connection type and is passed over, so the first connected
        // input decides.
        if (direction == PINDIR_INPUT && pin->ConnectionMediaType(&type) == S_OK) {
          EXPECT_EQ(*type.Subtype(), MEDIASUBTYPE_IYUV) << win32::Utf16ToUtf8(name);
          checked = true;
        }
        // Lets go of the pin before Next writes to the same pointer again.
        pin.Release();
      }
      EXPECT_TRUE(checked) << win32::Utf16ToUtf8(name) << " has no connected input";
    }
    // RunToEnd gives 0 when time runs out, which differs from EC_COMPLETE, so a stalled graph
    // fails here.
    EXPECT_EQ(graphtest::RunToEnd(graph, 50000), EC_COMPLETE);
    builder.ReleaseAll();
  }
  // Follows the end of the block above, where the builder and the graph are released: filters made
  // by a plug-in must be gone before its module is unloaded.
  tesvane::UnloadPlugins(plugins);

  std::string json;
  ASSERT_TRUE(
      RunTool(ffprobe, {"-v", "error", "-print_format", "json", "-show_streams", "-show_format", output}, &json))
      << "ffprobe cannot read the output";
  boost::property_tree::ptree tree;
  std::istringstream stream(json);
  boost::property_tree::read_json(stream, tree);
  std::vector<boost::property_tree::ptree> streams;
  // The property tree keeps a JSON array as children with empty keys, so the stream itself is in
  // entry.second.
  for (const auto& entry : tree.get_child("streams")) streams.push_back(entry.second);
  ASSERT_EQ(streams.size(), clip.audio ? 2u : 1u);
  const boost::property_tree::ptree& video = streams.back();  // audio connects first
  EXPECT_EQ(video.get<std::string>("codec_name", ""), "mjpeg");
  EXPECT_EQ(video.get<int>("width", 0), 704);
  EXPECT_EQ(video.get<int>("height", 0), 396);
  // This holds for VideoOnly too, whose source runs at 25 frames per second: the rate comes from
  // the output settings and not from the clip.
  EXPECT_EQ(video.get<std::string>("r_frame_rate", ""), "30/1");
  if (clip.audio) {
    EXPECT_EQ(streams.front().get<std::string>("codec_name", ""), "pcm_s16le");
  }

  const AviChunks chunks = WalkAvi(ReadAll(output));
  ASSERT_TRUE(chunks.present);
  EXPECT_TRUE(chunks.idx1);
  // The length is given because a plain C string would end before the NUL: 10 characters of date,
  // the newline and the NUL make 12.
  EXPECT_EQ(chunks.icrd, std::string("2009-03-15\n\0", 12));
}

// Two cases share this clip, so they differ only in the route through the engine. The yuv420p
// format makes the decoded pictures planar 4:2:0, which the subtype checks above depend on.
const std::vector<std::string> kHdClip{
    "-f",       "lavfi",   "-i",      "testsrc2=size=1920x1080:rate=30:duration=2",
    "-f",       "lavfi",   "-i",      "sine=frequency=440:sample_rate=48000:duration=2",
    "-c:v",     "libx264", "-preset", "ultrafast",
    "-pix_fmt", "yuv420p", "-c:a",    "aac",
    "-shortest"};

// The last argument names each case after its clip instead of its index, as in the ending
// "/VideoOnly".
INSTANTIATE_TEST_SUITE_P(Clips, GraphConversion,
                         ::testing::Values(Clip{"H264AacMp4", kHdClip, true, false},
                                           Clip{"ThroughTestPlugin", kHdClip, true, true},
                                           Clip{"VideoOnly",
                                                {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=1",
                                                 "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
                                                false,
                                                false}),
                         [](const ::testing::TestParamInfo<Clip>& info) { return std::string(info.param.name); });

}  // namespace
