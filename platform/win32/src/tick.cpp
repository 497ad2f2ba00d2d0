/*
 * Scales kernel clocks to the units callers expect; the tick counts use the boot-time clock, which
 * keeps counting while the system is suspended.
 */
#include <win32/tick.h>

#include <ctime>

namespace {

ULONGLONG Nanoseconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<ULONGLONG>(ts.tv_sec) * 1000000000ull + static_cast<ULONGLONG>(ts.tv_nsec);
}

}  // namespace

ULONGLONG GetTickCount64() { return Nanoseconds(CLOCK_BOOTTIME) / 1000000ull; }

// Keeps the low 32 bits, so it wraps to 0 about every 49.7 days.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
  lpPerformanceCount->QuadPart = static_cast<LONGLONG>(Nanoseconds(CLOCK_MONOTONIC));
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
  // One count is one nanosecond, matching QueryPerformanceCounter.
  lpFrequency->QuadPart = 1000000000;
  return TRUE;
}
