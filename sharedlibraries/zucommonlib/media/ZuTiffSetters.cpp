/*
 * The setters build a value object for one tag, fill its zeroed array and hand it to the IFD's
 * AddOrReplace, which takes ownership and replaces an existing entry with the same tag. When
 * memory for the object runs out the IFD keeps what it had, and only the GPS triplet setter can
 * report it. The getter at the end reads text back.
 */
#include <ZuTiffSetters.h>

#include <ZuTiffTagData.h>
#include <ZuTiffTagIFD.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// A new value object with a usable array, or null.
template <typename Marker>
ZuTiffTagData<Marker>* New(uint16_t tag, uint32_t count) {
  auto* data = new (std::nothrow) ZuTiffTagData<Marker>(tag, count);
  // The constructor leaves values null when its allocation fails; dropping such an object here
  // lets the setters write to values unchecked.
  if (data && !data->values) {
    delete data;
    data = nullptr;
  }
  return data;
}

}  // namespace

void ZuTiffSetRational(ZuTiffTagIFD& ifd, uint16_t tag, uint32_t numerator, uint32_t denominator) {
  if (auto* d = New<ZuTiffTagTypeRational>(tag, 1)) {
    d->values[0] = ZuTiffRational{numerator, denominator};
    ifd.AddOrReplace(d);
  }
}

void ZuTiffSetLong(ZuTiffTagIFD& ifd, uint16_t tag, uint32_t value) {
  if (auto* d = New<ZuTiffTagTypeLong>(tag, 1)) {
    d->values[0] = value;
    ifd.AddOrReplace(d);
  }
}

void ZuTiffSetShort(ZuTiffTagIFD& ifd, uint16_t tag, uint16_t value) {
  if (auto* d = New<ZuTiffTagTypeShort>(tag, 1)) {
    d->values[0] = value;
    ifd.AddOrReplace(d);
  }
}

void ZuTiffSetAscii(ZuTiffTagIFD& ifd, uint16_t tag, const char* text, int32_t length) {
  if (!text) text = "";
  const size_t textLength = std::strlen(text);
  // The text abc with -1 gives a count of 4, its NUL included. An explicit length cuts or pads: 3
  // copies ab and keeps a NUL, 10 leaves zeros behind the text.
  if (length == -1) length = static_cast<int32_t>(textLength + 1);
  if (length < 0) return;
  if (auto* d = New<ZuTiffTagTypeAscii>(tag, static_cast<uint32_t>(length))) {
    if (length > 0) std::memcpy(d->values, text, std::min<size_t>(textLength, static_cast<size_t>(length) - 1));
    ifd.AddOrReplace(d);
  }
}

void ZuTiffSetUndefined(ZuTiffTagIFD& ifd, uint16_t tag, const void* data, uint32_t size) {
  if (auto* d = New<ZuTiffTagTypeUndefined>(tag, size)) {
    // Null data with a size leaves a block of zeros.
    if (size && data) std::memcpy(d->values, data, size);
    ifd.AddOrReplace(d);
  }
}

void ZuTiffSetGpsAltitudeRef(ZuTiffTagIFD& ifd, uint8_t value) {
  if (auto* d = New<ZuTiffTagTypeByte>(0x05, 1)) {
    d->values[0] = value;
    ifd.AddOrReplace(d);
  }
}

void ZuTiffSetGpsTriplet(ZuTiffTagIFD& ifd, uint16_t tag, const ZuGPSTriplet& element, ZuResult* error) {
  // An error from an earlier call turns this one into a no-op, so several triplets can share one
  // error variable checked at the end.
  if ((error && *error != ZU_OK) || !element.present) return;
  auto* d = New<ZuTiffTagTypeRational>(tag, 3);
  if (!d) {
    if (error) *error = ZU_E_OUT_OF_MEMORY;
    return;
  }
  for (int i = 0; i < 3; ++i) d->values[i] = ZuTiffRational{element.num[i], element.den[i]};
  ifd.AddOrReplace(d);
}

ZuStringA ZuTiffGetAscii(const ZuTiffTagIFD& ifd, uint16_t tag, bool bRecursive) {
  const ZuTiffTagDataBase* t = ifd.FindTag(tag, bRecursive);
  if (!t || t->GetType() != kZuTiffAscii) return ZuStringA();
  const char* text = static_cast<const ZuTiffTagDataAscii*>(t)->values;
  // Only a text whose NUL lies inside its count.
  return std::memchr(text, 0, t->m_count) ? ZuStringA(text) : ZuStringA();
}
