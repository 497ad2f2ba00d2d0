// Filters from modules: the frame converter loaded by name through its
// class factory, once per process, and the extra filter's module rules.
#include "GraphTestFilters.h"
#include "SuiteRegistry.h"
#include <temp_folder.h>

#include "FilterLoader.h"
#include "GraphNames.h"

#include <dshow/suite/quillmere_interfaces.h>

#include <gtest/gtest.h>

namespace {

using engine_testing::SuiteRegistry;
using testing_support::TempFolder;

CLSID ClassOf(IBaseFilter* filter) {
  CLSID id{};
  filter->GetClassID(&id);
  return id;
}

TEST(FilterLoader, FrameConverterComesFromItsModuleAndTheModuleIsKeptOnce) {
  SuiteRegistry registry;  // the suite names no folder: the trusted module folders are searched
  // The second pass has a new graph and a new filter, yet the module count stays at 1: the module
  // is shared by the process and not loaded again for each job.
  for (int job = 0; job < 2; ++job) {
    CComPtr<IGraphBuilder> graph = graphtest::NewGraph();
    ASSERT_TRUE(graph);
    CComPtr<IBaseFilter> filter;
    ASSERT_EQ(tesvane::AddQuillmereFilter(graph, &filter), S_OK);
    EXPECT_EQ(ClassOf(filter), CLSID_Quillmere);
    CComPtr<IBaseFilter> found;
    EXPECT_EQ(graph->FindFilterByName(tesvane::kQuillmereName, &found), S_OK);
    // Compares the identity of the two objects, because two interface pointers to one COM object
    // need not be equal.
    EXPECT_TRUE(found.IsEqualObject(filter));
    CComQIPtr<IQuillmereFrameRate> rate(filter.p);
    EXPECT_TRUE(rate);
    EXPECT_EQ(tesvane::RegisteredFilterModuleCount(), 1u);
  }
}

TEST(FilterLoader, SuiteFolderWorksWithOrWithoutItsFinalSeparator) {
  SuiteRegistry registry;
  // The same folder with and without a slash at its end. If the loader merely joined folder and
  // file name, the first form would give a path that does not exist.
  for (const std::string& folder : {std::string(RAVELIN_BIN_DIR), std::string(RAVELIN_BIN_DIR) + "/"}) {
    ASSERT_TRUE(SuiteRegistry::SetSuiteFolder(folder));
    CComPtr<IGraphBuilder> graph = graphtest::NewGraph();
    CComPtr<IBaseFilter> filter;
    EXPECT_EQ(tesvane::AddQuillmereFilter(graph, &filter), S_OK) << folder;
  }
}

TEST(FilterLoader, MissingFrameConverterIsAnError) {
  SuiteRegistry registry;
  TempFolder empty;
  // A suite folder that is set but lacks the module is an error; the loader does not go on to the
  // folders used when none is named.
  ASSERT_TRUE(SuiteRegistry::SetSuiteFolder(empty.Path() + "/"));
  CComPtr<IGraphBuilder> graph = graphtest::NewGraph();
  CComPtr<IBaseFilter> filter;
  EXPECT_EQ(tesvane::AddQuillmereFilter(graph, &filter), E_FAIL);
  EXPECT_FALSE(filter);
  CComPtr<IBaseFilter> found;
  // The failed call has left nothing in the graph under that name either.
  EXPECT_EQ(graph->FindFilterByName(tesvane::kQuillmereName, &found), VFW_E_NOT_FOUND);
}

TEST(FilterLoader, ExtraFilterFromTheClassTableOrABareModuleName) {
  SuiteRegistry registry;
  ASSERT_TRUE(SuiteRegistry::SetBrowserFolder(TESVANE_TEST_PLUGIN_DIR));
  CComPtr<IBaseFilter> filter;
  // An empty or null module name means the filter is created from its class id alone.
  EXPECT_EQ(tesvane::CreateFilter(&filter, u"", CLSID_NullRenderer), S_OK);
  EXPECT_EQ(ClassOf(filter), CLSID_NullRenderer);
  // The pointer is emptied before its address is passed again, or the new filter would overwrite a
  // reference still held.
  filter.Release();
  EXPECT_EQ(tesvane::CreateFilter(&filter, nullptr, CLSID_NullRenderer), S_OK);
  filter.Release();
  // A module without DllGetClassObject, one that is missing, and names that leave the folder.
  for (const char16_t* name : {u"DkBarePlugin.dll", u"NoSuchFilter.dll", u"../plugins/DkBarePlugin.dll", u".."}) {
    // All four names end in the same error with no filter returned, so a caller cannot tell a
    // missing module from a refused name.
    EXPECT_EQ(tesvane::CreateFilter(&filter, name, CLSID_Quillmere), VFW_E_NOT_FOUND);
    EXPECT_FALSE(filter);
  }
}

}  // namespace
