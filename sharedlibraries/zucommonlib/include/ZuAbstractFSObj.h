// ZuAbstractFSObj: the root of the library's file-system objects (files,
// memory streams, directories, volumes): a path and a fixed set of queries.
// Objects of this family are usually held through ZuSharedPtr.
#pragma once

#include <ZuDateTime.h>
#include <ZuResult.h>
#include <ZuString.h>

#include <cstdint>

class ZuAbstractFSObj {
 public:
  ZuAbstractFSObj() = default;
  ZuAbstractFSObj(const ZuAbstractFSObj&) = delete;
  ZuAbstractFSObj& operator=(const ZuAbstractFSObj&) = delete;
  virtual ~ZuAbstractFSObj();

  [[nodiscard]] virtual ZuResult SetPath(const ZuString& newPath);
  virtual ZuString GetPath() const;
  virtual ZuString GetDisplayName() = 0;
  // -1 when the size cannot be read.
  virtual int64_t GetSize() = 0;
  // A null pointer: that time is not wanted.
  [[nodiscard]] virtual ZuResult GetTimes(ZuDateTime* creation, ZuDateTime* lastWrite, ZuDateTime* lastAccess) = 0;
  // One time each; a failure gives an invalid date.
  virtual ZuDateTime GetCreationTime();
  virtual ZuDateTime GetLastWriteTime();
  virtual ZuDateTime GetLastAccessTime();
  // ZU_E_NOT_SUPPORTED unless the object can set times.
  [[nodiscard]] virtual ZuResult SetTimes(const ZuDateTime* creation, const ZuDateTime* lastWrite,
                                          const ZuDateTime* lastAccess);
  virtual bool IsReadOnly() = 0;
  virtual bool IsHidden() = 0;
  // The wanted times (GetTimes), then the size when no error occurred;
  // returns the first error.
  [[nodiscard]] virtual ZuResult GetInfo(ZuDateTime* creation, ZuDateTime* lastWrite, ZuDateTime* lastAccess,
                                         uint64_t* size);
  virtual bool IsFile() = 0;
  virtual bool IsDirectory() = 0;

 protected:
  ZuString path;
};

// Fetches the path of any file-system object into out.
void ZuGetFSObjPath(const ZuAbstractFSObj& object, ZuString& out);
