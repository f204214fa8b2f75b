#pragma once

#include <cstdint>

// The largest file of each kind that the program reads, in one place. An
// image larger than the part of the instrument that receives it cannot be
// meant for it: it is refused before anything is sent and before memory is
// taken for it, with one line on standard error naming the file and its
// size, and the component fails as for a file that cannot be opened (-20).
// Every size is 64-bit from the file system to the wire.

namespace vesk {

// USB controller (FX3) image: the download request 0xF0 addresses the
// controller's memory as 64 KiB pages numbered 0 to 7 in its value field, so
// 8 x 64 KiB is all it can place (the FX3 has 512 KiB of system memory); a
// ninth page would wrap to page 0 and overwrite the image's header.
inline constexpr uint64_t kControllerImageLimit = 8 * 65536;

// FPGA raw image (.rpd): the instrument's FPGA application region takes
// exactly 3932160 bytes (shorter images are padded with 0xFF, the erased
// flash value). A .jic file wraps the image: only the 3932160 bytes at its
// offset 4194464 are read, whatever the wrapper's length.
inline constexpr uint64_t kFpgaRawImageLimit = 3932160;

// FPGA .jic file read whole, as it is when data/SHA256SUMS lists its digest
// (the digest is of the whole file): a .jic is the image of the FPGA's serial
// configuration flash, and the largest such flash of the family holds 1 Gbit
// (128 MiB).
inline constexpr uint64_t kFpgaJicFileLimit = 128 * 1024 * 1024;

// MCU firmware file (boot loader and application, or the application
// alone): the microcontroller keeps its boot loader in a first flash sector
// of 16 KiB and the application behind it; microcontrollers with that
// sector layout carry at most 3 MiB of on-chip flash, so 4 MiB bounds any
// image with room to spare. The 128-byte blocks carry no address and their
// 8-bit sequence numbers wrap, so the protocol itself sets no smaller bound;
// the Ethernet erase command's 32-bit size field sets 4 GiB.
inline constexpr uint64_t kMcuImageLimit = 4 * 1024 * 1024;

// Separate MCU boot loader file (IAP_BOOT_RBK.bin, IAP_BOOT_RBT.bin): the
// boot loader owns the first 16 KiB sector; the application starts right
// behind it (a firmware file with an embedded boot loader places it at
// 0x4000), so a larger boot image would overwrite the application's start.
inline constexpr uint64_t kMcuBootImageLimit = 16384;

// GNSS receiver image (header included): the receiver module keeps its
// firmware in its own serial flash, at most 128 Mbit (16 MiB) on modules of
// this kind. The 196-byte packets carry no address or count, so the protocol
// sets no bound of its own.
inline constexpr uint64_t kGnssImageLimit = 16 * 1024 * 1024;

// Device-server and desktop packages for Ethernet instruments (data/KT,
// data/VQ): each travels as one file block whose 32-bit length field allows
// just under 4 GiB, and the instrument takes it whole into its memory and
// installs it within the fixed wait of about a minute that follows; an
// embedded instrument of this family holds and installs no more than a few
// hundred MiB in that time. 256 MiB bounds every package with room to spare.
inline constexpr uint64_t kPackageLimit = 256 * 1024 * 1024;

// Settings.ini and FirmwareUpdateLimit.csv are a few lines of text; a file
// larger than this is not one of them and counts as missing.
inline constexpr uint64_t kTextFileLimit = 1024 * 1024;

}  // namespace vesk
