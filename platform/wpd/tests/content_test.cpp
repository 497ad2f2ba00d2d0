/*
 * Drives an opened fake device through the content, properties, resources and delete interfaces,
 * and checks both the returned results and what the fake then holds. The tests put storages and
 * objects into m_fake first, since OpenFrame comes after the set-up, and then use fixture helpers
 * that address objects by string ids. Ids have the form "s" plus a storage number in hex, or "o"
 * plus an object handle. Failures are compared as exact HRESULTs, because callers tell a missing
 * object, a duplicate name and a closed device apart by them.
 */
#include "wpd_fixture.h"

namespace {

using ContentTest = WpdTest;

TEST_F(ContentTest, DeviceShowsItsStoragesAndTheirFreeSpace) {
  // Storage 0x00020001 shows up below as "s20001": the id carries the number in hex without its
  // leading zeros.
  m_fake->AddStorage(kFrameId, 0x00020001, 1000);
  m_fake->AddObject(kFrameId, kStorage, wpd::kMtpRootParent, "old.jpg", 3 << 20, 0x3801);
  ASSERT_EQ(OpenFrame(), S_OK);
  EXPECT_EQ(Children(WPD_DEVICE_OBJECT_ID), (std::vector<std::u16string>{u"s10001", u"s20001"}));
  EXPECT_EQ(StringOf(WPD_DEVICE_OBJECT_ID, WPD_OBJECT_NAME), u"Photo Frame 7");
  ULONGLONG free = 0;
  ASSERT_EQ(FreeSpace(StorageId(), &free), S_OK);
  // The one object takes 3 MiB of the 8 MiB storage, which leaves 5 MiB.
  EXPECT_EQ(free, (8u << 20) - (3u << 20));
  EXPECT_EQ(StringOf(StorageId(), WPD_OBJECT_PARENT_ID), WPD_DEVICE_OBJECT_ID);
  // A well-formed id of a storage that is not there and an id that does not parse give the same
  // answer.
  EXPECT_EQ(FreeSpace(u"s30001", &free), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
  EXPECT_EQ(FreeSpace(u"sXYZ", &free), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));

  // Only the keys asked for, and S_FALSE for one the object lacks.
  CComPtr<IPortableDeviceProperties> properties;
  CComPtr<IPortableDeviceKeyCollection> keys;
  CComPtr<IPortableDeviceValues> values;
  ASSERT_EQ(m_content->Properties(&properties), S_OK);
  ASSERT_EQ(WpdCreateKeyCollection(&keys), S_OK);
  ASSERT_EQ(keys->Add(WPD_OBJECT_NAME), S_OK);
  ASSERT_EQ(keys->Add(WPD_STORAGE_FREE_SPACE_IN_BYTES), S_OK);
  const std::u16string photo = Children(StorageId()).at(0);
  // A photo has a name but no free space, so one of the two keys is answered and the call reports
  // S_FALSE, not an error. The set then holds only the name.
  ASSERT_EQ(properties->GetValues(photo.c_str(), keys, &values), S_FALSE);
  DWORD count = 0;
  ASSERT_EQ(values->GetCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
}

TEST_F(ContentTest, FolderWalkFindsFoldersWithoutCaseAndMakesTheMissingOnes) {
  const uint32_t dcim =
      m_fake->AddObject(kFrameId, kStorage, wpd::kMtpRootParent, "DCIM", 0, wpd::kMtpFormatAssociation);
  ASSERT_EQ(OpenFrame(), S_OK);

  // "dcim/QVL/2024" as the transport walks it: find, else create.
  std::u16string parent = StorageId();
  // Each round starts from the folder of the round before. "dcim" matches the existing "DCIM",
  // while "QVL" and "2024" are missing and get created.
  for (const char16_t* component : {u"dcim", u"QVL", u"2024"}) {
    std::u16string found = FindChild(parent, component);
    if (found.empty()) {
      ASSERT_EQ(MakeFolder(parent, component, &found), S_OK) << Utf16ToUtf8(component);
    }
    parent = found;
  }
  EXPECT_EQ(StringOf(parent, WPD_OBJECT_NAME), u"2024");
  EXPECT_EQ(Children(StorageId()).size(), 1u);  // DCIM was found, not made again
  CComPtr<IPortableDeviceProperties> properties;
  CComPtr<IPortableDeviceValues> values;
  ASSERT_EQ(m_content->Properties(&properties), S_OK);
  // A null key list asks for the properties without naming any; the content type is among those
  // returned.
  ASSERT_EQ(properties->GetValues(parent.c_str(), nullptr, &values), S_OK);
  GUID type{};
  ASSERT_EQ(values->GetGuidValue(WPD_OBJECT_CONTENT_TYPE, &type), S_OK);
  EXPECT_TRUE(type == WPD_CONTENT_TYPE_FOLDER);

  const std::vector<wpd::MtpObject> objects = m_fake->Objects(kFrameId);
  // DCIM, QVL and 2024. A second DCIM would make four, and QVL's parent being the original handle
  // shows that the walk went into the old folder.
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(objects[1].parent, dcim);
  EXPECT_EQ(objects[1].name, "QVL");
}

TEST_F(ContentTest, NamesTheDeviceAlreadyHoldsAreRefused) {
  m_fake->AddObject(kFrameId, kStorage, wpd::kMtpRootParent, "DCIM", 0, wpd::kMtpFormatAssociation);
  m_fake->AddObject(kFrameId, kStorage, wpd::kMtpRootParent, "Photo.JPG", 5, 0x3801);
  ASSERT_EQ(OpenFrame(), S_OK);
  // The clash is found although the case differs, for folders here and for files below.
  EXPECT_EQ(MakeFolder(StorageId(), u"dcim", nullptr), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
  std::u16string made;
  EXPECT_EQ(SendFile(StorageId(), u"PHOTO.jpg", "new data", WPD_OBJECT_FORMAT_JFIF, nullptr, &made),
            HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
  const std::vector<wpd::MtpObject> objects = m_fake->Objects(kFrameId);
  ASSERT_EQ(objects.size(), 2u);
  // The fake fills an object added with size 5 with five "x" bytes, so any trace of "new data"
  // would show here.
  EXPECT_EQ(m_fake->Data(kFrameId, objects[1].handle), "xxxxx");  // the old one untouched

  // Names that are not one plain file name.
  for (const char16_t* bad : {u"", u".", u"..", u"a/b.jpg", u"a\\b.jpg"})
    EXPECT_EQ(MakeFolder(StorageId(), bad, nullptr), E_INVALIDARG) << Utf16ToUtf8(bad);
}

TEST_F(ContentTest, DeletesByIdAndReportsEachResult) {
  const uint32_t photo = m_fake->AddObject(kFrameId, kStorage, wpd::kMtpRootParent, "a.jpg", 10, 0x3801);
  ASSERT_EQ(OpenFrame(), S_OK);
  CComPtr<IPortableDevicePropVariantCollection> ids;
  ASSERT_EQ(WpdCreatePropVariantCollection(&ids), S_OK);
  // One id that exists and one that does not, to get a mixed result.
  for (const std::u16string& id : {ObjectId(photo), std::u16string(u"o7777")}) {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_LPWSTR;
    // The variant only borrows the string's buffer. Add makes its own copy, so v is not cleared
    // and id may end with the loop round.
    v.pwszVal = const_cast<LPWSTR>(id.c_str());
    ASSERT_EQ(ids->Add(&v), S_OK);
  }
  CComPtr<IPortableDevicePropVariantCollection> results;
  // S_FALSE says that not every id was deleted. The results collection has an entry for each id,
  // in the order the ids were passed.
  ASSERT_EQ(m_content->Delete(PORTABLE_DEVICE_DELETE_NO_RECURSION, ids, &results), S_FALSE);
  PROPVARIANT result;
  // result needs no clearing between the calls: a VT_ERROR variant carries its code in place and
  // owns no memory.
  ASSERT_EQ(results->GetAt(0, &result), S_OK);
  EXPECT_EQ(result.vt, VT_ERROR);
  EXPECT_EQ(result.scode, S_OK);
  ASSERT_EQ(results->GetAt(1, &result), S_OK);
  EXPECT_EQ(result.scode, HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
  // The failed second id did not keep the first from being deleted.
  EXPECT_TRUE(m_fake->Objects(kFrameId).empty());
}

TEST_F(ContentTest, ReadsObjectDataBack) {
  ASSERT_EQ(OpenFrame(), S_OK);
  std::u16string made;
  // An odd length, so the data does not end on a round buffer boundary.
  const std::string data = Pattern(70001);
  ASSERT_EQ(SendFile(StorageId(), u"capability_ff.xml", data, WPD_OBJECT_FORMAT_XML, nullptr, &made), S_OK);
  EXPECT_EQ(ReadBack(made), data);
  EXPECT_EQ(ReadBack(u"o7777"), "<no stream>");
  CComPtr<IPortableDeviceResources> resources;
  CComPtr<IStream> stream;
  ASSERT_EQ(m_content->Transfer(&resources), S_OK);
  // Objects are read through this interface; a request for write access is refused as a bad
  // argument even though the object exists.
  EXPECT_EQ(resources->GetStream(made.c_str(), WPD_RESOURCE_DEFAULT, STGM_WRITE, nullptr, &stream), E_INVALIDARG);
}

TEST_F(ContentTest, ReadOnlyOpenAfterARefusedOneFailsEveryWrite) {
  // The fake turns down an open that asks for writing, and opening still succeeds as a read-only
  // session.
  m_fake->SetRefuseWrite(kFrameId, true);
  m_fake->AddObject(kFrameId, kStorage, wpd::kMtpRootParent, "keep.jpg", 3, 0x3801);
  ASSERT_EQ(OpenFrame(), S_OK);  // the second, read-only open
  ULONGLONG free = 0;
  // Reads keep working in a read-only session; the calls that would change the device are the ones
  // refused.
  EXPECT_EQ(FreeSpace(StorageId(), &free), S_OK);
  EXPECT_EQ(MakeFolder(StorageId(), u"DCIM", nullptr), E_ACCESSDENIED);
  EXPECT_EQ(SendFile(StorageId(), u"a.jpg", "abc", WPD_OBJECT_FORMAT_JFIF, nullptr, nullptr), E_ACCESSDENIED);
  EXPECT_EQ(m_fake->Objects(kFrameId).size(), 1u);
}

TEST_F(ContentTest, AClosedDeviceAnswersNotOpen) {
  ASSERT_EQ(OpenFrame(), S_OK);
  ASSERT_EQ(m_device->Close(), S_OK);
  ULONGLONG free = 0;
  // The content object obtained before Close is still alive, but its calls now answer that the
  // device is not open. Asking the device for a new one fails the same way.
  EXPECT_EQ(FreeSpace(StorageId(), &free), E_WPD_DEVICE_NOT_OPEN);
  EXPECT_EQ(MakeFolder(StorageId(), u"DCIM", nullptr), E_WPD_DEVICE_NOT_OPEN);
  CComPtr<IPortableDeviceContent> content;
  EXPECT_EQ(m_device->Content(&content), E_WPD_DEVICE_NOT_OPEN);
}

}  // namespace
