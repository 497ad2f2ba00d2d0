// A graph that writes Windows Media: a clip made with the ffmpeg command line
// rendered into the WM ASF Writer, configured with the engine's output
// profile. ffprobe judges the file's streams and bit rates, ffmpeg decodes it.
#include "GraphTestFilters.h"
#include "ToolRunner.h"
#include "WindowsMediaProfile.h"

#include <com/ptr.h>
#include <dshow/dshow.h>
#include <win32/unicode.h>

#define BOOST_BIND_GLOBAL_PLACEHOLDERS
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "temp_folder.h"

namespace tesvane {
namespace {

using boost::property_tree::ptree;

// Output and error text of a command line, and whether it exited with 0.
bool Shell(const std::string& command, std::string* out) {
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return false;
  char buffer[4096];
  // Reading to the end before pclose keeps the command from blocking on a full pipe. Text is
  // appended, so the caller passes an empty string.
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out->append(buffer, n);
  const int status = ::pclose(p);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The clip differs from the wanted output in picture size, sample rate and codecs, so the values
// ffprobe reports below cannot be left over from the source.
TEST(WindowsMediaOutput, AGraphWritesTheProfilesStreamsThatFfmpegReads) {
  const std::string ffmpeg = engine_testing::FindTool("ffmpeg");
  const std::string ffprobe = engine_testing::FindTool("ffprobe");
  if (ffmpeg.empty() || ffprobe.empty()) GTEST_SKIP() << "ffmpeg or ffprobe is missing";
  testing_support::TempFolder folder;
  const std::string source = folder.Native("source.mp4");
  ASSERT_TRUE(engine_testing::RunTool(
      ffmpeg, {"-nostdin", "-v",      "error",   "-y",
               "-f",       "lavfi",   "-i",      "testsrc2=size=640x360:rate=30:duration=6",
               "-f",       "lavfi",   "-i",      "sine=frequency=500:sample_rate=48000:duration=6",
               "-c:v",     "libx264", "-preset", "ultrafast",
               "-pix_fmt", "yuv420p", "-c:a",    "aac",
               "-ac",      "2",       source}));
  const std::string output = folder.Native("out.wmv");

  CComPtr<IGraphBuilder> graph = graphtest::NewGraph();
  ASSERT_TRUE(graph);
  CComPtr<IBaseFilter> writer;
  ASSERT_EQ(CoCreateInstance(CLSID_WMAsfWriter, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&writer)), S_OK);
  // The writer joins the graph before RenderFile, which tries filters already present when it
  // connects streams; otherwise the clip would be rendered to other filters.
  ASSERT_EQ(graph->AddFilter(writer, u"WM ASF Writer"), S_OK);

  ConversionInput input;
  input.interlaced = false;
  input.pixelAspectX = 1;
  input.pixelAspectY = 1;
  ConversionSettings settings;
  // The same rate and codec as the first row of the profile test, so 64000 bit/s of audio and
  // 426000 of video are expected below.
  settings.effective = {500000, 320, 240, 30000};
  settings.videoCodec = 1;
  settings.fixedFrameRate = true;
  ASSERT_EQ(settings.SetAttributeString(u"Title", u"Harbour at dusk"), S_OK);
  // The profile decides which input pins the writer has, so it must be applied before the graph is
  // rendered.
  ASSERT_EQ(ApplyWindowsMediaProfile(writer, input, settings), S_OK);
  CComQIPtr<IFileSinkFilter> sink(writer);
  ASSERT_TRUE(sink);
  ASSERT_EQ(sink->SetFileName(win32::PathFromNative(output).c_str(), nullptr), S_OK);

  ASSERT_EQ(graph->RenderFile(win32::PathFromNative(source).c_str(), nullptr), S_OK);
  EXPECT_EQ(graphtest::RunToEnd(graph, 120000), EC_COMPLETE);
  graph.Release();
  writer.Release();

  std::string json;
  // RunTool captures standard output only, so messages on the error stream cannot get into the
  // JSON.
  ASSERT_TRUE(
      engine_testing::RunTool(ffprobe, {"-v", "error", "-show_streams", "-show_format", "-of", "json", output}, &json))
      << json;
  ptree tree;
  std::istringstream in(json);
  boost::property_tree::read_json(in, tree);
  EXPECT_EQ(tree.get<std::string>("format.format_name"), "asf");
  // The empty default turns a missing title into a failed check instead of an exception.
  EXPECT_EQ(tree.get<std::string>("format.tags.title", ""), "Harbour at dusk");
  std::map<std::string, ptree> streams;
  // Keyed by kind, so a second stream of the same kind would replace the first; the size counts
  // kinds of stream.
  for (const auto& s : tree.get_child("streams")) streams[s.second.get<std::string>("codec_type")] = s.second;
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams["audio"].get<std::string>("codec_name"), "wmav2");
  // The tree keeps JSON values as text, hence the string comparisons. The packet sums below rely
  // on audio being stream 0.
  EXPECT_EQ(streams["audio"].get<std::string>("index"), "0");
  EXPECT_EQ(streams["audio"].get<std::string>("sample_rate"), "44100");
  EXPECT_EQ(streams["audio"].get<std::string>("channels"), "2");
  EXPECT_EQ(streams["video"].get<std::string>("codec_name"), "wmv2");
  EXPECT_EQ(streams["video"].get<std::string>("width"), "320");
  EXPECT_EQ(streams["video"].get<std::string>("height"), "240");
  const double duration = std::stod(tree.get<std::string>("format.duration"));
  EXPECT_NEAR(duration, 6.0, 0.5);

  // The bit rates the streams really take, from their packets.
  std::string packets;
  ASSERT_TRUE(engine_testing::RunTool(
      ffprobe, {"-v", "error", "-show_entries", "packet=stream_index,size", "-of", "csv=p=0", output}, &packets));
  std::map<int, double> bytes;
  std::istringstream lines(packets);
  for (std::string line; std::getline(lines, line);) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    // A line reads "0,1234": stream index, then packet size in bytes. Lines without a comma are
    // skipped above, as they hold no such pair.
    bytes[std::stoi(line.substr(0, comma))] += std::stod(line.substr(comma + 1));
  }
  // Bytes times 8 over seconds: 48000 bytes of audio in 6 seconds make 64000 bit/s.
  const double audioRate = bytes[0] * 8 / duration;
  const double videoRate = bytes[1] * 8 / duration;
  // The encoder only aims at its rate, so a fifth either way is accepted: 51200 to 76800 for
  // audio, 340800 to 511200 for video.
  EXPECT_NEAR(audioRate, 64000, 64000 * 0.2);
  EXPECT_NEAR(videoRate, 426000, 426000 * 0.2);

  std::string errors;
  // Decodes the whole file and discards the result. Shell is used because it also captures the
  // error stream: ffmpeg can report damaged data and still exit with 0, so the text must be empty
  // as well.
  EXPECT_TRUE(Shell("'" + ffmpeg + "' -nostdin -v error -i '" + output + "' -f null -", &errors));
  EXPECT_EQ(errors, "");
}

}  // namespace
}  // namespace tesvane
