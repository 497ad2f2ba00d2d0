/*
 * Exercises the value store, the key collection and the variant collection through their COM
 * interfaces, without a device. The first test sets values and reads them back by type, the second
 * alters strings on the caller's side to show that the store keeps its own copies, and the third
 * checks order, bounds and removal in the collections. Strings handed out belong to the test,
 * which frees them with CoTaskMemFree or PropVariantClear.
 */
#include <com/classtable.h>
#include <com/ptr.h>
#include <com/taskmem.h>
#include <gtest/gtest.h>
#include <wpd/portabledevice_keys.h>
#include <wpd/values.h>

#include <string>

TEST(PortableDeviceValues, KeepsOneValuePerKeyAndAnswersByType) {
  CComPtr<IPortableDeviceValues> values;
  ASSERT_EQ(CoCreateInstance(CLSID_PortableDeviceValues, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&values)), S_OK);
  ASSERT_EQ(values->SetStringValue(WPD_OBJECT_NAME, u"first"), S_OK);
  ASSERT_EQ(values->SetStringValue(WPD_OBJECT_NAME, u"DSC_0001.JPG"), S_OK);
  // This size needs more than 32 bits: cut to a ULONG it would read back as 705,032,704.
  ASSERT_EQ(values->SetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, 5'000'000'000ull), S_OK);
  ASSERT_EQ(values->SetGuidValue(WPD_OBJECT_FORMAT, WPD_OBJECT_FORMAT_JFIF), S_OK);
  ASSERT_EQ(values->SetUnsignedIntegerValue(WPD_CLIENT_DESIRED_ACCESS, 0x80000000u), S_OK);
  DWORD count = 0;
  ASSERT_EQ(values->GetCount(&count), S_OK);
  // Five sets on four different keys: the second name replaced the first one instead of adding an
  // entry.
  EXPECT_EQ(count, 4u);

  LPWSTR name = nullptr;
  ASSERT_EQ(values->GetStringValue(WPD_OBJECT_NAME, &name), S_OK);
  EXPECT_EQ(std::u16string(name), u"DSC_0001.JPG");
  CoTaskMemFree(name);
  ULONGLONG size = 0;
  ASSERT_EQ(values->GetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, &size), S_OK);
  EXPECT_EQ(size, 5'000'000'000ull);
  GUID format{};
  ASSERT_EQ(values->GetGuidValue(WPD_OBJECT_FORMAT, &format), S_OK);
  EXPECT_TRUE(format == WPD_OBJECT_FORMAT_JFIF);
  WORD code = 0;
  ASSERT_TRUE(WpdFormatCode(format, &code));
  EXPECT_EQ(code, 0x3808);
  // A content type is not an object format, so it has no format code although it is a GUID too.
  EXPECT_FALSE(WpdFormatCode(WPD_CONTENT_TYPE_IMAGE, &code));

  // A value of another type, and a key never set.
  ULONG number = 0;
  EXPECT_EQ(values->GetUnsignedIntegerValue(WPD_OBJECT_NAME, &number), DISP_E_BADVARTYPE);
  EXPECT_EQ(values->GetStringValue(WPD_OBJECT_PARENT_ID, &name), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
  // name still held the pointer freed above, so this proves that a failed get overwrites it with
  // null.
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(values->RemoveValue(WPD_OBJECT_NAME), S_OK);
  EXPECT_EQ(values->RemoveValue(WPD_OBJECT_NAME), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
}

TEST(PortableDeviceValues, CopiesAreDeep) {
  CComPtr<IPortableDeviceValues> values;
  ASSERT_EQ(WpdCreateValues(&values), S_OK);
  std::u16string text = u"original";
  ASSERT_EQ(values->SetStringValue(WPD_OBJECT_NAME, text.c_str()), S_OK);
  // The caller's buffer changes after the set, so the store must have copied the text by then.
  text[0] = u'X';
  PROPVARIANT got;
  ASSERT_EQ(values->GetValue(WPD_OBJECT_NAME, &got), S_OK);
  ASSERT_EQ(got.vt, VT_LPWSTR);
  EXPECT_EQ(std::u16string(got.pwszVal), u"original");
  // Now the returned string is altered; the next GetValue must still give the stored text.
  got.pwszVal[0] = u'Y';
  EXPECT_EQ(PropVariantClear(&got), S_OK);
  ASSERT_EQ(values->GetValue(WPD_OBJECT_NAME, &got), S_OK);
  EXPECT_EQ(std::u16string(got.pwszVal), u"original");
  EXPECT_EQ(PropVariantClear(&got), S_OK);
  EXPECT_EQ(got.vt, VT_EMPTY);
}

TEST(PortableDeviceCollections, HoldKeysAndVariantsInOrder) {
  CComPtr<IPortableDeviceKeyCollection> keys;
  ASSERT_EQ(CoCreateInstance(CLSID_PortableDeviceKeyCollection, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&keys)),
            S_OK);
  ASSERT_EQ(keys->Add(WPD_OBJECT_NAME), S_OK);
  ASSERT_EQ(keys->Add(WPD_OBJECT_SIZE), S_OK);
  PROPERTYKEY key;
  ASSERT_EQ(keys->GetAt(1, &key), S_OK);
  EXPECT_TRUE(key == WPD_OBJECT_SIZE);
  // Two keys take indexes 0 and 1, so 2 is the first one past the end.
  EXPECT_EQ(keys->GetAt(2, &key), E_INVALIDARG);

  CComPtr<IPortableDevicePropVariantCollection> ids;
  ASSERT_EQ(WpdCreatePropVariantCollection(&ids), S_OK);
  PROPVARIANT id;
  PropVariantInit(&id);
  id.vt = VT_LPWSTR;
  id.pwszVal = PropCoTaskMemStrDup(u"o1F");
  ASSERT_EQ(ids->Add(&id), S_OK);
  // Clearing the variant frees its string, so the GetAt below can succeed only on a copy made by
  // Add.
  EXPECT_EQ(PropVariantClear(&id), S_OK);
  ASSERT_EQ(ids->GetAt(0, &id), S_OK);
  EXPECT_EQ(std::u16string(id.pwszVal), u"o1F");
  EXPECT_EQ(PropVariantClear(&id), S_OK);
  ASSERT_EQ(ids->RemoveAt(0), S_OK);
  // Starts at 5 so that a GetCount that writes nothing fails the check for 0.
  DWORD count = 5;
  ASSERT_EQ(ids->GetCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
}
