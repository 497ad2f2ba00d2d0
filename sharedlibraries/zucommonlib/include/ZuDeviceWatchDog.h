// _ZuDeviceWatchDog: a hidden window that receives device-change messages
// for the drives it is given, run on a thread of its own with its own
// message loop, or on the caller's thread (SetNoThread; the caller's loop
// then dispatches its messages, or passes them through HandleMessage when an
// outside window is set).
#pragma once

#include <ZuResult.h>
#include <ZuString.h>
#include <ZuSyncObject.h>

#include <win32ui/device_change.h>
#include <win32ui/window.h>

#include <map>
#include <vector>

class ZuThread;

class _ZuDeviceWatchDog {
 public:
  explicit _ZuDeviceWatchDog(const ZuString& windowClassName = ZuString(u"_ZuDeviceWatchDog"));
  _ZuDeviceWatchDog(const _ZuDeviceWatchDog&) = delete;
  _ZuDeviceWatchDog& operator=(const _ZuDeviceWatchDog&) = delete;
  // Stops; frees the stored filters.
  virtual ~_ZuDeviceWatchDog();

  // Thread mode: starts the thread and returns once its window is there
  // (ZU_E_SYNC when the thread or its window could not be made). noThread
  // mode: makes the window on the caller's thread (unless an outside window
  // is set) and registers the filters.
  [[nodiscard]] virtual ZuResult Start();
  // Unregisters; closes the window (never an outside one) and joins the
  // thread. Thread mode without a thread: ZU_E_INVALID_HANDLE.
  [[nodiscard]] virtual ZuResult Stop();
  [[nodiscard]] virtual ZuResult SetNoThread(bool noThread);
  // -1 when hwnd is not the watchdog's window, else WindowProc's answer.
  virtual LRESULT HandleMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  // Watches drive letter ('A' + slot, either case); other characters and
  // drives already watched are left alone.
  virtual void WatchDrive(char16_t letter);
  // Stores a copy of the filter under the letter; registers it at once when
  // running. A filter whose size is below its header or above 4 KiB is
  // refused.
  virtual void RegisterFilter(const DEV_BROADCAST_HDR* filter, char16_t letter);
  virtual bool IsWatched(char16_t letter);
  [[nodiscard]] virtual ZuResult CreateHiddenWindow();
  [[nodiscard]] virtual ZuResult DestroyHiddenWindow();
  virtual LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  virtual LRESULT OnDeviceChange(WPARAM event, LPARAM data);
  // The thread's body.
  [[nodiscard]] virtual ZuResult Run();
  virtual void RegisterAll();
  virtual void UnregisterAll();
  virtual HWND GetWindow();

  // A window of the caller's that replaces the watchdog's own (noThread).
  void SetOutsideWindow(HWND window) { outsideWindow = window; }
  bool IsRunning() const { return running; }

 protected:
  // Forgets the registration of a letter (its drive went away).
  void DropRegistration(char16_t letter);

  ZuString className;
  HWND window = nullptr;
  HWND outsideWindow = nullptr;
  bool noThread = false;
  bool running = false;
  ZuThread* thread = nullptr;
  ZuCriticalSection lock;
  std::map<char16_t, std::vector<unsigned char>> filters;
  std::map<char16_t, HDEVNOTIFY> registrations;

 private:
  static LRESULT CALLBACK StaticWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  static uint32_t __stdcall ThreadBody(void* self);
  HANDLE ready_ = nullptr;  // set once the thread's window exists (or failed)
  ZuResult startResult_ = ZU_OK;
};
