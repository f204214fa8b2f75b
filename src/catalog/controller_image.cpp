/*
 * Checks a controller boot image's "CY" signature and, for normal firmware only, walks its section
 * list to the zero-length terminator, keeping each section as a view into the input and checking
 * the stored checksum against the section words.
 */
#include "catalog/controller_image.h"

#include "common/byte_order.h"

namespace vesk {

namespace {

constexpr uint8_t kSignature[] = {'C', 'Y'};
constexpr size_t kControlOffset = 2;
constexpr size_t kTypeOffset = 3;
constexpr size_t kHeaderSize = 4;  // signature, control byte, image type
constexpr size_t kWordSize = 4;
constexpr size_t kSectionHeadSize = 2 * kWordSize;  // length in words, load address

}  // namespace

std::optional<ControllerImage> ParseControllerImage(std::span<const uint8_t> bytes) {
  if (bytes.size() < sizeof kSignature || bytes[0] != kSignature[0] || bytes[1] != kSignature[1]) {
    return std::nullopt;
  }
  ControllerImage image;
  if (bytes.size() > kControlOffset) image.Control = bytes[kControlOffset];
  if (bytes.size() > kTypeOffset) image.Type = bytes[kTypeOffset];
  // Any other type, or an image too short to have one, returns with only its signature checked.
  if (!image.IsNormalFirmware()) return image;

  size_t at = kHeaderSize;
  uint32_t sum = 0;
  for (;;) {
    // at never passes the end, so these size differences cannot underflow.
    if (bytes.size() - at < kSectionHeadSize) return std::nullopt;
    const uint64_t words = GetLe32(&bytes[at]);
    const uint32_t address = GetLe32(&bytes[at + kWordSize]);
    at += kSectionHeadSize;
    if (words == 0) {  // the end of the list names the entry point
      image.EntryPoint = address;
      break;
    }
    // Room is compared in words, so the byte length is formed only once it fits.
    if ((bytes.size() - at) / kWordSize < words) return std::nullopt;
    const size_t length = static_cast<size_t>(words) * kWordSize;
    image.Sections.push_back({address, bytes.subspan(at, length)});
    // sum wraps modulo 2^32, like the stored 32-bit checksum.
    for (size_t word = 0; word < length; word += kWordSize) sum += GetLe32(&bytes[at + word]);
    at += length;
  }
  if (bytes.size() - at < kWordSize) return std::nullopt;
  image.Checksum = GetLe32(&bytes[at]);
  if (image.Checksum != sum) return std::nullopt;
  return image;
}

}  // namespace vesk
