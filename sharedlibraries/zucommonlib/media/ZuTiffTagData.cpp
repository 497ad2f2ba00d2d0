/*
 * Holds the values of one tag in a typed, zeroed array and reads, prints, copies and frees them.
 * CreateFromReader picks the element type from the TIFF type code, loads the raw bytes and swaps
 * them when asked. LONG or IFD data under a sub-IFD tag becomes a holder that owns nested IFDs;
 * adding or removing one leaves the count alone until SyncCount renews it. Maker-note bytes
 * remember their source offset, so that Relocate can adjust the offsets inside them for a new
 * place.
 */
#include <ZuTiffTagData.h>

#include <ZuByteReader.h>
#include <ZuExifText.h>
#include <ZuTiffTagIFD.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>

namespace {

// Widened through unsigned char: a byte 0xE9 becomes 0x00E9, where a signed char would give
// 0xFFE9.
std::u16string Ascii(const char* text) {
  std::u16string out;
  for (; *text; ++text) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
  return out;
}

template <typename... Args>
std::u16string Format(const char* format, Args... args) {
  // Large enough for %lf: the largest double needs 309 digits, a point, six decimals and perhaps a
  // sign, 317 characters.
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, format, args...);
  return Ascii(buffer);
}

// Rationals print as stored, unreduced, and nothing is divided, so a zero denominator is just
// printed. A LONG of 4294967295 comes out as -1, and a BYTE as a number, not as a character.
template <typename E>
std::u16string ElementText(const E& v) {
  if constexpr (std::is_same_v<E, ZuTiffRational>)
    return Format("%lu/%lu", static_cast<unsigned long>(v.numerator), static_cast<unsigned long>(v.denominator));
  else if constexpr (std::is_same_v<E, ZuTiffSRational>)
    return Format("%ld/%ld", static_cast<long>(v.numerator), static_cast<long>(v.denominator));
  else if constexpr (std::is_floating_point_v<E>)
    return Format("%lf", static_cast<double>(v));
  else if constexpr (std::is_same_v<E, uint32_t>)
    return Format("%d", static_cast<int32_t>(v));  // LONG prints as signed
  else
    return Format("%d", static_cast<int>(v));
}

// Text of ASCII and UNDEFINED data: up to the first NUL. ASCII needs that NUL
// inside its count; UNDEFINED ends at its count.
std::u16string BytesText(const char* bytes, uint32_t count, bool needNul) {
  if (!bytes || count == 0) return std::u16string();
  const char* nul = static_cast<const char*>(std::memchr(bytes, 0, count));
  if (!nul && needNul) return std::u16string();
  return ZuExifTextToUtf16(std::string_view(bytes, nul ? static_cast<size_t>(nul - bytes) : count));
}

void SwapUnits(uint8_t* data, uint64_t bytes, uint32_t unit) {
  for (uint64_t i = 0; i + unit <= bytes; i += unit) std::reverse(data + i, data + i + unit);
}

template <typename Marker>
ZuTiffTagDataBase* New(uint16_t tag, uint32_t count) {
  return new (std::nothrow) ZuTiffTagData<Marker>(tag, count);
}

}  // namespace

// One zero element beyond the count keeps text without a NUL terminated, and at least 8 bytes are
// allocated: 3 SHORTs take (3 + 1) * 2 = 8, an empty BYTE array 1, raised to 8. The 64-bit product
// cannot wrap. Without an array the count drops to 0, so index checks keep callers off the null
// pointer.
template <typename Marker>
ZuTiffTagData<Marker>::ZuTiffTagData(uint16_t tag, uint32_t count) : ZuTiffTagDataBase(tag, count) {
  const uint64_t bytes = (static_cast<uint64_t>(count) + 1) * sizeof(Element);
  if (bytes <= kZuTiffMaxTagBytes + sizeof(Element))
    values = static_cast<Element*>(std::calloc(std::max<uint64_t>(bytes, 8), 1));
  if (!values) m_count = 0;
}

template <typename Marker>
ZuTiffTagData<Marker>::~ZuTiffTagData() {
  std::free(values);
}

template <typename Marker>
ZuString* ZuTiffTagData<Marker>::ToString(ZuString* out, uint32_t index) const {
  if (!out) return nullptr;
  std::u16string text;
  if constexpr (Marker::kCode == kZuTiffAscii)
    text = BytesText(values, m_count, true);
  else if constexpr (Marker::kCode == kZuTiffUndefined)
    text = BytesText(reinterpret_cast<const char*>(values), m_count, false);
  else if (index < m_count)
    text = ElementText(values[index]);
  *out = text.c_str();
  return out;
}

template <typename Marker>
ZuTiffTagDataBase* ZuTiffTagData<Marker>::Clone() const {
  auto* copy = new (std::nothrow) ZuTiffTagData<Marker>(tag, m_count);
  if (copy && copy->values && values) std::memcpy(copy->values, values, GetDataSize());
  return copy;
}

// The member templates are defined in this source file, so a marker type used elsewhere needs its
// line here or the program will not link.
template class ZuTiffTagData<ZuTiffTagTypeByte>;
template class ZuTiffTagData<ZuTiffTagTypeAscii>;
template class ZuTiffTagData<ZuTiffTagTypeShort>;
template class ZuTiffTagData<ZuTiffTagTypeLong>;
template class ZuTiffTagData<ZuTiffTagTypeRational>;
template class ZuTiffTagData<ZuTiffTagTypeSByte>;
template class ZuTiffTagData<ZuTiffTagTypeUndefined>;
template class ZuTiffTagData<ZuTiffTagTypeSShort>;
template class ZuTiffTagData<ZuTiffTagTypeSLong>;
template class ZuTiffTagData<ZuTiffTagTypeSRational>;
template class ZuTiffTagData<ZuTiffTagTypeFloat>;
template class ZuTiffTagData<ZuTiffTagTypeDouble>;

uint32_t ZuTiffTagDataBase::TypeSize(uint16_t type) {
  switch (type) {
    case 1:
    case 2:
    case 6:
    case 7: return 1;
    case 3:
    case 8: return 2;
    case 4:
    case 9:
    case 11:
    case 13: return 4;
    case 5:
    case 10:
    case 12: return 8;
    default: return 0;
  }
}

// These tags become holders when their type is 4 or 13; CreateFromReader keeps a 0x927C entry of
// type 7 as a plain byte array.
bool ZuTiffTagDataBase::IsSubIfdTag(uint16_t tag) {
  return tag == 0x014A || tag == 0x8769 || tag == 0x8825 || tag == 0xA005 || tag == 0xB028 || tag == 0x927C;
}

// valuePos is the entry's four-byte value field. Up to 4 bytes are read straight from it, so 2
// SHORTs are inline, while 3 SHORTs take 6 bytes and are read at base plus the offset stored
// there. The caller owns the result; a refused type or size, a failed allocation or a failed read
// gives null.
ZuTiffTagDataBase* ZuTiffTagDataBase::CreateFromReader(uint16_t tag, uint16_t type, uint32_t count, uint64_t base,
                                                       ZuByteReader& reader, uint64_t valuePos, bool bSwap) {
  const uint64_t n = static_cast<uint64_t>(count) * TypeSize(type);
  if (TypeSize(type) == 0 || n > kZuTiffMaxTagBytes) return nullptr;
  ZuTiffTagDataBase* data = nullptr;
  switch (type) {
    case 1: data = New<ZuTiffTagTypeByte>(tag, count); break;
    case 2: data = New<ZuTiffTagTypeAscii>(tag, count); break;
    case 3: data = New<ZuTiffTagTypeShort>(tag, count); break;
    case 4:
    case 13:
      data = IsSubIfdTag(tag) ? new (std::nothrow) ZuTiffTagDataIFD(tag, count) : New<ZuTiffTagTypeLong>(tag, count);
      break;
    case 5: data = New<ZuTiffTagTypeRational>(tag, count); break;
    case 6: data = New<ZuTiffTagTypeSByte>(tag, count); break;
    case 7: data = New<ZuTiffTagTypeUndefined>(tag, count); break;
    case 8: data = New<ZuTiffTagTypeSShort>(tag, count); break;
    case 9: data = New<ZuTiffTagTypeSLong>(tag, count); break;
    case 10: data = New<ZuTiffTagTypeSRational>(tag, count); break;
    case 11: data = New<ZuTiffTagTypeFloat>(tag, count); break;
    case 12: data = New<ZuTiffTagTypeDouble>(tag, count); break;
  }
  if (!data) return nullptr;
  uint8_t* array = static_cast<uint8_t*>(data->GetDataPtr());
  // The constructor clears the count when it has no array, so a mismatch reveals a failed
  // allocation.
  bool ok = array != nullptr && data->m_count == count;
  if (ok && n <= 4) {
    ok = reader.Read(valuePos, array, n) == ZU_OK;
  } else if (ok) {
    uint32_t offset = 0;
    ok = reader.Read(valuePos, &offset, 4) == ZU_OK;
    // Swapped by itself because it was read raw and SwapUnits below reaches the data alone.
    if (bSwap) offset = ZuSwap32(offset);
    ok = ok && reader.Read(base + offset, array, n) == ZU_OK;
  }
  if (!ok) {
    delete data;
    return nullptr;
  }
  if (bSwap && data->GetComponentSize() > 1) SwapUnits(array, n, data->GetComponentSize());
  return data;
}

ZuTiffTagDataIFD::~ZuTiffTagDataIFD() {
  for (ZuTiffTagIFD* ifd : ifds) delete ifd;
}

// The three extra fields have to travel with the bytes, since Relocate works from them.
ZuTiffTagDataBase* ZuTiffTagDataMakerNote::Clone() const {
  auto* copy = new (std::nothrow) ZuTiffTagDataMakerNote(m_count);
  if (!copy) return nullptr;
  if (copy->values && values) std::memcpy(copy->values, values, GetDataSize());
  copy->sourceOffset = sourceOffset;
  copy->bigEndian = bigEndian;
  copy->tiffOffsetFields = tiffOffsetFields;
  return copy;
}

// bytes has to be a copy still holding the source offsets, because delta counts from sourceOffset.
// From 1000 to 600 delta is 2^32 - 400, and a field of 1200 wraps round to 800. The object itself
// does not change.
void ZuTiffTagDataMakerNote::Relocate(uint8_t* bytes, uint32_t newOffset) const {
  const uint32_t delta = newOffset - sourceOffset;  // modulo 2^32, as the fields are
  for (uint32_t at : tiffOffsetFields) {
    if (uint64_t(at) + 4 > GetDataSize()) continue;
    uint8_t* p = bytes + at;
    uint32_t v = bigEndian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                           : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    v += delta;
    for (int i = 0; i < 4; ++i) p[bigEndian ? 3 - i : i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

ZuTiffTagDataBase* ZuTiffTagDataIFD::Clone() const {
  auto* copy = new (std::nothrow) ZuTiffTagDataIFD(tag, m_count);
  if (!copy) return nullptr;
  if (copy->values && values) std::memcpy(copy->values, values, GetDataSize());
  for (const ZuTiffTagIFD* ifd : ifds) {
    ZuTiffTagIFD* ifdCopy = ifd->Copy();
    if (ifdCopy) copy->AddIFD(ifdCopy);
  }
  return copy;
}

ZuTiffTagDataBase* ZuTiffTagDataIFD::FindTagData(uint16_t wanted, bool bRecursive) const {
  for (const ZuTiffTagIFD* ifd : ifds)
    if (ZuTiffTagDataBase* hit = ifd->FindTag(wanted, bRecursive)) return hit;
  return nullptr;
}

// Takes ownership: the destructor or RemoveIFD deletes the IFD.
void ZuTiffTagDataIFD::AddIFD(ZuTiffTagIFD* ifd) {
  if (ifd) ifds.push_back(ifd);
}

void ZuTiffTagDataIFD::RemoveIFD(uint32_t index) {
  if (index >= ifds.size()) return;
  delete ifds[index];
  ifds.erase(ifds.begin() + index);
}

// Makes the entry's count match the IFDs held. The new array is zeroed, so offsets loaded from a
// file are gone afterwards.
void ZuTiffTagDataIFD::SyncCount() {
  std::free(values);
  m_count = GetIFDCount();
  values = static_cast<uint32_t*>(std::calloc(std::max<size_t>((m_count + 1) * sizeof(uint32_t), 8), 1));
  if (!values) m_count = 0;
}
