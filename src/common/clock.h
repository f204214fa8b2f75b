#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

namespace vesk {

// The time every deadline and wait of the updater is measured in: the
// procedures' pauses, the Ethernet link's connect, read and write deadlines,
// the network services' listening windows and answer waits, and the
// instrument simulator's delays. The programs pass the host's steady clock
// (SteadyClock, or SystemPlatform, which is one); a test passes a clock of
// its own, so that the instrument's ten-second deadlines pass in a fraction
// of that while still passing in the order they would in real time.
//
// A deadline is a point on this clock. Code that waits in the kernel for a
// socket (poll(), an asio timer) cannot block on this clock directly: it
// blocks for at most RealWaitUntil(deadline) of real time (less when the
// socket becomes ready first), then looks at Now() again and, when the
// deadline has not been reached, asks again.
class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;

  // The current time; never goes back. Safe to call from any thread.
  virtual TimePoint Now() = 0;

  // Blocks the calling thread for `duration` of this clock. Every wait of a
  // procedure goes through here; it may be called from the controller
  // writer's thread.
  virtual void Pause(std::chrono::milliseconds duration) = 0;

  // The real time the calling thread may spend blocked in the kernel before
  // this clock may have reached `until`; zero once it has. Safe to call from
  // any thread.
  virtual std::chrono::nanoseconds RealWaitUntil(TimePoint until) = 0;
};

// The host's monotonic clock with real sleeps.
class SteadyClock final : public Clock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  void Pause(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
  std::chrono::nanoseconds RealWaitUntil(TimePoint until) override {
    return std::max<std::chrono::nanoseconds>(until - Now(), std::chrono::nanoseconds(0));
  }
};

}  // namespace vesk
