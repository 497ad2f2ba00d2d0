// The program binds the engine at run time by name.
#include <tesvane/TesvaneEngine.h>

#include <win32/module.h>

#include <gtest/gtest.h>

namespace {

TEST(EngineLibrary, LoadsByNameAndExportsOnlyTheEngine) {
  HMODULE module = LoadLibraryW(u"Tesvane.dll");
  ASSERT_NE(module, nullptr) << "Tesvane.so beside the platform library";
  auto create = reinterpret_cast<CreateTesvaneEngineProc>(GetProcAddress(module, "CreateTesvaneEngine"));
  ASSERT_NE(create, nullptr);
  // A C++ function inside the library must not be reachable by its mangled name: a non-null result
  // means that internal symbols have become exports.
  EXPECT_EQ(GetProcAddress(module, "_ZN7tesvane15TheLibraryStateEv"), nullptr);
  EXPECT_EQ(GetProcAddress(module, "DllGetVersion"), nullptr);

  ITesvaneEngine* engine = nullptr;
  ASSERT_EQ(create(&engine), S_OK);
  ASSERT_NE(engine, nullptr);
  void* face = nullptr;
  // Creation gave one reference and this query adds a second, so the two Release calls below
  // answer 1 and then 0.
  ASSERT_EQ(engine->QueryInterface(IID_IDraskell4, &face), S_OK);
  EXPECT_EQ(face, engine);
  EXPECT_EQ(engine->Release(), 1u);
  EXPECT_EQ(engine->SetParameter(u"_quality", u"0.8"), S_OK);
  EXPECT_EQ(engine->Release(), 0u);
  // Unloading comes last, because the engine's code lives in the module.
  EXPECT_TRUE(FreeLibrary(module));
}

}  // namespace
