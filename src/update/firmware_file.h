#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/content_check.h"
#include "common/platform.h"
#include "common/regular_file.h"

namespace vesk {

// Told about each image file a procedure has read, with the bytes it read
// (the whole file; for an FPGA .jic the image region inside it), before any
// of them is sent. The run history hashes exactly these bytes.
using ImageReadNotice =
    std::function<void(const std::string& path, const std::vector<uint8_t>& bytes)>;

// Reads a whole image file once, before anything of it is sent: a regular
// file of at most `limit` bytes (all that `holder` can hold) that does not
// change while it is read. Anything else is nothing, with the reason on
// standard error (a missing file gets no line). `notice` hears of the bytes;
// then `check` may refuse them (nothing).
std::optional<std::vector<uint8_t>> LoadImageFile(Platform& host, const std::string& path,
                                                  uint64_t limit, const char* holder,
                                                  const ImageReadNotice& notice,
                                                  const ContentCheck& check = {});

// The `size` bytes at `offset` of a file that wraps an image (fewer when the
// file ends first), read once: Bytes hold them and Size is the file's length.
// Without a check only that region is read; with one the whole file is read
// (at most `fileLimit` bytes, all that `holder` can hold) so that `check`
// judges the file's bytes, and the region is taken from them. Nothing, with
// the reason on standard error, when the file cannot be used or the check
// refuses it. The notice is the caller's: it hears of the region.
std::optional<FileRead> LoadImageRegion(Platform& host, const std::string& path, uint64_t offset,
                                        uint64_t size, uint64_t fileLimit, const char* holder,
                                        const ContentCheck& check);

}  // namespace vesk
