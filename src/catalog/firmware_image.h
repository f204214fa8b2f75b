#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vesk {

// How the bytes of a firmware file become what the instrument is sent, by
// component. None of this needs a link: the procedures apply it to the
// bytes they read once.

// MCU: a file that carries its boot loader (McuFileCarriesBoot) holds it in
// its first 16 KiB, the application after it; any other file is all
// application, its boot coming from a separate image.
inline constexpr size_t kEmbeddedBootSize = 0x4000;
struct McuImageRegions {
  std::span<const uint8_t> Boot;  // empty when the boot comes from elsewhere
  std::span<const uint8_t> Application;
};
// Nothing when a file that must carry its boot is shorter than it.
std::optional<McuImageRegions> SplitMcuImage(std::span<const uint8_t> image, bool carriesBoot);

// FPGA: the configuration flash takes a 3932160-byte image. A raw image
// (".rpd" in the file name, the folders above it not counted) is the image
// itself; any other file is a .jic file whose image starts 4 MiB + 160
// bytes in. The flash gets the image padded to its full size: a raw image
// with the flash's erased value 0xFF, a .jic image with zeros.
inline constexpr uint32_t kFpgaImageSize = 3932160;
inline constexpr uint64_t kJicImageOffset = 4194464;
bool IsRawFpgaImage(const std::string& path);
void PadFpgaImage(std::vector<uint8_t>& image, bool raw);

// GNSS: the family is marked by the character before the last "_" of the
// path ("Z" for the GNSSZ family); the leading bytes the receiver must not
// get depend on the family and the version in the name. The body is what
// follows them; nothing when the file holds no more than its header.
bool IsZFamilyGnssImage(const std::string& path);
uint32_t GnssHeaderSkip(const std::string& path);
std::optional<std::span<const uint8_t>> GnssImageBody(std::span<const uint8_t> file, uint32_t skip);

}  // namespace vesk
