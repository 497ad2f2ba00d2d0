/*
 * Finds top-level or message-only windows by class and title. FindWindowExW collects the matches,
 * those of this process first and then those found in the session, and picks the first one or the
 * one after hWndChildAfter; FindWindowW is the same search from the start.
 */
#include <win32/error.h>
#include <win32ui/window.h>

#include "window_table.h"

namespace win32ui {

namespace {

bool Matches(Window& window, LPCWSTR className, LPCWSTR title) {
  if (className != nullptr) {
    // A class given as an atom carries a number in place of a pointer and must not be read as
    // text.
    if (IS_INTRESOURCE(className)) {
      if (window.windowClass->atom != static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(className))) return false;
    } else if (!SameText(window.windowClass->name, className)) {
      return false;
    }
  }
  if (title == nullptr) return true;
  std::lock_guard<std::mutex> guard(window.lock);
  return SameText(window.text, title);
}

}  // namespace

}  // namespace win32ui

HWND FindWindowExW(HWND hWndParent, HWND hWndChildAfter, LPCWSTR lpszClass, LPCWSTR lpszWindow) {
  if (hWndParent != nullptr && hWndParent != HWND_MESSAGE) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  std::vector<HWND> found;
  for (auto& window : win32ui::AllWindows()) {
    if (window->remote || window->state.load() != win32ui::WindowState::kAlive) continue;
    if (window->parent != hWndParent) continue;
    if (win32ui::Matches(*window, lpszClass, lpszWindow)) found.push_back(window->handle);
  }
  if (hWndParent == nullptr && (lpszClass == nullptr || !IS_INTRESOURCE(lpszClass))) {
    for (HWND remote : win32ui::FindSessionWindows(lpszClass, lpszWindow)) found.push_back(remote);
  }
  auto it = found.begin();
  if (hWndChildAfter != nullptr) {
    // A handle that is not among the matches leaves the iterator at the end, so the call fails
    // with ERROR_FILE_NOT_FOUND.
    it = std::find(found.begin(), found.end(), hWndChildAfter);
    if (it != found.end()) ++it;
  }
  if (it == found.end()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return *it;
}

HWND FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName) {
  return FindWindowExW(nullptr, nullptr, lpClassName, lpWindowName);
}
