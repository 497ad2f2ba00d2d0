/*
 * Backs the layer's windows with Qt widgets and lets the two event systems run inside each other.
 * Window changes go through WindowChanged to Apply, which creates the widget if needed and copies
 * the window's current state into it; Qt events go back from the widget as window messages. The
 * widget map, wait depth and quit state belong to the GUI thread and have no lock, so other
 * threads hand their work over through PostTask. Wait runs Qt's events while the layer waits, and
 * ModalScope pumps the layer's messages while a Qt modal loop runs.
 */
#include "qt_backend.h"

#include <win32/error.h>
#include <win32/ids.h>
#include <win32ui/loop_hook.h>
#include <win32ui/ole_dragdrop.h>
#include <win32ui/window_pos.h>

#include "../window_table.h"
#include "gdi_objects.h"
#include "qt_dragdrop.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <cmath>
#include <future>

namespace win32ui::qt {

namespace {

// Set by the constructor and cleared last in the destructor; the widgets and the queued calls
// reach the backend through it.
QtBackend* g_instance = nullptr;

// Poll interval for what wakes a layer wait but not Qt (replies, handles).
constexpr DWORD kSliceMs = 10;

// Builds the wParam of a mouse message. A left press with Ctrl held gives MK_LBUTTON | MK_CONTROL,
// 0x0001 | 0x0008 = 0x0009. On a release Qt's buttons() no longer contains the released button,
// which matches what the button-up messages carry.
WPARAM KeyState(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
  WPARAM keys = 0;
  if (buttons & Qt::LeftButton) keys |= MK_LBUTTON;
  if (buttons & Qt::RightButton) keys |= MK_RBUTTON;
  if (buttons & Qt::MiddleButton) keys |= MK_MBUTTON;
  if (modifiers & Qt::ShiftModifier) keys |= MK_SHIFT;
  if (modifiers & Qt::ControlModifier) keys |= MK_CONTROL;
  return keys;
}

}  // namespace

// The real counterpart of one window.
class WindowWidget final : public QWidget {
 public:
  WindowWidget(HWND hwnd, QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags), hwnd_(hwnd) {
    // Child widgets are drawn without a background from Qt, while top-level ones keep it. Mouse
    // tracking brings moves with no button held, so WM_MOUSEMOVE also arrives while hovering.
    setAttribute(Qt::WA_NoSystemBackground, parent == nullptr ? false : true);
    setMouseTracking(true);
  }
  HWND Hwnd() const { return hwnd_; }
  // Cuts the tie to the window before the widget is gone. The handlers test hwnd_, so events that
  // arrive between this call and the deferred deletion send nothing.
  void Detach() { hwnd_ = nullptr; }
  bool syncing = false;  // geometry set from the layer, not by the user

 protected:
  void paintEvent(QPaintEvent*) override {
    if (hwnd_ != nullptr) QtBackend::Instance()->PaintWindow(hwnd_, this);
  }
  // WM_MOUSEACTIVATE is sent with the outermost ancestor, so it is handled before the button
  // message, which is only posted. If its handler destroys this window and detaches the widget,
  // Mouse finds hwnd_ null and posts nothing.
  void mousePressEvent(QMouseEvent* e) override {
    if (hwnd_ == nullptr) return;
    HWND top = hwnd_;
    for (HWND p = GetParent(top); p != nullptr; p = GetParent(p)) top = p;
    SendMessageW(hwnd_, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(top), MAKELPARAM(1, WM_LBUTTONDOWN));
    if (e->button() == Qt::LeftButton) {
      Mouse(e, e->type() == QEvent::MouseButtonDblClick ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN);
    } else if (e->button() == Qt::RightButton) {
      Mouse(e, WM_RBUTTONDOWN);
    }
  }
  // Qt reports the second press of a double click as this event instead of a press. The event type
  // picks the message, so a left double click gives down, up, double click, up.
  void mouseDoubleClickEvent(QMouseEvent* e) override { mousePressEvent(e); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) Mouse(e, WM_LBUTTONUP);
    if (e->button() == Qt::RightButton) Mouse(e, WM_RBUTTONUP);
  }
  void mouseMoveEvent(QMouseEvent* e) override { Mouse(e, WM_MOUSEMOVE); }
  void closeEvent(QCloseEvent* e) override {
    // The window decides: WM_CLOSE (a dialog turns it into IDCANCEL).
    e->ignore();
    // As the event is ignored, Qt does not hide the widget; it goes away only when the window's
    // own handling hides or destroys the window.
    if (hwnd_ != nullptr) SendMessageW(hwnd_, WM_CLOSE, 0, 0);
  }
  void dragEnterEvent(QDragEnterEvent* e) override {
    if (hwnd_ != nullptr) DragEnter(hwnd_, this, e);
  }
  void dragMoveEvent(QDragMoveEvent* e) override {
    if (hwnd_ != nullptr) DragMove(hwnd_, this, e);
  }
  void dragLeaveEvent(QDragLeaveEvent* e) override {
    if (hwnd_ != nullptr) DragLeave(hwnd_, e);
  }
  void dropEvent(QDropEvent* e) override {
    if (hwnd_ != nullptr) Drop(hwnd_, this, e);
  }
  // The keys the dialogs use go to the window's queue as key messages; text
  // as WM_CHAR.
  void keyPressEvent(QKeyEvent* e) override { Key(e, WM_KEYDOWN); }
  void keyReleaseEvent(QKeyEvent* e) override { Key(e, WM_KEYUP); }
  void moveEvent(QMoveEvent*) override { TakeGeometry(); }
  void resizeEvent(QResizeEvent*) override { TakeGeometry(); }

 private:
  // Input is posted, as a desktop's input queue would, to the window that
  // holds the capture or the one under the pointer.
  void Mouse(QMouseEvent* e, UINT message) {
    if (hwnd_ == nullptr) return;
    HWND target = GetCapture();
    // A capture held by a window of another thread does not count; the input then goes to this
    // widget's window.
    if (target == nullptr || GetWindowThreadProcessId(target, nullptr) != GetCurrentThreadId()) target = hwnd_;
    QPoint local = e->position().toPoint();
    // The message needs coordinates relative to its target, not to the widget that got the event.
    // With a widget Qt converts them; without one the layer does, from the screen position.
    if (target != hwnd_) {
      QWidget* w = QtBackend::Instance()->WidgetOf(target);
      POINT p{static_cast<LONG>(e->globalPosition().x()), static_cast<LONG>(e->globalPosition().y())};
      if (w != nullptr) {
        local = w->mapFromGlobal(e->globalPosition().toPoint());
      } else if (ScreenToClient(target, &p)) {
        local = QPoint(p.x, p.y);
      }
    }
    // MAKELPARAM keeps 16 bits of each coordinate. With the capture held the pointer can be left
    // of the target: x = -5 travels as 0xFFFB, so the receiver has to read the halves as signed
    // numbers.
    PostMessageW(target, message, KeyState(e->buttons(), e->modifiers()), MAKELPARAM(local.x(), local.y()));
  }
  void Key(QKeyEvent* e, UINT message) {
    if (hwnd_ == nullptr) return;
    WPARAM vk = 0;
    switch (e->key()) {
      case Qt::Key_Escape: vk = VK_ESCAPE; break;
      case Qt::Key_Return:
      case Qt::Key_Enter: vk = VK_RETURN; break;
      case Qt::Key_Tab: vk = VK_TAB; break;
      case Qt::Key_Space: vk = VK_SPACE; break;
      default:
        // For digits and letters Qt's key value equals the virtual key code, as with Key_A and
        // 'A', both 0x41. A key that finds no code here posts no key message but can still yield
        // text below.
        if (e->key() >= Qt::Key_0 && e->key() <= Qt::Key_Z) vk = static_cast<WPARAM>(e->key());
        break;
    }
    if (vk != 0) PostMessageW(hwnd_, message, vk, 1);
    // Characters follow the key message in the queue, and only on the press. Shift+A posts
    // WM_KEYDOWN with 0x41 and then WM_CHAR 'A'; Enter's text is a control character, not
    // printable, so it posts no WM_CHAR.
    if (message == WM_KEYDOWN) {
      const QString text = e->text();
      for (QChar c : text) {
        if (c.isPrint()) PostMessageW(hwnd_, WM_CHAR, c.unicode(), 1);
      }
    }
  }

  // A move or resize by the desktop (or the window manager) is the window's
  // new place.
  void TakeGeometry() {
    // Three cases are left alone: a detached widget, a geometry that Apply is setting itself, and
    // a child widget, whose place comes from the layer alone.
    if (hwnd_ == nullptr || syncing || !isWindow()) return;
    auto window = PeekWindow(hwnd_);
    if (!window) return;
    const QRect g = geometry();
    bool sized = false;
    {
      std::lock_guard<std::mutex> guard(window->lock);
      RECT& r = window->rect;
      // Compared before the rectangle is overwritten. A 400x300 window moved from x = 100 to x =
      // 150 keeps its size, so only the rectangle changes and no WM_SIZE goes out.
      sized = (r.right - r.left) != g.width() || (r.bottom - r.top) != g.height();
      r = RECT{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
    }
    // Sent after the lock is released: the handler runs at once on this thread, and it would
    // deadlock if it led to code that takes window->lock again.
    if (sized) SendMessageW(hwnd_, WM_SIZE, 0, MAKELPARAM(g.width(), g.height()));
  }

  HWND hwnd_;
};

// Has to run on the GUI thread with the Qt application already in place: the calling thread's id
// becomes guiThread_, and the context object, timer and notifier belong to that thread.
QtBackend::QtBackend() {
  g_instance = this;
  guiThread_ = GetCurrentThreadId();
  context_ = new QObject();
  slice_ = new QTimer(context_);
  slice_->setSingleShot(true);
  const int fd = win32ui::GetQueueWakeDescriptor();
  // With a negative descriptor there is no notifier, which is why Wait and ModalScope test the
  // pointer before using it.
  if (fd >= 0) {
    notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, context_);
    QObject::connect(notifier_, &QSocketNotifier::activated, context_, [this] { OnWake(); });
  }
  UpdateScreen();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QObject::connect(screen, &QScreen::availableGeometryChanged, context_, [this] { UpdateScreen(); });
    QObject::connect(screen, &QScreen::geometryChanged, context_, [this] { UpdateScreen(); });
  }
}

QtBackend::~QtBackend() {
  // Deletes the slice timer and the notifier as its children and drops the calls still queued for
  // it, so none of them reaches a backend that is gone.
  delete context_;
  g_instance = nullptr;
}

QtBackend* QtBackend::Instance() { return g_instance; }

bool QtBackend::IsGuiThread() const { return GetCurrentThreadId() == guiThread_; }

// Caches the primary screen's values so that Screen can answer on any thread without touching Qt.
// With no primary screen the last values stay, at first the defaults from the class.
void QtBackend::UpdateScreen() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect g = screen->geometry();
  const QRect a = screen->availableGeometry();
  std::lock_guard<std::mutex> guard(screenLock_);
  // The right and bottom edges are exclusive, so they are computed from the size: a screen 1920
  // wide at 0 gives right = 1920, where QRect::right() would give 1919.
  screen_ = RECT{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
  work_ = RECT{a.left(), a.top(), a.left() + a.width(), a.top() + a.height()};
  dpi_ = std::max(1, static_cast<int>(std::lround(screen->logicalDotsPerInchY())));
}

void QtBackend::Screen(RECT* screen, RECT* workArea, int* dpi) {
  std::lock_guard<std::mutex> guard(screenLock_);
  if (screen != nullptr) *screen = screen_;
  if (workArea != nullptr) *workArea = work_;
  if (dpi != nullptr) *dpi = dpi_;
}

// Called when the message queue's descriptor becomes readable. At depth 0 Qt's loop is the one
// running, so the layer's messages are pumped here; with a Wait on the stack they are left for it.
void QtBackend::OnWake() {
  if (waitDepth_ > 0) {
    // A layer wait is running and takes the input itself; until it ends
    // the descriptor would only keep waking Qt.
    notifier_->setEnabled(false);
    return;
  }
  int code = 0;
  if (!win32ui::PumpPendingMessages(&code)) {
    // WM_QUIT inside a Qt modal loop: handed back once the loop ends.
    quitPending_ = true;
    quitCode_ = code;
    notifier_->setEnabled(false);
    // Closing the modal widget makes its loop return, so that the ModalScope around it can end and
    // post the quit again.
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
  }
}

// Alternates between testing the objects and letting Qt run for at most one slice. Events handled
// here can call Wait again, so the depth is a counter, and only the outermost call turns the
// notifier back on.
DWORD QtBackend::Wait(std::span<win32::Waitable* const> objects, bool waitAll, DWORD milliseconds) {
  const auto start = std::chrono::steady_clock::now();
  ++waitDepth_;
  DWORD result = WAIT_TIMEOUT;
  // Qt's own events first, so a busy message queue does not starve painting.
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  for (;;) {
    // Tested before the time check, so an object signalled during the last slice still counts, and
    // a timeout of 0 tests the objects exactly once.
    result = win32::WaitForWaitables(objects, waitAll, 0);
    if (result != WAIT_TIMEOUT) break;
    DWORD left = kSliceMs;
    if (milliseconds != INFINITE) {
      const auto spent =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      if (spent >= static_cast<long long>(milliseconds)) break;
      // The last slice is cut to what is left: with a timeout of 25 ms and nothing happening, the
      // slices are 10, 10 and 5 ms.
      left = std::min<DWORD>(kSliceMs, milliseconds - static_cast<DWORD>(spent));
    }
    // WaitForMoreEvents sleeps until some event arrives; the single-shot timer is the event that
    // ends the sleep when nothing else does.
    slice_->start(static_cast<int>(left));
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    slice_->stop();
  }
  // With a quit pending the notifier stays off; the end of the ModalScope deals with both.
  if (--waitDepth_ == 0 && notifier_ != nullptr && !quitPending_) notifier_->setEnabled(true);
  return result;
}

// Sets the depth to 0 although a Wait may be on the stack, because that Wait cannot take input
// while the modal loop runs; OnWake then pumps the messages. The old depth is kept in the scope,
// so scopes can nest.
QtBackend::ModalScope::ModalScope() {
  QtBackend* b = Instance();
  savedDepth_ = b->waitDepth_;
  b->waitDepth_ = 0;
  if (b->notifier_ != nullptr) b->notifier_->setEnabled(true);
}

QtBackend::ModalScope::~ModalScope() {
  QtBackend* b = Instance();
  b->waitDepth_ = savedDepth_;
  // Back under an outer Wait the notifier must be off again, since that Wait takes the input
  // itself.
  if (b->notifier_ != nullptr) b->notifier_->setEnabled(savedDepth_ == 0);
  if (b->quitPending_) {
    b->quitPending_ = false;
    // The pump has already taken the quit from the queue, so it is posted anew for the loop
    // outside the modal one.
    PostQuitMessage(b->quitCode_);
  }
}

void QtBackend::PostTask(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> guard(tasksLock_);
    tasks_.push_back(std::move(task));
  }
  // One call per task, so that they keep their place among Qt's own events.
  QMetaObject::invokeMethod(
      context_,
      [] {
        if (QtBackend* backend = Instance()) backend->RunPostedTask();
      },
      Qt::QueuedConnection);
}

// Takes the oldest task out under the lock and runs it after the lock is released, so a task may
// itself post another. One call runs one task, matching the one queued call per PostTask.
void QtBackend::RunPostedTask() {
  std::function<void()> task;
  {
    std::lock_guard<std::mutex> guard(tasksLock_);
    if (tasks_.empty()) return;
    task = std::move(tasks_.front());
    tasks_.pop_front();
  }
  task();
}

void QtBackend::RunOnGuiThread(const std::function<void()>& fn) {
  // A queued task could never run while the GUI thread itself sat waiting for it, so the function
  // is called directly there.
  if (IsGuiThread()) {
    fn();
    return;
  }
  std::mutex lock;
  std::condition_variable doneChanged;
  bool done = false;
  // Capturing locals by reference works because this function does not return before done is set.
  // Notifying under the lock keeps the waiter from leaving, and destroying doneChanged, before
  // notify_one has finished.
  PostTask([&] {
    fn();
    std::lock_guard<std::mutex> guard(lock);
    done = true;
    doneChanged.notify_one();
  });
  std::unique_lock<std::mutex> guard(lock);
  doneChanged.wait(guard, [&] { return done; });
}

// The change bits say only what to copy. Apply reads the values when it runs, so a posted change
// that runs late still brings the current state, or removes the widget if the window is gone.
void QtBackend::WindowChanged(HWND hwnd, unsigned changes) {
  if (IsGuiThread()) {
    Apply(hwnd, changes);
    return;
  }
  PostTask([this, hwnd, changes] { Apply(hwnd, changes); });
}

QWidget* QtBackend::WidgetOf(HWND hwnd) const {
  auto it = widgets_.find(hwnd);
  return it == widgets_.end() ? nullptr : it->second.data();
}

void QtBackend::ForgetWidget(HWND hwnd) { widgets_.erase(hwnd); }

void QtBackend::WindowDestroyed(HWND hwnd) {
  // Widgets exist only for windows of the GUI thread, and widgets_ may only be touched there.
  if (!IsGuiThread()) return;
  auto it = widgets_.find(hwnd);
  if (it == widgets_.end()) return;
  if (WindowWidget* w = it->second.data()) {
    // Detached before hiding, so that the events caused by hiding no longer reach the window being
    // destroyed.
    w->Detach();
    w->hide();
    // Not deleted here: the destruction may come from the widget's own
    // event handler.
    w->deleteLater();
  }
  widgets_.erase(it);
}

// Returns the existing widget or makes one, and null for a window that gets none: remote,
// message-only, of another thread or not alive. A map entry whose QPointer has become null, for
// instance because Qt deleted the widget with its parent, counts as missing and is replaced.
WindowWidget* QtBackend::EnsureWidget(HWND hwnd) {
  auto it = widgets_.find(hwnd);
  if (it != widgets_.end() && it->second) return it->second.data();
  auto window = PeekWindow(hwnd);
  if (!window || window->remote || window->IsMessageOnly() || window->threadId != guiThread_ ||
      window->state.load() != WindowState::kAlive) {
    return nullptr;
  }
  QWidget* parentWidget = nullptr;
  if (window->parent != nullptr) {
    parentWidget = WidgetOf(window->parent);
    if (parentWidget == nullptr) return nullptr;  // made with its parent's
  } else if (!window->Visible()) {
    return nullptr;  // a top-level window gets its widget when first shown
  }
  Qt::WindowFlags flags;
  if (parentWidget == nullptr) {
    const DWORD style = static_cast<DWORD>(window->style.load());
    const DWORD ex = static_cast<DWORD>(window->exStyle.load());
    flags = (ex & WS_EX_TOOLWINDOW) != 0 ? Qt::Tool : Qt::Window;
    if ((ex & WS_EX_TOPMOST) != 0) flags |= Qt::WindowStaysOnTopHint;
    // WS_CAPTION consists of two bits, so the whole mask is compared: WS_BORDER alone (0x00800000
    // of 0x00C00000) still makes a frameless window.
    if ((style & WS_CAPTION) != WS_CAPTION) {
      flags |= Qt::FramelessWindowHint;
    } else {
      // CustomizeWindowHint turns off Qt's default title bar buttons, so only those the style asks
      // for appear.
      flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
      if ((style & WS_SYSMENU) != 0) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
      if ((style & WS_MINIMIZEBOX) != 0) flags |= Qt::WindowMinimizeButtonHint;
      if ((style & WS_MAXIMIZEBOX) != 0) flags |= Qt::WindowMaximizeButtonHint;
    }
    // A window with an owner stays above it.
    if (window->owner != nullptr) parentWidget = WidgetOf(window->owner);
  }
  auto* widget = new WindowWidget(hwnd, parentWidget, flags);
  // Entered before the children are made: their own EnsureWidget looks the parent up in this map
  // and would give up without it.
  widgets_[hwnd] = widget;
  CreateChildWidgets(hwnd);
  return widget;
}

// Setting every change bit gives each child its full state. Apply leads back here through
// EnsureWidget, so the whole tree below a window is built when its top gets a widget.
void QtBackend::CreateChildWidgets(HWND parent) {
  for (const auto& child : AllWindows()) {
    if (child->parent == parent && child->state.load() == WindowState::kAlive) Apply(child->handle, ~0u);
  }
}

void QtBackend::Apply(HWND hwnd, unsigned changes) {
  auto window = PeekWindow(hwnd);
  if (!window || window->state.load() == WindowState::kGone) {
    WindowDestroyed(hwnd);
    return;
  }
  // Asked before EnsureWidget, since afterwards a new widget looks like an old one. A new widget
  // takes everything, whatever the caller named.
  const bool existed = WidgetOf(hwnd) != nullptr;
  WindowWidget* widget = EnsureWidget(hwnd);
  if (widget == nullptr) return;
  if (!existed) changes = ~0u;
  const DWORD style = static_cast<DWORD>(window->style.load());
  if ((changes & (kChangeGeometry | kChangeCreated)) != 0) {
    RECT r;
    {
      std::lock_guard<std::mutex> guard(window->lock);
      r = window->rect;
    }
    // setGeometry can deliver move and resize events before it returns; the flag keeps
    // TakeGeometry from treating them as a move by the user and sending WM_SIZE.
    widget->syncing = true;
    widget->setGeometry(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top));
    widget->syncing = false;
  }
  if ((changes & kChangeText) != 0 && widget->isWindow()) {
    std::lock_guard<std::mutex> guard(window->lock);
    widget->setWindowTitle(QString::fromUtf16(window->text.c_str(), static_cast<qsizetype>(window->text.size())));
  }
  if ((changes & kChangeIcon) != 0 && widget->isWindow()) {
    // The window's own icon, else its class's.
    HICON icon;
    {
      std::lock_guard<std::mutex> guard(window->lock);
      icon = window->icons[1] != nullptr ? window->icons[1] : window->icons[0];
    }
    if (icon == nullptr && window->windowClass) {
      icon = window->windowClass->icon != nullptr ? window->windowClass->icon : window->windowClass->iconSmall;
    }
    const auto image = gdi::Find(icon, gdi::Kind::kIcon);
    // When no image is found an empty QIcon is set, which takes away an icon set earlier.
    widget->setWindowIcon(image ? QIcon(QPixmap::fromImage(image->image)) : QIcon());
  }
  // A new widget got the topmost flag from EnsureWidget already. For an old one the flag is
  // changed only if it differs, since each change hides the window; the added visibility bit shows
  // it again below.
  if ((changes & kChangeStyle) != 0 && widget->isWindow() && existed) {
    const bool topmost = (static_cast<DWORD>(window->exStyle.load()) & WS_EX_TOPMOST) != 0;
    if (topmost != widget->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
      widget->setWindowFlag(Qt::WindowStaysOnTopHint, topmost);
      changes |= kChangeVisible;  // changing the flags hides the window
    }
  }
  if ((changes & kChangeEnabled) != 0) widget->setEnabled((style & WS_DISABLED) == 0);
  if ((changes & kChangeVisible) != 0) {
    const bool wasVisible = widget->isVisible();
    widget->setVisible((style & WS_VISIBLE) != 0);
    // Activated only on the way from hidden to shown, so that a repeated change does not pull the
    // focus to the window.
    if (widget->isWindow() && (style & WS_VISIBLE) != 0 && !wasVisible) widget->activateWindow();
    if (widget->isWindow() && (style & WS_VISIBLE) != 0) {
      // Placed where the layer has it, not where the desktop would choose.
      RECT r;
      {
        std::lock_guard<std::mutex> guard(window->lock);
        r = window->rect;
      }
      widget->syncing = true;
      widget->setGeometry(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top));
      widget->syncing = false;
    }
  }
  if ((changes & kChangeDropTarget) != 0) {
    IDropTarget* target = DropTargetOf(hwnd);
    widget->setAcceptDrops(target != nullptr);
    // DropTargetOf hands over a reference, which has to be given back; here only the presence of a
    // target matters.
    if (target != nullptr) target->Release();
  }
  if ((changes & kChangeRedraw) != 0) widget->update();
}

// Runs inside the widget's paintEvent, the place where Qt allows a QPainter on a widget. WM_PAINT
// is sent, not posted, so the drawing is over before the painter is popped and destroyed.
void QtBackend::PaintWindow(HWND hwnd, QWidget* widget) {
  QPainter painter(widget);
  gdi::PushPaint(hwnd, &painter);
  SendMessageW(hwnd, WM_PAINT, 0, 0);
  gdi::PopPaint();
}

// Nothing to keep in step: the widget's Mouse asks for the capture with each event.
void QtBackend::CaptureChanged(HWND) {}

// Shows the items as a popup menu and blocks until it closes. Returns the index of the chosen
// item, or -1 if it is dismissed, called off the GUI thread, or has no widget or no items.
int QtBackend::ChooseFromList(HWND hwnd, const std::u16string* items, int count, int current) {
  if (!IsGuiThread()) return -1;
  QWidget* widget = WidgetOf(hwnd);
  if (widget == nullptr || count <= 0) return -1;
  QMenu menu(widget);
  menu.setMinimumWidth(widget->width());
  QAction* chosenDefault = nullptr;
  for (int i = 0; i < count; ++i) {
    QAction* a = menu.addAction(QString::fromUtf16(items[i].c_str(), static_cast<qsizetype>(items[i].size())));
    a->setData(i);
    if (i == current) chosenDefault = a;
  }
  if (chosenDefault != nullptr) menu.setActiveAction(chosenDefault);
  QAction* chosen = nullptr;
  {
    ModalScope scope;
    // Given the current item, Qt places the menu so that this item, not the menu's top, lies at
    // the point below the widget.
    chosen = menu.exec(widget->mapToGlobal(QPoint(0, widget->height())), chosenDefault);
  }
  return chosen != nullptr ? chosen->data().toInt() : -1;
}

}  // namespace win32ui::qt
