/*
 * Finds the date and time at which a picture or film was taken. GetOriginalDateTime first asks
 * CheckFormat for the format code, then sends stills to the TIFF tag reader and films to a routine
 * for their container. The program stream routine walks from packet to packet by their lengths,
 * while the transport stream routine steps through fixed 188-byte packets. Both stop at a byte
 * limit, so a long film without a date is not read to its end.
 */
#include <ZuAviProbe.h>
#include <ZuByteReader.h>
#include <ZuFormatChecker.h>
#include <ZuImageIoJpeg.h>
#include <ZuImageIoQLT.h>
#include <ZuImageIoTiff.h>
#include <ZuImageStreams.h>
#include <ZuMp4Probe.h>
#include <ZuTiffTagData.h>
#include <ZuTiffTagIFD.h>

#include <cstring>
#include <memory>

namespace {

// Decodes two decimal digits from one byte; the mask drops flag bits that share the tens digit.
// With mask 0x7, both 0x59 and 0xD9 give 59.
int Bcd(uint8_t byte, uint8_t tensMask) { return ((byte >> 4) & tensMask) * 10 + (byte & 0x0F); }

// Depends on the numeric order of the format codes: a code inserted between first and last joins
// the range in the callers.
bool InRange(ZuFormatType code, ZuFormatType first, ZuFormatType last) { return code >= first && code <= last; }

}  // namespace

bool ZuFormatChecker::GetOriginalDateTime(const ZuString& path, ZuDateTime* out) {
  const ZuFormatType code = CheckFormat(path);
  if (InRange(code, FormatType_JpegPlain, FormatType_MpoAsJpeg) || code == FormatType_Tiff || code == FormatType_Gif ||
      code == FormatType_GifAnimated || InRange(code, FormatType_MpoVariant02, FormatType_MpoVariant04) ||
      code == FormatType_Qlt || code == FormatType_Qlw || InRange(code, FormatType_DnvModel100, FormatType_DnvModel301))
    return GetStillDateTime(path, code, out);
  switch (code) {
    case FormatType_AviDv: return GetDvAviOriginalDateTime(out, path);
    case FormatType_AviMotionJpeg: return GetAviOriginalDateTime(path, out);
    case FormatType_Mpeg2Ps: return GetMpegPsDateTime(path, out);
    case FormatType_Mpeg2TsTshv: return GetMpegTsDateTime(path, out);
    case FormatType_Mp4Type1:
    case FormatType_Mp4Type2: return GetMp4OriginalDateTime(path, out);
    default: return false;
  }
}

bool ZuFormatChecker::GetStillDateTime(const ZuString& path, ZuFormatType code, ZuDateTime* out) {
  // GIF files are sent here with the other stills but have no date to offer, so no reader is
  // created for them.
  if (code == FormatType_Gif || code == FormatType_GifAnimated) return false;
  std::unique_ptr<ZuImageIo> reader;
  if (code == FormatType_Tiff)
    reader = std::make_unique<ZuImageIoTiff>();
  else if (code == FormatType_Qlt || code == FormatType_Qlw || InRange(code, FormatType_Dnv, FormatType_DnvModel301))
    reader = std::make_unique<ZuImageIoQLT>();
  else
    reader = std::make_unique<ZuImageIoJpeg>();
  ZuTiffTagManagerPtr tags = reader->GetTiffTagManagerByPathname(path);
  if (!tags) return false;
  ZuTiffTagIFD* ifd0 = tags->GetIFD(0);
  // Tag 0x9003 is the Exif DateTimeOriginal, text such as 2012:05:17 10:20:30. A missing, empty or
  // non-text entry returns false before anything is parsed.
  const ZuTiffTagDataBase* date = ifd0 ? ifd0->FindTag(0x9003, true) : nullptr;
  if (!date || date->GetType() != kZuTiffAscii || date->m_count == 0) return false;
  const char* text = static_cast<const char*>(date->GetDataPtr());
  if (text[0] == 0) return false;
  return out->ParseString(ZuString(u"%04d:%02d:%02d %02d:%02d:%02d"), ZuString(ZuStringA(text)));
}

bool ZuFormatChecker::GetMpegPsDateTime(ZuByteReader& file, ZuDateTime* out) {
  constexpr uint64_t kWalkEnd = 2000000;
  uint64_t pos = 0;
  while (true) {
    uint8_t h[6];
    // Each step must land exactly on a 00 00 01 start code. There is no search for the next one,
    // so a stray byte between packets ends the walk.
    if (file.Read(pos, h, 6) != ZU_OK || h[0] != 0 || h[1] != 0 || h[2] != 1) return false;
    const uint64_t start = pos;
    const uint32_t length = uint32_t(h[4]) << 8 | h[5];
    pos += 6;
    if (pos >= kWalkEnd) return false;
    const uint8_t id = h[3];
    if (id == 0xBA) {
      // A pack header has no length field, so bytes 4 and 5 must not be used as one here. Six
      // bytes are already behind pos.
      pos += 8;  // the rest of a 14-byte pack header
      continue;
    }
    if (id != 0xBD && id != 0xBF) {
      pos += length;
      continue;
    }
    uint8_t block[170];
    // The block sits at a different depth in the two private stream types: 4 bytes after the
    // packet's length field for 0xBD and 60 bytes for 0xBF.
    const uint64_t blockPos = pos + (id == 0xBD ? 4 : 60);
    if (file.Read(blockPos, block, sizeof(block)) == ZU_OK && std::memcmp(block, "ARI_DATA\x01", 9) == 0 &&
        (block[9] & 0xF0) == 0) {
      const uint8_t a = block[162], b = block[163], c = block[164], d = block[165], e = block[166];
      // The date is packed without gaps into five bytes: year 14 bits, month 4, day 5, hour 5,
      // minute 6 and second 6. The bytes 1F 71 62 A5 1E give 2012-05-17 10:20:30, the year being
      // 0x1F << 6 | 0x71 >> 2 = 1984 + 28.
      const int year = a << 6 | b >> 2;
      const int month = (b & 3) << 2 | c >> 6;
      const int day = (c >> 1) & 0x1F;
      const int hour = (c & 1) << 4 | d >> 4;
      const int minute = (d & 0x0F) << 2 | e >> 6;
      const int second = e & 0x3F;
      if (year < 100) return false;
      // Composed in a local, so the caller's date stays untouched when the fields do not form a
      // valid one.
      ZuDateTime date;
      if (!date.ComposeDate(year, month, day, hour, minute, second)) return false;
      *out = date;
      return true;
    }
    pos = start + 6 + length;
  }
}

bool ZuFormatChecker::GetMpegPsDateTime(const ZuString& path, ZuDateTime* out) {
  ZuFileByteSource source;
  if (source.Open(ZuNativePath(path), false) != ZU_OK) return false;
  ZuByteReader file(source);
  return GetMpegPsDateTime(file, out);
}

bool ZuFormatChecker::GetMpegTsDateTime(ZuByteReader& file, ZuDateTime* out) {
  constexpr uint64_t kSearchEnd = 20000000;
  uint8_t p[188];
  if (file.Read(0, p, sizeof(p)) != ZU_OK) return false;
  const void* sync = std::memchr(p, 0x47, sizeof(p));
  // The first 0x47 is taken as the start of a packet; without one the search begins at the next
  // 188 bytes.
  uint64_t pos = sync ? static_cast<uint64_t>(static_cast<const uint8_t*>(sync) - p) : 188;
  while (true) {
    if (file.Read(pos, p, sizeof(p)) != ZU_OK) return false;
    pos += sizeof(p);
    if (pos >= kSearchEnd) return false;
    // Only packets with identifier 0x0811 are looked at; the upper three bits of p[1] are flags
    // and are masked off.
    if (p[0] != 0x47 || (uint32_t(p[1] & 0x1F) << 8 | p[2]) != 0x0811) continue;
    const uint32_t control = (p[3] >> 4) & 3;
    uint32_t payload = 0;
    if (control == 1)
      payload = 4;
    else if (control == 3)
      payload = 5 + p[4];
    else
      continue;
    // The furthest byte used is d[48], so the payload may start no later than 139.
    if (payload + 49 > sizeof(p)) continue;  // the date lies inside the packet
    const uint8_t* d = p + payload;
    if (d[0] != 0 || d[1] != 0 || d[2] != 1 || d[3] != 0xBF || d[6] != 0x44 || d[7] != 0x39) continue;
    // Two-digit years from 95 to 99 mean 1995 to 1999, and 00 to 94 mean 2000 to 2094.
    const int yy = Bcd(d[44], 0xF);
    (void)out->ComposeDate(yy >= 95 ? 1900 + yy : 2000 + yy, Bcd(d[43], 0x1), Bcd(d[42], 0x3), Bcd(d[48], 0x3),
                           Bcd(d[47], 0x7), Bcd(d[46], 0x7));
    return true;
  }
}

bool ZuFormatChecker::GetMpegTsDateTime(const ZuString& path, ZuDateTime* out) {
  ZuFileByteSource source;
  if (source.Open(ZuNativePath(path), false) != ZU_OK) return false;
  ZuByteReader file(source);
  return GetMpegTsDateTime(file, out);
}
