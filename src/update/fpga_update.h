#pragma once

#include <cstdint>
#include <string>

#include "catalog/firmware_image.h"
#include "common/platform.h"
#include "common/result_code.h"
#include "update/expected_instrument.h"
#include "update/firmware_file.h"

namespace vesk {

// The image (kFpgaImageSize, catalog/firmware_image.h) travels in blocks of
// this size.
inline constexpr uint32_t kFpgaPacketSize = 197;

// Writes a new FPGA image (from a raw ".rpd" file or the image inside a jic
// file) into the instrument's configuration flash, then restarts it. Opens
// and closes a link of its own, of the kind on which the run identified
// `instrument`; when the run has its identity, reads it once and refuses
// (-301) another instrument. A file that holds no byte of the image (an
// empty .rpd, a jic that ends before its image) is refused like an
// unreadable one (-20). The file is read once, before the start packet;
// `notice` hears of the bytes read, and `check` may refuse the file (-20)
// before anything of it is sent. Two Ctrl-C stop it between two data blocks
// (-25).
ResultCode RunFpgaUpdate(Platform& host, const ExpectedInstrument& instrument,
                         const std::string& path, const ImageReadNotice& notice = {},
                         const ContentCheck& check = {});

}  // namespace vesk
