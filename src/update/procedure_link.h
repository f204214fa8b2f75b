#pragma once

#include <cstdint>
#include <optional>

#include "bus/bus.h"
#include "common/platform.h"
#include "common/result_code.h"
#include "update/expected_instrument.h"
#include "update/image_write_scope.h"

namespace vesk {

// Opens a procedure's own link of the kind on which the run identified the
// instrument, and only that kind, so that a second instrument on the other
// kind of link is never reached: USB at the run's device index, or Ethernet
// to the fixed instrument address 192.168.1.100:5000 with a 10 s timeout
// (these do not come from Settings.ini). The caller sets ReplyTimeoutMs
// beforehand. On failure the link is closed again and the result is -1.
ResultCode OpenProcedureBus(Bus& bus, const ExpectedInstrument& instrument);

// A component procedure's own link for the procedure's duration: opened by
// Open, closed by Close or, on every other path, when the procedure returns.
// The image write it marks (BeginImageWrite) lasts until the link is
// closed, so that an operator's abort takes effect only once the instrument
// has been let go.
class ProcedureLink {
 public:
  ProcedureLink(Platform& host, uint32_t replyTimeoutMs);
  ~ProcedureLink();
  ProcedureLink(const ProcedureLink&) = delete;
  ProcedureLink& operator=(const ProcedureLink&) = delete;

  // OpenProcedureBus on this link; 0 or -1 (the link closed again).
  ResultCode Open(const ExpectedInstrument& instrument);

  // From now until the link is closed the instrument's memory may be written.
  void BeginImageWrite();

  // Closes the link now and ends the image write; the close's result. Later
  // calls and the end of the procedure close nothing more (0).
  ResultCode Close();

  Bus& Link() { return bus_; }

 private:
  Bus bus_;
  bool open_ = false;
  std::optional<ImageWriteScope> writing_;  // ends after the link is closed
};

}  // namespace vesk
