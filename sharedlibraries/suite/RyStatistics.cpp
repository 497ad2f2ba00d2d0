/*
 * Counts program launches as decimal texts in the current user's registry. A launch passes a name
 * filter and reaches the increment, which takes a named mutex, opens the keys, stamps the start
 * date and rewrites the counter. The identifier is made on first request. Results of registry
 * writes are dropped, so callers do not learn of a failed write.
 */
#include <RyStatistics.h>

#include <RySuiteRegistry.h>

#include <ZuDateTime.h>
#include <ZuSystem.h>

#include <win32/sync.h>

#include <cstdint>

namespace {

constexpr uint32_t kReadWrite = ZuRegistry_Read | ZuRegistry_Write;
constexpr DWORD kCounterLockWaitMs = 10000;

ZuString StatisticsKeyPath() { return RyJoinKeyPath(RyGetSuiteKeyPath(), u"StatisticsInformation"); }

// _wtoi's reading of a counter (leading blanks, a sign, digits; anything
// else ends it), in 64 bits so that a huge text cannot overflow.
int64_t ParseCount(const ZuString& text) {
  const char16_t* at = text.GetString();
  while (*at == u' ' || *at == u'\t' || *at == u'\n' || *at == u'\r' || *at == u'\v' || *at == u'\f') ++at;
  bool negative = false;
  if (*at == u'-' || *at == u'+') negative = *at++ == u'-';
  int64_t value = 0;
  for (; *at >= u'0' && *at <= u'9'; ++at) {
    value = value * 10 + (*at - u'0');
    // Tested after each digit, so value stays below 22 billion and cannot overflow. "2147483648"
    // gives INT32_MAX, "-2147483648" gives INT32_MIN and "12ab" gives 12.
    if (value > INT32_MAX) return negative ? INT32_MIN : INT32_MAX;
  }
  return negative ? -value : value;
}

// One read-modify-write of the counters at a time among this user's
// processes: two programs starting together must both be counted.
class CounterLock {
 public:
  CounterLock() : mutex_(CreateMutexW(nullptr, FALSE, u"KelmQVLStatisticsCounterMutex")) {
    if (mutex_ != nullptr) {
      const DWORD waited = WaitForSingleObject(mutex_, kCounterLockWaitMs);
      // WAIT_ABANDONED also grants ownership: the former owner ended without releasing. After a
      // time-out owned_ stays false, and the destructor then closes the handle without releasing a
      // mutex this thread does not own.
      owned_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    }
  }
  ~CounterLock() {
    if (owned_) ReleaseMutex(mutex_);
    if (mutex_ != nullptr) CloseHandle(mutex_);
  }
  CounterLock(const CounterLock&) = delete;
  CounterLock& operator=(const CounterLock&) = delete;

 private:
  HANDLE mutex_;
  bool owned_ = false;
};

}  // namespace

ZuString RyGetStatisticsGuid() {
  ZuRegistry key;
  if (key.Open(StatisticsKeyPath(), ZuRegistry_CurrentUser, kReadWrite) != ZU_OK) return ZuString();
  ZuString guid = key.GetString(u"GUID");
  if (guid.IsEmpty()) {
    guid = ZuCreateGUIDString();
    (void)key.SetString(u"GUID", guid);
  }
  (void)key.Close();
  return guid;
}

void RyRecordStatisticsStartDate(ZuRegistry* accumulatedData) {
  if (accumulatedData == nullptr || !accumulatedData->IsOpen()) return;
  if (!accumulatedData->GetString(u"StartDate").IsEmpty()) return;
  const ZuDateTime now = ZuDateTime::GetCurrentTime();
  ZuString date;
  date.Format(u"%04d/%02d/%02d", now.GetYear(), now.GetMonth(), now.GetDay());
  (void)accumulatedData->SetString(u"StartDate", date);
}

void RyIncrementStatisticsCounter(const ZuString& eventName) {
  // Declared first so that it is destroyed last, after both keys. Reading and writing the count
  // must fall within one hold of the mutex.
  CounterLock lock;
  {
    ZuRegistry key;
    if (key.Open(StatisticsKeyPath(), ZuRegistry_CurrentUser, kReadWrite) == ZU_OK) (void)key.Close();
  }
  ZuRegistry data;
  if (data.Open(RyJoinKeyPath(StatisticsKeyPath(), u"AccumulatedData"), ZuRegistry_CurrentUser, kReadWrite) != ZU_OK) {
    return;
  }
  RyRecordStatisticsStartDate(&data);
  const int64_t count = ParseCount(data.GetString(eventName));
  ZuString text;
  // The stored sign is kept: "-5" becomes "-4", while an empty text reads as 0 and becomes "1".
  text.Format(u"%d", static_cast<int32_t>(count < INT32_MAX ? count + 1 : count));
  (void)data.SetString(eventName, text);
  (void)data.Close();
}

void RyRecordLaunchStatistics(const ZuString& appName) {
  if (appName == u"Announce") return;
  RyIncrementStatisticsCounter(appName);
}
