// Small text helpers of the engine: formatting into a string of any length,
// and copies handed to callers in task memory.
#pragma once

#include <com/unknown.h>
#include <win32/format.h>

#include <string>
#include <string_view>
#include <vector>

namespace tesvane {

// The wide-printf rules of the platform, into a string that grows as needed.
// A format error gives an empty text.
template <typename... Args>
std::u16string FormatText(const char16_t* format, const Args&... args) {
  std::vector<char16_t> buffer(256);
  for (;;) {
    const win32::FormatOutcome outcome = win32::FormatWide(buffer.data(), buffer.size(), format, args...);
    if (outcome.status == win32::FormatStatus::kError) return {};
    if (outcome.status == win32::FormatStatus::kOk) return std::u16string(buffer.data(), outcome.length);
    buffer.resize(outcome.length + 1);
  }
}

// A CoTaskMemAlloc copy of text into *out: S_OK, or E_OUTOFMEMORY with *out
// NULL.
[[nodiscard]] HRESULT CopyToTaskMem(std::u16string_view text, LPWSTR* out);

// The text of a NULL-able wide string.
inline std::u16string_view ViewOf(LPCWSTR text) {
  return text != nullptr ? std::u16string_view(text) : std::u16string_view();
}

}  // namespace tesvane
