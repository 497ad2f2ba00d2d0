// Reader/writer locks with writer preference: a new reader waits while a
// writer holds the lock or waits for it. Wait takes the lock exclusively,
// WaitShared shared; Unlock releases whichever the calling thread holds.
#pragma once

#include <ZuComboSyncObject.h>

#include <cstdint>
#include <vector>

// Without per-thread reader tracking. The writer may lock again, exclusively
// or shared; either counts as another level of its write lock.
class ZuRwLock : public ZuComboSyncObject {
 public:
  ZuRwLock() = default;
  [[nodiscard]] ZuResult Unlock() override;
  [[nodiscard]] ZuResult Wait(uint32_t timeoutSeconds) override;
  [[nodiscard]] virtual ZuResult WaitShared(uint32_t timeoutSeconds);
  [[nodiscard]] virtual ZuResult TryLockShared();

 private:
  [[nodiscard]] ZuResult WaitFor(bool exclusive, uint32_t timeoutSeconds);
  bool IsWriter() const;

  int32_t readers = 0;
  int32_t writerRecursion = 0;
  int32_t writersWaiting = 0;
  uint32_t writerThreadId = 0;
};

// With a read count per thread: the only reading thread may take the write
// lock, the writer's shared lock counts as another write level, and a thread
// that already reads may read again while a writer waits.
class ZuRwLockEx : public ZuComboSyncObject {
 public:
  ZuRwLockEx() = default;
  [[nodiscard]] ZuResult Unlock() override;
  [[nodiscard]] ZuResult Wait(uint32_t timeoutSeconds) override;
  [[nodiscard]] virtual ZuResult WaitShared(uint32_t timeoutSeconds);
  [[nodiscard]] virtual ZuResult TryLockShared();

 private:
  struct Reader {
    uint32_t threadId;
    int32_t count;
  };

  [[nodiscard]] ZuResult WaitFor(bool exclusive, uint32_t timeoutSeconds);
  bool MustWait(bool exclusive, uint32_t me) const;
  Reader* FindReader(uint32_t threadId);
  bool IsWriter() const;

  int32_t writersWaiting = 0;
  std::vector<Reader> readers;
  uint32_t writerThreadId = 0;
  int32_t writerRecursion = 0;
};
