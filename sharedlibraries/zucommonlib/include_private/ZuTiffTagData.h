// The values of one TIFF/EXIF IFD entry: one class per TIFF field type, and
// the holder of an entry that points to further IFDs.
//
// A value array always has m_count + 1 elements (at least 8 bytes), all zero
// at first, so the spare last element is zero: an ASCII value always has a
// NUL after its bytes. Values are held in host byte order.
#pragma once

#include <ZuString.h>

#include <cstdint>
#include <string>
#include <vector>

class ZuAbstractFile;
class ZuByteReader;
class ZuTiffTagIFD;

struct ZuTiffRational {
  uint32_t numerator;
  uint32_t denominator;
};

struct ZuTiffSRational {
  int32_t numerator;
  int32_t denominator;
};

// TIFF field types, and the in-memory code of a sub-IFD holder.
enum : uint16_t {
  kZuTiffByte = 1,
  kZuTiffAscii = 2,
  kZuTiffShort = 3,
  kZuTiffLong = 4,
  kZuTiffRational = 5,
  kZuTiffSByte = 6,
  kZuTiffUndefined = 7,
  kZuTiffSShort = 8,
  kZuTiffSLong = 9,
  kZuTiffSRational = 10,
  kZuTiffFloat = 11,
  kZuTiffDouble = 12,
  kZuTiffIfd = 13,
  kZuTiffIfdHolder = 0x8004,
};

// Largest value array one entry may have (bytes); larger counts are refused.
constexpr uint64_t kZuTiffMaxTagBytes = 64ull * 1024 * 1024;

// Type markers: a type's code, element and byte-order unit.
#define ZU_TIFF_TAG_TYPE(Name, Code, Elem, Unit) \
  struct Name {                                  \
    typedef Elem Element;                        \
    static constexpr uint16_t kCode = Code;      \
    static constexpr uint32_t kUnit = Unit;      \
  }
ZU_TIFF_TAG_TYPE(ZuTiffTagTypeByte, 1, uint8_t, 1);
ZU_TIFF_TAG_TYPE(ZuTiffTagTypeAscii, 2, char, 1);
ZU_TIFF_TAG_TYPE(ZuTiffTagTypeShort, 3, uint16_t, 2);
ZU_TIFF_TAG_TYPE(ZuTiffTagTypeLong, 4, uint32_t, 4);
ZU_TIFF_TAG_TYPE(ZuTiffTagTypeRational, 5, ZuTiffRational, 4);
ZU_TIFF_TAG_TYPE(ZuTiffTagTypeSByte, 6, int8_t, 1);
ZU_TIFF_TAG_TYPE(ZuTiffTagTypeUndefined, 7, uint8_t, 1);
ZU_TIFF_TAG_TYPE(ZuTiffTagTypeSShort, 8, int16_t, 2);
ZU_TIFF_TAG_TYPE(ZuTiffTagTypeSLong, 9, int32_t, 4);
ZU_TIFF_TAG_TYPE(ZuTiffTagTypeSRational, 10, ZuTiffSRational, 4);
ZU_TIFF_TAG_TYPE(ZuTiffTagTypeFloat, 11, float, 4);
ZU_TIFF_TAG_TYPE(ZuTiffTagTypeDouble, 12, double, 8);
#undef ZU_TIFF_TAG_TYPE

class ZuTiffTagDataBase {
 public:
  ZuTiffTagDataBase(uint16_t tag, uint32_t count) : tag(tag), m_count(count) {}
  virtual ~ZuTiffTagDataBase() = default;
  ZuTiffTagDataBase(const ZuTiffTagDataBase&) = delete;
  ZuTiffTagDataBase& operator=(const ZuTiffTagDataBase&) = delete;

  virtual uint16_t GetType() const = 0;
  virtual uint32_t GetElementSize() const = 0;
  // Bytes of one byte-order unit (a rational swaps its two halves apart).
  virtual uint32_t GetComponentSize() const = 0;
  virtual void* GetDataPtr() const = 0;
  virtual uint32_t GetDataSize() const = 0;
  virtual void Reserved() {}
  // Text of value index into *out (returns out): numbers as printf formats
  // them, ASCII and UNDEFINED as the whole text up to its first NUL (index
  // ignored; bytes that are not UTF-8 read as Latin-1). Empty for an index at
  // or past the count.
  virtual ZuString* ToString(ZuString* out, uint32_t index) const = 0;
  virtual ZuTiffTagDataBase* Clone() const = 0;

  // The value object of an IFD entry whose 4-byte value field lies at
  // valuePos; every offset counts from base. Null for an unknown type, data
  // outside the reader's bytes, a count over the per-entry cap, or no memory.
  // bSwap: the data are big-endian.
  static ZuTiffTagDataBase* CreateFromReader(uint16_t tag, uint16_t type, uint32_t count, uint64_t base,
                                             ZuByteReader& reader, uint64_t valuePos, bool bSwap);
  // The same for an entry whose value field is at the stream's position,
  // bounded by the stream's size; the position afterwards is unspecified.
  static ZuTiffTagDataBase* CreateFromStream(uint16_t tag, uint16_t type, uint32_t count, uint64_t base,
                                             ZuAbstractFile& stream, bool bSwap);
  // Bytes per value of a TIFF field type (13, IFD, counts as LONG); 0 when
  // the type is unknown.
  static uint32_t TypeSize(uint16_t type);
  // Whether a LONG or IFD entry with this number points at sub-IFDs.
  static bool IsSubIfdTag(uint16_t tag);

  uint16_t tag;
  uint32_t m_count;
};

template <typename Marker>
class ZuTiffTagData : public ZuTiffTagDataBase {
 public:
  typedef typename Marker::Element Element;

  // A zeroed array of count + 1 elements; when that exceeds the cap or memory
  // runs out, values is null and m_count 0.
  ZuTiffTagData(uint16_t tag, uint32_t count);
  ~ZuTiffTagData() override;

  uint16_t GetType() const override { return Marker::kCode; }
  uint32_t GetElementSize() const override { return sizeof(Element); }
  uint32_t GetComponentSize() const override { return Marker::kUnit; }
  void* GetDataPtr() const override { return values; }
  uint32_t GetDataSize() const override { return m_count * static_cast<uint32_t>(sizeof(Element)); }
  ZuString* ToString(ZuString* out, uint32_t index) const override;
  ZuTiffTagDataBase* Clone() const override;

  Element* values = nullptr;
};

extern template class ZuTiffTagData<ZuTiffTagTypeByte>;
extern template class ZuTiffTagData<ZuTiffTagTypeAscii>;
extern template class ZuTiffTagData<ZuTiffTagTypeShort>;
extern template class ZuTiffTagData<ZuTiffTagTypeLong>;
extern template class ZuTiffTagData<ZuTiffTagTypeRational>;
extern template class ZuTiffTagData<ZuTiffTagTypeSByte>;
extern template class ZuTiffTagData<ZuTiffTagTypeUndefined>;
extern template class ZuTiffTagData<ZuTiffTagTypeSShort>;
extern template class ZuTiffTagData<ZuTiffTagTypeSLong>;
extern template class ZuTiffTagData<ZuTiffTagTypeSRational>;
extern template class ZuTiffTagData<ZuTiffTagTypeFloat>;
extern template class ZuTiffTagData<ZuTiffTagTypeDouble>;

typedef ZuTiffTagData<ZuTiffTagTypeByte> ZuTiffTagDataByte;
typedef ZuTiffTagData<ZuTiffTagTypeAscii> ZuTiffTagDataAscii;
typedef ZuTiffTagData<ZuTiffTagTypeShort> ZuTiffTagDataShort;
typedef ZuTiffTagData<ZuTiffTagTypeLong> ZuTiffTagDataLong;
typedef ZuTiffTagData<ZuTiffTagTypeRational> ZuTiffTagDataRational;
typedef ZuTiffTagData<ZuTiffTagTypeSRational> ZuTiffTagDataSRational;
typedef ZuTiffTagData<ZuTiffTagTypeUndefined> ZuTiffTagDataUndefined;

// A maker note kept as bytes whose layout is known (ZuMakerNote.h). When it
// is written at another place, its offsets counted from the TIFF header move
// with it.
class ZuTiffTagDataMakerNote final : public ZuTiffTagData<ZuTiffTagTypeUndefined> {
 public:
  explicit ZuTiffTagDataMakerNote(uint32_t count) : ZuTiffTagData(0x927C, count) {}
  ZuTiffTagDataBase* Clone() const override;
  // Adjusts a copy of the bytes (GetDataSize() of them) that is to begin at
  // newOffset from its TIFF header.
  void Relocate(uint8_t* bytes, uint32_t newOffset) const;

  uint32_t sourceOffset = 0;  // where the bytes began, from the TIFF header
  bool bigEndian = false;     // the order of the offset fields
  std::vector<uint32_t> tiffOffsetFields;
};

// An entry that points at IFDs (Exif, GPS, interoperability, SubIFDs, maker
// note): the LONG offsets as read, and the IFDs parsed from them (owned), in
// the order of the offsets. The two may differ in number.
class ZuTiffTagDataIFD final : public ZuTiffTagData<ZuTiffTagTypeLong> {
 public:
  ZuTiffTagDataIFD() : ZuTiffTagData(0, 0) {}
  ZuTiffTagDataIFD(uint16_t tag, uint32_t count) : ZuTiffTagData(tag, count) {}
  ~ZuTiffTagDataIFD() override;

  uint16_t GetType() const override { return kZuTiffIfdHolder; }
  ZuTiffTagDataBase* Clone() const override;

  ZuTiffTagIFD* GetIFD(uint32_t index) const { return index < ifds.size() ? ifds[index] : nullptr; }
  uint32_t GetIFDCount() const { return static_cast<uint32_t>(ifds.size()); }
  ZuTiffTagDataBase* FindTagData(uint16_t tag, bool bRecursive) const;
  void AddIFD(ZuTiffTagIFD* ifd);
  void RemoveIFD(uint32_t index);
  // m_count = IFD count, with a new zeroed offset array (the writer fills in
  // the offsets).
  void SyncCount();

  std::vector<ZuTiffTagIFD*> ifds;
};
