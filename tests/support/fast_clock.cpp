/*
 * Time here runs rate_ times as fast as the host's steady clock, counted from construction: Now
 * stretches real elapsed time, while Pause and RealWaitUntil divide a span on this clock down to
 * the real time to sleep or wait.
 */
#include "support/fast_clock.h"

#include <algorithm>
#include <thread>

namespace vesk::test {

FastClock::FastClock(int rate) : origin_(std::chrono::steady_clock::now()), rate_(rate) {}

Clock::TimePoint FastClock::Now() {
  return origin_ + (std::chrono::steady_clock::now() - origin_) * rate_;
}

void FastClock::Pause(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::nanoseconds>(duration) /
                              rate_);
}

std::chrono::nanoseconds FastClock::RealWaitUntil(TimePoint until) {
  // Rounded up, so that the clock has surely arrived when the wait ends.
  const std::chrono::nanoseconds left = until - Now();
  // Example at rate 20: 41 ns left gives (41 + 19) / 20 = 3 ns, not 2; a deadline already past
  // gives 0.
  return std::max<std::chrono::nanoseconds>((left + std::chrono::nanoseconds(rate_ - 1)) / rate_,
                                            std::chrono::nanoseconds(0));
}

SteadyClock& RealTime() {
  static SteadyClock clock;
  return clock;
}

}  // namespace vesk::test
