/*
 * Stores an identity text in a file of exactly 128 bytes, padded with zeros. ReadID rejects other
 * sizes, and WriteID creates a fresh GUID text and hands it back only once it is on file.
 */
#include <ZuVIDFile.h>

#include <ZuStringA.h>
#include <ZuSystem.h>

#include <win32/copyfile.h>
#include <win32/file.h>

#include <cstring>

namespace {
constexpr uint64_t kSize = 128;
}

ZuResult ZuVIDFile::ReadID(ZuString& id) {
  id = u"";
  ZuResult result = Open(1, 1);
  if (result != ZU_OK) return result;
  // One byte more than the record, so that a longer file shows.
  char bytes[kSize + 1] = {};
  uint64_t done = 0;
  result = Read(bytes, sizeof(bytes), &done);
  // Asking for 129 bytes makes a valid file end early, so ZU_E_EOF is accepted here and the count
  // of 128 decides.
  if (result == ZU_E_EOF || result == ZU_OK) result = done == kSize ? ZU_OK : ZU_E_FILE_INVALID;
  const ZuResult closed = Close();
  if (result == ZU_OK) result = closed;
  if (result != ZU_OK) return result;
  id = ZuString(ZuStringA(std::string(bytes, strnlen(bytes, kSize)).c_str()));
  return ZU_OK;
}

ZuResult ZuVIDFile::WriteID(ZuString& id) {
  const ZuString target = GetFilePath();
  const ZuString made = ZuCreateGUIDString();
  if (made.IsEmpty()) return ZU_E_FAIL;
  const ZuStringA text(made);
  char bytes[kSize] = {};
  std::memcpy(bytes, text.GetString(), static_cast<size_t>(text.GetLength()) < kSize ? text.GetLength() : kSize);

  // The record is written beside the target and moved over it afterwards, so a failed write leaves
  // an existing record intact.
  ZuFile temporary(target + u".new");
  ZuResult result = temporary.Open(2, 1);
  if (result != ZU_OK) return result;
  uint64_t done = 0;
  result = temporary.Write(bytes, kSize, &done);
  const ZuResult closed = temporary.Close();
  if (result == ZU_OK) result = closed;
  if (result == ZU_OK &&
      !MoveFileExW(temporary.GetFilePath().GetString(), target.GetString(), MOVEFILE_REPLACE_EXISTING))
    result = ZU_E_FILE;
  if (result != ZU_OK) {
    DeleteFileW(temporary.GetFilePath().GetString());
    return result;
  }
  id = made;
  return ZU_OK;
}
