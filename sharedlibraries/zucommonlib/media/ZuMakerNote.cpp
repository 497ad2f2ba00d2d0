#include <ZuMakerNote.h>

#include <ZuByteReader.h>
#include <ZuTiffTagData.h>

#include <algorithm>
#include <cstring>

namespace {

const uint8_t kDefault[kZuMakerSignatureSize] = {'K', 'E', 'L', 'M', ' ', 'D', 'S', 'C', ' ', 0, 0, 0};
const uint8_t kCamera[kZuMakerSignatureSize] = {'K', 'E', 'L', 'M', ' ', 'C', 'A', 'M', ' ', 0, 0, 0};
const uint8_t kPicture[kZuMakerSignatureSize] = {'K', 'E', 'L', 'M', ' ', 'P', 'I', 'C', 0, 0, 0, 0};

bool Same(const uint8_t* a, const uint8_t* b) {
  for (size_t i = 0; i < kZuMakerSignatureSize; ++i)
    if (i != kZuMakerSignatureLayoutByte && a[i] != b[i]) return false;
  return true;
}

}  // namespace

ZuMakerSignature ZuMatchMakerSignature(const uint8_t bytes[kZuMakerSignatureSize]) {
  if (Same(bytes, kDefault)) return ZuMakerSignature::Default;
  if (Same(bytes, kCamera)) return ZuMakerSignature::Camera;
  if (Same(bytes, kPicture)) return ZuMakerSignature::Picture;
  return ZuMakerSignature::None;
}

void ZuBuildMakerSignature(bool camVariant, uint8_t layoutByte, uint8_t out[kZuMakerSignatureSize]) {
  std::memcpy(out, camVariant ? kCamera : kDefault, kZuMakerSignatureSize);
  out[kZuMakerSignatureLayoutByte] = layoutByte;
}

namespace {

constexpr uint32_t kMaxEntries = 512;
constexpr uint32_t kMaxDepth = 4;
// A carried maker note must still fit into an EXIF segment.
constexpr uint64_t kMaxExtent = 60000;

// IFDs one layout search reads at most, however they point at each other.
constexpr size_t kMaxIfds = 64;

struct Walk {
  Walk(ZuByteReader& reader, uint64_t base, uint64_t noteStart, std::vector<uint64_t>& visited)
      : reader(reader), base(base), noteStart(noteStart), visited(visited) {}
  ZuByteReader& reader;
  uint64_t base;  // where the note's offsets count from
  uint64_t noteStart;
  uint64_t end = 0;       // furthest byte referenced
  uint32_t resolved = 0;  // references that lead to data or an IFD
  std::vector<uint32_t> fields;
  // Every IFD read so far, also by walks that failed: none is read twice.
  std::vector<uint64_t>& visited;
};

// An IFD of 1..512 entries of known types within [pos, limit); with
// bAscending its tag numbers must rise (for IFDs found through a plain LONG).
bool Plausible(ZuByteReader& r, uint64_t pos, uint64_t limit, bool bAscending) {
  uint16_t n = 0;
  if (!r.ReadU16(pos, &n) || n == 0 || n > kMaxEntries || pos + 2 + 12ull * n > limit) return false;
  uint32_t last = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint16_t tag = 0, type = 0;
    if (!r.ReadU16(pos + 2 + 12ull * i, &tag) || !r.ReadU16(pos + 4 + 12ull * i, &type)) return false;
    if (ZuTiffTagDataBase::TypeSize(type) == 0) return false;
    if (bAscending && i > 0 && tag <= last) return false;
    last = tag;
  }
  return true;
}

bool WalkIfd(Walk& w, uint64_t pos, uint32_t depth) {
  if (depth > kMaxDepth || w.visited.size() >= kMaxIfds ||
      std::find(w.visited.begin(), w.visited.end(), pos) != w.visited.end())
    return false;
  w.visited.push_back(pos);
  ZuByteReader& r = w.reader;
  uint16_t n = 0;
  r.ReadU16(pos, &n);
  const uint64_t table = pos + 2 + 12ull * n;  // the entries; the next offset follows
  w.end = std::max<uint64_t>(w.end, r.Contains(table, 4) ? table + 4 : table);
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t entry = pos + 2 + 12ull * i;
    uint16_t type = 0;
    uint32_t count = 0, value = 0;
    if (!r.ReadU16(entry + 2, &type) || !r.ReadU32(entry + 4, &count) || !r.ReadU32(entry + 8, &value)) return false;
    const uint64_t size = uint64_t(count) * ZuTiffTagDataBase::TypeSize(type);
    const uint64_t target = w.base + value;
    const uint32_t field = static_cast<uint32_t>(entry + 8 - w.noteStart);
    if (size > 4) {
      if (target < w.noteStart || !r.Contains(target, size) || (target < table && target + size > pos)) return false;
      w.end = std::max(w.end, target + size);
      w.fields.push_back(field);
      ++w.resolved;
      continue;
    }
    // A sub-IFD: type IFD, or a single LONG that leads to a well-formed one.
    const bool isIfd = type == kZuTiffIfd && count == 1;
    if (!(isIfd || (type == kZuTiffLong && count == 1)) || target < w.noteStart) {
      if (isIfd) return false;
      continue;
    }
    if (!Plausible(r, target, r.Size(), !isIfd)) {
      if (isIfd) return false;
      continue;
    }
    Walk sub(r, w.base, w.noteStart, w.visited);
    if (!WalkIfd(sub, target, depth + 1)) {
      if (isIfd) return false;
      continue;
    }
    w.end = std::max(w.end, sub.end);
    w.resolved += 1 + sub.resolved;
    w.fields.push_back(field);
    w.fields.insert(w.fields.end(), sub.fields.begin(), sub.fields.end());
  }
  return true;
}

}  // namespace

bool ZuFindMakerNoteLayout(ZuByteReader& file, uint64_t tiffBase, uint64_t notePos, uint32_t count,
                           ZuMakerNoteLayout* out) {
  if (count < 14 || !file.Contains(notePos, count)) return false;
  const uint64_t noteEnd = notePos + count;
  for (uint64_t h = 0; h <= 24 && h + 14 <= count; h += 2) {
    uint8_t head[8];
    if (file.Read(notePos + h, head, 8) != ZU_OK) return false;
    const bool ownLittle = std::memcmp(head, "II*\0", 4) == 0, ownBig = std::memcmp(head, "MM\0*", 4) == 0;
    for (const bool big : {file.IsBigEndian(), !file.IsBigEndian()}) {
      if ((ownLittle || ownBig) && big != ownBig) continue;
      ZuByteReader r(file.Source(), big);
      uint64_t ifdPos = notePos + h;
      std::vector<uint64_t> bases = {tiffBase, notePos};
      if (ownLittle || ownBig) {
        uint32_t first = 0;
        if (!r.ReadU32(notePos + h + 4, &first)) continue;
        ifdPos = notePos + h + first;
        bases = {notePos + h};
      }
      if (!Plausible(r, ifdPos, noteEnd, false)) continue;
      // The base under which more references lead somewhere wins; between
      // equals, the one whose references stay inside the counted bytes.
      bool found = false;
      uint64_t bestBase = 0, bestEnd = 0;
      uint32_t bestResolved = 0;
      std::vector<uint32_t> bestFields;
      for (uint64_t base : bases) {
        std::vector<uint64_t> visited;
        Walk w(r, base, notePos, visited);
        if (!WalkIfd(w, ifdPos, 0)) continue;
        if (!found || w.resolved > bestResolved ||
            (w.resolved == bestResolved && bestEnd > noteEnd && w.end <= noteEnd)) {
          bestResolved = w.resolved;
          bestBase = base;
          bestEnd = w.end;
          bestFields = std::move(w.fields);
          found = true;
        }
      }
      if (!found) continue;
      const uint64_t extent = std::max<uint64_t>(count, bestEnd - notePos);
      if (extent > kMaxExtent) return false;
      out->extent = static_cast<uint32_t>(extent);
      out->bigEndian = big;
      out->tiffOffsetFields.clear();
      if (bestBase == tiffBase && !(ownLittle || ownBig)) {
        out->tiffOffsetFields = std::move(bestFields);
        // A trailer that records where the note began ("II*" 00 or "MM" 00
        // "*", then that offset) moves with it.
        uint8_t tail[8];
        uint32_t recorded = 0;
        if (file.Read(noteEnd - 8, tail, 8) == ZU_OK &&
            (std::memcmp(tail, "II*\0", 4) == 0 || std::memcmp(tail, "MM\0*", 4) == 0) &&
            r.ReadU32(noteEnd - 4, &recorded) && recorded == notePos - tiffBase)
          out->tiffOffsetFields.push_back(count - 4);
      }
      return true;
    }
  }
  return false;
}
