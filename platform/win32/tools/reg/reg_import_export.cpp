// import and export of registry text files.
#include "reg_tool.h"

#include <win32/registry_text.h>
#include <win32/unicode.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace regtool {
namespace {

using win32::regtext::Document;
using win32::regtext::Section;

// Moves registry trees to and from text files, with a Document as the form in between. Export
// walks the key depth first, placing a key's section before those of its subkeys, and formats the
// result once the walk has succeeded. Import parses the file, checks the key names and then hands
// the whole document to one registry call. A failed walk can leave a partly filled document, which
// Export discards.
LONG AddSections(HKEY key, const std::u16string& path, Document* document) {
  Section section;
  section.path = path;
  std::vector<ValueItem> values;
  std::vector<std::u16string> subkeys;
  LONG rc = ReadValues(key, &values);
  if (rc == ERROR_SUCCESS) rc = ReadSubkeys(key, &subkeys);
  if (rc != ERROR_SUCCESS) return rc;
  for (ValueItem& value : values) section.values.push_back({value.name, false, value.type, std::move(value.data)});
  document->sections.push_back(std::move(section));
  for (const auto& name : subkeys) {
    HKEY child = nullptr;
    rc = RegOpenKeyExW(key, name.c_str(), 0, KEY_READ, &child);
    if (rc == ERROR_SUCCESS) {
      rc = AddSections(child, path + u"\\" + name, document);
      RegCloseKey(child);
    }
    if (rc != ERROR_SUCCESS) return rc;
  }
  return ERROR_SUCCESS;
}

}  // namespace

int Import(const Options& options) {
  const std::string& file = options.args[0];
  // Binary mode hands the file's bytes to the parser unchanged, leaving encoding and line ends to
  // it.
  std::ifstream in(file, std::ios::binary);
  if (!in) return FailText("Cannot open " + file + ".");
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return FailText("Cannot read " + file + ".");

  Document document;
  win32::regtext::ParseError error;
  if (!win32::regtext::Parse(bytes.str(), &document, &error)) {
    return FailText(file + ":" + std::to_string(error.line) + ": " + error.message + ".");
  }
  // Every key must name a known root before anything is changed.
  for (const Section& section : document.sections) {
    KeyArg target;
    // ParseKey serves only as a check here; its result is dropped. A section that removes a key
    // must also name something below the root, so a file cannot ask to delete a root.
    if (!ParseKey(win32::Utf16ToUtf8(section.path), &target) || (section.remove && target.subKey.empty())) {
      return FailText(file + ": invalid key name " + win32::Utf16ToUtf8(section.path) + ".");
    }
  }
  // The whole file in one write of each hive it touches.
  size_t failed = 0;
  const LONG rc = win32::RegistryImport(document, &failed);
  if (rc != ERROR_SUCCESS) {
    // On failure the index picks the section to name in the message. Long paths are cut to 120
    // characters for display, while the level count below uses the full path:
    // HKEY_CURRENT_USER\A\B has two backslashes and counts as 2.
    const std::u16string& path = document.sections[failed].path;
    std::string shown = win32::Utf16ToUtf8(path.substr(0, 120));
    if (path.size() > 120) shown += "...";
    const size_t levels = static_cast<size_t>(std::count(path.begin(), path.end(), u'\\'));
    if (rc == ERROR_INVALID_PARAMETER && levels >= 512) {
      return FailText(file + ": the key " + shown + " is " + std::to_string(levels) +
                      " levels deep; keys may be at most 512 levels deep. Nothing was imported.");
    }
    return Fail(rc, shown);
  }
  std::printf("The operation completed successfully.\n");
  return 0;
}

int Export(const Options& options) {
  KeyArg target;
  if (!ParseKey(options.args[0], &target)) return FailText("Invalid key name.");
  const std::string& file = options.args[1];
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExW(target.root, target.subKey.c_str(), 0, KEY_READ, &key);
  if (rc != ERROR_SUCCESS) return Fail(rc, win32::Utf16ToUtf8(target.display));
  Document document;
  // The whole tree is read before the output file is touched, so a registry error leaves an
  // existing file as it was.
  rc = AddSections(key, target.display, &document);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return Fail(rc, win32::Utf16ToUtf8(target.display));

  struct stat st {};
  if (!options.force && ::stat(file.c_str(), &st) == 0 && !Confirm("File " + file + " already exists. Overwrite")) {
    return FailText("The operation was cancelled.");
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  const std::string text = win32::regtext::Format(document);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  // One test covers opening, writing and closing, because a stream that failed at any of these
  // steps stays failed. It must come after close, which flushes the last buffered bytes.
  if (!out) return FailText("Cannot write " + file + ".");
  std::printf("The operation completed successfully.\n");
  return 0;
}

}  // namespace regtool
