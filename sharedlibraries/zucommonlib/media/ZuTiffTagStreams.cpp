// The tag manager on streams: loading, storing and the in-place patchers on
// a ZuAbstractFile, through the one bounded reader over the stream.
#include <ZuTiffTagManager.h>

#include <ZuImageStreams.h>
#include <ZuTiffTagData.h>

namespace {

// The date text of a patch; empty for an invalid date.
bool ExifDate(const ZuDateTime& date, ZuStringA* out) {
  *out = ZuTiffTagManager::FormatExifDate(date);
  // A full text such as 2008:07:01 12:30:45 has 10 + 1 + 8 = 19 characters. The patchers below
  // rely on this test to turn down a date before they touch the file.
  return out->GetLength() == 19;
}

}  // namespace

// The current stream position is taken as the position of the TIFF header. When it cannot be told,
// the old tree is still closed, as the other Load does on its failures.
bool ZuTiffTagManager::Load(ZuAbstractFile& stream, uint32_t makerNoteMode) {
  const int64_t base = stream.Tell();
  if (base < 0) {
    Close();
    return false;
  }
  ZuStreamByteSource source(stream);
  return Load(source, static_cast<uint64_t>(base), makerNoteMode);
}

// Builds the whole structure in memory and writes it in one call. The result is how far the stream
// position moved, not the size of the buffer, so a short write shows as a smaller number and a
// failed one as 0.
uint32_t ZuTiffTagManager::Store(ZuAbstractFile& stream) {
  if (!root) return 0;
  std::vector<uint8_t> bytes;
  Store(bytes);
  const int64_t start = stream.Tell();
  if (start < 0) return 0;
  (void)stream.Write(bytes.data(), bytes.size(), nullptr);
  const int64_t end = stream.Tell();
  return end > start ? static_cast<uint32_t>(end - start) : 0;
}

// Gives an empty text for an invalid date or one that does not split, which ExifDate recognises by
// its length.
ZuStringA ZuTiffTagManager::FormatExifDate(const ZuDateTime& date) {
  ZuDateTime::Fields f{};
  if (!date.IsValid() || !ZuDateTime::SplitDate(date.GetDATE(), &f)) return ZuStringA();
  return FormatExifDate(f.year, f.month, f.day, f.hour, f.minute, f.second);
}

// Returns the position of the entry's data, or 0 when nothing matches. outIndex may be null and is
// left unchanged when no entry is found.
uint64_t ZuTiffTagManager::FindEntryInFile(ZuAbstractFile& stream, uint64_t ifdPos, bool isBigEndian, uint64_t base,
                                           uint16_t tag, uint16_t typeA, uint16_t typeB, uint32_t minCount,
                                           uint32_t maxCount, bool bSkipBoundsCheck, uint32_t* outIndex) {
  ZuStreamByteSource source(stream);
  ZuTiffFileEntry e;
  if (!FindEntryInFile(source, ifdPos, isBigEndian, base, tag, typeA, typeB, minCount, maxCount, bSkipBoundsCheck, &e))
    return 0;
  if (outIndex) *outIndex = e.index;
  return e.dataPos;
}

// Like the other stream overloads here, this wraps the stream in a byte source that lives for the
// one call and leaves the work to the overload on ZuByteSource.
ZuResult ZuTiffTagManager::RotateOrientationInFile(ZuAbstractFile& stream, uint64_t headerPos, int32_t quarterTurns) {
  ZuStreamByteSource source(stream);
  return RotateOrientationInFile(source, headerPos, quarterTurns);
}

// The text is made first, so an invalid date leaves the source untouched. The file time follows
// only a successful patch, and a failure to set it does not change the result.
ZuResult ZuTiffTagManager::SetDateTimeInFile(ZuByteSource& source, uint64_t headerPos, const ZuDateTime& date,
                                             bool bSetFileTime) {
  ZuStringA text;
  if (!ExifDate(date, &text)) return ZU_E_INVALID_ARG;
  const ZuResult r = SetDateTimeInFile(source, headerPos, text);
  if (r == ZU_OK && bSetFileTime) (void)source.SetLastWriteTime(date);
  return r;
}

ZuResult ZuTiffTagManager::SetDateTimeInFile(ZuAbstractFile& stream, uint64_t headerPos, const ZuDateTime& date,
                                             bool bSetFileTime) {
  ZuStreamByteSource source(stream);
  return SetDateTimeInFile(source, headerPos, date, bSetFileTime);
}

// The date is checked before the stream is wrapped, so an invalid one returns without any access
// to the file.
ZuResult ZuTiffTagManager::SetDateTimeOriginalInFile(ZuAbstractFile& stream, uint64_t headerPos,
                                                     const ZuDateTime& date) {
  ZuStringA text;
  if (!ExifDate(date, &text)) return ZU_E_INVALID_ARG;
  ZuStreamByteSource source(stream);
  return SetDateTimeOriginalInFile(source, headerPos, text);
}

ZuResult ZuTiffTagManager::SetMakerNoteDateInFile(ZuAbstractFile& stream, uint64_t headerPos, const ZuDateTime& date) {
  ZuStringA text;
  if (!ExifDate(date, &text)) return ZU_E_INVALID_ARG;
  ZuStreamByteSource source(stream);
  return SetMakerNoteDateInFile(source, headerPos, text);
}

// The comparison itself is done by the overload on the byte source, which reports through
// outEqual.
bool ZuTiffTagManager::CompareMakerNoteDateInFile(ZuAbstractFile& stream, uint64_t headerPos, bool* outEqual) {
  ZuStreamByteSource source(stream);
  return CompareMakerNoteDateInFile(source, headerPos, outEqual);
}

ZuResult ZuTiffTagManager::SetMakerNote2002InFile(ZuAbstractFile& stream, uint64_t headerPos, const uint32_t* value,
                                                  bool bAllowNoSignature) {
  ZuStreamByteSource source(stream);
  return SetMakerNote2002InFile(source, headerPos, value, bAllowNoSignature);
}

// Takes no header position, unlike its neighbours: offset and length are handed on just as given.
ZuResult ZuTiffTagManager::SetMakerNote2001InFile(ZuAbstractFile& stream, uint32_t offset, uint32_t length) {
  ZuStreamByteSource source(stream);
  return SetMakerNote2001InFile(source, offset, length);
}

ZuResult ZuTiffTagManager::RemoveGpsPointerInFile(ZuAbstractFile& stream, uint64_t headerPos) {
  ZuStreamByteSource source(stream);
  return RemoveGpsPointerInFile(source, headerPos);
}

// The stream must stand at the value field of the entry, since its position is taken as valuePos.
// bSwap serves twice, as the byte order of the reader and as the flag passed to CreateFromReader.
// A position that cannot be told gives null.
ZuTiffTagDataBase* ZuTiffTagDataBase::CreateFromStream(uint16_t tag, uint16_t type, uint32_t count, uint64_t base,
                                                       ZuAbstractFile& stream, bool bSwap) {
  const int64_t valuePos = stream.Tell();
  if (valuePos < 0) return nullptr;
  ZuStreamByteSource source(stream);
  ZuByteReader reader(source, bSwap);
  return CreateFromReader(tag, type, count, base, reader, static_cast<uint64_t>(valuePos), bSwap);
}
