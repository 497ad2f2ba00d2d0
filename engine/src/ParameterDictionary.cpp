/*
 * Looks parameters up by name and turns their text into numbers without depending on the program's
 * locale for reals.
 */
#include "ParameterDictionary.h"

#include <win32/wcrt.h>

#include <charconv>
#include <cmath>
#include <string>

namespace tesvane {

std::optional<std::u16string> ParameterDictionary::Get(std::u16string_view name) const {
  const auto found = m_map.find(name);
  if (found == m_map.end()) return std::nullopt;
  return found->second;
}

int ReadInteger(std::u16string_view text) {
  // _wtoi needs a terminating zero, which a view does not promise.
  const std::u16string copy(text);
  return _wtoi(copy.c_str());
}

bool ReadReal(std::u16string_view text, double* value) {
  size_t i = 0;
  while (i < text.size() && win32::IsWideSpace(text[i])) ++i;
  std::string ascii;
  for (; i < text.size() && text[i] < 0x80; ++i) ascii.push_back(static_cast<char>(text[i]));
  const char* begin = ascii.c_str();
  // from_chars takes no plus sign, so one is skipped here; "+-5" is refused. Text after the number
  // is ignored: "1.5x" gives 1.5.
  if (*begin == '+') {
    ++begin;
    if (*begin == '-') return false;
  }
  double result = 0;
  const auto [end, error] = std::from_chars(begin, ascii.c_str() + ascii.size(), result);
  if (error != std::errc() || end == begin || !std::isfinite(result)) return false;
  *value = result;
  return true;
}

}  // namespace tesvane
