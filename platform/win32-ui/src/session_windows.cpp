/*
 * Makes titled windows findable by other processes and reaches the windows those processes
 * published. PublishWindow binds a socket, starts listening and writes the record; WithdrawWindow
 * undoes this. FindSessionWindows works from the other side: it reads the records, removes entries
 * of dead processes, probes the rest and gives each match a local proxy handle, whose socket path
 * RemoteDeliver later uses to send messages. Two global maps, the folders of published windows and
 * the proxy handles, each have their own lock.
 */
#include <win32/error.h>
#include <win32/ids.h>

#include "session_io.h"
#include "session_record.h"
#include "window_table.h"

#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace win32ui {

namespace {

constexpr const char* kSocketSuffix = ".sock";
constexpr const char* kRecordSuffix = ".win";

void RemoveEntry(const std::string& folder, const std::string& key) {
  ::unlink((folder + "/" + key + kRecordSuffix).c_str());
  ::unlink((folder + "/" + key + kSocketSuffix).c_str());
}

// A listening socket bound at path, or -1.
int BindSocket(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The terminating zero has to fit as well: with Linux's 108 bytes of sun_path, the longest path
  // taken has 107 characters.
  if (path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  ::unlink(path.c_str());
  // bind fails on an existing name, hence the unlink before it. The mode is set before listen
  // because a bound socket refuses connections until it listens, so nobody connects under a wider
  // mode.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
      ::listen(fd, 16) != 0) {
    ::close(fd);
    ::unlink(path.c_str());
    return -1;
  }
  return fd;
}

// The folder a window was published in, kept so that withdrawing it does
// not depend on the environment at that later time.
struct Published {
  std::string folder;
};

// Allocated on first use and never freed, like the three below, so threads still running at exit
// do not meet a destroyed lock or map.
std::mutex& PublishedLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::map<std::string, Published>& PublishedEntries() {
  static auto* entries = new std::map<std::string, Published>;
  return *entries;
}

// Local handles for the windows of other processes, by entry key.
std::mutex& ProxyLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::map<std::string, HWND>& Proxies() {
  static auto* proxies = new std::map<std::string, HWND>;
  return *proxies;
}

// A key keeps its handle across searches while the proxy is in the window table; only its title is
// refreshed. ProxyLock is held throughout, so two searches at once cannot make two proxies for one
// key. The window's lock is taken inside it.
HWND ProxyFor(const std::string& folder, const std::string& key, const WindowRecord& record) {
  std::lock_guard<std::mutex> guard(ProxyLock());
  auto& proxies = Proxies();
  auto it = proxies.find(key);
  if (it != proxies.end()) {
    if (auto window = PeekWindow(it->second)) {
      std::lock_guard<std::mutex> windowGuard(window->lock);
      window->text = record.title;
      return it->second;
    }
  }
  auto window = std::make_shared<Window>();
  auto remote = std::make_unique<RemoteWindow>();
  remote->key = key;
  remote->socketPath = folder + "/" + key + kSocketSuffix;
  remote->processId = record.processId;
  remote->threadId = record.threadId;
  remote->className = record.className;
  window->remote = std::move(remote);
  window->threadId = record.threadId;
  window->text = record.title;
  const HWND hwnd = InsertWindow(window);
  proxies[key] = hwnd;
  return hwnd;
}

// Signal 0 sends nothing and only tests the id. EPERM means the process exists but may not be
// signalled, so ESRCH alone counts as gone.
bool ProcessGone(DWORD pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// Asks the window's process whether the window still lives; false when
// nobody listens (a stale entry).
bool Probe(const std::string& socketPath) {
  const int fd = ConnectToWindow(socketPath);
  if (fd < 0) return false;
  // The kernel can complete a connection that a hung process has not accepted, so the wait for the
  // reply needs a limit.
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  WireRequest request{kRequestMagic, static_cast<uint32_t>(RequestKind::kProbe), 0, 0, 0, 0};
  WireReply reply{};
  const bool ok = SendAll(fd, &request, sizeof request) && ReceiveAll(fd, &reply, sizeof reply) &&
                  reply.magic == kReplyMagic && reply.status == 0;
  ::close(fd);
  return ok;
}

bool Listening(const std::string& socketPath) {
  const int fd = ConnectToWindow(socketPath);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The text must be longer than the suffix: "a.win" passes and yields the key "a", while ".win"
// alone would yield an empty key.
bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// Messages that may cross to another process, where a pointer means nothing. WM_SETTEXT (0x000C)
// lies below WM_USER (0x0400) and is refused; WM_USER + 5 passes.
bool IsIntegerMessage(UINT message) { return message == WM_NULL || message == WM_CLOSE || message >= WM_USER; }

void PublishWindow(Window& window) {
  WindowRecord record;
  record.processId = GetCurrentProcessId();
  record.threadId = window.threadId;
  record.className = window.windowClass->name;
  {
    std::lock_guard<std::mutex> guard(window.lock);
    record.title = window.text;
  }
  if (record.title.empty()) {
    // window.lock must be free here: WithdrawWindow takes the same non-recursive lock.
    WithdrawWindow(window);  // no title: no longer findable
    return;
  }
  std::lock_guard<std::mutex> guard(window.lock);
  std::string folder;
  if (window.publishedKey.empty()) {
    if (!SessionWindowFolder(folder)) return;  // the window works, it is only not findable
    const std::string key = MakeWindowKey(reinterpret_cast<uintptr_t>(window.handle));
    const int fd = BindSocket(folder + "/" + key + kSocketSuffix);
    if (fd < 0) return;
    ListenForWindow(fd, window.handle);
    window.publishedKey = key;
    std::lock_guard<std::mutex> listGuard(PublishedLock());
    PublishedEntries()[key] = Published{folder};
  } else {
    std::lock_guard<std::mutex> listGuard(PublishedLock());
    folder = PublishedEntries()[window.publishedKey].folder;
  }
  // Written last on first publication: searches start from the record, so whoever finds it can
  // already connect. Later title changes rewrite this file alone and keep the key and socket.
  WriteWindowRecord(folder + "/" + window.publishedKey + kRecordSuffix, record);
}

void WithdrawWindow(Window& window) {
  std::string key;
  {
    std::lock_guard<std::mutex> guard(window.lock);
    // Swapping the key out under the lock lets one caller do the removal; a repeated call, or one
    // for a window never published, finds it empty and returns.
    key.swap(window.publishedKey);
  }
  if (key.empty()) return;
  Published entry;
  {
    std::lock_guard<std::mutex> listGuard(PublishedLock());
    entry = PublishedEntries()[key];
    PublishedEntries().erase(key);
  }
  RemoveEntry(entry.folder, key);
  StopListening(window.handle);
}

bool RemoteIsAlive(const Window& window) { return Probe(window.remote->socketPath); }

bool RemoteDeliver(const Window& window, UINT message, WPARAM wParam, LPARAM lParam, bool post, DWORD timeoutMs,
                   bool handleSends, LRESULT* result) {
  if (result != nullptr) *result = 0;
  if (!IsIntegerMessage(message)) {
    SetLastError(ERROR_ACCESS_DENIED);  // its parameters would be pointers
    return false;
  }
  const int fd = ConnectToWindow(window.remote->socketPath);
  if (fd < 0) return false;
  timeval timeout{5, 0};  // for the reply read on the I/O thread and for posts
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  const auto kind = post ? RequestKind::kPost : RequestKind::kSend;
  WireRequest request{kRequestMagic,
                      static_cast<uint32_t>(kind),
                      message,
                      0,
                      static_cast<uint64_t>(wParam),
                      static_cast<int64_t>(lParam)};
  if (!SendAll(fd, &request, sizeof request)) {
    ::close(fd);
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  auto self = CurrentQueue();
  // Without a queue this thread has no sent messages to handle meanwhile, so a send also waits
  // here, under the socket's receive timeout instead of timeoutMs.
  if (post || !self) {
    // A post is answered by the listener at once; so is nothing else here.
    WireReply reply{};
    const bool ok = ReceiveAll(fd, &reply, sizeof reply) && reply.magic == kReplyMagic;
    ::close(fd);
    if (!ok || reply.status != 0) {
      SetLastError(ok ? reply.status : ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    if (result != nullptr) *result = static_cast<LRESULT>(reply.result);
    return true;
  }
  // The reply comes through the I/O thread, so that this thread can handle
  // messages sent to it meanwhile (the other side may be sending to us).
  auto sent = std::make_shared<SentMessage>();
  sent->sender = self;
  AwaitRemoteReply(fd, sent);
  if (!AwaitReply(*self, *sent, timeoutMs, handleSends)) {
    SetLastError(ERROR_TIMEOUT);
    return false;
  }
  if (sent->Error() != 0) {
    SetLastError(sent->Error());
    return false;
  }
  if (result != nullptr) *result = sent->Result();
  return true;
}

std::vector<HWND> FindSessionWindows(LPCWSTR className, LPCWSTR title) {
  std::vector<HWND> found;
  std::string folder;
  // A search that runs to its end leaves the caller's last error as it was, whatever the probes
  // set on the way.
  const DWORD savedError = GetLastError();
  if (!SessionWindowFolder(folder)) return found;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return found;
  std::vector<std::string> keys;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (EndsWith(name, kRecordSuffix)) keys.push_back(name.substr(0, name.size() - std::strlen(kRecordSuffix)));
  }
  ::closedir(dir);
  // readdir promises no order; sorting keeps the results in the same order from call to call.
  std::sort(keys.begin(), keys.end());
  for (const std::string& key : keys) {
    WindowRecord record;
    if (!ReadWindowRecord(folder + "/" + key + kRecordSuffix, record)) continue;
    if (record.processId == GetCurrentProcessId()) continue;  // our own windows are in the table
    if (ProcessGone(record.processId)) {
      RemoveEntry(folder, key);
      continue;
    }
    if (className != nullptr && !SameText(record.className, className)) continue;
    if (title != nullptr && !SameText(record.title, title)) continue;
    const std::string socketPath = folder + "/" + key + kSocketSuffix;
    // A window that listens but fails the probe is left out of the result, yet keeps its files for
    // the next search.
    if (!Probe(socketPath)) {
      // Nobody listens: a process that reused a dead one's id.
      if (!Listening(socketPath)) RemoveEntry(folder, key);
      continue;
    }
    found.push_back(ProxyFor(folder, key, record));
  }
  SetLastError(savedError);
  return found;
}

}  // namespace win32ui
