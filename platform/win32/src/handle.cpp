/*
 * Maps handle values to shared kernel objects. InsertHandle issues a number, LookupHandle returns
 * a shared reference to the object, and RemoveHandle takes it out of the table and then tells it
 * that the handle is closed. Pseudo handles live in a small separate list and resolve to an object
 * through a callback at each lookup. One mutex guards the table of real handles.
 */
#include <win32/error.h>
#include <win32/handle.h>

#include <iterator>
#include <mutex>
#include <unordered_map>

namespace win32 {
namespace {

struct HandleTable {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
  // Advances by 4 per handle, giving 0x100, 0x104 and so on. Closed numbers are not put back for
  // reuse.
  uintptr_t next = 0x100;
};

HandleTable& Table() {
  // Never destroyed: handles may be closed by static destructors at exit.
  static HandleTable* table = new HandleTable;
  return *table;
}

struct PseudoHandle {
  HANDLE handle;
  PseudoHandleResolver resolve;
};

// Written only during static initialisation, before any thread starts.
struct PseudoHandles {
  PseudoHandle entries[4];
  size_t count = 0;
};

PseudoHandles& Pseudo() {
  static PseudoHandles* pseudo = new PseudoHandles;
  return *pseudo;
}

PseudoHandleResolver FindPseudo(HANDLE handle) {
  const auto& pseudo = Pseudo();
  for (size_t i = 0; i < pseudo.count; ++i) {
    if (pseudo.entries[i].handle == handle) return pseudo.entries[i].resolve;
  }
  return nullptr;
}

}  // namespace

void RegisterPseudoHandle(HANDLE pseudo, PseudoHandleResolver resolver) {
  auto& table = Pseudo();
  // Once the four places are taken, further registrations are ignored.
  if (table.count < std::size(table.entries)) table.entries[table.count++] = {pseudo, resolver};
}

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
  // Pseudo handles are checked first, and the resolver runs without the table lock.
  if (auto resolve = FindPseudo(handle)) {
    auto object = resolve();
    if (!object) SetInvalidHandleError();
    return object;
  }
  auto& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == table.objects.end()) {
    SetInvalidHandleError();
    return nullptr;
  }
  // The returned reference keeps the object alive even if another thread closes the handle
  // meanwhile.
  return it->second;
}

bool RemoveHandle(HANDLE handle) {
  // Declared outside the locked block so that a final release also happens after unlocking.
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

BOOL CloseHandle(HANDLE hObject) {
  // Closing a pseudo handle succeeds and changes nothing.
  if (win32::FindPseudo(hObject) != nullptr) return TRUE;
  return win32::RemoveHandle(hObject) ? TRUE : FALSE;
}
