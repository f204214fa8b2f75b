#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk::test {

// `size` image bytes for a test to write and then find again: neighbouring
// bytes differ and the sequence does not repeat every 256 bytes (the
// position's high byte is mixed in), so a block sent twice, dropped, shifted
// or out of order shows; `seed` tells two images of one test apart.
inline std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return bytes;
}

}  // namespace vesk::test
