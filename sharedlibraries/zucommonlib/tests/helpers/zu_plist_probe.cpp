// Starts up as the program does (the C locale from the environment), saves
// a small dictionary as a property list to argv[1], then reads the reals of
// a list written with either decimal point and prints
// "<key>=<value in thousandths>" for each.
#include <ZuIniDict.h>
#include <ZuSystem.h>

#include <win32/unicode.h>

#include <cmath>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  ZuInitProcess();
  ZuIniDict* dict = ZuIniDict::CreateRoot();
  dict->Set(u"b", ZuIniType_Bool, 1);
  dict->Set(u"a", ZuIniType_Int, -5);
  dict->Set(u"c", ZuIniType_Real, 0);
  dict->Get(u"c")->SetReal(1.5);
  const ZuResult saved = dict->SaveToFile(win32::PathFromNative(argv[1]).c_str());
  std::printf("save=%x\n", saved);

  const ZuResult loaded = dict->LoadFromXMLString(
      u"<plist><dict><key>comma</key><real>2,5</real><key>point</key><real>2.5</real>"
      u"<key>negative</key><real>-0,125</real><key>whole</key><real>3</real>"
      u"<key>twice</key><real>1,5,5</real></dict></plist>");
  std::printf("load=%x\n", loaded);
  for (const char16_t* key : {u"comma", u"point", u"negative", u"whole", u"twice"}) {
    double value = -1;
    dict->Get(key)->GetReal(&value);
    std::printf("%s=%lld\n", win32::Utf16ToUtf8(key).c_str(), std::llround(value * 1000));
  }
  ZuIniDict::DestroyRoot(dict);
  return 0;
}
