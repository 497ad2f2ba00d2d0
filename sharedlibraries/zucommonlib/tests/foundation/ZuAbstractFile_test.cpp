/*
 * Checks the typed, character and line functions of ZuAbstractFile against a file in memory. The
 * tests load bytes into a probe and read them back through the interface, or write through it and
 * compare the stored bytes. A stream carries its position, byte order and open mode from call to
 * call, so the tests rewind with Seek or take a fresh probe where an earlier step would disturb
 * the next. Several tests run over tables of cases, with the input printed when one fails.
 */
#include <ZuAbstractFile.h>

#include "ZuMemoryFileTestAccess.h"

#include <gtest/gtest.h>

namespace {

using Probe = ZuMemoryFileProbe;

// A new probe for each case matters for Keep, which would otherwise use the order left by the case
// before.
TEST(ZuAbstractFileTyped, ReadsInBothOrders) {
  const std::string bytes("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
  struct Case {
    uint32_t order;
    uint16_t u16;
    uint32_t u32;
    uint64_t u64;
  } cases[] = {
      {ZuByteOrder_BigEndian, 0x0102, 0x01020304, 0x0102030405060708ull},
      {ZuByteOrder_LittleEndian, 0x0201, 0x04030201, 0x0807060504030201ull},
      {ZuByteOrder_Keep, 0x0102, 0x01020304, 0x0102030405060708ull},  // fresh stream: big-endian
  };
  for (const auto& c : cases) {
    Probe file;
    Probe::Fill(file, bytes);
    uint16_t a = 0;
    ASSERT_EQ(file.ReadUInt16(&a, c.order), ZU_OK);
    EXPECT_EQ(a, c.u16) << c.order;
    EXPECT_EQ(file.Seek(0, ZuSeek_Begin), ZU_OK);
    uint32_t b = 0;
    ASSERT_EQ(file.ReadUInt32(&b, c.order), ZU_OK);
    EXPECT_EQ(b, c.u32) << c.order;
    EXPECT_EQ(file.Seek(0, ZuSeek_Begin), ZU_OK);
    uint64_t d = 0;
    ASSERT_EQ(file.ReadUInt64(&d, c.order), ZU_OK);
    EXPECT_EQ(d, c.u64) << c.order;
  }
  Probe file;
  // The length is given because the text contains zero bytes, at which a plain C string would end.
  // FF FE is -2 in big-endian order, and 80 00 00 00 is the smallest 32-bit value.
  Probe::Fill(file, std::string("\xFF\xFE\x80\x00\x00\x00", 6));
  int16_t s16 = 0;
  ASSERT_EQ(file.ReadInt16(&s16, ZuByteOrder_BigEndian), ZU_OK);
  EXPECT_EQ(s16, -2);
  int32_t s32 = 0;
  ASSERT_EQ(file.ReadInt32(&s32, ZuByteOrder_BigEndian), ZU_OK);
  EXPECT_EQ(s32, INT32_MIN);
}

// Walks through eight bytes without a rewind: four for the first read, then 05 06, then 01 02. The
// refused calls to SetByteOrder in between must leave both the order and the position alone.
TEST(ZuAbstractFileTyped, OrderStaysInForce) {
  Probe file;
  Probe::Fill(file, "\x01\x02\x03\x04\x05\x06\x01\x02");
  uint32_t a = 0;
  ASSERT_EQ(file.ReadUInt32(&a, ZuByteOrder_LittleEndian), ZU_OK);
  uint16_t b = 0;
  ASSERT_EQ(file.ReadUInt16(&b, ZuByteOrder_Keep), ZU_OK);
  EXPECT_EQ(b, 0x0605);  // still little-endian
  EXPECT_EQ(file.SetByteOrder(0), ZU_E_FAIL);
  EXPECT_EQ(file.SetByteOrder(4), ZU_E_FAIL);
  EXPECT_EQ(file.ByteOrder(), static_cast<uint32_t>(ZuByteOrder_LittleEndian));
  // An invalid order in a typed call keeps the order in force.
  ASSERT_EQ(file.ReadUInt16(&b, 9), ZU_OK);
  EXPECT_EQ(b, 0x0201);
  // Single bytes neither look at nor change the order.
  EXPECT_EQ(file.SetByteOrder(ZuByteOrder_BigEndian), ZU_OK);
  EXPECT_EQ(file.Seek(0, ZuSeek_Begin), ZU_OK);
  uint8_t c = 0;
  ASSERT_EQ(file.ReadUInt8(&c, ZuByteOrder_LittleEndian), ZU_OK);
  EXPECT_EQ(file.ByteOrder(), static_cast<uint32_t>(ZuByteOrder_BigEndian));
}

// The calls add up to 2 + 2 + 4 + 8 + 1 = 17 bytes, compared in one piece at the end.
TEST(ZuAbstractFileTyped, WritesInBothOrders) {
  Probe file;
  ASSERT_EQ(file.WriteUInt16(0x0102, ZuByteOrder_BigEndian), ZU_OK);
  ASSERT_EQ(file.WriteUInt16(0x0102, ZuByteOrder_LittleEndian), ZU_OK);
  ASSERT_EQ(file.WriteUInt32(0x0A0B0C0D, ZuByteOrder_Keep), ZU_OK);  // little-endian now
  ASSERT_EQ(file.WriteInt64(-2, ZuByteOrder_BigEndian), ZU_OK);
  ASSERT_EQ(file.WriteInt8(-1, ZuByteOrder_LittleEndian), ZU_OK);
  EXPECT_EQ(Probe::Bytes(file), std::string("\x01\x02\x02\x01\x0D\x0C\x0B\x0A"
                                            "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFE\xFF",
                                            17));
}

// A typed read must not pass off stale bytes as a value.
TEST(ZuAbstractFileTyped, ShortReadIsAnError) {
  Probe file;
  Probe::Fill(file, "\x01\x02");
  uint32_t value = 0xDEADBEEF;
  EXPECT_EQ(file.ReadUInt32(&value, ZuByteOrder_BigEndian), ZU_E_EOF);
  // The two bytes that were there fill the upper half and the rest is zero, so nothing of
  // 0xDEADBEEF remains even though the call fails.
  EXPECT_EQ(value, 0x01020000u);
  EXPECT_EQ(file.ReadUInt16(&reinterpret_cast<uint16_t&>(value), ZuByteOrder_BigEndian), ZU_E_EOF);
  uint8_t byte = 0;
  EXPECT_EQ(file.ReadUInt8(&byte, ZuByteOrder_Keep), ZU_E_EOF);
}

// Collects characters up to the first result other than ZU_OK and hands that result back, so the
// caller can tell the end of the file from another failure. The character of the failing call is
// not added.
std::u16string ReadAllChars(ZuAbstractFile& file, ZuResult* last) {
  std::u16string out;
  char16_t ch = 0;
  for (;;) {
    *last = file.ReadChar(&ch);
    if (*last != ZU_OK) break;
    out += ch;
  }
  return out;
}

// In text mode a CR directly before an LF is dropped, while other CRs stay: in a CR CR LF the
// first CR is kept and the second goes. Mode 0 passes the bytes through as they are.
TEST(ZuAbstractFileText, LineEndsInAndOutOfTextMode) {
  struct Case {
    const char* bytes;
    uint32_t mode;
    std::u16string chars;
  } cases[] = {
      {"a\r\nb", ZuOpenMode_Text, u"a\nb"},
      {"a\rb", ZuOpenMode_Text, u"a\rb"},
      {"a\r\nb", 0, u"a\r\nb"},
      {"a\r\r\n", ZuOpenMode_Text, u"a\r\n"},
      {"\r\xC3\xA9x", ZuOpenMode_Text, u"\r\u00e9x"},  // the step back covers the whole character
      {"\r\xF0\x9F\x98\x80", ZuOpenMode_Text, u"\r\U0001F600"},
  };
  for (const auto& c : cases) {
    Probe file;
    Probe::Fill(file, c.bytes);
    // The qualified name calls the base class version directly, without virtual dispatch. It comes
    // after Fill, so it must keep the contents.
    EXPECT_EQ(file.ZuAbstractFile::Open(c.mode, 0), ZU_OK);
    ZuResult last = ZU_OK;
    EXPECT_EQ(ReadAllChars(file, &last), c.chars) << c.bytes;
    EXPECT_EQ(last, ZU_E_EOF);
  }
}

// A CR as the last byte has no successor to decide on. The third read reports the end but still
// stores the CR in ch, and the line reader leaves it out of the line.
TEST(ZuAbstractFileText, TrailingCrInTextMode) {
  Probe file;
  Probe::Fill(file, "ab\r");
  EXPECT_EQ(file.ZuAbstractFile::Open(ZuOpenMode_Text, 0), ZU_OK);
  char16_t ch = 0;
  EXPECT_EQ(file.ReadChar(&ch), ZU_OK);
  EXPECT_EQ(file.ReadChar(&ch), ZU_OK);
  EXPECT_EQ(file.ReadChar(&ch), ZU_E_EOF);
  EXPECT_EQ(ch, u'\r');
  EXPECT_EQ(file.Seek(0, ZuSeek_Begin), ZU_OK);
  char16_t line[8];
  ASSERT_EQ(file.ReadLineToBuffer(line, 8), ZU_OK);
  EXPECT_EQ(std::u16string(line), u"ab");
}

// ReadMultiByteChar hands out UTF-16 units, so a character outside the basic plane takes two
// calls. Malformed input yields U+FFFD, and a byte that does not belong to the broken sequence is
// read again as its own character.
TEST(ZuAbstractFileText, MultiByteCharacters) {
  struct Case {
    std::string bytes;
    std::u16string units;
  } cases[] = {
      {"\xC3\xA9", u"\u00e9"},
      {"\xE2\x82\xAC", u"\u20ac"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},  // one character, two units
      {"\xFF"
       "a",
       u"\ufffda"},  // not a lead byte
      {"\xC3"
       "a",
       u"\ufffda"},                   // the trail is missing: 'a' is kept
      {"\xE2\x82", u"\ufffd"},        // cut short by the end
      {"\xC0\x80", u"\ufffd\ufffd"},  // overlong
      {"\xED\xA0\x80", u"\ufffd"},    // an encoded surrogate
  };
  for (const auto& c : cases) {
    Probe file;
    Probe::Fill(file, c.bytes);
    std::u16string got;
    char16_t ch = 0;
    while (file.ReadMultiByteChar(&ch) == ZU_OK) got += ch;
    EXPECT_EQ(got, c.units) << c.bytes;
  }
  // Writing: a pair becomes one 4-byte character, a lone half U+FFFD.
  Probe file;
  ASSERT_EQ(file.WriteString(u"\u00e9\U0001F600\u20ac"), ZU_OK);
  EXPECT_EQ(Probe::Bytes(file), "\xC3\xA9\xF0\x9F\x98\x80\xE2\x82\xAC");
  Probe lone;
  // A high half followed by an ordinary character, then a low half with nothing before it; both
  // are unpaired and the x between them must survive.
  const char16_t text[] = {0xD83D, u'x', 0xDC00, 0};
  ASSERT_EQ(lone.WriteString(text), ZU_OK);
  EXPECT_EQ(Probe::Bytes(lone), "\xEF\xBF\xBDx\xEF\xBF\xBD");
}

// The LF grows to CR LF in text mode only. An empty text is a valid call, unlike a null pointer.
TEST(ZuAbstractFileText, WriteStringLineEnds) {
  Probe text;
  EXPECT_EQ(text.ZuAbstractFile::Open(ZuOpenMode_Text, 0), ZU_OK);
  ASSERT_EQ(text.WriteString(u"x\ny"), ZU_OK);
  EXPECT_EQ(Probe::Bytes(text), "x\r\ny");
  Probe binary;
  ASSERT_EQ(binary.WriteString(u"x\ny"), ZU_OK);
  EXPECT_EQ(Probe::Bytes(binary), "x\ny");
  EXPECT_EQ(binary.WriteString(nullptr), ZU_E_INVALID_ARG);
  EXPECT_EQ(binary.WriteString(u""), ZU_OK);
}

// The size includes the terminator, so a buffer of 1 has no room for text and is refused. With 4,
// three characters fit and the line does not, which leaves the position at 3 behind the characters
// consumed. With 8, the six characters and the terminator fit.
TEST(ZuAbstractFileText, ReadLineToBufferLimits) {
  Probe file;
  Probe::Fill(file, "abcdef\nxy");
  char16_t buffer[8];
  EXPECT_EQ(file.ReadLineToBuffer(buffer, 1), ZU_E_INVALID_ARG);
  EXPECT_EQ(file.ReadLineToBuffer(nullptr, 8), ZU_E_INVALID_ARG);
  EXPECT_EQ(file.ReadLineToBuffer(buffer, 4), ZU_E_OUT_OF_RANGE);
  EXPECT_EQ(file.Tell(), 3);
  EXPECT_EQ(file.Seek(0, ZuSeek_Begin), ZU_OK);
  ASSERT_EQ(file.ReadLineToBuffer(buffer, 8), ZU_OK);
  EXPECT_EQ(std::u16string(buffer), u"abcdef");
  ASSERT_EQ(file.ReadLineToBuffer(buffer, 8), ZU_OK);
  EXPECT_EQ(std::u16string(buffer), u"xy");
}

TEST(ZuAbstractFileText, ReadLineOfAnyLength) {
  // Covers the empty line, the lengths on both sides of 256, and lines far longer.
  for (size_t length : {0u, 255u, 256u, 257u, 600u, 5000u}) {
    Probe file;
    const std::string line(length, 'q');
    Probe::Fill(file, line + "\nnext");
    ZuString out;
    ASSERT_EQ(file.ReadLine(out), ZU_OK);
    EXPECT_EQ(out.GetLength(), static_cast<int32_t>(length));
    ASSERT_EQ(file.ReadLine(out), ZU_OK);
    EXPECT_EQ(out, u"next");  // the last line needs no LF
    // At the end: 0 and an empty text.
    ASSERT_EQ(file.ReadLine(out), ZU_OK);
    EXPECT_TRUE(out.IsEmpty());
  }
  Probe empty;
  // Starts with a text, so that the check below shows that the call clears it.
  ZuString out = u"unchanged?";
  EXPECT_EQ(empty.ReadLine(out), ZU_OK);
  EXPECT_TRUE(out.IsEmpty());
}

}  // namespace
