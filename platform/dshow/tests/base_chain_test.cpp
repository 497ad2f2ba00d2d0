// The base classes without a graph: pins connected by hand, filters driven
// by hand, samples carried from a push source to a renderer.
#include "toy_filters.h"

#include <gtest/gtest.h>

namespace {

using namespace toy;

// Four toy filters wired by hand, without a filter graph. The constructor only creates them and
// gives the source one output stream, so a test calls Connect first and Run second. Stop may be
// repeated: the destructor calls it again after tests that have already stopped the chain.
struct Chain {
  CComPtr<ToySource> source = Make<ToySource>();
  CComPtr<ToyTransform> transform = Make<ToyTransform>();
  CComPtr<ToyInPlace> inPlace = Make<ToyInPlace>();
  CComPtr<ToyRenderer> renderer = Make<ToyRenderer>();
  // Holds no reference of its own, so it is used only while source, kept above, is alive.
  ToyStream* stream = nullptr;

  explicit Chain(int frames) { stream = source->AddStream(u"Out", {VideoType()}, MEDIATYPE_Video, frames); }
  // Stops before disconnecting, because DirectShow pins refuse to disconnect while their filter is
  // active. Connected pins hold references to each other, and breaking them lets the filters go.
  ~Chain() {
    Stop();
    for (IBaseFilter* f : Filters()) {
      for (int i = 0; i < 2; ++i) {
        // The null test skips an index for which the filter has no pin.
        if (CComPtr<IPin> pin = PinOf(f, i)) pin->Disconnect();
      }
    }
  }
  // Renderer first, source last. On Pause the receivers are ready before the source starts to
  // push, and on Stop the renderer lets go of a blocked thread before the source waits for it.
  std::vector<IBaseFilter*> Filters() { return {renderer, inPlace, transform, source}; }
  // Works from the source downwards, because the transform's output refuses a connection until its
  // input has one.
  void Connect() {
    ASSERT_EQ(stream->Connect(PinOf(transform, 0), nullptr), S_OK);
    ASSERT_EQ(PinOf(transform, 1)->Connect(PinOf(inPlace, 0), nullptr), S_OK);
    ASSERT_EQ(PinOf(inPlace, 1)->Connect(PinOf(renderer, 0), nullptr), S_OK);
  }
  void Run() {
    for (IBaseFilter* f : Filters()) ASSERT_EQ(f->Pause(), S_OK);
    for (IBaseFilter* f : Filters()) ASSERT_EQ(f->Run(0), S_OK);
  }
  void Stop() {
    for (IBaseFilter* f : Filters()) f->Stop();
  }
};

TEST(BaseChain, SamplesKeepTheirTimesThroughTransformAndInPlace) {
  Chain chain(5);
  chain.Connect();
  chain.Run();
  ASSERT_TRUE(WaitFor([&] { return chain.renderer->IsEndOfStream(); }));
  const std::vector<Rendered> got = chain.renderer->RenderedSamples();
  ASSERT_EQ(got.size(), 5u);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].start, static_cast<REFERENCE_TIME>(i) * kFrame);
    EXPECT_EQ(got[i].stop, static_cast<REFERENCE_TIME>(i + 1) * kFrame);
    // For i = 2 the first byte is 2 + 1 + 10 = 13 and the second is 2 + 1 = 3, so byte 1 shows the
    // transform's work alone.
    EXPECT_EQ(got[i].first, static_cast<BYTE>(i + 1 + 10));  // transform +1, in place +10 on byte 0
    EXPECT_EQ(got[i].second, static_cast<BYTE>(i + 1));
  }
  chain.Stop();
  // Pause followed by Run must count as one start, not two.
  EXPECT_EQ(chain.transform->m_starts.load(), 1);
  EXPECT_EQ(chain.transform->m_stops.load(), 1);
  EXPECT_EQ(chain.inPlace->m_count.load(), 5);
}

TEST(BaseChain, InPlaceFilterPassesTheUpstreamAllocatorOn) {
  Chain chain(1);
  chain.Connect();
  CComQIPtr<IMemInputPin> inPlaceIn(PinOf(chain.inPlace, 0));
  CComQIPtr<IMemInputPin> rendererIn(PinOf(chain.renderer, 0));
  CComPtr<IMemAllocator> upstream, downstream;
  ASSERT_EQ(inPlaceIn->GetAllocator(&upstream), S_OK);
  ASSERT_EQ(rendererIn->GetAllocator(&downstream), S_OK);
  // Equal pointers mean one shared allocator, so a sample can be changed in its own buffer on the
  // way down.
  EXPECT_EQ(upstream.p, downstream.p);
}

TEST(BaseChain, OutputOfATransformConnectsOnlyAfterItsInput) {
  CComPtr<ToyTransform> transform = Make<ToyTransform>();
  CComPtr<ToyRenderer> renderer = Make<ToyRenderer>();
  EXPECT_TRUE(FAILED(PinOf(transform, 1)->Connect(PinOf(renderer, 0), nullptr)));
  CComPtr<IPin> peer;
  // A refused connection must leave the other pin untouched as well.
  EXPECT_EQ(PinOf(renderer, 0)->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(peer.p, nullptr);
}

TEST(BaseChain, PinInformationAndEnumeration) {
  Chain chain(1);
  PIN_INFO info{};
  ASSERT_EQ(PinOf(chain.transform, 0)->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.achName), u"XForm In");
  EXPECT_EQ(info.dir, PINDIR_INPUT);
  EXPECT_TRUE(CComPtr<IBaseFilter>(chain.transform).IsEqualObject(info.pFilter));
  // QueryPinInfo hands out a counted reference to the filter, which the caller must release.
  info.pFilter->Release();

  CComPtr<IPin> found;
  EXPECT_EQ(chain.transform->FindPin(u"XForm Out", &found), S_OK);
  EXPECT_TRUE(found.IsEqualObject(PinOf(chain.transform, 1)));
  CComPtr<IPin> missing;
  EXPECT_EQ(chain.transform->FindPin(u"Nope", &missing), VFW_E_NOT_FOUND);

  // The output of an unconnected transform offers nothing; once connected, its types.
  CComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(PinOf(chain.transform, 1)->EnumMediaTypes(&types), S_OK);
  AM_MEDIA_TYPE* mt = nullptr;
  ULONG fetched = 0;
  EXPECT_EQ(types->Next(1, &mt, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  ASSERT_EQ(chain.stream->Connect(PinOf(chain.transform, 0), nullptr), S_OK);
  // The enumerator made before the connection is used again, so after Reset it has to reflect the
  // pin's present state.
  types->Reset();
  AM_MEDIA_TYPE* two[2] = {};
  ASSERT_EQ(types->Next(2, two, &fetched), S_OK);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(two[1]->pbFormat)->bmiHeader.biWidth, kWidth * 2);
  DeleteMediaType(two[0]);
  DeleteMediaType(two[1]);
}

TEST(BaseChain, StopJoinsAThreadBlockedInReceiveOrInGetBuffer) {
  for (int mode = 0; mode < 2; ++mode) {
    Chain chain(-1);
    // Mode 0 holds the source's thread inside Receive. Mode 1 keeps the samples instead, so their
    // buffers do not return and the thread ends up waiting in GetBuffer.
    chain.renderer->m_blockUntilStop = mode == 0;
    chain.renderer->m_holdSamples = mode == 1;
    chain.Connect();
    chain.Run();
    ASSERT_TRUE(WaitFor([&] { return chain.renderer->m_entered.load(); }));
    // The flag only shows that the renderer was reached; the pause gives the thread time to settle
    // into its wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    chain.Stop();
    EXPECT_FALSE(chain.stream->ThreadRunning()) << "mode " << mode;
  }
}

TEST(BaseChain, SourceStoppedAloneFlushesAThreadHeldDownstream) {
  // The renderer stays paused (holding the sample in Receive) while only the
  // source is stopped: the source must release its thread with a flush.
  Chain chain(-1);
  chain.Connect();
  for (IBaseFilter* f : chain.Filters()) ASSERT_EQ(f->Pause(), S_OK);
  ASSERT_TRUE(WaitFor([&] { return chain.stream->m_delivered.load() > 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(chain.source->Stop(), S_OK);
  EXPECT_FALSE(chain.stream->ThreadRunning());
  // The held sample must be dropped by the flush, not rendered late.
  EXPECT_TRUE(chain.renderer->RenderedSamples().empty());
}

}  // namespace
