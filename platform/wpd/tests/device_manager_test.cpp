/*
 * Checks how the device manager lists devices and reports their names, first against the fake
 * source and then against the libmtp one. The libmtp tests swap the process-wide device source,
 * and one also swaps the raw detect function, so each puts the previous one back before it ends. A
 * detect function that blocks on a condition variable stands for a hung bus, and the globals
 * beside it let the test release it. Elapsed time and captured stderr are checked as well as
 * results, since detection must neither stall the caller nor print.
 */
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "libmtp_detect.h"
#include "wpd_fixture.h"

namespace {

// Asks twice: with no array to learn the count, then with an array of that size. Each returned
// string is copied and freed with CoTaskMemFree. A failure or an empty list gives an empty vector.
std::vector<std::u16string> ListDevices(IPortableDeviceManager* manager) {
  std::vector<std::u16string> ids;
  DWORD count = 0;
  if (FAILED(manager->GetDevices(nullptr, &count)) || count == 0) return ids;
  std::vector<LPWSTR> raw(count);
  if (FAILED(manager->GetDevices(raw.data(), &count))) return ids;
  // Uses the count written by the second call, so only entries that were filled in are read and
  // freed.
  for (DWORD i = 0; i < count; ++i) {
    ids.emplace_back(raw[i]);
    CoTaskMemFree(raw[i]);
  }
  return ids;
}

using DeviceManagerTest = WpdTest;

TEST_F(DeviceManagerTest, ListsAttachedDevicesWithTheirNames) {
  m_fake->Attach("\\\\?\\usb#vid_1234&pid_0001#PHONE", "Phone", "Other");
  CComPtr<IPortableDeviceManager> manager;
  ASSERT_EQ(CoCreateInstance(CLSID_PortableDeviceManager, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&manager)), S_OK);
  const std::vector<std::u16string> ids = ListDevices(manager);
  // The fixture's own frame is attached already, so the phone makes two.
  ASSERT_EQ(ids.size(), 2u);

  const std::u16string frame = Utf8ToUtf16(kFrameId);
  DWORD units = 0;
  ASSERT_EQ(manager->GetDeviceFriendlyName(frame.c_str(), nullptr, &units), S_OK);
  // The length counts the terminator: 13 characters and 1 make 14.
  EXPECT_EQ(units, 14u);  // "Photo Frame 7" and its 0
  WCHAR small[4];
  units = 4;
  EXPECT_EQ(manager->GetDeviceFriendlyName(frame.c_str(), small, &units),
            HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
  // After a buffer that was too small, the count holds the units needed, and the caller can
  // allocate from it directly.
  EXPECT_EQ(units, 14u);
  std::u16string name(units, u'\0');
  ASSERT_EQ(manager->GetDeviceFriendlyName(frame.c_str(), name.data(), &units), S_OK);
  // The buffer was made 14 units long, so the comparison includes the terminator that was written
  // into it.
  EXPECT_EQ(name, std::u16string(u"Photo Frame 7") + u'\0');
  WCHAR maker[16];
  units = 16;
  ASSERT_EQ(manager->GetDeviceManufacturer(frame.c_str(), maker, &units), S_OK);
  EXPECT_EQ(std::u16string(maker), u"Maker");
  EXPECT_EQ(manager->GetDeviceFriendlyName(u"\\\\?\\usb#none", name.data(), &units),
            HRESULT_FROM_WIN32(ERROR_NOT_FOUND));

  // Unplugged: gone from the list once it is refreshed, and no longer opens.
  m_fake->Detach(kFrameId);
  // The manager goes on answering from the list it has; unplugging alone does not change it.
  EXPECT_EQ(ListDevices(manager).size(), 2u);
  ASSERT_EQ(manager->RefreshDeviceList(), S_OK);
  EXPECT_EQ(ListDevices(manager), std::vector<std::u16string>{u"\\\\?\\usb#vid_1234&pid_0001#PHONE"});
  EXPECT_EQ(OpenFrame(), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
}

// No MTP device can be attached to the machines the tests run on: libmtp
// finds none, and says so within the bound without a word on stderr.
TEST(LibmtpDeviceManager, NoDeviceAttachedAnswersEmptyWithinTheBound) {
  // With a null source the manager falls back to libmtp. The old source is kept so that it can be
  // put back.
  std::shared_ptr<wpd::MtpDeviceSource> previous = wpd::WpdSetDeviceSource(nullptr);
  testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  CComPtr<IPortableDeviceManager> manager;
  ASSERT_EQ(CoCreateInstance(CLSID_PortableDeviceManager, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&manager)), S_OK);
  // Starts at a value other than 0, so the check below proves that the call wrote the count.
  DWORD count = 99;
  ASSERT_EQ(manager->GetDevices(nullptr, &count), S_OK);
  ASSERT_EQ(manager->RefreshDeviceList(), S_OK);
  ASSERT_EQ(manager->GetDevices(nullptr, &count), S_OK);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const std::string said = testing::internal::GetCapturedStderr();
  wpd::WpdSetDeviceSource(previous);

  EXPECT_EQ(count, 0u);
  // Two detections, each bounded.
  EXPECT_LT(elapsed, std::chrono::milliseconds(2 * wpd::kLibmtpDetectBoundMs + 1000));
  EXPECT_EQ(said, "");

  CComPtr<IPortableDevice> device;
  ASSERT_EQ(CoCreateInstance(CLSID_PortableDevice, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&device)), S_OK);
  CComPtr<IPortableDeviceValues> client;
  ASSERT_EQ(WpdCreateValues(&client), S_OK);
  // The null source has to be set again, because the previous one was restored after the timed
  // part. Opening an id that libmtp does not find must fail as not found.
  wpd::WpdSetDeviceSource(nullptr);
  EXPECT_EQ(device->Open(u"\\\\?\\usb#vid_04a9&pid_3301#mtp-1-2", client), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
  wpd::WpdSetDeviceSource(previous);
}

// Global because HungDetect is passed as a plain function and has no argument to carry state.
// g_busLock guards g_released.
std::mutex g_busLock;
std::condition_variable g_busReleased;
bool g_released = false;

// Blocks until the test sets g_released, then reports that no device is attached.
LIBMTP_error_number_t HungDetect(LIBMTP_raw_device_t** devices, int* count) {
  // Printed before the wait, so the noise falls within the time in which stderr must stay quiet.
  std::fprintf(stderr, "noise from the bus\n");
  std::unique_lock<std::mutex> lock(g_busLock);
  // The predicate covers wake-ups without a cause and a release that came before the wait began.
  g_busReleased.wait(lock, [] { return g_released; });
  *devices = nullptr;
  *count = 0;
  return LIBMTP_ERROR_NO_DEVICE_ATTACHED;
}

TEST(LibmtpDeviceManager, HungBusGivesNoDevicesOnceTheBoundIsOver) {
  {
    // Set again at the start, so a repeated run in the same process begins with a hung bus.
    std::lock_guard<std::mutex> lock(g_busLock);
    g_released = false;
  }
  std::shared_ptr<wpd::MtpDeviceSource> previous = wpd::WpdSetDeviceSource(nullptr);
  const wpd::LibmtpRawDetect previousDetect = wpd::SetLibmtpRawDetect(HungDetect);
  testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  CComPtr<IPortableDeviceManager> manager;
  ASSERT_EQ(CoCreateInstance(CLSID_PortableDeviceManager, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&manager)), S_OK);
  DWORD count = 99;
  ASSERT_EQ(manager->GetDevices(nullptr, &count), S_OK);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Written after GetDevices returned. Finding exactly this line in the capture shows both that
  // the noise was dropped and that stderr works again, although the detection is still blocked.
  std::fprintf(stderr, "stderr is back\n");
  const std::string said = testing::internal::GetCapturedStderr();

  EXPECT_EQ(count, 0u);
  // The lower limit, with 100 ms of slack, shows that the call really waited for the bound; the
  // upper one shows that it did not wait for the bus.
  EXPECT_GE(elapsed, std::chrono::milliseconds(wpd::kLibmtpDetectBoundMs - 100));
  EXPECT_LT(elapsed, std::chrono::milliseconds(wpd::kLibmtpDetectBoundMs + 1000));
  EXPECT_EQ(said, "stderr is back\n");

  // The bus answers at last; the detection still running is the one waited on.
  {
    // The flag changes under the lock, so the waiter cannot miss the notification between testing
    // the flag and going to sleep.
    std::lock_guard<std::mutex> lock(g_busLock);
    g_released = true;
  }
  g_busReleased.notify_all();
  // Detect joins the run that was just released, so HungDetect has finished before the previous
  // detect function is put back.
  EXPECT_TRUE(wpd::LibmtpDeviceSource()->Detect().empty());
  wpd::SetLibmtpRawDetect(previousDetect);
  wpd::WpdSetDeviceSource(previous);
}

}  // namespace
