// Source plug-in modules: found in the suite browser's folder by name,
// only from trusted files, kept when they report a type, and chosen by the
// input's type; the built-in plug-ins and the optional plug-in interfaces.
#include "SuiteRegistry.h"
#include <temp_folder.h>

#include "BuiltInPlugins.h"
#include "LibraryState.h"
#include "PluginDiscovery.h"

#include <tesvane/DraskellPluginHelper.h>

#include <com/object.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

using engine_testing::SuiteRegistry;
using testing_support::TempFolder;
using tesvane::PluginRecord;

// Loads real plug-in modules from a folder and checks which are kept and which one serves a given
// type. LoadPluginsFrom returns records of module, type and create function; CreatePluginForType
// searches these records, and ChoosePlugin also knows the built-in plug-ins. Loaded records go
// into the fixture's vector, which TearDown unloads after the test body has ended and its plug-in
// pointers are released, since a plug-in must not outlive the code of its module. The PluginChoice
// tests need no module files and work with handmade records or the built-in plug-ins.
constexpr int32_t kTestType = 0x20021100;
const std::string kPluginDir = TESVANE_TEST_PLUGIN_DIR;

// Returns -1 both when the plug-in has no control interface and when the call fails, so a real
// reading cannot be confused with either.
int ProgressOf(IDraskellPlugin* plugin) {
  CComQIPtr<IDraskellPluginControl> control(plugin);
  INT progress = -1;
  if (!control || FAILED(control->GetProgress(&progress))) return -1;
  return progress;
}

class PluginDiscovery : public ::testing::Test {
 protected:
  // Runs even when an ASSERT leaves the test body early, so modules assigned to the member are
  // still unloaded.
  void TearDown() override { tesvane::UnloadPlugins(plugins); }
  std::vector<PluginRecord> plugins;
};

TEST_F(PluginDiscovery, KeepsModulesWithBothExportsAndATypeInNameOrder) {
  plugins = tesvane::LoadPluginsFrom(win32::Utf8ToUtf16(kPluginDir));
  // DkBarePlugin (no exports) and DkRefusedPlugin (type refused) are gone again.
  ASSERT_EQ(plugins.size(), 2u);
  for (const PluginRecord& record : plugins) {
    EXPECT_EQ(record.type, kTestType);
    EXPECT_NE(record.module, nullptr);
  }
  // Two modules of one type: only the first (DkTestPlugin) is ever asked.
  CComPtr<IDraskellPlugin> plugin;
  ASSERT_TRUE(tesvane::CreatePluginForType(plugins, kTestType, plugin));
  EXPECT_EQ(ProgressOf(plugin), 1);
  // The pointer still holds the plug-in from the call above. A type that no module reports must
  // return false and also clear it.
  EXPECT_FALSE(tesvane::CreatePluginForType(plugins, 0x20001203, plugin));
  EXPECT_FALSE(plugin);
}

TEST_F(PluginDiscovery, ListOfAcceptedModulesWaitsForTheLog) {
  // The log of a process opens once; ctest runs every test in a process of its own.
  if (tesvane::IsLogOpen()) GTEST_SKIP() << "the engine log of this process was opened by an earlier test";
  TempFolder temp;
  ::setenv("TMPDIR", temp.Path().c_str(), 1);
  // The modules are loaded before the log is open, so the list has to be remembered and written
  // once _log is set below.
  plugins = tesvane::LoadPluginsFrom(win32::Utf8ToUtf16(kPluginDir));
  tesvane::TheLibraryState().SetParameter(u"_log", u"1");
  std::ifstream file(temp.Path() + "/ravelin-" + std::to_string(::geteuid()) + "/tesvane.log", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::u16string text(bytes.size() / 2, u'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * 2);
  EXPECT_NE(text.find(u"-- plugins --"), std::u16string::npos);
  EXPECT_NE(text.find(win32::Utf8ToUtf16(kPluginDir + "/DkTestPlugin.so")), std::u16string::npos);
  EXPECT_NE(text.find(win32::Utf8ToUtf16(kPluginDir + "/DkTwinPlugin.so")), std::u16string::npos);
  EXPECT_EQ(text.find(u"DkRefusedPlugin"), std::u16string::npos);
  EXPECT_EQ(text.find(u"DkBarePlugin"), std::u16string::npos);
}

TEST_F(PluginDiscovery, LoadsOnlyFromTrustedFoldersAndFiles) {
  TempFolder folder;
  const std::string copy = folder.Native("DkCopyPlugin.so");
  // The copied module is one that loads from its own folder, so the refusals below can only come
  // from the permissions, which are changed one at a time.
  std::filesystem::copy_file(kPluginDir + "/DkTestPlugin.so", copy);
  ::chmod(folder.Path().c_str(), 0755);

  ::chmod(copy.c_str(), 0666);  // anyone may replace its code
  // The folder is 0755 but the file is 0666, and the writable file alone is enough to keep the
  // module out.
  plugins = tesvane::LoadPluginsFrom(folder.WideFolder());
  EXPECT_TRUE(plugins.empty());

  ::chmod(copy.c_str(), 0755);
  ::chmod(folder.Path().c_str(), 0777);  // anyone may put files there
  // Now the file is 0755 and the folder 0777, which must be refused as well.
  plugins = tesvane::LoadPluginsFrom(folder.WideFolder());
  EXPECT_TRUE(plugins.empty());

  ::chmod(folder.Path().c_str(), 0755);
  plugins = tesvane::LoadPluginsFrom(folder.WideFolder());
  EXPECT_EQ(plugins.size(), 1u);
  // TearDown calls UnloadPlugins on this same vector again, so a second call must find nothing
  // left to unload.
  tesvane::UnloadPlugins(plugins);

  // Never the current folder, nor a folder relative to it.
  const std::filesystem::path previous = std::filesystem::current_path();
  // The current folder now holds modules that do load by absolute path, so an empty result shows
  // that the path was refused, not that nothing was there. It is a process-wide setting and is
  // restored below.
  std::filesystem::current_path(kPluginDir);
  EXPECT_TRUE(tesvane::LoadPluginsFrom(u"").empty());
  EXPECT_TRUE(tesvane::LoadPluginsFrom(u"./").empty());
  std::filesystem::current_path(previous);
}

TEST_F(PluginDiscovery, SearchesTheSuiteBrowserFolderFromTheRegistry) {
  SuiteRegistry registry;
  // The fresh registry directory has no browser entry yet. SetBrowserFolder then writes the
  // current version, 2.0, and the install location under that version's key.
  EXPECT_TRUE(tesvane::LoadPlugins().empty());  // no folder known: nothing searched
  ASSERT_TRUE(SuiteRegistry::SetBrowserFolder(kPluginDir));
  plugins = tesvane::LoadPlugins();
  EXPECT_EQ(plugins.size(), 2u);
}

TEST_F(PluginDiscovery, PluginOptionsAndControlReachTheModulesSlots) {
  plugins = tesvane::LoadPluginsFrom(win32::Utf8ToUtf16(kPluginDir));
  CComPtr<IDraskellPlugin> plugin;
  ASSERT_TRUE(tesvane::CreatePluginForType(plugins, kTestType, plugin));
  CComQIPtr<IDraskellPluginOptions> options(plugin.p);
  CComQIPtr<IDraskellPluginControl> control(plugin.p);
  ASSERT_TRUE(options);
  ASSERT_TRUE(control);
  // The mode is set through one interface and read back as param through the other, which shows
  // that both reach the same object. Status starts as E_FAIL so that an S_OK must have been
  // written by the call.
  EXPECT_EQ(options->SetSourceMode(1), S_OK);
  HRESULT status = E_FAIL;
  INT param = 0;
  EXPECT_EQ(control->GetStatus(&status, &param), S_OK);
  EXPECT_EQ(status, S_OK);
  EXPECT_EQ(param, 1);
}

// A module record made by the test, counting how often it is asked.
int g_created = 0;
// Detach passes the only reference on to the caller, who has to release it.
HRESULT CountingCreate(IDraskellPlugin** out) {
  ++g_created;
  *out = tesvane::CreateStandardPlugin().Detach();
  return S_OK;
}

TEST(PluginChoice, WindowsMediaInputsUseTheBuiltInPluginWhateverModulesReport) {
  g_created = 0;
  // The first record claims the Windows Media type on purpose, to compete with the built-in
  // plug-in. The null modules mean there is nothing to unload.
  const std::vector<PluginRecord> records{{nullptr, tesvane::kFormatTypeWmv, &CountingCreate},
                                          {nullptr, kTestType, &CountingCreate}};
  // The built-in plug-in wins before the records are consulted, so the count stays 0.
  CComPtr<IDraskellPlugin> wmv = tesvane::ChoosePlugin(records, tesvane::kFormatTypeWmv);
  ASSERT_TRUE(wmv);
  EXPECT_EQ(g_created, 0);
  CComPtr<IDraskellPlugin> module = tesvane::ChoosePlugin(records, kTestType);
  EXPECT_EQ(g_created, 1);
  // No record has this type, so the choice falls back to a built-in plug-in and the count stays at
  // 1.
  CComPtr<IDraskellPlugin> standard = tesvane::ChoosePlugin(records, 0x20001203);
  ASSERT_TRUE(standard);
  EXPECT_EQ(g_created, 1);
}

// A valid COM object that offers the plug-in interface but not the helper one, so SetupEngine has
// to ask for the interface it needs and cannot rely on a non-null pointer.
class NotAHelper final : public ComObject<NotAHelper, IDraskellPlugin> {
 public:
  STDMETHODIMP SetupEngine(IUnknown*) override { return S_OK; }
};

TEST(PluginChoice, BuiltInPluginsRefuseWhatIsNoHelper) {
  for (CComPtr<IDraskellPlugin> plugin : {tesvane::CreateStandardPlugin(), tesvane::CreateWmvPlugin()}) {
    ASSERT_TRUE(plugin);
    // A null result pointer gives E_INVALIDARG here, not the E_POINTER that is usual for COM.
    EXPECT_EQ(plugin->QueryInterface(IID_IDraskellPlugin, nullptr), E_INVALIDARG);
    // Starts as a non-null value so that the check below can tell whether the failed query cleared
    // it.
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(plugin->QueryInterface(IID_IDraskellPluginControl, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(plugin->SetupEngine(nullptr), E_INVALIDARG);
    CComPtr<NotAHelper> stranger = NotAHelper::Make();
    EXPECT_EQ(plugin->SetupEngine(stranger), E_INVALIDARG);
  }
}

}  // namespace
