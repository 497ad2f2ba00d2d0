// In-place patchers: single EXIF values overwritten where they stand. They
// never move data, never write outside the bytes of the entry or data they
// checked, and change nothing before every check has passed.
#include <ZuTiffTagManager.h>
#include <ZuTiffTags.h>

#include <ZuByteReader.h>
#include <ZuExifText.h>
#include <ZuMakerNote.h>
#include <ZuTiffTagData.h>

#include <cstring>
#include <string_view>
#include <vector>

namespace {

// The TIFF structure of a file: its reader (in the file's order), the header
// position and IFD0.
struct Tiff {
  explicit Tiff(ZuByteSource& source) : reader(source) {}
  ZuByteReader reader;
  uint64_t base = 0;
  // Already a source position: it is used without adding base, unlike the offsets that NextIfd and
  // ExifIfd read.
  uint64_t ifd0 = 0;
};

// The common start: a valid header, and IFD0's count inside the data.
bool Open(ZuByteSource& source, uint64_t headerPos, Tiff* tiff) {
  bool big = false;
  if (!ZuTiffTagManager::ReadHeader(source, headerPos, &big, &tiff->ifd0)) return false;
  tiff->reader.SetBigEndian(big);
  tiff->base = headerPos;
  return tiff->reader.Size() > tiff->ifd0 + 2;
}

// Searches one IFD in the byte order Open found. A typeB of 0 admits typeA alone. skipBounds is
// for values held in the entry itself and for offsets the caller checks.
bool Find(Tiff& t, uint64_t ifdPos, uint64_t base, uint16_t tag, uint16_t typeA, uint16_t typeB, uint32_t minCount,
          uint32_t maxCount, bool skipBounds, ZuTiffFileEntry* out) {
  return ZuTiffTagManager::FindEntryInFile(t.reader.Source(), ifdPos, t.reader.IsBigEndian(), base, tag, typeA, typeB,
                                           minCount, maxCount, skipBounds, out);
}

// The position of the IFD after the one at pos; 0 when there is none.
uint64_t NextIfd(Tiff& t, uint64_t pos) {
  // The next offset follows the entries: for an IFD at 8 with two entries it stands at 8 + 2 + 24
  // = 34. An unreadable count or offset also gives 0.
  uint16_t n = 0;
  uint32_t next = 0;
  if (!t.reader.ReadU16(pos, &n) || !t.reader.ReadU32(pos + 2 + 12ull * n, &next) || next == 0) return 0;
  return t.base + next;
}

// The 20-byte date field: 19 characters and a NUL.
std::vector<uint8_t> DateField(const ZuStringA& date) {
  // The vector starts as zeros and at most 19 bytes are copied, so byte 19 stays NUL even for a
  // longer text, and a shorter one is padded with NULs.
  std::vector<uint8_t> field(20, 0);
  std::memcpy(field.data(), date.GetString(), date.GetLength() < 19 ? date.GetLength() : 19);
  return field;
}

// The Exif IFD's position through IFD0's pointer.
bool ExifIfd(Tiff& t, uint64_t* pos) {
  ZuTiffFileEntry e;
  if (!Find(t, t.ifd0, t.base, kZuTagExifIfd, kZuTiffLong, kZuTiffIfd, 1, 1, true, &e)) return false;
  *pos = t.base + e.value;
  return *pos < t.reader.Size();
}

enum class MakerNoteFind { Found, PathMissing, NoSignature };

// The maker-note IFD behind the Exif IFD's MakerNote: after the signature
// (or at the data itself when allowNoSignature and there is none), with the
// base its offsets count from. Its entries must lie inside the maker note.
struct MakerNoteIfd {
  uint64_t pos = 0;
  uint64_t base = 0;
};

// The minimum count of 5 means the data cannot fit in the entry's four value bytes, so dataPos
// really points at it. A note too short for a signature is handled like one without.
MakerNoteFind FindMakerNote(Tiff& t, bool allowNoSignature, MakerNoteIfd* out) {
  uint64_t exif = 0;
  ZuTiffFileEntry mn;
  if (!ExifIfd(t, &exif) || !Find(t, exif, t.base, kZuTagMakerNote, kZuTiffUndefined, 0, 5, 65536, false, &mn))
    return MakerNoteFind::PathMissing;
  uint8_t signature[kZuMakerSignatureSize] = {};
  const bool read =
      mn.count >= kZuMakerSignatureSize && t.reader.Read(mn.dataPos, signature, sizeof signature) == ZU_OK;
  if (read && ZuMatchMakerSignature(signature) != ZuMakerSignature::None) {
    out->pos = mn.dataPos + kZuMakerSignatureSize;
    out->base = ZuMakerNoteOffsetsRelative(signature[kZuMakerSignatureLayoutByte]) ? mn.dataPos : t.base;
  } else if (allowNoSignature) {
    out->pos = mn.dataPos;
    out->base = t.base;
  } else {
    return MakerNoteFind::NoSignature;
  }
  uint16_t n = 0;
  if (!t.reader.ReadU16(out->pos, &n)) return MakerNoteFind::PathMissing;
  // Count, entries and next offset must fit in the size the MakerNote entry declares. Without a
  // signature, three entries need 0 + 2 + 36 + 4 = 42 bytes.
  if ((out->pos - mn.dataPos) + 2 + 12ull * n + 4 > mn.count) return MakerNoteFind::PathMissing;
  return MakerNoteFind::Found;
}

// When this returns false, *why tells a missing maker note from a missing entry: it stays Found
// when the directory was usable but had no match.
bool FindMakerNoteEntry(Tiff& t, bool allowNoSignature, uint16_t tag, uint16_t type, uint32_t minCount,
                        uint32_t maxCount, bool skipBounds, ZuTiffFileEntry* out, MakerNoteFind* why) {
  MakerNoteIfd ifd;
  *why = FindMakerNote(t, allowNoSignature, &ifd);
  if (*why != MakerNoteFind::Found) return false;
  return Find(t, ifd.pos, ifd.base, tag, type, 0, minCount, maxCount, skipBounds, out);
}

ZuResult RotateOne(Tiff& t, uint64_t ifdPos, int32_t quarterTurns) {
  ZuTiffFileEntry e;
  if (!Find(t, ifdPos, t.base, kZuTagOrientation, kZuTiffShort, 0, 1, 1, true, &e)) return ZU_E_IMAGE_NOT_FOUND;
  uint16_t o = 0;
  if (!t.reader.ReadU16(e.valuePos, &o)) return ZU_E_EOF;
  static const uint16_t kCycle[4] = {1, 8, 3, 6};  // a quarter turn clockwise each
  // The index of the current value in kCycle; values other than 3, 6 and 8 count as index 0. Value
  // 6 with one turn gives (3 + 1) % 4 = 0 and becomes 1; value 1 with -1 gives -1 + 4 = 3 and
  // becomes 6. The 64-bit sum cannot overflow.
  const int64_t q = o == 3 ? 2 : o == 6 ? 3 : o == 8 ? 1 : 0;
  const int64_t step = ((q + quarterTurns) % 4 + 4) % 4;  // negative turns go the other way
  return t.reader.WriteU16(e.valuePos, kCycle[step], true);
}

// The first error of IFD0 stands; IFD1's counts when it is neither success
// nor a missing entry.
ZuResult Combine(ZuResult first, ZuResult second) {
  return second != ZU_OK && second != ZU_E_IMAGE_NOT_FOUND ? second : first;
}

}  // namespace

// Takes the first entry that fits in tag, type and count, so a duplicate further on is reached
// when an earlier one is rejected. A failed read ends the search. out is written on a match only
// and may be null.
bool ZuTiffTagManager::FindEntryInFile(ZuByteSource& source, uint64_t ifdPos, bool isBigEndian, uint64_t base,
                                       uint16_t tag, uint16_t typeA, uint16_t typeB, uint32_t minCount,
                                       uint32_t maxCount, bool bSkipBoundsCheck, ZuTiffFileEntry* out) {
  ZuByteReader reader(source, isBigEndian);
  uint16_t n = 0;
  if (!reader.ReadU16(ifdPos, &n)) return false;
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t entryPos = ifdPos + 2 + 12ull * i;
    ZuTiffFileEntry e;
    uint16_t entryTag = 0;
    if (!reader.ReadU16(entryPos, &entryTag) || !reader.ReadU16(entryPos + 2, &e.type) ||
        !reader.ReadU32(entryPos + 4, &e.count) || !reader.ReadU32(entryPos + 8, &e.value))
      return false;
    if (entryTag != tag || e.count < minCount || e.count > maxCount) continue;
    if (e.type != typeA && (typeB == 0 || e.type != typeB)) continue;
    e.index = i;
    e.entryPos = entryPos;
    e.valuePos = entryPos + 8;
    e.dataPos = base + e.value;
    // This treats the value as an offset from base and tests where the data starts. A single SHORT
    // or LONG is no offset, which is why callers patching those skip the test.
    if (!bSkipBoundsCheck && e.dataPos >= reader.Size()) continue;
    if (out) *out = e;
    return true;
  }
  return false;
}

// IFD1 is turned along with IFD0 when there is one, even if IFD0 has no matching entry. That case
// still returns ZU_E_IMAGE_NOT_FOUND when IFD1 was patched.
ZuResult ZuTiffTagManager::RotateOrientationInFile(ZuByteSource& source, uint64_t headerPos, int32_t quarterTurns) {
  Tiff t(source);
  if (!Open(source, headerPos, &t)) return ZU_E_IMAGE_FORMAT;
  ZuResult r = RotateOne(t, t.ifd0, quarterTurns);
  if (const uint64_t ifd1 = NextIfd(t, t.ifd0)) r = Combine(r, RotateOne(t, ifd1, quarterTurns));
  return r;
}

ZuResult ZuTiffTagManager::SetDateTimeInFile(ZuByteSource& source, uint64_t headerPos, const ZuStringA& date) {
  Tiff t(source);
  if (!Open(source, headerPos, &t)) return ZU_E_IMAGE_FORMAT;
  // Once DateTime is overwritten it no longer matches the old maker-note date, so the answer is
  // taken first. It stays false when there is no such date, and the last step is then left out.
  bool equal = false;
  CompareMakerNoteDateInFile(source, headerPos, &equal);  // before anything changes
  const std::vector<uint8_t> field = DateField(date);
  auto setOne = [&](uint64_t ifdPos) -> ZuResult {
    ZuTiffFileEntry e;
    // Twenty bytes exceed the four value bytes, so the text sits at dataPos, and the exact count
    // means the new field covers it completely.
    if (!Find(t, ifdPos, t.base, kZuTagDateTime, kZuTiffAscii, 0, 20, 20, false, &e)) return ZU_E_IMAGE_NOT_FOUND;
    return t.reader.Write(e.dataPos, field.data(), field.size(), true);
  };
  ZuResult r = setOne(t.ifd0);
  if (const uint64_t ifd1 = NextIfd(t, t.ifd0)) r = Combine(r, setOne(ifd1));
  if (r == ZU_OK && equal) r = SetMakerNoteDateInFile(source, headerPos, date);
  return r;
}

ZuResult ZuTiffTagManager::SetDateTimeOriginalInFile(ZuByteSource& source, uint64_t headerPos, const ZuStringA& date) {
  Tiff t(source);
  if (!Open(source, headerPos, &t)) return ZU_E_IMAGE_FORMAT;
  uint64_t exif = 0;
  ZuTiffFileEntry e;
  // A picture without these has nothing to update.
  if (!ExifIfd(t, &exif) || !Find(t, exif, t.base, kZuTagDateTimeOriginal, kZuTiffAscii, 0, 20, 20, false, &e))
    return ZU_OK;
  const std::vector<uint8_t> field = DateField(date);
  return t.reader.Write(e.dataPos, field.data(), field.size(), true);
}

ZuResult ZuTiffTagManager::SetMakerNoteDateInFile(ZuByteSource& source, uint64_t headerPos, const ZuStringA& date) {
  Tiff t(source);
  ZuTiffFileEntry e;
  MakerNoteFind why;
  if (!Open(source, headerPos, &t) ||
      !FindMakerNoteEntry(t, false, 0x3000, kZuTiffUndefined, 72, 0x40000000, false, &e, &why))
    return ZU_E_IMAGE_NOT_FOUND;
  const std::vector<uint8_t> field = DateField(date);
  // The date takes bytes 6 to 25 of the block; the minimum count of 72 asked for above leaves room
  // for it.
  return t.reader.Write(e.dataPos + 6, field.data(), field.size(), false);
}

// The return value says that the block exists and can be read; equality goes to outEqual alone.
// All 20 bytes are compared, whereas CompareMakerNoteDate stops at the first NUL.
bool ZuTiffTagManager::CompareMakerNoteDateInFile(ZuByteSource& source, uint64_t headerPos, bool* outEqual) {
  if (outEqual) *outEqual = false;
  Tiff t(source);
  ZuTiffFileEntry e;
  MakerNoteFind why;
  if (!Open(source, headerPos, &t) ||
      !FindMakerNoteEntry(t, false, 0x3000, kZuTiffUndefined, 72, 0x40000000, false, &e, &why))
    return false;
  char block[72];
  if (t.reader.Read(e.dataPos, block, sizeof block) != ZU_OK) return false;
  ZuTiffFileEntry dt;
  char dateTime[20];
  if (outEqual && Find(t, t.ifd0, t.base, kZuTagDateTime, kZuTiffAscii, 0, 20, 20, false, &dt) &&
      t.reader.Read(dt.dataPos, dateTime, sizeof dateTime) == ZU_OK)
    *outEqual = ZuEqualsIgnoreAsciiCase(std::string_view(dateTime, 20), std::string_view(block + 6, 20));
  return true;
}

// One LONG lives in the entry itself, so it is written at valuePos, and a bounds check would
// misread it as an offset.
ZuResult ZuTiffTagManager::SetMakerNote2002InFile(ZuByteSource& source, uint64_t headerPos, const uint32_t* value,
                                                  bool bAllowNoSignature) {
  if (!value) return ZU_E_INVALID_ARG;
  Tiff t(source);
  if (!Open(source, headerPos, &t)) return ZU_E_IMAGE_FORMAT;
  ZuTiffFileEntry e;
  MakerNoteFind why;
  if (!FindMakerNoteEntry(t, bAllowNoSignature, 0x2002, kZuTiffLong, 1, 1, true, &e, &why)) return ZU_E_IMAGE_NOT_FOUND;
  return t.reader.WriteU32(e.valuePos, *value, true);
}

// Writes count and value field together: length goes to entryPos + 4 and offset to entryPos + 8,
// while tag and type stay.
ZuResult ZuTiffTagManager::SetMakerNote2001InFile(ZuByteSource& source, uint32_t offset, uint32_t length) {
  Tiff t(source);
  if (!Open(source, 12, &t)) return ZU_E_IMAGE_FORMAT;
  ZuTiffFileEntry e;
  MakerNoteFind why;
  if (!FindMakerNoteEntry(t, false, 0x2001, kZuTiffUndefined, 0, 0x40000000, true, &e, &why))
    return ZU_E_IMAGE_NOT_FOUND;
  uint32_t fields[2] = {t.reader.Order32(length), t.reader.Order32(offset)};
  return t.reader.Write(e.entryPos + 4, fields, sizeof fields, true);
}

// IFD0 is edited in memory and written back at its old size, so nothing behind it moves, and the
// data the pointer led to stays in the file.
ZuResult ZuTiffTagManager::RemoveGpsPointerInFile(ZuByteSource& source, uint64_t headerPos) {
  Tiff t(source);
  uint16_t n = 0;
  if (!Open(source, headerPos, &t) || !t.reader.ReadU16(t.ifd0, &n) || n > 1000) return ZU_E_IMAGE_FORMAT;
  if (n == 0) return ZU_OK;
  // Count, entries and next offset.
  std::vector<uint8_t> ifd(12ull * n + 6);
  const ZuResult read = t.reader.Read(t.ifd0, ifd.data(), ifd.size());
  if (read != ZU_OK) return read;
  uint32_t kept = n;
  // Going from the last entry down, a removal shifts entries already looked at, so the remaining
  // indexes still hold and duplicates go as well.
  for (uint32_t i = n; i-- > 0;) {
    uint8_t* entry = ifd.data() + 2 + 12 * i;
    uint16_t tag;
    std::memcpy(&tag, entry, 2);
    if (t.reader.Order16(tag) != kZuTagGpsIfd) continue;
    // Later entries and the next offset move forward by one entry.
    std::memmove(entry, entry + 12, ifd.size() - (2 + 12 * (i + 1)));
    --kept;
  }
  if (kept == n) return ZU_OK;
  const uint16_t count = t.reader.Order16(static_cast<uint16_t>(kept));
  std::memcpy(ifd.data(), &count, 2);
  // Clears what the shift left behind. With three entries and one removed, the next offset ends at
  // 2 + 24 + 4 = 30, and bytes 30 to 41 become zero.
  std::memset(ifd.data() + 2 + 12 * kept + 4, 0, 12ull * (n - kept));
  return t.reader.Write(t.ifd0, ifd.data(), ifd.size(), false);
}
