#pragma once

#include "app/program.h"
#include "common/result_code.h"

namespace vesk {

// After the components (--verify or --report): when any component was
// attempted, reads the instrument's identity once more through a fresh link
// of the kind the run identified it on, as a procedure opens one, and
// compares the MCU and FPGA versions with the images written. Each written
// component is recorded as confirmed or not, with the version the instrument
// reports, and the history gains the versions read. Under --verify prints a
// line per written MCU or FPGA image, e.g.
//   MCU firmware written, but the instrument reports 0.55.56
// Returns -10032 when a written image is not confirmed, else 0.
ResultCode VerifyWrittenFirmware(Program& program);

}  // namespace vesk
