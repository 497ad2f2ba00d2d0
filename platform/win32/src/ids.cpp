#include <win32/ids.h>

#include <pthread.h>
#include <unistd.h>

namespace {

thread_local DWORD t_threadId = 0;

// A forked child's one thread has a new id; forget the parent's.
void ForgetThreadIdInChild() { t_threadId = 0; }

[[maybe_unused]] const int g_atfork = pthread_atfork(nullptr, nullptr, ForgetThreadIdInChild);

}  // namespace

DWORD GetCurrentThreadId() {
  if (t_threadId == 0) t_threadId = static_cast<DWORD>(::gettid());
  return t_threadId;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }
