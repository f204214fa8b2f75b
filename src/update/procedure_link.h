#pragma once

#include "bus/bus.h"
#include "common/result_code.h"
#include "update/expected_instrument.h"

namespace vesk {

// Opens a procedure's own link of the kind on which the run identified the
// instrument, and only that kind, so that a second instrument on the other
// kind of link is never reached: USB at the run's device index, or Ethernet
// to the fixed instrument address 192.168.1.100:5000 with a 10 s timeout
// (these do not come from Settings.ini). The caller sets ReplyTimeoutMs
// beforehand. On failure the link is closed again and the result is -1.
ResultCode OpenProcedureBus(Bus& bus, const ExpectedInstrument& instrument);

}  // namespace vesk
