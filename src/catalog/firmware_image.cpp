#include "catalog/firmware_image.h"

#include "catalog/instrument_rules.h"

namespace vesk {

namespace {

constexpr uint8_t kErasedFlash = 0xFF;
constexpr uint8_t kJicFill = 0x00;  // a .jic region the file does not have stays zero

// Header lengths of the GNSS images: the Z family's, and every other's from
// version 1.15 on (older ones have none).
constexpr uint32_t kZFamilyHeader = 0x3000;
constexpr uint32_t kHeader = 0x2800;

}  // namespace

std::optional<McuImageRegions> SplitMcuImage(std::span<const uint8_t> image, bool carriesBoot) {
  if (!carriesBoot) return McuImageRegions{{}, image};
  if (image.size() < kEmbeddedBootSize) return std::nullopt;
  return McuImageRegions{image.first(kEmbeddedBootSize), image.subspan(kEmbeddedBootSize)};
}

bool IsRawFpgaImage(const std::string& path) {
  const size_t slash = path.rfind('/');
  return path.find(".rpd", slash == std::string::npos ? 0 : slash + 1) != std::string::npos;
}

void PadFpgaImage(std::vector<uint8_t>& image, bool raw) {
  image.resize(kFpgaImageSize, raw ? kErasedFlash : kJicFill);
}

bool IsZFamilyGnssImage(const std::string& path) {
  size_t underscore = path.rfind('_');
  return underscore != std::string::npos && underscore > 0 && path[underscore - 1] == 'Z';
}

uint32_t GnssHeaderSkip(const std::string& path) {
  if (IsZFamilyGnssImage(path)) return kZFamilyHeader;
  // A name without a readable version counts its missing numbers as 0.
  const FileNameVersion version = ReadFileNameVersion(path);
  return (version.Major == 1 && version.Minor <= 14) ? 0 : kHeader;
}

std::optional<std::span<const uint8_t>> GnssImageBody(std::span<const uint8_t> file,
                                                      uint32_t skip) {
  if (file.size() <= skip) return std::nullopt;
  return file.subspan(skip);
}

}  // namespace vesk
