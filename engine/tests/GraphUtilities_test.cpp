// Pin search over enumerated media types, removal with all connections,
// the graph dump, the muxer's settings and date, and positions.
#include "GraphTestFilters.h"
#include <temp_folder.h>

#include "GraphDump.h"
#include "GraphUtilities.h"
#include "LibraryState.h"
#include "MjpgSupportFilter.h"
#include "MuxSettings.h"

#include <gtest/gtest.h>

namespace {

using namespace graphtest;

// Source, support filter and recorder are put into one graph but stay unconnected until Connect,
// so a test can change the source's type first.
struct Chain {
  CComPtr<IGraphBuilder> graph = NewGraph();
  CComPtr<FrameSource> source = Make<FrameSource>();
  CComPtr<IBaseFilter> support;
  CComPtr<FrameRecorder> recorder = Make<FrameRecorder>();
  Chain() {
    // 32 x 18 is 16:9, like the default aspect of VideoType.
    source->stream->type = VideoType(MEDIASUBTYPE_RGB24, 24, 32, 18, false);
    EXPECT_EQ(tesvane::CMjpgSupportFilter::Create(&support), S_OK);
    graph->AddFilter(source, u"Source");
    graph->AddFilter(support, u"Mjpg Support");
    graph->AddFilter(recorder, u"Recorder");
  }
  HRESULT Connect() {
    // The upstream link is made first, because a transform filter needs its input type before it
    // can offer an output. If this link fails, its error is returned and the second one is not
    // tried.
    HRESULT hr = tesvane::ConnectFilters(graph, support, source, tesvane::kAnyPin, true);
    return SUCCEEDED(hr) ? tesvane::ConnectFilters(graph, recorder, support, tesvane::kAnyPin, false) : hr;
  }
};

TEST(FindPin, ConnectedInputWithoutEnumeratedTypesIsFoundOnlyThroughItsPeer) {
  Chain chain;
  ASSERT_EQ(chain.Connect(), S_OK);
  CComPtr<IPin> pin;
  // The recorder's input enumerates nothing: a video search without excluded peer finds nothing.
  EXPECT_EQ(tesvane::FindPin(chain.recorder, PINDIR_INPUT, tesvane::kVideoPin, false, nullptr, &pin), S_FALSE);
  EXPECT_FALSE(pin);
  // With an excluded peer the connection's type counts.
  EXPECT_EQ(tesvane::FindPin(chain.recorder, PINDIR_INPUT, tesvane::kVideoPin, false, chain.source, &pin), S_OK);
  EXPECT_TRUE(pin);
  // The pointer has to be empty before its address is passed again.
  pin.Release();
  // The support filter is the recorder's only peer, so excluding it leaves no match; above, the
  // excluded source was not the peer.
  EXPECT_EQ(tesvane::FindPin(chain.recorder, PINDIR_INPUT, tesvane::kVideoPin, false, chain.support, &pin), S_FALSE);
  // An output that enumerates its type; the any-pin template; unconnected only.
  EXPECT_EQ(tesvane::FindPin(chain.source, PINDIR_OUTPUT, tesvane::kVideoPin, false, nullptr, &pin), S_OK);
  pin.Release();
  // The source offers video alone, so a search for audio ends with S_FALSE, which is no error
  // code.
  EXPECT_EQ(tesvane::FindPin(chain.source, PINDIR_OUTPUT, tesvane::kAudioPin, false, nullptr, &pin), S_FALSE);
  // Any type would do, but the one output is already connected and the search asks for free pins.
  EXPECT_EQ(tesvane::FindPin(chain.source, PINDIR_OUTPUT, tesvane::kAnyPin, true, nullptr, &pin), S_FALSE);
  // A missing place for the result is the caller's mistake and is reported as an error, unlike a
  // search without a match.
  EXPECT_EQ(tesvane::FindPin(chain.source, PINDIR_OUTPUT, tesvane::kAnyPin, false, nullptr, nullptr), E_INVALIDARG);
}

TEST(ConnectFilters, RefusedTypesLeaveBothSidesFree) {
  Chain chain;
  // Replaces the RGB24 type from the constructor with one that the support filter refuses.
  chain.source->stream->type = VideoType(MEDIASUBTYPE_RGB565, 16, 32, 18, false);
  EXPECT_TRUE(FAILED(tesvane::ConnectFilters(chain.graph, chain.support, chain.source, tesvane::kAnyPin, true)));
  // Stays empty through both calls below because both fail, so it can be used twice without a
  // release.
  CComPtr<IPin> peer;
  EXPECT_EQ(FirstPin(chain.source, PINDIR_OUTPUT)->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(FirstPin(chain.support, PINDIR_INPUT)->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
}

TEST(RemoveFilterFromGraph, BreaksBothSidesOfEveryConnection) {
  Chain chain;
  ASSERT_EQ(chain.Connect(), S_OK);
  // The chain still holds its own reference, so the filter outlives its removal and can be passed
  // in again at the end.
  ASSERT_EQ(tesvane::RemoveFilterFromGraph(chain.graph, chain.support), S_OK);
  CComPtr<IPin> peer;
  // Looks at the neighbours' pins: had only the removed filter's side been cut, these would still
  // name a peer.
  EXPECT_EQ(FirstPin(chain.source, PINDIR_OUTPUT)->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(FirstPin(chain.recorder, PINDIR_INPUT)->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  CComPtr<IBaseFilter> gone;
  EXPECT_EQ(chain.graph->FindFilterByName(u"Mjpg Support", &gone), VFW_E_NOT_FOUND);
  EXPECT_EQ(tesvane::RemoveFilterFromGraph(chain.graph, chain.support), S_OK);  // in no graph any more
}

TEST(GraphDump, ListsChainsAndCountsFilters) {
  CComPtr<IGraphBuilder> empty = NewGraph();
  EXPECT_EQ(tesvane::FormatGraphDump(empty, u"EC_GRAPH_CHANGED"),
            u"-- EC_GRAPH_CHANGED --\r\n\r\nno filters found\r\n");

  Chain chain;
  ASSERT_EQ(chain.Connect(), S_OK);
  const std::u16string dump = tesvane::FormatGraphDump(chain.graph, u"reconnected");
  // Each further line is indented so that the input stands under the output it is connected to:
  // "[Source]" takes 8 characters, so "<XForm In>" starts at column 8, and "<In>" at 8 + 10 + 14 =
  // 32.
  EXPECT_EQ(dump,
            u"-- reconnected --\r\n"
            u"<<< Source >>>\r\n"
            u"[Source]<Out>-\r\n"
            u"-       <XForm In>[Mjpg Support]<XForm Out>-\r\n"
            u"-                               <In>[Recorder]\r\n"
            u"--\r\n3 filters found");

  tesvane::FilterLine video, audio;
  ASSERT_EQ(tesvane::RecordFilterLines(chain.graph, &video, &audio), S_OK);
  // One link from source to support filter and one from there to the recorder.
  EXPECT_EQ(video.links.size(), 2u);
  EXPECT_TRUE(audio.links.empty());  // an input without audio is no error
  // Restoring what is in place changes nothing; a cut link comes back.
  EXPECT_EQ(tesvane::RestoreFilterLines(chain.graph, video, audio), S_OK);
  // Cuts the second link only, so the next call has to mend that one and leave the first in place.
  ASSERT_EQ(tesvane::DisconnectBothSides(chain.graph, FirstPin(chain.recorder, PINDIR_INPUT)), S_OK);
  EXPECT_EQ(tesvane::RestoreFilterLines(chain.graph, video, audio), S_OK);
  CComPtr<IPin> peer;
  EXPECT_EQ(FirstPin(chain.recorder, PINDIR_INPUT)->ConnectedTo(&peer), S_OK);
}

TEST(MuxSettings, CreationDateTextAndNoneForUnknownDates) {
  // The newline belongs to the text: 11 characters, to which the ICRD chunk in the file adds a
  // NUL.
  EXPECT_EQ(tesvane::CreationDateText(ZuDateTime(39887.0)), std::optional<std::u16string>(u"2009-03-15\n"));
  EXPECT_EQ(tesvane::CreationDateText(ZuDateTime()), std::nullopt);     // invalid: no "-001--1--1"
  EXPECT_EQ(tesvane::CreationDateText(ZuDateTime(0.0)), std::nullopt);  // the callers' "no date"
}

TEST(MuxSettings, DefaultsGoToTheMuxerAndTheLog) {
  testing_support::TempFolder temp;
  ::setenv("TMPDIR", temp.Path().c_str(), 1);
  tesvane::LibraryState parameters(temp.WideFolder());
  parameters.SetParameter(u"_log", u"1");
  CComPtr<IBaseFilter> muxer;
  ASSERT_EQ(
      CoCreateInstance(CLSID_AviDest, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&muxer)),
      S_OK);
  CComQIPtr<IConfigInterleaving> interleaving(muxer.p);
  ASSERT_TRUE(interleaving);
  REFERENCE_TIME interleave = 0, prerollBefore = 0, preroll = 0;
  // Keeps the muxer's own preroll from before the call, so the check below proves it unchanged
  // without assuming a value.
  interleaving->get_Interleaving(&interleave, &prerollBefore);
  tesvane::ConversionInput input;
  input.date = ZuDateTime(39887.0);
  ASSERT_EQ(tesvane::ConfigureAviMux(muxer, input, parameters), S_OK);
  InterleavingMode mode{};
  interleaving->get_Mode(&mode);
  interleaving->get_Interleaving(&interleave, &preroll);
  EXPECT_EQ(mode, INTERLEAVE_FULL);
  // In units of 100 ns, so the default interleave is 0.2 s.
  EXPECT_EQ(interleave, 2000000);
  EXPECT_EQ(preroll, prerollBefore);

  // Same muxer and same parameter object: the values must be read anew at each call. They ask for
  // 0.1 s and for mode 1, which is INTERLEAVE_CAPTURE.
  parameters.SetParameter(u"_interleave", u"1000000");
  parameters.SetParameter(u"_interleaving", u"1");
  ASSERT_EQ(tesvane::ConfigureAviMux(muxer, input, parameters), S_OK);
  interleaving->get_Mode(&mode);
  interleaving->get_Interleaving(&interleave, &preroll);
  EXPECT_EQ(mode, INTERLEAVE_CAPTURE);
  EXPECT_EQ(interleave, 1000000);

  // A working filter that is no muxer must be turned down with an error, not passed over silently.
  CComPtr<IBaseFilter> notAMuxer;
  EXPECT_EQ(tesvane::CMjpgSupportFilter::Create(&notAMuxer), S_OK);
  EXPECT_EQ(tesvane::ConfigureAviMux(notAMuxer, input, parameters), E_FAIL);
}

}  // namespace
