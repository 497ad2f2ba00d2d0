// The text layer of ZuAbstractFile: UTF-8 on the stream, UTF-16 units out.
#include <ZuAbstractFile.h>

#include <new>
#include <string>

namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr char16_t kCR = 13;
constexpr char16_t kLF = 10;

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

// Delivers one UTF-16 unit and sets *bytes to the number of stream bytes taken for it. A character
// above U+FFFF needs two calls: the first takes all four bytes, the second returns the stored low
// half with *bytes at 0. Malformed input gives U+FFFD and ZU_OK, so only stream errors and the end
// are reported.
ZuResult ZuAbstractFile::ReadMultiByteCharCounted(char16_t* out, int32_t* bytes) {
  *bytes = 0;
  if (pendingAt_ >= 0) {
    // The stored low half counts only while the stream stands where the pair ended. After a seek
    // elsewhere it is dropped and reading starts afresh.
    const bool here = Tell() == pendingAt_;
    pendingAt_ = -1;
    if (here) {
      *out = pendingLow_;
      return ZU_OK;
    }
  }
  uint8_t lead = 0;
  ZuResult result = ReadUInt8(&lead, ZuByteOrder_Keep);
  if (result != ZU_OK) return result;
  *bytes = 1;
  if (lead < 0x80) {
    *out = lead;
    return ZU_OK;
  }
  int32_t length = 0;
  uint32_t codePoint = 0;
  // Lead bytes C0 and C1 could only start overlong forms, and F5 and up would pass U+10FFFF. They
  // fall to the last branch with stray continuation bytes, and each costs one byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
  } else {
    *out = kReplacement;
    return ZU_OK;
  }
  for (int32_t i = 1; i < length; ++i) {
    uint8_t next = 0;
    result = ReadUInt8(&next, ZuByteOrder_Keep);
    if (result == ZU_E_EOF) {
      *out = kReplacement;  // cut short: the end shows at the next call
      return ZU_OK;
    }
    if (result != ZU_OK) return result;
    if ((next & 0xC0) != 0x80) {
      // Not part of this character: leave it for the next call.
      result = Seek(-1, ZuSeek_Current);
      *out = kReplacement;
      return result;
    }
    // Only continuation bytes that were accepted are counted, so *bytes matches how far the stream
    // moved even after a broken sequence.
    ++*bytes;
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  // The lead byte alone can't rule these out: E0 80 80 decodes to 0, which is overlong, and ED A0
  // 80 decodes to the surrogate D800.
  const bool overlong = (length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000);
  if (overlong || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
    *out = kReplacement;
    return ZU_OK;
  }
  if (codePoint >= 0x10000) {
    // For example, U+1F600 leaves 0xF600. Its upper bits 0x3D give D83D, returned now, and its
    // lower ten bits 0x200 give DE00, kept for the next call.
    codePoint -= 0x10000;
    *out = static_cast<char16_t>(0xD800 + (codePoint >> 10));
    pendingLow_ = static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
    pendingAt_ = Tell();
    return ZU_OK;
  }
  *out = static_cast<char16_t>(codePoint);
  return ZU_OK;
}

ZuResult ZuAbstractFile::ReadMultiByteChar(char16_t* out) {
  if (out == nullptr) return ZU_E_INVALID_ARG;
  int32_t bytes = 0;
  return ReadMultiByteCharCounted(out, &bytes);
}

// Encodes one UTF-16 unit as UTF-8. A high surrogate writes nothing and waits in pendingHigh_ for
// the next call, so ZU_OK does not mean that bytes have reached the stream.
ZuResult ZuAbstractFile::WriteMultiByteChar(char16_t ch) {
  auto writeBytes = [this](uint32_t codePoint) {
    uint8_t bytes[4];
    int32_t length = 0;
    if (codePoint < 0x80) {
      bytes[length++] = static_cast<uint8_t>(codePoint);
    } else if (codePoint < 0x800) {
      bytes[length++] = static_cast<uint8_t>(0xC0 | (codePoint >> 6));
      bytes[length++] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
      bytes[length++] = static_cast<uint8_t>(0xE0 | (codePoint >> 12));
      bytes[length++] = static_cast<uint8_t>(0x80 | ((codePoint >> 6) & 0x3F));
      bytes[length++] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
    } else {
      bytes[length++] = static_cast<uint8_t>(0xF0 | (codePoint >> 18));
      bytes[length++] = static_cast<uint8_t>(0x80 | ((codePoint >> 12) & 0x3F));
      bytes[length++] = static_cast<uint8_t>(0x80 | ((codePoint >> 6) & 0x3F));
      bytes[length++] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
    }
    for (int32_t i = 0; i < length; ++i) {
      const ZuResult result = WriteInt8(static_cast<int8_t>(bytes[i]), ZuByteOrder_Keep);
      if (result != ZU_OK) return result;
    }
    return ZuResult(ZU_OK);
  };

  if (pendingHigh_ != 0) {
    const char16_t high = pendingHigh_;
    pendingHigh_ = 0;
    if (IsLowSurrogate(ch)) {
      // D83D followed by DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      return writeBytes(0x10000 + ((static_cast<uint32_t>(high) - 0xD800) << 10) + (ch - 0xDC00));
    }
    // After the replacement, ch itself is still handled below; it may be a new high half.
    const ZuResult result = writeBytes(kReplacement);  // the high half had no partner
    if (result != ZU_OK) return result;
  }
  if (IsHighSurrogate(ch)) {
    pendingHigh_ = ch;  // written with its low half
    return ZU_OK;
  }
  return writeBytes(IsLowSurrogate(ch) ? kReplacement : ch);
}

// In text mode CR LF comes back as a single LF, while a CR followed by something else stays a CR.
// Without ZuOpenMode_Text nothing is translated.
ZuResult ZuAbstractFile::ReadChar(char16_t* out) {
  if (out == nullptr) return ZU_E_INVALID_ARG;
  int32_t bytes = 0;
  ZuResult result = ReadMultiByteCharCounted(out, &bytes);
  if (result != ZU_OK) return result;
  if (!(openMode & ZuOpenMode_Text) || *out != kCR) return ZU_OK;
  char16_t next = 0;
  result = ReadMultiByteCharCounted(&next, &bytes);
  if (result != ZU_OK) return result;  // CR stays in *out
  if (next == kLF) {
    *out = kLF;
    return ZU_OK;
  }
  // Step back over the whole of the character, however many bytes it took.
  pendingAt_ = -1;
  // A CR followed by a two-byte character seeks back 2. The pending low half was cleared first
  // because the next read decodes the character again.
  return Seek(-bytes, ZuSeek_Current);
}

ZuResult ZuAbstractFile::WriteChar(char16_t ch) {
  if ((openMode & ZuOpenMode_Text) && ch == kLF) {
    const ZuResult result = WriteMultiByteChar(kCR);
    return result == ZU_OK ? WriteMultiByteChar(kLF) : result;
  }
  return WriteMultiByteChar(ch);
}

ZuResult ZuAbstractFile::WriteString(const char16_t* text) {
  if (text == nullptr) return ZU_E_INVALID_ARG;
  for (; *text != 0; ++text) {
    const ZuResult result = WriteChar(*text);
    if (result != ZU_OK) return result;
  }
  if (pendingHigh_ != 0) {  // a text that ends in half a character
    // Cleared first, or WriteMultiByteChar would write one replacement for the waiting half and
    // another for its argument.
    pendingHigh_ = 0;
    return WriteMultiByteChar(kReplacement);
  }
  return ZU_OK;
}

ZuResult ZuAbstractFile::ReadLineToBuffer(char16_t* buffer, int32_t units) {
  if (buffer == nullptr || units < 2) return ZU_E_INVALID_ARG;
  for (int32_t i = 0; i < units - 1; ++i) {
    char16_t ch = 0;
    const ZuResult result = ReadChar(&ch);
    if (result != ZU_OK) {
      buffer[i] = 0;
      // The end of the stream closes the line just as LF does, with ZU_OK even when no unit was
      // read.
      return result == ZU_E_EOF ? ZU_OK : result;
    }
    if (ch == kLF) {
      buffer[i] = 0;
      return ZU_OK;
    }
    buffer[i] = ch;
  }
  return ZU_E_OUT_OF_RANGE;
}

// Reads up to LF or the end of the stream, and changes out only on success. LF is consumed but not
// stored.
ZuResult ZuAbstractFile::ReadLine(ZuString& out) {
  try {
    const int64_t start = Tell();
    std::u16string line;
    for (;;) {
      char16_t ch = 0;
      const ZuResult result = ReadChar(&ch);
      if (result == ZU_E_EOF || (result == ZU_OK && ch == kLF)) break;
      if (result != ZU_OK) return result;
      line += ch;
      if (line.size() > static_cast<size_t>(kMaxLineUnits)) {
        // A line above kMaxLineUnits puts the stream back at its start, so the caller can read it
        // another way; a line of exactly that length is accepted.
        Seek(start, ZuSeek_Begin);
        return ZU_E_OUT_OF_RANGE;
      }
    }
    out = line.c_str();
    return ZU_OK;
  } catch (const std::bad_alloc&) {
    return ZU_E_OUT_OF_MEMORY;
  }
}
