/*
 * Builds the registry paths of the suite and its products and reads installation values through
 * them. Paths start from one fixed maker name; a product's current version is looked up under the
 * local machine and becomes a path element, even in current-user configuration paths. Keys are
 * opened anew for each lookup, so no state is kept between calls.
 */
#include <RySuiteRegistry.h>

#include <ZuFile.h>
#include <ZuPath.h>

#include <memory>

namespace {

constexpr const char16_t* kMaker = u"Kelm Corporation";
constexpr const char16_t* kSuite = u"QVL";
constexpr const char16_t* kDefaultVersion = u"1.0";

ZuString SuiteValue(const char16_t* name) {
  ZuSharedPtr<RyRegistry> key = RyRegistry::OpenShared(RyGetSuiteKeyPath(), ZuRegistry_LocalMachine);
  return key ? key->GetString(name) : ZuString();
}

// These products have their settings directly under the product key, so their paths get no version
// element and need no version lookup.
bool IsUnversionedProduct(const ZuString& product) {
  return product == u"Common" || product == u"StatisticsInformation" || product == u"TranscodeSettings";
}

}  // namespace

ZuString RyGetSuiteKeyPath() { return ZuString(u"Software\\") + kMaker + u"\\" + kSuite; }

ZuString RyJoinKeyPath(const ZuString& path, const ZuString& child) {
  ZuString joined(path);
  // "A\" with "\B" and "A" with "B" both give "A\B". An empty path adds no separator, and just one
  // leading '\' is dropped from the child.
  if (!joined.IsEmpty() && joined.GetAt(joined.GetLength() - 1) != u'\\') joined += u"\\";
  const bool leading = !child.IsEmpty() && child.GetAt(0) == u'\\';
  joined += leading ? child.Right(child.GetLength() - 1) : child;
  return joined;
}

ZuString RyGetCurrentVersion(const ZuString& product) {
  ZuSharedPtr<RyRegistry> key =
      RyRegistry::OpenShared(RyJoinKeyPath(RyGetSuiteKeyPath(), product), ZuRegistry_LocalMachine);
  ZuString version;
  if (key && key->HasValue(u"CurrentVersion")) version = key->GetString(u"CurrentVersion");
  // The result is not empty, so callers can append it as a path element without a check.
  return version.IsEmpty() ? ZuString(kDefaultVersion) : version;
}

ZuString RyGetProductKeyPath(const ZuString& product) {
  return RyJoinKeyPath(RyJoinKeyPath(RyGetSuiteKeyPath(), product), RyGetCurrentVersion(product));
}

ZuString RyGetProductExePath(const ZuString& product) {
  ZuSharedPtr<RyRegistry> key =
      RyRegistry::OpenShared(RyJoinKeyPath(RyGetSuiteKeyPath(), product), ZuRegistry_LocalMachine);
  if (!key) return ZuString();
  // Read directly and not through RyGetCurrentVersion, whose default "1.0" would hide that the
  // product has no version registered.
  const ZuString version = key->GetString(u"CurrentVersion");
  if (version.IsEmpty()) return ZuString();
  // The sub-key is a raw pointer owned here; the deleter closes and deletes it on each return
  // below. Being declared after key, it goes before its parent does.
  std::unique_ptr<ZuRegistry, void (*)(ZuRegistry*)> versionKey(ZuRegistry::OpenSubKey(key.Get(), version),
                                                                ZuRegistry::CloseAndDelete);
  if (!versionKey) return ZuString();
  const ZuString folder = versionKey->GetString(u"InstalledLocation");
  const ZuString exe = versionKey->GetString(u"ExeName");
  // A bare or relative name would be found by a program search: only a
  // complete absolute path names the tool.
  if (folder.IsEmpty() || exe.IsEmpty()) return ZuString();
  const ZuString path = ZuPathCombine(folder, exe);
  return path.GetAt(0) == u'/' ? path : ZuString();
}

ZuString RyGetSuiteVersion() {
  const ZuString folder = SuiteValue(u"InstalledLocation");
  if (folder.IsEmpty()) return ZuString();
  ZuFile file(ZuPathCombine(folder, u"Version.txt"));
  if (file.Open(ZuOpenMode_Read | ZuOpenMode_Text, ZuShare_Read) != ZU_OK) return ZuString();
  ZuString line;
  if (file.ReadLine(line) != ZU_OK) return ZuString();
  // An editor's byte-order mark is not part of the version.
  if (!line.IsEmpty() && line.GetAt(0) == u'\uFEFF') line = line.Right(line.GetLength() - 1);
  return line;
}

bool RyIsFirstRunSettingDone() {
  // With an empty section the path ends at the version: "Software\Kelm
  // Corporation\QVL\Browser\1.0" when no version is registered.
  ZuSharedPtr<RyRegistry> key = RyOpenUserConfigurationKey(u"Browser", ZuString());
  return key && key->GetDWORD(u"LaunchedFirstSetting") == 1;
}

ZuString RyGetConfigurationKeyPath(const ZuString& suite, const ZuString& product, const ZuString& section) {
  ZuString path = ZuString(u"Software\\") + kMaker + u"\\" + suite;
  // An empty product skips the version as well, so a section then sits directly under the suite
  // key.
  if (!product.IsEmpty()) {
    path = path + u"\\" + product;
    if (!IsUnversionedProduct(product)) path = path + u"\\" + RyGetCurrentVersion(product);
  }
  if (!section.IsEmpty()) path = path + u"\\" + section;
  return path;
}

ZuSharedPtr<RyRegistry> RyOpenConfigurationKey(const ZuString& product, const ZuString& section,
                                               const ZuString& suite) {
  return RyRegistry::OpenShared(RyGetConfigurationKeyPath(suite, product, section), ZuRegistry_LocalMachine);
}

ZuSharedPtr<RyRegistry> RyOpenUserConfigurationKey(const ZuString& product, const ZuString& section) {
  return RyRegistry::OpenShared(RyGetConfigurationKeyPath(kSuite, product, section), ZuRegistry_CurrentUser);
}

ZuString RyGetSuiteInstalledLocation() {
  ZuString folder = SuiteValue(u"InstalledLocation");
  if (folder.IsEmpty()) folder = ZuGetSpecialFolderPath(ZuSpecialFolder_ExeFolder, false);
  ZuPathRemoveTrailingBackslash(folder);
  return folder;
}
