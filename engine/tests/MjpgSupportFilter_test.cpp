// The engine's own video filters: what Mjpg Support takes and proposes, the
// fresh times and key frames it puts out, and Post QM passing samples on.
#include "GraphTestFilters.h"
#include <temp_folder.h>

#include "LibraryState.h"
#include "MjpgSupportFilter.h"
#include "PostQMFilter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

using namespace graphtest;
using tesvane::CMjpgSupportFilter;
using tesvane::CPostQMFilter;

// Runs the two filters in real filter graphs, with a FrameSource pushing pictures in and a
// FrameRecorder keeping what comes out. Negotiation is tested by calling the filter object
// directly through Impl. Streaming is tested by adding the filters, connecting pins from source to
// recorder, removing the clock, running to the end and only then reading the recorded samples. The
// Post QM test also has to open the engine log before it runs its graph, because it reads the
// per-frame lines back from the file.
CComPtr<IBaseFilter> NewMjpgSupport() {
  CComPtr<IBaseFilter> filter;
  EXPECT_EQ(CMjpgSupportFilter::Create(&filter), S_OK);
  return filter;
}

// The cast is unchecked, so the argument must come from NewMjpgSupport. The result is a borrowed
// pointer: the caller's CComPtr keeps the object alive.
CMjpgSupportFilter* Impl(IBaseFilter* filter) { return static_cast<CMjpgSupportFilter*>(filter); }

TEST(MjpgSupportFilter, TakesOnlyPlainPicturesItCanCopy) {
  CMediaType bitfields = VideoType(MEDIASUBTYPE_RGB32, 32, 64, 36, false);
  // The header is changed in place, so subtype, depth and size still describe a plain RGB32
  // picture and only the compression field can cause the refusal.
  reinterpret_cast<VIDEOINFOHEADER*>(bitfields.pbFormat)->bmiHeader.biCompression = BI_BITFIELDS;
  CMediaType shortBlock = VideoType(MEDIASUBTYPE_RGB24, 24, 64, 36, false);
  // A VIDEOINFOHEADER takes 88 bytes and its bitmap header starts at byte 48, so a 40-byte block
  // ends before width, height or depth. The format type still claims VideoInfo, so the filter has
  // to check the length before it reads the header.
  shortBlock.ReallocFormatBuffer(40);
  CMediaType audio;
  audio.SetType(&MEDIATYPE_Audio);
  audio.SetSubtype(&MEDIASUBTYPE_PCM);
  // Each row owns its media type by value, format block included, so changing bitfields or
  // shortBlock after the table is built would have no effect. The MPEG-2 row carries an ordinary
  // video header, which leaves its subtype as the reason to refuse it.
  struct Case {
    const char* name;
    CMediaType type;
    HRESULT expected;
  } cases[] = {
      {"YUY2 VideoInfo2", VideoType(MEDIASUBTYPE_YUY2, 16, 64, 36, true), S_OK},
      {"RGB24 VideoInfo", VideoType(MEDIASUBTYPE_RGB24, 24, 64, 36, false), S_OK},
      {"RGB32 VideoInfo2", VideoType(MEDIASUBTYPE_RGB32, 32, 64, 36, true), S_OK},
      {"MPEG-2 video", VideoType(MEDIASUBTYPE_MPEG2_VIDEO, 24, 64, 36, false), VFW_E_TYPE_NOT_ACCEPTED},
      {"16-bit RGB", VideoType(MEDIASUBTYPE_RGB565, 16, 64, 36, false), VFW_E_TYPE_NOT_ACCEPTED},
      {"RGB32 with masks", bitfields, VFW_E_TYPE_NOT_ACCEPTED},
      {"format block too short", shortBlock, VFW_E_TYPE_NOT_ACCEPTED},
      {"audio", audio, VFW_E_TYPE_NOT_ACCEPTED},
  };
  CComPtr<IBaseFilter> filter = NewMjpgSupport();
  for (const Case& c : cases) EXPECT_EQ(Impl(filter)->CheckInputType(&c.type), c.expected) << c.name;
  EXPECT_EQ(Impl(filter)->CheckInputType(nullptr), E_POINTER);
}

TEST(MjpgSupportFilter, ProposesVideoInfoWithoutFrameTimeForVideoInfo2Input) {
  CComPtr<IGraphBuilder> graph = NewGraph();
  ASSERT_TRUE(graph);
  CComPtr<FrameSource> source = Make<FrameSource>();
  source->stream->type = VideoType(MEDIASUBTYPE_YUY2, 16, 64, 36, true);
  CComPtr<IBaseFilter> support = NewMjpgSupport();
  // Both filters have to be in the graph before ConnectDirect can join their pins.
  ASSERT_EQ(graph->AddFilter(source, u"Source"), S_OK);
  ASSERT_EQ(graph->AddFilter(support, u"Mjpg Support"), S_OK);
  // Only the input is connected. The proposal below is built from the type agreed here, so
  // GetMediaType is asked after this step and needs no downstream filter.
  ASSERT_EQ(graph->ConnectDirect(FirstPin(source, PINDIR_OUTPUT), FirstPin(support, PINDIR_INPUT), nullptr), S_OK);

  CMediaType proposed;
  ASSERT_EQ(Impl(support)->GetMediaType(0, &proposed), S_OK);
  EXPECT_EQ(proposed.majortype, MEDIATYPE_Video);
  EXPECT_EQ(proposed.subtype, MEDIASUBTYPE_YUY2);
  EXPECT_EQ(proposed.formattype, FORMAT_VideoInfo);
  // An exact size match shows that the larger VideoInfo2 block was really rewritten as a plain
  // VideoInfo header, not just relabelled.
  ASSERT_EQ(proposed.cbFormat, sizeof(VIDEOINFOHEADER));
  EXPECT_FALSE(proposed.bTemporalCompression);
  const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(proposed.pbFormat);
  // The frame time is proposed as zero, while bit rate, source rectangle and bitmap size must
  // still be filled in, here for 64 by 36 pixels at 16 bits.
  EXPECT_EQ(info->AvgTimePerFrame, 0);
  EXPECT_EQ(info->dwBitRate, 1234u);
  EXPECT_EQ(info->rcSource.right, 64);
  EXPECT_EQ(info->bmiHeader.biWidth, 64);
  EXPECT_EQ(info->bmiHeader.biHeight, 36);
  EXPECT_EQ(info->bmiHeader.biBitCount, 16);
  CMediaType more;
  // Running past the last type gives a success code, so a caller that enumerates types must
  // compare with S_OK; SUCCEEDED would not notice the end. A negative index is an error.
  EXPECT_EQ(Impl(support)->GetMediaType(1, &more), VFW_S_NO_MORE_ITEMS);
  EXPECT_EQ(Impl(support)->GetMediaType(-1, &more), E_INVALIDARG);

  // A type of another picture offered from downstream is refused: frames are copied raw.
  CMediaType wider = VideoType(MEDIASUBTYPE_YUY2, 16, 128, 36, false);
  // At two bytes a pixel the input frame holds 64 * 36 * 2 = 4608 bytes, while this type would
  // need 9216.
  EXPECT_EQ(Impl(support)->CheckTransform(&source->stream->type, &wider), VFW_E_TYPE_NOT_ACCEPTED);
  // The filter must accept its own proposal, even though the input is VideoInfo2 and the proposal
  // VideoInfo.
  EXPECT_EQ(Impl(support)->CheckTransform(&source->stream->type, &proposed), S_OK);
}

TEST(MjpgSupportFilter, OutputSamplesAreKeyFramesWithStopAtStartWithoutFrameTime) {
  CComPtr<IGraphBuilder> graph = NewGraph();
  ASSERT_TRUE(graph);
  CComPtr<FrameSource> source = Make<FrameSource>();
  source->stream->type = VideoType(MEDIASUBTYPE_RGB24, 24, 32, 18, false);
  source->stream->frames = 4;
  CComPtr<IBaseFilter> support = NewMjpgSupport();
  CComPtr<FrameRecorder> recorder = Make<FrameRecorder>();
  ASSERT_EQ(graph->AddFilter(source, u"Source"), S_OK);
  ASSERT_EQ(graph->AddFilter(support, u"Mjpg Support"), S_OK);
  ASSERT_EQ(graph->AddFilter(recorder, u"Recorder"), S_OK);
  ASSERT_EQ(graph->ConnectDirect(FirstPin(source, PINDIR_OUTPUT), FirstPin(support, PINDIR_INPUT), nullptr), S_OK);
  ASSERT_EQ(graph->ConnectDirect(FirstPin(support, PINDIR_OUTPUT), FirstPin(recorder, PINDIR_INPUT), nullptr), S_OK);
  // Without a reference clock nothing waits for presentation times, so the run takes no longer
  // than the work itself. This must be set before the graph runs.
  CComQIPtr<IMediaFilter> clockless(graph.p);
  clockless->SetSyncSource(nullptr);

  EXPECT_EQ(RunToEnd(graph), EC_COMPLETE);
  const std::vector<Recorded> samples = recorder->Samples();
  ASSERT_EQ(samples.size(), 4u);
  for (size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(samples[i].timeResult, S_OK) << i;
    EXPECT_EQ(samples[i].start, static_cast<REFERENCE_TIME>(i) * kFrame) << i;
    // Start times advance by kFrame, but each sample has no duration: sample 2 both starts and
    // stops at 2 * kFrame.
    EXPECT_EQ(samples[i].stop, samples[i].start) << i;
    EXPECT_TRUE(samples[i].syncPoint) << i;  // the source marked only its first
    // A 24-bit row of 32 pixels is 96 bytes, already a multiple of four, so no padding is added
    // and a frame has 96 * 18 = 1728 bytes.
    EXPECT_EQ(samples[i].length, static_cast<LONG>(DibRowBytes(24, 32) * 18)) << i;
  }
  EXPECT_EQ(Impl(support)->FramesProcessed(), 4);
}

TEST(PostQMFilter, PassesSamplesWithoutTimesWhilePerFrameLinesAreLogged) {
  // The log of a process opens once; ctest runs every test in a process of its own.
  if (tesvane::IsLogOpen()) GTEST_SKIP() << "the engine log of this process was opened by an earlier test";
  testing_support::TempFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  ::setenv("TMPDIR", folder.Path().c_str(), 1);
  // TMPDIR must already point to the temporary folder, because setting _log opens the file beneath
  // it. The value 5 also turns on the per-frame lines, which the next check confirms.
  tesvane::TheLibraryState().SetParameter(u"_log", u"5");
  ASSERT_TRUE(tesvane::IsFrameLogEnabled());

  CComPtr<IGraphBuilder> graph = NewGraph();
  ASSERT_TRUE(graph);
  CComPtr<FrameSource> source = Make<FrameSource>();
  source->stream->type = VideoType(MEDIASUBTYPE_RGB32, 32, 16, 8, false);
  // The source leaves its samples without times, which is why the recorder should see
  // VFW_E_SAMPLE_TIME_NOT_SET further down.
  source->stream->timed = false;
  CComPtr<IBaseFilter> postQM;
  ASSERT_EQ(CPostQMFilter::Create(&postQM), S_OK);
  CComPtr<FrameRecorder> recorder = Make<FrameRecorder>();
  ASSERT_EQ(graph->AddFilter(source, u"Source"), S_OK);
  ASSERT_EQ(graph->AddFilter(postQM, u"Post QM Filter"), S_OK);
  ASSERT_EQ(graph->AddFilter(recorder, u"Recorder"), S_OK);
  CComPtr<IPin> input = FirstPin(postQM, PINDIR_INPUT);
  PIN_INFO info{};
  ASSERT_EQ(input->QueryPinInfo(&info), S_OK);
  // QueryPinInfo hands out a counted reference to the owning filter; without this Release the
  // filter would never be destroyed.
  info.pFilter->Release();
  EXPECT_EQ(std::u16string(info.achName), u"Input");
  ASSERT_EQ(graph->ConnectDirect(FirstPin(source, PINDIR_OUTPUT), input, nullptr), S_OK);
  ASSERT_EQ(graph->ConnectDirect(FirstPin(postQM, PINDIR_OUTPUT), FirstPin(recorder, PINDIR_INPUT), nullptr), S_OK);
  CComQIPtr<IMemInputPin> memInput(input.p);
  // S_FALSE is the pin's statement that its Receive call does not block.
  EXPECT_EQ(memInput->ReceiveCanBlock(), S_FALSE);
  CComQIPtr<IMediaFilter> clockless(graph.p);
  clockless->SetSyncSource(nullptr);

  EXPECT_EQ(RunToEnd(graph), EC_COMPLETE);
  const std::vector<Recorded> samples = recorder->Samples();
  // The frame count of the source is left at its default here, so this three, and those below,
  // depend on that default.
  ASSERT_EQ(samples.size(), 3u);
  for (const Recorded& r : samples) EXPECT_EQ(r.timeResult, VFW_E_SAMPLE_TIME_NOT_SET);
  EXPECT_EQ(static_cast<CPostQMFilter*>(postQM.p)->FramesSeen(), 3);

  // Each untimed sample left a failure line instead of its times.
  std::ifstream log(folder.Path() + "/ravelin-" + std::to_string(::geteuid()) + "/tesvane.log", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  std::u16string text(bytes.size() / 2, u'\0');
  // The log holds UTF-16 units, so the raw bytes are copied into a char16_t string. The copy
  // assumes that file and machine share a byte order, and an odd last byte would be dropped by the
  // division above.
  std::memcpy(text.data(), bytes.data(), text.size() * 2);
  size_t failures = 0;
  // 80040249 is the hex value of VFW_E_SAMPLE_TIME_NOT_SET. Searching on from at + 1 keeps a match
  // from being counted twice.
  for (size_t at = text.find(u"hr 80040249"); at != std::u16string::npos; at = text.find(u"hr 80040249", at + 1)) {
    ++failures;
  }
  EXPECT_EQ(failures, 3u);
  EXPECT_EQ(text.find(u"Post ["), std::u16string::npos);
}

}  // namespace
