/*
 * Writes a set of GPS values into a TIFF directory as Exif GPS entries. BuildGpsIfd drives the
 * work: the version goes first, then the entries follow grouped by value type, each structure's
 * Write handing its data to a setter. Values marked as not present leave the directory untouched.
 * Only a failure to write the version is reported to the caller.
 */
#include <ZuGPSInfo.h>

#include <ZuTiffSetters.h>
#include <ZuTiffTagData.h>
#include <ZuTiffTagIFD.h>

#include <climits>
#include <cstring>
#include <new>

ZuResult ZuGPSVer::Write(ZuTiffTagIFD& ifd) const {
  if (!present) return ZU_OK;
  auto* d = new (std::nothrow) ZuTiffTagDataByte(0x00, 4);
  // Both the object and its value array may fail to allocate. The object must be deleted when only
  // the array is missing.
  if (!d || !d->values) {
    delete d;
    return ZU_E_OUT_OF_MEMORY;
  }
  std::memcpy(d->values, value, 4);
  // From here on this method no longer frees d; the directory has received it.
  ifd.AddOrReplace(d);
  return ZU_OK;
}

void ZuGPSLetter::Write(ZuTiffTagIFD& ifd, uint16_t tag) const {
  if (!present) return;
  // The entry is text, so a single letter is stored with its NUL and a count of 2.
  const char text[2] = {value, 0};
  ZuTiffSetAscii(ifd, tag, text, 2);
}

void ZuGPSTriplet::Write(ZuTiffTagIFD& ifd, uint16_t tag) const {
  ZuResult error = ZU_OK;
  ZuTiffSetGpsTriplet(ifd, tag, *this, &error);
}

void ZuGPSRationalValue::Write(ZuTiffTagIFD& ifd, uint16_t tag) const {
  if (present) ZuTiffSetRational(ifd, tag, num, den);
}

void ZuGPSText::Write(ZuTiffTagIFD& ifd, uint16_t tag) const {
  // The count includes the terminating NUL, hence the + 1.
  if (present) ZuTiffSetAscii(ifd, tag, value.GetString(), value.GetLength() + 1);
}

void ZuGPSBuffer::Write(ZuTiffTagIFD& ifd, uint16_t tag) const {
  if (!present) return;
  // Reading the bytes changes nothing; the memory file's getters are not const.
  ZuMemoryFile& bytes = const_cast<ZuMemoryFile&>(value);
  const int64_t size = bytes.GetSize();
  // The size is a 64-bit value but the setter receives 32 bits, so a size that is negative or too
  // large writes no entry.
  if (size >= 0 && size <= INT32_MAX) ZuTiffSetUndefined(ifd, tag, bytes.GetData(), static_cast<uint32_t>(size));
}

void ZuGPSDateStamp::Write(ZuTiffTagIFD& ifd) const {
  if (!present) return;
  // The array may lack its NUL: the text ends at 11 characters at most.
  const size_t length = strnlen(value, sizeof value - 1);
  // The string copy supplies the NUL the array may lack and lives until the call returns. A date
  // such as 2012:05:17 has length 10 and is written with count 11.
  ZuTiffSetAscii(ifd, 0x1D, std::string(value, length).c_str(), static_cast<int32_t>(length + 1));
}

void ZuGPSDifferential::Write(ZuTiffTagIFD& ifd) const {
  if (present) ZuTiffSetShort(ifd, 0x1E, value);
}

ZuResult BuildGpsIfd(const ZuGPSInfo& info, ZuTiffTagIFD& gpsIfd) {
  const ZuResult r = info.versionID.Write(gpsIfd);
  // Stopping here leaves the remaining entries unwritten.
  if (r != ZU_OK) return r;
  // Kept out of the letter table below because this reference is passed on as a number and has its
  // own setter.
  if (info.altitudeRef.present) ZuTiffSetGpsAltitudeRef(gpsIfd, info.altitudeRef.value);
  // Each pair joins a tag number to a field, so a new field of this type needs just one more pair.
  // The pointers refer to info and are used only during this call.
  const std::pair<uint16_t, const ZuGPSLetter*> letters[] = {
      {0x01, &info.latitudeRef},     {0x03, &info.longitudeRef},    {0x09, &info.status},
      {0x0A, &info.measureMode},     {0x0C, &info.speedRef},        {0x0E, &info.trackRef},
      {0x10, &info.imgDirectionRef}, {0x13, &info.destLatitudeRef}, {0x15, &info.destLongitudeRef},
      {0x17, &info.destBearingRef},  {0x19, &info.destDistanceRef}};
  for (const auto& [tag, e] : letters) e->Write(gpsIfd, tag);
  const std::pair<uint16_t, const ZuGPSRationalValue*> rationals[] = {
      {0x06, &info.altitude},     {0x0B, &info.dop},         {0x0D, &info.speed},       {0x0F, &info.track},
      {0x11, &info.imgDirection}, {0x18, &info.destBearing}, {0x1A, &info.destDistance}};
  for (const auto& [tag, e] : rationals) e->Write(gpsIfd, tag);
  const std::pair<uint16_t, const ZuGPSTriplet*> triplets[] = {{0x02, &info.latitude},
                                                               {0x04, &info.longitude},
                                                               {0x07, &info.timeStamp},
                                                               {0x14, &info.destLatitude},
                                                               {0x16, &info.destLongitude}};
  for (const auto& [tag, e] : triplets) e->Write(gpsIfd, tag);
  info.satellites.Write(gpsIfd, 0x08);
  info.mapDatum.Write(gpsIfd, 0x12);
  info.processingMethod.Write(gpsIfd, 0x1B);
  info.areaInformation.Write(gpsIfd, 0x1C);
  info.dateStamp.Write(gpsIfd);
  info.differential.Write(gpsIfd);
  return ZU_OK;
}
