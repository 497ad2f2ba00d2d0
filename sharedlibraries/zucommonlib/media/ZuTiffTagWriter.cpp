// Writing the tag tree as a complete TIFF structure: header, the IFD chain,
// each IFD followed by its data area and then its sub-IFDs, depth first.
#include <ZuTiffTagManager.h>

#include <ZuAssert.h>
#include <ZuMakerNote.h>
#include <ZuTiffTagData.h>
#include <ZuTiffTagIFD.h>

#include <algorithm>
#include <cstring>

namespace {

// Appends numbers to a caller's vector in the byte order of the file. Raw copies memory as it
// lies, so swapping just for big-endian output counts on a little-endian machine.
class Out {
 public:
  Out(std::vector<uint8_t>& bytes, bool big) : bytes(bytes), big(big) {}
  void U16(uint16_t v) {
    if (big) v = static_cast<uint16_t>((v >> 8) | (v << 8));
    Raw(&v, 2);
  }
  void U32(uint32_t v) {
    // For example, 0x0A0B0C0D becomes 0x0D0C0B0A, which lies in memory as 0A 0B 0C 0D.
    if (big) v = (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
    Raw(&v, 4);
  }
  void Raw(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
  }
  size_t Size() const { return bytes.size(); }

 private:
  std::vector<uint8_t>& bytes;
  bool big;
};

// The IFDs a holder writes: a maker note only its first.
uint32_t WrittenIfds(const ZuTiffTagDataIFD* h) {
  return h->tag == 0x927C ? std::min<uint32_t>(h->GetIFDCount(), 1) : h->GetIFDCount();
}

}  // namespace

// Appends to out, so bytes already there are kept and the offsets count from the new header, not
// from the start of the vector.
uint32_t ZuTiffTagManager::Store(std::vector<uint8_t>& out) {
  if (!root) return 0;
  const size_t start = out.size();
  Out o(out, bigEndian);
  o.Raw(bigEndian ? "MM" : "II", 2);
  o.U16(42);
  o.U32(8);
  uint32_t written = 8;
  const uint32_t n = root->GetIFDCount();
  for (uint32_t i = 0; i < n; ++i) {
    ZuTiffTagIFD* ifd = root->GetIFD(i);
    ifd->Sort();
    // The next offset is written before the next IFD exists, so GetSize(true) must match what
    // WriteIfd appends, sub-IFDs included. Sorting comes first because TIFF wants the entries in
    // ascending tag order.
    const uint32_t next = i + 1 < n ? written + ifd->GetSize(true) : 0;
    written += WriteIfd(out, *ifd, written, next);
  }
  return static_cast<uint32_t>(out.size() - start);
}

// Hands out offsets while it writes the entries: dataOffset runs through the data area, subOffset
// through the sub-IFDs behind it. The bytes then follow in that same order, which is what makes
// the offsets true.
uint32_t ZuTiffTagManager::WriteIfd(std::vector<uint8_t>& out, ZuTiffTagIFD& ifd, uint32_t ifdOffset,
                                    uint32_t nextOffset) {
  const size_t start = out.size();
  Out o(out, bigEndian);
  // A maker note with a relative layout counts its offsets from its own
  // signature.
  const uint32_t origin = ifd.makerNote && ZuMakerNoteOffsetsRelative(ifd.signatureByte) ? 0 : ifdOffset;
  const uint32_t n = ifd.GetTagCount();
  // The fixed part is 2 bytes of count, 12 per entry and 4 of next offset. With 3 entries at
  // origin 8 the data area starts at 8 + 36 + 6 = 50.
  uint32_t dataOffset = origin + 12 * n + 6;
  uint32_t subOffset = origin + ifd.GetSize(false);
  // Values are gathered apart, because the entries and the next offset must all be written before
  // them.
  std::vector<uint8_t> area;
  Out a(area, bigEndian);
  std::vector<ZuTiffTagIFD*> queue;

  if (ifd.makerNote) {
    uint8_t signature[kZuMakerSignatureSize];
    ZuBuildMakerSignature(ifd.camVariant != 0, ifd.signatureByte, signature);
    o.Raw(signature, sizeof signature);
    dataOffset += kZuMakerSignatureSize;
  }
  o.U16(static_cast<uint16_t>(n));
  for (ZuTiffTagDataBase* t : ifd.tags) {
    o.U16(t->tag);
    if (t->GetType() == kZuTiffIfdHolder) {
      auto* h = static_cast<ZuTiffTagDataIFD*>(t);
      const uint32_t k = WrittenIfds(h);
      // Reserves the place of a sub-IFD with everything below it and returns its offset. The queue
      // keeps the order of these calls, and the loop at the end must write in that order.
      auto enqueue = [&](ZuTiffTagIFD* sub) {
        sub->Sort();
        const uint32_t at = subOffset;
        subOffset += sub->GetSize(true);
        queue.push_back(sub);
        return at;
      };
      if (h->tag == 0x927C) {
        // The maker note is UNDEFINED bytes: its whole serialised IFD. One
        // that failed to parse and holds no IFD is written empty.
        o.U16(kZuTiffUndefined);
        ZuTiffTagIFD* sub = h->GetIFD(0);
        if (sub) sub->Sort();
        o.U32(sub ? sub->GetSize(true) : 0);
        o.U32(sub ? enqueue(sub) : 0);
      } else {
        o.U16(kZuTiffLong);
        o.U32(k);
        // A single offset fits in the value field; two or more go to the data area as a table.
        if (k == 1) {
          o.U32(enqueue(h->GetIFD(0)));
        } else {
          o.U32(k ? dataOffset : 0);
          for (uint32_t i = 0; i < k; ++i) {
            a.U32(enqueue(h->GetIFD(i)));
            dataOffset += 4;
          }
        }
      }
      continue;
    }
    // Clears the top bit, so that it does not reach the file.
    o.U16(static_cast<uint16_t>(t->GetType() & 0x7FFF));
    o.U32(t->m_count);
    const uint32_t size = t->GetDataSize();
    // Keeps the data area at even offsets: a value of 5 bytes takes 6, while the count in the
    // entry stays as it is.
    const uint32_t padded = (size + 1) & ~1u;
    // The spare zero element supplies the pad byte.
    std::vector<uint8_t> bytes(std::max<uint32_t>(padded, 4), 0);
    if (size) std::memcpy(bytes.data(), t->GetDataPtr(), padded);
    if (const auto* note = dynamic_cast<const ZuTiffTagDataMakerNote*>(t); note && size > 4)
      note->Relocate(bytes.data(), dataOffset);
    const uint32_t unit = t->GetComponentSize();
    // Works on the copy, so the tree keeps its values in machine order. Single bytes need no swap.
    if (bigEndian && unit > 1)
      for (uint32_t i = 0; i + unit <= size; i += unit) std::reverse(bytes.begin() + i, bytes.begin() + i + unit);
    if (size > 4) {
      o.U32(dataOffset);
      a.Raw(bytes.data(), padded);
      dataOffset += padded;
    } else {
      o.Raw(bytes.data(), 4);
    }
  }
  o.U32(nextOffset);
  o.Raw(area.data(), area.size());

  uint32_t offset = origin + static_cast<uint32_t>(out.size() - start);
  for (ZuTiffTagIFD* sub : queue) offset += WriteIfd(out, *sub, offset, 0);
  // Fails when GetSize and the bytes really written disagree, in which case offsets already stored
  // would point to the wrong places.
  ZU_ASSERT(offset == subOffset);
  return static_cast<uint32_t>(out.size() - start);
}
