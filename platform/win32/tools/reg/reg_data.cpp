// Command-line forms of keys, types and data, and the tool's messages.
#include "reg_tool.h"

#include <win32/registry_text.h>
#include <win32/unicode.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <strings.h>

namespace regtool {
namespace {

// Converts between command-line text and the registry's binary forms, and holds the prompts and
// error output the commands share. One table maps type names to codes in both directions, so a
// type added there is both accepted and shown by name. Encoding and display each choose a layout
// by type, with hex digits as the form for types that have no layout of their own. Numbers and
// UTF-16 text are stored low byte first.
struct TypeEntry {
  const char* name;
  DWORD type;
};
const TypeEntry kTypes[] = {
    {"REG_NONE", REG_NONE},     {"REG_SZ", REG_SZ},       {"REG_EXPAND_SZ", REG_EXPAND_SZ},
    {"REG_BINARY", REG_BINARY}, {"REG_DWORD", REG_DWORD}, {"REG_MULTI_SZ", REG_MULTI_SZ},
    {"REG_QWORD", REG_QWORD},
};

// Adds the low byte of each unit, then the high byte, and ends with a two-byte terminator: "A"
// becomes 41 00 00 00. It appends rather than replaces, which lets REG_MULTI_SZ call it once per
// string.
void AppendWide(std::u16string_view text, std::vector<uint8_t>* bytes) {
  for (char16_t c : text) {
    bytes->push_back(static_cast<uint8_t>(c & 0xFF));
    bytes->push_back(static_cast<uint8_t>(c >> 8));
  }
  bytes->insert(bytes->end(), {0, 0});
}

bool ParseNumber(const std::string& text, unsigned long long max, unsigned long long* value) {
  // strtoull would skip a leading space and accept a sign, turning -1 into the largest 64-bit
  // value, so such text is refused first.
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  // strtoull sets errno on overflow but does not clear it on success, so an older error would
  // otherwise look like a failure here.
  errno = 0;
  char* end = nullptr;
  // Base 16 applies only when something follows the prefix: 0x1F gives 31. A bare 0x is read as
  // decimal, stops at the x and fails the end check. Leading zeros do not mean octal, so 010 is
  // 10.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  *value = std::strtoull(hex ? text.c_str() + 2 : text.c_str(), &end, hex ? 16 : 10);
  return errno == 0 && end && *end == 0 && *value <= max && !(hex && text.size() == 2);
}

std::u16string WideText(const std::vector<uint8_t>& data) {
  std::u16string text;
  for (size_t i = 0; i + 1 < data.size(); i += 2) text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  return text;
}

std::string HexBytes(const std::vector<uint8_t>& data) {
  std::string out;
  char buffer[4];
  for (uint8_t b : data) {
    std::snprintf(buffer, sizeof buffer, "%02X", b);
    out.append(buffer);
  }
  return out;
}

}  // namespace

bool ParseKey(const std::string& text, KeyArg* key) {
  std::u16string subKey;
  if (!win32::regtext::SplitKeyPath(win32::Utf8ToUtf16(text), &key->root, &subKey)) return false;
  while (!subKey.empty() && subKey.back() == u'\\') subKey.pop_back();
  key->subKey = subKey;
  key->display = std::u16string(win32::regtext::RootName(key->root));
  if (!subKey.empty()) key->display += u"\\" + subKey;
  return true;
}

bool Confirm(const std::string& question) {
  std::fprintf(stdout, "%s (Yes/No)? ", question.c_str());
  // The prompt has no newline, so it could stay in the buffer while the program waits for input.
  std::fflush(stdout);
  std::string answer;
  // End of input counts as no, so a run without input cancels instead of overwriting or deleting.
  if (!std::getline(std::cin, answer)) return false;
  return strcasecmp(answer.c_str(), "y") == 0 || strcasecmp(answer.c_str(), "yes") == 0;
}

int FailText(const std::string& message) {
  std::fprintf(stderr, "ERROR: %s\n", message.c_str());
  return 1;
}

int Fail(LONG error, const std::string& context) {
  std::string message;
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_KEY_DELETED: message = "The system was unable to find the specified registry key or value."; break;
    case ERROR_ACCESS_DENIED: message = "Access is denied."; break;
    case ERROR_REGISTRY_CORRUPT: message = "The registry store file is not valid registry text."; break;
    case ERROR_INVALID_PARAMETER: message = "Invalid key or value name."; break;
    default: message = "The registry operation failed with error " + std::to_string(error) + ".";
  }
  // The context follows the finished sentence, as in "Access is denied. (HKEY_CURRENT_USER\A)".
  if (!context.empty()) message += " (" + context + ")";
  return FailText(message);
}

bool ParseType(const std::string& name, DWORD* type) {
  for (const TypeEntry& t : kTypes) {
    if (strcasecmp(name.c_str(), t.name) == 0) {
      *type = t.type;
      return true;
    }
  }
  return false;
}

// On failure the message has no final period, since Add appends it, and bytes may already hold
// part of the data.
bool EncodeData(DWORD type, const std::string& data, std::vector<uint8_t>* bytes, std::string* message) {
  bytes->clear();
  unsigned long long number = 0;
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: AppendWide(win32::Utf8ToUtf16(data), bytes); return true;
    case REG_MULTI_SZ: {
      // Strings separated by the two characters \0; an empty list is the
      // single terminator of the list.
      size_t start = 0;
      while (!data.empty()) {
        const size_t sep = data.find("\\0", start);
        const std::string part = data.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
        // An empty string would look like the end of the list, so a leading, doubled or trailing
        // separator is refused. The text a\0b passes and is stored as a, terminator, b,
        // terminator, list terminator.
        if (part.empty()) {
          *message = "REG_MULTI_SZ data holds an empty string";
          return false;
        }
        AppendWide(win32::Utf8ToUtf16(part), bytes);
        if (sep == std::string::npos) break;
        start = sep + 2;
      }
      bytes->insert(bytes->end(), {0, 0});
      return true;
    }
    case REG_DWORD:
      if (!ParseNumber(data, 0xFFFFFFFFull, &number)) {
        *message = "REG_DWORD data must be a number from 0 to 4294967295 (decimal or 0x hex)";
        return false;
      }
      // Shifting by 8 bits a step stores the lowest byte first: 258 becomes 02 01 00 00.
      for (int k = 0; k < 4; ++k) bytes->push_back(static_cast<uint8_t>(number >> (8 * k)));
      return true;
    case REG_QWORD:
      if (!ParseNumber(data, ~0ull, &number)) {
        *message = "REG_QWORD data must be a number from 0 to 18446744073709551615 (decimal or 0x hex)";
        return false;
      }
      for (int k = 0; k < 8; ++k) bytes->push_back(static_cast<uint8_t>(number >> (8 * k)));
      return true;
    default:
      // Two digits make one byte, so 0A1f becomes 0A 1F. Empty data is accepted and gives a value
      // of no bytes.
      if (data.size() % 2 != 0) {
        *message = "binary data must be an even number of hex digits";
        return false;
      }
      for (size_t i = 0; i < data.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = data.substr(i, 2);
        const unsigned long v = std::strtoul(pair.c_str(), &end, 16);
        // The end check catches pairs such as 0x or 1G, where strtoul stops early. Signs and
        // spaces need their own test because it would accept +5.
        if (!end || *end != 0 || pair[0] == '-' || pair[0] == '+' || pair[0] == ' ') {
          *message = "binary data must be hex digits";
          return false;
        }
        bytes->push_back(static_cast<uint8_t>(v));
      }
      return true;
  }
}

std::string TypeName(DWORD type) {
  for (const TypeEntry& t : kTypes) {
    if (t.type == type) return t.name;
  }
  char buffer[24];
  // A type outside the table is shown by its number, for example 0x8, a form ParseType does not
  // read back.
  std::snprintf(buffer, sizeof buffer, "0x%x", type);
  return buffer;
}

std::string DisplayData(DWORD type, const std::vector<uint8_t>& data) {
  char buffer[32];
  // Stored data need not match its type, so each layout is used only when the size fits; anything
  // else falls through to the hex form.
  if ((type == REG_SZ || type == REG_EXPAND_SZ) && data.size() % 2 == 0) {
    std::u16string text = WideText(data);
    // Text is shown up to the first terminator, or whole if it has none.
    text = text.substr(0, text.find(u'\0'));
    return win32::Utf16ToUtf8(text);
  }
  if (type == REG_MULTI_SZ && data.size() % 2 == 0) {
    std::u16string text = WideText(data);
    while (!text.empty() && text.back() == 0) text.pop_back();
    std::string out;
    size_t start = 0;
    for (;;) {
      const size_t nul = text.find(u'\0', start);
      out += win32::Utf16ToUtf8(text.substr(start, nul == std::u16string::npos ? std::u16string::npos : nul - start));
      if (nul == std::u16string::npos) break;
      out += "\\0";
      start = nul + 1;
    }
    return out;
  }
  if (type == REG_DWORD && data.size() == 4) {
    // The top byte is widened to unsigned before the shift so that a value of 0x80 or more does
    // not run into the sign bit of an int.
    const uint32_t v = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<uint32_t>(data[3]) << 24);
    std::snprintf(buffer, sizeof buffer, "0x%x", v);
    return buffer;
  }
  if (type == REG_QWORD && data.size() == 8) {
    unsigned long long v = 0;
    for (int k = 7; k >= 0; --k) v = (v << 8) | data[k];
    std::snprintf(buffer, sizeof buffer, "0x%llx", v);
    return buffer;
  }
  return HexBytes(data);
}

}  // namespace regtool
