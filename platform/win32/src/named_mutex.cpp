// A named mutex is one lock file per name in the session or machine runtime
// folder ("mutex-" + the escaped name), with three one-byte lock ranges held
// through open-file-description locks:
//   byte 0  presence: every process with the mutex open holds a read lock;
//           "exists" = another process holds it (a write lock is refused);
//   byte 1  ownership: held (write lock) by the process whose thread owns it;
//   byte 2  guard: held briefly while a process tests and joins byte 0, so
//           that two processes creating the name at once agree on who was first.
// The file's first data byte is '1' while the mutex is owned and '0' after a
// release, so an owner that ended without releasing (its locks vanish with
// the process) leaves '1' behind and the next owner is told "abandoned" --
// while the mutex lives on; the first process to open the name anew starts
// it released.
// Lock files are never removed: removing a file that another process is
// about to lock would split one name into two mutexes.
#include <win32/error.h>
#include <win32/ids.h>
#include <win32/named_objects.h>
#include <win32/sync.h>

#include "mutex_object.h"
#include "named_mutex.h"

#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace win32 {
namespace {

constexpr off_t kPresenceByte = 0;
constexpr off_t kOwnerByte = 1;
constexpr off_t kGuardByte = 2;

bool SetLock(int fd, short type, off_t start, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = 1;
  while (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

class NamedMutexObject;

// The named mutexes open in this process, by lock-file path: a second
// create or open in the process shares the object.
struct NameTable {
  std::mutex lock;
  std::condition_variable closed;
  std::map<std::string, std::weak_ptr<NamedMutexObject>> open;
};

NameTable& Names() {
  static auto* table = new NameTable;
  return *table;
}

class NamedMutexObject : public MutexObject {
 public:
  NamedMutexObject(int fd, std::string path) : fd_(fd), pid_(::getpid()), path_(std::move(path)) {}

  ~NamedMutexObject() override {
    auto& names = Names();
    std::lock_guard<std::mutex> guard(names.lock);
    auto it = names.open.find(path_);
    if (it != names.open.end() && it->second.expired()) names.open.erase(it);
    ::close(fd_);  // drops this process's locks
    names.closed.notify_all();
  }

  void CancelReservation() override {
    if (owner_ == 0 && processLock_) DropProcessLock();
  }

  // Another process's release cannot signal us.
  bool NeedsPolling() override { return owner_ == 0 && !processLock_; }

 protected:
  bool TryTakeProcessLock() override {
    // A forked child shares the parent's lock descriptions: it must never
    // take or drop them in the parent's name.
    if (processLock_) return true;
    if (::getpid() != pid_) return false;
    processLock_ = SetLock(fd_, F_WRLCK, kOwnerByte, false);
    return processLock_;
  }

  bool OnOwned() override {
    char state = 0;
    const bool abandoned = ::pread(fd_, &state, 1, 0) == 1 && state == '1';
    const char owned = '1';
    if (::getpid() == pid_) (void)!::pwrite(fd_, &owned, 1, 0);
    return abandoned;
  }

  void OnUnowned(bool abandoned) override {
    if (::getpid() != pid_) return;
    if (!abandoned) {
      const char released = '0';
      (void)!::pwrite(fd_, &released, 1, 0);
    }
    DropProcessLock();
  }

 private:
  void DropProcessLock() {
    if (::getpid() == pid_) SetLock(fd_, F_UNLCK, kOwnerByte, false);
    processLock_ = false;
  }

  const int fd_;
  const pid_t pid_;
  const std::string path_;
  bool processLock_ = false;  // guarded by WaitLock()
};

// Splits off the namespace prefix and checks the rest of the name.
bool ParseName(std::u16string_view name, bool& global, std::u16string_view& rest) {
  global = false;
  rest = name;
  if (rest.size() > MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  if (rest.substr(0, 7) == u"Global\\") {
    global = true;
    rest.remove_prefix(7);
  } else if (rest.substr(0, 6) == u"Local\\") {
    rest.remove_prefix(6);
  }
  if (rest.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  if (rest.find(u'\\') != std::u16string_view::npos) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  return true;
}

// Opens the lock file and checks that it is a plain file we may share.
int OpenLockFile(const std::string& path, bool create, bool global) {
  const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (create ? O_CREAT : 0);
  const int fd = ::open(path.c_str(), flags, global ? 0666 : 0600);
  if (fd < 0) {
    SetLastError(errno == ENOENT  ? ERROR_FILE_NOT_FOUND
                 : errno == ELOOP ? ERROR_ACCESS_DENIED
                                  : Win32ErrorFromErrno(errno));
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (!global && st.st_uid != ::geteuid())) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return -1;
  }
  if (global && st.st_uid == ::geteuid() && (st.st_mode & 0666) != 0666) ::fchmod(fd, 0666);
  return fd;
}

// Joins the presence lock; `existed` tells whether another process held it.
// A name nobody held is a new mutex: whatever an owner that was killed left
// in the state byte belongs to the old one, so the new one starts released
// (no other process can own it before joining, which waits for the guard).
bool JoinPresence(int fd, bool& existed) {
  if (!SetLock(fd, F_WRLCK, kGuardByte, true)) return false;
  existed = !SetLock(fd, F_WRLCK, kPresenceByte, false);
  if (!existed) {
    const char released = '0';
    (void)!::pwrite(fd, &released, 1, 0);
  }
  const bool joined = SetLock(fd, F_RDLCK, kPresenceByte, false);
  SetLock(fd, F_UNLCK, kGuardByte, false);
  return joined;
}

}  // namespace

HANDLE OpenOrCreateNamedMutex(LPCWSTR name, bool create, bool initialOwner) {
  bool global = false;
  std::u16string_view rest;
  if (!ParseName(name, global, rest)) return nullptr;
  std::string folder;
  if (!(global ? GetGlobalRuntimeFolder(folder) : GetSessionRuntimeFolder(folder))) return nullptr;
  const std::string path = folder + "/mutex-" + EscapeObjectName(rest);

  std::shared_ptr<NamedMutexObject> object;  // released after the table lock
  auto& names = Names();
  std::unique_lock<std::mutex> lock(names.lock);
  for (;;) {
    auto it = names.open.find(path);
    if (it == names.open.end()) break;
    object = it->second.lock();
    if (object) break;
    names.closed.wait(lock);  // its last handle is closing right now
  }
  bool existed = object != nullptr;
  if (!object) {
    const int fd = OpenLockFile(path, create, global);
    if (fd < 0) return nullptr;
    if (!JoinPresence(fd, existed)) {
      SetLastErrorFromErrno(errno);
      ::close(fd);
      return nullptr;
    }
    if (!existed && !create) {
      ::close(fd);
      SetLastError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    object = std::make_shared<NamedMutexObject>(fd, path);
    names.open[path] = object;
  }
  lock.unlock();
  if (!existed && initialOwner) {
    PrepareThreadForOwnership();
    const DWORD me = GetCurrentThreadId();
    std::lock_guard<std::mutex> guard(WaitLock());
    if (object->IsSignaled(me)) object->Acquire(me);
  }
  HANDLE h = InsertHandle(object);
  if (h == nullptr) {
    // The object's end takes WaitLock(): drop it outside any lock.
    object.reset();
    return nullptr;
  }
  SetLastError(existed && create ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

}  // namespace win32
