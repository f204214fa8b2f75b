#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vesk {

// A USB controller (FX3) boot image, as the controller takes it: the
// signature "CY", a control byte, the image type, then for the normal
// firmware type a list of sections (each its length in 32-bit words, its
// load address and its words), ended by a zero-length section whose address
// is the entry point, and the checksum of every section word. Images of
// another type are written as they are; only their signature is checked.
// The version of an image is not in its bytes but in its file name
// (ReadImageVersion).
inline constexpr uint8_t kControllerNormalFirmware = 0xB0;

struct ControllerImageSection {
  uint32_t LoadAddress = 0;
  std::span<const uint8_t> Words;  // the section's words as stored, four bytes each
};

struct ControllerImage {
  // Bytes 2 and 3; absent in an image that ends before them.
  std::optional<uint8_t> Control;
  std::optional<uint8_t> Type;
  // Normal firmware only (empty and 0 otherwise): the sections in file
  // order, viewing the bytes the image was parsed from, the entry point and
  // the stored checksum, which equals the 32-bit sum of all section words.
  std::vector<ControllerImageSection> Sections;
  uint32_t EntryPoint = 0;
  uint32_t Checksum = 0;

  bool IsNormalFirmware() const { return Type == kControllerNormalFirmware; }
};

// The image in `bytes`, or nothing when the controller must not be sent it
// (the program then refuses it as unsigned, -310): no "CY" signature, or a
// normal firmware image whose sections run past its end, whose checksum is
// missing, or whose checksum does not match its section words.
std::optional<ControllerImage> ParseControllerImage(std::span<const uint8_t> bytes);

}  // namespace vesk
