#include <win32/error.h>
#include <win32/handle.h>

#include <mutex>
#include <unordered_map>

namespace win32 {
namespace {

struct HandleTable {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
  uintptr_t next = 0x100;
};

HandleTable& Table() {
  // Never destroyed: handles may be closed by static destructors at exit.
  static HandleTable* table = new HandleTable;
  return *table;
}

}  // namespace

void SetInvalidHandleError() { SetLastError(ERROR_INVALID_HANDLE); }

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  if (!object) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  const uintptr_t id = table.next;
  table.next += 4;
  try {
    table.objects.emplace(id, std::move(object));
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return reinterpret_cast<HANDLE>(id);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  auto& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == table.objects.end()) {
    SetInvalidHandleError();
    return nullptr;
  }
  return it->second;
}

bool RemoveHandle(HANDLE handle) {
  std::shared_ptr<KernelObject> object;
  {
    auto& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == table.objects.end()) {
      SetInvalidHandleError();
      return false;
    }
    object = std::move(it->second);
    table.objects.erase(it);
  }
  // Outside the table lock: closing may wake waiters or join a thread.
  object->OnHandleClosed();
  return true;
}

}  // namespace win32

BOOL CloseHandle(HANDLE hObject) { return win32::RemoveHandle(hObject) ? TRUE : FALSE; }
