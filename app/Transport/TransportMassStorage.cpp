/*
 * Carries out the transport's operations on a mounted drive through directory descriptors.
 * Whatever touches the drive starts with OpenRoot; operations given a path then cut it into names
 * with SplitBelowRoot and walk them with OpenFolders, where a negative descriptor means failure.
 * CreateFolder remembers its path in m_folder, the folder DeleteFile later works in, while
 * CopyFile expects the target's folder to exist already. The bytes are moved by
 * CopyFileIntoFolder, which calls back for progress and cancelling.
 */
#include "TransportMassStorage.h"

#include "DeviceCopy.h"

#include <win32/unicode.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Closes its descriptor on every way out of a scope. It may be built straight from a call that
// returns -1, so callers test get() afterwards.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string Native(const ZuString& s) { return win32::PathToNative(s.GetString()); }

}  // namespace

CTransportMassStorage::CTransportMassStorage(ITransportOwner* owner) : m_pOwner(owner) {}

bool CTransportMassStorage::Open() { return true; }

// The caller owns the descriptor returned. target is filled even when the result is -1, so its
// root alone does not prove that the drive is there.
int CTransportMassStorage::OpenRoot(TransportTarget* target) const {
  *target = m_pOwner->GetTransportTarget();
  if (target->root.IsEmpty()) return -1;
  const int fd = ::open(Native(target->root).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  // The descriptor must be the chosen volume's root, not what a mount
  // point shows once the volume is gone.
  if (::fstat(fd, &st) != 0 || st.st_dev != target->identity.device || st.st_ino != target->identity.inode ||
      !win32::IsSameDrive(target->root.GetString(), target->identity)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// With root "/media/x/", the path "/media/x/DCIM/a.jpg" gives "DCIM" and "a.jpg". Both "/media/x/"
// and "/media/x" give no parts and still return true, so callers that need a name must test for an
// empty list.
bool CTransportMassStorage::SplitBelowRoot(const ZuString& root, const ZuString& path,
                                           std::vector<std::string>* parts) {
  const std::string r = Native(root);
  const std::string p = Native(path);
  if (r.empty() || r.back() != '/' || p.compare(0, r.size(), r) != 0) {
    // The root itself, written without its '/'.
    if (p + "/" != r) return false;
  }
  parts->clear();
  size_t at = std::min(p.size(), r.size());
  while (at < p.size()) {
    size_t end = p.find('/', at);
    if (end == std::string::npos) end = p.size();
    std::string part = p.substr(at, end - at);
    // openat would follow ".." upwards and out of the drive, since O_NOFOLLOW stops links only.
    if (part == "." || part == "..") return false;
    if (!part.empty()) parts->push_back(std::move(part));
    at = end + 1;
  }
  return true;
}

int CTransportMassStorage::OpenFolders(int root, const std::vector<std::string>& folders, bool create) {
  // The walk closes each descriptor it leaves behind, so it works on a duplicate and the caller's
  // root stays open. With no folders the duplicate itself is the result.
  int fd = ::dup(root);
  for (const std::string& name : folders) {
    if (fd < 0) return -1;
    // EEXIST is no proof of a folder: a file or a link may have the name, and the openat below
    // then fails on it.
    if (create && ::mkdirat(fd, name.c_str(), 0755) != 0 && errno != EEXIST) {
      ::close(fd);
      return -1;
    }
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  return fd;
}

bool CTransportMassStorage::CheckDevice() {
  TransportTarget target;
  Fd root(OpenRoot(&target));
  return root.get() >= 0;
}

// The tenth is a whole-number division: 1000 bytes need 1100 free, while 9 bytes need just 9.
bool CTransportMassStorage::IsEnoughSpace(uint64_t freeBytes, uint64_t size) { return freeBytes >= size + size / 10; }

bool CTransportMassStorage::HasEnoughSpace(const char16_t* sourceFile) {
  TransportTarget target;
  Fd root(OpenRoot(&target));
  struct statvfs vfs {};
  if (root.get() < 0 || ::fstatvfs(root.get(), &vfs) != 0) return true;
  struct stat st {};
  if (sourceFile == nullptr || ::stat(win32::PathToNative(sourceFile).c_str(), &st) != 0) return true;
  return IsEnoughSpace(static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize, static_cast<uint64_t>(st.st_size));
}

HRESULT CTransportMassStorage::CreateFolder(const ZuString* folder, ZuString* createdFolder) {
  if (folder == nullptr || createdFolder == nullptr) return E_FAIL;
  TransportTarget target;
  Fd root(OpenRoot(&target));
  std::vector<std::string> parts;
  if (root.get() < 0 || !SplitBelowRoot(target.root, *folder, &parts)) return E_FAIL;
  Fd made(OpenFolders(root.get(), parts, true));
  if (made.get() < 0) return E_FAIL;
  *createdFolder = *folder;
  // Set only on success, so after a failure m_folder still names the folder made before.
  m_folder = *folder;
  return S_OK;
}

HRESULT CTransportMassStorage::CopyFile(const ZuString* target, const ZuString* source) {
  if (target == nullptr || source == nullptr) return E_FAIL;
  TransportTarget drive;
  Fd root(OpenRoot(&drive));
  std::vector<std::string> parts;
  // No parts means that the target is the root itself, which leaves no file name to create.
  if (root.get() < 0 || !SplitBelowRoot(drive.root, *target, &parts) || parts.empty()) return E_FAIL;
  const std::string name = parts.back();
  parts.pop_back();
  Fd folder(OpenFolders(root.get(), parts, false));
  if (folder.get() < 0) return E_FAIL;
  IZuFileOpProgressObserver* observer = m_pObserver;
  if (observer != nullptr) {
    observer->currentSource = *source;
    observer->currentDestination = *target;
  }
  const auto progress = [observer, &drive](uint64_t done, uint64_t total) {
    // A drive pulled out mid-copy may go on taking writes into a volume
    // nobody sees any more: stop and remove the part.
    if (!win32::IsSameDrive(drive.root.GetString(), drive.identity)) return true;
    if (observer == nullptr) return false;
    if (observer->cancelRequested.load() != 0) return true;
    // An empty file counts as finished at once, which also avoids dividing by zero.
    const double percent = total == 0 ? 100.0 : static_cast<double>(done) / static_cast<double>(total) * 100.0;
    observer->percent = percent;
    if (!observer->OnFileOpProgress(percent)) return false;
    // The stop asked for by the callback's return value is stored too, so that whoever reads
    // cancelRequested sees it.
    observer->cancelRequested.store(1);
    return true;
  };
  // Passing the device refuses a target folder that lies on another file system mounted somewhere
  // below the root.
  const int error = CopyFileIntoFolder(Native(*source), folder.get(), name, drive.identity.device, progress);
  return error == 0 ? S_OK : E_FAIL;
}

bool CTransportMassStorage::ExploreFolder(int which) {
  TransportTarget target;
  {
    // The descriptor is needed for the check alone and is closed before the viewer is started and
    // waited for.
    Fd root(OpenRoot(&target));
    if (root.get() < 0) return false;
  }
  ZuString path;
  if (which == 0) path = target.root + u"DCIM";
  if (which == 1) path = target.root + u"VIDEO/QVL";
  // There is no computer folder here: the drive itself stands in for it.
  if (path.IsEmpty() || !FileExists(&path)) path = target.root;
  const std::string native = Native(path);
  // The arguments go to the program directly, without a shell, so spaces and quotes in the path
  // need no escaping.
  char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(native.c_str()), nullptr};
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  // Blocks until xdg-open ends; being killed by a signal or a non-zero exit code counts as
  // failure.
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool CTransportMassStorage::GetKind(int* kind) {
  if (kind == nullptr) return false;
  *kind = 0;
  return true;
}

bool CTransportMassStorage::SetProgressObserver(IZuFileOpProgressObserver* observer) {
  m_pObserver = observer;
  return true;
}

bool CTransportMassStorage::Release() {
  delete this;
  return true;
}

bool CTransportMassStorage::FindCapabilityFile(ZuString* path) {
  if (path == nullptr) return false;
  *path = ZuString();
  TransportTarget target;
  Fd root(OpenRoot(&target));
  if (root.get() < 0) return false;
  // Counts down so that the highest number wins: capability_ff.xml is tried first,
  // capability_00.xml last. A link or a folder with such a name is passed over.
  for (int n = 255; n >= 0; --n) {
    char name[32];
    std::snprintf(name, sizeof name, "capability_%02x.xml", n);
    struct stat st {};
    if (::fstatat(root.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      *path = target.root + ZuString(win32::PathFromNative(name).c_str());
      return true;
    }
  }
  return false;
}

bool CTransportMassStorage::FileExists(const ZuString* path) {
  if (path == nullptr) return false;
  TransportTarget target;
  Fd root(OpenRoot(&target));
  std::vector<std::string> parts;
  if (root.get() < 0 || !SplitBelowRoot(target.root, *path, &parts)) return false;
  if (parts.empty()) return true;
  const std::string name = parts.back();
  parts.pop_back();
  Fd folder(OpenFolders(root.get(), parts, false));
  struct stat st {};
  // The last name is not followed if it is a link, so even a dangling link counts as existing.
  return folder.get() >= 0 && ::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

int CTransportMassStorage::DeleteFile(ZuString name) {
  if (name.IsEmpty() || m_folder.IsEmpty()) return 0;
  const std::string file = Native(name);
  // The name must be a single component, or it could lead out of m_folder.
  if (file.find('/') != std::string::npos || file == "." || file == "..") return 0;
  TransportTarget target;
  Fd root(OpenRoot(&target));
  std::vector<std::string> parts;
  // m_folder is checked against the drive chosen now, which may have changed since CreateFolder; a
  // folder outside its root gives 0.
  if (root.get() < 0 || !SplitBelowRoot(target.root, m_folder, &parts)) return 0;
  Fd folder(OpenFolders(root.get(), parts, false));
  if (folder.get() < 0 || ::faccessat(folder.get(), ".", W_OK, 0) != 0) return 0;
  struct stat st {};
  // A file that is already gone answers 1, just like one that was deleted.
  if (::fstatat(folder.get(), file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 1;
  return ::unlinkat(folder.get(), file.c_str(), 0) == 0 ? 1 : 0;
}
