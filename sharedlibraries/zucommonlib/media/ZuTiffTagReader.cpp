// Reading the tag tree from TIFF data.
#include <ZuTiffTagManager.h>

#include <ZuByteReader.h>
#include <ZuMakerNote.h>
#include <ZuTiffTagData.h>
#include <ZuTiffTagIFD.h>

#include <new>
#include <unordered_set>

namespace {

// One Load: the reader, the positions of the IFDs read so far and the budget
// that bounds the tree.
class TreeReader {
 public:
  // manager receives the 0x2001 findings of ReadIfd; the IFDs themselves go to the caller's
  // objects.
  TreeReader(ZuTiffTagManager& manager, ZuByteReader& reader, uint64_t tiffBase, uint32_t mode)
      : manager(manager), reader(reader), tiffBase(tiffBase), mode(mode) {}

  // Claims the IFD at pos; false when it was read before or the tree is full.
  bool Enter(uint64_t pos) {
    // The limit is tested first, so a full tree records no further positions. Main IFDs and
    // sub-IFDs share the set, so a sub-IFD offset that leads back to a main IFD is refused too.
    if (ifdCount >= kZuTiffMaxIfds || !visited.insert(pos).second) return false;
    ++ifdCount;
    return true;
  }

  // Offsets inside the IFD count from base, while pos and *next are absolute positions; *next is 0
  // when the chain ends. On false the tags read so far stay in ifd, and the caller decides whether
  // to keep them.
  bool ReadIfd(ZuTiffTagIFD& ifd, uint64_t base, uint64_t pos, uint64_t* next, uint32_t depth);

 private:
  // What the 0x927C entry of one IFD revealed, carried from the entry loop to ReadSubIfds. With
  // None the note is read as an IFD that has no signature in front.
  struct MakerNoteEntry {
    ZuMakerSignature signature = ZuMakerSignature::None;
    uint8_t layoutByte = 0;
  };

  // A maker note kept as bytes, with its layout when one is found: then its
  // bytes reach as far as its references do.
  ZuTiffTagDataBase* WithLayout(ZuTiffTagDataBase* data, uint64_t base, uint64_t valuePos);

  void ReadSubIfds(ZuTiffTagIFD& ifd, uint64_t base, uint64_t pos, const MakerNoteEntry& mn, uint32_t depth);

  ZuTiffTagManager& manager;
  ZuByteReader& reader;
  // Stays at the TIFF header, while the base passed to ReadIfd can move to the signature of a
  // maker note.
  const uint64_t tiffBase;
  const uint32_t mode;
  std::unordered_set<uint64_t> visited;
  uint32_t ifdCount = 0;
  // Runs over the whole tree, so the limit also holds for many small IFDs together.
  uint32_t entryCount = 0;
  uint64_t valueBytes = 0;
};

// Reads the entries first and descends into sub-IFDs once the whole directory has parsed. A break
// in the entry loop leaves i below n, which makes the result false and skips both the next offset
// and the sub-IFDs.
bool TreeReader::ReadIfd(ZuTiffTagIFD& ifd, uint64_t base, uint64_t pos, uint64_t* next, uint32_t depth) {
  *next = 0;
  uint16_t n = 0;
  if (reader.Size() <= pos + 2 || !reader.ReadU16(pos, &n)) return false;
  const bool big = reader.IsBigEndian();
  MakerNoteEntry mn;
  uint32_t i = 0;
  for (; i < n; ++i) {
    // An entry takes 12 bytes: tag 2, type 2, count 4, value or offset 4. For an IFD at 8, entry 3
    // starts at 8 + 2 + 36 = 46 and its value field at 54.
    const uint64_t entryPos = pos + 2 + 12ull * i;
    const uint64_t valuePos = entryPos + 8;
    uint16_t tag = 0, type = 0;
    uint32_t count = 0;
    if (!reader.Contains(entryPos, 12) || !reader.ReadU16(entryPos, &tag) || !reader.ReadU16(entryPos + 2, &type) ||
        !reader.ReadU32(entryPos + 4, &count))
      break;
    const uint32_t typeSize = ZuTiffTagDataBase::TypeSize(type);
    // The product is formed in 64 bits, because a count near 2^32 times the type size would wrap
    // in 32 bits and pass the check below.
    const uint64_t dataSize = static_cast<uint64_t>(count) * typeSize;
    if (typeSize == 0 || dataSize > reader.Size() - base) break;
    if (++entryCount > kZuTiffMaxEntries) break;
    // Values of up to 4 bytes sit in the entry itself and are not charged to the budget.
    if (dataSize > 4 && (valueBytes += dataSize) > kZuTiffMaxTreeBytes) break;

    if (ifd.makerNote && tag == 0x2001 && dataSize > 4) {
      // Where the block of this tag lies, counted from the TIFF header.
      uint32_t offset = 0;
      if (reader.ReadU32(valuePos, &offset) && reader.Contains(base + offset, dataSize) &&
          base + offset - tiffBase <= 0xFFFFFFFFu) {
        manager.makerNote2001Offset = static_cast<uint32_t>(base + offset - tiffBase);
        manager.makerNote2001Count = count;
      }
    }

    if (tag == 0x927C) {
      if (count == 0) continue;  // an empty maker note leaves no tag
      if (mode != kZuMakerNoteRaw && dataSize > 4) {
        uint32_t offset = 0;
        uint8_t signature[kZuMakerSignatureSize] = {};
        // A repeated 0x927C entry must not inherit the signature of the earlier one.
        mn = MakerNoteEntry();
        if (reader.ReadU32(valuePos, &offset) && reader.Read(base + offset, signature, sizeof signature) == ZU_OK) {
          mn.signature = ZuMatchMakerSignature(signature);
          mn.layoutByte = signature[kZuMakerSignatureLayoutByte];
        }
        // As one LONG the value field itself becomes the tag's value, so the offset is kept in
        // place of the note's bytes and ReadSubIfds can follow it.
        if (mode == kZuMakerNoteAlwaysIfd || mn.signature != ZuMakerSignature::None) {
          type = kZuTiffLong;  // one offset: the holder of the maker-note IFD
          count = 1;
        }
      }
    }

    ZuTiffTagDataBase* data = ZuTiffTagDataBase::CreateFromReader(tag, type, count, base, reader, valuePos, big);
    if (!data) break;
    if (tag == 0x927C && data->GetType() == kZuTiffUndefined && dataSize > 4) data = WithLayout(data, base, valuePos);
    ifd.AddOrReplace(data);
  }
  if (i < n) return false;

  uint32_t nextOffset = 0;
  const uint64_t nextPos = pos + 2 + 12ull * n;
  // An offset back to this IFD ends the chain here; longer loops are caught by Enter. An
  // unreadable next offset also ends the chain, but the IFD still counts as read.
  if (reader.ReadU32(nextPos, &nextOffset) && nextOffset != 0 && base + nextOffset != pos) *next = base + nextOffset;

  ReadSubIfds(ifd, base, pos, mn, depth);
  return true;
}

// Returns either data itself or a replacement that has taken its place, so the caller must go on
// with the returned pointer. The note has to start within 32 bits after the TIFF header, since
// sourceOffset is stored in that form.
ZuTiffTagDataBase* TreeReader::WithLayout(ZuTiffTagDataBase* data, uint64_t base, uint64_t valuePos) {
  uint32_t offset = 0;
  ZuMakerNoteLayout layout;
  if (!reader.ReadU32(valuePos, &offset) || base + offset < tiffBase || base + offset - tiffBase > 0xFFFFFFFFu ||
      !ZuFindMakerNoteLayout(reader, tiffBase, base + offset, data->m_count, &layout))
    return data;
  auto* note = new (std::nothrow) ZuTiffTagDataMakerNote(layout.extent);
  if (!note || !note->values || reader.Read(base + offset, note->values, layout.extent) != ZU_OK) {
    delete note;
    return data;
  }
  // ReadIfd has already charged m_count bytes, so the growth alone is added: a count of 100 with
  // an extent of 260 adds 160.
  valueBytes += layout.extent - data->m_count;
  note->sourceOffset = static_cast<uint32_t>(base + offset - tiffBase);
  note->bigEndian = layout.bigEndian;
  note->tiffOffsetFields = std::move(layout.tiffOffsetFields);
  // The old tag is released only now, because the failure paths above still return it.
  delete data;
  return note;
}

void TreeReader::ReadSubIfds(ZuTiffTagIFD& ifd, uint64_t base, uint64_t pos, const MakerNoteEntry& mn, uint32_t depth) {
  // The main chain has depth 0, so IFDs exist at depths 0 to kZuTiffMaxDepth.
  if (depth + 1 > kZuTiffMaxDepth) return;
  for (ZuTiffTagDataBase* t : ifd.tags) {
    if (t->GetType() != kZuTiffIfdHolder) continue;
    auto* holder = static_cast<ZuTiffTagDataIFD*>(t);
    const bool isMakerNote = holder->tag == 0x927C;
    for (uint32_t k = 0; k < holder->m_count; ++k) {
      const uint32_t value = holder->values[k];
      if (value == 0) continue;
      if (base + value == pos) break;  // points back at this IFD
      uint64_t subBase = base;
      uint64_t subPos = base + value;
      const bool signed_ = isMakerNote && mn.signature != ZuMakerSignature::None;
      // The IFD starts behind the signature, and in a relative layout its offsets count from the
      // signature. With base 100 and value 50 the signature lies at 150, so an offset of 20 means
      // 170 when relative and 120 otherwise.
      if (signed_) {
        subPos += kZuMakerSignatureSize;
        if (ZuMakerNoteOffsetsRelative(mn.layoutByte)) subBase = base + value;
      }
      // A refused offset adds no IFD, so a holder can end up with fewer IFDs than m_count.
      if (!Enter(subPos)) continue;
      ZuTiffTagIFD* sub = new (std::nothrow) ZuTiffTagIFD;
      if (!sub) return;
      if (isMakerNote) {
        sub->makerNote = 1;
        sub->camVariant = mn.signature == ZuMakerSignature::Camera;
        sub->signatureByte = signed_ ? mn.layoutByte : 0;
      }
      // The next offset of a sub-IFD is not followed; further sub-IFDs come from the holder's
      // other values.
      uint64_t ignored = 0;
      const bool ok = ReadIfd(*sub, subBase, subPos, &ignored, depth + 1);
      // A maker note that failed half-way keeps what was read, unless it was
      // forced to be an IFD.
      if (!ok && (!isMakerNote || mode == kZuMakerNoteAlwaysIfd))
        delete sub;
      else
        holder->AddIFD(sub);
    }
  }
}

}  // namespace

// Sets the outputs only on success. For example, the bytes 49 49 2A 00 08 00 00 00 give
// little-endian and a first IFD at base + 8.
bool ZuTiffTagManager::ReadHeader(ZuByteSource& source, uint64_t base, bool* outBigEndian, uint64_t* outFirstIfdPos) {
  ZuByteReader reader(source);
  uint8_t header[8];
  if (reader.Read(base, header, 8) != ZU_OK) return false;
  bool big;
  if (header[0] == 'I' && header[1] == 'I')
    big = false;
  else if (header[0] == 'M' && header[1] == 'M')
    big = true;
  else
    return false;
  // Must precede the reads below, since the magic number and the offset are stored in the order
  // just found.
  reader.SetBigEndian(big);
  uint16_t magic = 0;
  uint32_t first = 0;
  if (!reader.ReadU16(base + 2, &magic) || magic != 42 || !reader.ReadU32(base + 4, &first)) return false;
  if (base + first >= reader.Size()) return false;
  *outBigEndian = big;
  *outFirstIfdPos = base + first;
  return true;
}

// Succeeds once the header is valid and the root exists, even when the first IFD breaks off. Close
// comes first, so a failed load does not leave the previous tree in place.
bool ZuTiffTagManager::Load(ZuByteSource& source, uint64_t base, uint32_t makerNoteMode) {
  Close();
  bool big = false;
  uint64_t pos = 0;
  if (!ReadHeader(source, base, &big, &pos)) return false;
  // Kept for Store, which writes the tree in this same order.
  bigEndian = big;
  root = new (std::nothrow) ZuTiffTagDataIFD;
  if (!root) return false;
  ZuByteReader reader(source, big);
  TreeReader tree(*this, reader, base, makerNoteMode);
  // The chain ends at next offset 0, at a failed IFD, and at an IFD read
  // before (a loop).
  while (tree.Enter(pos)) {
    ZuTiffTagIFD* ifd = new (std::nothrow) ZuTiffTagIFD;
    if (!ifd) break;
    // Added before it is read, so an IFD that fails half-way stays in the tree with the tags it
    // got.
    root->AddIFD(ifd);
    uint64_t next = 0;
    if (!tree.ReadIfd(*ifd, base, pos, &next, 0) || next == 0) break;
    pos = next;
  }
  return true;
}
