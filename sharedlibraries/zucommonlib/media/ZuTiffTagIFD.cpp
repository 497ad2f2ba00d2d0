/*
 * Keeps the entries of one IFD as a list of owned value objects: adding hands an object over, and
 * replacing, removing or clearing deletes it. Lookups go through the list in order and can descend
 * into holders, whose nested IFDs search the same way. The typed getters build on that lookup and
 * check the type before casting.
 */
#include <ZuTiffTagIFD.h>

#include <ZuMakerNote.h>

#include <algorithm>
#include <new>

namespace {

bool IsHolder(const ZuTiffTagDataBase* t) { return t->GetType() == kZuTiffIfdHolder; }

}  // namespace

ZuTiffTagIFD::~ZuTiffTagIFD() { Clear(); }

// An entry is tested before what its holder contains, but a nested hit in an early holder wins
// over a direct entry further on. The holders 0x927C and 0xB028 are not entered, so the tag
// numbers inside them cannot answer a search from outside.
ZuTiffTagDataBase* ZuTiffTagIFD::FindTag(uint16_t wanted, bool bRecursive) const {
  for (ZuTiffTagDataBase* t : tags) {
    if (t->tag == wanted) return t;
    if (bRecursive && IsHolder(t) && t->tag != 0x927C && t->tag != 0xB028)
      if (ZuTiffTagDataBase* hit = static_cast<const ZuTiffTagDataIFD*>(t)->FindTagData(wanted, true)) return hit;
  }
  return nullptr;
}

uint32_t ZuTiffTagIFD::GetSize(bool bRecursive) const {
  // 12 bytes per entry, 2 for the count and 4 for the next offset; one entry with 20 bytes of text
  // comes to 12 + 6 + 20 = 38.
  uint64_t size = 12ull * tags.size() + 6 + (makerNote ? kZuMakerSignatureSize : 0);
  for (const ZuTiffTagDataBase* t : tags) {
    if (IsHolder(t)) {
      // Laid out from the IFDs actually held, as the writer does: a maker
      // note writes only its first IFD, other holders an offset array when
      // they hold more than one.
      const auto* holder = static_cast<const ZuTiffTagDataIFD*>(t);
      const uint32_t n = holder->GetIFDCount();
      const uint32_t written = t->tag == 0x927C ? std::min<uint32_t>(n, 1) : n;
      if (written > 1) size += 4ull * written;
      if (bRecursive)
        for (uint32_t i = 0; i < written; ++i) size += holder->GetIFD(i)->GetSize(true);
    } else if (t->GetDataSize() > 4) {
      // Rounded up to even, as TIFF wants data on word boundaries: 5 bytes take 6.
      size += (t->GetDataSize() + 1ull) & ~1ull;
    }
  }
  return static_cast<uint32_t>(size);
}

void ZuTiffTagIFD::Sort() {
  // Stable, so of two entries with the same tag FindTag keeps returning the same one. Nested IFDs
  // are not sorted here; their holders just get their counts renewed.
  std::stable_sort(tags.begin(), tags.end(),
                   [](const ZuTiffTagDataBase* a, const ZuTiffTagDataBase* b) { return a->tag < b->tag; });
  for (ZuTiffTagDataBase* t : tags)
    if (IsHolder(t)) static_cast<ZuTiffTagDataIFD*>(t)->SyncCount();
}

// data must not be in the list already, as the match would delete it before storing it again.
int32_t ZuTiffTagIFD::AddOrReplace(ZuTiffTagDataBase* data) {
  if (!data) return -1;
  for (ZuTiffTagDataBase*& t : tags)
    if (t->tag == data->tag) {
      delete t;
      t = data;
      return static_cast<int32_t>(tags.size()) - 1;
    }
  tags.push_back(data);
  return static_cast<int32_t>(tags.size()) - 1;
}

void ZuTiffTagIFD::RemoveTagAt(uint32_t index) {
  if (index >= tags.size()) return;
  delete tags[index];
  tags.erase(tags.begin() + index);
}

void ZuTiffTagIFD::Clear() {
  for (ZuTiffTagDataBase* t : tags) delete t;
  tags.clear();
}

ZuTiffTagIFD* ZuTiffTagIFD::Copy() const {
  auto* copy = new (std::nothrow) ZuTiffTagIFD;
  if (!copy) return nullptr;
  copy->makerNote = makerNote;
  copy->camVariant = camVariant;
  copy->signatureByte = signatureByte;
  for (const ZuTiffTagDataBase* t : tags) {
    ZuTiffTagDataBase* c = t->Clone();
    if (!c) {
      delete copy;
      return nullptr;
    }
    copy->tags.push_back(c);
  }
  return copy;
}

// 0 stands for a missing tag, another type or an index past the end, so it cannot be told from a
// stored 0.
uint32_t ZuTiffTagIFD::GetLong(uint16_t tag, bool bRecursive, uint32_t index) const {
  const ZuTiffTagDataBase* t = FindTag(tag, bRecursive);
  if (!t || t->GetType() != kZuTiffLong || index >= t->m_count) return 0;
  return static_cast<const ZuTiffTagDataLong*>(t)->values[index];
}

uint16_t ZuTiffTagIFD::GetShort(uint16_t tag, bool bRecursive) const {
  const ZuTiffTagDataBase* t = FindTag(tag, bRecursive);
  if (!t || t->GetType() != kZuTiffShort || t->m_count == 0) return 0;
  return static_cast<const ZuTiffTagDataShort*>(t)->values[0];
}

uint8_t ZuTiffTagIFD::GetUndefinedByte(uint16_t tag, bool bRecursive, uint32_t index) const {
  const ZuTiffTagDataBase* t = FindTag(tag, bRecursive);
  if (!t || t->GetType() != kZuTiffUndefined || index >= t->m_count) return 0;
  return static_cast<const ZuTiffTagDataUndefined*>(t)->values[index];
}

uint8_t ZuTiffTagIFD::GetB000Byte(uint32_t index) const {
  const ZuTiffTagDataBase* t = FindTag(0xB000, false);
  if (!t || t->GetType() != kZuTiffByte || index >= t->m_count) return 0;
  return static_cast<const ZuTiffTagDataByte*>(t)->values[index];
}
