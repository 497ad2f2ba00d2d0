/*
 * Keeps the clipboard for this process as a map from format to raw bytes, together with the id of
 * the thread that has it open and the global memory blocks that crossed the interface.
 * OpenClipboard claims it for the calling thread and, with a backend, reloads the map from the
 * desktop. Setting, getting and emptying then work on the map alone and need that claim.
 * CloseClipboard gives up the claim and sends the map to the desktop if it was changed. One mutex
 * guards the shared state, but it is not held during backend calls.
 */
#include <com/globalmem.h>
#include <win32/error.h>
#include <win32/ids.h>
#include <win32ui/clipboard.h>

#include "ui_backend.h"

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#ifndef ERROR_CLIPBOARD_NOT_OPEN
#define ERROR_CLIPBOARD_NOT_OPEN 1418u
#endif

namespace win32ui {

namespace {

std::mutex g_lock;
// Zero means nobody has it open.
DWORD g_openBy = 0;
bool g_changed = false;
// The contents: the desktop's as read at OpenClipboard, or the process's own
// store while headless.
std::map<UINT, std::vector<unsigned char>> g_formats;
// Blocks given to or taken from callers; freed when the contents change.
std::vector<HGLOBAL> g_blocks;

// The caller holds g_lock. Blocks are freed at the next open or empty, not at close, so a handle
// from GetClipboardData outlives CloseClipboard until then.
void FreeBlocksLocked() {
  for (HGLOBAL h : g_blocks) GlobalFree(h);
  g_blocks.clear();
}

// Reads g_openBy, so the caller holds g_lock. It sets the error itself; callers just return their
// failure value.
bool OpenedByCaller() {
  if (g_openBy == GetCurrentThreadId()) return true;
  SetLastError(ERROR_ACCESS_DENIED);
  return false;
}

}  // namespace

}  // namespace win32ui

BOOL OpenClipboard(HWND) {
  {
    std::lock_guard<std::mutex> guard(win32ui::g_lock);
    if (win32ui::g_openBy != 0 && win32ui::g_openBy != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    win32ui::g_openBy = GetCurrentThreadId();
    win32ui::g_changed = false;
    win32ui::FreeBlocksLocked();
  }
  // Read without the lock: the GUI thread answers, and may itself be
  // waiting for the clipboard.
  if (win32ui::UiBackend* backend = win32ui::Backend()) {
    std::map<UINT, std::vector<unsigned char>> now;
    backend->ReadClipboard(&now);
    std::lock_guard<std::mutex> guard(win32ui::g_lock);
    win32ui::g_formats = std::move(now);
  }
  return TRUE;
}

BOOL CloseClipboard() {
  std::map<UINT, std::vector<unsigned char>> written;
  bool write = false;
  {
    std::lock_guard<std::mutex> guard(win32ui::g_lock);
    if (!win32ui::OpenedByCaller()) return FALSE;
    write = win32ui::g_changed && win32ui::Backend() != nullptr;
    if (write) written = win32ui::g_formats;
    // The claim ends before the write, which uses the copy taken under the lock, so the backend
    // never runs with g_lock held.
    win32ui::g_openBy = 0;
  }
  if (write) win32ui::Backend()->WriteClipboard(written);
  return TRUE;
}

BOOL EmptyClipboard() {
  std::lock_guard<std::mutex> guard(win32ui::g_lock);
  if (!win32ui::OpenedByCaller()) return FALSE;
  win32ui::g_formats.clear();
  win32ui::FreeBlocksLocked();
  win32ui::g_changed = true;
  return TRUE;
}

HANDLE SetClipboardData(UINT uFormat, HANDLE hMem) {
  std::lock_guard<std::mutex> guard(win32ui::g_lock);
  if (!win32ui::OpenedByCaller()) return nullptr;
  const SIZE_T size = GlobalSize(hMem);
  const void* p = size > 0 ? GlobalLock(hMem) : nullptr;
  if (uFormat == 0 || p == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const auto* bytes = static_cast<const unsigned char*>(p);
  // The bytes are copied now, so later changes to the block do not reach the stored contents.
  win32ui::g_formats[uFormat] = std::vector<unsigned char>(bytes, bytes + size);
  GlobalUnlock(hMem);
  // From here the clipboard owns the block; after a failed call it still belongs to the caller.
  win32ui::g_blocks.push_back(hMem);
  win32ui::g_changed = true;
  return hMem;
}

HANDLE GetClipboardData(UINT uFormat) {
  std::lock_guard<std::mutex> guard(win32ui::g_lock);
  if (!win32ui::OpenedByCaller()) return nullptr;
  auto it = win32ui::g_formats.find(uFormat);
  if (it == win32ui::g_formats.end()) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  // Each call makes a new block, which the clipboard frees later; the caller must not free it.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, it->second.size());
  if (block == nullptr) return nullptr;
  if (!it->second.empty()) {
    std::memcpy(GlobalLock(block), it->second.data(), it->second.size());
    GlobalUnlock(block);
  }
  win32ui::g_blocks.push_back(block);
  return block;
}

BOOL IsClipboardFormatAvailable(UINT format) {
  {
    std::lock_guard<std::mutex> guard(win32ui::g_lock);
    // While it is open, the map already holds changes not yet written out; headless, it is the
    // only store. Otherwise the desktop is asked afresh, outside the lock.
    if (win32ui::g_openBy != 0 || win32ui::Backend() == nullptr) {
      return win32ui::g_formats.count(format) != 0 ? TRUE : FALSE;
    }
  }
  std::map<UINT, std::vector<unsigned char>> now;
  win32ui::Backend()->ReadClipboard(&now);
  return now.count(format) != 0 ? TRUE : FALSE;
}
