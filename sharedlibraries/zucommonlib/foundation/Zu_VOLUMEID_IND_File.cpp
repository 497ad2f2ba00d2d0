/*
 * Reads nine bytes as soon as the path is set and keeps them as an 18-digit lowercase hex text,
 * which is handed out only when the last load read all nine and closed the file without error.
 */
#include <Zu_VOLUMEID_IND_File.h>

Zu_VOLUMEID_IND_File::Zu_VOLUMEID_IND_File(const ZuString& newPath) { (void)SetFilePath(newPath); }

ZuResult Zu_VOLUMEID_IND_File::SetFilePath(const ZuString& newPath) {
  const ZuResult set = ZuFile::SetFilePath(newPath);
  if (set != ZU_OK) return set;
  return Load();
}

ZuResult Zu_VOLUMEID_IND_File::Load() {
  valid = false;
  id = u"";
  lastResult = Open(1, 1);
  if (lastResult != ZU_OK) return lastResult;
  uint8_t bytes[9] = {};
  uint64_t done = 0;
  lastResult = Read(bytes, sizeof(bytes), &done);
  if (lastResult == ZU_OK && done == sizeof(bytes)) {
    ZuString text;
    // The high half goes first and zero halves are kept: 0x0A becomes "0a".
    for (uint8_t b : bytes) text.AppendFormat(u"%01x%01x", b >> 4, b & 0xF);
    id = text;
    valid = true;
  }
  const ZuResult closed = Close();
  if (lastResult == ZU_OK && closed != ZU_OK) {
    lastResult = closed;
    valid = false;
    id = u"";
  }
  return lastResult;
}

bool Zu_VOLUMEID_IND_File::IsValid() { return valid; }

ZuString Zu_VOLUMEID_IND_File::GetID() { return valid ? id : ZuString(u""); }
