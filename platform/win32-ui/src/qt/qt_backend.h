// The Qt side of real windows (private to the layer): one widget per
// window of the GUI thread, the wait that keeps Qt's events running inside
// the layer's own waits, and the scope that keeps the layer's messages
// running inside Qt's modal loops.
#pragma once

#include "../ui_backend.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <deque>
#include <functional>
#include <map>
#include <mutex>

class QSocketNotifier;
class QTimer;

namespace win32ui::qt {

class WindowWidget;

class QtBackend final : public UiBackend {
 public:
  QtBackend();
  ~QtBackend() override;

  static QtBackend* Instance();

  void WindowChanged(HWND hwnd, unsigned changes) override;
  void WindowDestroyed(HWND hwnd) override;
  bool IsGuiThread() const override;
  DWORD Wait(std::span<win32::Waitable* const> objects, bool waitAll, DWORD milliseconds) override;
  void Screen(RECT* screen, RECT* workArea, int* dpi) override;
  void CaptureChanged(HWND hwnd) override;
  int ChooseFromList(HWND hwnd, const std::u16string* items, int count, int current) override;
  void ReadClipboard(std::map<UINT, std::vector<unsigned char>>* formats) override;  // qt_clipboard.cpp
  void WriteClipboard(const std::map<UINT, std::vector<unsigned char>>& formats) override;
  DWORD RunDrag(const std::map<UINT, std::vector<unsigned char>>& formats, DWORD okEffects,
                IDropSource* source) override;  // qt_dragdrop.cpp

  // The widget of a window (GUI thread), or nullptr.
  QWidget* WidgetOf(HWND hwnd) const;
  // Runs fn on the GUI thread and waits for it (directly when called there).
  void RunOnGuiThread(const std::function<void()>& fn);

  // While a Qt modal loop runs on the GUI thread, the layer's messages are
  // handled from within it.
  class ModalScope {
   public:
    ModalScope();
    ~ModalScope();
    ModalScope(const ModalScope&) = delete;
    ModalScope& operator=(const ModalScope&) = delete;

   private:
    int savedDepth_;
  };

  // From the widgets.
  void ForgetWidget(HWND hwnd);
  void PaintWindow(HWND hwnd, QWidget* widget);

 private:
  void Apply(HWND hwnd, unsigned changes);
  WindowWidget* EnsureWidget(HWND hwnd);
  void CreateChildWidgets(HWND parent);
  void OnWake();
  void UpdateScreen();
  // Hands a task to the GUI thread's Qt loop (any thread); the tasks run
  // in the order they were posted.
  void PostTask(std::function<void()> task);
  void RunPostedTask();

  DWORD guiThread_ = 0;
  QObject* context_ = nullptr;
  QSocketNotifier* notifier_ = nullptr;
  QTimer* slice_ = nullptr;
  int waitDepth_ = 0;
  bool quitPending_ = false;
  int quitCode_ = 0;
  std::map<HWND, QPointer<WindowWidget>> widgets_;

  // The tasks themselves travel here, under a lock of ours, and Qt carries
  // only a call without data: what Qt does inside its own queue is hidden
  // from the thread sanitizer, which then sees every hand-over as a race.
  std::mutex tasksLock_;
  std::deque<std::function<void()>> tasks_;

  mutable std::mutex screenLock_;
  RECT screen_{0, 0, 1920, 1080};
  RECT work_{0, 0, 1920, 1080};
  int dpi_ = 96;
};

}  // namespace win32ui::qt
