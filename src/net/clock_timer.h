#pragma once

#include <asio.hpp>
#include <chrono>
#include <functional>
#include <utility>

#include "common/clock.h"

namespace vesk {

// An asio timer whose expiry is a point on a Clock rather than on the host's
// steady clock: it is armed for the real time the clock allows
// (Clock::RealWaitUntil) and armed again, each time it fires, until the
// clock has reached the expiry. With the program's steady clock that is one
// ordinary timer wait.
class ClockTimer {
 public:
  using Handler = std::function<void(const asio::error_code&)>;

  ClockTimer(asio::io_context& io, Clock& clock) : timer_(io), clock_(clock) {}

  // Calls `handler` once: without an error when `duration` has passed on the
  // clock, with asio::error::operation_aborted when Cancel came first. One
  // wait at a time.
  void AsyncWaitFor(std::chrono::milliseconds duration, Handler handler) {
    until_ = clock_.Now() + duration;
    cancelled_ = false;
    Arm(std::move(handler));
  }

  // Ends the pending wait; its handler runs with operation_aborted.
  void Cancel() {
    cancelled_ = true;
    timer_.cancel();
  }

 private:
  void Arm(Handler handler) {
    timer_.expires_after(clock_.RealWaitUntil(until_));
    timer_.async_wait([this, handler = std::move(handler)](const asio::error_code& error) mutable {
      if (cancelled_) {
        handler(asio::error::operation_aborted);
      } else if (!error && clock_.Now() < until_) {
        Arm(std::move(handler));
      } else {
        handler(error);
      }
    });
  }

  asio::steady_timer timer_;
  Clock& clock_;
  Clock::TimePoint until_{};
  bool cancelled_ = false;
};

}  // namespace vesk
