// CHandle: owns one kernel handle and closes it when it goes, as the
// template library's class does. Move-only; Detach hands the handle over.
#pragma once

#include <win32/handle.h>

class CHandle {
 public:
  CHandle() = default;
  explicit CHandle(HANDLE h) : m_h(h) {}
  ~CHandle() { Close(); }
  CHandle(CHandle&& other) noexcept : m_h(other.Detach()) {}
  CHandle& operator=(CHandle&& other) noexcept {
    if (this != &other) Attach(other.Detach());
    return *this;
  }
  CHandle(const CHandle&) = delete;
  CHandle& operator=(const CHandle&) = delete;

  operator HANDLE() const { return m_h; }

  // Takes h over, closing the handle held before.
  void Attach(HANDLE h) {
    Close();
    m_h = h;
  }
  [[nodiscard]] HANDLE Detach() {
    HANDLE h = m_h;
    m_h = nullptr;
    return h;
  }
  void Close() {
    if (m_h != nullptr && m_h != INVALID_HANDLE_VALUE) CloseHandle(m_h);
    m_h = nullptr;
  }

  HANDLE m_h = nullptr;
};
