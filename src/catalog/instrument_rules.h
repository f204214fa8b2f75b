#pragma once

#include <cstdint>
#include <string>

#include "catalog/firmware_version.h"

namespace vesk {

// The instrument's rules about firmware versions, as plain predicates: what
// a firmware file may be, which installed firmware refuses an update, and
// what an installed version asks of the procedure. None of them needs a
// link; the procedures ask them before and while they talk to the
// instrument.

// The version a component's file name carries between its last "_" and its
// last "." (after the "_"), read leniently: numbers that are missing or
// unreadable stay 0, and each is a signed 16-bit number as written.
struct FileNameVersion {
  int16_t Major = 0;
  int16_t Minor = 0;
  int16_t Patch = 0;
};
FileNameVersion ReadFileNameVersion(const std::string& path);

// The same version packed as the instrument reports it.
uint32_t PackedFileVersion(const FileNameVersion& file);

// MCU files older than 0.55.26 cannot be written by this program.
bool McuFileEligible(const FileNameVersion& file);

// From 0.55.54 on an MCU file carries its boot loader in its first 16 KiB;
// older files rely on a separate boot image.
bool McuFileCarriesBoot(const FileNameVersion& file);

// The separate boot image beside an MCU file that does not carry its own
// (McuFileCarriesBoot false): RB models 51 to 59 boot from the T-series
// loader "IAP_BOOT_RBT.bin", all others from the K one "IAP_BOOT_RBK.bin".
// A file from 0.55.54 on (minor at least 55 and patch at least 54) is its
// own boot source and gives its own path.
std::string McuBootImagePath(const std::string& path, uint16_t modelCode,
                             const FileNameVersion& file);

// Installed MCU versions 0.55.27 to 0.55.29 must not be updated from here.
bool McuUpdateRefused(const FirmwareVersion& installed);

// An installed MCU older than 0.55.26 has a boot loader that must be
// replaced before the application.
bool McuBootTooOld(const FirmwareVersion& installed);

// Boards running 0.31 to 0.55.39 still carry the 200-ohm resistor that the
// new firmware's power control cannot work with.
bool PowerBoardNeedsChange(const FirmwareVersion& installed);

// The GNSS receiver firmware needs MCU firmware 0.55.32 or later, except
// 0.55.50.
bool McuTakesGnssFirmware(const FirmwareVersion& installed);

// Installed MCU and FPGA firmware with a minor version below 54 is too old
// for this program to update at all.
inline constexpr uint16_t kMinimumMinorVersion = 54;
bool BelowMinimumMinor(const FirmwareVersion& installed);

}  // namespace vesk
