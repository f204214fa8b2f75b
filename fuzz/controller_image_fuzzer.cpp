// A controller boot image is a file the operator supplies; it is checked
// before a single byte of it goes to the instrument.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "catalog/controller_image.h"
#include "common/byte_order.h"
#include "fuzz_check.h"

using vesk::fuzz::Require;

// Parses any input as a controller image and, when it is accepted, checks what acceptance
// promises: the image starts with "CY", only normal firmware yields sections, sections follow each
// other without gaps inside the input, and the checksum matches the section words.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  const std::optional<vesk::ControllerImage> image = vesk::ParseControllerImage(bytes);
  if (!image) return 0;
  Require(size >= 2 && data[0] == 'C' && data[1] == 'Y', "a taken image starts with CY");
  if (!image->IsNormalFirmware()) {
    Require(image->Sections.empty(), "only normal firmware is read as sections");
    return 0;
  }
  // The sum wraps modulo 2^32, as uint32_t addition does; for example, the words 0xFFFFFFFF and
  // 0x2 sum to 0x1.
  uint32_t sum = 0;
  // The chain starts after the first 4 bytes, and each section's words lie 8 bytes past the
  // previous end, so the first section's words begin at offset 12.
  const uint8_t* previousEnd = data + 4;
  for (const vesk::ControllerImageSection& section : image->Sections) {
    Require(!section.Words.empty() && section.Words.size() % 4 == 0, "a section holds whole words");
    Require(section.Words.data() == previousEnd + 8,
            "sections follow each other, each after its length and address");
    Require(section.Words.data() + section.Words.size() <= data + size,
            "a section lies inside the image");
    for (size_t at = 0; at < section.Words.size(); at += 4) {
      // Each word is 4 little-endian bytes; the whole-word check above keeps at + 4 inside the
      // section.
      sum += vesk::GetLe32(&section.Words[at]);
    }
    previousEnd = section.Words.data() + section.Words.size();
  }
  Require(image->Checksum == sum, "a taken image's checksum is the sum of its section words");
  return 0;
}
