// ZuVolumeWatchDogEx: a device watchdog that reports volume arrival and
// removal for drive roots to its listeners, at once on the window's thread,
// or (SetUseNotifiers) through one notifier thread per volume that
// coalesces bursts: events are handed on, in order, once a volume has been
// quiet for a second, and an arrival that repeats an arrival of the same
// volume 1 to 15 seconds later (with no removal between) is dropped.
//
// This system has no veto on removal: the removal-query listener slots are
// never called.
#pragma once

#include <ZuDeviceWatchDog.h>
#include <ZuSharedPtr.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class IZuVolumeWatchDogCallback {
 public:
  virtual void OnVolumeArrived(const ZuString& root) = 0;
  virtual void OnVolumeRemoved(const ZuString& root) = 0;
  virtual bool OnVolumeRemoveQuery(const ZuString& root) = 0;
  virtual void OnVolumeRemoveQueryFailed(const ZuString& root) = 0;

 protected:
  virtual ~IZuVolumeWatchDogCallback() = default;
};

class _ZuVolumeNotifier;

class ZuVolumeWatchDogEx : public _ZuDeviceWatchDog {
 public:
  ZuVolumeWatchDogEx();
  // Stops and ends the notifier threads (waiting for a dispatch under way).
  ~ZuVolumeWatchDogEx() override;

  LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  LRESULT OnDeviceChange(WPARAM event, LPARAM data) override;
  // Also asks for the broadcasts of every drive.
  void RegisterAll() override;
  void UnregisterAll() override;

  // Listeners may be added and removed from any thread, also from within a
  // callback; each event goes to the listeners there when it is handed out.
  void AddListener(IZuVolumeWatchDogCallback* listener);
  void RemoveListener(IZuVolumeWatchDogCallback* listener);
  void SetUseNotifiers(bool use) { useNotifiers = use; }

  // Reports a volume root as arrived or removed (what the device messages
  // lead to).
  void ReportVolume(const ZuString& root, bool arrived);

 protected:
  // Milliseconds of a monotonic clock; tests move it.
  virtual uint64_t TickNow();

 private:
  friend class _ZuVolumeNotifier;
  void Dispatch(const ZuString& root, bool arrived);

  bool useNotifiers = false;
  HDEVNOTIFY volumeRegistration = nullptr;
  std::mutex listenerLock_;
  std::vector<IZuVolumeWatchDogCallback*> listeners_;
  ZuCriticalSection notifierLock_;
  std::map<ZuString, std::shared_ptr<_ZuVolumeNotifier>, bool (*)(const ZuString&, const ZuString&)> notifiers_;
};
