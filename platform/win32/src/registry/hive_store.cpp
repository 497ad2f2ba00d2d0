#include "hive_store.h"

#include "../temp_owner.h"

#include <win32/error.h>
#include <win32/registry.h>
#include <win32/registry_text.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace win32::registry {
namespace {

constexpr const char* kFolderVariable = "RAVELIN_REGISTRY_DIR";
constexpr const char* kMachineFolder = "/var/lib/ravelin/registry";
// A deeper key cannot be made through the registry calls; a file holding one
// was not written by the store.
constexpr size_t kMaxKeyDepth = 512;

struct CachedHive {
  std::string file;
  std::unique_ptr<RegKey> root;  // nullptr: nothing cached
  bool present = false;          // the file existed when it was read
  struct stat identity {};
  int fd = -1;

  void Drop() {
    root.reset();
    present = false;
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

std::mutex& StoreMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

CachedHive& Cache(HiveId hive) {
  static auto* hives = new CachedHive[3];
  return hives[static_cast<int>(hive)];
}

std::string FolderOf(const std::string& file) {
  const size_t slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file.substr(0, slash);
}

bool IsMachineHive(HiveId hive) { return hive != HiveId::CurrentUser; }

std::string UserFolder() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
    return std::string(config) + "/ravelin/registry";
  }
  std::string home;
  if (const char* h = std::getenv("HOME"); h && h[0] == '/') {
    home = h;
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
    home = pw->pw_dir;
  }
  return home + "/.config/ravelin/registry";
}

std::string Folder(HiveId hive) {
  if (const char* dir = std::getenv(kFolderVariable); dir && dir[0]) return dir;
  return IsMachineHive(hive) ? kMachineFolder : UserFolder();
}

mode_t FileMode(HiveId hive) { return IsMachineHive(hive) ? 0644 : 0600; }
mode_t FolderMode(HiveId hive) { return IsMachineHive(hive) ? 0755 : 0700; }

LONG ErrorFromErrno(int err) {
  if (err == EACCES || err == EPERM || err == EROFS) return ERROR_ACCESS_DENIED;
  return static_cast<LONG>(Win32ErrorFromErrno(err));
}

LONG MakeFolders(const std::string& folder, mode_t mode) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_SUCCESS;
  for (size_t pos = 1; pos <= folder.size(); ++pos) {
    if (pos != folder.size() && folder[pos] != '/') continue;
    const std::string part = folder.substr(0, pos);
    if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return ErrorFromErrno(errno);
  }
  return ERROR_SUCCESS;
}

// An flock on the hive's lock file, released when it goes out of scope.
class StoreLock {
 public:
  StoreLock() = default;
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  ~StoreLock() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Shared: best effort, since readers of a folder they cannot write (the
  // machine hive for an ordinary user) still see whole files thanks to the
  // rename. Exclusive: required.
  LONG Acquire(const std::string& path, bool exclusive, mode_t mode) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
    if (fd_ < 0 && !exclusive) fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return exclusive ? ErrorFromErrno(errno) : ERROR_SUCCESS;
    int rc;
    do {
      rc = ::flock(fd_, exclusive ? LOCK_EX : LOCK_SH);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && exclusive) return ErrorFromErrno(errno);
    return ERROR_SUCCESS;
  }

 private:
  int fd_ = -1;
};

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Applies a parsed hive file to an empty tree; false when a key line names
// another root or holds an empty key name.
bool BuildTree(const regtext::Document& document, std::u16string_view rootName, RegKey* root) {
  HKEY hiveRoot = nullptr;
  std::u16string ignored;
  regtext::SplitKeyPath(rootName, &hiveRoot, &ignored);
  for (const regtext::Section& section : document.sections) {
    HKEY sectionRoot = nullptr;
    std::u16string rest;
    if (!regtext::SplitKeyPath(section.path, &sectionRoot, &rest) || sectionRoot != hiveRoot) return false;
    std::vector<std::u16string> names;
    if (section.path.find(u'\\') != std::u16string::npos) {
      std::u16string_view path = rest;
      for (;;) {
        const size_t next = path.find(u'\\');
        const std::u16string_view name = path.substr(0, next);
        if (name.empty() || names.size() >= kMaxKeyDepth) return false;
        names.emplace_back(name);
        if (next == std::u16string_view::npos) break;
        path.remove_prefix(next + 1);
      }
    }
    if (section.remove) {
      if (names.empty()) return false;
      RegKey* parent = FindPath(*root, std::vector<std::u16string>(names.begin(), names.end() - 1));
      if (parent) parent->RemoveSubkey(names.back());
      continue;
    }
    RegKey* key = root;
    for (const auto& name : names) key = key->AddSubkey(name, nullptr);
    for (const regtext::ValueEntry& value : section.values) {
      if (value.remove) {
        key->RemoveValue(value.name);
      } else {
        key->SetValue(value.name, value.type, value.data);
      }
    }
  }
  return true;
}

// One section per key, parents before children, in insertion order. The
// walk keeps its own stack: a tree is never walked by recursion.
void AddSections(const RegKey& root, std::u16string_view rootName, regtext::Document* document) {
  struct Pending {
    const RegKey* key;
    std::u16string path;
  };
  std::vector<Pending> stack;
  stack.push_back({&root, std::u16string(rootName)});
  while (!stack.empty()) {
    Pending at = std::move(stack.back());
    stack.pop_back();
    if (at.key != &root || !at.key->values.empty()) {
      regtext::Section section;
      section.path = at.path;
      for (const RegValue& value : at.key->values) {
        regtext::ValueEntry entry;
        entry.name = value.name;
        entry.type = value.type;
        entry.data = value.data;
        section.values.push_back(std::move(entry));
      }
      document->sections.push_back(std::move(section));
    }
    for (auto child = at.key->subkeys.rbegin(); child != at.key->subkeys.rend(); ++child) {
      stack.push_back({child->get(), at.path + u"\\" + (*child)->name});
    }
  }
}

// The store writes every line whole, ending in a line break; a file whose
// text stops inside a line was cut short outside the store, and reading it
// would take a cut value for a whole one.
bool EndsWithWholeLine(const std::string& bytes) {
  if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF && static_cast<uint8_t>(bytes[1]) == 0xFE) {
    return bytes.size() >= 4 && bytes[bytes.size() - 2] == '\n' && bytes.back() == '\0';
  }
  return !bytes.empty() && bytes.back() == '\n';
}

// Temporary copies of a hive: "<hive file name>.~rv<owner>.XXXXXX".
bool IsHiveTemporary(std::string_view name) {
  for (const HiveId hive : {HiveId::CurrentUser, HiveId::LocalMachine, HiveId::Users}) {
    const std::u16string_view root = HiveRootName(hive);
    const std::string prefix = std::string(root.begin(), root.end()) + ".reg" + std::string(kTempOwnerMarker);
    if (name.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

LONG ReadAll(int fd, std::string* bytes) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrorFromErrno(errno);
    if (n == 0) return ERROR_SUCCESS;
    bytes->append(buffer, static_cast<size_t>(n));
  }
}

LONG WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrorFromErrno(errno);
    done += static_cast<size_t>(n);
  }
  return ERROR_SUCCESS;
}

// Brings the cache up to date with the file (the caller holds the lock).
LONG Refresh(HiveId hive, CachedHive& cache, const std::string& file) {
  if (cache.file != file) {
    cache.Drop();
    cache.file = file;
  }
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) return ErrorFromErrno(errno);
    if (!cache.root || cache.present) {
      RemoveAbandonedTemporaries(FolderOf(file), IsHiveTemporary);
      cache.Drop();
      cache.root = std::make_unique<RegKey>();
    }
    return ERROR_SUCCESS;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const LONG error = ErrorFromErrno(errno);
    ::close(fd);
    return error;
  }
  if (cache.root && cache.present && SameFile(st, cache.identity)) {
    ::close(fd);
    return ERROR_SUCCESS;
  }
  // The file is read afresh: the store is being opened, or another process
  // changed it. Either way it is the time to clear what a writer that died
  // in the middle of a save left behind.
  RemoveAbandonedTemporaries(FolderOf(file), IsHiveTemporary);
  cache.Drop();
  std::string bytes;
  LONG error = S_ISREG(st.st_mode) ? ReadAll(fd, &bytes) : static_cast<LONG>(ERROR_REGISTRY_CORRUPT);
  regtext::Document document;
  auto root = std::make_unique<RegKey>();
  if (error == ERROR_SUCCESS && (!EndsWithWholeLine(bytes) || !regtext::Parse(bytes, &document, nullptr) ||
                                 !BuildTree(document, HiveRootName(hive), root.get()))) {
    error = ERROR_REGISTRY_CORRUPT;
  }
  if (error != ERROR_SUCCESS) {
    ::close(fd);
    return error;
  }
  cache.root = std::move(root);
  cache.present = true;
  cache.identity = st;
  cache.fd = fd;
  return ERROR_SUCCESS;
}

// Writes the cached tree to a temporary file beside the hive and renames it
// over the hive (the caller holds the exclusive lock).
LONG Save(HiveId hive, CachedHive& cache, const std::string& folder) {
  regtext::Document document;
  AddSections(*cache.root, HiveRootName(hive), &document);
  const std::string text = regtext::Format(document);

  struct stat old {};
  const mode_t mode = ::stat(cache.file.c_str(), &old) == 0 ? (old.st_mode & 07777) : FileMode(hive);
  std::string temp = cache.file + std::string(kTempOwnerMarker) + TempOwnerTag() + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return ErrorFromErrno(errno);
  LONG error = ERROR_SUCCESS;
  if (::fchmod(fd, mode) != 0) error = ErrorFromErrno(errno);
  if (error == ERROR_SUCCESS) error = WriteAll(fd, text);
  if (error == ERROR_SUCCESS && ::fsync(fd) != 0) error = ErrorFromErrno(errno);
  if (error == ERROR_SUCCESS && ::rename(temp.c_str(), cache.file.c_str()) != 0) error = ErrorFromErrno(errno);
  struct stat st {};
  if (error == ERROR_SUCCESS && ::fstat(fd, &st) != 0) error = ErrorFromErrno(errno);
  if (error != ERROR_SUCCESS) {
    ::unlink(temp.c_str());
    ::close(fd);
    return error;
  }
  // The rename is durable once the folder is synced.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  if (cache.fd >= 0) ::close(cache.fd);
  cache.fd = fd;
  cache.present = true;
  cache.identity = st;
  return ERROR_SUCCESS;
}

FILETIME FileTimeOf(const CachedHive& cache) {
  FILETIME ft{};
  if (!cache.present) return ft;
  // 100-ns ticks since 1601-01-01.
  const uint64_t ticks = static_cast<uint64_t>(cache.identity.st_mtim.tv_sec) * 10000000ull +
                         static_cast<uint64_t>(cache.identity.st_mtim.tv_nsec) / 100 + 116444736000000000ull;
  ft.dwLowDateTime = static_cast<DWORD>(ticks);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return ft;
}

}  // namespace

std::u16string_view HiveRootName(HiveId hive) {
  switch (hive) {
    case HiveId::CurrentUser: return u"HKEY_CURRENT_USER";
    case HiveId::LocalMachine: return u"HKEY_LOCAL_MACHINE";
    case HiveId::Users: return u"HKEY_USERS";
  }
  return {};
}

std::string HiveFilePath(HiveId hive) {
  return Folder(hive) + "/" + std::string(HiveRootName(hive).begin(), HiveRootName(hive).end()) + ".reg";
}

LONG ReadHive(HiveId hive, const std::function<LONG(const RegKey& root, const FILETIME& written)>& read) {
  std::lock_guard<std::mutex> guard(StoreMutex());
  const std::string file = HiveFilePath(hive);
  StoreLock lock;
  LONG error = lock.Acquire(file + ".lock", false, FileMode(hive));
  CachedHive& cache = Cache(hive);
  if (error == ERROR_SUCCESS) error = Refresh(hive, cache, file);
  if (error != ERROR_SUCCESS) return error;
  return read(*cache.root, FileTimeOf(cache));
}

LONG ChangeHive(HiveId hive, const std::function<LONG(RegKey& root, bool* changed)>& change) {
  std::lock_guard<std::mutex> guard(StoreMutex());
  const std::string folder = Folder(hive);
  const std::string file = HiveFilePath(hive);
  LONG error = MakeFolders(folder, FolderMode(hive));
  StoreLock lock;
  if (error == ERROR_SUCCESS) error = lock.Acquire(file + ".lock", true, FileMode(hive));
  CachedHive& cache = Cache(hive);
  if (error == ERROR_SUCCESS) error = Refresh(hive, cache, file);
  if (error != ERROR_SUCCESS) return error;
  bool changed = false;
  error = change(*cache.root, &changed);
  if (error == ERROR_SUCCESS && changed) error = Save(hive, cache, folder);
  // A failed change may have left the tree apart from the file: read it again next time.
  if (error != ERROR_SUCCESS) cache.Drop();
  return error;
}

}  // namespace win32::registry
