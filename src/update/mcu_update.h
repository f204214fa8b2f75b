#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "bus/bus.h"
#include "common/platform.h"
#include "common/result_code.h"
#include "update/firmware_file.h"

namespace vesk {

// Replaces the instrument's MCU application firmware from `path` (and, when
// the instrument's boot loader is too old, the boot loader first) through its
// in-application-programming mode. Opens and closes a link of its own. The
// firmware file (and a separate boot image) is read whole before anything
// on the instrument changes; `notice` hears of the bytes read.
ResultCode RunMcuUpdate(Platform& host, int32_t deviceIndex, const std::string& path,
                        const ImageReadNotice& notice = {});

// Erases the MCU flash and writes `region` as numbered 128-byte blocks, then
// ends the download. Stops between two blocks with -25 when the operator
// aborts the write.
ResultCode FlashDownload(Bus& bus, std::span<const uint8_t> region);

}  // namespace vesk
