/*
 * Loads ComTestModule and reaches its classes by two routes: through the module's own export,
 * given its handle, and through the class table, which holds one class for as long as the module
 * stays loaded.
 */
#include "testmodule/module_toy.h"

#include <com/classtable.h>
#include <com/ptr.h>
#include <com/taskmem.h>
#include <win32/error.h>
#include <win32/module.h>

#include <gtest/gtest.h>

#include <string>

TEST(ModuleClasses, ComeFromTheModulesExport) {
  HMODULE module = LoadLibraryW(u"ComTestModule.dll");
  ASSERT_NE(module, nullptr) << GetLastError();

  CComPtr<IClassFactory> factory;
  ASSERT_EQ(ComGetClassObjectFromModule(module, CLSID_ModuleToy, IID_PPV_ARGS(&factory)), S_OK);
  CComPtr<IModuleToy> toy;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(&toy)), S_OK);
  EXPECT_EQ(toy->Twice(21), 42);

  // Task memory from the module is freed here.
  LPOLESTR copy = nullptr;
  ASSERT_EQ(toy->CopyText(u"across modules", &copy), S_OK);
  EXPECT_EQ(std::u16string(copy), u"across modules");
  CoTaskMemFree(copy);

  void* out = &out;
  // This class is in the class table, but the export does not serve it; the two routes do not fall
  // back on each other.
  EXPECT_EQ(ComGetClassObjectFromModule(module, CLSID_ModuleToyRegistered, IID_IClassFactory, &out),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(ComGetClassObjectFromModule(nullptr, CLSID_ModuleToy, IID_IClassFactory, &out), E_INVALIDARG);
  EXPECT_EQ(ComGetClassObjectFromModule(module, CLSID_ModuleToy, IID_IClassFactory, nullptr), E_INVALIDARG);

  // The platform library has no such export of its own.
  HMODULE platform = LoadLibraryW(u"kernel32.dll");
  ASSERT_NE(platform, nullptr);
  // The missing export is reported as a Win32 error wrapped in an HRESULT: code 127 becomes
  // 0x8007007F.
  EXPECT_EQ(ComGetClassObjectFromModule(platform, CLSID_ModuleToy, IID_IClassFactory, &out),
            HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));
  EXPECT_TRUE(FreeLibrary(platform));

  // Both pointers must go before FreeLibrary, since Release runs code inside the module. Left to
  // their destructors, they would call it after the unload.
  toy.Release();
  factory.Release();
  EXPECT_TRUE(FreeLibrary(module));
}

TEST(ModuleClasses, RegisteredWhileTheModuleIsLoaded) {
  CComPtr<IModuleToy> toy;
  // Must run before the module is loaded; one left loaded by an earlier test would make this call
  // succeed.
  EXPECT_EQ(toy.CoCreateInstance(CLSID_ModuleToyRegistered, nullptr, CLSCTX_INPROC_SERVER), REGDB_E_CLASSNOTREG);
  HMODULE module = LoadLibraryW(u"ComTestModule.dll");
  ASSERT_NE(module, nullptr);
  ASSERT_EQ(toy.CoCreateInstance(CLSID_ModuleToyRegistered, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  EXPECT_EQ(toy->Twice(4), 8);
  std::u16string name;
  EXPECT_TRUE(ComGetClassName(CLSID_ModuleToyRegistered, &name));
  EXPECT_EQ(name, u"Module toy");
  // Drops the object while its code is still mapped, and empties the pointer for its reuse below.
  toy.Release();
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(toy.CoCreateInstance(CLSID_ModuleToyRegistered, nullptr, CLSCTX_INPROC_SERVER), REGDB_E_CLASSNOTREG);
}
