#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace vesk {

// Judges the bytes of a file that was read to be sent to the instrument (the
// whole file, as read once), before any of them is sent. True lets them go;
// false refuses the file, and the check has already said why on standard
// error. An empty check lets every file go.
using ContentCheck = std::function<bool(const std::string& path, std::span<const uint8_t> bytes)>;

}  // namespace vesk
