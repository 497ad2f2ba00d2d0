// Directories: ZuAbstractDir, the enumeration interface with its recursive
// size and counts, and ZuDir over the platform's directory search.
//
// FindFirst flags: ZuFind_Directories and ZuFind_Files choose the kinds
// returned; one name match may be added (prefix, suffix, contains or exact;
// when several are given the first of prefix, suffix, contains, exact wins),
// none matching every name. Names are matched as text, without regard to
// case: '*' and '?' in the name are ordinary characters. "." and ".." never
// appear. An existing folder without matching entries gives an empty
// enumeration; a missing one ZU_E_PATH_NOT_FOUND.
//
// A folder has one search at a time: FindFirst, GetSize, GetChildCount,
// IsEmpty and Assign end a running one. Linked folders (symbolic links) are
// listed but never descended into by the recursive size and count.
#pragma once

#include <ZuAbstractFSObj.h>
#include <ZuSharedPtr.h>

#include <win32/find.h>

#include <cstdint>

enum : uint32_t {
  ZuFind_Directories = 0x1,
  ZuFind_Files = 0x2,
  ZuFind_Exact = 0x100,
  ZuFind_Prefix = 0x200,
  ZuFind_Suffix = 0x400,
  ZuFind_Contains = 0x800,
};

class ZuAbstractDir : public ZuAbstractFSObj {
 public:
  ZuAbstractDir() = default;

  // The total size of the files at every depth; -1 when the folder cannot be
  // listed.
  int64_t GetSize() override;
  bool IsFile() override { return false; }
  bool IsDirectory() override { return true; }

  [[nodiscard]] virtual ZuResult FindFirst(uint32_t flags, const ZuString& name) = 0;
  // Null at the end.
  virtual ZuSharedPtr<ZuAbstractFSObj> FindNext() = 0;
  [[nodiscard]] virtual ZuResult FindClose() = 0;
  // 0 when the folder cannot be listed.
  virtual uint64_t GetChildCount(bool recursive);
  // False when the folder cannot be listed.
  virtual bool IsEmpty();
  // By kind only: the name is matched by FindFirst's filter.
  virtual bool MatchesKind(bool isDirectory, const char16_t* name);

 protected:
  uint32_t kindMask = ZuFind_Directories | ZuFind_Files;
  ZuString nameFilter;
  uint32_t nameFilterLength = 0;
};

class ZuDir : public ZuAbstractDir {
 public:
  // The path as given; a trailing separator is allowed.
  explicit ZuDir(const ZuString& path);
  ~ZuDir() override;

  int64_t GetSize() override;
  ZuString GetDisplayName() override;
  // ZU_E_FILE_NOT_FOUND when the folder's times cannot be read.
  [[nodiscard]] ZuResult GetTimes(ZuDateTime* creation, ZuDateTime* lastWrite, ZuDateTime* lastAccess) override;
  bool IsReadOnly() override;
  bool IsHidden() override;
  [[nodiscard]] ZuResult FindFirst(uint32_t flags, const ZuString& name) override;
  ZuSharedPtr<ZuAbstractFSObj> FindNext() override;
  [[nodiscard]] ZuResult FindClose() override;
  uint64_t GetChildCount(bool recursive) override;

  virtual void Assign(const ZuDir& other);
  // Space of the folder's file system; -1 (all bits set) on failure.
  virtual uint64_t GetTotalBytes();
  virtual uint64_t GetUsedBytes();
  virtual uint64_t GetFreeBytes();
  // Rounded up to whole clusters.
  virtual uint64_t GetAllocatedSize(uint64_t bytes);

  // The file system's cluster size, 4096 when it cannot be learnt; cached.
  uint32_t GetClusterSize();

 protected:
  HANDLE findHandle = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW findData{};
  uint32_t searchEnded = 1;
  uint32_t clusterSize = 0;

 private:
  bool Passes(const WIN32_FIND_DATAW& entry) const;
  void Advance();
  bool linkedFolder_ = false;  // reached through a symbolic link
  uint32_t matchKind_ = 0;
};
