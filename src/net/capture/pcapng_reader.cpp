/*
 * Reads a pcapng stream one block at a time. Next reads each block's header, checks the length
 * against bounds before allocating, reads the rest and checks the trailing length, then passes the
 * body to ReadSectionHeader, ReadInterface or ReadPacket. Only packets of raw-IP interfaces are
 * returned; packets of other interfaces are skipped. The reader keeps three pieces of shared
 * state: the stream offset, whether a section header has been seen, and the interfaces of the
 * current section, which packets index by position. Every error goes through Fail, which makes
 * every later Next return false.
 */
#include "net/capture/pcapng_reader.h"

#include "common/byte_order.h"
#include "net/capture/pcapng_format.h"

namespace vesk {

namespace {

// The largest powers of the timestamp resolution that convert to
// microseconds without overflow in the intermediate products.
constexpr uint8_t kLargestDecimalPower = 19;
constexpr uint8_t kLargestBinaryPower = 63;
constexpr uint64_t kMicrosecondsPerSecond = 1000000;

// Exact for powers up to 19, since 10^19 still fits in 64 bits. ReadInterface refuses larger
// decimal powers, and the divisor used below is at most 10^13.
uint64_t PowerOfTen(uint8_t power) {
  uint64_t value = 1;
  for (uint8_t i = 0; i < power; ++i) value *= 10;
  return value;
}

// A timestamp in interface units as microseconds.
uint64_t ToMicroseconds(uint64_t units, uint8_t power, bool powerOfTwo) {
  // Units of 2^-power seconds give microseconds = units·10^6 / 2^power. The product is formed in
  // 128 bits, so it cannot wrap before the shift. For example, power 10 and units 2048 give
  // 2048·10^6 >> 10 = 2,000,000.
  if (powerOfTwo) {
    return static_cast<uint64_t>((static_cast<unsigned __int128>(units) * kMicrosecondsPerSecond) >>
                                 power);
  }
  // Units as coarse as microseconds or coarser are scaled up; finer ones are divided down, with
  // truncation. Power 3 (milliseconds) turns 1500 into 1,500,000; power 9 (nanoseconds) turns
  // 1,500,999 into 1500.
  if (power <= kMicrosecondResolution) return units * PowerOfTen(kMicrosecondResolution - power);
  return units / PowerOfTen(static_cast<uint8_t>(power - kMicrosecondResolution));
}

}  // namespace

bool PcapngReader::Next(CapturedPacket& packet) {
  if (!error_.empty()) return false;
  for (;;) {
    // Set before anything of the block is read, so Fail names the block's first byte even after
    // part of the block has been consumed.
    blockOffset_ = offset_;
    uint8_t header[kBlockHeaderBytes];
    input_.read(reinterpret_cast<char*>(header), kBlockHeaderBytes);
    const size_t got = static_cast<size_t>(input_.gcount());
    // Nothing was read. That is a clean end once a section header has been seen; otherwise the
    // stream was empty.
    if (got == 0) {
      if (!inSection_) return Fail("no section header: not a pcapng capture");
      return false;  // the end of the stream, between blocks
    }
    if (got < kBlockHeaderBytes) return Fail("the stream ends inside a block header");
    const uint32_t type = GetLe32(header);
    const uint32_t total = GetLe32(header + 4);
    if (!inSection_ && type != kSectionHeaderBlock) {
      return Fail("no section header: not a pcapng capture");
    }
    if (total < kBlockOverheadBytes || total % kBlockAlignment != 0) {
      // Before the section's byte order is known, a big-endian section
      // shows up here with a length that makes no sense read little-endian.
      return Fail("block length " + std::to_string(total) + " is not a valid block length");
    }
    if (total > kLargestBlock) {
      return Fail("block of " + std::to_string(total) + " bytes is larger than any packet block");
    }
    // The allocation is bounded because total lies between kBlockOverheadBytes and kLargestBlock,
    // so rest always has room for the 4-byte trailer.
    std::vector<uint8_t> rest(total - kBlockHeaderBytes);
    input_.read(reinterpret_cast<char*>(rest.data()), static_cast<std::streamsize>(rest.size()));
    if (static_cast<size_t>(input_.gcount()) != rest.size()) {
      return Fail("the stream ends inside a block");
    }
    // The last 4 bytes of rest hold the trailing length, which must repeat the header's.
    if (GetLe32(rest.data() + rest.size() - kBlockTrailerBytes) != total) {
      return Fail("block length and trailing length differ");
    }
    // Advanced only after the whole block has been read, so offset_ always points at the next
    // block's start.
    offset_ += total;
    rest.resize(rest.size() - kBlockTrailerBytes);  // the body alone

    if (type == kSectionHeaderBlock) {
      if (!ReadSectionHeader(rest)) return false;
    } else if (type == kInterfaceDescriptionBlock) {
      if (!ReadInterface(rest)) return false;
    } else if (type == kEnhancedPacketBlock) {
      bool isRawIp = false;
      if (!ReadPacket(rest, packet, isRawIp)) return false;
      // A packet of a non-raw-IP interface leaves packet untouched, and the loop goes on to the
      // next block.
      if (isRawIp) return true;
    }
    // Other blocks (statistics, name resolution, ...) carry no packets.
  }
}

bool PcapngReader::ReadSectionHeader(const std::vector<uint8_t>& body) {
  if (body.size() < kShbFixedBytes) return Fail("section header too short");
  // Only the little-endian magic is accepted. The minor version is never checked.
  if (GetLe32(body.data() + kShbMagicOffset) != kByteOrderMagic) {
    return Fail("section is not in little-endian byte order");
  }
  if (GetLe16(body.data() + kShbMajorOffset) != kPcapngMajorVersion) {
    return Fail("unknown pcapng major version");
  }
  inSection_ = true;
  interfaces_.clear();  // interface numbers start again in each section
  return true;
}

bool PcapngReader::ReadInterface(const std::vector<uint8_t>& body) {
  if (body.size() < kIdbFixedBytes) return Fail("interface description too short");
  if (interfaces_.size() >= kMostInterfaces) return Fail("too many interfaces in one section");
  Interface interface;
  const uint16_t linkType = GetLe16(body.data() + kIdbLinkTypeOffset);
  interface.RawIp =
      linkType == kLinkTypeRaw || linkType == kLinkTypeIpv4 || linkType == kLinkTypeIpv6;
  // Walks the options while a whole option header remains. Value padding can push at past the end,
  // which ends the loop. Options other than the timestamp resolution are skipped.
  for (size_t at = kIdbFixedBytes; at + kOptionHeaderBytes <= body.size();) {
    const uint16_t code = GetLe16(body.data() + at);
    const size_t length = GetLe16(body.data() + at + 2);
    at += kOptionHeaderBytes;
    if (code == kOptionEnd) break;
    // Here at is at most body.size(), so the subtraction cannot wrap.
    if (length > body.size() - at) return Fail("interface option runs past its block");
    if (code == kIdbOptionTimestampResolution) {
      if (length != 1) return Fail("timestamp resolution option of the wrong length");
      const uint8_t value = body[at];
      interface.PowerOfTwo = (value & kTimestampResolutionPowerOfTwo) != 0;
      // The low 7 bits are the exponent. 0x89 means units of 2^-9 seconds; 0x09 means nanoseconds.
      interface.Power = static_cast<uint8_t>(value & ~kTimestampResolutionPowerOfTwo);
      const uint8_t largest = interface.PowerOfTwo ? kLargestBinaryPower : kLargestDecimalPower;
      if (interface.Power > largest) return Fail("timestamp resolution beyond reach");
    }
    at += PaddedToBlockAlignment(length);
  }
  interfaces_.push_back(interface);
  return true;
}

bool PcapngReader::ReadPacket(const std::vector<uint8_t>& body, CapturedPacket& packet,
                              bool& isRawIp) {
  if (body.size() < kEpbFixedBytes) return Fail("packet block too short");
  const uint32_t interfaceId = GetLe32(body.data() + kEpbInterfaceOffset);
  // Ids index the descriptions of the current section only, in the order they appeared.
  if (interfaceId >= interfaces_.size()) return Fail("packet of an undescribed interface");
  const size_t captured = GetLe32(body.data() + kEpbCapturedLengthOffset);
  // The body holds at least kEpbFixedBytes here, so the subtraction cannot wrap. The original
  // length, the padding and any options after the packet are ignored.
  if (captured > body.size() - kEpbFixedBytes) return Fail("packet runs past its block");
  const Interface& interface = interfaces_[interfaceId];
  isRawIp = interface.RawIp;
  if (!isRawIp) return true;
  const uint64_t units = static_cast<uint64_t>(GetLe32(body.data() + kEpbTimestampHighOffset))
                             << 32 |
                         GetLe32(body.data() + kEpbTimestampLowOffset);
  packet.TimestampUs = ToMicroseconds(units, interface.Power, interface.PowerOfTwo);
  packet.Bytes.assign(body.begin() + kEpbFixedBytes,
                      body.begin() + static_cast<std::ptrdiff_t>(kEpbFixedBytes + captured));
  return true;
}

// The error is sticky: Next checks error_ first, so every call after a failure returns false.
bool PcapngReader::Fail(const std::string& why) {
  error_ = "capture block at byte " + std::to_string(blockOffset_) + ": " + why;
  return false;
}

}  // namespace vesk
