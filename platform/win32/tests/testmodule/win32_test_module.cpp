// Loaded by the module tests: one function, one variable, and its own handle.
#include <win32/module.h>

extern "C" {

int Win32TestModuleAnswer() { return 42; }

int Win32TestModuleCounter = 7;

HMODULE Win32TestModuleSelf() {
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&Win32TestModuleCounter), &self))
    return nullptr;
  return self;
}
}
