// Matching log lines against a pattern: '*' is any run of characters, '@'
// one decimal digit, everything else stands for itself.
#pragma once

#include <string>

namespace apptest {

inline bool Matches(const char* text, const char* pattern) {
  if (*pattern == '\0') return *text == '\0';
  if (*pattern == '*') {
    for (const char* t = text;; ++t) {
      if (Matches(t, pattern + 1)) return true;
      if (*t == '\0') return false;
    }
  }
  if (*text == '\0') return false;
  if (*pattern == '@' ? (*text < '0' || *text > '9') : *pattern != *text) return false;
  return Matches(text + 1, pattern + 1);
}

inline bool Matches(const std::string& text, const char* pattern) { return Matches(text.c_str(), pattern); }

// Some line of text matches.
inline bool AnyLineMatches(const std::string& text, const char* pattern) {
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (Matches(line, pattern)) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace apptest
