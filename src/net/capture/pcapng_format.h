#pragma once

#include <cstddef>
#include <cstdint>

namespace vesk {

// The pcapng capture file layout that Wireshark, tshark and tcpdump read.
// A file is a sequence of blocks, each: 32-bit type, 32-bit total length,
// body, the total length again; lengths count the whole block and are
// multiples of 4. Integers are in the byte order of the section; this
// program writes little-endian sections and reads only those.

inline constexpr size_t kBlockHeaderBytes = 8;   // type, total length
inline constexpr size_t kBlockTrailerBytes = 4;  // total length again
inline constexpr size_t kBlockOverheadBytes = kBlockHeaderBytes + kBlockTrailerBytes;
inline constexpr size_t kBlockAlignment = 4;

// Section Header Block: starts every file (and every section).
inline constexpr uint32_t kSectionHeaderBlock = 0x0A0D0D0A;
inline constexpr uint32_t kByteOrderMagic = 0x1A2B3C4D;
inline constexpr uint16_t kPcapngMajorVersion = 1;
inline constexpr uint16_t kPcapngMinorVersion = 0;
inline constexpr uint64_t kSectionLengthUnknown = ~uint64_t{0};
// Body: byte-order magic, major, minor, 64-bit section length, options.
inline constexpr size_t kShbMagicOffset = 0;
inline constexpr size_t kShbMajorOffset = 4;
inline constexpr size_t kShbMinorOffset = 6;
inline constexpr size_t kShbSectionLengthOffset = 8;
inline constexpr size_t kShbFixedBytes = 16;

// Interface Description Block: one per capture interface; packets name
// their interface by its position among these blocks in the section.
inline constexpr uint32_t kInterfaceDescriptionBlock = 0x00000001;
// Body: link type (16), reserved (16), snapshot length (32), options.
inline constexpr size_t kIdbLinkTypeOffset = 0;
inline constexpr size_t kIdbSnapLengthOffset = 4;
inline constexpr size_t kIdbFixedBytes = 8;

// Packets begin directly with an IPv4 or IPv6 header: the synthetic
// connections need no invented link-layer addresses, and every tool decodes
// this link type.
inline constexpr uint16_t kLinkTypeRaw = 101;
// IPv4-only and IPv6-only variants of the same, read as well.
inline constexpr uint16_t kLinkTypeIpv4 = 228;
inline constexpr uint16_t kLinkTypeIpv6 = 229;
inline constexpr uint32_t kSnapLengthWhole = 0;  // packets are never cut

// Enhanced Packet Block: one packet with its timestamp.
inline constexpr uint32_t kEnhancedPacketBlock = 0x00000006;
// Body: interface id, timestamp high and low 32 bits, captured length,
// original length, packet bytes padded to 4, options.
inline constexpr size_t kEpbInterfaceOffset = 0;
inline constexpr size_t kEpbTimestampHighOffset = 4;
inline constexpr size_t kEpbTimestampLowOffset = 8;
inline constexpr size_t kEpbCapturedLengthOffset = 12;
inline constexpr size_t kEpbOriginalLengthOffset = 16;
inline constexpr size_t kEpbFixedBytes = 20;

// Options: 16-bit code, 16-bit value length, value padded to 4; the list
// ends with code 0 and length 0.
inline constexpr size_t kOptionHeaderBytes = 4;
inline constexpr uint16_t kOptionEnd = 0;
inline constexpr uint16_t kOptionComment = 1;
inline constexpr uint16_t kShbOptionUserApplication = 4;
inline constexpr uint16_t kIdbOptionName = 2;
inline constexpr uint16_t kIdbOptionTimestampResolution = 9;
// Timestamp resolution: a power of ten below one second (bit 7 clear), or
// a power of two (bit 7 set). The default, without the option, is 6:
// microseconds, which this program writes.
inline constexpr uint8_t kTimestampResolutionPowerOfTwo = 0x80;
inline constexpr uint8_t kMicrosecondResolution = 6;

// Rounds a length up to the block alignment.
constexpr size_t PaddedToBlockAlignment(size_t bytes) {
  return (bytes + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment;
}

}  // namespace vesk
