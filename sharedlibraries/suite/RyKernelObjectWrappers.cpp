/*
 * Closes the wrapped handle on destruction; null means nothing is held.
 */
#include <RyKernelObjectWrappers.h>

#include <win32/handle.h>

RyKernelObjectWrapper::~RyKernelObjectWrapper() {
  if (handle_ != nullptr) CloseHandle(handle_);
}
