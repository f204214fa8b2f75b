#pragma once

#include <chrono>

#include "common/clock.h"

namespace vesk::test {

// How much faster than real time the tests that wait out the instrument's
// deadlines let time pass: a 10-second reply deadline passes in half a
// second. Every party of such a test (the updater's link through its
// platform, the simulated instrument) runs at this rate, so deadlines and
// delays pass in the order they would in real time, with the margins
// between them shrunk by this factor: a reply meant to be late is made late
// by a whole deadline, never by a hair.
inline constexpr int kFastTimeRate = 20;

// Time that passes `rate` times as fast as real time from the moment the
// clock is made. Pause sleeps for the real share of the pause, and a wait in
// the kernel is told the real share of what is left.
class FastClock : public Clock {
 public:
  explicit FastClock(int rate = kFastTimeRate);

  TimePoint Now() override;
  void Pause(std::chrono::milliseconds duration) override;
  std::chrono::nanoseconds RealWaitUntil(TimePoint until) override;

  int Rate() const { return rate_; }

 private:
  std::chrono::steady_clock::time_point origin_;
  int rate_;
};

// The host's steady clock, for the simulated instruments of tests that wait
// out no deadline.
SteadyClock& RealTime();

}  // namespace vesk::test
