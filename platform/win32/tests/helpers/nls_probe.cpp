// Prints the locale-dependent texts of the layer for 2008-07-01 13:30:45,
// one "key=value" line each, after taking the C locale from the
// environment as the program does at start-up.
#include <win32/format.h>
#include <win32/nls.h>
#include <win32/unicode.h>
#include <win32/wcrt.h>

#include <clocale>
#include <cstdio>
#include <string>

namespace {

// Converts to UTF-8, since printf writes bytes; the temporary string lives until the call has
// returned.
void Print(const char* key, const std::u16string& value) {
  std::printf("%s=%s\n", key, win32::Utf16ToUtf8(value).c_str());
}

// A return value of 0 becomes "<fail>", so a failed call still prints its line. The result is
// copied into a string before the local buffer goes away.
std::u16string Date(DWORD flags, const SYSTEMTIME& st) {
  char16_t buffer[256];
  return GetDateFormatW(LOCALE_USER_DEFAULT, flags, &st, nullptr, buffer, 256) ? buffer : u"<fail>";
}

std::u16string Time(DWORD flags, const SYSTEMTIME& st) {
  char16_t buffer[256];
  return GetTimeFormatW(LOCALE_USER_DEFAULT, flags, &st, nullptr, buffer, 256) ? buffer : u"<fail>";
}

}  // namespace

int main() {
  // Must precede the formatting calls: a C program starts in the "C" locale and takes the
  // environment's only through this call.
  std::setlocale(LC_ALL, "");
  SYSTEMTIME st{};
  st.wYear = 2008;
  st.wMonth = 7;
  st.wDay = 1;
  st.wHour = 13;
  st.wMinute = 30;
  st.wSecond = 45;
  Print("short", Date(DATE_SHORTDATE, st));
  Print("long", Date(DATE_LONGDATE, st));
  Print("yearmonth", Date(DATE_YEARMONTH, st));
  Print("time", Time(0, st));
  Print("nosec", Time(TIME_NOSECONDS, st));
  Print("hours", Time(TIME_NOMINUTESORSECONDS, st));
  Print("h24", Time(TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT, st));
  Print("h24nosec", Time(TIME_NOSECONDS | TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT, st));
  char16_t buffer[64];
  win32::FormatWide(buffer, 64, u"%04X", GetUserDefaultLangID());
  Print("langid", buffer);
  // Shows which decimal sign the formatter writes under the chosen locale.
  win32::FormatWide(buffer, 64, u"%.15f", 0.1);
  Print("real", buffer);
  // Parses the same number with a comma and with a point, so the line shows which sign is
  // accepted.
  win32::FormatWide(buffer, 64, u"%g|%g", _wtof(u"1,5"), _wtof(u"1.5"));
  Print("wtof", buffer);
  std::fflush(stdout);
  return 0;
}
