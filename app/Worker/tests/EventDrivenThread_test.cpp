#include <EventDrivenThread.h>

#include <win32/sync.h>
#include <win32ui/messages.h>
#include <win32ui/window.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Records the hooks it sees. The worker can be held inside OnThreadStart,
// so that signals are posted before its first wait.
class Recorder : public CEventDrivenThread {
 public:
  explicit Recorder(int own = 2, DWORD timeout = INFINITE) : CEventDrivenThread(own, timeout) {}
  ~Recorder() override { Stop(500); }

  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> g(m_);
    return log_;
  }
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::seconds(5), [&] { return log_.size() >= n; });
  }
  // Waits until the worker has left n of its holding hooks.
  bool WaitLeft(int n) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::seconds(5), [&] { return left_ >= n; });
  }
  void Hold() {
    std::lock_guard<std::mutex> g(m_);
    held_ = true;
  }
  void Release() {
    std::lock_guard<std::mutex> g(m_);
    held_ = false;
    cv_.notify_all();
  }
  int stopAnswer = 0;
  int startWhileRunning = 0;

 protected:
  int OnThreadStart() override {
    Add("start");
    std::unique_lock<std::mutex> g(m_);
    cv_.wait(g, [&] { return !held_; });
    ++left_;
    cv_.notify_all();
    return 0;
  }
  int OnStartWhileRunning() override {
    ++startWhileRunning;
    return 0;
  }
  int OnStopSignalled() override {
    Add("stop");
    return stopAnswer;
  }
  int OnEvent(int index) override {
    Add("event " + std::to_string(index));
    std::unique_lock<std::mutex> g(m_);
    cv_.wait(g, [&] { return !held_; });
    ++left_;
    cv_.notify_all();
    return 0;
  }
  int OnWaitTimeout() override {
    Add("timeout");
    return 0;
  }

 private:
  void Add(const std::string& what) {
    std::lock_guard<std::mutex> g(m_);
    log_.push_back(what);
    cv_.notify_all();
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> log_;
  bool held_ = false;
  int left_ = 0;
};

using Log = std::vector<std::string>;

}  // namespace

TEST(EventDrivenThread, SignalsCollapseAndTheStopComesFirst) {
  Recorder worker;
  EXPECT_EQ(worker.Stop(100), 0);  // idle
  worker.SignalEvent(1);           // ignored: no worker
  worker.Hold();
  ASSERT_TRUE(worker.Start());
  EXPECT_TRUE(worker.IsRunning());
  EXPECT_FALSE(worker.Start());
  EXPECT_EQ(worker.startWhileRunning, 1);
  ASSERT_TRUE(worker.WaitFor(1));
  worker.SignalEvent(0);
  worker.SignalEvent(3);  // out of range for two own events
  worker.SignalEvent(-1);
  worker.SignalEvent(2);
  worker.SignalEvent(2);
  worker.SignalEvent(1);
  worker.Release();
  ASSERT_TRUE(worker.WaitLeft(3));
  // Held inside event 1, the worker gets event 2 and the stop together:
  // the stop goes first, and event 2 stays set.
  worker.stopAnswer = 1;
  worker.Hold();
  worker.SignalEvent(1);
  ASSERT_TRUE(worker.WaitFor(4));
  worker.SignalEvent(2);
  worker.RequestStop();
  worker.Release();
  ASSERT_TRUE(worker.WaitFor(7));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(worker.Log(), (Log{"start", "event 1", "event 2", "event 1", "stop", "start", "event 2"}));
  EXPECT_TRUE(worker.IsRunning());
  worker.stopAnswer = 0;
  EXPECT_NE(worker.Stop(1000), 0);
  EXPECT_FALSE(worker.IsRunning());
  EXPECT_EQ(worker.Log().back(), "stop");
}

TEST(EventDrivenThread, AWorkerThatEndedByItselfCanStartAgain) {
  Recorder worker(1, 20);
  ASSERT_TRUE(worker.Start());
  ASSERT_TRUE(worker.WaitFor(2));
  EXPECT_EQ(worker.Log()[1], "timeout");
  worker.RequestStop();
  for (int i = 0; i < 500 && worker.IsRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_FALSE(worker.IsRunning());
  // Not taken for a running worker: a new one starts.
  ASSERT_TRUE(worker.Start());
  EXPECT_EQ(worker.startWhileRunning, 0);
  EXPECT_NE(worker.Stop(1000), 0);
}

namespace {

// A worker that sends a message to a window of the thread that stops it,
// as the job manager does to its dialog.
class Sender : public CEventDrivenThread {
 public:
  explicit Sender(HWND window) : CEventDrivenThread(1, INFINITE), window_(window) {}
  ~Sender() override { Stop(500); }
  LRESULT answer = 0;

 protected:
  int OnStopSignalled() override {
    answer = SendMessageW(window_, WM_APP + 1, 0, 0);
    return 0;
  }
  int OnEvent(int) override { return 0; }

 private:
  HWND window_;
};

LRESULT CALLBACK AnswerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_APP + 1) return 42;
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Blocks until the stop is forced, as a copy or a wait that the derived
// class cancels does.
class Stubborn : public CEventDrivenThread {
 public:
  Stubborn() : CEventDrivenThread(1, INFINITE) {}
  ~Stubborn() override { Stop(100); }
  std::atomic<int> forcedCalls{0};
  std::atomic<bool> leftOnForce{false};

 protected:
  int OnStopSignalled() override {
    while (!IsStopForced() && !cancel_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    leftOnForce = cancel_.load();
    return 0;
  }
  void OnForcedStop() override {
    ++forcedCalls;
    cancel_ = true;
  }
  int OnEvent(int) override { return 0; }

 private:
  std::atomic<bool> cancel_{false};
};

}  // namespace

TEST(EventDrivenThread, StopPumpsForAWorkerSendingToTheStoppingThread) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = AnswerProc;
  wc.lpszClassName = u"EventDrivenThreadTest";
  ASSERT_NE(RegisterClassW(&wc), 0);
  HWND window =
      CreateWindowExW(0, u"EventDrivenThreadTest", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  {
    Sender worker(window);
    ASSERT_TRUE(worker.Start());
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_NE(worker.Stop(5000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_EQ(worker.answer, 42);
  }
  DestroyWindow(window);
  UnregisterClassW(u"EventDrivenThreadTest", nullptr);
}

TEST(EventDrivenThread, AStopOutOfTimeIsForcedAndTheWorkerLeaves) {
  Stubborn worker;
  ASSERT_TRUE(worker.Start());
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_NE(worker.Stop(100), 0);
  const auto spent = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(spent, std::chrono::milliseconds(90));
  EXPECT_LT(spent, std::chrono::milliseconds(1000));
  EXPECT_EQ(worker.forcedCalls, 1);
  EXPECT_TRUE(worker.leftOnForce);
  EXPECT_TRUE(worker.IsStopForced());
  EXPECT_FALSE(worker.IsRunning());
  // A new start is a fresh worker, not a forced one.
  ASSERT_TRUE(worker.Start());
  EXPECT_FALSE(worker.IsStopForced());
}
