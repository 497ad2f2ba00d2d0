// The engine's named text parameters: an ordered map (code-unit order of the
// names) in which storing an existing name replaces its value. Not locked by
// itself; the library state guards it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tesvane {

class ParameterDictionary {
 public:
  using Map = std::map<std::u16string, std::u16string, std::less<>>;

  void Set(std::u16string_view name, std::u16string_view value) {
    m_map.insert_or_assign(std::u16string(name), std::u16string(value));
  }
  std::optional<std::u16string> Get(std::u16string_view name) const;
  const Map& Pairs() const { return m_map; }

 private:
  Map m_map;
};

// The run time's readings of a parameter text: an integer as _wtoi reads it
// (text that is not a number gives 0), and a real number in the C locale's
// form whatever locale the program set. ReadReal is false when no number
// could be read or the value is out of range or not finite.
int ReadInteger(std::u16string_view text);
bool ReadReal(std::u16string_view text, double* value);

}  // namespace tesvane
