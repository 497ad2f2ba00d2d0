/*
 * Drives the WMI classes through their COM interfaces, from CoCreateInstance to property values,
 * and compares the answers with DMI files. The fixture connects to the namespace before each test,
 * and two of the tests point the process-wide DMI folder at a temporary one. TearDown restores the
 * default folder, which the test on this machine's own data relies on.
 */
#include <wmi/wbem.h>

#include <com/apartment.h>
#include <com/classtable.h>
#include <com/ptr.h>
#include <win32/unicode.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "temp_folder.h"

namespace {

// What a property reads as: its text in quotes, "null", or the failure.
std::string Property(IWbemClassObject* object, const char16_t* name) {
  VARIANT value;
  // Get leaves the VARIANT untouched for an unknown name, so it must be valid before the call for
  // VariantClear to work on it.
  VariantInit(&value);
  CIMTYPE type = 0;
  const HRESULT hr = object->Get(name, 0, &value, &type, nullptr);
  char text[32];
  std::snprintf(text, sizeof text, "error %08X", static_cast<unsigned>(hr));
  std::string out = text;
  if (SUCCEEDED(hr) && value.vt == VT_NULL) out = "null";
  if (SUCCEEDED(hr) && value.vt == VT_BSTR) {
    out = "\"" + win32::Utf16ToUtf8(std::u16string(value.bstrVal, SysStringLen(value.bstrVal))) + "\"";
  }
  VariantClear(&value);
  return out;
}

class ComputerSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    ASSERT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                               reinterpret_cast<void**>(&locator_)),
              S_OK);
    // The local prefix and the upper-case CIMV2 exercise both the prefix removal and the
    // case-blind comparison in ConnectServer.
    CComBSTR root(u"\\\\.\\root\\CIMV2");
    ASSERT_EQ(locator_->ConnectServer(root, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services_), S_OK);
    ASSERT_EQ(CoSetProxyBlanket(services_, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CONNECT,
                                RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE),
              S_OK);
  }
  void TearDown() override {
    wmi::SetDmiFolder(nullptr);
    // Both pointers are released by hand because the fixture's members are destroyed only after
    // TearDown, when COM is already uninitialized.
    services_.Release();
    locator_.Release();
    CoUninitialize();
  }

  // The first computer-system instance, or the enumeration's failure.
  HRESULT FirstInstance(CComPtr<IWbemClassObject>& object) {
    CComBSTR name(u"Win32_ComputerSystem");
    CComPtr<IEnumWbemClassObject> instances;
    const HRESULT hr = services_->CreateInstanceEnum(name, WBEM_FLAG_FORWARD_ONLY, nullptr, &instances);
    if (FAILED(hr)) return hr;
    // Asking for two shows that there is only one: Next stores one object and gives WBEM_S_FALSE.
    IWbemClassObject* objects[2] = {};
    ULONG returned = 0;
    EXPECT_EQ(instances->Next(WBEM_INFINITE, 2, objects, &returned), WBEM_S_FALSE) << "one instance only";
    EXPECT_EQ(returned, 1u);
    // Attach takes over the reference that Next handed out, without adding another.
    object.Attach(objects[0]);
    return S_OK;
  }

  testing_support::TempFolder temp_;
  CComPtr<IWbemLocator> locator_;
  CComPtr<IWbemServices> services_;
};

}  // namespace

TEST_F(ComputerSystem, AnswersFromAFixtureFolder) {
  temp_.Write("sys_vendor", "Kelm Corporation  \n");
  temp_.Write("product_name", "QX-100 \xC3\xA9\n");
  temp_.Write("board_vendor", "ignored\n");
  wmi::SetDmiFolder(temp_.Path().c_str());
  CComPtr<IWbemClassObject> computer;
  ASSERT_EQ(FirstInstance(computer), S_OK);
  EXPECT_EQ(Property(computer, u"Manufacturer"), "\"Kelm Corporation  \"") << "blanks are the caller's to trim";
  // The lower-case name still matches, and the two UTF-8 bytes of the accented letter survive the
  // trip through UTF-16.
  EXPECT_EQ(Property(computer, u"model"), "\"QX-100 \xC3\xA9\"");
  // 80041002 is WBEM_E_NOT_FOUND: the class has no such property, unlike a known property whose
  // file is missing, which reads as null.
  EXPECT_EQ(Property(computer, u"SerialNumber"), "error 80041002");

  // A value that goes away or cannot be read is unknown, not an error.
  ::unlink(temp_.Native("product_name").c_str());
  EXPECT_EQ(Property(computer, u"Model"), "null");
  // Root can read a file whatever its mode bits, so this step proves something only for other
  // users.
  if (::geteuid() != 0) {
    ::chmod(temp_.Native("sys_vendor").c_str(), 0);
    EXPECT_EQ(Property(computer, u"Manufacturer"), "null");
  }
  wmi::SetDmiFolder(temp_.Native("missing").c_str());
  EXPECT_EQ(FirstInstance(computer), WBEM_E_NOT_AVAILABLE) << "no DMI data at all is a clear failure";
}

TEST_F(ComputerSystem, QueriesNamespacesAndClassesItDoesNotHave) {
  temp_.Write("sys_vendor", "Maker\n");
  wmi::SetDmiFolder(temp_.Path().c_str());
  struct Case {
    const char16_t* language;
    const char16_t* query;
    HRESULT result;
  };
  // Language, query shape and class name are checked in that order, and each failing row passes
  // the checks before its own. The second row has a space in its property list and lower-case
  // keywords.
  const Case cases[] = {
      {u"WQL", u"SELECT * FROM Win32_ComputerSystem", S_OK},
      {u"wql", u"select Manufacturer, Model from win32_computersystem", S_OK},
      {u"WQL", u"SELECT * FROM Win32_Process", WBEM_E_INVALID_CLASS},
      {u"WQL", u"DELETE Win32_ComputerSystem", WBEM_E_INVALID_QUERY},
      {u"SQL", u"SELECT * FROM Win32_ComputerSystem", WBEM_E_INVALID_QUERY_TYPE},
  };
  for (const Case& c : cases) {
    CComBSTR language(c.language);
    CComBSTR query(c.query);
    CComPtr<IEnumWbemClassObject> instances;
    EXPECT_EQ(services_->ExecQuery(language, query, 0, nullptr, &instances), c.result) << win32::Utf16ToUtf8(c.query);
    if (c.result == S_OK) {
      CComPtr<IWbemClassObject> computer;
      ULONG returned = 0;
      ASSERT_EQ(instances->Next(0, 1, &computer, &returned), S_OK);
      EXPECT_EQ(Property(computer, u"Manufacturer"), "\"Maker\"");
    }
  }
  for (const char16_t* resource : {u"root\\default", u"\\\\server\\root\\cimv2", u""}) {
    CComBSTR name(resource);
    CComPtr<IWbemServices> other;
    EXPECT_EQ(locator_->ConnectServer(name, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &other),
              WBEM_E_INVALID_NAMESPACE);
  }
}

// This machine's own DMI data, whatever it holds: the answer matches the
// files, or the enumeration says that there are none to read.
TEST_F(ComputerSystem, AnswersFromThisMachine) {
  CComPtr<IWbemClassObject> computer;
  // No folder is set here, so the default one is read, the same path that is opened below.
  const HRESULT hr = FirstInstance(computer);
  DIR* dir = ::opendir("/sys/class/dmi/id");
  if (dir == nullptr) {
    EXPECT_EQ(hr, WBEM_E_NOT_AVAILABLE);
    std::printf("this machine: no DMI data (/sys/class/dmi/id cannot be read)\n");
    return;
  }
  ::closedir(dir);
  ASSERT_EQ(hr, S_OK);
  const std::string manufacturer = Property(computer, u"Manufacturer");
  const std::string model = Property(computer, u"Model");
  std::printf("this machine: Manufacturer %s, Model %s\n", manufacturer.c_str(), model.c_str());
  // Either quoted text or null passes, since the file may be unreadable; a failed Get gives text
  // starting with "error" and fails here.
  EXPECT_TRUE(manufacturer == "null" || manufacturer.front() == '"') << manufacturer;
}
