// Module resources (private to the layer).
#pragma once

#include <win32ui/dialog.h>

#include <span>

namespace win32ui {

// The bytes of a resource, empty when there is none.
std::span<const unsigned char> ResourceBytes(HMODULE module, LPCWSTR type, LPCWSTR name);

}  // namespace win32ui
