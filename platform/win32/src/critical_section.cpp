#include <win32/sync.h>

#include <cstdio>
#include <cstdlib>

namespace {

void Check(int rc, const char* what) {
  // A failing lock call means a destroyed or corrupt critical section; going
  // on would break mutual exclusion silently.
  if (rc != 0) {
    std::fprintf(stderr, "%s failed (%d)\n", what, rc);
    std::abort();
  }
}

}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION cs) { InitializeCriticalSectionAndSpinCount(cs, 0); }

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD dwSpinCount) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  Check(pthread_mutex_init(&cs->Mutex, &attr), "pthread_mutex_init");
  pthread_mutexattr_destroy(&attr);
  cs->SpinCount = dwSpinCount;
  return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) { Check(pthread_mutex_lock(&cs->Mutex), "EnterCriticalSection"); }

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) { return pthread_mutex_trylock(&cs->Mutex) == 0 ? TRUE : FALSE; }

void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
  // Leaving a section the thread does not own is a caller error; the
  // recursive mutex refuses it (EPERM) and the section stays intact.
  pthread_mutex_unlock(&cs->Mutex);
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_destroy(&cs->Mutex); }
