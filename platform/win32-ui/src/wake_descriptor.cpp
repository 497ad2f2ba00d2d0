/*
 * Makes one epoll descriptor readable while its eventfd holds a count or its timerfd has expired.
 * Drain clears the eventfd alone; an expired timer stays readable until ArmTimer sets it again.
 */
#include "wake_descriptor.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>

namespace win32ui {

std::unique_ptr<WakeDescriptor> WakeDescriptor::Make() {
  std::unique_ptr<WakeDescriptor> d(new WakeDescriptor);
  d->epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  d->event_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  d->timer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  // On any failure the destructor of d closes whichever descriptors were opened, as the others are
  // still negative.
  if (d->epoll_ < 0 || d->event_ < 0 || d->timer_ < 0) return nullptr;
  for (int fd : {d->event_, d->timer_}) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (::epoll_ctl(d->epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) return nullptr;
  }
  return d;
}

WakeDescriptor::~WakeDescriptor() {
  for (int fd : {epoll_, event_, timer_}) {
    if (fd >= 0) ::close(fd);
  }
}

void WakeDescriptor::Raise() {
  const uint64_t one = 1;
  // A full counter is still readable, which is all that matters.
  [[maybe_unused]] ssize_t n = ::write(event_, &one, sizeof one);
}

void WakeDescriptor::Drain() {
  uint64_t value = 0;
  // One read takes the whole count, so a single Drain clears several Raises; with no count the
  // non-blocking read returns at once.
  [[maybe_unused]] ssize_t n = ::read(event_, &value, sizeof value);
}

void WakeDescriptor::ArmTimer(bool armed, std::chrono::steady_clock::time_point due) {
  itimerspec timer{};
  if (armed) {
    // steady_clock is CLOCK_MONOTONIC here; a time in the past fires at once.
    int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(due.time_since_epoch()).count();
    // An all-zero it_value would disarm the timer instead of firing it.
    if (ns <= 0) ns = 1;
    timer.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
    timer.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
  }
  ::timerfd_settime(timer_, TFD_TIMER_ABSTIME, &timer, nullptr);
}

}  // namespace win32ui
