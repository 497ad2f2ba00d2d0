#include "window_table.h"

namespace win32ui {

void PublishWindow(Window&) {}
void WithdrawWindow(Window&) {}
bool RemoteDeliver(const Window&, UINT, WPARAM, LPARAM, bool, DWORD, bool, LRESULT*) { return false; }
bool RemoteIsAlive(const Window&) { return false; }
bool IsIntegerMessage(UINT message) { return message == WM_NULL || message == WM_CLOSE || message >= WM_USER; }
std::vector<HWND> FindSessionWindows(LPCWSTR, LPCWSTR) { return {}; }

}  // namespace win32ui
