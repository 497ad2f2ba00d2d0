// The graph manager against the toy filters: building, intelligent connect,
// RenderFile, running, events and seeking.
#include "toy_filters.h"

#include <win32/sync.h>

#include <gtest/gtest.h>

namespace {

using namespace toy;

// Drives the filter graph manager with toy sources, transforms and renderers and checks result
// codes, connections, events and rendered samples. The fixture reaches one graph object through
// four interfaces, so what is built through graph is run by control, reported by events and
// positioned by seeking. A streaming test adds filters, connects their pins, sets switches such as
// m_transformError, and then calls Run. Samples flow on other threads, so the tests wait for an
// event or poll with WaitFor before they look at results. Tests that need filters from the
// registry keep a ToyRegistrations alive while the graph builds.
class GraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes the test framework skip the test body, so no test has to check
    // graph for null.
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&graph)),
              S_OK);
    // These assignments query the same object for another interface. An unsupported interface
    // leaves the pointer null, which the assertion below catches.
    control = graph.p;
    events = graph.p;
    seeking = graph.p;
    ASSERT_TRUE(control && events && seeking);
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when control may be null. Stopping here ends
    // streaming even when a test left early through a failed ASSERT.
    if (control) control->Stop();
  }

  template <class T>
  CComPtr<T> Add(const char16_t* name) {
    // The caller gets a typed pointer, so it can set the toy's public switches after the filter
    // has joined the graph. SUCCEEDED also accepts VFW_S_DUPLICATE_NAME, while AddSource insists
    // on S_OK and so needs a name that is still free.
    CComPtr<T> filter = Make<T>();
    EXPECT_TRUE(SUCCEEDED(graph->AddFilter(filter, name)));
    return filter;
  }
  CComPtr<ToySource> AddSource(const char16_t* name, std::vector<CMediaType> types, int frames,
                               GUID accept = MEDIATYPE_Video) {
    CComPtr<ToySource> source = Make<ToySource>();
    // The stream is added before the filter joins the graph. A frames value of 0 ends the stream
    // at once; tests that must stop or pause a source in mid-flow pass -1.
    source->AddStream(u"Out", std::move(types), accept, frames);
    EXPECT_EQ(graph->AddFilter(source, name), S_OK);
    return source;
  }
  // The next event, or 0 when none came within ms.
  LONG NextEvent(LONG ms, LONG_PTR* param1 = nullptr) {
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // A timeout and any other failure both come back as 0. That cannot be mistaken for a real
    // result here, because the codes these tests expect are not zero.
    if (events->GetEvent(&code, &p1, &p2, ms) != S_OK) return 0;
    // The parameters are freed before p1 is handed out. A caller may therefore use param1 just for
    // events that carry a plain number, such as the status of EC_COMPLETE or EC_ERRORABORT, not
    // for one that carries a string or an object.
    events->FreeEventParams(code, p1, p2);
    if (param1 != nullptr) *param1 = p1;
    return code;
  }
  static CComPtr<IPin> ConnectedPeer(IPin* pin) {
    CComPtr<IPin> peer;
    // The result is ignored on purpose: an unconnected pin leaves peer null, and the tests check
    // for that. Just the given pin is asked, so the two ends of a broken connection can be
    // examined separately.
    pin->ConnectedTo(&peer);
    return peer;
  }

  CComPtr<IGraphBuilder> graph;
  CComQIPtr<IMediaControl> control;
  CComQIPtr<IMediaEventEx> events;
  CComQIPtr<IMediaSeeking> seeking;
};

// Registers the toy classes (COM and filter registry) for one test.
struct ToyRegistrations {
  // Members are built from top to bottom and destroyed in reverse. The COM classes are thus in
  // place before the filter entries that name them, and outlive those entries.
  ComClassRegistration source{CLSID_ToySource, CUnknown::CreateInstance<ToyFileSource>, u"Toy source"};
  ComClassRegistration decoder{CLSID_ToyDecoder, CUnknown::CreateInstance<ToyDecoder>, u"Toy decoder"};
  ComClassRegistration renderer{CLSID_ToyRenderer, CUnknown::CreateInstance<ToyRenderer>, u"Toy renderer"};
  // GUID_NULL leaves the subtype open, because s_subtype changes what the source delivers from
  // test to test. The last field ties the source to the .toy extension; the other two entries
  // leave it empty.
  dshow::FilterRegistration sourceInfo{
      {CLSID_ToySource, u"Toy Source", MERIT_NORMAL, {{PINDIR_OUTPUT, {{MEDIATYPE_Video, GUID_NULL}}}}, {u".toy"}}};
  // The decoder turns ToyCompressed into RGB24 and the renderer below takes RGB24. Compressed
  // video therefore needs both filters, and a subtype such as YV12 fits neither.
  dshow::FilterRegistration decoderInfo{{CLSID_ToyDecoder,
                                         u"Toy Decoder",
                                         MERIT_NORMAL,
                                         {{PINDIR_INPUT, {{MEDIATYPE_Video, MEDIASUBTYPE_ToyCompressed}}},
                                          {PINDIR_OUTPUT, {{MEDIATYPE_Video, MEDIASUBTYPE_RGB24}}}},
                                         {}}};
  dshow::FilterRegistration rendererInfo{{CLSID_ToyRenderer,
                                          u"Toy Renderer",
                                          MERIT_NORMAL,
                                          {{PINDIR_INPUT, {{MEDIATYPE_Video, MEDIASUBTYPE_RGB24}}}},
                                          {}}};
  // s_subtype is static and would otherwise carry one test's choice into the next.
  ~ToyRegistrations() { ToyFileSource::s_subtype = MEDIASUBTYPE_RGB24; }
};

TEST_F(GraphTest, FiltersGetUniqueNamesAndKeepTheirOrder) {
  CComPtr<ToyRenderer> a = Make<ToyRenderer>(), b = Make<ToyRenderer>(), c = Make<ToyRenderer>();
  EXPECT_EQ(graph->AddFilter(a, u"Sink"), S_OK);
  // A taken name is no failure: the filter is added under a changed name, and the success code
  // tells the caller so.
  EXPECT_EQ(graph->AddFilter(b, u"Sink"), VFW_S_DUPLICATE_NAME);
  EXPECT_EQ(graph->AddFilter(c, u"Other"), S_OK);
  // The same object cannot be added twice, even under a name that is free.
  EXPECT_EQ(graph->AddFilter(a, u"Again"), E_INVALIDARG);
  EXPECT_EQ(graph->AddFilter(nullptr, u"x"), E_POINTER);

  FILTER_INFO info{};
  b->QueryFilterInfo(&info);
  // The second "Sink" gets a space and a four-digit number, which makes "Sink 0001".
  EXPECT_EQ(std::u16string(info.achName), u"Sink 0001");
  EXPECT_TRUE(CComPtr<IUnknown>(graph).IsEqualObject(info.pGraph));
  // QueryFilterInfo returns pGraph with a reference that belongs to the caller. Without this
  // release the graph would never be destroyed.
  info.pGraph->Release();

  CComPtr<IBaseFilter> found;
  ASSERT_EQ(graph->FindFilterByName(u"Other", &found), S_OK);
  EXPECT_TRUE(found.IsEqualObject(static_cast<IBaseFilter*>(c)));
  CComPtr<IBaseFilter> none;
  // The lookup is case-sensitive: "Sink" is in the graph at this point, yet "sink" is not found.
  EXPECT_EQ(graph->FindFilterByName(u"sink", &none), VFW_E_NOT_FOUND);

  ASSERT_EQ(graph->RemoveFilter(b), S_OK);
  EXPECT_EQ(graph->RemoveFilter(b), VFW_E_NOT_FOUND);
  CComPtr<IEnumFilters> en;
  ASSERT_EQ(graph->EnumFilters(&en), S_OK);
  IBaseFilter* listed[3] = {};
  ULONG fetched = 0;
  // Three filters are asked for and two remain after b was removed, so Next fills two entries and
  // returns S_FALSE. That is the normal end of an enumeration, not an error.
  EXPECT_EQ(en->Next(3, listed, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_TRUE(CComPtr<IBaseFilter>(listed[0]).IsEqualObject(static_cast<IBaseFilter*>(a)));
  EXPECT_TRUE(CComPtr<IBaseFilter>(listed[1]).IsEqualObject(static_cast<IBaseFilter*>(c)));
  // The temporary CComPtr objects above took and dropped their own references. The references from
  // Next are still held and must be released by hand.
  listed[0]->Release();
  listed[1]->Release();
}

TEST_F(GraphTest, DownstreamTypesAreTriedFirstAndEmptyEnumerationsStillConnect) {
  struct Case {
    const char* what;
    std::vector<CMediaType> sourceOffers;
    std::vector<CMediaType> rendererOffers;
    LONG expectedWidth;
  };
  // The offers differ in width alone, so the agreed width tells whose type won. In the first case
  // 16 means the renderer's type was tried before the source's 8.
  const Case cases[] = {
      {"both offer: the renderer's first", {VideoType(MEDIASUBTYPE_RGB24, 8)}, {VideoType(MEDIASUBTYPE_RGB24, 16)}, 16},
      {"renderer offers nothing", {VideoType(MEDIASUBTYPE_RGB24, 8)}, {}, 8},
      {"source offers nothing", {}, {VideoType(MEDIASUBTYPE_RGB24, 24)}, 24},
  };
  for (const Case& c : cases) {
    CComPtr<ToySource> source = Make<ToySource>();
    source->AddStream(u"Out", c.sourceOffers, MEDIATYPE_Video, 1);
    CComPtr<ToyRenderer> renderer = Make<ToyRenderer>();
    renderer->m_subtype = MEDIASUBTYPE_RGB24;
    renderer->m_offered = c.rendererOffers;
    graph->AddFilter(source, u"Source");
    graph->AddFilter(renderer, u"Renderer");
    // The null media type leaves the choice to the pins; a given type would bypass the order under
    // test.
    ASSERT_EQ(graph->ConnectDirect(PinOf(source, 0), PinOf(renderer, 0), nullptr), S_OK) << c.what;
    CMediaType agreed;
    ASSERT_EQ(PinOf(renderer, 0)->ConnectionMediaType(&agreed), S_OK);
    EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(agreed.Format())->bmiHeader.biWidth, c.expectedWidth) << c.what;
    // Both filters leave the graph so that the next case can use the same names with new objects.
    graph->RemoveFilter(source);
    graph->RemoveFilter(renderer);
  }
}

TEST_F(GraphTest, FailedConnectionsLeaveBothPinsFree) {
  CComPtr<ToySource> source = AddSource(u"Source", {VideoType()}, 1);
  CComPtr<ToyRenderer> audio = Add<ToyRenderer>(u"Audio");
  // The renderer now wants audio while the source delivers video. No toy filters are registered in
  // this test, so Connect has no toy decoder to fall back on either.
  audio->m_major = MEDIATYPE_Audio;
  EXPECT_TRUE(FAILED(graph->ConnectDirect(PinOf(source, 0), PinOf(audio, 0), nullptr)));
  EXPECT_TRUE(FAILED(graph->Connect(PinOf(source, 0), PinOf(audio, 0))));
  // Both ends are checked, because an attempt that fails halfway could leave one pin still
  // pointing at the other.
  EXPECT_EQ(ConnectedPeer(PinOf(source, 0)).p, nullptr);
  EXPECT_EQ(ConnectedPeer(PinOf(audio, 0)).p, nullptr);
  // Wrong direction and null pins are refused, not followed.
  EXPECT_EQ(graph->ConnectDirect(PinOf(audio, 0), PinOf(source, 0), nullptr), VFW_E_INVALID_DIRECTION);
  EXPECT_EQ(graph->Connect(nullptr, PinOf(audio, 0)), E_POINTER);
  EXPECT_EQ(graph->Disconnect(nullptr), E_POINTER);
  EXPECT_EQ(graph->Render(nullptr), E_POINTER);
  // A pin of a filter outside the graph.
  CComPtr<ToyRenderer> outside = Make<ToyRenderer>();
  EXPECT_EQ(graph->ConnectDirect(PinOf(source, 0), PinOf(outside, 0), nullptr), VFW_E_NOT_IN_GRAPH);
}

TEST_F(GraphTest, DisconnectBreaksOnlyTheGivenSide) {
  CComPtr<ToySource> source = AddSource(u"Source", {VideoType()}, 1);
  CComPtr<ToyRenderer> renderer = Add<ToyRenderer>(u"Renderer");
  ASSERT_EQ(graph->ConnectDirect(PinOf(source, 0), PinOf(renderer, 0), nullptr), S_OK);
  ASSERT_EQ(graph->Disconnect(PinOf(source, 0)), S_OK);
  EXPECT_EQ(ConnectedPeer(PinOf(source, 0)).p, nullptr);
  // The renderer's pin still names the source as its peer. Breaking a connection completely takes
  // one Disconnect for each of the two pins.
  EXPECT_TRUE(ConnectedPeer(PinOf(renderer, 0)).IsEqualObject(PinOf(source, 0)));
  // Disconnecting a pin that is already free is a harmless repeat and gives S_FALSE, not an error
  // code.
  EXPECT_EQ(graph->Disconnect(PinOf(source, 0)), S_FALSE);
  // The half-connected input must be freed before it can connect again.
  EXPECT_EQ(graph->ConnectDirect(PinOf(source, 0), PinOf(renderer, 0), nullptr), VFW_E_ALREADY_CONNECTED);
  ASSERT_EQ(graph->Disconnect(PinOf(renderer, 0)), S_OK);
  EXPECT_EQ(graph->ConnectDirect(PinOf(source, 0), PinOf(renderer, 0), nullptr), S_OK);
}

TEST_F(GraphTest, ConnectInsertsARegisteredDecoderWhenDirectFails) {
  ToyRegistrations registered;
  CComPtr<ToySource> source = AddSource(u"Source", {VideoType(MEDIASUBTYPE_ToyCompressed)}, 1);
  // Like the encoder input: takes RGB24, enumerates nothing.
  CComPtr<ToyRenderer> encoder = Add<ToyRenderer>(u"Encoder");
  encoder->m_subtype = MEDIASUBTYPE_RGB24;
  // The source delivers ToyCompressed and this input takes RGB24, so the direct attempt fails and
  // Connect turns to the registered filters.
  ASSERT_EQ(graph->Connect(PinOf(source, 0), PinOf(encoder, 0)), S_OK);

  CComPtr<IBaseFilter> decoder;
  // The inserted filter carries the name from its filter registration, "Toy Decoder". The COM
  // class is called "Toy decoder", which this case-sensitive lookup would not match.
  ASSERT_EQ(graph->FindFilterByName(u"Toy Decoder", &decoder), S_OK);
  // Pin 0 of the decoder is its input and pin 1 its output, so these two checks follow the chain
  // from source to encoder.
  EXPECT_TRUE(ConnectedPeer(PinOf(source, 0)).IsEqualObject(PinOf(decoder, 0)));
  EXPECT_TRUE(ConnectedPeer(PinOf(encoder, 0)).IsEqualObject(PinOf(decoder, 1)));
  // Nothing else was left behind.
  CComPtr<IEnumFilters> en;
  graph->EnumFilters(&en);
  ULONG count = 0;
  IBaseFilter* f[8] = {};
  en->Next(8, f, &count);
  for (ULONG i = 0; i < count; ++i) f[i]->Release();
  // Source, encoder and decoder make three. The array has room for eight, so a candidate filter
  // that was tried and not removed would raise the count.
  EXPECT_EQ(count, 3u);
}

TEST_F(GraphTest, RenderFileUsesFiltersAlreadyInTheGraphFirst) {
  ToyRegistrations registered;
  struct Case {
    const char* what;
    GUID sourceSubtype;
    bool decoderExpected;
  } cases[] = {{"raw video straight in", MEDIASUBTYPE_RGB24, false},
               {"compressed video through the registered decoder", MEDIASUBTYPE_ToyCompressed, true}};
  for (const Case& c : cases) {
    // A new graph for each case keeps filters of the previous case out of the name lookups below.
    SetUp();
    // RenderFile creates the source itself, so the test has no instance to set up beforehand and
    // chooses the subtype through the static member.
    ToyFileSource::s_subtype = c.sourceSubtype;
    CComPtr<ToyRenderer> writer = Add<ToyRenderer>(u"WM ASF Writer");
    writer->m_subtype = MEDIASUBTYPE_RGB24;
    writer->m_offered = {VideoType()};
    // The extension is matched without regard to case: .TOY selects the source registered for
    // .toy.
    ASSERT_EQ(graph->RenderFile(u"/media/clips/Holiday.TOY", nullptr), S_OK) << c.what;

    CComPtr<IBaseFilter> source;
    // The source is named after the last part of the path, while m_file keeps the whole path.
    ASSERT_EQ(graph->FindFilterByName(u"Holiday.TOY", &source), S_OK) << c.what;
    EXPECT_EQ(static_cast<ToySource*>(source.p)->m_file, u"/media/clips/Holiday.TOY");
    CComPtr<IPin> feeding = ConnectedPeer(PinOf(writer, 0));
    ASSERT_TRUE(feeding) << c.what;
    CComPtr<IBaseFilter> decoder;
    EXPECT_EQ(SUCCEEDED(graph->FindFilterByName(u"Toy Decoder", &decoder)), c.decoderExpected) << c.what;
    // The pin that feeds the writer shows the route: the source's output for RGB24, the decoder's
    // output for ToyCompressed.
    EXPECT_TRUE(feeding.IsEqualObject(c.decoderExpected ? PinOf(decoder, 1) : PinOf(source, 0))) << c.what;
    // The registered renderer was not needed.
    CComPtr<IBaseFilter> spare;
    EXPECT_EQ(graph->FindFilterByName(u"Toy Renderer", &spare), VFW_E_NOT_FOUND);
  }
}

TEST_F(GraphTest, RenderFileReportsUnknownAndUnrenderableFiles) {
  ToyRegistrations registered;
  // The stock movie splitter takes any name and decides by the content, so
  // a file that is not there is reported as missing, whatever its name.
  EXPECT_EQ(graph->RenderFile(u"/tmp/movie.xyz", nullptr), HRESULT_FROM_WIN32(2));
  EXPECT_EQ(graph->RenderFile(u"/tmp/movie", nullptr), HRESULT_FROM_WIN32(2));
  // Nothing in the graph or the registry takes the stream: the source goes again.
  ToyFileSource::s_subtype = MEDIASUBTYPE_YV12;
  // The registered decoder takes ToyCompressed and the registered renderer RGB24, so a YV12 stream
  // finds no taker.
  EXPECT_EQ(graph->RenderFile(u"/tmp/movie.toy", nullptr), VFW_E_CANNOT_RENDER);
  CComPtr<IEnumFilters> en;
  graph->EnumFilters(&en);
  CComPtr<IBaseFilter> left;
  // S_FALSE on the first request means that the graph is empty. The count pointer may be null
  // because a single filter is asked for.
  EXPECT_EQ(en->Next(1, &left, nullptr), S_FALSE);
}

TEST_F(GraphTest, RenderFallsBackToARegisteredRenderer) {
  ToyRegistrations registered;
  CComPtr<ToySource> source = AddSource(u"Source", {VideoType(MEDIASUBTYPE_ToyCompressed)}, 1);
  // The graph holds nothing but the source, so both the decoder and the renderer have to come from
  // the registry.
  ASSERT_EQ(graph->Render(PinOf(source, 0)), S_OK);
  CComPtr<IBaseFilter> decoder, renderer;
  ASSERT_EQ(graph->FindFilterByName(u"Toy Decoder", &decoder), S_OK);
  ASSERT_EQ(graph->FindFilterByName(u"Toy Renderer", &renderer), S_OK);
  EXPECT_TRUE(ConnectedPeer(PinOf(renderer, 0)).IsEqualObject(PinOf(decoder, 1)));
  EXPECT_EQ(graph->Render(PinOf(source, 0)), VFW_E_ALREADY_CONNECTED);
}

TEST_F(GraphTest, SamplesCarryTheirTimesThroughTheChainAndCompletionIsSignalled) {
  CComPtr<ToySource> source = AddSource(u"Source", {VideoType()}, 4);
  CComPtr<ToyTransform> transform = Add<ToyTransform>(u"Transform");
  CComPtr<ToyInPlace> inPlace = Add<ToyInPlace>(u"In place");
  CComPtr<ToyRenderer> renderer = Add<ToyRenderer>(u"Renderer");
  ASSERT_EQ(graph->Connect(PinOf(source, 0), PinOf(transform, 0)), S_OK);
  ASSERT_EQ(graph->Connect(PinOf(transform, 1), PinOf(inPlace, 0)), S_OK);
  ASSERT_EQ(graph->Connect(PinOf(inPlace, 1), PinOf(renderer, 0)), S_OK);

  CComQIPtr<IMediaFilter> asFilter(graph);
  // Without a reference clock no filter waits for a sample's presentation time, so the four frames
  // pass as fast as they can.
  ASSERT_EQ(asFilter->SetSyncSource(nullptr), S_OK);
  ASSERT_EQ(control->Run(), S_OK);
  LONG_PTR status = -1;
  // The wait for EC_COMPLETE comes before the samples are read, so the list is final. Status
  // starts at -1 so that an unset value cannot pass as S_OK.
  EXPECT_EQ(NextEvent(10000, &status), EC_COMPLETE);
  EXPECT_EQ(status, S_OK);
  const std::vector<Rendered> got = renderer->RenderedSamples();
  ASSERT_EQ(got.size(), 4u);
  for (size_t i = 0; i < got.size(); ++i) {
    // Frame i covers the time from i to i + 1 frames, so each sample starts where the one before
    // it stopped.
    EXPECT_EQ(got[i].start, static_cast<REFERENCE_TIME>(i) * kFrame);
    EXPECT_EQ(got[i].stop, static_cast<REFERENCE_TIME>(i + 1) * kFrame);
    EXPECT_EQ(got[i].second, static_cast<BYTE>(i + 1));
    // The first byte runs ten ahead of the second: sample 0 arrives as 11 and 1, sample 3 as 14
    // and 4.
    EXPECT_EQ(got[i].first, static_cast<BYTE>(i + 11));
  }
  ASSERT_EQ(control->Stop(), S_OK);
  OAFilterState state = -1;
  control->GetState(0, &state);
  EXPECT_EQ(state, State_Stopped);
  // One run from Run to Stop must start and stop the transform exactly once, although the graph
  // passes through the paused state on the way.
  EXPECT_EQ(transform->m_starts.load(), 1);
  EXPECT_EQ(transform->m_stops.load(), 1);
}

TEST_F(GraphTest, CompletionWaitsForEveryConnectedRenderer) {
  CComPtr<ToySource> source = Make<ToySource>();
  source->AddStream(u"Video", {VideoType()}, MEDIATYPE_Video, 2);
  source->AddStream(u"Audio", {AudioType()}, MEDIATYPE_Audio, 2);
  graph->AddFilter(source, u"Source");
  CComPtr<ToyRenderer> video = Add<ToyRenderer>(u"Video renderer");
  CComPtr<ToyRenderer> audio = Add<ToyRenderer>(u"Audio renderer");
  CComPtr<ToyRenderer> idle = Add<ToyRenderer>(u"Video Sink");  // never connected: not counted
  ASSERT_EQ(graph->ConnectDirect(PinOf(source, 0), PinOf(video, 0), nullptr), S_OK);
  ASSERT_EQ(graph->ConnectDirect(PinOf(source, 1), PinOf(audio, 0), nullptr), S_OK);
  // The closed gate holds the audio renderer back, so the video renderer is sure to finish first.
  audio->m_gateClosed = true;

  ASSERT_EQ(control->Run(), S_OK);
  ASSERT_TRUE(WaitFor([&] { return video->IsEndOfStream(); }));
  // The video stream has ended by now. An event within these 100 ms would mean that the graph did
  // not wait for the audio renderer.
  EXPECT_EQ(NextEvent(100), 0) << "one renderer still busy";
  audio->m_gateClosed = false;
  EXPECT_EQ(NextEvent(10000), EC_COMPLETE);
  EXPECT_EQ(NextEvent(100), 0) << "exactly one EC_COMPLETE";

  // A second run counts afresh.
  control->Stop();
  // The gate stays open this time, so both renderers finish again. Counts left over from the first
  // run would make the completion come early or not at all.
  ASSERT_EQ(control->Run(), S_OK);
  EXPECT_EQ(NextEvent(10000), EC_COMPLETE);
}

TEST_F(GraphTest, EndOfStreamWhilePausedCompletesAtRun) {
  CComPtr<ToySource> source = AddSource(u"Source", {VideoType()}, 0);  // ends at once
  CComPtr<ToyRenderer> renderer = Add<ToyRenderer>(u"Renderer");
  ASSERT_EQ(graph->ConnectDirect(PinOf(source, 0), PinOf(renderer, 0), nullptr), S_OK);
  ASSERT_EQ(control->Pause(), S_OK);
  // Pausing already starts the source, so the end of the stream reaches the renderer before Run is
  // called.
  ASSERT_TRUE(WaitFor([&] { return renderer->IsEndOfStream(); }));
  EXPECT_EQ(NextEvent(50), 0) << "nothing completes while paused";
  ASSERT_EQ(control->Run(), S_OK);
  LONG code = 0;
  // The completion is collected by WaitForCompletion here instead of GetEvent, which covers the
  // other way for a caller to learn of it.
  EXPECT_EQ(events->WaitForCompletion(10000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  control->Stop();
  EXPECT_EQ(events->WaitForCompletion(10000, &code), VFW_E_WRONG_STATE) << "stopped graphs do not wait";
}

TEST_F(GraphTest, EventHandleWakesAWaiterAndIsResetWhenDrained) {
  OAEVENT raw = 0;
  ASSERT_EQ(events->GetEventHandle(&raw), S_OK);
  // The handle belongs to the graph, so the test never closes it.
  const HANDLE handle = reinterpret_cast<HANDLE>(raw);
  EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_TIMEOUT);
  EXPECT_EQ(NextEvent(0), 0);

  // WAIT_FAILED is a value the wait should not produce, so a thread that stored nothing would be
  // noticed.
  std::atomic<DWORD> woke{WAIT_FAILED};
  std::thread waiter([&] { woke = WaitForSingleObject(handle, 10000); });
  CComQIPtr<IMediaEventSink> sink(graph);
  // The pause gives the waiter time to block first. If it is late, the test still holds, because
  // the handle stays signalled until the queue is drained, and that happens after the join.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  sink->Notify(EC_USERABORT, 0, 0);
  sink->Notify(EC_GRAPH_CHANGED, 0, 0);
  waiter.join();
  EXPECT_EQ(woke.load(), WAIT_OBJECT_0);

  EXPECT_EQ(NextEvent(0), EC_USERABORT);
  // Neither the waiter's wake-up nor the first read resets the handle; it goes back to unsignalled
  // with the last queued event.
  EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_OBJECT_0) << "one event still queued";
  EXPECT_EQ(NextEvent(0), EC_GRAPH_CHANGED);
  EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_TIMEOUT);
}

TEST_F(GraphTest, StreamingErrorsArriveAsErrorAbort) {
  CComPtr<ToySource> source = AddSource(u"Source", {VideoType()}, -1);
  CComPtr<ToyTransform> transform = Add<ToyTransform>(u"Transform");
  CComPtr<ToyRenderer> renderer = Add<ToyRenderer>(u"Renderer");
  // The transform fails on the streaming thread, where no caller can receive the result. The code
  // has to travel through the event queue as the first parameter of EC_ERRORABORT.
  transform->m_transformError = E_OUTOFMEMORY;
  ASSERT_EQ(graph->Connect(PinOf(source, 0), PinOf(transform, 0)), S_OK);
  ASSERT_EQ(graph->Connect(PinOf(transform, 1), PinOf(renderer, 0)), S_OK);
  ASSERT_EQ(control->Run(), S_OK);
  LONG_PTR status = 0;
  EXPECT_EQ(NextEvent(10000, &status), EC_ERRORABORT);
  EXPECT_EQ(status, E_OUTOFMEMORY);
  EXPECT_EQ(control->Stop(), S_OK);
}

TEST_F(GraphTest, StopNeverHangsOnABlockedStreamingThread) {
  struct Case {
    const char* what;
    bool blockInReceive;
    bool holdSamples;
  } cases[] = {{"blocked in a downstream Receive", true, false}, {"blocked in GetBuffer", false, true}};
  for (const Case& c : cases) {
    CComPtr<ToySource> source = AddSource(u"Source", {VideoType()}, -1);
    CComPtr<ToyTransform> transform = Add<ToyTransform>(u"Transform");
    CComPtr<ToyRenderer> renderer = Add<ToyRenderer>(u"Renderer");
    renderer->m_blockUntilStop = c.blockInReceive;
    renderer->m_holdSamples = c.holdSamples;
    ASSERT_EQ(graph->Connect(PinOf(source, 0), PinOf(transform, 0)), S_OK);
    ASSERT_EQ(graph->Connect(PinOf(transform, 1), PinOf(renderer, 0)), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    // m_entered shows that the streaming thread has reached the renderer. The short sleep after it
    // gives the thread time to get stuck, which with held samples happens once no free buffer is
    // left.
    ASSERT_TRUE(WaitFor([&] { return renderer->m_entered.load(); })) << c.what;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(control->Stop(), S_OK) << c.what;
    // Stop must not return before the source's thread has ended, or the filters could be removed
    // while it still uses them.
    EXPECT_FALSE(source->Stream(0)->ThreadRunning()) << c.what;
    EXPECT_EQ(NextEvent(0), 0) << c.what << ": stopping is no error";
    // The names must be free again for the next case, since AddSource accepts nothing but S_OK.
    graph->RemoveFilter(source);
    graph->RemoveFilter(transform);
    graph->RemoveFilter(renderer);
  }
}

TEST_F(GraphTest, PauseHoldsTheFlowUntilRun) {
  CComPtr<ToySource> source = AddSource(u"Source", {VideoType()}, -1);
  CComPtr<ToyRenderer> renderer = Add<ToyRenderer>(u"Renderer");
  ASSERT_EQ(graph->ConnectDirect(PinOf(source, 0), PinOf(renderer, 0), nullptr), S_OK);
  ASSERT_EQ(control->Pause(), S_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // While the graph is paused, a sample that has arrived does not count as rendered.
  EXPECT_TRUE(renderer->RenderedSamples().empty());
  ASSERT_EQ(control->Run(), S_OK);
  ASSERT_TRUE(WaitFor([&] { return renderer->RenderedSamples().size() >= 3; }));
  ASSERT_EQ(control->Pause(), S_OK);
  // The count is taken after Pause returned, so a frame finished during the call is already
  // included.
  const size_t paused = renderer->RenderedSamples().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_LE(renderer->RenderedSamples().size(), paused + 1);  // at most the one already inside
  EXPECT_EQ(control->Stop(), S_OK);
}

TEST_F(GraphTest, SeekingPassesThroughTheChainToTheSource) {
  CComPtr<ToySource> source = AddSource(u"Source", {VideoType()}, 10);
  CComPtr<ToyTransform> transform = Add<ToyTransform>(u"Transform");
  CComPtr<ToyInPlace> inPlace = Add<ToyInPlace>(u"In place");
  CComPtr<ToyRenderer> renderer = Add<ToyRenderer>(u"Renderer");
  LONGLONG duration = 0;
  // The source is in the graph but nothing is connected to a renderer, so there is no sink to ask.
  EXPECT_TRUE(FAILED(seeking->GetDuration(&duration))) << "no sink yet";
  ASSERT_EQ(graph->Connect(PinOf(source, 0), PinOf(transform, 0)), S_OK);
  ASSERT_EQ(graph->Connect(PinOf(transform, 1), PinOf(inPlace, 0)), S_OK);
  ASSERT_EQ(graph->Connect(PinOf(inPlace, 1), PinOf(renderer, 0)), S_OK);

  ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
  EXPECT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_FRAME), E_INVALIDARG);
  ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 10 * kFrame);

  LONGLONG start = 2 * kFrame, stop = 6 * kFrame;
  ASSERT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning), S_OK);
  // The call was made on the graph, yet the values arrive in the source's stream, past two
  // transforms. They are stored in media time, unchanged: from frame 2 to frame 6.
  EXPECT_EQ(source->Stream(0)->m_segmentStart, 2 * kFrame);
  EXPECT_EQ(source->Stream(0)->m_segmentStop, 6 * kFrame);
}

TEST_F(GraphTest, DurationIsTheLongestOfTheSinks) {
  CComPtr<ToySource> shortSource = AddSource(u"Short", {VideoType()}, 3);
  CComPtr<ToySource> longSource = AddSource(u"Long", {VideoType()}, 7);
  CComPtr<ToyRenderer> a = Add<ToyRenderer>(u"A");
  CComPtr<ToyRenderer> b = Add<ToyRenderer>(u"B");
  ASSERT_EQ(graph->ConnectDirect(PinOf(shortSource, 0), PinOf(a, 0), nullptr), S_OK);
  ASSERT_EQ(graph->ConnectDirect(PinOf(longSource, 0), PinOf(b, 0), nullptr), S_OK);
  LONGLONG duration = 0;
  ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
  // The two chains are independent and last 3 and 7 frames. Neither the sum, 10, nor the first
  // sink's 3 would be right.
  EXPECT_EQ(duration, 7 * kFrame);
}

}  // namespace
