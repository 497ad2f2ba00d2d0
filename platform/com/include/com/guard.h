// ComGuard: runs a body that may throw and answers E_OUTOFMEMORY for any
// exception, so that nothing throws across a COM boundary. What throws in
// these bodies is the standard library running out of something (memory, a
// thread, a lock), and a caller can do one thing about all of them.
#pragma once

#include <com/unknown.h>

#include <type_traits>

template <class Body>
[[nodiscard]] HRESULT ComGuard(Body&& body) noexcept {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<Body&>>) {
      body();
      return S_OK;
    } else {
      return body();
    }
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}
