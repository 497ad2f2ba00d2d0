/*
 * Registers creator functions under class ids, then creates objects through CoCreateInstance or a
 * class factory and checks what happens when a lookup fails. The class table lives outside the
 * tests, as do g_liveToys and g_seenOuter, so what one test leaves there is seen by the next. That
 * is why registrations are undone before a test ends: CLSID_Toy is registered again by the
 * following test, which would otherwise get CO_E_OBJISREG.
 */
#include "toy_objects.h"

#include <com/classtable.h>
#include <com/ptr.h>

#include <gtest/gtest.h>

namespace {

// The one attempt to register this id passes a null creator and is refused, so creating from it
// must fail with REGDB_E_CLASSNOTREG.
RAVELIN_DEFINE_GUID(CLSID_Unknown, 0xA1000020, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20);
RAVELIN_DEFINE_GUID(CLSID_Outer, 0xA1000021, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21);

IUnknown* g_seenOuter = nullptr;

// A class that can be aggregated: records the controlling object it got.
HRESULT CreateAggregatable(IUnknown* outer, REFIID riid, void** ppv) {
  // Stored without AddRef, so the pointer is good for comparing only; the caller keeps the object
  // alive.
  g_seenOuter = outer;
  // The outer object is not passed on, because ComCreateObject refuses a non-null one and the
  // creation would then fail.
  return ComCreateObject<Toy>(nullptr, riid, ppv);
}

}  // namespace

TEST(ClassTable, CreatesRegisteredClassesOnly) {
  ASSERT_EQ(ComRegisterClass(CLSID_Toy, ComCreateObject<Toy>, u"Toy"), S_OK);
  std::u16string name;
  EXPECT_TRUE(ComGetClassName(CLSID_Toy, &name));
  EXPECT_EQ(name, u"Toy");
  EXPECT_EQ(ComRegisterClass(CLSID_Toy, ComCreateObject<Toy>, u"again"), CO_E_OBJISREG);
  EXPECT_EQ(ComRegisterClass(CLSID_Unknown, nullptr, u"none"), E_INVALIDARG);

  for (DWORD context : {DWORD(CLSCTX_INPROC_SERVER), DWORD(0x17), DWORD(CLSCTX_ALL)}) {
    CComPtr<IToy> toy;
    // A context is a mask, and having the in-process bit among others is enough: 0x17 contains
    // 0x1.
    ASSERT_EQ(CoCreateInstance(CLSID_Toy, nullptr, context, IID_PPV_ARGS(&toy)), S_OK) << context;
    EXPECT_EQ(toy->Value(), 0);
  }
  const struct {
    const CLSID* clsid;
    DWORD context;
    const IID* iid;
    HRESULT expected;
  } failures[] = {
      {&CLSID_Unknown, CLSCTX_INPROC_SERVER, &IID_IToy, REGDB_E_CLASSNOTREG},
      {&CLSID_Toy, CLSCTX_LOCAL_SERVER, &IID_IToy, REGDB_E_CLASSNOTREG},
      {&CLSID_Toy, CLSCTX_INPROC_SERVER, &IID_INotImplemented, E_NOINTERFACE},
  };
  for (const auto& f : failures) {
    // Starts non-null, so the null check below shows that the failing call cleared it.
    void* out = &out;
    EXPECT_EQ(CoCreateInstance(*f.clsid, nullptr, f.context, *f.iid, &out), f.expected);
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(CoCreateInstance(CLSID_Toy, nullptr, CLSCTX_INPROC_SERVER, IID_IToy, nullptr), E_POINTER);

  CComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_Toy, CLSCTX_INPROC_SERVER, nullptr, IID_PPV_ARGS(&factory)), S_OK);
  CComPtr<IOther> other;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(&other)), S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  other.Release();
  factory.Release();
  // The count is zero only because other, which held the last Toy, was released above; the toys of
  // the loop went with each pass.
  EXPECT_EQ(g_liveToys, 0);

  EXPECT_EQ(ComUnregisterClass(CLSID_Toy), S_OK);
  EXPECT_EQ(ComUnregisterClass(CLSID_Toy), REGDB_E_CLASSNOTREG);
  EXPECT_FALSE(ComGetClassName(CLSID_Toy, &name));
  CComPtr<IToy> gone;
  EXPECT_EQ(gone.CoCreateInstance(CLSID_Toy), REGDB_E_CLASSNOTREG);
}

TEST(ClassTable, RegistrationObjectHoldsTheClassForItsLifetime) {
  {
    ComClassRegistration registration(CLSID_Toy, ComCreateObject<Toy>, u"Toy");
    EXPECT_EQ(registration.Result(), S_OK);
    EXPECT_TRUE(ComGetClassName(CLSID_Toy, nullptr));
  }
  EXPECT_FALSE(ComGetClassName(CLSID_Toy, nullptr));
  {
    ComClassRegistration duplicateFirst(CLSID_Toy, ComCreateObject<Toy>, u"Toy");
    {
      ComClassRegistration duplicate(CLSID_Toy, ComCreateObject<Toy>, u"Toy");
      // A constructor has no return value, so the refusal is read from Result().
      EXPECT_EQ(duplicate.Result(), CO_E_OBJISREG);
    }  // the failed duplicate does not take the class away
    EXPECT_TRUE(ComGetClassName(CLSID_Toy, nullptr));
  }
}

TEST(ClassTable, PassesTheOuterObjectOnlyForItsIUnknown) {
  ASSERT_EQ(ComRegisterClass(CLSID_Outer, CreateAggregatable, u"Aggregatable"), S_OK);
  ASSERT_EQ(ComRegisterClass(CLSID_Toy, ComCreateObject<Toy>, u"Toy"), S_OK);
  CComPtr<Toy> outer = Toy::Make();
  // Toy has two IUnknown bases, one through IToyEx and one through IOther, so the cast must name a
  // branch to be unambiguous.
  IUnknown* outerUnknown = static_cast<IOther*>(outer.p);

  void* out = &out;
  // With an outer object the request must be for IUnknown; asking for IToy is refused.
  EXPECT_EQ(CoCreateInstance(CLSID_Outer, outerUnknown, CLSCTX_INPROC_SERVER, IID_IToy, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(g_seenOuter, nullptr);  // refused before the class saw it

  CComPtr<IUnknown> inner;
  ASSERT_EQ(
      CoCreateInstance(CLSID_Outer, outerUnknown, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&inner)),
      S_OK);
  EXPECT_EQ(g_seenOuter, outerUnknown);

  // Classes made by ComCreateObject cannot be aggregated at all.
  EXPECT_EQ(CoCreateInstance(CLSID_Toy, outerUnknown, CLSCTX_INPROC_SERVER, IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(ComUnregisterClass(CLSID_Outer), S_OK);
  EXPECT_EQ(ComUnregisterClass(CLSID_Toy), S_OK);
}
