// One image file directory of the tag model: an owned list of tag values and
// the flags of a maker-note IFD.
#pragma once

#include <ZuTiffTagData.h>

#include <cstdint>
#include <vector>

class ZuTiffTagIFD {
 public:
  ZuTiffTagIFD() = default;
  virtual ~ZuTiffTagIFD();
  ZuTiffTagIFD(const ZuTiffTagIFD&) = delete;
  ZuTiffTagIFD& operator=(const ZuTiffTagIFD&) = delete;

  // First tag in list order with that number. bRecursive also searches the
  // IFDs of holders, except those of the maker note (0x927C) and 0xB028.
  ZuTiffTagDataBase* FindTag(uint16_t tag, bool bRecursive) const;
  bool HasTag(uint16_t tag, bool bRecursive) const { return FindTag(tag, bRecursive) != nullptr; }

  // Bytes the writer produces for this IFD (bRecursive: with its sub-IFDs).
  uint32_t GetSize(bool bRecursive) const;

  // Ascending tag order; every holder's count becomes its number of IFDs.
  void Sort();

  // Takes ownership; replaces a tag of the same number in place, else
  // appends. -1 for null, else the list size - 1.
  int32_t AddOrReplace(ZuTiffTagDataBase* data);

  ZuTiffTagDataBase* GetTag(uint32_t index) const { return index < tags.size() ? tags[index] : nullptr; }
  uint32_t GetTagCount() const { return static_cast<uint32_t>(tags.size()); }
  void RemoveTagAt(uint32_t index);
  void Clear();
  // Deep copy with the three flags; null when out of memory.
  ZuTiffTagIFD* Copy() const;

  uint32_t GetLong(uint16_t tag, bool bRecursive, uint32_t index) const;
  uint16_t GetShort(uint16_t tag, bool bRecursive) const;
  uint8_t GetUndefinedByte(uint16_t tag, bool bRecursive, uint32_t index) const;
  uint8_t GetB000Byte(uint32_t index) const;

  std::vector<ZuTiffTagDataBase*> tags;
  uint8_t makerNote = 0;      // preceded in the file by the 12-byte signature
  uint8_t camVariant = 0;     // that signature was the camera variant
  uint8_t signatureByte = 0;  // byte 10 of the signature (layout, see ZuMakerNote.h)
};
