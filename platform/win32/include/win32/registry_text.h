// The registry-export text form, read and written.
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\Software\Maker]
//   "Name"="text with \\ and \" escaped"
//   @=dword:0000000a
//   "Blob"=hex:01,02,\   (continued on the next line)
//     03
//   "Path"=hex(2):25,00,00,00
//   "Gone"=-
//   [-HKEY_CURRENT_USER\Software\Old]
//
// "text" is a REG_SZ value (UTF-16 with its terminator), dword: a 4-byte
// REG_DWORD, hex: REG_BINARY and hex(t): any type t; @ names the default
// value; '-' removes a value or (before a key path) a key with its subkeys.
// A hex list continues on the next line after a trailing backslash. Lines
// starting with ';' are comments. Text is read as UTF-8 (with or without a
// byte-order mark) or as UTF-16LE with its mark, and written as UTF-8.
#pragma once

#include <win32/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace win32::regtext {

struct ValueEntry {
  std::u16string name;  // empty: the default value
  bool remove = false;
  DWORD type = 0;
  std::vector<uint8_t> data;
};

struct Section {
  std::u16string path;  // full path, starting with the root's name
  bool remove = false;
  std::vector<ValueEntry> values;
};

struct Document {
  std::vector<Section> sections;
};

struct ParseError {
  size_t line = 0;  // 1-based
  std::string message;
};

// Parses a whole file's bytes. False with the line and reason on any text
// that is not registry text (missing header, bad hex, unterminated string,
// a value before the first key, invalid UTF-8 ...).
bool Parse(std::string_view bytes, Document* document, ParseError* error);

// The document as UTF-8 text with the header line. Each value is written in
// the form that gives back its exact type and bytes.
std::string Format(const Document& document);

// Root names: "HKEY_CURRENT_USER" or "HKCU", "HKEY_LOCAL_MACHINE" or "HKLM",
// "HKEY_CLASSES_ROOT" or "HKCR", "HKEY_USERS" or "HKU" (any case). Splits a
// full key path into its root and the rest; false for an unknown root.
bool SplitKeyPath(std::u16string_view fullPath, HKEY* root, std::u16string* subKey);

// The long name of a predefined root, empty for any other handle.
std::u16string_view RootName(HKEY root);

}  // namespace win32::regtext
