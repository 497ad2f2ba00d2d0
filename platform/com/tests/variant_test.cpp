/*
 * Checks how a VARIANT is copied and cleared according to its type. Strings are duplicated,
 * interface pointers gain a reference, scalars are copied as they stand, and an array type is
 * refused. A filled VARIANT owns its string or reference until VariantClear gives it back and sets
 * the type to VT_EMPTY.
 */
#include "toy_objects.h"

#include <com/variant.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(Variant, CopyIsDeepAndClearFrees) {
  const std::u16string embedded(u"a\0b", 3);
  VARIANT source;
  VariantInit(&source);
  EXPECT_EQ(source.vt, VT_EMPTY);
  source.vt = VT_BSTR;
  // The length is given because the text has a zero inside; SysAllocString would stop after the
  // first letter.
  source.bstrVal = SysAllocStringLen(embedded.data(), 3);

  VARIANT copy;
  VariantInit(&copy);
  copy.vt = VT_BSTR;
  copy.bstrVal = SysAllocString(u"old");  // freed by the copy (the leak checker would tell)
  ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
  EXPECT_EQ(copy.vt, VT_BSTR);
  EXPECT_NE(copy.bstrVal, source.bstrVal);
  EXPECT_EQ(std::u16string(copy.bstrVal, SysStringLen(copy.bstrVal)), embedded);
  // Copying onto itself must not free the string before reading it.
  EXPECT_EQ(VariantCopy(&copy, &copy), S_OK);
  EXPECT_EQ(VariantClear(&copy), S_OK);
  EXPECT_EQ(copy.vt, VT_EMPTY);
  EXPECT_EQ(VariantClear(&source), S_OK);

  CComPtr<Toy> toy = Toy::Make(4);
  VARIANT unknown;
  VariantInit(&unknown);
  unknown.vt = VT_UNKNOWN;
  unknown.punkVal = static_cast<IOther*>(toy.p);
  // Setting punkVal by hand adds no reference, yet VariantClear will release one.
  toy.p->AddRef();
  ASSERT_EQ(VariantCopy(&copy, &unknown), S_OK);
  // Three holders: toy, unknown and copy.
  EXPECT_EQ(Toy::References(toy.p), 3u);
  EXPECT_EQ(VariantClear(&copy), S_OK);
  EXPECT_EQ(VariantClear(&unknown), S_OK);
  EXPECT_EQ(Toy::References(toy.p), 1u);
  VARIANT nullUnknown;
  VariantInit(&nullUnknown);
  nullUnknown.vt = VT_UNKNOWN;
  // The type may go with a null pointer, which neither copying nor clearing may call through.
  EXPECT_EQ(VariantCopy(&copy, &nullUnknown), S_OK);
  EXPECT_EQ(VariantClear(&copy), S_OK);
}

TEST(Variant, ScalarsCopyAsTheyAre) {
  VARIANT cases[8];
  for (VARIANT& v : cases) VariantInit(&v);
  cases[0].vt = VT_NULL;
  cases[1].vt = VT_I2, cases[1].iVal = -2;
  cases[2].vt = VT_I4, cases[2].lVal = -70000;
  cases[3].vt = VT_UI4, cases[3].ulVal = 0xFFFFFFFFu;
  cases[4].vt = VT_I8, cases[4].llVal = -(1LL << 40);
  cases[5].vt = VT_UI8, cases[5].ullVal = ~0ULL;
  cases[6].vt = VT_R8, cases[6].dblVal = 2.5;
  cases[7].vt = VT_BOOL, cases[7].boolVal = VARIANT_TRUE;
  for (const VARIANT& v : cases) {
    VARIANT copy;
    VariantInit(&copy);
    ASSERT_EQ(VariantCopy(&copy, &v), S_OK) << v.vt;
    // Compares whole structures, so bytes that a small type such as VT_I2 leaves unused have to
    // match as well.
    EXPECT_EQ(std::memcmp(&copy, &v, sizeof(v)), 0) << v.vt;
    EXPECT_EQ(VariantClear(&copy), S_OK);
  }
  EXPECT_EQ(VARIANT_TRUE, -1);
}

TEST(Variant, UnsupportedTypesAreRefusedUntouched) {
  VARIANT odd;
  VariantInit(&odd);
  odd.vt = 0x2000 | VT_I4;  // an array
  odd.lVal = 77;
  EXPECT_EQ(VariantClear(&odd), DISP_E_BADVARTYPE);
  EXPECT_EQ(odd.vt, 0x2000 | VT_I4);

  VARIANT dest;
  VariantInit(&dest);
  dest.vt = VT_I4;
  dest.lVal = 5;
  // The source's type has to be checked before the destination is cleared, or the 5 would be lost.
  EXPECT_EQ(VariantCopy(&dest, &odd), DISP_E_BADVARTYPE);
  EXPECT_EQ(dest.vt, VT_I4);
  EXPECT_EQ(dest.lVal, 5);
  EXPECT_EQ(VariantCopy(&odd, &dest), DISP_E_BADVARTYPE);  // the destination cannot be cleared
  EXPECT_EQ(odd.lVal, 77);
  EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}
