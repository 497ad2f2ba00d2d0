/*
 * Provides anonymous pipes on top of pipe2. CreatePipe wraps the two descriptors in file objects
 * and publishes them as handles, and PeekNamedPipe reports what waits at the read end without
 * consuming it. A static object turns off the default SIGPIPE action as the program loads, so that
 * a failed write comes back as an error.
 */
#include <win32/process.h>

#include "../file/file_object.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// A write to a pipe whose reader is gone must fail, not end the process.
struct IgnoreSigpipe {
  IgnoreSigpipe() {
    struct sigaction current {};
    // Only the default action is replaced; a handler already installed stays in force.
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) ::signal(SIGPIPE, SIG_IGN);
  }
} g_ignoreSigpipe;

}  // namespace

BOOL CreatePipe(PHANDLE hReadPipe, PHANDLE hWritePipe, LPSECURITY_ATTRIBUTES lpPipeAttributes, DWORD nSize) {
  if (hReadPipe == nullptr || hWritePipe == nullptr) return win32::Fail(ERROR_INVALID_PARAMETER);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    win32::SetLastErrorFromErrno(errno);
    return FALSE;
  }
  // The size is only a hint. If the kernel refuses it the pipe still works, so the result is not
  // checked.
  if (nSize > 65536) ::fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(nSize));
  auto reader = std::make_shared<win32::FileObject>(fds[0], win32::StreamKind::Pipe, GENERIC_READ, true);
  auto writer = std::make_shared<win32::FileObject>(fds[1], win32::StreamKind::Pipe, GENERIC_WRITE, true);
  HANDLE readHandle = win32::InsertHandle(reader);
  if (readHandle == nullptr) return FALSE;
  HANDLE writeHandle = win32::InsertHandle(writer);
  // The caller gets both handles or neither, so the first is closed again and the output pointers
  // stay unwritten.
  if (writeHandle == nullptr) {
    CloseHandle(readHandle);
    return FALSE;
  }
  *hReadPipe = readHandle;
  *hWritePipe = writeHandle;
  return TRUE;
}

BOOL PeekNamedPipe(HANDLE hNamedPipe, LPVOID lpBuffer, DWORD nBufferSize, LPDWORD lpBytesRead,
                   LPDWORD lpTotalBytesAvail, LPDWORD lpBytesLeftThisMessage) {
  // Cleared before the first check, so a failing call leaves zeros and not old values.
  if (lpBytesRead) *lpBytesRead = 0;
  if (lpTotalBytesAvail) *lpTotalBytesAvail = 0;
  if (lpBytesLeftThisMessage) *lpBytesLeftThisMessage = 0;
  auto pipe = win32::LookupFile(hNamedPipe);
  if (!pipe) return FALSE;
  if (pipe->Kind() != win32::StreamKind::Pipe || !pipe->CanRead()) return win32::Fail(ERROR_INVALID_FUNCTION);
  int available = 0;
  if (::ioctl(pipe->Fd(), FIONREAD, &available) != 0) {
    win32::SetLastErrorFromErrno(errno);
    return FALSE;
  }
  // No bytes can mean a quiet writer or a closed one, and a poll without waiting tells them apart.
  // Data left behind by a closed writer is still reported first, because the test runs only at
  // zero.
  if (available == 0) {
    struct pollfd p {
      pipe->Fd(), POLLIN, 0
    };
    if (::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP)) return win32::Fail(ERROR_BROKEN_PIPE);
  }
  if (lpTotalBytesAvail) *lpTotalBytesAvail = static_cast<DWORD>(available);
  if (lpBuffer != nullptr && nBufferSize > 0 && available > 0) {
    // tee copies the waiting bytes into a scratch pipe without consuming them.
    int scratch[2];
    // Non-blocking, so a peek does not hang if another reader empties the pipe after the count was
    // taken. The copy may then be shorter than asked, and lpBytesRead gives the real length.
    if (::pipe2(scratch, O_CLOEXEC | O_NONBLOCK) != 0) {
      win32::SetLastErrorFromErrno(errno);
      return FALSE;
    }
    const size_t wanted = std::min<size_t>(nBufferSize, static_cast<size_t>(available));
    const ssize_t copied = ::tee(pipe->Fd(), scratch[1], wanted, SPLICE_F_NONBLOCK);
    ssize_t got = 0;
    if (copied > 0) got = ::read(scratch[0], lpBuffer, static_cast<size_t>(copied));
    ::close(scratch[0]);
    ::close(scratch[1]);
    if (got < 0) got = 0;
    if (lpBytesRead) *lpBytesRead = static_cast<DWORD>(got);
  }
  return TRUE;
}
