// ZuSharedPtr<T>: the library's reference-counted owning pointer.
//
// Every handle owns a counter, a NULL one included. The counter keeps a use
// count and a weak count (never above 1: it keeps the counter alive until the
// object is gone). Counts change only by atomic operations, so handles to one
// object may be copied and destroyed on different threads.
#pragma once

#include <ZuAssert.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <type_traits>

class ZuImageIo;
class ZuPixmapBase;

namespace ZuSharedPtrDetail {

class _ZuSharedCounterBase {
 public:
  _ZuSharedCounterBase() : useCount(1), weakCount(1) {}
  virtual ~_ZuSharedCounterBase() = default;
  virtual void Release() = 0;
  virtual void ReleaseWeak() = 0;

  void AddUse() { useCount.fetch_add(1, std::memory_order_relaxed); }
  int32_t UseCount() const { return useCount.load(std::memory_order_acquire); }

 protected:
  std::atomic<int32_t> useCount;
  std::atomic<int32_t> weakCount;
};

template <typename T>
class _ZuSharedCounter final : public _ZuSharedCounterBase {
 public:
  explicit _ZuSharedCounter(T* p) : object(p) {}

  void Release() override {
    if (useCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete object;
      object = nullptr;
      ReleaseWeak();
    }
  }

  void ReleaseWeak() override {
    if (weakCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      if constexpr (std::is_same_v<T, ZuImageIo> || std::is_same_v<T, ZuPixmapBase>) {
        ZU_ASSERT_AT(useCount.load() <= 1, "ZuSharedPtr", 118);
      }
      delete this;
    }
  }

 private:
  T* object;
};

}  // namespace ZuSharedPtrDetail

template <typename T>
class ZuSharedPtr {
 public:
  ZuSharedPtr() : p(nullptr), counter(NewCounter<T>(nullptr)) {}

  explicit ZuSharedPtr(T* object) : p(object), counter(NewCounter<T>(object)) {}

  ZuSharedPtr(const ZuSharedPtr& other) : p(other.p), counter(other.counter) { counter->AddUse(); }

  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  ZuSharedPtr(const ZuSharedPtr<U>& other) : p(other.p), counter(other.counter) {
    counter->AddUse();
  }

  ~ZuSharedPtr() { counter->Release(); }

  ZuSharedPtr& operator=(const ZuSharedPtr& other) {
    // Raise the other's count first: assigning a handle to itself, or to a
    // handle owned by the object it releases, keeps the object alive.
    other.counter->AddUse();
    T* newP = other.p;
    ZuSharedPtrDetail::_ZuSharedCounterBase* newCounter = other.counter;
    counter->Release();
    p = newP;
    counter = newCounter;
    return *this;
  }

  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  ZuSharedPtr& operator=(const ZuSharedPtr<U>& other) {
    return *this = ZuSharedPtr(other);
  }

  void Reset() {
    ZuSharedPtrDetail::_ZuSharedCounterBase* fresh = NewCounter<T>(nullptr);
    counter->Release();
    p = nullptr;
    counter = fresh;
  }

  T* operator->() const { return p; }
  T& operator*() const { return *p; }
  T* Get() const { return p; }
  explicit operator bool() const { return p != nullptr; }
  int32_t UseCount() const { return counter->UseCount(); }

  friend bool operator==(const ZuSharedPtr& a, const ZuSharedPtr& b) { return a.p == b.p; }
  friend bool operator!=(const ZuSharedPtr& a, const ZuSharedPtr& b) { return a.p != b.p; }

 private:
  template <typename U>
  friend class ZuSharedPtr;

  template <typename U>
  static ZuSharedPtrDetail::_ZuSharedCounterBase* NewCounter(U* object) {
    // A failed counter allocation throws std::bad_alloc (the object is freed
    // first, so nothing leaks); a handle never lacks its counter.
    try {
      return new ZuSharedPtrDetail::_ZuSharedCounter<U>(object);
    } catch (...) {
      delete object;
      throw;
    }
  }

  T* p;
  ZuSharedPtrDetail::_ZuSharedCounterBase* counter;
};
