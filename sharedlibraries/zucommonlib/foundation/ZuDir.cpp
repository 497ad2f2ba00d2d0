/*
 * Walks one folder through a platform find handle and reports its size, child count, emptiness,
 * times, attributes and disk space. FindFirst stores the filters and leaves the first passing
 * entry in findData; FindNext wraps that entry in an object and calls Advance to load the one
 * after it. searchEnded tells whether findData still holds an entry to hand out. An object has
 * room for one search, so GetSize, GetChildCount and IsEmpty end a search the caller has running
 * on the same folder.
 */
#include <ZuDir.h>
#include <ZuFile.h>
#include <ZuFileOperation.h>
#include <ZuPath.h>

#include <win32/diskspace.h>
#include <win32/file.h>
#include <win32/systime.h>
#include <win32/wcrt.h>

#include <new>
#include <string>

namespace {

// Folds one code unit at a time, so the length stays the same and Passes can compare by size and
// position.
std::u16string Folded(const char16_t* text, size_t length) {
  std::u16string out(text, length);
  for (auto& c : out) c = win32::ToUpper(c);
  return out;
}

}  // namespace

int64_t ZuAbstractDir::GetSize() {
  if (FindFirst(ZuFind_Directories | ZuFind_Files, ZuString()) != ZU_OK) return -1;
  int64_t total = 0;
  // Subfolders are entries too, and their own GetSize walks them, so the sum covers the whole
  // tree.
  while (ZuSharedPtr<ZuAbstractFSObj> entry = FindNext()) {
    const int64_t size = entry->GetSize();
    // An entry that cannot be measured answers -1, which must not be taken off the total.
    if (size > 0) total += size;
  }
  FindClose();
  return total;
}

uint64_t ZuAbstractDir::GetChildCount(bool recursive) {
  if (FindFirst(ZuFind_Directories | ZuFind_Files, ZuString()) != ZU_OK) return 0;
  uint64_t count = 0;
  while (ZuSharedPtr<ZuAbstractFSObj> entry = FindNext()) {
    ++count;
    if (recursive && entry->IsDirectory()) {
      // The subfolder itself was counted above, so one holding two files adds 3 in all.
      if (auto* folder = dynamic_cast<ZuAbstractDir*>(entry.Get())) count += folder->GetChildCount(true);
    }
  }
  FindClose();
  return count;
}

bool ZuAbstractDir::IsEmpty() {
  // A folder that cannot be listed counts as not empty, so false does not prove that there are
  // entries.
  if (FindFirst(ZuFind_Directories | ZuFind_Files, ZuString()) != ZU_OK) return false;
  const bool empty = !FindNext();
  FindClose();
  return empty;
}

bool ZuAbstractDir::MatchesKind(bool isDirectory, const char16_t*) {
  return isDirectory ? (kindMask & ZuFind_Directories) != 0 : (kindMask & ZuFind_Files) != 0;
}

ZuDir::ZuDir(const ZuString& newPath) { path = newPath; }

ZuDir::~ZuDir() {
  if (findHandle != INVALID_HANDLE_VALUE) ::FindClose(findHandle);
}

// FindNext marks folders that are reparse points. Counting those as 0 keeps a recursive walk from
// leaving the tree or circling through a link to a parent.
int64_t ZuDir::GetSize() { return linkedFolder_ ? 0 : ZuAbstractDir::GetSize(); }

uint64_t ZuDir::GetChildCount(bool recursive) { return linkedFolder_ ? 0 : ZuAbstractDir::GetChildCount(recursive); }

ZuString ZuDir::GetDisplayName() { return ZuPathGetFileTitle(path); }

ZuResult ZuDir::GetTimes(ZuDateTime* creation, ZuDateTime* lastWrite, ZuDateTime* lastAccess) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.GetString(), GetFileExInfoStandard, &data)) return ZU_E_FILE_NOT_FOUND;
  auto convert = [](const FILETIME& time, ZuDateTime* out) {
    if (out == nullptr) return;
    FILETIME local{};
    SYSTEMTIME fields{};
    if (FileTimeToLocalFileTime(&time, &local) && FileTimeToSystemTime(&local, &fields)) {
      out->SetDateTime(fields.wYear, fields.wMonth, fields.wDay, fields.wHour, fields.wMinute, fields.wSecond);
    }
  };
  convert(data.ftCreationTime, creation);
  convert(data.ftLastWriteTime, lastWrite);
  convert(data.ftLastAccessTime, lastAccess);
  return ZU_OK;
}

bool ZuDir::IsReadOnly() {
  const DWORD attributes = GetFileAttributesW(path.GetString());
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing folder would
  // look read-only.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

bool ZuDir::IsHidden() { return ZuFileOperation::IsHidden(path); }

bool ZuDir::Passes(const WIN32_FIND_DATAW& entry) const {
  const std::u16string name(entry.cFileName);
  const bool isDirectory = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // Handing these out would send the recursive walks round in circles and keep IsEmpty from ever
  // being true.
  if (isDirectory && (name == u"." || name == u"..")) return false;
  if (!const_cast<ZuDir*>(this)->MatchesKind(isDirectory, entry.cFileName)) return false;
  // Without a match flag the name filter is ignored, even when one was given.
  if (matchKind_ == 0) return true;
  const std::u16string folded = Folded(name.data(), name.size());
  const std::u16string filter = Folded(nameFilter.GetString(), static_cast<size_t>(nameFilter.GetLength()));
  switch (matchKind_) {
    case ZuFind_Prefix: return folded.compare(0, filter.size(), filter) == 0;
    case ZuFind_Suffix:
      // The size test comes first because the subtraction below is unsigned and would wrap for a
      // name shorter than the filter.
      return folded.size() >= filter.size() &&
             folded.compare(folded.size() - filter.size(), filter.size(), filter) == 0;
    case ZuFind_Contains: return folded.find(filter) != std::u16string::npos;
    default: return folded == filter;
  }
}

void ZuDir::Advance() {
  while (FindNextFileW(findHandle, &findData)) {
    if (Passes(findData)) return;
  }
  searchEnded = 1;
}

ZuResult ZuDir::FindFirst(uint32_t flags, const ZuString& name) {
  FindClose();
  kindMask = flags;
  nameFilter = name;
  nameFilterLength = static_cast<uint32_t>(name.GetLength());
  // One kind of match applies per search; with several flags set, prefix wins over suffix, then
  // contains, then exact.
  matchKind_ = (flags & ZuFind_Prefix)     ? static_cast<uint32_t>(ZuFind_Prefix)
               : (flags & ZuFind_Suffix)   ? ZuFind_Suffix
               : (flags & ZuFind_Contains) ? ZuFind_Contains
               : (flags & ZuFind_Exact)    ? ZuFind_Exact
                                           : 0u;
  // Set before the search starts, so that FindNext returns null after a failed or empty one.
  searchEnded = 1;
  findHandle = FindFirstFileW(ZuPathCombine(path, u"*").GetString(), &findData);
  if (findHandle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A folder with nothing in it at all is simply empty.
    if (error == ERROR_FILE_NOT_FOUND && ZuFileOperation::IsDirectory(path)) return ZU_OK;
    return ZuErrorFromWin32Failure(error, ZU_E_FAIL);
  }
  searchEnded = 0;
  // The platform has already filled findData with the first entry; it is skipped only if the
  // filters refuse it.
  if (!Passes(findData)) Advance();
  return ZU_OK;
}

// Null means the end of the search, but also a failed allocation. In that case Advance has not
// run, and the next call tries the same entry again.
ZuSharedPtr<ZuAbstractFSObj> ZuDir::FindNext() {
  if (searchEnded) return ZuSharedPtr<ZuAbstractFSObj>();
  const ZuString child = ZuPathCombine(path, ZuString(findData.cFileName));
  ZuSharedPtr<ZuAbstractFSObj> entry;
  try {
    if (findData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      auto* folder = new ZuDir(child);
      folder->linkedFolder_ = (findData.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      entry = ZuSharedPtr<ZuAbstractFSObj>(folder);
    } else {
      entry = ZuSharedPtr<ZuAbstractFSObj>(new ZuFile(child));
    }
  } catch (const std::bad_alloc&) {
    return ZuSharedPtr<ZuAbstractFSObj>();
  }
  // Overwrites findData, so it must come after the child's path and attributes have been used.
  Advance();
  return entry;
}

// Answers ZU_E_INVALID_HANDLE when no search is open, which FindFirst ignores when it calls this
// to clear an earlier search.
ZuResult ZuDir::FindClose() {
  if (findHandle == INVALID_HANDLE_VALUE) return ZU_E_INVALID_HANDLE;
  const BOOL closed = ::FindClose(findHandle);
  findHandle = INVALID_HANDLE_VALUE;
  searchEnded = 1;
  return closed ? ZU_OK : ZuErrorFromWin32Failure(GetLastError(), ZU_E_FAIL);
}

// The search is not taken over: two objects holding the same find handle would both close it.
void ZuDir::Assign(const ZuDir& other) {
  FindClose();
  path = other.path;
  clusterSize = other.clusterSize;
}

uint64_t ZuDir::GetTotalBytes() {
  ULARGE_INTEGER total{};
  return GetDiskFreeSpaceExW(path.GetString(), nullptr, &total, nullptr) ? total.QuadPart : UINT64_MAX;
}

uint64_t ZuDir::GetUsedBytes() {
  ULARGE_INTEGER total{}, free{};
  if (!GetDiskFreeSpaceExW(path.GetString(), nullptr, &total, &free)) return UINT64_MAX;
  return total.QuadPart - free.QuadPart;
}

// Asks for the bytes available to the caller, which a disk quota can make smaller than the free
// space of the volume.
uint64_t ZuDir::GetFreeBytes() {
  ULARGE_INTEGER available{};
  return GetDiskFreeSpaceExW(path.GetString(), &available, nullptr, nullptr) ? available.QuadPart : UINT64_MAX;
}

uint32_t ZuDir::GetClusterSize() {
  if (clusterSize != 0) return clusterSize;
  // The fallback of 4096 is stored before the query, so a failed query is remembered as well and
  // not repeated.
  clusterSize = 0x1000;
  DWORD sectorsPerCluster = 0, bytesPerSector = 0;
  if (!path.IsEmpty() && GetDiskFreeSpaceW(path.GetString(), &sectorsPerCluster, &bytesPerSector, nullptr, nullptr) &&
      sectorsPerCluster * bytesPerSector != 0) {
    clusterSize = sectorsPerCluster * bytesPerSector;
  }
  return clusterSize;
}

uint64_t ZuDir::GetAllocatedSize(uint64_t bytes) {
  if (bytes == 0) return 0;
  const uint64_t cluster = GetClusterSize();
  // Rounds up to whole clusters. With 4096-byte clusters, 4096 bytes give 4095 / 4096 + 1 = 1
  // cluster and 4097 give 2, or 8192 bytes. Zero is handled above because bytes - 1 would wrap.
  return ((bytes - 1) / cluster + 1) * cluster;
}
