// The sink on its own: what reaches the owner for each engine call, and that
// only the current conversion is heard.
#include <CommonEventSink.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records "event N" and "progress N" in order.
class Owner final : public IConverterEvents {
 public:
  int OnConverterEvent(IUnknown* job, CommonEventCode code) override {
    EXPECT_EQ(job, nullptr);
    heard.push_back("event " + std::to_string(code));
    return 0;
  }
  int OnConverterProgress(IUnknown* job, int percent) override {
    EXPECT_EQ(job, nullptr);
    heard.push_back("progress " + std::to_string(percent));
    return 0;
  }
  std::vector<std::string> heard;
};

ConverterJobId Job(uintptr_t n) { return reinterpret_cast<ConverterJobId>(n); }

class EventSink : public testing::Test {
 protected:
  void SetUp() override {
    sink = new CCommonEventSink(&owner);
    sink->AddRef();
  }
  void TearDown() override { EXPECT_EQ(sink->Release(), 0u); }

  Owner owner;
  CCommonEventSink* sink = nullptr;
};

TEST_F(EventSink, AnswersItsTwoFacesOnlyAndCountsReferences) {
  void* face = reinterpret_cast<void*>(1);
  EXPECT_EQ(sink->QueryInterface(IID_IDraskellEvents, nullptr), E_INVALIDARG);
  ASSERT_EQ(sink->QueryInterface(IID_IDraskellEvents, &face), S_OK);
  EXPECT_EQ(face, static_cast<IDraskellEvents*>(sink));
  ASSERT_EQ(sink->QueryInterface(IID_IUnknown, &face), S_OK);
  EXPECT_EQ(face, static_cast<IDraskellEvents*>(sink));
  ASSERT_EQ(sink->QueryInterface(IID_IDraskellProgress, &face), S_OK);
  EXPECT_EQ(face, static_cast<IDraskellProgress*>(sink));
  // The extended event face is refused, so the engine calls OnEventHappened.
  EXPECT_EQ(sink->QueryInterface(IID_IDraskellEvents2, &face), E_NOINTERFACE);
  EXPECT_EQ(face, nullptr);
  // Three faces handed out, each with a reference; the progress face counts
  // on the same object.
  IDraskellProgress* progress = sink;
  EXPECT_EQ(progress->AddRef(), 5u);
  EXPECT_EQ(progress->Release(), 4u);
  for (int i = 0; i < 3; ++i) sink->Release();
}

TEST_F(EventSink, MapsEventsOfTheCurrentConversion) {
  struct Case {
    LONG code;
    const char* heard;
  };
  const Case cases[] = {
      {CONV_EV_COMPLETED, "event 1"},   {CONV_EV_STOPPED, "event 2"}, {CONV_EV_ERROR, "event 2"},
      {CONV_EV_WRITE_ERROR, "event 2"}, {CONV_EV_PAUSED, "event 2"},  {CONV_EV_UNKNOWN, "event 2"},
  };
  uintptr_t n = 0;
  for (const Case& c : cases) {
    owner.heard.clear();
    sink->ConversionStarted(Job(++n));
    EXPECT_EQ(sink->OnEventHappened(Job(n), CONV_EV_STARTED), S_OK);
    EXPECT_EQ(sink->OnEventHappened(Job(n), c.code), S_OK);
    EXPECT_EQ(owner.heard, (std::vector<std::string>{"event 0", c.heard})) << std::hex << c.code;
  }
}

TEST_F(EventSink, GivesWholePercentsTruncated) {
  sink->ConversionStarted(Job(7));
  ASSERT_EQ(sink->OnEventHappened(Job(7), CONV_EV_STARTED), S_OK);
  for (LONG progress : {0, 999, 1000, 50500, 99999, 100000}) EXPECT_EQ(sink->OnProgress(Job(7), progress), S_OK);
  EXPECT_EQ(owner.heard, (std::vector<std::string>{"event 0", "progress 0", "progress 0", "progress 1", "progress 50",
                                                   "progress 99", "progress 100"}));
}

TEST_F(EventSink, EventsOfAnEarlierConversionNeverReachTheNextOne) {
  // The first conversion was stopped; its STARTED, progress and STOPPED are
  // still queued when the second starts, and the second job has the same
  // address.
  sink->ConversionStarted(Job(1));
  sink->ConversionStarted(Job(1));
  sink->OnEventHappened(Job(1), CONV_EV_STARTED);
  sink->OnProgress(Job(1), 40000);
  sink->OnEventHappened(Job(1), CONV_EV_STOPPED);
  EXPECT_TRUE(owner.heard.empty());
  sink->OnEventHappened(Job(1), CONV_EV_STARTED);
  sink->OnProgress(Job(1), 100000);
  sink->OnEventHappened(Job(1), CONV_EV_COMPLETED);
  // A stop that came after the completion was posted ends nothing more.
  sink->OnEventHappened(Job(1), CONV_EV_STOPPED);
  sink->OnProgress(Job(1), 100000);
  EXPECT_EQ(owner.heard, (std::vector<std::string>{"event 0", "progress 100", "event 1"}));
}

TEST_F(EventSink, NothingIsHeardOfAConversionGivenUpOrNeverStarted) {
  sink->OnEventHappened(Job(3), CONV_EV_STARTED);
  sink->OnEventHappened(Job(3), CONV_EV_COMPLETED);
  sink->ConversionStarted(Job(4));
  sink->OnProgress(Job(4), 1000);  // before its STARTED
  sink->ConversionAbandoned();
  sink->OnEventHappened(Job(4), CONV_EV_STARTED);
  sink->OnEventHappened(Job(4), CONV_EV_STOPPED);
  EXPECT_TRUE(owner.heard.empty());
  // Another job's events while one runs.
  sink->ConversionStarted(Job(5));
  sink->OnEventHappened(Job(5), CONV_EV_STARTED);
  sink->OnEventHappened(Job(6), CONV_EV_ERROR);
  sink->OnProgress(Job(6), 5000);
  EXPECT_EQ(owner.heard, (std::vector<std::string>{"event 0"}));
}

TEST(EventSinkWithoutOwner, AnswersEveryCall) {
  auto* sink = new CCommonEventSink(nullptr);
  sink->AddRef();
  sink->ConversionStarted(Job(1));
  EXPECT_EQ(sink->OnEventHappened(Job(1), CONV_EV_STARTED), S_OK);
  EXPECT_EQ(sink->OnProgress(Job(1), 5000), S_OK);
  EXPECT_EQ(sink->OnEventHappened(Job(1), CONV_EV_COMPLETED), S_OK);
  EXPECT_EQ(sink->Release(), 0u);
}

}  // namespace
