/*
 * Watches for device changes through a window that receives WM_DEVICECHANGE. The window is either
 * a hidden one, served by its own thread or by the caller's message loop, or one supplied from
 * outside. Filters are kept by drive letter and turned into system registrations while the
 * watchdog runs; Stop drops the registrations but keeps the filters for the next Start. The lock
 * protects both maps.
 */
#include <ZuDeviceWatchDog.h>

#include <ZuThread.h>

#include <win32/sync.h>

#include <cstring>

namespace {
constexpr uint32_t kMaximumFilterSize = 4096;
}

_ZuDeviceWatchDog::_ZuDeviceWatchDog(const ZuString& windowClassName) : className(windowClassName) {}

_ZuDeviceWatchDog::~_ZuDeviceWatchDog() {
  (void)Stop();
  // Closed only after Stop has joined the thread, which signals this event.
  if (ready_) CloseHandle(ready_);
}

ZuResult _ZuDeviceWatchDog::SetNoThread(bool value) {
  // Set this before Start and leave it while running: Start, Stop and WindowProc all branch on it,
  // and a change would make Stop skip the join.
  noThread = value;
  return ZU_OK;
}

ZuResult _ZuDeviceWatchDog::Start() {
  if (noThread) {
    if (outsideWindow) {
      RegisterAll();
      running = true;
      return ZU_OK;
    }
    const ZuResult made = CreateHiddenWindow();
    if (made != ZU_OK) return made;
    RegisterAll();
    running = true;
    return ZU_OK;
  }
  // A second Start while the thread exists does nothing.
  if (thread) return ZU_OK;
  if (!ready_) ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The event is manual-reset and stays set after an earlier Start. Without the reset the wait
  // below would pass at once and read an old startResult_.
  ResetEvent(ready_);
  thread = ZuThread::Create(&_ZuDeviceWatchDog::ThreadBody, this, 0);
  if (!thread) return ZU_E_SYNC;
  // Stop right after Start must find the window to close.
  WaitForSingleObject(ready_, INFINITE);
  if (startResult_ != ZU_OK) {
    (void)ZuThread::Join(thread);
    thread = nullptr;
    return ZU_E_SYNC;
  }
  return ZU_OK;
}

ZuResult _ZuDeviceWatchDog::Stop() {
  // Registrations name the window as their target, so they go before it is closed.
  UnregisterAll();
  running = false;
  if (noThread) {
    if (!outsideWindow && window) SendMessageW(window, WM_CLOSE, 0, 0);
    return ZU_OK;
  }
  if (!thread) return ZU_E_INVALID_HANDLE;
  // SendMessageW returns after the window's own thread has handled WM_CLOSE. That handler posts
  // the quit message, which ends the loop in Run and lets Join return.
  if (window) SendMessageW(window, WM_CLOSE, 0, 0);
  (void)ZuThread::Join(thread);
  thread = nullptr;
  return ZU_OK;
}

uint32_t __stdcall _ZuDeviceWatchDog::ThreadBody(void* self) {
  return static_cast<uint32_t>(static_cast<_ZuDeviceWatchDog*>(self)->Run());
}

ZuResult _ZuDeviceWatchDog::Run() {
  // The window must be made on this thread, because its messages go to the queue of the thread
  // that created it.
  startResult_ = CreateHiddenWindow();
  if (startResult_ == ZU_OK) {
    RegisterAll();
    running = true;
  }
  // Signalled on failure too, or Start would wait forever; startResult_ is already set by then.
  SetEvent(ready_);
  if (startResult_ != ZU_OK) return startResult_;
  MSG message;
  // Ends on WM_QUIT (0) as well as on an error (-1).
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return ZU_OK;
}

LRESULT _ZuDeviceWatchDog::HandleMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Lets the owner of an outside window pass messages on; -1 tells it that the message was for
  // another window.
  if (hwnd != GetWindow()) return -1;
  return WindowProc(hwnd, msg, wParam, lParam);
}

void _ZuDeviceWatchDog::WatchDrive(char16_t letter) {
  if (letter >= u'a' && letter <= u'z') letter = static_cast<char16_t>(letter - u'a' + u'A');
  if (letter < u'A' || letter > u'Z' || IsWatched(letter)) return;
  // This system has no device handles to watch: the drive's own volume
  // broadcasts stand in for the handle's.
  DEV_BROADCAST_VOLUME filter{};
  filter.dbcv_size = sizeof(filter);
  filter.dbcv_devicetype = DBT_DEVTYP_VOLUME;
  // One bit for each drive from A upward: D gives 1 << 3 = 8.
  filter.dbcv_unitmask = 1u << (letter - u'A');
  RegisterFilter(reinterpret_cast<const DEV_BROADCAST_HDR*>(&filter), letter);
}

void _ZuDeviceWatchDog::RegisterFilter(const DEV_BROADCAST_HDR* filter, char16_t letter) {
  // The size comes from the caller and decides how many bytes are copied, so it is bounded at both
  // ends first.
  if (!filter || filter->dbch_size < sizeof(DEV_BROADCAST_HDR) || filter->dbch_size > kMaximumFilterSize) return;
  const auto* bytes = reinterpret_cast<const unsigned char*>(filter);
  ZuSingleLock hold(&lock);
  filters[letter].assign(bytes, bytes + filter->dbch_size);
  // Before Start the filter is only stored, and RegisterAll registers it later.
  if (running && !registrations.count(letter)) {
    if (HDEVNOTIFY handle =
            RegisterDeviceNotificationW(GetWindow(), filters[letter].data(), DEVICE_NOTIFY_WINDOW_HANDLE))
      registrations[letter] = handle;
  }
}

bool _ZuDeviceWatchDog::IsWatched(char16_t letter) {
  ZuSingleLock hold(&lock);
  return filters.count(letter) > 0;
}

void _ZuDeviceWatchDog::DropRegistration(char16_t letter) {
  ZuSingleLock hold(&lock);
  const auto found = registrations.find(letter);
  if (found != registrations.end()) {
    UnregisterDeviceNotification(found->second);
    registrations.erase(found);
  }
  // Unlike UnregisterAll, this forgets the filter too, so a later Start does not bring the letter
  // back.
  filters.erase(letter);
}

ZuResult _ZuDeviceWatchDog::CreateHiddenWindow() {
  if (window) return ZU_OK;
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = &_ZuDeviceWatchDog::StaticWindowProc;
  windowClass.lpszClassName = className.GetString();
  // Another watchdog of this process may have the class already.
  if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return ZU_E_FAIL;
  // Message-only: hidden for good, and not offered to other processes.
  HWND made = CreateWindowExW(WS_EX_TOOLWINDOW, className.GetString(), u"_ZuDeviceWatchDog", WS_OVERLAPPEDWINDOW, 0, 0,
                              0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (!made) return ZU_E_FAIL;
  // Set only after creation, so messages sent during CreateWindowExW find no object and go to
  // DefWindowProcW.
  SetWindowLongPtrW(made, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  window = made;
  return ZU_OK;
}

ZuResult _ZuDeviceWatchDog::DestroyHiddenWindow() {
  if (!window) return ZU_E_INVALID_HANDLE;
  SendMessageW(window, WM_CLOSE, 0, 0);
  window = nullptr;
  return ZU_OK;
}

LRESULT CALLBACK _ZuDeviceWatchDog::StaticWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<_ZuDeviceWatchDog*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, msg, wParam, lParam);
  return self->WindowProc(hwnd, msg, wParam, lParam);
}

LRESULT _ZuDeviceWatchDog::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_DESTROY:
      if (!noThread) PostQuitMessage(0);
      return 0;
    case WM_CLOSE:
      // An outside window is not ours to destroy, so its WM_CLOSE is only answered with 0.
      if (hwnd == window) {
        // Detaching first sends the WM_DESTROY from DestroyWindow to DefWindowProcW instead of
        // back into this object.
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        window = nullptr;
        DestroyWindow(hwnd);
        UnregisterClassW(className.GetString(), nullptr);
        // Without a thread of its own, a quit message would end the caller's loop.
        if (!noThread) PostQuitMessage(0);
      }
      return 0;
    case WM_DEVICECHANGE: return OnDeviceChange(wParam, lParam);
  }
  return noThread ? 0 : DefWindowProcW(hwnd, msg, wParam, lParam);
}

LRESULT _ZuDeviceWatchDog::OnDeviceChange(WPARAM, LPARAM) { return 0; }

void _ZuDeviceWatchDog::RegisterAll() {
  ZuSingleLock hold(&lock);
  for (auto& [letter, filter] : filters) {
    // Skipping live entries avoids double registration. A failed one is not recorded, so the next
    // call tries it again.
    if (registrations.count(letter)) continue;
    if (HDEVNOTIFY handle = RegisterDeviceNotificationW(GetWindow(), filter.data(), DEVICE_NOTIFY_WINDOW_HANDLE))
      registrations[letter] = handle;
  }
}

void _ZuDeviceWatchDog::UnregisterAll() {
  ZuSingleLock hold(&lock);
  for (auto& [letter, handle] : registrations) UnregisterDeviceNotification(handle);
  registrations.clear();
}

// An outside window takes precedence over the hidden one.
HWND _ZuDeviceWatchDog::GetWindow() { return outsideWindow ? outsideWindow : window; }
