/*
 * Converts registry export text to a Document of key sections with their values, and back. Parse
 * turns the bytes into UTF-16, then a Parser splits them into lines and walks them in order,
 * adding each value to the section pushed last. Format walks the same structure and writes UTF-8,
 * using the quoted or dword form where the data fits it and a hex list otherwise. SplitKeyPath and
 * RootName share one static table to go between root key names and handles.
 */
#include <win32/registry.h>
#include <win32/registry_text.h>
#include <win32/unicode.h>

#include <cstdio>

namespace win32::regtext {
namespace {

constexpr std::u16string_view kHeader = u"Windows Registry Editor Version 5.00";

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// Returns -1 for a unit that is not a hex digit, so callers test the sign before they use the
// result.
int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Folds a to z and nothing else, so the result does not depend on a locale and non-ASCII units
// must match exactly.
bool AsciiEqualNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// A high surrogate must be followed at once by a low one. The pair is then skipped as a whole,
// otherwise its low half would be reported by the second test: D83D DE00 passes, DE00 alone does
// not.
bool HasLoneSurrogate(std::u16string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return true;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

// The file's text as UTF-16; false when it is neither valid UTF-8 nor
// UTF-16LE with a byte-order mark.
bool DecodeText(std::string_view bytes, std::u16string* text) {
  if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF && static_cast<uint8_t>(bytes[1]) == 0xFE) {
    // The loop below reads two bytes at a time, so an odd length would leave half a unit and an
    // index past the end.
    if (bytes.size() % 2 != 0) return false;
    text->clear();
    text->reserve(bytes.size() / 2);
    for (size_t i = 2; i < bytes.size(); i += 2) {
      text->push_back(
          static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8)));
    }
    return !HasLoneSurrogate(*text);
  }
  // The mark has to go before the comparison at the end and before the header is matched, since
  // neither expects it.
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  *text = Utf8ToUtf16(bytes);
  // The decoder replaces malformed bytes; a file that does not survive the
  // round trip was not UTF-8.
  return Utf16ToUtf8(*text) == bytes;
}

class Parser {
 public:
  // Splits at '\n' and drops one '\r' before it. The lines are views, so the text must outlive the
  // parser. Because the loop also runs when start equals the size, empty text still gives one
  // empty line and lines_ is never empty, which Run relies on.
  Parser(std::u16string_view text, Document* document, ParseError* error) : document_(document), error_(error) {
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find(u'\n', start);
      if (end == std::u16string_view::npos) end = text.size();
      std::u16string_view line = text.substr(start, end - start);
      if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
      lines_.push_back(line);
      start = end + 1;
    }
  }

  bool Run() {
    // A reference, not a copy: ParseHex moves index_ over continuation lines, and this loop then
    // goes on after them.
    size_t& i = index_;
    while (i < lines_.size() && Trim(lines_[i]).empty()) ++i;
    if (i >= lines_.size()) i = 0;
    if (Trim(lines_[i]) != kHeader) return Fail("missing the header line");
    for (++i; i < lines_.size(); ++i) {
      const std::u16string_view line = Trim(lines_[i]);
      if (line.empty() || line.front() == u';') continue;
      if (line.front() == u'[') {
        if (!ParseSection(line)) return false;
      } else {
        // ParseValue appends to sections.back(), which needs at least one section.
        if (document_->sections.empty()) return Fail("a value before the first key");
        if (!ParseValue(line)) return false;
      }
    }
    return true;
  }

 private:
  // Returns false so that a caller can report and leave in one statement. The line is index_ plus
  // one, which inside a continued hex list is the continuation line and not the one that began the
  // value.
  bool Fail(const char* message) {
    if (error_) {
      error_->line = index_ + 1;
      error_->message = message;
    }
    return false;
  }

  bool ParseSection(std::u16string_view line) {
    // The line is trimmed and starts with '['. A lone "[" fails here, so the length is at least 2
    // when both brackets are cut off below.
    if (line.back() != u']') return Fail("a key line without its closing ']'");
    line = line.substr(1, line.size() - 2);
    Section section;
    // A minus right after the bracket marks a key to delete: [-HKEY_USERS\A] gives remove with the
    // path HKEY_USERS\A.
    if (!line.empty() && line.front() == u'-') {
      section.remove = true;
      line.remove_prefix(1);
    }
    if (line.empty()) return Fail("an empty key path");
    section.path.assign(line);
    document_->sections.push_back(std::move(section));
    return true;
  }

  // A quoted string starting at line[pos] (the opening quote); pos ends past
  // the closing quote. \\ and \" are escapes; any other backslash stays.
  bool ParseQuoted(std::u16string_view line, size_t& pos, std::u16string* out) {
    out->clear();
    for (++pos; pos < line.size(); ++pos) {
      const char16_t c = line[pos];
      if (c == u'"') {
        ++pos;
        return true;
      }
      // Steps over the escaping backslash so that the unit after it is stored as it is, even if it
      // is a quote. The bounds test comes first because a backslash may be the last unit of the
      // line.
      if (c == u'\\' && pos + 1 < line.size() && (line[pos + 1] == u'\\' || line[pos + 1] == u'"')) ++pos;
      out->push_back(line[pos]);
    }
    return Fail("a string without its closing quote");
  }

  // Reads name, '=' and data, with blanks allowed around the '='. The entry joins the section only
  // after its data has parsed, so a failed line adds no partial value. Entries keep their order,
  // and a repeated name is not merged.
  bool ParseValue(std::u16string_view line) {
    ValueEntry entry;
    size_t pos = 0;
    // The '@' form leaves the name empty, which is also what AppendValue turns back into '@'.
    if (line.front() == u'@') {
      pos = 1;
    } else if (line.front() == u'"') {
      if (!ParseQuoted(line, pos, &entry.name)) return false;
    } else {
      return Fail("a line that is neither a key nor a value");
    }
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    if (pos >= line.size() || line[pos] != u'=') return Fail("a value name without '='");
    ++pos;
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    const std::u16string_view data = line.substr(pos);
    if (data == u"-") {
      entry.remove = true;
    } else if (!data.empty() && data.front() == u'"') {
      std::u16string text;
      size_t end = pos;
      if (!ParseQuoted(line, end, &text)) return false;
      // Blanks may follow the closing quote, but nothing else may, not even a ';' comment.
      if (!Trim(line.substr(end)).empty()) return Fail("text after a string value");
      entry.type = REG_SZ;
      // The terminator is part of the stored data: "ab" becomes the bytes 61 00 62 00 00 00.
      // StringForm looks for it when the value is written again.
      text.push_back(u'\0');
      for (char16_t c : text) {
        entry.data.push_back(static_cast<uint8_t>(c & 0xFF));
        entry.data.push_back(static_cast<uint8_t>(c >> 8));
      }
    } else if (data.substr(0, 6) == u"dword:") {
      if (!ParseDword(Trim(data.substr(6)), &entry)) return false;
    } else if (data.substr(0, 3) == u"hex") {
      // Gets the whole line and a position instead of the data alone, because the list may move on
      // to later lines.
      if (!ParseHex(line, pos + 3, &entry)) return false;
    } else {
      return Fail("an unknown value form");
    }
    document_->sections.back().values.push_back(std::move(entry));
    return true;
  }

  // Eight digits fill 32 bits exactly, so the limit keeps the shift from losing any. For "1f" the
  // value goes from 1 to 0x1f and is stored low byte first as 1f 00 00 00.
  bool ParseDword(std::u16string_view digits, ValueEntry* entry) {
    if (digits.empty() || digits.size() > 8) return Fail("a dword that is not 1 to 8 hex digits");
    uint32_t value = 0;
    for (char16_t c : digits) {
      const int v = HexValue(c);
      if (v < 0) return Fail("a dword that is not 1 to 8 hex digits");
      value = (value << 4) | static_cast<uint32_t>(v);
    }
    entry->type = REG_DWORD;
    for (int k = 0; k < 4; ++k) entry->data.push_back(static_cast<uint8_t>(value >> (8 * k)));
    return true;
  }

  // "hex:" or "hex(t):" at line[pos] (past "hex"), then a byte list that may
  // continue on following lines after a trailing backslash.
  bool ParseHex(std::u16string_view line, size_t pos, ValueEntry* entry) {
    entry->type = REG_BINARY;
    if (pos < line.size() && line[pos] == u'(') {
      const size_t close = line.find(u')', pos);
      // The digit count is close - pos - 1 and must be 1 to 8, so the type fits in 32 bits. In
      // "hex(2):" the brackets are two apart, which gives one digit.
      if (close == std::u16string_view::npos || close == pos + 1 || close - pos - 1 > 8) {
        return Fail("a bad hex(type)");
      }
      uint32_t type = 0;
      for (size_t k = pos + 1; k < close; ++k) {
        const int v = HexValue(line[k]);
        if (v < 0) return Fail("a bad hex(type)");
        type = (type << 4) | static_cast<uint32_t>(v);
      }
      // The number is kept without checking it against known types, so types that have no text
      // form of their own can be read too.
      entry->type = type;
      pos = close + 1;
    }
    if (pos >= line.size() || line[pos] != u':') return Fail("hex without ':'");
    ++pos;
    // It starts false, so "hex:" with nothing after it is a valid value with empty data.
    bool expectByte = false;  // after a comma a byte must follow
    for (;;) {
      while (pos < line.size() && IsBlank(line[pos])) ++pos;
      if (pos >= line.size()) {
        if (expectByte) return Fail("a hex list that ends with a comma");
        return true;
      }
      // A backslash continues the list only when nothing but blanks follows it on the line.
      if (line[pos] == u'\\' && Trim(line.substr(pos + 1)).empty()) {
        if (++index_ >= lines_.size()) return Fail("a continuation at the end of the file");
        // This line is not trimmed. Its indent is skipped at the top of the loop, and a blank line
        // here ends the list, which fails if a comma came just before.
        line = lines_[index_];
        pos = 0;
        continue;
      }
      int hi = HexValue(line[pos]);
      if (hi < 0) return Fail("a bad hex byte");
      int value = hi;
      ++pos;
      // One digit is enough: "a" gives 0x0a. At most two are taken, so in "0a1" the third digit is
      // found where a comma should be and the list is refused.
      if (pos < line.size() && HexValue(line[pos]) >= 0) value = value * 16 + HexValue(line[pos++]);
      entry->data.push_back(static_cast<uint8_t>(value));
      while (pos < line.size() && IsBlank(line[pos])) ++pos;
      expectByte = false;
      // After a byte comes a comma, the end of the line or a continuation backslash. The backslash
      // is only recognised here; the top of the loop consumes it.
      if (pos < line.size()) {
        if (line[pos] == u',') {
          ++pos;
          expectByte = true;
        } else if (!(line[pos] == u'\\' && Trim(line.substr(pos + 1)).empty())) {
          return Fail("a bad hex byte");
        }
      }
    }
  }

  // Views into the text that Parse holds.
  std::vector<std::u16string_view> lines_;
  // Zero-based current line, shared by Run, ParseHex and Fail.
  size_t index_ = 0;
  Document* document_;
  // May be null when the caller wants no details.
  ParseError* error_;
};

// Reverses ParseQuoted: a backslash or quote gets a backslash in front, so C:\x is written as
// "C:\\x".
void AppendQuoted(std::string* out, std::u16string_view text) {
  std::u16string escaped = u"\"";
  for (char16_t c : text) {
    if (c == u'\\' || c == u'"') escaped.push_back(u'\\');
    escaped.push_back(c);
  }
  escaped.push_back(u'"');
  out->append(Utf16ToUtf8(escaped));
}

// A REG_SZ value is written as text only when that gives back its bytes:
// one terminator at the end, none inside, no line breaks, valid UTF-16.
bool StringForm(const ValueEntry& value, std::u16string* text) {
  const auto& d = value.data;
  if (value.type != REG_SZ || d.size() < 2 || d.size() % 2 != 0) return false;
  text->clear();
  // Stops before the last pair, which is checked as the terminator afterwards: with 6 bytes it
  // visits offsets 0 and 2. An early return leaves text partly filled, so it is valid only on
  // true.
  for (size_t i = 0; i + 2 < d.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(d[i] | (d[i + 1] << 8));
    if (c == 0 || c == u'\r' || c == u'\n') return false;
    text->push_back(c);
  }
  if (d[d.size() - 2] != 0 || d[d.size() - 1] != 0) return false;
  return !HasLoneSurrogate(*text);
}

// Tries the forms from most to least specific. Data that does not suit its type falls through to a
// hex list that keeps the bytes: a REG_DWORD of 3 bytes is written as hex(4): and not as dword:.
void AppendValue(std::string* out, const ValueEntry& value) {
  // Lets the wrapping below count the name and the hex prefix as part of the first line, measured
  // in UTF-8 bytes.
  const size_t lineStart = out->size();
  if (value.name.empty()) {
    out->push_back('@');
  } else {
    AppendQuoted(out, value.name);
  }
  out->push_back('=');
  if (value.remove) {
    out->append("-\n");
    return;
  }
  std::u16string text;
  char buffer[32];
  if (StringForm(value, &text)) {
    AppendQuoted(out, text);
    out->push_back('\n');
    return;
  }
  if (value.type == REG_DWORD && value.data.size() == 4) {
    const uint32_t v =
        value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) | (static_cast<uint32_t>(value.data[3]) << 24);
    std::snprintf(buffer, sizeof buffer, "dword:%08x\n", v);
    out->append(buffer);
    return;
  }
  if (value.type == REG_BINARY) {
    out->append("hex:");
  } else {
    std::snprintf(buffer, sizeof buffer, "hex(%x):", value.type);
    out->append(buffer);
  }
  // Wrapped as the platform's exporter wraps: about 80 columns, continued
  // lines indented by two spaces.
  size_t column = out->size() - lineStart;
  for (size_t i = 0; i < value.data.size(); ++i) {
    std::snprintf(buffer, sizeof buffer, "%02x", value.data[i]);
    out->append(buffer);
    column += 2;
    // The comma and the wrap come only between bytes, so the list never ends in a comma, which
    // ParseHex would refuse.
    if (i + 1 < value.data.size()) {
      out->push_back(',');
      ++column;
      // A continued line starts at column 2 and grows by 3 for each byte, so it breaks after 25
      // bytes, at column 77.
      if (column > 76) {
        out->append("\\\n  ");
        column = 2;
      }
    }
  }
  out->push_back('\n');
}

struct RootEntry {
  std::u16string_view name;
  std::u16string_view shortName;
  HKEY key;
};

// The entry with a null key ends the table. Both lookups stop there, so new roots must go above
// it.
const RootEntry* Roots() {
  static const RootEntry roots[] = {
      {u"HKEY_CURRENT_USER", u"HKCU", HKEY_CURRENT_USER},
      {u"HKEY_LOCAL_MACHINE", u"HKLM", HKEY_LOCAL_MACHINE},
      {u"HKEY_CLASSES_ROOT", u"HKCR", HKEY_CLASSES_ROOT},
      {u"HKEY_USERS", u"HKU", HKEY_USERS},
      {u"", u"", nullptr},
  };
  return roots;
}

}  // namespace

// The document is emptied first and filled as lines parse. After a failure it still holds what
// came before the bad line, so use it only when the result is true. The error pointer may be null.
bool Parse(std::string_view bytes, Document* document, ParseError* error) {
  document->sections.clear();
  std::u16string text;
  if (!DecodeText(bytes, &text)) {
    if (error) {
      error->line = 0;
      error->message = "the text is neither UTF-8 nor UTF-16LE with a byte-order mark";
    }
    return false;
  }
  return Parser(text, document, error).Run();
}

// Writes '\n' line ends and no byte-order mark. Values of a section marked for removal are still
// written below it.
std::string Format(const Document& document) {
  std::string out = Utf16ToUtf8(kHeader);
  out.append("\n\n");
  for (const Section& section : document.sections) {
    out.push_back('[');
    if (section.remove) out.push_back('-');
    out.append(Utf16ToUtf8(section.path));
    out.append("]\n");
    for (const ValueEntry& value : section.values) AppendValue(&out, value);
    out.push_back('\n');
  }
  return out;
}

// Takes the long or short root name in either case: hklm\Software\X gives HKEY_LOCAL_MACHINE and
// Software\X. A root alone gives an empty subkey. On false both outputs are left as they were.
bool SplitKeyPath(std::u16string_view fullPath, HKEY* root, std::u16string* subKey) {
  const size_t slash = fullPath.find(u'\\');
  const std::u16string_view first = fullPath.substr(0, slash);
  for (const RootEntry* r = Roots(); r->key; ++r) {
    if (AsciiEqualNoCase(first, r->name) || AsciiEqualNoCase(first, r->shortName)) {
      *root = r->key;
      subKey->assign(slash == std::u16string_view::npos ? std::u16string_view() : fullPath.substr(slash + 1));
      return true;
    }
  }
  return false;
}

// Gives the long name, as a view of static storage, or an empty view when the handle is not one of
// the roots in the table.
std::u16string_view RootName(HKEY root) {
  for (const RootEntry* r = Roots(); r->key; ++r) {
    if (r->key == root) return r->name;
  }
  return {};
}

}  // namespace win32::regtext
