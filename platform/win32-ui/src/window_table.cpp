/*
 * Issues window handles and resolves them back to Window objects through one locked map. Lookups
 * return shared pointers, so a caller's window stays in memory even if another thread removes it
 * from the table. Work over many windows uses the copy made by AllWindows, which leaves the table
 * lock free meanwhile.
 */
#include "window_table.h"

#include <win32/error.h>
#include <win32/wcrt.h>

#include <map>

namespace win32ui {

namespace {

struct Table {
  std::mutex lock;
  std::map<uintptr_t, std::shared_ptr<Window>> windows;  // by id: creation order
  // Steps of 16 keep ids clear of the small special values (HWND_MESSAGE,
  // HWND_BROADCAST) and never reuse one.
  uintptr_t next = 0x10010;
};

// Never destroyed: windows may be forgotten during static destruction.
Table& TheTable() {
  static Table* table = new Table;
  return *table;
}

}  // namespace

HWND InsertWindow(const std::shared_ptr<Window>& window) {
  auto& table = TheTable();
  std::lock_guard<std::mutex> guard(table.lock);
  const uintptr_t id = table.next;
  table.next += 0x10;
  window->handle = reinterpret_cast<HWND>(id);
  table.windows.emplace(id, window);
  return window->handle;
}

std::shared_ptr<Window> PeekWindow(HWND hwnd) {
  auto& table = TheTable();
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = table.windows.find(reinterpret_cast<uintptr_t>(hwnd));
  // A window being destroyed still resolves, so its WM_DESTROY handler can use the handle.
  if (it == table.windows.end() || !it->second->Usable()) return nullptr;
  return it->second;
}

std::shared_ptr<Window> LookupWindow(HWND hwnd) {
  auto window = PeekWindow(hwnd);
  if (!window) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return window;
}

void RemoveWindow(HWND hwnd) {
  auto& table = TheTable();
  std::lock_guard<std::mutex> guard(table.lock);
  table.windows.erase(reinterpret_cast<uintptr_t>(hwnd));
}

std::vector<std::shared_ptr<Window>> AllWindows() {
  auto& table = TheTable();
  std::lock_guard<std::mutex> guard(table.lock);
  std::vector<std::shared_ptr<Window>> all;
  all.reserve(table.windows.size());
  for (auto& entry : table.windows) all.push_back(entry.second);
  return all;
}

void ForgetThreadWindows(ThreadQueue& queue) {
  // Walks a copy, since RemoveWindow takes the table lock again and erases from the map.
  for (auto& window : AllWindows()) {
    if (window->queue.get() != &queue) continue;
    // Marked first, so that lookups from other threads fail before the window is taken apart.
    window->state = WindowState::kGone;
    WithdrawWindow(*window);
    if (window->windowClass) --window->windowClass->windowCount;
    RemoveWindow(window->handle);
  }
}

bool SameText(std::u16string_view a, std::u16string_view b) {
  // Characters are folded one for one, so different lengths cannot match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (win32::FoldCase(a[i]) != win32::FoldCase(b[i])) return false;
  }
  return true;
}

}  // namespace win32ui
