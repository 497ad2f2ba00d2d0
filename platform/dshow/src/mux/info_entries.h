// The muxer's INFO entries and how they come from a media property bag:
// every "INFO/xxxx" entry with a text value becomes the INFO tag xxxx.
#pragma once

#include <dshow/config_interfaces.h>

#include <string>
#include <vector>

namespace dshow {

struct InfoEntry {
  DWORD tag;         // four printable ASCII characters, first in the low byte
  std::string text;  // UTF-8, no NUL characters
};

// The tag of a property name "INFO/xxxx"; false for any other name.
bool InfoTagFromPropertyName(const OLECHAR* name, DWORD* tag);
std::u16string PropertyNameFromInfoTag(DWORD tag);

// Reads every entry of the bag. Entries that are not INFO entries are left
// alone; an INFO entry whose value is not text, or whose text holds a NUL
// character, gives E_INVALIDARG. A later entry of the same tag replaces an
// earlier one.
[[nodiscard]] HRESULT ReadInfoEntries(IMediaPropertyBag* bag, std::vector<InfoEntry>* entries);

// Sets or replaces one entry.
void SetInfoEntry(std::vector<InfoEntry>* entries, DWORD tag, std::string text);

}  // namespace dshow
