#pragma once

#include "bus/bus.h"
#include "common/result_code.h"

namespace vesk {

// The stretch during which a Bus may be open: from its construction (before
// or after OpenBus) until Close() or the end of the scope, whichever comes
// first, the Bus is closed exactly once on every path. For a Bus that
// outlives the session, such as the program's own.
class LinkSession {
 public:
  explicit LinkSession(Bus& bus) : bus_(bus) {}
  // A close at the end of the scope has no one left to tell its result to;
  // what matters is that the instrument's link is released.
  ~LinkSession() {
    if (!closed_) (void)CloseBus(bus_);
  }
  LinkSession(const LinkSession&) = delete;
  LinkSession& operator=(const LinkSession&) = delete;

  // Closes the link now and gives the close's result; later calls and the
  // end of the scope do nothing more (0).
  ResultCode Close() {
    if (closed_) return kResultOk;
    closed_ = true;
    return CloseBus(bus_);
  }

 private:
  Bus& bus_;
  bool closed_ = false;
};

}  // namespace vesk
