// The process's handle table.
//
// Every kernel object (event, mutex, thread, file, pipe, process, find
// handle, ...) is a win32::KernelObject held by shared ownership. A HANDLE is
// a checked id into the table, never a raw pointer: a closed or made-up
// handle is refused with ERROR_INVALID_HANDLE instead of touching freed
// memory. Ids are not reused while the process runs.
#pragma once

#include <win32/error.h>
#include <win32/types.h>

#include <memory>

namespace win32 {

class KernelObject : public std::enable_shared_from_this<KernelObject> {
 public:
  KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;
  virtual ~KernelObject() = default;

  // Called when a handle to the object is closed (the object may live on in
  // other handles or in a waiter).
  virtual void OnHandleClosed() {}
};

void SetInvalidHandleError();

// Adds the object to the table and returns its new handle (NULL with
// ERROR_NOT_ENOUGH_MEMORY when the table cannot grow).
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);

// The object behind a handle, or nullptr (last error ERROR_INVALID_HANDLE).
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

template <typename T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  auto object = std::dynamic_pointer_cast<T>(LookupHandle(handle));
  if (!object) SetInvalidHandleError();
  return object;
}

// A pseudo handle (the calling thread's, the calling process's) names an
// object of the caller that is not in the table. The part that owns the
// object kind registers a resolver once, at static initialisation;
// LookupHandle then answers with the resolver's object, and CloseHandle of a
// pseudo handle does nothing and succeeds.
using PseudoHandleResolver = std::shared_ptr<KernelObject> (*)();
void RegisterPseudoHandle(HANDLE pseudo, PseudoHandleResolver resolver);

// Removes the handle from the table; false (ERROR_INVALID_HANDLE) when it is
// not there.
bool RemoveHandle(HANDLE handle);

}  // namespace win32

BOOL CloseHandle(HANDLE hObject);
