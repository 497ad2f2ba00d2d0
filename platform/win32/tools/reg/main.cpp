// ravelin-reg: reads and writes the registry store from the command line.
#include "reg_tool.h"

#include <win32/unicode.h>

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

const char kUsage[] =
    "Usage:\n"
    "  ravelin-reg add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]\n"
    "  ravelin-reg query KEY [/v NAME | /ve] [/s]\n"
    "  ravelin-reg delete KEY [/v NAME | /ve | /va] [/f]\n"
    "  ravelin-reg import FILE\n"
    "  ravelin-reg export KEY FILE [/y]\n"
    "\n"
    "KEY is ROOT\\path with ROOT one of HKCU, HKLM, HKCR, HKU (or their long names).\n"
    "TYPE is REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_BINARY, REG_DWORD,\n"
    "REG_QWORD or REG_NONE. REG_MULTI_SZ data separates its strings with \\0;\n"
    "REG_BINARY data is hex digits; REG_DWORD and REG_QWORD take decimal or 0x hex.\n"
    "The store folder is RAVELIN_REGISTRY_DIR when set.\n";

// Returns the exit code 1, so main can return the call directly.
int Usage(const char* problem) {
  std::fprintf(stderr, "ERROR: %s\n", problem);
  std::fprintf(stderr, "%s", kUsage);
  return 1;
}

// Takes either prefix and ignores case. An empty argument fails on its first character, so nothing
// past its terminator is read.
bool IsSwitch(const char* arg, const char* name) {
  return (arg[0] == '/' || arg[0] == '-') && strcasecmp(arg + 1, name) == 0;
}

// Which switches each command takes.
struct Grammar {
  const char* command;
  size_t positional;
  // The list also begins and ends with a space, so each name can be looked up with a space on both
  // sides.
  const char* switches;  // space-separated
};
const Grammar kGrammar[] = {
    {"add", 1, " v ve t d f "}, {"query", 1, " v ve s "}, {"delete", 1, " v ve va f "},
    {"import", 1, " "},         {"export", 2, " y "},
};

// Lowers the name and puts spaces around it, so V is searched as " v " and cannot match inside "
// ve ". A name that contains a space is refused first, because "v ve" would otherwise match across
// two entries.
bool Allowed(const Grammar& grammar, const char* name) {
  if (std::strchr(name, ' ')) return false;
  std::string token = " ";
  for (const char* p = name; *p; ++p) token.push_back(static_cast<char>(*p | 0x20));
  token.push_back(' ');
  return std::strstr(grammar.switches, token.c_str()) != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage("no command given");
  if (IsSwitch(argv[1], "?") || IsSwitch(argv[1], "h") || std::strcmp(argv[1], "--help") == 0) {
    std::printf("%s", kUsage);
    return 0;
  }
  const Grammar* grammar = nullptr;
  for (const Grammar& g : kGrammar) {
    if (strcasecmp(argv[1], g.command) == 0) grammar = &g;
  }
  if (!grammar) return Usage("unknown command");

  regtool::Options options;
  // Uses the table's spelling, so ADD on the command line still equals "add" in the comparisons at
  // the end.
  options.command = grammar->command;
  for (int i = 2; i < argc; ++i) {
    const char* arg = argv[i];
    // Native paths start with '/' too: only the command's own switch names
    // are switches, anything else is an argument.
    const bool isSwitch = (arg[0] == '/' || arg[0] == '-') && arg[1] != 0 && Allowed(*grammar, arg + 1);
    if (!isSwitch) {
      options.args.push_back(arg);
      continue;
    }
    const bool takesValue = IsSwitch(arg, "v") || IsSwitch(arg, "t") || IsSwitch(arg, "d");
    // Checked before the branches below step i to the next argument. That argument is taken as it
    // stands, so /d /f stores "/f" as data.
    if (takesValue && i + 1 >= argc) return Usage((std::string("missing the argument of ") + arg).c_str());
    if (IsSwitch(arg, "v") || IsSwitch(arg, "ve")) {
      if (options.valueName) return Usage("more than one value name");
      // /ve sets an empty name, which still counts as given: it differs from no name at all, and a
      // second /v or /ve is refused.
      options.valueName = IsSwitch(arg, "v") ? win32::Utf8ToUtf16(argv[++i]) : std::u16string();
    } else if (IsSwitch(arg, "t")) {
      options.type = argv[++i];
    } else if (IsSwitch(arg, "d")) {
      options.data = argv[++i];
    } else if (IsSwitch(arg, "va")) {
      options.allValues = true;
    } else if (IsSwitch(arg, "s")) {
      options.recurse = true;
    } else {
      options.force = true;  // /f or /y
    }
  }
  // Also catches switches the command does not take: in "add KEY /s" the /s is kept as an
  // argument, making 2 where add wants 1.
  if (options.args.size() != grammar->positional) return Usage("wrong number of arguments");
  if (options.allValues && options.valueName) return Usage("/va together with /v or /ve");

  if (options.command == "add") return regtool::Add(options);
  if (options.command == "query") return regtool::Query(options);
  if (options.command == "delete") return regtool::Delete(options);
  if (options.command == "import") return regtool::Import(options);
  // Only export is left here, since the command came from kGrammar.
  return regtool::Export(options);
}
