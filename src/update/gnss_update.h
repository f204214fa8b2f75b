#pragma once

#include <cstdint>
#include <string>

#include "catalog/firmware_image.h"  // GnssHeaderSkip: the header the receiver never gets
#include "common/platform.h"
#include "common/result_code.h"
#include "update/expected_instrument.h"
#include "update/firmware_file.h"

namespace vesk {

// Writes new firmware into the instrument's GNSS receiver. Opens and closes
// a link of its own, of the kind on which the run identified `instrument`,
// and refuses (-301) an instrument whose identity names another one. The
// file is read once, before the receiver is probed; `notice` hears of the
// bytes read, and `check` may refuse the file (-20) before anything of it is
// sent. Two Ctrl-C stop it between two packets (-25).
ResultCode RunGnssUpdate(Platform& host, const ExpectedInstrument& instrument,
                         const std::string& path, const ImageReadNotice& notice = {},
                         const ContentCheck& check = {});

}  // namespace vesk
