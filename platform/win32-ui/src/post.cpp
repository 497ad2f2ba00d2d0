/*
 * Adds messages to a thread's queue, or passes them on for a remote window, and returns without
 * waiting for a local thread to handle them. Window and thread posts meet in PostTo, which appends
 * and wakes the thread under the queue's lock.
 */
#include <win32/error.h>
#include <win32/ids.h>
#include <win32ui/messages.h>

#include "window_table.h"

namespace win32ui {

namespace {

bool PostTo(ThreadQueue& queue, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG msg{};
  msg.hwnd = hwnd;
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  msg.time = MessageTime();
  std::lock_guard<std::mutex> guard(queue.lock);
  // Tested under the same lock as the append, so nothing is added to a queue already marked dead.
  if (!queue.alive) return false;
  queue.posted.push_back(msg);
  queue.UpdateLocked(QS_POSTMESSAGE | QS_ALLPOSTMESSAGE);
  return true;
}

}  // namespace

}  // namespace win32ui

BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (hWnd == nullptr) return PostThreadMessageW(GetCurrentThreadId(), Msg, wParam, lParam);
  if (hWnd == HWND_BROADCAST) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  auto window = win32ui::LookupWindow(hWnd);
  if (!window) return FALSE;
  if (window->remote) {
    return win32ui::RemoteDeliver(*window, Msg, wParam, lParam, true, INFINITE, false, nullptr) ? TRUE : FALSE;
  }
  if (!win32ui::PostTo(*window->queue, hWnd, Msg, wParam, lParam)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
  // The calling thread's queue is made on demand; another thread must already have one.
  auto queue = idThread == GetCurrentThreadId() ? win32ui::CurrentQueue() : win32ui::FindQueue(idThread);
  if (!queue || !win32ui::PostTo(*queue, nullptr, Msg, wParam, lParam)) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  return TRUE;
}

void PostQuitMessage(int nExitCode) {
  auto queue = win32ui::CurrentQueue();
  if (!queue) return;
  std::lock_guard<std::mutex> guard(queue->lock);
  // Kept as a flag beside the posted messages, so a second call merely replaces the exit code.
  queue->quitPosted = true;
  queue->quitCode = nExitCode;
  queue->UpdateLocked(QS_POSTMESSAGE | QS_ALLPOSTMESSAGE);
}
