// A window-implementation helper for C++ classes that own one window: the
// class derives from CWindowImpl<T>, lists its handlers in a message map and
// creates its window with Create (HWND_MESSAGE for a message-only window).
//
//   class Job : public CWindowImpl<Job> {
//    public:
//     DECLARE_WND_CLASS(u"JobClass")
//     BEGIN_MSG_MAP(Job)
//       MESSAGE_HANDLER(WM_APP + 1, OnCommand)
//     END_MSG_MAP()
//     LRESULT OnCommand(UINT, WPARAM, LPARAM, BOOL& bHandled);
//   };
//   job.Create(HWND_MESSAGE, CWindow::rcDefault, u"Job");
//
// The window class is registered once per class name, on the first Create.
// A handler that clears bHandled passes the message on to DefWindowProc.
// After WM_NCDESTROY, m_hWnd is NULL and OnFinalMessage is called.
#pragma once

#include <win32/types.h>
#include <win32/unicode.h>
#include <win32ui/messages.h>
#include <win32ui/window.h>

#include <mutex>
#include <string>
#include <typeinfo>

class CMessageMap {
 public:
  virtual ~CMessageMap() = default;
  virtual BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                    DWORD dwMsgMapID = 0) = 0;
};

// A window handle with the common calls as members.
class CWindow {
 public:
  static inline const RECT rcDefault = {CW_USEDEFAULT, CW_USEDEFAULT, 0, 0};

  HWND m_hWnd = nullptr;

  CWindow(HWND hWnd = nullptr) : m_hWnd(hWnd) {}
  operator HWND() const { return m_hWnd; }

  BOOL IsWindow() const { return ::IsWindow(m_hWnd); }
  BOOL DestroyWindow() {
    if (!::DestroyWindow(m_hWnd)) return FALSE;
    m_hWnd = nullptr;
    return TRUE;
  }
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
    return ::SendMessageW(m_hWnd, message, wParam, lParam);
  }
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
    return ::PostMessageW(m_hWnd, message, wParam, lParam);
  }
  BOOL SetWindowText(LPCWSTR text) { return ::SetWindowTextW(m_hWnd, text); }
  int GetWindowText(LPWSTR text, int maxCount) const { return ::GetWindowTextW(m_hWnd, text, maxCount); }
  UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc = nullptr) { return ::SetTimer(m_hWnd, id, elapse, proc); }
  BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
  LONG_PTR GetWindowLongPtr(int index) const { return ::GetWindowLongPtrW(m_hWnd, index); }
  LONG_PTR SetWindowLongPtr(int index, LONG_PTR value) { return ::SetWindowLongPtrW(m_hWnd, index, value); }
};

// A rectangle argument given as a reference or a pointer.
class _U_RECT {
 public:
  _U_RECT(const RECT* rect) : m_lpRect(rect) {}
  _U_RECT(const RECT& rect) : m_lpRect(&rect) {}
  const RECT* m_lpRect;
};

template <DWORD t_dwStyle = 0, DWORD t_dwExStyle = 0>
class CWinTraits {
 public:
  static DWORD GetWndStyle(DWORD dwStyle) { return dwStyle == 0 ? t_dwStyle : dwStyle; }
  static DWORD GetWndExStyle(DWORD dwExStyle) { return dwExStyle == 0 ? t_dwExStyle : dwExStyle; }
};

typedef CWinTraits<WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0> CControlWinTraits;
typedef CWinTraits<WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, WS_EX_APPWINDOW | WS_EX_WINDOWEDGE>
    CFrameWinTraits;

// The class name and style of an implementing class's window class.
struct CWndClassInfo {
  const WCHAR* name;  // NULL: a name made from the C++ class
  UINT style;
};

#define DECLARE_WND_CLASS(WndClassName)          \
  static CWndClassInfo& GetWndClassInfo() {      \
    static CWndClassInfo wc = {WndClassName, 0}; \
    return wc;                                   \
  }

#define DECLARE_WND_CLASS_EX(WndClassName, style, bkgnd) \
  static CWndClassInfo& GetWndClassInfo() {              \
    static CWndClassInfo wc = {WndClassName, style};     \
    return wc;                                           \
  }

// What every CWindowImpl shares: the window procedure that routes messages
// to the object's message map.
class CWindowImplRoot : public CWindow, public CMessageMap {
 public:
  CWindowImplRoot() = default;
  ~CWindowImplRoot() override {
    // A window that outlives its object must not reach it any more.
    if (m_hWnd == nullptr || !::IsWindow(m_hWnd)) return;
    ::SetWindowLongPtrW(m_hWnd, kObjectSlot, 0);
    ::DestroyWindow(m_hWnd);
  }
  CWindowImplRoot(const CWindowImplRoot&) = delete;
  CWindowImplRoot& operator=(const CWindowImplRoot&) = delete;

  // Called after the window's last message; the object may delete itself.
  virtual void OnFinalMessage(HWND) {}

  LRESULT DefWindowProc(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return ::CallWindowProcW(m_pfnSuperWindowProc, m_hWnd, uMsg, wParam, lParam);
  }
  // The message being handled (valid inside a handler).
  const MSG* GetCurrentMessage() const { return m_pCurrentMsg; }

 protected:
  // The window's extra bytes hold the object pointer at offset 0.
  static constexpr int kObjectSlot = 0;

  static LRESULT CALLBACK WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<CWindowImplRoot*>(::GetWindowLongPtrW(hWnd, kObjectSlot));
    if (self == nullptr && uMsg == WM_NCCREATE) {
      self = CreatingObject();
      CreatingObject() = nullptr;
      if (self != nullptr) {
        ::SetWindowLongPtrW(hWnd, kObjectSlot, reinterpret_cast<LONG_PTR>(self));
        self->m_hWnd = hWnd;
      }
    }
    if (self == nullptr) return ::DefWindowProcW(hWnd, uMsg, wParam, lParam);
    MSG msg{};
    msg.hwnd = hWnd;
    msg.message = uMsg;
    msg.wParam = wParam;
    msg.lParam = lParam;
    const MSG* previous = self->m_pCurrentMsg;
    self->m_pCurrentMsg = &msg;
    LRESULT result = 0;
    if (!self->ProcessWindowMessage(hWnd, uMsg, wParam, lParam, result, 0)) {
      result = self->DefWindowProc(uMsg, wParam, lParam);
    }
    self->m_pCurrentMsg = previous;
    if (uMsg == WM_NCDESTROY) {
      ::SetWindowLongPtrW(hWnd, kObjectSlot, 0);
      self->m_hWnd = nullptr;
      self->OnFinalMessage(hWnd);
    }
    return result;
  }

  // The object whose Create runs on this thread, until its WM_NCCREATE.
  static CWindowImplRoot*& CreatingObject() {
    static thread_local CWindowImplRoot* creating = nullptr;
    return creating;
  }

  // Registers the class once (any implementing class may share a name).
  static bool EnsureClass(const std::u16string& name, UINT style) {
    WNDCLASSEXW existing{};
    if (::GetClassInfoExW(nullptr, name.c_str(), &existing)) return true;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = style;
    wc.lpfnWndProc = &CWindowImplRoot::WindowProc;
    wc.cbWndExtra = sizeof(LONG_PTR);
    wc.lpszClassName = name.c_str();
    return ::RegisterClassExW(&wc) != 0 || ::GetClassInfoExW(nullptr, name.c_str(), &existing);
  }

  HWND CreateWithClass(const std::u16string& className, UINT classStyle, HWND hWndParent, _U_RECT rect,
                       LPCWSTR szWindowName, DWORD dwStyle, DWORD dwExStyle, UINT nID, LPVOID lpCreateParam) {
    if (m_hWnd != nullptr || !EnsureClass(className, classStyle)) return nullptr;
    const RECT r = rect.m_lpRect != nullptr ? *rect.m_lpRect : rcDefault;
    const bool useDefault = r.left == CW_USEDEFAULT;
    CreatingObject() = this;
    HWND hwnd =
        ::CreateWindowExW(dwExStyle, className.c_str(), szWindowName, dwStyle, r.left, r.top,
                          useDefault ? CW_USEDEFAULT : r.right - r.left, useDefault ? CW_USEDEFAULT : r.bottom - r.top,
                          hWndParent, reinterpret_cast<HMENU>(static_cast<uintptr_t>(nID)), nullptr, lpCreateParam);
    CreatingObject() = nullptr;
    return hwnd;
  }

  WNDPROC m_pfnSuperWindowProc = ::DefWindowProcW;
  const MSG* m_pCurrentMsg = nullptr;
};

template <class T, class TBase = CWindow, class TWinTraits = CControlWinTraits>
class CWindowImpl : public CWindowImplRoot {
 public:
  DECLARE_WND_CLASS(nullptr)

  HWND Create(HWND hWndParent, _U_RECT rect = static_cast<const RECT*>(nullptr), LPCWSTR szWindowName = nullptr,
              DWORD dwStyle = 0, DWORD dwExStyle = 0, UINT nID = 0, LPVOID lpCreateParam = nullptr) {
    const CWndClassInfo& info = T::GetWndClassInfo();
    std::u16string name =
        info.name != nullptr ? std::u16string(info.name) : u"Ravelin:" + win32::Utf8ToUtf16(typeid(T).name());
    return CreateWithClass(name, info.style, hWndParent, rect, szWindowName, TWinTraits::GetWndStyle(dwStyle),
                           TWinTraits::GetWndExStyle(dwExStyle), nID, lpCreateParam);
  }
};

// The message map. Handlers: LRESULT Handler(UINT, WPARAM, LPARAM, BOOL& bHandled).
#define BEGIN_MSG_MAP(theClass)                                                                   \
 public:                                                                                          \
  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult, \
                            DWORD dwMsgMapID = 0) override {                                      \
    BOOL bHandled = TRUE;                                                                         \
    (void)hWnd;                                                                                   \
    (void)bHandled;                                                                               \
    switch (dwMsgMapID) {                                                                         \
      case 0:

#define MESSAGE_HANDLER(msg, func)                  \
  if (uMsg == (msg)) {                              \
    bHandled = TRUE;                                \
    lResult = func(uMsg, wParam, lParam, bHandled); \
    if (bHandled) return TRUE;                      \
  }

#define MESSAGE_RANGE_HANDLER(msgFirst, msgLast, func) \
  if (uMsg >= (msgFirst) && uMsg <= (msgLast)) {       \
    bHandled = TRUE;                                   \
    lResult = func(uMsg, wParam, lParam, bHandled);    \
    if (bHandled) return TRUE;                         \
  }

#define CHAIN_MSG_MAP(theChainClass) \
  if (theChainClass::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult)) return TRUE;

#define END_MSG_MAP() \
  break;              \
  default: break;     \
    }                 \
    return FALSE;     \
    }
