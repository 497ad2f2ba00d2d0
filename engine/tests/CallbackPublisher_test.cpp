// The callback publisher on its own: sink lists, the code filter, teardown
// before the sinks hear of an end, and what happens to queued events.
#include "CallbackPublisher.h"
#include "JobTesting.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using engine_testing::Heard;
using engine_testing::PumpUntil;
using engine_testing::Recorder;
using tesvane::CallbackPublisher;

// Records the teardowns the publisher asks for.
class FakeOwner final : public tesvane::PublishedJobOwner {
 public:
  // Keeps each serial in call order, repeats included, so a job torn down twice would show up as
  // two entries.
  void TeardownFinishedJob(uint64_t serial) override { torn.push_back(serial); }
  std::vector<uint64_t> torn;
};

// A sink that offers only the first events interface.
class PlainSink final : public ComObject<PlainSink, IDraskellEvents> {
 public:
  // This form of the call carries no parameter, so a PlainSink can only show which codes arrived
  // and how often.
  STDMETHODIMP OnEventHappened(ConverterJobId, LONG code) override {
    codes.push_back(code);
    return S_OK;
  }
  std::vector<LONG> codes;
};

// Makes a job id out of a plain number; the tests only compare such ids and never look behind
// them.
ConverterJobId JobAt(uintptr_t value) { return reinterpret_cast<ConverterJobId>(value); }

TEST(CallbackPublisher, SinkRegistration) {
  FakeOwner owner;
  // Declared after the owner, so it is destroyed first and its pointer to the owner stays valid
  // throughout.
  CallbackPublisher publisher(&owner);
  ASSERT_TRUE(publisher.HasWindow());
  CComPtr<Recorder> sink = Recorder::Make();
  CComPtr<Recorder> other = Recorder::Make();

  // Null is refused, a second registration gives S_FALSE, and removing a sink that is not
  // registered is an error. The event and progress lists keep to the same rules independently, so
  // one sink may be in both.
  EXPECT_EQ(publisher.AddEventSink(nullptr), E_INVALIDARG);
  EXPECT_EQ(publisher.AddEventSink(sink), S_OK);
  EXPECT_EQ(publisher.AddEventSink(sink), S_FALSE);
  EXPECT_EQ(publisher.RemoveEventSink(other), E_INVALIDARG);
  EXPECT_EQ(publisher.AddProgressSink(sink), S_OK);
  EXPECT_EQ(publisher.AddProgressSink(sink), S_FALSE);
  EXPECT_EQ(publisher.RemoveProgressSink(other), E_INVALIDARG);

  // One entry despite the second Advise: one call per event.
  publisher.PostEvent(CONV_EV_STARTED, 0, JobAt(1), 1);
  ASSERT_TRUE(PumpUntil([&] { return !sink->Events().empty(); }));
  // The condition is never true, so this pumps until the limit runs out and gives an unwanted
  // second call time to arrive before the count is checked.
  PumpUntil([] { return false; }, 50);
  EXPECT_EQ(sink->Events().size(), 1u);

  EXPECT_EQ(publisher.RemoveEventSink(sink), S_OK);
  EXPECT_EQ(publisher.RemoveEventSink(sink), E_INVALIDARG);
  EXPECT_EQ(publisher.RemoveProgressSink(sink), S_OK);
  // Each list held one reference, now given back.
  EXPECT_EQ(sink->AddRef(), 2u);
  sink->Release();
}

TEST(CallbackPublisher, EventsTwoSinksPreferTheExtendedCall) {
  FakeOwner owner;
  CallbackPublisher publisher(&owner);
  CComPtr<Recorder> extended = Recorder::Make();
  CComPtr<PlainSink> plain = PlainSink::Make();
  EXPECT_EQ(publisher.AddEventSink(extended), S_OK);
  EXPECT_EQ(publisher.AddEventSink(plain), S_OK);

  publisher.PostEvent(CONV_EV_PAUSED, 0x1234, JobAt(0x40), 7);
  // Waits for the sink registered second; the next check then requires that the first has already
  // had its single call.
  ASSERT_TRUE(PumpUntil([&] { return !plain->codes.empty(); }));
  ASSERT_EQ(extended->heard.size(), 1u);
  // The Recorder marks a call that came through the plain form.
  EXPECT_EQ(extended->heard[0].param, 0x1234);
  EXPECT_EQ(extended->heard[0].job, JobAt(0x40));
  // Compares the whole vector, so a second call to the plain sink would fail the test too.
  EXPECT_EQ(plain->codes, std::vector<LONG>{CONV_EV_PAUSED});
}

// Three outcomes are covered: ordinary codes pass unchanged, ending codes pass and also tear the
// job down, and unrecognised codes arrive as CONV_EV_UNKNOWN.
TEST(CallbackPublisher, CodesPassBecomeUnknownOrEndTheirJob) {
  struct Case {
    LONG posted;
    LONG param;
    LONG heard;
    LONG heardParam;
    bool tornDown;
  };
  // The parameter tells two cases apart: CONV_EV_UNKNOWN posted on purpose keeps its 5, while an
  // unrecognised code loses it and arrives with 0.
  const Case cases[] = {
      {CONV_EV_STARTED, 5, CONV_EV_STARTED, 5, false},
      {CONV_EV_PAUSED, 5, CONV_EV_PAUSED, 5, false},
      {CONV_EV_RESUMED, 5, CONV_EV_RESUMED, 5, false},
      {CONV_EV_STOPPED, 5, CONV_EV_STOPPED, 5, false},
      {CONV_EV_INFO1, 5, CONV_EV_INFO1, 5, false},
      {CONV_EV_INFO2, 5, CONV_EV_INFO2, 5, false},
      {CONV_EV_UNKNOWN, 5, CONV_EV_UNKNOWN, 5, false},
      {CONV_EV_COMPLETED, 5, CONV_EV_COMPLETED, 5, true},
      {CONV_EV_ERROR, 5, CONV_EV_ERROR, 5, true},
      {CONV_EV_WRITE_ERROR, 5, CONV_EV_WRITE_ERROR, 5, true},
      {CONV_EV_ERROR2, 5, CONV_EV_ERROR2, 5, true},
      {CONV_EV_ERROR5, 5, CONV_EV_ERROR5, 5, true},
      {0x12345678, 5, CONV_EV_UNKNOWN, 0, false},
      {static_cast<LONG>(0x80004005u), 5, CONV_EV_UNKNOWN, 0, false},  // a plug-in's failing status
      {static_cast<LONG>(0xA00411CCu), 5, CONV_EV_UNKNOWN, 0, false},  // just past the failures
      {0x200411C0, 5, CONV_EV_UNKNOWN, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.posted);
    // Built anew for each row, so the list of teardowns starts empty and one row cannot affect the
    // next.
    FakeOwner owner;
    CallbackPublisher publisher(&owner);
    CComPtr<Recorder> sink = Recorder::Make();
    EXPECT_EQ(publisher.AddEventSink(sink), S_OK);
    // The owner has torn the job down before any sink is called.
    size_t tornWhenHeard = 99;
    // The starting value 99 is neither 0 nor 1, so the final check cannot pass unless this
    // callback has run.
    sink->onEvent = [&](LONG) { tornWhenHeard = owner.torn.size(); };

    publisher.PostEvent(c.posted, c.param, JobAt(0x80), 42);
    ASSERT_TRUE(PumpUntil([&] { return !sink->heard.empty(); }));
    EXPECT_EQ(sink->heard[0].code, c.heard);
    EXPECT_EQ(sink->heard[0].param, c.heardParam);
    EXPECT_EQ(sink->heard[0].job, JobAt(0x80));
    // The owner is given the serial 42 from the post, not the job id 0x80 that the sinks see.
    EXPECT_EQ(owner.torn, c.tornDown ? std::vector<uint64_t>{42} : std::vector<uint64_t>{});
    EXPECT_EQ(tornWhenHeard, c.tornDown ? 1u : 0u);
  }
}

TEST(CallbackPublisher, PostingOrderHoldsAcrossBothKinds) {
  FakeOwner owner;
  CallbackPublisher publisher(&owner);
  CComPtr<Recorder> sink = Recorder::Make();
  EXPECT_EQ(publisher.AddEventSink(sink), S_OK);
  EXPECT_EQ(publisher.AddProgressSink(sink), S_OK);

  // Posted from another thread, as a job's worker does.
  std::thread([&] {
    publisher.PostProgress(99000, JobAt(1));
    publisher.PostProgress(100000, JobAt(1));
    publisher.PostEvent(CONV_EV_COMPLETED, 0, JobAt(1), 1);
  }).join();
  // The thread was joined before any pumping, so all three records are queued by now and the order
  // heard is the order in which they were posted.
  ASSERT_TRUE(PumpUntil([&] { return sink->HasEvent(CONV_EV_COMPLETED); }));
  ASSERT_EQ(sink->heard.size(), 3u);
  EXPECT_TRUE(sink->heard[0].progress);
  // For a progress call the Recorder keeps the progress value in its code field.
  EXPECT_EQ(sink->heard[1].code, 100000);
  EXPECT_TRUE(sink->heard[1].progress);
  EXPECT_FALSE(sink->heard[2].progress);
}

TEST(CallbackPublisher, ASinkMayUnregisterDuringItsCall) {
  FakeOwner owner;
  CallbackPublisher publisher(&owner);
  CComPtr<Recorder> first = Recorder::Make();
  CComPtr<Recorder> second = Recorder::Make();
  EXPECT_EQ(publisher.AddEventSink(first), S_OK);
  EXPECT_EQ(publisher.AddEventSink(second), S_OK);
  // The first sink removes itself and the second while the event is being delivered. The second
  // must still hear this event, so a round of calls may not depend on the live list; the local
  // pointers keep both sinks alive meanwhile.
  first->onEvent = [&](LONG) {
    EXPECT_EQ(publisher.RemoveEventSink(first), S_OK);
    EXPECT_EQ(publisher.RemoveEventSink(second), S_OK);
  };
  publisher.PostEvent(CONV_EV_STARTED, 0, JobAt(1), 1);
  ASSERT_TRUE(PumpUntil([&] { return !second->heard.empty(); }));
  EXPECT_EQ(first->heard.size(), 1u);
}

TEST(CallbackPublisher, GoingAwayWithEventsQueuedFreesThemAndReleasesTheSinks) {
  CComPtr<Recorder> sink = Recorder::Make();
  {
    FakeOwner owner;
    CallbackPublisher publisher(&owner);
    EXPECT_EQ(publisher.AddEventSink(sink), S_OK);
    EXPECT_EQ(publisher.AddProgressSink(sink), S_OK);
    // A completion would tear its job down if it were delivered, so the empty list checked below
    // shows that none of these was handled.
    for (int i = 0; i < 5; ++i) publisher.PostEvent(CONV_EV_COMPLETED, i, JobAt(1), 1);
    publisher.PostProgress(10, JobAt(1));
    // Destroyed unpumped: the leak checker sees any record left behind.
    EXPECT_TRUE(owner.torn.empty());
  }
  // Checked after the publisher is gone, so its destructor must not deliver the queued events
  // either.
  EXPECT_TRUE(sink->heard.empty());
  EXPECT_EQ(sink->AddRef(), 2u);  // both registrations were released
  sink->Release();
}

}  // namespace
