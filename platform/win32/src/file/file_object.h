// The kernel object behind file, pipe and standard handles: one descriptor
// with the access it was opened for.
#pragma once

#include <win32/file.h>
#include <win32/handle.h>

#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace win32 {

enum class StreamKind { File, Pipe, Other };

class FileObject : public KernelObject {
 public:
  // Takes the descriptor; closes it at destruction when ownsFd is set.
  // pathOnly: an O_PATH descriptor (no data access).
  FileObject(int fd, StreamKind kind, DWORD access, bool ownsFd, bool pathOnly = false);
  ~FileObject() override;

  int Fd() const { return fd_; }
  StreamKind Kind() const { return kind_; }
  bool CanRead() const;
  bool CanWrite() const;
  bool CanWriteAttributes() const;
  bool PathOnly() const { return pathOnly_; }

  // Joins the process's share table; false when the open conflicts with a
  // handle already open on the same file.
  bool JoinShareTable(dev_t device, ino_t inode, DWORD access, DWORD share);
  void SetDeleteOnClose(std::string nativePath) { deleteOnClose_ = std::move(nativePath); }

 private:
  int fd_;
  StreamKind kind_;
  DWORD access_;
  bool ownsFd_;
  bool pathOnly_;
  bool shared_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::string deleteOnClose_;
};

// The file object behind a handle, or nullptr with ERROR_INVALID_HANDLE.
std::shared_ptr<FileObject> LookupFile(HANDLE handle);

// Sets the last error for a failed call on a path and returns FALSE.
BOOL FailAtPath(int err, const std::string& nativePath);
BOOL Fail(DWORD error);

// The native form of a 0-terminated UTF-16 path; false (ERROR_PATH_NOT_FOUND
// or ERROR_INVALID_PARAMETER) for a null or empty one.
bool NativePathOf(LPCWSTR path, std::string* out);

// Attributes from a path's name and mode; attribute data by path (last error
// set on failure).
DWORD AttributesOf(const std::string& path, mode_t mode);
bool AttributeDataOf(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA* data);

// The Win32 buffer rule: copies text and its NUL and returns its length when
// it fits in size units, else returns the size needed (NUL included).
DWORD CopyToBuffer(const std::u16string& text, DWORD size, LPWSTR buffer);

// Copies a regular file through a temporary beside the destination (see
// win32/copyfile.h); false with the last error set.
bool CopyRegularFile(const std::string& source, const std::string& destination,
                     DWORD(CALLBACK* routine)(LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD,
                                              HANDLE, HANDLE, LPVOID),
                     LPVOID data, LPBOOL cancel, bool failIfExists);

}  // namespace win32
