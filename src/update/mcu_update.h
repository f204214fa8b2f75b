#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "bus/bus.h"
#include "common/platform.h"
#include "common/result_code.h"
#include "update/expected_instrument.h"
#include "update/firmware_file.h"

namespace vesk {

// Replaces the instrument's MCU application firmware from `path` (and, when
// the instrument's boot loader is too old, the boot loader first) through its
// in-application-programming mode. Opens and closes a link of its own, of
// the kind on which the run identified `instrument`, and refuses (-301) an
// instrument whose first identity reading names another one. The firmware
// file (and a separate boot image) is read whole before anything on the
// instrument changes; `notice` hears of the bytes read, and `check` may
// refuse a file (-20) before anything on the instrument changes. Over USB,
// blocks the instrument did not acknowledge count as written only when the
// identity read at the end reports the file's version (-21 otherwise).
ResultCode RunMcuUpdate(Platform& host, const ExpectedInstrument& instrument,
                        const std::string& path, const ImageReadNotice& notice = {},
                        const ContentCheck& check = {});

// The flash blocks of one procedure: how many went out, and how many of them
// the instrument did not acknowledge (over USB its reply to each block is
// read, but a refusal does not stop the download).
struct FlashBlockCount {
  size_t Sent = 0;
  size_t Unacknowledged = 0;
};

// Erases the MCU flash and writes `region` as numbered 128-byte blocks, then
// ends the download; `blocks` adds up the blocks sent. Stops between two
// blocks with -25 when the operator aborts the write.
ResultCode FlashDownload(Bus& bus, std::span<const uint8_t> region, FlashBlockCount& blocks);

}  // namespace vesk
