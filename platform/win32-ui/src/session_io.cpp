/*
 * Runs one background thread that polls a wake-up eventfd, the listening sockets of windows and
 * the connections awaiting a reply. Other threads only edit the lists under lock_ and wake it, and
 * it copies the lists before each poll. An accepted request goes into the window's queue as a
 * SentMessage whose completion writes the reply. For this process's own sends, FinishReply reads
 * the answer and completes the waiting message. The socket helpers at the end serve both
 * directions.
 */
#include "session_io.h"

#include <win32/error.h>
#include <win32ui/messages.h>

#include "window_table.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

namespace win32ui {

namespace {

struct Listener {
  int fd;
  HWND hwnd;
};

struct PendingReply {
  int fd;
  std::shared_ptr<SentMessage> message;
};

class SessionIo {
 public:
  static SessionIo& Get() {
    // Never destroyed: the thread runs until the process ends.
    static SessionIo* io = new SessionIo;
    return *io;
  }

  void AddListener(int fd, HWND hwnd) {
    std::lock_guard<std::mutex> guard(lock_);
    listeners_.push_back({fd, hwnd});
    WakeLocked();
  }

  void RemoveListener(HWND hwnd) {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
      if (it->hwnd == hwnd) {
        // Not closed here, because the thread may be polling or accepting on it, and a closed
        // number could be reused for another file meanwhile.
        toClose_.push_back(it->fd);
        listeners_.erase(it);
        break;
      }
    }
    WakeLocked();
  }

  void AddPending(int fd, std::shared_ptr<SentMessage> message) {
    std::lock_guard<std::mutex> guard(lock_);
    pending_.push_back({fd, std::move(message)});
    WakeLocked();
  }

 private:
  SessionIo() {
    // Made before the thread starts, since Run polls it at once. Nonblocking, so a wake-up written
    // under lock_ cannot stall its caller.
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::thread([this] { Run(); }).detach();
  }

  // Call with lock_ held. Several wake-ups before the next read add up in the counter, and one
  // read clears them all.
  void WakeLocked() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
  }

  void Run() {
    std::vector<pollfd> fds;
    std::vector<Listener> listeners;
    std::vector<PendingReply> pending;
    for (;;) {
      {
        std::lock_guard<std::mutex> guard(lock_);
        // These are already out of listeners_, so the copy made below holds no closed socket.
        for (int fd : toClose_) ::close(fd);
        toClose_.clear();
        listeners = listeners_;
        pending = pending_;
      }
      // Slot 0 is the eventfd, then come the listeners, then the pending replies. With two
      // listeners the first pending reply is fds[3], and the loops below count on this order.
      fds.assign(1, pollfd{wake_, POLLIN, 0});
      for (const auto& l : listeners) fds.push_back(pollfd{l.fd, POLLIN, 0});
      for (const auto& p : pending) fds.push_back(pollfd{p.fd, POLLIN, 0});
      // With no timeout, poll returns only for an event or an error. After an error, such as an
      // interrupting signal, the lists are copied again.
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents != 0) {
        uint64_t value = 0;
        [[maybe_unused]] ssize_t n = ::read(wake_, &value, sizeof value);
      }
      for (size_t i = 0; i < listeners.size(); ++i) {
        if (fds[1 + i].revents != 0) Accept(listeners[i]);
      }
      for (size_t i = 0; i < pending.size(); ++i) {
        // Any event counts, hang-up and error included, so a peer that dies without answering also
        // ends the wait.
        if (fds[1 + listeners.size() + i].revents != 0) FinishReply(pending[i]);
      }
    }
  }

  // A listener fd may have been queued for closing meanwhile; it stays open
  // until the top of the loop, so accepting on it is still safe.
  void Accept(const Listener& listener) {
    const int fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) {
      ::close(fd);  // only the same user may reach our windows
      return;
    }
    // Requests are read on the one thread that serves all sockets, so each recv gives up after a
    // second.
    timeval timeout{1, 0};  // a peer that connects and says nothing
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    WireRequest request{};
    if (!ReceiveAll(fd, &request, sizeof request) || request.magic != kRequestMagic) {
      ::close(fd);
      return;
    }
    Handle(fd, listener.hwnd, request);
  }

  // Closes fd, so each request must get here exactly once. It never blocks, as it may run on a
  // window's thread or with a queue locked.
  static void Reply(int fd, DWORD status, LRESULT result) {
    WireReply reply{kReplyMagic, status, static_cast<int64_t>(result)};
    ::send(fd, &reply, sizeof reply, MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
  }

  static void Handle(int fd, HWND hwnd, const WireRequest& request) {
    auto window = PeekWindow(hwnd);
    if (!window || window->state.load() != WindowState::kAlive) return Reply(fd, ERROR_INVALID_WINDOW_HANDLE, 0);
    const auto kind = static_cast<RequestKind>(request.kind);
    // Answered without the window's thread, so success says that the window exists, not that its
    // thread is responding.
    if (kind == RequestKind::kProbe) return Reply(fd, 0, 0);
    if (kind != RequestKind::kSend && kind != RequestKind::kPost) return Reply(fd, ERROR_INVALID_PARAMETER, 0);
    // The parameters travel as bare numbers; a pointer of the sending process would mean nothing
    // here.
    if (!IsIntegerMessage(request.message)) return Reply(fd, ERROR_ACCESS_DENIED, 0);
    const WPARAM wParam = static_cast<WPARAM>(request.wParam);
    const LPARAM lParam = static_cast<LPARAM>(request.lParam);
    if (kind == RequestKind::kPost) {
      const bool posted = PostMessageW(hwnd, request.message, wParam, lParam) != FALSE;
      // Status 0 for a post means queued, not handled.
      return Reply(fd, posted ? 0 : ERROR_INVALID_WINDOW_HANDLE, 0);
    }
    auto sent = std::make_shared<SentMessage>();
    sent->hwnd = hwnd;
    sent->message = request.message;
    sent->wParam = wParam;
    sent->lParam = lParam;
    // From here the callback owns fd and closes it when the message completes, on whichever thread
    // that happens.
    sent->onComplete = [fd](LRESULT result, DWORD error) { Reply(fd, error, result); };
    std::lock_guard<std::mutex> guard(window->queue->lock);
    if (!window->queue->alive) {
      // Cleared first, so no later completion can use fd after Reply has closed it.
      sent->onComplete = nullptr;
      return Reply(fd, ERROR_INVALID_WINDOW_HANDLE, 0);
    }
    window->queue->sent.push_back(std::move(sent));
    window->queue->UpdateLocked(QS_SENDMESSAGE);
  }

  void FinishReply(const PendingReply& p) {
    {
      // Taken off the list before fd is closed. Once closed, the number can be handed out again,
      // and the search by fd could then hit a newer entry.
      std::lock_guard<std::mutex> guard(lock_);
      for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (it->fd == p.fd) {
          pending_.erase(it);
          break;
        }
      }
    }
    WireReply reply{};
    if (ReceiveAll(p.fd, &reply, sizeof reply) && reply.magic == kReplyMagic) {
      p.message->Complete(static_cast<LRESULT>(reply.result), reply.status);
    } else {
      p.message->Complete(0, ERROR_INVALID_WINDOW_HANDLE);  // the other process went away
    }
    ::close(p.fd);
  }

  std::mutex lock_;
  std::vector<Listener> listeners_;
  std::vector<PendingReply> pending_;
  std::vector<int> toClose_;
  int wake_ = -1;
};

}  // namespace

void ListenForWindow(int fd, HWND hwnd) { SessionIo::Get().AddListener(fd, hwnd); }
void StopListening(HWND hwnd) { SessionIo::Get().RemoveListener(hwnd); }
void AwaitRemoteReply(int fd, std::shared_ptr<SentMessage> message) {
  SessionIo::Get().AddPending(fd, std::move(message));
}

bool SendAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    // One call may take only part of the buffer, hence the loop. MSG_NOSIGNAL turns a closed peer
    // into a false return instead of a SIGPIPE.
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReceiveAll(int fd, void* data, size_t size) {
  auto* p = static_cast<unsigned char*>(data);
  while (size > 0) {
    const ssize_t n = ::recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero is the end of the stream, so a record cut short fails as a whole; a receive timeout
    // ends here too.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

int ConnectToWindow(const std::string& socketPath) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  struct stat st {};
  // The path must leave room for its terminating zero, and a longer one is refused rather than
  // cut. lstat does not follow a symbolic link, so the path must be the socket itself.
  if (socketPath.size() >= sizeof addr.sun_path || ::lstat(socketPath.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) ||
      st.st_uid != ::geteuid()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    win32::SetLastErrorFromErrno(errno);
    return -1;
  }
  ucred peer{};
  socklen_t len = sizeof peer;
  // The file's owner was checked above; this checks the process that really answers, in case the
  // path changed in between.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) {
    ::close(fd);
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  return fd;
}

}  // namespace win32ui
