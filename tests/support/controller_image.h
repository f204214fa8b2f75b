#pragma once

#include <cstdint>
#include <vector>

#include "common/byte_order.h"

namespace vesk::test {

// A well-formed normal-firmware FX3 image (type 0xB0): "CY", one section of
// `words` words loaded at 0x40000000 (word i is seed + i * 2654435761), the
// zero-length section that names the entry point, and the checksum of all
// section words.
inline std::vector<uint8_t> ControllerImage(uint32_t words, uint32_t seed) {
  std::vector<uint8_t> image = {'C', 'Y', 0x1C, 0xB0};
  auto put = [&image](uint32_t word) {
    image.resize(image.size() + 4);
    PutLe32(&image[image.size() - 4], word);
  };
  put(words);
  put(0x40000000);
  uint32_t sum = 0;
  for (uint32_t i = 0; i < words; ++i) {
    put(seed + i * 2654435761u);
    sum += seed + i * 2654435761u;
  }
  put(0);
  put(0x40000100);
  put(sum);
  return image;
}

}  // namespace vesk::test
