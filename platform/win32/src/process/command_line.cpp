/*
 * Splits a command line into arguments, the first by the simpler program-name rule and the rest by
 * the backslash and quote rules of the Microsoft C runtime. A line of blanks gives no arguments.
 */
#include <win32/process.h>

namespace win32 {
namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

std::vector<std::u16string> SplitCommandLine(std::u16string_view line) {
  std::vector<std::u16string> args;
  size_t i = 0;
  while (i < line.size() && IsBlank(line[i])) ++i;
  if (i >= line.size()) return args;

  // The program name: quotes only group, backslashes are literal.
  std::u16string first;
  if (line[i] == u'"') {
    ++i;
    while (i < line.size() && line[i] != u'"') first += line[i++];
    if (i < line.size()) ++i;
  } else {
    while (i < line.size() && !IsBlank(line[i])) first += line[i++];
  }
  args.push_back(first);

  for (;;) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size()) break;
    std::u16string arg;
    bool quoted = false;
    while (i < line.size()) {
      const char16_t c = line[i];
      if (c == u'\\') {
        size_t count = 0;
        while (i < line.size() && line[i] == u'\\') {
          ++count;
          ++i;
        }
        if (i < line.size() && line[i] == u'"') {
          // Before a quote, each pair of backslashes yields one, and an odd one left over makes
          // the quote literal. Three and a quote give one backslash and a quote character; four
          // give two backslashes, and the quote then switches quoting.
          arg.append(count / 2, u'\\');
          if (count % 2 == 1) {
            arg += u'"';
            ++i;
          }
          // An even run leaves the quote to the next round.
        } else {
          arg.append(count, u'\\');
        }
      } else if (c == u'"') {
        // Inside quotes a doubled quote stands for one quote character, and quoting goes on.
        if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
          arg += u'"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else if (IsBlank(c) && !quoted) {
        break;
      } else {
        arg += c;
        ++i;
      }
    }
    // Also reached with empty text, so a bare pair of quotes yields an empty argument.
    args.push_back(arg);
  }
  return args;
}

}  // namespace win32
