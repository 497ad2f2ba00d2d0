/*
 * Keeps the path of a file system object and answers questions about its times and size through
 * GetTimes and GetSize. The three single-time getters pass null for the times they don't want and
 * drop the result code.
 */
#include <ZuAbstractFSObj.h>

ZuAbstractFSObj::~ZuAbstractFSObj() = default;

ZuResult ZuAbstractFSObj::SetPath(const ZuString& newPath) {
  path = newPath;
  return ZU_OK;
}

ZuString ZuAbstractFSObj::GetPath() const { return path; }

ZuDateTime ZuAbstractFSObj::GetCreationTime() {
  ZuDateTime time;
  GetTimes(&time, nullptr, nullptr);
  return time;
}

ZuDateTime ZuAbstractFSObj::GetLastWriteTime() {
  ZuDateTime time;
  GetTimes(nullptr, &time, nullptr);
  return time;
}

ZuDateTime ZuAbstractFSObj::GetLastAccessTime() {
  ZuDateTime time;
  GetTimes(nullptr, nullptr, &time);
  return time;
}

ZuResult ZuAbstractFSObj::SetTimes(const ZuDateTime*, const ZuDateTime*, const ZuDateTime*) {
  return ZU_E_NOT_SUPPORTED;
}

// A null argument means that value is not wanted. With all three times null GetTimes is not
// called, and when it fails *size stays unwritten.
ZuResult ZuAbstractFSObj::GetInfo(ZuDateTime* creation, ZuDateTime* lastWrite, ZuDateTime* lastAccess, uint64_t* size) {
  ZuResult result = ZU_OK;
  if (creation || lastWrite || lastAccess) result = GetTimes(creation, lastWrite, lastAccess);
  if (size && result == ZU_OK) *size = static_cast<uint64_t>(GetSize());
  return result;
}

void ZuGetFSObjPath(const ZuAbstractFSObj& object, ZuString& out) { out = object.GetPath(); }
