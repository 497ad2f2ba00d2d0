// Shared between the locale-id and the date/time text sources.
#pragma once

namespace win32 {

// The environment's name for the user's date and time locale: LC_ALL, then
// LC_TIME, then LANG, else "C".
const char* UserTimeLocaleName();

}  // namespace win32
