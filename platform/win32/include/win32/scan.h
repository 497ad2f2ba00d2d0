// A subset of the wide scanf: reading numbers and words out of UTF-16 text.
//
// Directives: white space (skips any white space in the text), ordinary
// units (must match), %% and the conversions %d %i %u %x %X %o (with a width,
// the sizes hh h l ll I32 I64, and * to skip the field), %s (a word, into a
// char16_t array) and %c (width units, default 1, into a char16_t array or
// one char16_t). As on the platform, l means 32 bits.
//
// The targets are typed: each conversion must meet a target of its size (an
// integer of the same width, signed or not; a char16_t array for %s and %c)
// and a text never writes past its array. When the format asks for anything
// else (more conversions than targets, a size that does not fit, an unknown
// conversion), nothing is written and the result is -1.
//
// Result: the number of targets written, or -1 (EOF) when the text ended
// before the first conversion.
#pragma once

#include <win32/types.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace win32 {

struct ScanTarget {
  enum Kind : uint8_t { kInt8, kInt16, kInt32, kInt64, kUnits };
  Kind kind;
  void* place;
  size_t capacity;  // units, for kUnits
};

// A pointer to an integer or to one char16_t, or a char16_t array.
template <typename T>
ScanTarget MakeScanTarget(T&& place) {
  using D = std::remove_cvref_t<T>;
  if constexpr (std::is_array_v<D> && std::is_same_v<std::remove_extent_t<D>, char16_t>) {
    return {ScanTarget::kUnits, place, std::extent_v<D>};
  } else if constexpr (std::is_pointer_v<D> && std::is_same_v<std::remove_pointer_t<D>, char16_t>) {
    return {ScanTarget::kUnits, place, 1};
  } else if constexpr (std::is_pointer_v<D> && std::is_integral_v<std::remove_pointer_t<D>> &&
                       !std::is_const_v<std::remove_pointer_t<D>> && !std::is_same_v<std::remove_pointer_t<D>, bool>) {
    constexpr size_t size = sizeof(std::remove_pointer_t<D>);
    constexpr ScanTarget::Kind kind = size == 1   ? ScanTarget::kInt8
                                      : size == 2 ? ScanTarget::kInt16
                                      : size == 4 ? ScanTarget::kInt32
                                                  : ScanTarget::kInt64;
    return {kind, place, size};
  } else {
    static_assert(sizeof(D) == 0, "this type cannot be a scan target");
  }
}

int ScanWideArgs(const char16_t* text, const char16_t* format, const ScanTarget* targets, size_t count);

template <typename... Targets>
int ScanWide(const char16_t* text, const char16_t* format, Targets&&... targets) {
  const ScanTarget list[sizeof...(Targets) + 1] = {MakeScanTarget(targets)..., ScanTarget{}};
  return ScanWideArgs(text, format, list, sizeof...(Targets));
}

}  // namespace win32

// The platform name for the same: swscanf(text, format, &year, &month, ...).
template <typename... Targets>
int swscanf(const WCHAR* buffer, const WCHAR* format, Targets&&... targets) {
  return win32::ScanWide(buffer, format, static_cast<Targets&&>(targets)...);
}
