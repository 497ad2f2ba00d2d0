/*
 * Walks the RIFF chunks of an AVI file to tell its video format and to find its recording date.
 * The chunk finders share one cursor, pos: success leaves it just behind the header found, failure
 * wherever the search stopped, so the steps must run in file order. The format comes from the
 * handler code in a stream header, reached through the header list. The date comes from the header
 * list's IDIT text or, for DV, from packs inside the first matching frame chunk. The path
 * overloads open the file and forward to the reader versions.
 */
#include <ZuAviProbe.h>
#include <ZuByteReader.h>
#include <ZuImageStreams.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

constexpr uint32_t kList = ZuFourCC('L', 'I', 'S', 'T');

// Clears only the valid flag: month 0 never composes.
void ClearValid(ZuDateTime* out) { (void)out->ComposeDate(0, 0, 0, 0, 0, 0); }

// Decodes a two-digit packed decimal byte. The mask drops flag bits that share the tens digit:
// 0xD5 with mask 0x3 gives 1 * 10 + 5 = 15. Digits above 9 are not rejected here.
int Bcd(uint8_t byte, uint8_t tensMask) { return ((byte >> 4) & tensMask) * 10 + (byte & 0x0F); }

}  // namespace

// Moves pos past the 12-byte header even when the tags do not match; only a failed read leaves it
// in place.
bool IsRiffAvi(ZuByteReader& file, uint64_t* pos) {
  uint32_t head[3];
  if (file.Read(*pos, head, 12) != ZU_OK) return false;
  *pos += 12;
  return head[0] == ZuFourCC('R', 'I', 'F', 'F') && head[2] == ZuFourCC('A', 'V', 'I', ' ');
}

// Searches sibling chunks only: a list that does not match is stepped over whole, never entered.
// On success pos is at the chunk's data.
bool FindRiffChunk(ZuByteReader& file, uint64_t* pos, uint64_t range, uint32_t fourcc, uint32_t* outSize) {
  const uint64_t end = *pos + std::min(range, file.Size());
  if (end <= *pos) return false;
  while (true) {
    uint32_t id = 0, size = 0;
    if (!file.ReadU32(*pos, &id) || !file.ReadU32(*pos + 4, &size)) return false;
    // Tested before the zero-size check, so a wanted chunk that is empty is still found.
    if (id == fourcc) {
      *pos += 8;
      *outSize = size;
      return true;
    }
    if (size == 0) return false;
    // Chunk data are padded to an even length, so size 5 advances by 6; a list's size is taken as
    // it stands.
    const uint64_t step = id == kList ? uint64_t(size) : (uint64_t(size) + 1) & ~uint64_t(1);
    *pos += 8 + step;
    if (*pos >= end || *pos >= file.Size()) return false;
  }
}

// On success pos is behind the list type, but outSize still counts the type's 4 bytes. The list's
// end is therefore its header position + 8 + outSize.
bool FindRiffList(ZuByteReader& file, uint64_t* pos, uint64_t range, uint32_t listType, uint32_t* outSize) {
  const uint64_t end = *pos + std::min(range, file.Size());
  while (*pos < end) {
    uint32_t size = 0, type = 0;
    if (!FindRiffChunk(file, pos, end - *pos, kList, &size)) return false;
    if (!file.ReadU32(*pos, &type)) return false;
    *pos += 4;
    if (type == listType) {
      *outSize = size;
      return true;
    }
    if (size < 4) return false;  // a list holds at least its type
    *pos += size - 4;
  }
  return false;
}

// Expects pos at the first chunk inside the header list. With start 24 and a main header of 56
// bytes, the first stream list is sought from 24 + 8 + 56 = 88.
bool FindVideoStreamHandler(uint64_t range, ZuByteReader& file, uint64_t* pos, uint32_t* outHandler) {
  const uint64_t start = *pos;
  const uint64_t end = start + std::min(range, file.Size());
  uint32_t avihSize = 0;
  if (!FindRiffChunk(file, pos, range, ZuFourCC('a', 'v', 'i', 'h'), &avihSize)) return false;
  // The main header is the list's first chunk.
  *pos = start + 8 + uint64_t(avihSize);
  if (*pos >= end) return false;
  while (*pos < end) {
    // Kept because the searches below move pos into the list, while the step to the next stream
    // counts from the list's header.
    const uint64_t p = *pos;
    uint32_t listSize = 0, strhSize = 0;
    if (!FindRiffList(file, pos, end - p, ZuFourCC('s', 't', 'r', 'l'), &listSize)) return false;
    if (!FindRiffChunk(file, pos, listSize, ZuFourCC('s', 't', 'r', 'h'), &strhSize)) return false;
    uint32_t type = 0, handler = 0;
    // The stream header begins with the stream type, followed by the handler code.
    if (!file.ReadU32(*pos, &type) || !file.ReadU32(*pos + 4, &handler)) return false;
    // Plain video or interleaved DV; other streams, such as audio, are passed over.
    if (type == ZuFourCC('v', 'i', 'd', 's') || type == ZuFourCC('i', 'a', 'v', 's')) {
      *outHandler = handler;
      return true;
    }
    // The stream lists follow each other directly.
    *pos = p + uint64_t(listSize) + 8;
  }
  return false;
}

ZuFormatType GetAviFormatType(ZuByteReader& file) {
  uint64_t pos = 0;
  if (!IsRiffAvi(file, &pos)) return FormatType_Unknown;
  uint32_t hdrlSize = 0, handler = 0;
  // The subtraction cannot wrap: the signature check has already read 12 bytes.
  if (!FindRiffList(file, &pos, file.Size() - pos, ZuFourCC('h', 'd', 'r', 'l'), &hdrlSize)) return FormatType_Unknown;
  if (!FindVideoStreamHandler(hdrlSize, file, &pos, &handler)) return FormatType_Unknown;
  if (handler == ZuFourCC('d', 'v', 's', 'd')) return FormatType_AviDv;
  if (handler == ZuFourCC('M', 'J', 'P', 'G') || handler == ZuFourCC('m', 'j', 'p', 'g'))
    return FormatType_AviMotionJpeg;
  return FormatType_Unknown;
}

ZuFormatType GetAviFormatType(const ZuString& path) {
  // Declared before the reader built on it, so it is destroyed after it. A file that cannot be
  // opened gives the same answer as an unrecognised one.
  ZuFileByteSource source;
  if (source.Open(ZuNativePath(path), false) != ZU_OK) return FormatType_Unknown;
  ZuByteReader file(source);
  return GetAviFormatType(file);
}

bool GetAviOriginalDateTime(ZuByteReader& file, ZuDateTime* out) {
  uint64_t pos = 0;
  if (!IsRiffAvi(file, &pos)) return false;
  uint32_t hdrlSize = 0, iditSize = 0;
  if (!FindRiffList(file, &pos, file.Size() - pos, ZuFourCC('h', 'd', 'r', 'l'), &hdrlSize)) return false;
  // The expected text has the asctime layout, "Mon Mar 03 12:34:56 2008": 24 characters, a newline
  // and a NUL make 26.
  if (!FindRiffChunk(file, &pos, hdrlSize, ZuFourCC('I', 'D', 'I', 'T'), &iditSize) || iditSize != 26) return false;
  char text[26];
  // The checked NUL is also what ends the string for sscanf.
  if (file.Read(pos, text, 26) != ZU_OK || text[24] != '\n' || text[25] != 0) return false;
  // The text is at most 24 characters, so no token can outgrow these.
  char weekday[32], month[32];
  int day = 0, hour = 0, minute = 0, second = 0, year = 0;
  if (std::sscanf(text, "%31s %31s %d %d:%d:%d %d", weekday, month, &day, &hour, &minute, &second, &year) != 7)
    return false;
  if (std::strlen(weekday) > 3 || std::strlen(month) != 3) return false;
  // The entry at 0 is a filler that makes the index equal the month number; 0 then means no match.
  static const char* const kMonths[] = {"Dum", "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int monthIndex = 0;
  for (int i = 1; i <= 12; ++i) {
    if (strncasecmp(month, kMonths[i], 3) == 0) monthIndex = i;
  }
  if (monthIndex == 0) return false;
  if (year < 100) {
    ClearValid(out);
    return false;
  }
  return out->ComposeDate(year, monthIndex, day, hour, minute, second);
}

bool GetAviOriginalDateTime(const ZuString& path, ZuDateTime* out) {
  ZuFileByteSource source;
  if (source.Open(ZuNativePath(path), false) != ZU_OK) return false;
  ZuByteReader file(source);
  return GetAviOriginalDateTime(file, out);
}

// Does not check the RIFF signature itself; it starts at the first chunk behind the 12-byte
// header.
bool GetDvAviOriginalDateTime(ZuDateTime* out, ZuByteReader& file) {
  uint32_t riffSize = 0;
  if (!file.ReadU32(4, &riffSize)) return false;
  uint64_t pos = 12;
  uint64_t moviEnd = 0;
  while (true) {
    uint32_t id = 0, size = 0, type = 0;
    if (!file.ReadU32(pos, &id) || !file.ReadU32(pos + 4, &size) || !file.ReadU32(pos + 8, &type)) return false;
    if (type == ZuFourCC('m', 'o', 'v', 'i')) {
      // Clamped to the file, so a list size larger than the data cannot extend the search.
      moviEnd = std::min(pos + 8 + uint64_t(size), file.Size());
      pos += 12;
      break;
    }
    pos += uint64_t(size) + 8;
    if (pos >= riffSize) return false;
  }
  uint32_t chunkSize = 0;
  while (true) {
    uint32_t id = 0;
    if (pos >= moviEnd || !file.ReadU32(pos, &id) || !file.ReadU32(pos + 4, &chunkSize)) return false;
    if (chunkSize == 0) return false;
    if (id == ZuFourCC('0', '0', 'd', 'b')) break;
    pos += 8 + uint64_t(chunkSize);
  }
  // DIF blocks of 80 bytes, bounded by the chunk and the file.
  const uint64_t chunkEnd = pos + 8 + uint64_t(chunkSize);
  for (uint64_t block = pos + 8; block < chunkEnd; block += 80) {
    uint8_t b[80];
    if (file.Read(block, b, 80) != ZU_OK) return false;
    // The top three bits of a DIF block's first byte give its section; only VAUX blocks (010) are
    // examined.
    if ((b[0] & 0xE0) != 0x40) continue;
    // Reset for each block, so date and time must come from the same one and are never mixed
    // across blocks.
    bool haveDate = false, haveTime = false;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    for (int i = 0; i < 15; ++i) {
      // Fifteen 5-byte packs follow the 3-byte block ID; the last starts at 73 and ends at 77,
      // inside the 80 bytes.
      const uint8_t* pack = b + 3 + 5 * i;
      if (pack[0] == 0x62) {
        day = Bcd(pack[2], 0x3);
        month = Bcd(pack[3], 0x1);
        const int yy = Bcd(pack[4], 0xF);
        // Two-digit years pivot at 95: 95 becomes 1995, 94 becomes 2094.
        year = yy >= 95 ? 1900 + yy : 2000 + yy;
        haveDate = true;
      } else if (pack[0] == 0x63) {
        second = Bcd(pack[2], 0x7);
        minute = Bcd(pack[3], 0x7);
        hour = Bcd(pack[4], 0x3);
        haveTime = true;
      }
    }
    if (haveDate && haveTime) {
      (void)out->ComposeDate(year, month, day, hour, minute, second);
      // True means both packs were found; whether their values form a valid date is left to out.
      return true;
    }
  }
  return false;
}

bool GetDvAviOriginalDateTime(ZuDateTime* out, const ZuString& path) {
  ZuFileByteSource source;
  if (source.Open(ZuNativePath(path), false) != ZU_OK) return false;
  ZuByteReader file(source);
  return GetDvAviOriginalDateTime(out, file);
}
