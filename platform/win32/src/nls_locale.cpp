/*
 * Translates between POSIX locale names and Windows language ids through one table, and finds the
 * user's default in the environment. An unknown name falls back to US English, whereas an unknown
 * id gives null. The default-id functions all come down to UserTimeLocaleName, which reads the
 * environment on each call, so a changed variable takes effect at the next call.
 */
#include <win32/nls.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "nls_internal.h"

namespace {

struct LocaleEntry {
  const char* name;  // language_TERRITORY
  LANGID langId;
};

// The first entry of each language is its default sublanguage.
const LocaleEntry kLocales[] = {
    {"ar_SA", 0x0401}, {"bg_BG", 0x0402}, {"ca_ES", 0x0403}, {"zh_TW", 0x0404}, {"zh_CN", 0x0804}, {"zh_HK", 0x0C04},
    {"zh_SG", 0x1004}, {"cs_CZ", 0x0405}, {"da_DK", 0x0406}, {"de_DE", 0x0407}, {"de_CH", 0x0807}, {"de_AT", 0x0C07},
    {"de_LU", 0x1007}, {"el_GR", 0x0408}, {"en_US", 0x0409}, {"en_GB", 0x0809}, {"en_AU", 0x0C09}, {"en_CA", 0x1009},
    {"en_NZ", 0x1409}, {"en_IE", 0x1809}, {"en_ZA", 0x1C09}, {"en_IN", 0x4009}, {"es_ES", 0x0C0A}, {"es_MX", 0x080A},
    {"es_AR", 0x2C0A}, {"fi_FI", 0x040B}, {"fr_FR", 0x040C}, {"fr_BE", 0x080C}, {"fr_CA", 0x0C0C}, {"fr_CH", 0x100C},
    {"fr_LU", 0x140C}, {"he_IL", 0x040D}, {"hu_HU", 0x040E}, {"is_IS", 0x040F}, {"it_IT", 0x0410}, {"it_CH", 0x0810},
    {"ja_JP", 0x0411}, {"ko_KR", 0x0412}, {"nl_NL", 0x0413}, {"nl_BE", 0x0813}, {"nb_NO", 0x0414}, {"nn_NO", 0x0814},
    {"pl_PL", 0x0415}, {"pt_BR", 0x0416}, {"pt_PT", 0x0816}, {"ro_RO", 0x0418}, {"ru_RU", 0x0419}, {"hr_HR", 0x041A},
    {"sk_SK", 0x041B}, {"sq_AL", 0x041C}, {"sv_SE", 0x041D}, {"sv_FI", 0x081D}, {"th_TH", 0x041E}, {"tr_TR", 0x041F},
    {"id_ID", 0x0421}, {"uk_UA", 0x0422}, {"be_BY", 0x0423}, {"sl_SI", 0x0424}, {"et_EE", 0x0425}, {"lv_LV", 0x0426},
    {"lt_LT", 0x0427}, {"vi_VN", 0x042A}, {"hi_IN", 0x0439}, {"ms_MY", 0x043E},
};

constexpr LANGID kEnglishUs = 0x0409;

// "de_DE.UTF-8@euro" -> "de", "DE".
void Split(const char* name, std::string* language, std::string* territory) {
  const std::string s(name);
  // Without a suffix this is npos, and substr then takes the whole name.
  const size_t end = s.find_first_of(".@");
  const std::string base = s.substr(0, end);
  const size_t underscore = base.find('_');
  *language = base.substr(0, underscore);
  *territory = underscore == std::string::npos ? std::string() : base.substr(underscore + 1);
}

}  // namespace

namespace win32 {

// Looks for the exact name first, then for the language alone. "de_DE.UTF-8" gives 0x0407 at once.
// "de_LI" is not listed, so the first "de_" entry supplies primary language 0x07, and the default
// sublanguage makes that 0x0407.
LCID LcidFromLocaleName(const char* name) {
  if (name == nullptr || *name == 0 || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0 ||
      std::strncmp(name, "C.", 2) == 0) {
    return MAKELCID(kEnglishUs, SORT_DEFAULT);
  }
  std::string language;
  std::string territory;
  Split(name, &language, &territory);
  // The table lists this language as nb, so "no_NO" is found as "nb_NO".
  if (language == "no") language = "nb";
  const std::string wanted = language + "_" + territory;
  for (const LocaleEntry& e : kLocales) {
    if (wanted == e.name) return MAKELCID(e.langId, SORT_DEFAULT);
  }
  for (const LocaleEntry& e : kLocales) {
    // The underscore test demands a whole language code; without it "e" would match "en_US". An
    // empty language matches nothing and falls through to US English.
    if (std::strncmp(e.name, language.c_str(), language.size()) == 0 && e.name[language.size()] == '_') {
      return MAKELCID(MAKELANGID(PRIMARYLANGID(e.langId), SUBLANG_DEFAULT), SORT_DEFAULT);
    }
  }
  return MAKELCID(kEnglishUs, SORT_DEFAULT);
}

const char* LocaleNameFromLcid(LCID lcid) {
  // Built once and never destroyed: callers keep the pointers.
  static const auto* names = [] {
    // Filled in table order, since the lookup below uses one index for both arrays.
    auto* v = new std::vector<std::string>;
    for (const LocaleEntry& e : kLocales) v->push_back(std::string(e.name) + ".UTF-8");
    return v;
  }();
  for (size_t i = 0; i < sizeof(kLocales) / sizeof(kLocales[0]); ++i) {
    // Only the language part of the id is compared; the sort order is ignored.
    if (kLocales[i].langId == LANGIDFROMLCID(lcid)) return (*names)[i].c_str();
  }
  return nullptr;
}

// The environment's name for the user's date and time locale.
const char* UserTimeLocaleName() {
  for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* value = std::getenv(variable);
    // A variable set to empty text counts as unset. The pointer belongs to the environment, so it
    // should be used before the environment is changed.
    if (value != nullptr && *value != 0) return value;
  }
  return "C";
}

}  // namespace win32

LCID GetUserDefaultLCID() { return win32::LcidFromLocaleName(win32::UserTimeLocaleName()); }
LANGID GetUserDefaultLangID() { return LANGIDFROMLCID(GetUserDefaultLCID()); }
// There is no separate system setting here; the user's default serves for both.
LCID GetSystemDefaultLCID() { return GetUserDefaultLCID(); }
LANGID GetSystemDefaultLangID() { return GetUserDefaultLangID(); }
