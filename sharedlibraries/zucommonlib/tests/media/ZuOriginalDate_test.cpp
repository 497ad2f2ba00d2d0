/*
 * Builds small AVI, MPEG program stream, transport stream and picture files in memory and checks
 * the recording date that the media readers find in them. Each builder writes one container around
 * a date in that container's own encoding, and the tests wrap the bytes in a Reader and compare
 * the result as text. The last test writes the same bytes to a temporary folder and goes through
 * the entry point that takes a path. Return value and date validity are checked apart, because a
 * date can be found and still name a day that does not exist.
 */
#include <ZuAviProbe.h>
#include <ZuByteReader.h>
#include <ZuFormatChecker.h>
#include <ZuTiffTagManager.h>

#include <gtest/gtest.h>
#include <temp_folder.h>

#include "FormatFixtures.h"

namespace {

using testing_support::TempFolder;

// The text is copied into a std::string before the temporary that GetString is called on goes
// away.
std::string DateText(const ZuDateTime& date) { return ZuTiffTagManager::FormatExifDate(date).GetString(); }

// Holds its own copy of the bytes, so a temporary such as IditAvi(...) can be passed in. Members
// initialise in declaration order: source takes its pointer from bytes and reader is built on
// source, so this order must stay.
struct Reader {
  explicit Reader(const Bytes& b)
      : bytes(b), source(static_cast<const void*>(bytes.data()), bytes.size()), reader(source) {}
  Bytes bytes;
  ZuMemoryByteSource source;
  ZuByteReader reader;
};

Bytes IditAvi(const std::string& text) { return BuildAvi({{"vids", "MJPG"}}, Chunk("IDIT", ToBytes(text))); }

TEST(ZuOriginalDate, AviIditChunk) {
  const std::string nul(1, '\0');
  // The accepted texts are 26 bytes long: 24 characters, a line feed and a zero byte. The refused
  // ones each break one part of that form, and the second case shows that the case of the month's
  // letters does not matter.
  struct Case {
    std::string text;
    bool found;
    const char* date;
  } cases[] = {
      {"Sat Jan 07 10:11:12 2006\n" + nul, true, "2006:01:07 10:11:12"},
      {"Sat jAN 07 10:11:12 2006\n" + nul, true, "2006:01:07 10:11:12"},
      {"Sun Dec 31 23:59:59 1999\n" + nul, true, "1999:12:31 23:59:59"},
      {"Sat Jan 07 10:11:12 206\n" + nul, false, ""},       // 25 bytes
      {"Sat Jan 07 10:11:12 2006" + nul + nul, false, ""},  // no line feed
      {"Sat Dum 07 10:11:12 2006\n" + nul, false, ""},      // the placeholder month
      {"Sat Feb 30 10:11:12 2006\n" + nul, false, ""},      // no such day
      {"Saturday Jan 7 10:11 2006\n" + nul, false, ""},     // a weekday longer than 3
      {"Sat January 7 1:1:1 2006\n" + nul, false, ""},      // a month longer than 3
      {"xx\n" + std::string(20, ' ') + "\n" + nul, false, ""},
  };
  for (const Case& c : cases) {
    Reader r(IditAvi(c.text));
    ZuDateTime date;
    EXPECT_EQ(GetAviOriginalDateTime(r.reader, &date), c.found) << c.text;
    if (c.found) {
      EXPECT_EQ(DateText(date), c.date);
    }
  }
  // A two-digit year clears the valid flag of a date that was valid.
  Reader r(IditAvi("Sat Jan 07 10:11:12   99\n" + nul));
  // The year is padded with spaces so the text keeps its 26 bytes and only the year is at fault.
  // The date starts out valid, so the last check proves that a failed call cleared it rather than
  // left it alone.
  ZuDateTime date;
  ASSERT_TRUE(date.ComposeDate(2000, 1, 1, 0, 0, 0));
  EXPECT_FALSE(GetAviOriginalDateTime(r.reader, &date));
  EXPECT_FALSE(date.IsValid());
}

// A DV AVI whose first "00db" chunk holds DIF blocks; block 1 is the
// video-auxiliary block with the given packs.
Bytes DvAvi(const std::vector<Bytes>& packs, const std::string& chunkId = "00db") {
  // Six DIF blocks of 80 bytes, filled with 0xFF so that pack slots not written below hold no date
  // or time.
  Bytes frame(80 * 6, 0xFF);
  for (int b = 0; b < 6; ++b) frame[80 * b] = 0x90;  // video blocks
  frame[80] = 0x50;                                  // VAUX
  // Packs are 5 bytes each and start after the block's 3-byte header, so pack 1 lands at 80 + 3 +
  // 5 = 88. Fifteen packs end at byte 78 of the block; a sixteenth would run into the next one.
  for (size_t i = 0; i < packs.size() && i < 15; ++i)
    std::copy(packs[i].begin(), packs[i].end(), frame.begin() + 80 + 3 + 5 * static_cast<ptrdiff_t>(i));
  // The sound chunk in front makes the walk step over a chunk before it meets the frame.
  return BuildAvi({{"iavs", "dvsd"}}, {}, Cat({Chunk("01wb", Bytes(10, 0)), Chunk(chunkId, frame)}));
}

TEST(ZuOriginalDate, DvRecordingPacks) {
  // Packs hold binary-coded decimal digits, smallest unit first: 0x17, 0x08, 0x96 is 17 August 96,
  // and 0x45, 0x30, 0x13 is 13:30:45.
  const Bytes date = {0x62, 0xFF, 0x17, 0x08, 0x96}, time = {0x63, 0xFF, 0x45, 0x30, 0x13};
  // Both packs are needed, in either order. The year pair 96 reads as 1996 but 94 as 2094. For 31
  // February the packs are found, so the call returns true, yet the date stays invalid.
  struct Case {
    std::vector<Bytes> packs;
    std::string chunk;
    bool found, valid;
    const char* text;
  } cases[] = {
      {{date, time}, "00db", true, true, "1996:08:17 13:30:45"},
      {{time, {0x62, 0xFF, 0x17, 0x08, 0x94}}, "00db", true, true, "2094:08:17 13:30:45"},
      {{date}, "00db", false, false, ""},
      {{date, time}, "00dc", false, false, ""},
      {{{0x62, 0xFF, 0x31, 0x02, 0x05}, time}, "00db", true, false, ""},
  };
  for (const Case& c : cases) {
    Reader r(DvAvi(c.packs, c.chunk));
    ZuDateTime out;
    EXPECT_EQ(GetDvAviOriginalDateTime(&out, r.reader), c.found) << c.text;
    EXPECT_EQ(out.IsValid(), c.valid);
    if (c.valid) {
      EXPECT_EQ(DateText(out), c.text);
    }
  }
}

TEST(ZuOriginalDate, DvWalkIsBounded) {
  // A chunk that claims 4 GB, a RIFF size past the end, a list size that
  // wraps a 32-bit position: each ends the walk at the data's end.
  Bytes huge = DvAvi({});
  const size_t chunk = std::string(huge.begin(), huge.end()).find("00db");
  // The size field is the four bytes right after the chunk's id.
  for (int i = 0; i < 4; ++i) huge[chunk + 4 + i] = 0xFF;
  Bytes wrap = DvAvi({});
  // Bytes 4 to 7 are the RIFF size and bytes 16 to 19 the size of the first list, after "RIFF",
  // the size, the form type and "LIST".
  for (int i = 0; i < 4; ++i) wrap[4 + i] = 0xFF, wrap[16 + i] = 0xFF;
  for (const Bytes& b : {huge, wrap, Bytes(12, 0), Bytes()}) {
    Reader r(b);
    ZuDateTime out;
    EXPECT_FALSE(GetDvAviOriginalDateTime(&out, r.reader));
  }
}

// A program stream: pack header, then a private stream 2 packet whose
// block carries the date in bytes 162 to 166.
Bytes PsWithDate(int year, int month, int day, int hour, int minute, int second, size_t padding = 0) {
  Bytes out = {0x00, 0x00, 0x01, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8};
  while (padding > 0) {
    // A packet's length field has 16 bits, so the padding is split into packets of at most 60000
    // bytes, each with a 6-byte header.
    const size_t n = std::min<size_t>(padding, 60000);
    out.insert(out.end(), {0x00, 0x00, 0x01, 0xBE, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    out.insert(out.end(), n, 0xFF);
    padding -= n;
  }
  Bytes packet(60 + 170, 0);
  Bytes block = ToBytes(std::string("ARI_DATA\x01", 9));
  block.resize(170, 0);
  // The date is packed without gaps into 40 bits: year 14, month 4, day 5, hour 5, minute 6,
  // second 6. For 2008-11-23 17:45:09 the five bytes are 1F 62 EF 1B 49.
  block[162] = static_cast<uint8_t>(year >> 6);
  block[163] = static_cast<uint8_t>((year & 0x3F) << 2 | month >> 2);
  block[164] = static_cast<uint8_t>((month & 3) << 6 | day << 1 | hour >> 4);
  block[165] = static_cast<uint8_t>((hour & 0x0F) << 4 | minute >> 2);
  block[166] = static_cast<uint8_t>((minute & 3) << 6 | second);
  std::copy(block.begin(), block.end(), packet.begin() + 60);
  Bytes other = Cat({{0x00, 0x00, 0x01, 0xBD, 0, 20}, Bytes(20, 0)});  // not a match: left by its length
  out.insert(out.end(), other.begin(), other.end());
  out.insert(out.end(),
             {0x00, 0x00, 0x01, 0xBF, static_cast<uint8_t>(packet.size() >> 8), static_cast<uint8_t>(packet.size())});
  out.insert(out.end(), packet.begin(), packet.end());
  return out;
}

TEST(ZuOriginalDate, ProgramStreamPrivateBlock) {
  ZuDateTime out;
  Reader ok(PsWithDate(2008, 11, 23, 17, 45, 9));
  ASSERT_TRUE(ZuFormatChecker::GetMpegPsDateTime(ok.reader, &out));
  EXPECT_EQ(DateText(out), "2008:11:23 17:45:09");
  // Month 13 still fits its four bits, so it reaches the reader unchanged and has to be refused
  // there, as does the year 99 below.
  Reader bad(PsWithDate(2008, 13, 23, 17, 45, 9));
  EXPECT_FALSE(ZuFormatChecker::GetMpegPsDateTime(bad.reader, &out));
  Reader old(PsWithDate(99, 1, 1, 0, 0, 0));
  EXPECT_FALSE(ZuFormatChecker::GetMpegPsDateTime(old.reader, &out));
  // Past byte 2,000,000 the walk stops; just before it, it does not.
  Reader near(PsWithDate(2008, 11, 23, 17, 45, 9, 1990000));
  EXPECT_TRUE(ZuFormatChecker::GetMpegPsDateTime(near.reader, &out));
  // The 2,000,000 bytes of padding alone put the date packet past the limit. With 1,990,000 it
  // begins at 1,990,244, counting the 34 padding headers, the pack header and the packet that does
  // not match.
  Reader far(PsWithDate(2008, 11, 23, 17, 45, 9, 2000000));
  EXPECT_FALSE(ZuFormatChecker::GetMpegPsDateTime(far.reader, &out));
}

// Day, month, year and then second, minute, hour are binary-coded decimal, with byte 45 between
// the two groups left at zero. In a transport packet, control 1 means payload only, 2 an
// adaptation field only and 3 both.
Bytes TsDatePacket(uint8_t day, uint8_t month, uint8_t year, uint8_t control = 1, uint8_t adaptation = 0) {
  Bytes payload = {0x00, 0x00, 0x01, 0xBF, 0x00, 0x80, 0x44, 0x39};
  payload.resize(49, 0);
  payload[42] = day;
  payload[43] = month;
  payload[44] = year;
  payload[46] = 0x56;  // second 56
  payload[47] = 0x34;  // minute 34
  payload[48] = 0x12;  // hour 12
  return TsPacket(0x0811, true, control, payload, 188, adaptation);
}

TEST(ZuOriginalDate, TransportStreamDatePacket) {
  const Bytes filler = TsPacket(0x1FFF, false, 1, {}, 188);
  // An adaptation field of 10 bytes only moves the payload along. One of 150 leaves at most 34 of
  // the 184 bytes after the header, too few to reach the date at payload bytes 42 to 48.
  struct Case {
    Bytes packet;
    bool found, valid;
    const char* text;
  } cases[] = {
      {TsDatePacket(0x17, 0x08, 0x07), true, true, "2007:08:17 12:34:56"},
      {TsDatePacket(0x17, 0x08, 0x96), true, true, "1996:08:17 12:34:56"},
      {TsDatePacket(0x17, 0x08, 0x07, 3, 10), true, true, "2007:08:17 12:34:56"},
      {TsDatePacket(0x31, 0x02, 0x07), true, false, ""},
      {TsDatePacket(0x17, 0x08, 0x07, 3, 150), false, false, ""},  // the date would leave the packet
      {TsDatePacket(0x17, 0x08, 0x07, 2), false, false, ""},
  };
  for (const Case& c : cases) {
    // Five stray bytes come first, so packets start at 5, 193 and 381 and the reader has to find
    // the packet grid itself.
    Reader r(Cat({Bytes(5, 0), filler, filler, c.packet, filler}));
    ZuDateTime out;
    EXPECT_EQ(ZuFormatChecker::GetMpegTsDateTime(r.reader, &out), c.found) << c.text;
    EXPECT_EQ(out.IsValid(), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(DateText(out), c.text);
    }
  }
}

TEST(ZuOriginalDate, DispatchByType) {
  TempFolder folder;
  // Writes the bytes under the given name and returns the full path, so a call can build its file
  // in its argument list.
  auto put = [&](const std::string& name, const Bytes& b) {
    WriteBytes(folder.Native(name), b);
    return ZuString(folder.Wide(name).c_str());
  };
  MakerNoteFixture fixture;
  fixture.dateOriginal = "2011:03:04 05:06:07";
  ZuDateTime out;
  ASSERT_TRUE(
      ZuFormatChecker::GetOriginalDateTime(put("a.jpg", JpegWithExif(SmallJpeg(), BuildExifTiff(fixture))), &out));
  EXPECT_EQ(DateText(out), "2011:03:04 05:06:07");
  // The first picture's Exif of a multi-picture file.
  const Bytes mpo = BuildMpo({{JpegWithExif(SmallJpeg(), BuildExifTiff(fixture)), 0x20020002}, {SmallJpeg(), 0x20002}});
  ASSERT_TRUE(ZuFormatChecker::GetOriginalDateTime(put("a.mpo", mpo), &out));
  EXPECT_EQ(DateText(out), "2011:03:04 05:06:07");
  ASSERT_TRUE(ZuFormatChecker::GetOriginalDateTime(put("a.m2p", PsWithDate(2008, 11, 23, 17, 45, 9)), &out));
  EXPECT_EQ(DateText(out), "2008:11:23 17:45:09");
  // A "TSHV" stream carries the date packet.
  const Bytes tshv = Cat({BuildTs(188, 0x100, Registration("TSHV", 5, 11)), TsDatePacket(0x17, 0x08, 0x07)});
  ASSERT_TRUE(ZuFormatChecker::GetOriginalDateTime(put("a.m2ts", tshv), &out));
  EXPECT_EQ(DateText(out), "2007:08:17 12:34:56");
  // No date: an "HDMV" stream with the same packet, MPEG-1, wmv, mmv, an empty Exif date.
  const Bytes hdmv = Cat({BuildTs(188, 0x100, Registration("HDMV")), TsDatePacket(0x17, 0x08, 0x07)});
  // Shared by all the refused files below, so the one check at the end shows that none of them
  // left a valid date behind.
  ZuDateTime untouched;
  EXPECT_FALSE(ZuFormatChecker::GetOriginalDateTime(put("b.m2ts", hdmv), &untouched));
  EXPECT_FALSE(ZuFormatChecker::GetOriginalDateTime(put("a.mpg", {0, 0, 1, 0xBA, 0x21, 0, 0, 0}), &untouched));
  EXPECT_FALSE(ZuFormatChecker::GetOriginalDateTime(put("a.wmv", {}), &untouched));
  EXPECT_FALSE(ZuFormatChecker::GetOriginalDateTime(put("a.mmv", {}), &untouched));
  fixture.dateOriginal = "";
  EXPECT_FALSE(ZuFormatChecker::GetOriginalDateTime(put("b.jpg", JpegWithExif(SmallJpeg(), BuildExifTiff(fixture))),
                                                    &untouched));
  EXPECT_FALSE(untouched.IsValid());
}

}  // namespace
