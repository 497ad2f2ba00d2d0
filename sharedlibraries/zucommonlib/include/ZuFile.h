// ZuFile: the ZuAbstractFile over a file on disk.
//
// Open modes: 1 read (the file must exist), 2 write (created when missing,
// then emptied), 3 read and write (created when missing, contents kept);
// 0x10 text mode; 0x10000 sequential scan, 0x20000 random access (hints).
// Share bits: 1 read, 2 write, 4 delete (between handles of this process).
// Only regular files open: a folder, FIFO or device is refused with
// ZU_E_ACCESS_DENIED. Reads and writes go straight to the file; a read that
// gets fewer bytes than asked gives ZU_E_EOF with the count in done.
//
// Times set with SetTimes while the file is open are held back and applied
// at every later Close, so that they survive the writes made meanwhile. The
// creation time cannot be set on this system and is ignored; an invalid
// time is ignored too.
#pragma once

#include <ZuAbstractFile.h>
#include <ZuSharedPtr.h>

#include <win32/file.h>

class ZuFile : public ZuAbstractFile {
 public:
  ZuFile();
  explicit ZuFile(const ZuString& path);
  ~ZuFile() override;

  // The file's title: its name without folder and extension.
  ZuString GetDisplayName() override;
  // -1 when the size cannot be read (also for a folder).
  int64_t GetSize() override;
  [[nodiscard]] ZuResult GetTimes(ZuDateTime* creation, ZuDateTime* lastWrite, ZuDateTime* lastAccess) override;
  [[nodiscard]] ZuResult SetTimes(const ZuDateTime* creation, const ZuDateTime* lastWrite,
                                  const ZuDateTime* lastAccess) override;
  bool IsReadOnly() override;
  bool IsHidden() override;
  // Uses the open handle, or opens the path for the call.
  [[nodiscard]] ZuResult GetInfo(ZuDateTime* creation, ZuDateTime* lastWrite, ZuDateTime* lastAccess,
                                 uint64_t* size) override;

  // ZU_E_ALREADY_OPEN when open; the mode is stored even when the open fails.
  [[nodiscard]] ZuResult Open(uint32_t mode, uint32_t share) override;
  // ZU_E_NOT_OPEN when closed.
  [[nodiscard]] ZuResult Close() override;
  [[nodiscard]] ZuResult Read(void* buffer, uint64_t count, uint64_t* done) override;
  [[nodiscard]] ZuResult Write(const void* buffer, uint64_t count, uint64_t* done) override;
  [[nodiscard]] ZuResult Flush() override { return ZU_OK; }
  // Origin 0 begin, 1 current, 2 end; any other value counts from the begin.
  [[nodiscard]] ZuResult Seek(int64_t offset, uint32_t origin) override;
  // -1 when closed.
  int64_t Tell() override;
  // A position beyond the new end moves to it.
  [[nodiscard]] ZuResult SetSize(uint64_t size) override;

  [[nodiscard]] virtual ZuResult OpenFile(const ZuString& newPath, uint32_t mode, uint32_t share);
  // Closes first.
  [[nodiscard]] virtual ZuResult SetFilePath(const ZuString& newPath);
  virtual ZuString GetFilePath();
  [[nodiscard]] virtual ZuResult SetTimesByPath(const ZuDateTime* creation, const ZuDateTime* lastWrite,
                                                const ZuDateTime* lastAccess);
  // A UTC file time as a local date (whole seconds); ZU_E_FILE_INVALID for
  // a date the library cannot hold.
  [[nodiscard]] virtual ZuResult FileTimeToDateTime(const FILETIME* fileTime, ZuDateTime* out);

  // Creates an empty file when none exists (a file there is left as it is).
  [[nodiscard]] static ZuResult CreateIfMissing(const ZuString& path);

 protected:
  HANDLE handle;
  void* buffer;  // freed by Close when set
  ZuSharedPtr<ZuDateTime> pendingCreationTime;
  ZuSharedPtr<ZuDateTime> pendingLastWriteTime;
  ZuSharedPtr<ZuDateTime> pendingLastAccessTime;
};

// The result code for the calling thread's errno (or for err).
[[nodiscard]] ZuResult ZuErrorFromErrno();
[[nodiscard]] ZuResult ZuErrorFromErrno(int err);
