// The seam between the headless window layer and a toolkit that shows real
// windows (private to the layer). The layer runs without one; the Qt backend
// installs itself when the first dialog or message box is shown.
#pragma once

#include <win32/types.h>
#include <win32/waitable.h>
#include <win32ui/loop_hook.h>

#include <map>
#include <span>
#include <vector>
#include <string>

struct IDropSource;

namespace win32ui {

enum WindowChange : unsigned {
  kChangeGeometry = 1u,
  kChangeVisible = 2u,
  kChangeEnabled = 4u,
  kChangeText = 8u,
  kChangeRedraw = 16u,
  kChangeStyle = 32u,
  kChangeCreated = 64u,
  kChangeDropTarget = 128u,
  kChangeIcon = 256u,
};

class UiBackend {
 public:
  virtual ~UiBackend() = default;
  // Any thread: the window's state changed; the backend brings its real
  // window up to date on its own thread.
  virtual void WindowChanged(HWND hwnd, unsigned changes) = 0;
  // The window's thread, while the handle is still valid.
  virtual void WindowDestroyed(HWND hwnd) = 0;
  // True on the thread that runs the toolkit.
  virtual bool IsGuiThread() const = 0;
  // On the GUI thread: waits as WaitForWaitables does while the toolkit's
  // own events keep being handled.
  virtual DWORD Wait(std::span<win32::Waitable* const> objects, bool waitAll, DWORD milliseconds) = 0;
  // The primary screen and its work area in pixels, and its DPI.
  virtual void Screen(RECT* screen, RECT* workArea, int* dpi) = 0;
  // Mouse capture moves with the real pointer grab.
  virtual void CaptureChanged(HWND hwnd) = 0;
  // The desktop's clipboard, by format (any thread).
  virtual void ReadClipboard(std::map<UINT, std::vector<unsigned char>>* formats) = 0;
  virtual void WriteClipboard(const std::map<UINT, std::vector<unsigned char>>& formats) = 0;
  // On the GUI thread: a drag of these formats until it ends; the effect
  // the target took, or DROPEFFECT_NONE.
  virtual DWORD RunDrag(const std::map<UINT, std::vector<unsigned char>>& formats, DWORD okEffects,
                        IDropSource* source) = 0;
  // A drop-down list: the index chosen, or -1.
  virtual int ChooseFromList(HWND hwnd, const std::u16string* items, int count, int current) = 0;
};

// Drops the drop target of a window being destroyed (ole_dragdrop.cpp).
void ForgetDropTarget(HWND hwnd);

// The attached backend, or nullptr while the layer is headless.
UiBackend* Backend();
void SetBackend(UiBackend* backend);

// Tells the backend (when there is one) that a window changed.
void NotifyWindowChanged(HWND hwnd, unsigned changes);

}  // namespace win32ui
