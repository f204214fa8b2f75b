/*
 * Reads a version from a firmware file's name and answers fixed version thresholds as stateless
 * predicates. Each predicate compares the Major, Minor and Patch fields directly.
 */
#include "catalog/instrument_rules.h"

#include <cstdio>

namespace vesk {

namespace {

// RB models whose boot loader is the T-series one.
constexpr uint16_t kFirstTSeriesModel = 51;
constexpr uint16_t kLastTSeriesModel = 59;

}  // namespace

FileNameVersion ReadFileNameVersion(const std::string& path) {
  FileNameVersion version;
  // For "T70_R4_0.55.56.bin" the text between the last "_" and the last "." is "0.55.56".
  size_t underscore = path.rfind('_');
  size_t dot = path.rfind('.');
  if (underscore == std::string::npos) return version;
  // When no "." follows the last "_", the rest of the name is used, so "boot_3" gives 3.0.0.
  std::string text = path.substr(underscore + 1, dot == std::string::npos || dot < underscore
                                                     ? std::string::npos
                                                     : dot - underscore - 1);
  // sscanf stops at the first number it cannot read; the rest stay 0.
  std::sscanf(text.c_str(), "%hd.%hd.%hd", &version.Major, &version.Minor, &version.Patch);
  return version;
}

uint32_t PackedFileVersion(const FileNameVersion& file) {
  // A negative number wraps in the cast, so -1 becomes 65535.
  return PackVersion(static_cast<uint16_t>(file.Major), static_cast<uint16_t>(file.Minor),
                     static_cast<uint16_t>(file.Patch));
}

bool McuFileEligible(const FileNameVersion& v) {
  // 0.55.25 is refused and 0.55.26 accepted; any non-zero major passes.
  return !(v.Major == 0 && (v.Minor < 55 || (v.Minor == 55 && v.Patch < 26)));
}

bool McuFileCarriesBoot(const FileNameVersion& v) {
  // Major is not looked at: 0.56.0 gives true and 0.55.53 false.
  return v.Minor > 55 || (v.Minor == 55 && v.Patch >= 54);
}

std::string McuBootImagePath(const std::string& path, uint16_t modelCode,
                             const FileNameVersion& v) {
  // Both bounds must hold, so 0.56.10 still takes the separate boot image.
  if (v.Minor >= 55 && v.Patch >= 54) return path;
  const char* name = (modelCode >= kFirstTSeriesModel && modelCode <= kLastTSeriesModel)
                         ? "IAP_BOOT_RBT.bin"
                         : "IAP_BOOT_RBK.bin";
  size_t slash = path.rfind('/');
  // Without a "/" only the boot image's bare name is returned.
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + name;
}

bool McuUpdateRefused(const FirmwareVersion& v) {
  return v.Major == 0 && v.Minor == 55 && v.Patch >= 27 && v.Patch <= 29;
}

bool McuBootTooOld(const FirmwareVersion& v) {
  return v.Major == 0 && (v.Minor < 55 || (v.Minor == 55 && v.Patch < 26));
}

bool PowerBoardNeedsChange(const FirmwareVersion& v) {
  // Covers every patch of minors 31 to 54, and 0.55.0 to 0.55.39.
  return v.Major == 0 && ((v.Minor >= 31 && v.Minor <= 54) || (v.Minor == 55 && v.Patch < 40));
}

bool McuTakesGnssFirmware(const FirmwareVersion& v) {
  // Any non-zero major qualifies, whatever its minor and patch.
  return v.Major != 0 || v.Minor > 55 || (v.Minor == 55 && v.Patch >= 32 && v.Patch != 50);
}

// Major is ignored, so 1.10.0 also counts as too old.
bool BelowMinimumMinor(const FirmwareVersion& v) { return v.Minor < kMinimumMinorVersion; }

}  // namespace vesk
