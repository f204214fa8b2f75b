#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/platform.h"

namespace vesk {

// Told about each image file a procedure has read, with the bytes it read
// (the whole file; for an FPGA .jic the image region inside it), before any
// of them is sent. The run history hashes exactly these bytes.
using ImageReadNotice =
    std::function<void(const std::string& path, const std::vector<uint8_t>& bytes)>;

// Reads a whole image file once, before anything of it is sent: a regular
// file of at most `limit` bytes (all that `holder` can hold) that does not
// change while it is read. Anything else is nothing, with the reason on
// standard error (a missing file gets no line). `notice` hears of the bytes.
std::optional<std::vector<uint8_t>> LoadImageFile(Platform& host, const std::string& path,
                                                  uint64_t limit, const char* holder,
                                                  const ImageReadNotice& notice);

}  // namespace vesk
