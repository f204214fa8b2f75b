#pragma once

#include <atomic>
#include <chrono>

#include "common/clock.h"

namespace vesk::test {

// Time that passes only when the test moves it (Advance): a simulated
// instrument on this clock makes its late reply, or ends its restart, at the
// moment the test chooses, whatever the machine's load. A thread waiting in
// the kernel for a point on this clock looks at it again every few
// milliseconds, so a wait the test has moved past ends soon after.
class ManualClock : public Clock {
 public:
  ManualClock();

  TimePoint Now() override;
  // Returns once the test has moved the clock `duration` further.
  void Pause(std::chrono::milliseconds duration) override;
  std::chrono::nanoseconds RealWaitUntil(TimePoint until) override;

  void Advance(std::chrono::milliseconds duration);

 private:
  const TimePoint origin_;
  std::atomic<int64_t> advancedNs_{0};
};

}  // namespace vesk::test
