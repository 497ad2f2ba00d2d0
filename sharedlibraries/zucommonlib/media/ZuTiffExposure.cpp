// Exposure time and f-number as comparable values.
#include <ZuTiffTagManager.h>

#include <ZuTiffTagData.h>
#include <ZuTiffTagIFD.h>

#include <cmath>

namespace {

// The standard shutter series for APEX time values -5 to 12.
const ZuRational kShutterSeries[18] = {{30, 1},  {15, 1},  {8, 1},   {4, 1},    {2, 1},    {1, 1},
                                       {1, 2},   {1, 4},   {1, 8},   {1, 15},   {1, 30},   {1, 60},
                                       {1, 125}, {1, 250}, {1, 500}, {1, 1000}, {1, 2000}, {1, 4000}};

// The first value of a RATIONAL tag with a denominator other than 0; other
// field types count as absent.
const ZuTiffRational* UsableRational(const ZuTiffTagDataBase* t) {
  if (!t || t->GetType() != kZuTiffRational || t->m_count == 0) return nullptr;
  const ZuTiffRational* v = static_cast<const ZuTiffTagDataRational*>(t)->values;
  return v->denominator != 0 ? v : nullptr;
}

}  // namespace

bool ZuTiffTagManager::GetShutterSpeedValue(ZuRational* out) const {
  const ZuTiffTagIFD* exif = GetExifIFD();
  if (!exif) return false;
  const ZuTiffTagDataBase* exposure = exif->FindTag(0x829A, false);
  if (exposure && exposure->GetType() == kZuTiffRational && exposure->m_count > 0) {
    const ZuTiffRational& v = static_cast<const ZuTiffTagDataRational*>(exposure)->values[0];
    *out = ZuRational{v.numerator, v.denominator};  // as stored, not reduced
    return true;
  }
  const ZuTiffTagDataBase* speed = exif->FindTag(0x9201, false);
  if (!speed || speed->GetType() != kZuTiffSRational || speed->m_count == 0) return false;
  const ZuTiffSRational& v = static_cast<const ZuTiffTagDataSRational*>(speed)->values[0];
  if (v.denominator == 0) return false;
  // Rounded half up, truncated toward zero; checked in double before it
  // becomes an integer.
  const double index = std::trunc(static_cast<double>(v.numerator) / v.denominator + 0.5);
  if (!(index >= -5 && index <= 12)) return false;
  *out = kShutterSeries[static_cast<int>(index) + 5];
  return true;
}

bool ZuTiffTagManager::GetFNumber(double* out) const {
  if (!root) return false;
  if (const ZuTiffRational* f = UsableRational(FindTagData(0x829D, true))) {
    *out = static_cast<double>(f->numerator) / f->denominator;
    return true;
  }
  const ZuTiffRational* av = UsableRational(FindTagData(0x9202, true));
  if (!av || *out == -1.0) return false;
  *out = Sqrt2Pow(static_cast<double>(av->numerator) / av->denominator);
  return true;
}
