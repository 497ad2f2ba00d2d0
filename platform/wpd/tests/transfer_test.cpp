// Sending files as the device transport does, and how each way of failing
// ends.
#include "wpd_fixture.h"

namespace {

using TransferTest = WpdTest;

TEST_F(TransferTest, CopyReportsProgressAndLandsWholeUnderItsFolder) {
  ASSERT_EQ(OpenFrame(), S_OK);
  std::u16string folder;
  ASSERT_EQ(MakeFolder(StorageId(), u"DCIM", &folder), S_OK);
  // Odd-sized: several buffers and a short last one.
  const std::string data = Pattern(3 * 256 * 1024 + 12345);
  std::vector<double> seen;
  std::u16string made;
  DWORD buffer = 0;
  ASSERT_EQ(SendFile(
                folder, u"IMG_0001.JPG", data, WPD_OBJECT_FORMAT_JFIF,
                [&](double percent) {
                  seen.push_back(percent);
                  return true;
                },
                &made, &buffer),
            S_OK);
  ASSERT_GT(buffer, 0u);
  // One report for each buffer, rounded up: with a buffer of 262144 bytes, 798777 bytes take three
  // full buffers and a short fourth, so four reports.
  EXPECT_EQ(seen.size(), (data.size() + buffer - 1) / buffer);
  // Progress is reported before a buffer is written. It therefore starts at 0, and the last report
  // stays below 100 because the final buffer has yet to go.
  EXPECT_EQ(seen.front(), 0.0);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_LT(seen.back(), 100.0);

  // The file is the only child of the new folder, and its id is the one SendFile returned.
  EXPECT_EQ(Children(folder), std::vector<std::u16string>{made});
  EXPECT_EQ(StringOf(made, WPD_OBJECT_ORIGINAL_FILE_NAME), u"IMG_0001.JPG");
  EXPECT_EQ(StringOf(made, WPD_OBJECT_PARENT_ID), folder);
  EXPECT_EQ(ReadBack(made), data);
  ULONGLONG free = 0;
  ASSERT_EQ(FreeSpace(StorageId(), &free), S_OK);
  // 8388608 - 798777 = 7589831 bytes; the DCIM folder itself takes no space on the fake.
  EXPECT_EQ(free, (8u << 20) - data.size());

  CComPtr<IPortableDeviceProperties> properties;
  CComPtr<IPortableDeviceValues> values;
  ASSERT_EQ(m_content->Properties(&properties), S_OK);
  ASSERT_EQ(properties->GetValues(made.c_str(), nullptr, &values), S_OK);
  GUID type{}, format{};
  ULONGLONG size = 0;
  ASSERT_EQ(values->GetGuidValue(WPD_OBJECT_CONTENT_TYPE, &type), S_OK);
  ASSERT_EQ(values->GetGuidValue(WPD_OBJECT_FORMAT, &format), S_OK);
  ASSERT_EQ(values->GetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, &size), S_OK);
  // The values sent named a format; the image content type has to follow from it, as video does
  // for WMV in the next test.
  EXPECT_TRUE(type == WPD_CONTENT_TYPE_IMAGE);
  EXPECT_TRUE(format == WPD_OBJECT_FORMAT_JFIF);
  EXPECT_EQ(size, data.size());
}

TEST_F(TransferTest, EmptyFileAndVideoFormat) {
  ASSERT_EQ(OpenFrame(), S_OK);
  std::u16string made;
  // A size of 0 is a valid size and still makes an object, unlike a missing size, which is
  // refused.
  ASSERT_EQ(SendFile(StorageId(), u"empty.wmv", "", WPD_OBJECT_FORMAT_WMV, nullptr, &made), S_OK);
  EXPECT_EQ(ReadBack(made), "");
  CComPtr<IPortableDeviceProperties> properties;
  CComPtr<IPortableDeviceValues> values;
  ASSERT_EQ(m_content->Properties(&properties), S_OK);
  ASSERT_EQ(properties->GetValues(made.c_str(), nullptr, &values), S_OK);
  GUID type{};
  ASSERT_EQ(values->GetGuidValue(WPD_OBJECT_CONTENT_TYPE, &type), S_OK);
  EXPECT_TRUE(type == WPD_CONTENT_TYPE_VIDEO);
}

TEST_F(TransferTest, CancelHalfWayLeavesNoObject) {
  ASSERT_EQ(OpenFrame(), S_OK);
  // 1048576 bytes. With buffers of 262144 the observer sees 0, 25 and then 50, and its false at 50
  // stops the copy with half of the data sent.
  const std::string data = Pattern(1 << 20);
  // The transport stops when its observer asks to: the stream is released
  // without Commit.
  EXPECT_EQ(
      SendFile(
          StorageId(), u"half.jpg", data, WPD_OBJECT_FORMAT_JFIF, [](double percent) { return percent < 50; }, nullptr),
      HRESULT_FROM_WIN32(ERROR_CANCELLED));
  EXPECT_TRUE(Children(StorageId()).empty());
  // Looked up in the fake itself too, so a partial object that the content interface merely hid
  // would be caught.
  EXPECT_TRUE(m_fake->Objects(kFrameId).empty());
  ULONGLONG free = 0;
  ASSERT_EQ(FreeSpace(StorageId(), &free), S_OK);
  // The space taken by the part that arrived is given back in full.
  EXPECT_EQ(free, 8u << 20);

  // An explicit Cancel on the data stream ends it the same way.
  CComPtr<IPortableDeviceValues> values;
  ASSERT_EQ(WpdCreateValues(&values), S_OK);
  ASSERT_EQ(values->SetStringValue(WPD_OBJECT_PARENT_ID, StorageId().c_str()), S_OK);
  ASSERT_EQ(values->SetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, u"b.jpg"), S_OK);
  // Announces 10 bytes. Only 5 are written before the Cancel, so the upload is still under way at
  // that point.
  ASSERT_EQ(values->SetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, 10), S_OK);
  CComPtr<IStream> stream;
  ASSERT_EQ(m_content->CreateObjectWithPropertiesAndData(values, &stream, nullptr, nullptr), S_OK);
  ASSERT_EQ(stream->Write("12345", 5, nullptr), S_OK);
  EXPECT_EQ(m_fake->Objects(kFrameId).size(), 1u);  // listed while it arrives
  // Cancel and GetObjectID belong to the data stream interface, which is queried from the same
  // stream object.
  CComQIPtr<IPortableDeviceDataStream> dataStream(stream);
  ASSERT_TRUE(dataStream);
  ASSERT_EQ(dataStream->Cancel(), S_OK);
  EXPECT_TRUE(m_fake->Objects(kFrameId).empty());
  // Cancelling is final: the stream goes on answering with the same error, so a late Commit cannot
  // bring the object back.
  EXPECT_EQ(stream->Write("67890", 5, nullptr), HRESULT_FROM_WIN32(ERROR_CANCELLED));
  EXPECT_EQ(stream->Commit(0), HRESULT_FROM_WIN32(ERROR_CANCELLED));
  LPWSTR id = nullptr;
  EXPECT_TRUE(FAILED(dataStream->GetObjectID(&id)));
  // The failed call leaves no pointer behind, so there is no string for the caller to free.
  EXPECT_EQ(id, nullptr);
}

TEST_F(TransferTest, FullStorageRefusesTheObjectUpFront) {
  m_fake->AddStorage(kFrameId, 0x00020001, 4096);
  // Leaves 4096 - 4000 = 96 bytes free. A file of 97 bytes is one too many, while 96 fills the
  // storage exactly and is accepted.
  m_fake->AddObject(kFrameId, 0x00020001, wpd::kMtpRootParent, "a.jpg", 4000, 0x3801);
  ASSERT_EQ(OpenFrame(), S_OK);
  EXPECT_EQ(SendFile(u"s20001", u"b.jpg", Pattern(97), WPD_OBJECT_FORMAT_JFIF, nullptr, nullptr),
            HRESULT_FROM_WIN32(ERROR_DISK_FULL));
  // The refused file left nothing behind; a.jpg is still the only object.
  EXPECT_EQ(Children(u"s20001").size(), 1u);
  // What still fits goes.
  EXPECT_EQ(SendFile(u"s20001", u"c.jpg", Pattern(96), WPD_OBJECT_FORMAT_JFIF, nullptr, nullptr), S_OK);
}

TEST_F(TransferTest, DeviceGoneMidTransfer) {
  ASSERT_EQ(OpenFrame(), S_OK);
  // With buffers of 262144 bytes the first one ends below 300000 and arrives; the second would end
  // at 524288 and crosses the limit.
  m_fake->VanishAfterBytes(kFrameId, 300000);
  const std::string data = Pattern(1 << 20);
  int calls = 0;
  EXPECT_EQ(SendFile(
                StorageId(), u"gone.jpg", data, WPD_OBJECT_FORMAT_JFIF,
                [&](double) {
                  ++calls;
                  return true;
                },
                nullptr),
            HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_EQ(calls, 2);  // the second buffer met the unplugging
  // Every later call knows, and the manager no longer lists it.
  ULONGLONG free = 0;
  // Later calls on the session answer "not connected", which differs from the "not open" that
  // follows a Close.
  EXPECT_EQ(FreeSpace(StorageId(), &free), HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_EQ(MakeFolder(StorageId(), u"DCIM", nullptr), HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
  CComPtr<IPortableDeviceManager> manager;
  ASSERT_EQ(CoCreateInstance(CLSID_PortableDeviceManager, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&manager)), S_OK);
  // Any value but 0 would do, so that the 0 checked below must come from the call.
  DWORD count = 9;
  ASSERT_EQ(manager->GetDevices(nullptr, &count), S_OK);
  EXPECT_EQ(count, 0u);
}

TEST_F(TransferTest, BusyDeviceAnswersBusy) {
  ASSERT_EQ(OpenFrame(), S_OK);
  // Applies to a single call. The same file sent again below goes through, so a busy answer leaves
  // the session usable and blocks neither the name nor the space.
  m_fake->FailNextCall(kFrameId, wpd::MtpStatus::Busy);
  EXPECT_EQ(SendFile(StorageId(), u"a.jpg", "abc", WPD_OBJECT_FORMAT_JFIF, nullptr, nullptr),
            static_cast<HRESULT>(0x800700AA));
  EXPECT_TRUE(m_fake->Objects(kFrameId).empty());
  EXPECT_EQ(SendFile(StorageId(), u"a.jpg", "abc", WPD_OBJECT_FORMAT_JFIF, nullptr, nullptr), S_OK);
}

// Announces 10 bytes and sends 3, then 11. The value set is built once and used for both rounds.
TEST_F(TransferTest, MoreOrFewerBytesThanAnnouncedLeaveNoObject) {
  ASSERT_EQ(OpenFrame(), S_OK);
  CComPtr<IPortableDeviceValues> values;
  ASSERT_EQ(WpdCreateValues(&values), S_OK);
  ASSERT_EQ(values->SetStringValue(WPD_OBJECT_PARENT_ID, StorageId().c_str()), S_OK);
  ASSERT_EQ(values->SetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, u"short.jpg"), S_OK);
  ASSERT_EQ(values->SetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, 10), S_OK);
  for (const std::string& sent : {std::string("123"), std::string("12345678901")}) {
    CComPtr<IStream> stream;
    ASSERT_EQ(m_content->CreateObjectWithPropertiesAndData(values, &stream, nullptr, nullptr), S_OK);
    const HRESULT wrote = stream->Write(sent.data(), static_cast<ULONG>(sent.size()), nullptr);
    const HRESULT committed = stream->Commit(0);
    // A wrong length may be noticed by either call, so one failure is enough here; what Commit
    // must return is fixed by the next check.
    EXPECT_TRUE(FAILED(wrote) || FAILED(committed)) << sent;
    EXPECT_EQ(committed, HRESULT_FROM_WIN32(ERROR_INVALID_DATA)) << sent;
    // The stream is still held at this point, so the object has to be gone after the failed
    // Commit, not only once the stream is released.
    EXPECT_TRUE(m_fake->Objects(kFrameId).empty()) << sent;
  }
  // No size: not an object this layer can make.
  ASSERT_EQ(values->RemoveValue(WPD_OBJECT_SIZE), S_OK);
  CComPtr<IStream> stream;
  EXPECT_EQ(m_content->CreateObjectWithPropertiesAndData(values, &stream, nullptr, nullptr), E_INVALIDARG);
}

}  // namespace
