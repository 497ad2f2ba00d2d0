/*
 * Feeds a volume watchdog with direct reports, device-change records and real mounts, and checks
 * what a recording listener hears. With notifiers on, delivery is delayed, so tests first wait for
 * a count and then compare the events by root. Without notifiers the listener has been called by
 * the time the report returns, and tests look at once. Listeners are added before the first
 * report.
 */
#include <ZuVolumeWatchDogEx.h>

#include <win32/unicode.h>
#include <win32/volume.h>

#include <gtest/gtest.h>
#include <mounted_volume.h>
#include <temp_folder.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

struct Heard {
  std::u16string root;
  bool arrived;
  std::chrono::steady_clock::time_point when;
};

// Records arrivals and removals with their time. Callbacks may come on another thread while the
// test reads, so heard_ is touched only under lock_. Remove queries are allowed and leave no
// record.
class Listener : public IZuVolumeWatchDogCallback {
 public:
  void OnVolumeArrived(const ZuString& root) override { Add(root, true); }
  void OnVolumeRemoved(const ZuString& root) override { Add(root, false); }
  bool OnVolumeRemoveQuery(const ZuString&) override { return true; }
  void OnVolumeRemoveQueryFailed(const ZuString&) override {}

  // Returns copies, so the caller can walk the result without the lock while new events are added.
  std::vector<Heard> Of(const std::u16string& root) {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<Heard> out;
    for (const Heard& h : heard_)
      if (h.root == root) out.push_back(h);
    return out;
  }
  // Polls until at least count events are there, so it does not notice surplus ones; callers
  // compare the full list afterwards. It must not hold lock_ itself, because Of takes it and
  // std::mutex is not recursive.
  bool WaitFor(const std::u16string& root, size_t count, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (Of(root).size() < count)
      if (std::chrono::steady_clock::now() > end)
        return false;
      else
        std::this_thread::sleep_for(10ms);
    return true;
  }

 private:
  void Add(const ZuString& root, bool arrived) {
    std::lock_guard<std::mutex> hold(lock_);
    heard_.push_back({root.GetString(), arrived, std::chrono::steady_clock::now()});
  }
  std::mutex lock_;
  std::vector<Heard> heard_;
};

// A clock the test moves.
class ClockedWatchDog : public ZuVolumeWatchDogEx {
 public:
  // Atomic, so that TickNow can read it from whichever thread calls while the test moves it.
  std::atomic<uint64_t> now{100000};

 protected:
  uint64_t TickNow() override { return now; }
};

std::vector<bool> Kinds(const std::vector<Heard>& heard) {
  std::vector<bool> out;
  for (const Heard& h : heard) out.push_back(h.arrived);
  return out;
}

}  // namespace

TEST(ZuVolumeWatchDogEx, RepeatedArrivalsOneToFifteenSecondsApartAreDropped) {
  ClockedWatchDog dog;
  Listener listener;
  dog.AddListener(&listener);
  dog.SetUseNotifiers(true);
  // A gap of 500 ms is too short and one of 20000 ms too long for the repeat to be dropped, while
  // 5000 ms falls inside the range. A removal in between makes the arrival at 5000 count as new.
  struct Case {
    const char16_t* root;
    std::vector<std::pair<uint64_t, bool>> events;  // (clock, arrival)
    std::vector<bool> delivered;
  } cases[] = {
      {u"/v/half/", {{0, true}, {500, true}}, {true, true}},
      {u"/v/five/", {{0, true}, {5000, true}}, {true}},
      {u"/v/twenty/", {{0, true}, {20000, true}}, {true, true}},
      {u"/v/removed/", {{0, true}, {10, false}, {5000, true}}, {true, false, true}},
  };
  for (const Case& c : cases)
    for (const auto& [tick, arrival] : c.events) {
      // The clock jumps back for the next case, from 120000 to 100000 after the third. That does
      // no harm to the results because each case has its own root.
      dog.now = 100000 + tick;
      dog.ReportVolume(ZuString(c.root), arrival);
    }
  for (const Case& c : cases) {
    ASSERT_TRUE(listener.WaitFor(c.root, c.delivered.size(), 3s)) << std::string(c.root, c.root + 4);
    // WaitFor returns as soon as the expected count is reached; this pause gives a surplus event
    // time to show up.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(Kinds(listener.Of(c.root)), c.delivered);
  }
  // The roots of e: and E: are one volume.
  dog.now = 200000;
  dog.ReportVolume(ZuString(u"/v/Case/"), true);
  dog.now = 205000;
  // Five seconds after the first spelling, so it is dropped as a repeat only if case is ignored.
  dog.ReportVolume(ZuString(u"/v/CASE/"), true);
  ASSERT_TRUE(listener.WaitFor(u"/v/Case/", 1, 3s));
  // Real time, not the test's clock: longer than the quiet second, so a wrongly kept report would
  // have been delivered by now.
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(listener.Of(u"/v/CASE/").empty());
}

TEST(ZuVolumeWatchDogEx, ABurstIsHandedOnTogetherAfterAQuietSecond) {
  ZuVolumeWatchDogEx dog;
  Listener listener;
  dog.AddListener(&listener);
  dog.SetUseNotifiers(true);
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last;
  for (int i = 0; i < 3; ++i) {
    if (i) std::this_thread::sleep_for(150ms);
    dog.ReportVolume(ZuString(u"/v/burst/"), true);
    last = std::chrono::steady_clock::now();
  }
  ASSERT_TRUE(listener.WaitFor(u"/v/burst/", 3, 4s));
  const auto heard = listener.Of(u"/v/burst/");
  // The first report is about 300 ms older than the last. Had it run on a delay of its own, it
  // would arrive some 700 ms after the last one and fail here, so a new report must restart the
  // wait.
  for (const Heard& h : heard) EXPECT_GE(h.when - last, 900ms);
  EXPECT_LE(heard.back().when - heard.front().when, 100ms);
  EXPECT_LT(heard.back().when - start, 3s);
  // Without notifiers every report goes out at once.
  ZuVolumeWatchDogEx direct;
  direct.AddListener(&listener);
  direct.ReportVolume(ZuString(u"/v/now/"), false);
  EXPECT_EQ(listener.Of(u"/v/now/").size(), 1u);
  direct.RemoveListener(&listener);
  direct.ReportVolume(ZuString(u"/v/now/"), false);
  EXPECT_EQ(listener.Of(u"/v/now/").size(), 1u);
}

TEST(ZuVolumeWatchDogEx, UnitMasksNameDrivesInSlotOrder) {
  testing_support::TempFolder folder;
  std::system(("mkdir -p '" + folder.Path() + "/proc/self'").c_str());
  std::ofstream table(folder.Path() + "/proc/self/mountinfo");
  // Six entries, /mnt/a to /mnt/f, fill slots 0 to 5, which gives the drive mask 0x3F.
  for (int i = 0; i < 6; ++i)
    table << 40 + i << " 1 0:" << 60 + i << " / /mnt/" << char('a' + i) << " rw - tmpfs t rw\n";
  table.close();
  win32::SetVolumeSystemRoot(folder.Path());
  ASSERT_EQ(GetLogicalDrives(), 0x3Fu);
  ZuVolumeWatchDogEx dog;
  Listener listener;
  dog.AddListener(&listener);
  DEV_BROADCAST_VOLUME record{};
  record.dbcv_size = sizeof(record);
  record.dbcv_devicetype = DBT_DEVTYP_VOLUME;
  // Bits 3 and 5 stand for /mnt/d and /mnt/f. Bit 30 lies beyond the 26 drive letters and must do
  // no harm.
  record.dbcv_unitmask = (1u << 3) | (1u << 5) | (1u << 30);
  dog.OnDeviceChange(DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&record));
  // Removal still knows the roots of slots now free.
  std::ofstream(folder.Path() + "/proc/self/mountinfo") << "";
  dog.OnDeviceChange(DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(&record));
  // The listener records nothing for a query, so the counts below stay at one arrival and one
  // removal per root.
  dog.OnDeviceChange(DBT_DEVICEQUERYREMOVE, reinterpret_cast<LPARAM>(&record));
  // Comes before the fatal checks below, which leave the test at once when they fail.
  win32::SetVolumeSystemRoot("");
  const auto d = listener.Of(u"/mnt/d/"), f = listener.Of(u"/mnt/f/");
  ASSERT_EQ(d.size(), 2u);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_TRUE(d[0].when <= f[0].when);
  EXPECT_TRUE(d[0].arrived && !d[1].arrived);
}

TEST(ZuVolumeWatchDogEx, WatchedDrivesStartAndStop) {
  ZuVolumeWatchDogEx dog;
  // A digit is no drive letter and is ignored; e and E are the same drive.
  dog.WatchDrive(u'1');
  dog.WatchDrive(u'e');
  dog.WatchDrive(u'E');
  EXPECT_TRUE(dog.IsWatched(u'E'));
  EXPECT_FALSE(dog.IsWatched(u'1'));
  EXPECT_EQ(dog.Stop(), ZU_E_INVALID_HANDLE);  // thread mode, no thread
  ASSERT_EQ(dog.Start(), ZU_OK);
  EXPECT_TRUE(dog.IsRunning());
  EXPECT_EQ(dog.Stop(), ZU_OK);
  ASSERT_EQ(dog.Start(), ZU_OK);
  EXPECT_EQ(dog.Stop(), ZU_OK);

  // noThread with the caller's window: that window stays.
  ZuVolumeWatchDogEx outside;
  ZuVolumeWatchDogEx owner;
  ASSERT_EQ(owner.SetNoThread(true), ZU_OK);
  ASSERT_EQ(owner.CreateHiddenWindow(), ZU_OK);
  HWND window = owner.GetWindow();
  ASSERT_EQ(outside.SetNoThread(true), ZU_OK);
  outside.SetOutsideWindow(window);
  ASSERT_EQ(outside.Start(), ZU_OK);
  // A message for a window other than the watchdog's own is answered with -1.
  EXPECT_EQ(outside.HandleMessage(reinterpret_cast<HWND>(0x1234), WM_NULL, 0, 0), -1);
  EXPECT_EQ(outside.Stop(), ZU_OK);
  EXPECT_TRUE(IsWindow(window));
  // The owner created the window itself, so its Stop destroys it, unlike the Stop of the borrower
  // above.
  EXPECT_EQ(owner.Stop(), ZU_OK);
  EXPECT_FALSE(IsWindow(window));
}

// Real mounts: a burst of mounts and unmounts of two volumes gives each
// volume its arrival and removal, in order, handed on after a quiet second.
TEST(ZuVolumeWatchDogEx, MountBurstsReachListenersCoalesced) {
  const std::string why = testing_support::MountSupport();
  if (!why.empty()) GTEST_SKIP() << why;
  ZuVolumeWatchDogEx dog;
  Listener listener;
  dog.AddListener(&listener);
  dog.SetUseNotifiers(true);
  // The watchdog must be running before the first mount, or that arrival would be missed.
  ASSERT_EQ(dog.Start(), ZU_OK);
  testing_support::MountPoint a("burst-a"), b("burst-b");
  std::chrono::steady_clock::time_point last;
  {
    testing_support::TmpfsMount ma(a.Path());
    std::this_thread::sleep_for(100ms);
    testing_support::TmpfsMount mb(b.Path());
    std::this_thread::sleep_for(100ms);
    // Unmounted by hand rather than at the end of the scope, which fixes the order and lets last
    // be taken right after the final event.
    ma.Unmount();
    std::this_thread::sleep_for(100ms);
    mb.Unmount();
    last = std::chrono::steady_clock::now();
  }
  const std::u16string ra = win32::PathFromNative(a.Root()), rb = win32::PathFromNative(b.Root());
  ASSERT_TRUE(listener.WaitFor(ra, 2, 5s));
  ASSERT_TRUE(listener.WaitFor(rb, 2, 5s));
  EXPECT_EQ(Kinds(listener.Of(ra)), (std::vector<bool>{true, false}));
  EXPECT_EQ(Kinds(listener.Of(rb)), (std::vector<bool>{true, false}));
  // The four events are about 100 ms apart, well within the quiet second, so even the arrival of b
  // is held until after the last unmount.
  for (const Heard& h : listener.Of(rb)) EXPECT_GE(h.when - last, 800ms);
  EXPECT_EQ(dog.Stop(), ZU_OK);
}
