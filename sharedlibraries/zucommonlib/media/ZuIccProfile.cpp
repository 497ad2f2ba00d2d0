/*
 * Reads parts of an ICC colour profile and judges whether it describes sRGB. icc_profile::Read
 * switches the reader to big-endian, takes the fixed header and walks the tag table, keeping the
 * description and the red, green and blue colorants. Each tag type reads through a cursor confined
 * to its own bytes and checks its type signature first. ZuIccDescribesSrgb then compares the
 * colorants with those of sRGB, and falls back on the description when one of them is missing.
 */
#include <ZuIccProfile.h>

#include <ZuByteReader.h>
#include <ZuImageStreams.h>

#include <win32/unicode.h>

#include <cstring>

namespace {

// Packs four characters with the first in the highest byte, so "desc" gives 0x64657363, the same
// value a big-endian read yields. The casts through uint8_t stop a negative char from spreading
// its sign bits.
constexpr uint32_t Sig(const char (&s)[5]) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8) | static_cast<uint8_t>(s[3]);
}

// Bytes up to the first NUL.
// The bytes up to the first NUL; the buffer ends with one.
ZuStringA UpToNul(const std::vector<char>& bytes) { return ZuStringA(bytes.data()); }

// Returns from the function that uses it, so it fits only functions returning ZuResult. The
// expression is evaluated once, and the do-while form makes it a single statement.
#define ZU_TRY(expr)                              \
  do {                                            \
    const ZuResult zuTryResult = (expr);          \
    if (zuTryResult != ZU_OK) return zuTryResult; \
  } while (0)

// The tag's own bytes: reads never leave [start, start + size).
ZuByteCursor TagCursor(ZuByteCursor& in, uint32_t size) {
  // The sum is formed in 64 bits and cut to the outer cursor's end, so an oversized tag length
  // cannot widen the range. The outer cursor itself does not move.
  const uint64_t end = in.Pos() + size < in.End() ? in.Pos() + size : in.End();
  return ZuByteCursor(in.Reader(), in.Pos(), end);
}

}  // namespace

uint32_t icc_tools::SignatureFromText(const ZuStringA& text) {
  // Text that is not four characters long yields this marker instead of a partly filled signature.
  if (text.GetLength() != 4) return 0xFFFFFFFFu;
  uint32_t v = 0;
  for (int32_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(text.GetAt(i));
  return v;
}

ZuStringA icc_tools::TextFromSignature(uint32_t signature) {
  char s[5] = {};
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(signature >> (24 - 8 * i));
  return ZuStringA(s);
}

// Keeps the raw 32 bits. The number they stand for is the signed value divided by 65536, so 0x6FA2
// is about 0.4361.
ZuResult s15Fixed16Number::Read(ZuByteCursor& in) { return in.U32(&value); }

ZuResult XYZNumber::Read(ZuByteCursor& in) {
  ZU_TRY(X.Read(in));
  ZU_TRY(Y.Read(in));
  return Z.Read(in);
}

ZuResult dateTimeNumber::Read(ZuByteCursor& in) {
  ZU_TRY(in.U16(&year));
  ZU_TRY(in.U16(&month));
  ZU_TRY(in.U16(&day));
  ZU_TRY(in.U16(&hours));
  ZU_TRY(in.U16(&minutes));
  return in.U16(&seconds);
}

ZuResult icc_type::ReadSignature(ZuByteCursor& in, uint32_t expected) {
  uint32_t signature = 0;
  ZU_TRY(in.U32(&signature));
  if (signature != expected) return ZU_E_ICC_TYPE;
  // Four reserved bytes follow the type signature, so the tag's data starts at byte 8.
  return in.Skip(4);
}

ZuResult XYZType::Read(ZuByteCursor& outer, uint32_t size) {
  ZuByteCursor in = TagCursor(outer, size);
  ZU_TRY(ReadSignature(in, Sig("XYZ ")));
  numbers.clear();
  // Counts whole triples of 12 bytes; a shorter remainder is ignored. A 20-byte tag holds one
  // triple after its 8-byte head.
  for (uint64_t n = in.Left() / 12; n > 0; --n) {
    XYZNumber v;
    ZU_TRY(v.Read(in));
    numbers.push_back(v);
  }
  return ZU_OK;
}

ZuResult textType::Read(ZuByteCursor& outer, uint32_t size) {
  ZuByteCursor in = TagCursor(outer, size);
  ZU_TRY(ReadSignature(in, Sig("text")));
  // The limit is tested before the buffer is allocated, so a huge length in the profile cannot
  // demand that much memory.
  if (in.Left() > kZuIccMaxTextBytes) return ZU_E_ICC_TYPE;
  std::vector<char> bytes(in.Left() + 2, '\0');
  ZU_TRY(in.Bytes(bytes.data(), in.Left()));
  text = UpToNul(bytes);
  return ZU_OK;
}

ZuResult s15Fixed16ArrayType::Read(ZuByteCursor& outer, uint32_t size) {
  ZuByteCursor in = TagCursor(outer, size);
  ZU_TRY(ReadSignature(in, Sig("sf32")));
  values.clear();
  for (uint64_t n = in.Left() / 4; n > 0; --n) {
    s15Fixed16Number v;
    ZU_TRY(v.Read(in));
    values.push_back(v);
  }
  return ZU_OK;
}

ZuResult parametricCurveType::Read(ZuByteCursor& outer, uint32_t size) {
  ZuByteCursor in = TagCursor(outer, size);
  ZU_TRY(ReadSignature(in, Sig("para")));
  uint16_t reserved = 0;
  ZU_TRY(in.U16(&functionType));
  ZU_TRY(in.U16(&reserved));
  parameters.clear();
  // g; a, b; c; d; e, f: 1, 3, 4, 5 or 7 parameters.
  const int count = functionType == 0 ? 1 : functionType == 1 ? 3 : functionType == 2 ? 4 : functionType == 3 ? 5 : 7;
  for (int i = 0; i < count; ++i) {
    s15Fixed16Number v;
    ZU_TRY(v.Read(in));
    parameters.push_back(v);
  }
  return ZU_OK;
}

ZuResult multiLocalizedUnicodeType::Read(ZuByteCursor& outer, uint32_t size) {
  // Taken before the cursor moves, because the text offset in the record counts from the tag's
  // first byte. With a single 12-byte record the text can begin at offset 28.
  const uint64_t start = outer.Pos();
  ZuByteCursor in = TagCursor(outer, size);
  ZU_TRY(ReadSignature(in, Sig("mluc")));
  ZU_TRY(in.U32(&recordCount));
  ZU_TRY(in.U32(&recordSize));
  text = "";
  if (recordCount == 0) return ZU_OK;
  // The first record: language, country, byte length and offset (from the
  // tag's start) of UTF-16BE text.
  uint32_t length = 0, offset = 0;
  ZU_TRY(in.U16(&language));
  ZU_TRY(in.U16(&country));
  ZU_TRY(in.U32(&length));
  ZU_TRY(in.U32(&offset));
  if (length > kZuIccMaxTextBytes) return ZU_E_ICC_TYPE;
  // A second cursor is used because the text lies apart from the record. The check after it
  // rejects an offset beyond the tag or a length beyond the bytes left.
  ZuByteCursor record(in.Reader(), start + offset, in.End());
  if (offset > size || length > record.Left()) return ZU_E_EOF;
  // The length is in bytes and a unit takes two, so an odd last byte is dropped.
  std::u16string units(length / 2, u'\0');
  for (char16_t& unit : units) {
    uint16_t v = 0;
    ZU_TRY(record.U16(&v));
    unit = static_cast<char16_t>(v);
  }
  const size_t nul = units.find(u'\0');
  if (nul != std::u16string::npos) units.resize(nul);
  text = win32::Utf16ToUtf8(units).c_str();
  return ZU_OK;
}

ZuResult curveType::Read(ZuByteCursor& outer, uint32_t size) {
  ZuByteCursor in = TagCursor(outer, size);
  ZU_TRY(ReadSignature(in, Sig("curv")));
  uint32_t count = 0;
  ZU_TRY(in.U32(&count));
  // The product is formed in 64 bits: a count of 0x80000000 would double to 0 in 32 bits and pass
  // the test.
  if (static_cast<uint64_t>(count) * 2 > in.Left()) return ZU_E_EOF;
  entries.assign(count, 0);
  for (uint16_t& e : entries) ZU_TRY(in.U16(&e));
  return ZU_OK;
}

ZuResult textDescriptionType::Read(ZuByteCursor& outer, uint32_t size) {
  ZuByteCursor in = TagCursor(outer, size);
  uint32_t signature = 0;
  {
    // Looks at the signature through a copy, so that the real cursor still stands on it when
    // mluc.Read or ReadSignature reads it again.
    ZuByteCursor peek = in;
    ZU_TRY(peek.U32(&signature));
  }
  if (signature == Sig("mluc")) {
    multiLocalizedUnicodeType mluc;
    ZU_TRY(mluc.Read(in, size));
    text = mluc.text;
    return ZU_OK;
  }
  ZU_TRY(ReadSignature(in, Sig("desc")));
  uint32_t count = 0;
  ZU_TRY(in.U32(&count));
  // The count must fit the tag: a count near 2^32 must not wrap the buffer.
  if (count > in.Left()) return ZU_E_EOF;
  if (count > kZuIccMaxTextBytes) return ZU_E_ICC_TYPE;
  // The extra zero byte ends the text even when the profile's own bytes contain no NUL.
  std::vector<char> bytes(static_cast<size_t>(count) + 1, '\0');
  ZU_TRY(in.Bytes(bytes.data(), count));
  text = UpToNul(bytes);
  return ZU_OK;
}

// The reads follow the layout of the 128-byte ICC header, so their order and the two skips must
// stay as they are. The tag count is expected directly behind it.
ZuResult icc_profile_header::Read(ZuByteCursor& in) {
  for (uint32_t* field : {&profileSize, &cmmType, &version, &deviceClass, &colorSpace, &connectionSpace})
    ZU_TRY(in.U32(field));
  ZU_TRY(creationDate.Read(in));
  for (uint32_t* field : {&fileSignature, &platform, &flags, &deviceManufacturer, &deviceModel}) ZU_TRY(in.U32(field));
  ZU_TRY(in.Skip(8));  // device attributes
  ZU_TRY(in.U32(&renderingIntent));
  ZU_TRY(illuminant.Read(in));
  ZU_TRY(in.U32(&creator));
  profileId.assign(16, 0);
  ZU_TRY(in.Bytes(profileId.data(), 16));
  return in.Skip(28);
}

ZuResult icc_profile::Read(ZuByteReader& reader) {
  reader.SetBigEndian(true);
  ZuByteCursor in(reader, 0);
  ZU_TRY(header.Read(in));
  uint32_t count = 0;
  ZU_TRY(in.U32(&count));
  // Bounds the loop and the number of stored tags before a count from the file is relied on.
  if (count > kZuIccMaxTags) return ZU_E_ICC_TYPE;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t signature = 0, offset = 0, size = 0;
    ZU_TRY(in.U32(&signature));
    ZU_TRY(in.U32(&offset));
    ZU_TRY(in.U32(&size));
    if (signature == Sig("rXYZ") || signature == Sig("gXYZ") || signature == Sig("bXYZ")) {
      // The colorants, when they can be read; they decide whether a profile is sRGB.
      if (!reader.Contains(offset, size)) continue;
      // The table's offsets count from the start of the profile, so the data gets its own cursor
      // and the table cursor keeps its place.
      ZuByteCursor tagData(reader, offset, static_cast<uint64_t>(offset) + size);
      icc_tag tag;
      if (tag.xyz.Read(tagData, size) != ZU_OK || tag.xyz.numbers.empty()) continue;
      tag.signature = signature;
      tag.typeSignature = Sig("XYZ ");
      tags.push_back(tag);
      continue;
    }
    if (signature != Sig("desc")) continue;
    if (!reader.Contains(offset, size)) return ZU_E_EOF;
    ZuByteCursor tagData(reader, offset, static_cast<uint64_t>(offset) + size);
    icc_tag tag;
    ZU_TRY(tag.textDescription.Read(tagData, size));
    tag.signature = signature;
    tag.typeSignature = signature;
    tags.push_back(tag);
  }
  return ZU_OK;
}

icc_tag icc_profile::GetTag(const ZuStringA& signature) const {
  for (const icc_tag& tag : tags)
    if (tag.signature == SignatureFromText(signature)) return tag;
  return icc_tag();
}

ZuResult icc_profile::Read(ZuAbstractFile& stream) {
  // Profiles are big-endian; the stream is left in that order.
  stream.SetByteOrder(ZuByteOrder_BigEndian);
  ZuStreamByteSource source(stream);
  ZuByteReader reader(source, true);
  return Read(reader);
}

bool ZuIccDescribesSrgb(const icc_profile& profile) {
  // The colorants of sRGB in the profile connection space, X Y Z each.
  static const double kPrimaries[3][3] = {{0.4361, 0.2225, 0.0139}, {0.3851, 0.7169, 0.0971}, {0.1431, 0.0606, 0.7141}};
  static const char* const kTags[3] = {"rXYZ", "gXYZ", "bXYZ"};
  bool haveColorants = true;
  for (int i = 0; i < 3 && haveColorants; ++i) {
    const icc_tag t = profile.GetTag(kTags[i]);
    // One missing colorant is enough to leave the decision to the description.
    haveColorants = t.signature != 0 && !t.xyz.numbers.empty();
  }
  if (haveColorants) {
    for (int i = 0; i < 3; ++i) {
      const icc_tag t = profile.GetTag(kTags[i]);
      const XYZNumber& v = t.xyz.numbers[0];
      const uint32_t raw[3] = {v.X.value, v.Y.value, v.Z.value};
      for (int c = 0; c < 3; ++c) {
        // The cast to a signed type comes before the division, so that 0xFFFF8000 reads as -0.5
        // and not as a large positive number.
        const double value = static_cast<int32_t>(raw[c]) / 65536.0;
        // The tolerance of 0.01 allows for rounding: red X passes from 0.4261 to 0.4461. One value
        // outside its range decides against sRGB, and the description is not consulted.
        if (value < kPrimaries[i][c] - 0.01 || value > kPrimaries[i][c] + 0.01) return false;
      }
    }
    return true;
  }
  const ZuStringA desc = profile.GetTag("desc").textDescription.GetText();
  const char* text = desc.GetString();
  // Only the first four letters count, in either case. The tests run from left to right, so a
  // shorter text stops at its NUL and nothing behind it is read.
  return text && (text[0] == 's' || text[0] == 'S') && (text[1] == 'R' || text[1] == 'r') &&
         (text[2] == 'G' || text[2] == 'g') && (text[3] == 'B' || text[3] == 'b');
}
