// ravelin-reg: the command-line registry tool.
#pragma once

#include <win32/registry.h>

#include <optional>
#include <string>
#include <vector>

namespace regtool {

// The parsed command line of one command.
struct Options {
  std::string command;                      // add, query, delete, import, export
  std::vector<std::string> args;            // the positional arguments (key, file)
  std::optional<std::u16string> valueName;  // /v NAME, or empty for /ve
  bool allValues = false;                   // /va
  bool recurse = false;                     // /s
  bool force = false;                       // /f (/y for export)
  std::optional<std::string> type;          // /t
  std::optional<std::string> data;          // /d
};

// A key given on the command line: root and the path below it.
struct KeyArg {
  HKEY root = nullptr;
  std::u16string subKey;
  std::u16string display;  // the full path with the root's long name
};

bool ParseKey(const std::string& text, KeyArg* key);

// Asks a yes/no question on the terminal (stdin); true for "y" or "yes".
bool Confirm(const std::string& question);

// Prints "ERROR: ..." for a registry result to stderr and returns 1.
int Fail(LONG error, const std::string& context = {});
int FailText(const std::string& message);

// The value's bytes for "/t TYPE /d DATA"; false with a message for data the
// type cannot hold.
bool ParseType(const std::string& name, DWORD* type);
bool EncodeData(DWORD type, const std::string& data, std::vector<uint8_t>* bytes, std::string* message);

// How query shows a type and its data.
std::string TypeName(DWORD type);
std::string DisplayData(DWORD type, const std::vector<uint8_t>& data);

int Add(const Options& options);
int Query(const Options& options);
int Delete(const Options& options);
int Import(const Options& options);
int Export(const Options& options);

struct ValueItem {
  std::u16string name;
  DWORD type = 0;
  std::vector<uint8_t> data;
};

// A key's values and subkey names, in the store's order.
LONG ReadValue(HKEY key, const std::u16string& name, ValueItem* value);
LONG ReadValues(HKEY key, std::vector<ValueItem>* values);
LONG ReadSubkeys(HKEY key, std::vector<std::u16string>* names);

// Deletes a key and everything below it.
LONG DeleteTree(HKEY root, const std::u16string& subKey);

}  // namespace regtool
