// Brings the jobs' events and progress from their worker threads to the
// thread that created the engine, and calls the registered sinks there.
//
// Jobs post to a message-only window of the creating thread; its message loop
// dispatches them and the publisher calls the sinks in registration order.
// Completion and failure events tear their job down first, so that a sink
// hearing of them finds the engine without a job.
#pragma once

#include <tesvane/DraskellEvents.h>

#include <win32ui/window_impl.h>

#include <com/ptr.h>

#include <cstdint>
#include <vector>

namespace tesvane {

inline constexpr UINT WM_PUBLISH_EVENT = 0x8100;     // wParam: PublishedEvent*, lParam: job id
inline constexpr UINT WM_PUBLISH_PROGRESS = 0x8101;  // wParam: 0 .. 100000, lParam: job id

// One posted event, made by the poster and freed by the publisher. The serial
// names the job for the teardown: a job's address can be reused by the next
// job while an event of the old one is still queued.
struct PublishedEvent {
  int32_t code;
  int32_t param;
  uint64_t serial;
};

// What the publisher asks of the engine.
class PublishedJobOwner {
 public:
  // Tears down and deletes the current job when its serial is this one;
  // does nothing otherwise (that job is gone already).
  virtual void TeardownFinishedJob(uint64_t serial) = 0;

 protected:
  ~PublishedJobOwner() = default;
};

// True for the codes whose job is torn down before the sinks hear of them.
bool EndsJob(LONG code);
// True for the codes that reach the sinks as they were posted; any other
// reaches them as CONV_EV_UNKNOWN with param 0.
bool IsKnownEventCode(LONG code);

class CallbackPublisher final : public CWindowImpl<CallbackPublisher> {
 public:
  DECLARE_WND_CLASS(u"DkCallbackPublisherClass")

  // Creates the window on the calling thread; HasWindow tells whether that
  // worked.
  explicit CallbackPublisher(PublishedJobOwner* owner);
  // On the creating thread: frees the events still queued, destroys the
  // window and releases the sinks still registered.
  ~CallbackPublisher() override;

  bool HasWindow() const { return m_window != nullptr; }

  // E_INVALIDARG for NULL, S_FALSE when registered already, else S_OK.
  [[nodiscard]] HRESULT AddEventSink(IDraskellEvents* sink);
  // E_INVALIDARG when not registered.
  [[nodiscard]] HRESULT RemoveEventSink(IDraskellEvents* sink);
  [[nodiscard]] HRESULT AddProgressSink(IDraskellProgress* sink);
  [[nodiscard]] HRESULT RemoveProgressSink(IDraskellProgress* sink);

  // Any thread. An event that cannot be posted (the window is gone) is
  // dropped.
  void PostEvent(LONG code, LONG param, ConverterJobId job, uint64_t serial);
  void PostProgress(LONG progress, ConverterJobId job);

  BEGIN_MSG_MAP(CallbackPublisher)
  MESSAGE_HANDLER(WM_PUBLISH_EVENT, OnEventMessage)
  MESSAGE_HANDLER(WM_PUBLISH_PROGRESS, OnProgressMessage)
  END_MSG_MAP()

 private:
  LRESULT OnEventMessage(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled);
  LRESULT OnProgressMessage(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled);
  void NotifyEventSinks(ConverterJobId job, LONG code, LONG param);

  PublishedJobOwner* const m_owner;
  HWND m_window = nullptr;  // set once by the constructor; read by posters
  std::vector<CComPtr<IDraskellEvents>> m_eventSinks;
  std::vector<CComPtr<IDraskellProgress>> m_progressSinks;
};

}  // namespace tesvane
