// Starts up as the program does (the C locale from the environment), then
// prints for each argument "<text>=<normalised text>|<value in thousandths>".
#include <ZuString.h>
#include <ZuSystem.h>

#include <win32/wcrt.h>

#include <cmath>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  ZuInitProcess();
  for (int i = 1; i < argc; ++i) {
    ZuString wide{ZuStringA(argv[i])};
    std::u16string text(wide.GetString());
    ZuReplaceDecimalSeparator(text.data());
    const ZuStringA out(ZuString(text.c_str()));
    std::printf("%s=%s|%lld\n", argv[i], out.GetString(), std::llround(_wtof(text.c_str()) * 1000));
  }
  return 0;
}
