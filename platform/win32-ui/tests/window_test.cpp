/*
 * Checks window classes and windows through the plain Win32 calls, from registration and creation
 * to subclassing, titles, lookup and destruction. Windows made by MakeWindow forward their
 * messages to a Handler lambda, which records them or picks the answer, and the tests compare the
 * records and results. The window keeps only a pointer to its Handler, so the Handler and the
 * locals it captures must outlive the window. Failure checks mostly set the last error to 0
 * beforehand, so that a stale number cannot satisfy them.
 */
#include <gtest/gtest.h>

#include <win32/error.h>

#include "ui_test_support.h"

using uitest::Handler;
using uitest::MakeWindow;

namespace {

LRESULT CALLBACK PlainProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

TEST(WindowClassTest, RegistrationRules) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = PlainProc;
  wc.lpszClassName = u"WindowClassTest.A";
  const ATOM atom = RegisterClassExW(&wc);
  ASSERT_NE(atom, 0);

  // Each case is a copy of the valid wc with one thing spoiled, so the expected error has a single
  // cause.
  struct Case {
    const char* name;
    WNDCLASSEXW wc;
    DWORD error;
  };
  // Class names compare without regard to case, so this spelling collides with the class
  // registered above.
  WNDCLASSEXW sameNameOtherCase = wc;
  sameNameOtherCase.lpszClassName = u"windowclasstest.a";
  WNDCLASSEXW noProc = wc;
  noProc.lpfnWndProc = nullptr;
  // A fresh name, so that the call cannot fail as a duplicate of the first class instead.
  noProc.lpszClassName = u"WindowClassTest.B";
  WNDCLASSEXW badSize = wc;
  badSize.cbSize = 4;
  badSize.lpszClassName = u"WindowClassTest.C";
  WNDCLASSEXW noName = wc;
  noName.lpszClassName = u"";
  for (const Case& c :
       {Case{"same name", sameNameOtherCase, ERROR_CLASS_ALREADY_EXISTS},
        Case{"no procedure", noProc, ERROR_INVALID_PARAMETER}, Case{"wrong size", badSize, ERROR_INVALID_PARAMETER},
        Case{"empty name", noName, ERROR_INVALID_PARAMETER}}) {
    SCOPED_TRACE(c.name);
    SetLastError(0);
    EXPECT_EQ(RegisterClassExW(&c.wc), 0);
    EXPECT_EQ(GetLastError(), c.error);
  }

  // The atom takes the place of the class name. This window also keeps the class in use, so
  // unregistering it fails until the window is destroyed.
  HWND byAtom = CreateWindowExW(0, MAKEINTATOM(atom), nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(byAtom, nullptr);
  SetLastError(0);
  EXPECT_FALSE(UnregisterClassW(u"WindowClassTest.A", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
  DestroyWindow(byAtom);
  EXPECT_TRUE(UnregisterClassW(u"WINDOWCLASSTEST.A", nullptr));
  SetLastError(0);
  EXPECT_FALSE(UnregisterClassW(u"WindowClassTest.A", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
  SetLastError(0);
  EXPECT_EQ(CreateWindowExW(0, u"WindowClassTest.A", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);

  // The older structure has no cbSize member, so there is no size to fill in.
  WNDCLASSW old{};
  old.lpfnWndProc = PlainProc;
  old.lpszClassName = u"WindowClassTest.Old";
  EXPECT_NE(RegisterClassW(&old), 0);
  EXPECT_TRUE(UnregisterClassW(u"WindowClassTest.Old", nullptr));
}

TEST(WindowTest, CreationMessagesCarryTheCreateStruct) {
  std::vector<UINT> order;
  void* params = nullptr;
  std::u16string name;
  // The answer to WM_CREATE: 0 lets creation go on, -1 makes it fail. The lambda captures it by
  // reference, so the second half of the test can change it.
  int created = 0;
  Handler h = [&](HWND hw, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_NCCREATE || m == WM_CREATE) {
      order.push_back(m);
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(l);
      params = cs->lpCreateParams;
      // MakeWindow's default title is null, and a string must not be assigned from a null pointer.
      name = cs->lpszName != nullptr ? cs->lpszName : u"";
      // Only WM_CREATE gets this answer. WM_NCCREATE goes on to DefWindowProcW, whose TRUE lets
      // creation continue; a 0 there would refuse the window.
      if (m == WM_CREATE) return created;
    }
    return uitest::Default(hw, m, w, l);
  };
  HWND w = MakeWindow(&h, HWND_MESSAGE, u"Named");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(order, (std::vector<UINT>{WM_NCCREATE, WM_CREATE}));
  EXPECT_EQ(params, &h);
  EXPECT_EQ(name, u"Named");
  DestroyWindow(w);

  // WM_CREATE answering -1 destroys the window again.
  order.clear();
  std::vector<UINT> ends;
  created = -1;
  // Wraps h, so WM_CREATE is still answered with created, now -1, while the messages of the
  // teardown are recorded.
  Handler refusing = [&](HWND hw, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m == WM_DESTROY || m == WM_NCDESTROY) ends.push_back(m);
    return h(hw, m, wp, lp);
  };
  EXPECT_EQ(MakeWindow(&refusing), nullptr);
  EXPECT_EQ(ends, (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
}

TEST(WindowTest, DestroyTakesChildrenAndLeavesADeadHandle) {
  std::vector<std::string> log;
  Handler parentHandler = [&](HWND hw, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_DESTROY) log.push_back("parent destroy");
    if (m == WM_NCDESTROY) log.push_back("parent ncdestroy");
    return uitest::Default(hw, m, w, l);
  };
  Handler childHandler = [&](HWND hw, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_DESTROY) log.push_back("child destroy");
    if (m == WM_NCDESTROY) log.push_back("child ncdestroy");
    return uitest::Default(hw, m, w, l);
  };
  // The null parent makes this a top-level window, not a message-only one as by default.
  HWND parent = MakeWindow(&parentHandler, nullptr, nullptr);
  HWND child = CreateWindowExW(0, uitest::RoutingClass(), nullptr, WS_CHILD, 0, 0, 0, 0, parent, nullptr, nullptr,
                               &childHandler);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(GetParent(child), parent);
  EXPECT_TRUE(DestroyWindow(parent));
  // WM_DESTROY goes from the parent down to the child, but a window gets WM_NCDESTROY only after
  // its children are gone, so the parent's comes last.
  EXPECT_EQ(log, (std::vector<std::string>{"parent destroy", "child destroy", "child ncdestroy", "parent ncdestroy"}));
  // The third value did not come from a create call; it has to fail just as the two destroyed
  // handles do.
  for (HWND dead : {parent, child, reinterpret_cast<HWND>(static_cast<uintptr_t>(0x12345670))}) {
    EXPECT_FALSE(IsWindow(dead));
    SetLastError(0);
    // 0 is also what a live window without user data returns, so only the last error tells the two
    // apart.
    EXPECT_EQ(GetWindowLongPtrW(dead, GWLP_USERDATA), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(DestroyWindow(dead));
    EXPECT_EQ(GetWindowThreadProcessId(dead, nullptr), 0u);
  }
}

TEST(WindowTest, OnlyTheOwningThreadDestroysAWindow) {
  HWND w = MakeWindow(nullptr);
  // Starts as the opposite of the expected result, so the check below depends on the thread having
  // stored its own.
  BOOL destroyed = TRUE;
  DWORD error = 0;
  std::thread([&] {
    destroyed = DestroyWindow(w);
    // The last error belongs to the calling thread, so it has to be read here and carried out in a
    // variable.
    error = GetLastError();
  }).join();
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
  DWORD pid = 0;
  EXPECT_EQ(GetWindowThreadProcessId(w, &pid), GetCurrentThreadId());
  EXPECT_EQ(pid, GetCurrentProcessId());
  // The refused attempt left the window alive, so its owner can still destroy it.
  EXPECT_TRUE(DestroyWindow(w));
}

LRESULT CALLBACK CountingSubclass(HWND h, UINT m, WPARAM w, LPARAM l);
// The procedure that CountingSubclass hands messages to. It is a global because a window procedure
// is a plain function and cannot capture state; it must be set before the subclassed window gets a
// message.
WNDPROC gPrevious = nullptr;
int gSubclassed = 0;

LRESULT CALLBACK CountingSubclass(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_USER + 1) {
    ++gSubclassed;
    return 100 + CallWindowProcW(gPrevious, h, m, w, l);
  }
  return CallWindowProcW(gPrevious, h, m, w, l);
}

TEST(WindowTest, SubclassingAndUserData) {
  // The counter outlives the test, so a repeated run in the same process would otherwise start
  // above 0.
  gSubclassed = 0;
  Handler h = [](HWND hw, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    return m == WM_USER + 1 ? 5 : uitest::Default(hw, m, w, l);
  };
  HWND w = MakeWindow(&h);
  gPrevious =
      reinterpret_cast<WNDPROC>(SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CountingSubclass)));
  EXPECT_EQ(gPrevious, &uitest::RoutingProc);
  EXPECT_EQ(GetWindowLongPtrW(w, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(CountingSubclass));
  // The message passes through CountingSubclass to RoutingProc and on to h, which answers 5; the
  // subclass adds 100 on the way back.
  EXPECT_EQ(SendMessageW(w, WM_USER + 1, 0, 0), 105);
  EXPECT_EQ(gSubclassed, 1);
  SetLastError(0);
  EXPECT_EQ(GetWindowLongPtrW(w, 0), 0);  // the class has no extra bytes
  EXPECT_EQ(GetLastError(), 1413u);
  DestroyWindow(w);
}

TEST(WindowTest, TitleIsKeptAndCopiedWithinTheBuffer) {
  HWND w = MakeWindow(nullptr, HWND_MESSAGE, u"Hello");
  WCHAR buf[16];
  EXPECT_EQ(GetWindowTextW(w, buf, 16), 5);
  EXPECT_EQ(std::u16string(buf), u"Hello");
  // The size includes the terminator: 3 units hold "He" and the final zero, and the result counts
  // only the 2 characters.
  EXPECT_EQ(GetWindowTextW(w, buf, 3), 2);
  EXPECT_EQ(std::u16string(buf), u"He");
  EXPECT_TRUE(SetWindowTextW(w, u"Changed"));
  EXPECT_EQ(GetWindowTextLengthW(w), 7);
  EXPECT_EQ(SendMessageW(w, WM_GETTEXT, 16, reinterpret_cast<LPARAM>(buf)), 7);
  EXPECT_EQ(std::u16string(buf), u"Changed");
  SendMessageW(w, WM_CLOSE, 0, 0);  // DefWindowProcW destroys the window
  EXPECT_FALSE(IsWindow(w));
}

TEST(WindowTest, FindWindowMatchesTopLevelWindowsOnly) {
  HWND top = MakeWindow(nullptr, nullptr, u"FindWindowTest Top");
  // Its parent is HWND_MESSAGE, so it is message-only and FindWindowW passes it over; the search
  // below finds it by naming HWND_MESSAGE as the parent.
  HWND hidden = MakeWindow(nullptr, HWND_MESSAGE, u"FindWindowTest Hidden");
  EXPECT_EQ(FindWindowW(nullptr, u"findwindowtest top"), top);
  // When both class and title are given, both have to match: the next line has the right title but
  // another class and finds nothing.
  EXPECT_EQ(FindWindowW(u"UiTestRouting", u"FindWindowTest Top"), top);
  EXPECT_EQ(FindWindowW(u"OtherClass", u"FindWindowTest Top"), nullptr);
  EXPECT_EQ(FindWindowW(nullptr, u"FindWindowTest Hidden"), nullptr);
  EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, nullptr, u"FindWindowTest Hidden"), hidden);
  DestroyWindow(top);
  SetLastError(0);
  EXPECT_EQ(FindWindowW(nullptr, u"FindWindowTest Top"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  DestroyWindow(hidden);
}

}  // namespace
