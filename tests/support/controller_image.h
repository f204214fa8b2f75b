#pragma once

#include <cstdint>
#include <vector>

#include "common/byte_order.h"

namespace vesk::test {

// An FX3 controller image: "CY", the control byte, the image type, then each
// section as its length in words, its load address (0x40000000) and its
// words, the zero-length section that names the entry point, and the
// checksum of all section words (off by `checksumDelta`, to damage it).
inline std::vector<uint8_t> ControllerImageOf(uint8_t type,
                                              const std::vector<std::vector<uint32_t>>& sections,
                                              uint32_t checksumDelta = 0) {
  std::vector<uint8_t> image = {'C', 'Y', 0x1C, type};
  auto put = [&image](uint32_t word) {
    image.resize(image.size() + 4);
    PutLe32(&image[image.size() - 4], word);
  };
  uint32_t sum = 0;
  for (const auto& section : sections) {
    put(static_cast<uint32_t>(section.size()));
    put(0x40000000);
    for (uint32_t word : section) {
      put(word);
      sum += word;
    }
  }
  put(0);
  put(0x40000100);  // entry point
  put(sum + checksumDelta);
  return image;
}

// A well-formed normal-firmware image (type 0xB0) of one section of `words`
// words (word i is seed + i * 2654435761): 24 + 4 * words bytes.
inline std::vector<uint8_t> ControllerImage(uint32_t words, uint32_t seed) {
  std::vector<uint32_t> section(words);
  for (uint32_t i = 0; i < words; ++i) section[i] = seed + i * 2654435761u;
  return ControllerImageOf(0xB0, {section});
}

}  // namespace vesk::test
