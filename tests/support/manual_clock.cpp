/*
 * Now is the construction moment plus whatever Advance has added, kept atomic so the test thread
 * may move it while others read; Pause and RealWaitUntil poll every kLookAgain.
 */
#include "support/manual_clock.h"

#include <thread>

namespace vesk::test {

namespace {

// How often a waiter looks at the clock again.
constexpr std::chrono::milliseconds kLookAgain{5};

}  // namespace

ManualClock::ManualClock() : origin_(std::chrono::steady_clock::now()) {}

Clock::TimePoint ManualClock::Now() {
  return origin_ + std::chrono::nanoseconds(advancedNs_.load());
}

void ManualClock::Pause(std::chrono::milliseconds duration) {
  const TimePoint until = Now() + duration;
  while (Now() < until) std::this_thread::sleep_for(kLookAgain);
}

std::chrono::nanoseconds ManualClock::RealWaitUntil(TimePoint until) {
  // A wait still ahead asks for one short look, however far off, so the caller checks Now again.
  return Now() < until ? std::chrono::nanoseconds(kLookAgain) : std::chrono::nanoseconds(0);
}

void ManualClock::Advance(std::chrono::milliseconds duration) {
  advancedNs_ += std::chrono::nanoseconds(duration).count();
}

}  // namespace vesk::test
