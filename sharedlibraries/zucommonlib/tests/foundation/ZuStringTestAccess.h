// Test-only view of a string's representation (capacity, sharing).
#pragma once

#include <ZuString.h>
#include <ZuStringA.h>

// Reads rep_ directly, so it depends on the string classes granting it access. The free functions
// below deduce S from their argument.
template <typename S>
struct ZuStringTestAccess {
  static const typename S::Rep* RepOf(const S& s) { return s.rep_; }
  static int32_t Capacity(const S& s) { return s.rep_->capacity; }
  // Only a snapshot: other threads holding copies can change the count afterwards.
  static int32_t RefCount(const S& s) { return s.rep_->refcount.load(); }
};

template <typename S>
const typename S::Rep* RepOf(const S& s) {
  return ZuStringTestAccess<S>::RepOf(s);
}
template <typename S>
int32_t CapacityOf(const S& s) {
  return ZuStringTestAccess<S>::Capacity(s);
}
template <typename S>
int32_t RefCountOf(const S& s) {
  return ZuStringTestAccess<S>::RefCount(s);
}
