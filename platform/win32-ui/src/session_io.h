// The process's session I/O thread: it accepts connections on the sockets of
// the published windows and hands each request to the window's thread
// queue, and it reads the replies to this process's own cross-process
// sends. Only peers of the same user are served (SO_PEERCRED).
#pragma once

#include <win32/types.h>

#include "message_queue.h"

#include <memory>
#include <string>

namespace win32ui {

// The request and reply on a connection (host byte order: both ends are
// processes of one machine).
enum class RequestKind : uint32_t { kSend = 1, kPost = 2, kProbe = 3 };

struct WireRequest {
  uint32_t magic;
  uint32_t kind;
  uint32_t message;
  uint32_t reserved;
  uint64_t wParam;
  int64_t lParam;
};

struct WireReply {
  uint32_t magic;
  uint32_t status;  // 0, or the Win32 error of the delivery
  int64_t result;
};

constexpr uint32_t kRequestMagic = 0x4D575652u;  // "RVWM"
constexpr uint32_t kReplyMagic = 0x52575652u;    // "RVWR"

// Starts listening on a bound socket for the window; the thread owns fd.
void ListenForWindow(int fd, HWND hwnd);
// Stops listening: the thread closes the socket.
void StopListening(HWND hwnd);
// Waits (on the I/O thread) for the reply on fd and completes the message
// with it; the thread owns fd.
void AwaitRemoteReply(int fd, std::shared_ptr<SentMessage> message);

// Connects to a window socket of another process of the same user; -1
// (last error set) when nobody listens there or the peer is someone else.
int ConnectToWindow(const std::string& socketPath);
// Whole-buffer send and receive on a blocking socket; false on failure.
bool SendAll(int fd, const void* data, size_t size);
bool ReceiveAll(int fd, void* data, size_t size);

}  // namespace win32ui
