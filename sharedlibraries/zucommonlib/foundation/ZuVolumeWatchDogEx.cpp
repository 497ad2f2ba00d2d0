/*
 * Turns the desktop's volume arrival and removal messages into listener calls, either at once or
 * through a queue and thread for each drive root. OnDeviceChange splits a message into roots and
 * ReportVolume routes each one; with notifiers in use, Post queues the event and Body hands the
 * batch to Dispatch after a quiet second. The notifier map, the listener list and each queue have
 * their own lock, and none of these is held while a listener runs. The destructor has to end the
 * notifiers before the members go, because their threads call back into the watchdog.
 */
#include <ZuVolumeWatchDogEx.h>

#include <ZuThread.h>

#include <win32/volume.h>
#include <win32/wcrt.h>

#include <chrono>
#include <condition_variable>
#include <deque>

namespace {

bool RootLess(const ZuString& a, const ZuString& b) { return _wcsicmp(a.GetString(), b.GetString()) < 0; }

constexpr uint64_t kRepeatFromMs = 1000;
constexpr uint64_t kRepeatToMs = 15000;
constexpr auto kQuiet = std::chrono::seconds(1);
constexpr uint32_t kNotifierStack = 0x19000;

}  // namespace

// One volume's queue and the thread that hands it on after a quiet second.
// The thread holds the state too, so a notifier dropped on its own thread
// (a listener that ends the watchdog) lets the thread finish on its own.
class _ZuVolumeNotifier {
 public:
  _ZuVolumeNotifier(ZuVolumeWatchDogEx* owner, const ZuString& root) : state_(std::make_shared<State>()) {
    state_->owner = owner;
    state_->root = root;
    // The thread gets its own heap-held reference, which Body copies and deletes; when no thread
    // was created, it has to be freed here.
    auto* hold = new std::shared_ptr<State>(state_);
    thread_ = ZuThread::Create(&_ZuVolumeNotifier::Body, hold, kNotifierStack);
    if (!thread_) delete hold;
  }
  ~_ZuVolumeNotifier() {
    {
      std::lock_guard<std::mutex> guard(state_->mutex);
      state_->stop = true;
    }
    state_->wake.notify_all();
    if (!thread_) return;
    // Joining waits for a callback in progress to return, so a thread that joined itself would
    // never end.
    if (thread_->IsCurrentThread())
      delete thread_;  // detaches: the thread ends once its dispatch returns
    else
      (void)ZuThread::Join(thread_);
  }

  void Post(bool arrival, uint64_t now) {
    {
      std::lock_guard<std::mutex> guard(state_->mutex);
      if (arrival) {
        // An arrival 1 to 15 seconds after the previous one, with no removal between, is swallowed
        // as a repeat. The tick moves on even then: arrivals at 0, 5000 and 18000 ms queue one
        // event, as the last is measured from 5000. A second arrival after only 600 ms is queued.
        const bool repeat = state_->lastWasArrival && now - state_->lastArrivalTick >= kRepeatFromMs &&
                            now - state_->lastArrivalTick <= kRepeatToMs;
        state_->lastWasArrival = true;
        state_->lastArrivalTick = now;
        if (repeat) return;
      } else {
        state_->lastWasArrival = false;
      }
      state_->queue.push_back(arrival);
      state_->signalled = true;
    }
    state_->wake.notify_all();
  }

  bool Running() const { return thread_ != nullptr; }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<bool> queue;
    bool signalled = false;
    bool stop = false;
    bool lastWasArrival = false;
    uint64_t lastArrivalTick = 0;
    ZuVolumeWatchDogEx* owner = nullptr;
    ZuString root;
  };

  static uint32_t __stdcall Body(void* arg) {
    std::shared_ptr<State> state = *static_cast<std::shared_ptr<State>*>(arg);
    delete static_cast<std::shared_ptr<State>*>(arg);
    std::unique_lock<std::mutex> guard(state->mutex);
    for (;;) {
      state->wake.wait(guard, [&] { return state->signalled || state->stop; });
      // Every further event inside the quiet second starts it again.
      while (!state->stop && state->signalled) {
        // Cleared before the wait so that only a newer Post restarts it: events at 0 and 0.6 s go
        // out together at about 1.6 s, in their order.
        state->signalled = false;
        state->wake.wait_for(guard, kQuiet, [&] { return state->signalled || state->stop; });
      }
      if (state->stop) return 0;
      std::deque<bool> events;
      // Taken out under the lock and dispatched without it, so Post need not wait for listeners;
      // events that come meanwhile form the next batch.
      events.swap(state->queue);
      guard.unlock();
      for (bool arrival : events) {
        state->owner->Dispatch(state->root, arrival);
        // The callback may have ended the watchdog, so stop is read from the shared state before
        // owner is used again.
        std::lock_guard<std::mutex> check(state->mutex);
        if (state->stop) return 0;
      }
      guard.lock();
    }
  }

  std::shared_ptr<State> state_;
  ZuThread* thread_ = nullptr;
};

ZuVolumeWatchDogEx::ZuVolumeWatchDogEx() : _ZuDeviceWatchDog(ZuString(u"ZuVolumeWatchDogEx")), notifiers_(&RootLess) {}

ZuVolumeWatchDogEx::~ZuVolumeWatchDogEx() {
  (void)Stop();
  // Swapped out under the lock but destroyed after its release, so a callback that needs
  // notifierLock_ cannot block the join.
  std::map<ZuString, std::shared_ptr<_ZuVolumeNotifier>, bool (*)(const ZuString&, const ZuString&)> ending(&RootLess);
  {
    ZuSingleLock hold(&notifierLock_);
    ending.swap(notifiers_);
  }
  ending.clear();
}

// A steady clock keeps changes of the wall clock out of the repeat window.
uint64_t ZuVolumeWatchDogEx::TickNow() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

void ZuVolumeWatchDogEx::AddListener(IZuVolumeWatchDogCallback* listener) {
  std::lock_guard<std::mutex> hold(listenerLock_);
  listeners_.push_back(listener);
}

void ZuVolumeWatchDogEx::RemoveListener(IZuVolumeWatchDogCallback* listener) {
  std::lock_guard<std::mutex> hold(listenerLock_);
  std::erase(listeners_, listener);
}

void ZuVolumeWatchDogEx::Dispatch(const ZuString& root, bool arrived) {
  std::vector<IZuVolumeWatchDogCallback*> snapshot;
  {
    std::lock_guard<std::mutex> hold(listenerLock_);
    snapshot = listeners_;
  }
  for (IZuVolumeWatchDogCallback* listener : snapshot) {
    if (arrived)
      listener->OnVolumeArrived(root);
    else
      listener->OnVolumeRemoved(root);
  }
}

void ZuVolumeWatchDogEx::ReportVolume(const ZuString& root, bool arrived) {
  if (!useNotifiers) {
    Dispatch(root, arrived);
    return;
  }
  std::shared_ptr<_ZuVolumeNotifier> notifier;
  {
    ZuSingleLock hold(&notifierLock_);
    auto& slot = notifiers_[root];
    // A notifier whose thread could not be created is replaced at the next report for that root.
    if (!slot || !slot->Running()) slot = std::make_shared<_ZuVolumeNotifier>(this, root);
    notifier = slot;
  }
  notifier->Post(arrived, TickNow());
}

void ZuVolumeWatchDogEx::RegisterAll() {
  _ZuDeviceWatchDog::RegisterAll();
  // Every drive's arrivals and removals, as the desktop announces them.
  if (!volumeRegistration) {
    DEV_BROADCAST_VOLUME filter{};
    filter.dbcv_size = sizeof(filter);
    filter.dbcv_devicetype = DBT_DEVTYP_VOLUME;
    volumeRegistration = RegisterDeviceNotificationW(GetWindow(), &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  }
}

void ZuVolumeWatchDogEx::UnregisterAll() {
  if (volumeRegistration) {
    UnregisterDeviceNotification(volumeRegistration);
    volumeRegistration = nullptr;
  }
  _ZuDeviceWatchDog::UnregisterAll();
}

LRESULT ZuVolumeWatchDogEx::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return _ZuDeviceWatchDog::WindowProc(hwnd, msg, wParam, lParam);
}

LRESULT ZuVolumeWatchDogEx::OnDeviceChange(WPARAM event, LPARAM data) {
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
  // The structure's fields take 18 bytes and padding makes it 20, so taking off a WORD also admits
  // a message sized without the padding.
  if ((event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE) || !header ||
      header->dbch_devicetype != DBT_DEVTYP_VOLUME || header->dbch_size < sizeof(DEV_BROADCAST_VOLUME) - sizeof(WORD))
    return 0;
  // Bits 0 to 25 stand for A to Z, and one message can name several drives: 0x14 reports C and
  // then E.
  const DWORD mask = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(data)->dbcv_unitmask & 0x3FFFFFFu;
  for (int slot = 0; slot < 26; ++slot) {
    if (!(mask & (1u << slot))) continue;
    const std::u16string root = win32::LastDriveRoot(slot);
    if (root.empty()) continue;
    if (event == DBT_DEVICEREMOVECOMPLETE) DropRegistration(static_cast<char16_t>(u'A' + slot));
    ReportVolume(ZuString(root.c_str()), event == DBT_DEVICEARRIVAL);
  }
  return 0;
}
