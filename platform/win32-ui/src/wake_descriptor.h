// The descriptor of the loop hook: an epoll descriptor over an eventfd (new
// input) and a timerfd (the next timer due), so one descriptor becomes
// readable for both.
#pragma once

#include <chrono>
#include <memory>

namespace win32ui {

class WakeDescriptor {
 public:
  static std::unique_ptr<WakeDescriptor> Make();
  ~WakeDescriptor();
  WakeDescriptor(const WakeDescriptor&) = delete;
  WakeDescriptor& operator=(const WakeDescriptor&) = delete;

  int Fd() const { return epoll_; }
  void Raise();
  void Drain();
  // Readable from `due` on; disarmed when `armed` is false.
  void ArmTimer(bool armed, std::chrono::steady_clock::time_point due);

 private:
  WakeDescriptor() = default;
  int epoll_ = -1;
  int event_ = -1;
  int timer_ = -1;
};

}  // namespace win32ui
