/*
 * Keeps the descriptor, kind and granted access behind a handle, and applies Win32 share modes
 * among the opens of this process, which a plain open() does not do. JoinShareTable records an
 * accepted open under its device and inode, and the destructor takes that record out again, both
 * under the table's mutex. The free functions turn handles into objects or descriptors, paths into
 * their native form, and failures into a last error plus FALSE.
 */
#include "file_object.h"

#include <win32/unicode.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <unistd.h>
#include <vector>

#include <win32/file.h>

namespace win32 {
namespace {

// The owner pointer only identifies the entry when its object goes away; it is compared, not
// dereferenced.
struct ShareEntry {
  const void* owner;
  bool read, write, del;
  DWORD share;
};

struct ShareTable {
  std::mutex lock;
  std::map<std::pair<dev_t, ino_t>, std::vector<ShareEntry>> files;
};

ShareTable& Shares() {
  static ShareTable* table = new ShareTable;  // never destroyed: handles may close at exit
  return *table;
}

// Tests one direction: what a wants against what b allows, so a caller has to ask both ways. If b
// shares only FILE_SHARE_READ and a wants to write, the second test returns true.
bool Conflicts(const ShareEntry& a, const ShareEntry& b) {
  if (a.read && !(b.share & FILE_SHARE_READ)) return true;
  if (a.write && !(b.share & FILE_SHARE_WRITE)) return true;
  if (a.del && !(b.share & FILE_SHARE_DELETE)) return true;
  return false;
}

}  // namespace

FileObject::FileObject(int fd, StreamKind kind, DWORD access, bool ownsFd, bool pathOnly)
    : fd_(fd), kind_(kind), access_(access), ownsFd_(ownsFd), pathOnly_(pathOnly) {}

bool FileObject::CanRead() const { return (access_ & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA)) != 0; }

bool FileObject::CanWrite() const {
  return (access_ & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
}

bool FileObject::CanWriteAttributes() const { return CanWrite() || (access_ & FILE_WRITE_ATTRIBUTES) != 0; }

FileObject::~FileObject() {
  if (!deleteOnClose_.empty()) ::unlink(deleteOnClose_.c_str());
  if (shared_) {
    auto& table = Shares();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.files.find({device_, inode_});
    if (it != table.files.end()) {
      auto& list = it->second;
      for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].owner == this) {
          list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        }
      }
      if (list.empty()) table.files.erase(it);
    }
  }
  // Closed after the share entry is gone: an open descriptor keeps the inode number from being
  // reused, so the entry cannot come to stand for another file.
  if (ownsFd_ && fd_ >= 0) ::close(fd_);
}

bool FileObject::JoinShareTable(dev_t device, ino_t inode, DWORD access, DWORD share) {
  ShareEntry entry{this, false, false, false, share};
  entry.read = (access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA)) != 0;
  entry.write = (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
  entry.del = (access & (DELETE | GENERIC_ALL)) != 0;
  // Opens without data access (attributes only) take no part in sharing.
  if (!entry.read && !entry.write && !entry.del) return true;
  auto& table = Shares();
  std::lock_guard<std::mutex> guard(table.lock);
  auto& list = table.files[{device, inode}];
  for (const auto& other : list) {
    if (Conflicts(entry, other) || Conflicts(other, entry)) {
      if (list.empty()) table.files.erase({device, inode});
      return false;
    }
  }
  // Added only after every entry on the file has been checked in both directions. shared_, device_
  // and inode_ let the destructor find the entry again.
  list.push_back(entry);
  shared_ = true;
  device_ = device;
  inode_ = inode;
  return true;
}

std::shared_ptr<FileObject> LookupFile(HANDLE handle) { return LookupHandleAs<FileObject>(handle); }

BOOL FailAtPath(int err, const std::string& nativePath) {
  SetLastErrorFromErrnoAtPath(err, nativePath.c_str());
  return FALSE;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

bool NativePathOf(LPCWSTR path, std::string* out) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const size_t length = WideLength(path);
  if (length == 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  *out = PathToNative(std::u16string_view(path, length));
  return true;
}

int DescriptorOfHandle(HANDLE handle) {
  auto file = LookupFile(handle);
  return file ? file->Fd() : -1;
}

}  // namespace win32
