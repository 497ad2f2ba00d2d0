// A second process for the cross-process window tests.
//   ui_session_helper send <title> <value>
//     finds the window titled <title>, sends it WM_USER+1 (value, 2 * value)
//     and prints the result; exit 2 when no window has that title.
//   ui_session_helper serve <own title> <peer title>
//     shows a window titled <own title> and prints "ready". WM_USER+1 returns
//     wParam + lParam + 1; WM_USER+2 sends WM_USER+3 to the window titled
//     <peer title> and returns its result + 1; WM_CLOSE ends the program.
#include <win32/error.h>
#include <win32/unicode.h>
#include <win32ui/messages.h>
#include <win32ui/window.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::u16string gPeerTitle;

LRESULT CALLBACK ServeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_USER + 1: return static_cast<LRESULT>(wParam) + lParam + 1;
    case WM_USER + 2: {
      HWND peer = FindWindowW(nullptr, gPeerTitle.c_str());
      return peer == nullptr ? -1 : SendMessageW(peer, WM_USER + 3, 0, 0) + 1;
    }
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "send") == 0) {
    HWND target = FindWindowW(nullptr, win32::Utf8ToUtf16(argv[2]).c_str());
    if (target == nullptr) return 2;
    const long long value = std::atoll(argv[3]);
    SetLastError(0);
    const LRESULT result =
        SendMessageW(target, WM_USER + 1, static_cast<WPARAM>(value), static_cast<LPARAM>(2 * value));
    std::printf("%lld %u\n", static_cast<long long>(result), GetLastError());
    return 0;
  }
  if (argc >= 4 && std::strcmp(argv[1], "serve") == 0) {
    gPeerTitle = win32::Utf8ToUtf16(argv[3]);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ServeProc;
    wc.lpszClassName = u"UiSessionHelper";
    RegisterClassExW(&wc);
    HWND hwnd = CreateWindowExW(0, u"UiSessionHelper", win32::Utf8ToUtf16(argv[2]).c_str(), WS_OVERLAPPEDWINDOW, 0, 0,
                                100, 100, nullptr, nullptr, nullptr, nullptr);
    if (hwnd == nullptr) return 3;
    std::printf("ready\n");
    std::fflush(stdout);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    return 0;
  }
  return 1;
}
