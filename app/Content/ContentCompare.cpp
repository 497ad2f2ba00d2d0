#include "ContentItem.h"

#include <WMProp.h>
#include <ZuFormatChecker.h>
#include <ZuImageIoJpeg.h>
#include <ZuTiffTagData.h>
#include <ZuTiffTagManager.h>

#include <cstdint>
#include <cstring>

namespace {

enum : uint16_t {
  kTagMake = 0x010F,
  kTagModel = 0x0110,
  kTagIsoSpeed = 0x8827,
  kTagFlash = 0x9209,
  kTagFocalLength = 0x920A,
};

enum class Presence { kNeither, kOne, kBoth };

Presence Present(const ZuTiffTagDataBase* a, const ZuTiffTagDataBase* b) {
  if (a == nullptr && b == nullptr) return Presence::kNeither;
  return a != nullptr && b != nullptr ? Presence::kBoth : Presence::kOne;
}

// The first bytes of a tag's values. Every value array holds at least 8
// zeroed bytes, so a SHORT tag's 32-bit word or a rational's two halves are
// in bounds whatever the count.
bool SameLeadingBytes(const ZuTiffTagDataBase* a, const ZuTiffTagDataBase* b, size_t bytes) {
  const void* x = a->GetDataPtr();
  const void* y = b->GetDataPtr();
  if (x == nullptr || y == nullptr) return x == y;
  return std::memcmp(x, y, bytes) == 0;
}

// A tag both files must agree on: absent in both, or present in both with
// the same leading value bytes.
bool SameNumericTag(const ZuTiffTagManager& a, const ZuTiffTagManager& b, uint16_t tag, size_t bytes) {
  const ZuTiffTagDataBase* x = a.FindTagData(tag, true);
  const ZuTiffTagDataBase* y = b.FindTagData(tag, true);
  switch (Present(x, y)) {
    case Presence::kNeither: return true;
    case Presence::kOne: return false;
    case Presence::kBoth: return SameLeadingBytes(x, y, bytes);
  }
  return false;
}

bool SameTextTag(const ZuTiffTagManager& a, const ZuTiffTagManager& b, uint16_t tag) {
  const ZuTiffTagDataBase* x = a.FindTagData(tag, true);
  const ZuTiffTagDataBase* y = b.FindTagData(tag, true);
  switch (Present(x, y)) {
    case Presence::kNeither: return true;
    case Presence::kOne: return false;
    case Presence::kBoth: {
      ZuString tx, ty;
      x->ToString(&tx, 0);
      y->ToString(&ty, 0);
      return tx == ty;
    }
  }
  return false;
}

}  // namespace

bool IsImageInfoEqualByMS(const ZuString& a, const ZuString& b) {
  if (a.IsEmpty() || b.IsEmpty()) return false;

  ZuDateTime dateA, dateB;
  if (!ZuFormatChecker::GetOriginalDateTime(a, &dateA) || !ZuFormatChecker::GetOriginalDateTime(b, &dateB))
    return false;
  if (!(dateA.GetDateTimeString() == dateB.GetDateTimeString()) || dateA.GetSecond() != dateB.GetSecond()) return false;

  ZuImageIoJpeg codec;
  const ZuTiffTagManagerPtr tagsA = codec.GetTiffTagManagerByPathname(a);
  const ZuTiffTagManagerPtr tagsB = codec.GetTiffTagManagerByPathname(b);
  if (!tagsA && !tagsB) return true;
  if (!tagsA || !tagsB) return false;
  const ZuTiffTagManager& x = *tagsA;
  const ZuTiffTagManager& y = *tagsB;

  if (!SameNumericTag(x, y, kTagIsoSpeed, sizeof(uint32_t))) return false;

  ZuRational shutterA{}, shutterB{};
  if (!x.GetShutterSpeedValue(&shutterA) || !y.GetShutterSpeedValue(&shutterB)) return false;
  if (shutterA.num != shutterB.num || shutterA.den != shutterB.den) return false;

  if (!SameNumericTag(x, y, kTagFlash, sizeof(uint32_t))) return false;
  if (!SameNumericTag(x, y, kTagFocalLength, sizeof(ZuTiffRational))) return false;

  // Two files without an f-number agree here.
  double fA = 0.0, fB = 0.0;
  (void)x.GetFNumber(&fA);
  (void)y.GetFNumber(&fB);
  if (fA != fB) return false;

  return SameTextTag(x, y, kTagMake) && SameTextTag(x, y, kTagModel);
}

bool IsMovieInfoEqual(const ZuString& a, const ZuString& b) {
  if (a.IsEmpty() || b.IsEmpty()) return false;
  const WCHAR* pathA = a.GetString();
  const WCHAR* pathB = b.GetString();

  bool durationCompared = false;
  {
    HRESULT made = E_FAIL;
    CWMProp prop(&made);
    DWORD d1 = 0, d2 = 0;
    const bool read1 = SUCCEEDED(made) && SUCCEEDED(prop.GetDuration(pathB, &d1));
    const bool read2 = SUCCEEDED(made) && SUCCEEDED(prop.GetDuration(pathA, &d2));
    if (read1 != read2) return false;
    if (read1) {
      if (d1 != d2) return false;
      durationCompared = true;
    }
  }

  RECT r1{}, r2{};
  HRESULT made1 = E_FAIL, made2 = E_FAIL;
  CWMProp prop1(&made1);
  const bool read1 = SUCCEEDED(made1) && SUCCEEDED(prop1.GetStreamRect(pathB, 1, &r1));
  CWMProp prop2(&made2);
  const bool read2 = SUCCEEDED(made2) && SUCCEEDED(prop2.GetStreamRect(pathA, 1, &r2));
  if (read1 != read2) return false;
  // No frame on either side: the equal durations decide. With nothing read
  // at all nothing says they are the same movie, and calling them identical
  // would skip the copy and count as written a movie that never reached the
  // device (no AVI is readable here, so any two AVIs would match).
  if (!read1) return durationCompared;
  // The rectangles come from the files: widen before subtracting.
  auto side = [](LONG from, LONG to) { return static_cast<int64_t>(to) - from; };
  return side(r1.left, r1.right) == side(r2.left, r2.right) && side(r1.top, r1.bottom) == side(r2.top, r2.bottom);
}
