/*
 * Builds and reads single IPv4 or IPv6 packets that carry TCP or UDP, for the capture of Ethernet
 * links. A builder checks the size with FitsOnePacket, lets IpFrame lay out and checksum the IP
 * header, then writes the transport header and payload and sets the transport checksum last.
 * ParseIpPacket runs the other way: it checks lengths and the IPv4 header checksum, refuses
 * fragments and other protocols, hands the segment to ParseTcp or ParseUdp and verifies the
 * transport checksum. Builders return an empty vector for a packet that cannot fit; the parsed
 * Payload views the caller's bytes.
 */
#include "net/capture/ip_packet.h"

#include <algorithm>

namespace vesk {

namespace {

// IP, TCP and UDP headers are big-endian ("network order").
void PutBe16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value);
}

void PutBe32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

uint16_t GetBe16(const uint8_t* at) { return static_cast<uint16_t>(at[0] << 8 | at[1]); }

uint32_t GetBe32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 |
         static_cast<uint32_t>(at[2]) << 8 | at[3];
}

// IPv4 header fields.
constexpr size_t kIpv4VersionOffset = 0;
constexpr size_t kIpv4TotalLengthOffset = 2;
constexpr size_t kIpv4IdentificationOffset = 4;
constexpr size_t kIpv4FragmentOffset = 6;
constexpr size_t kIpv4TtlOffset = 8;
constexpr size_t kIpv4ProtocolOffset = 9;
constexpr size_t kIpv4ChecksumOffset = 10;
constexpr size_t kIpv4SourceOffset = 12;
constexpr size_t kIpv4DestinationOffset = 16;
constexpr uint8_t kIpv4VersionAndLength = 0x45;  // version 4, five 32-bit words
constexpr uint16_t kDontFragment = 0x4000;
constexpr uint16_t kFragmentBits = 0x3FFF;  // more-fragments flag and offset

// IPv6 header fields.
constexpr size_t kIpv6PayloadLengthOffset = 4;
constexpr size_t kIpv6NextHeaderOffset = 6;
constexpr size_t kIpv6HopLimitOffset = 7;
constexpr size_t kIpv6SourceOffset = 8;
constexpr size_t kIpv6DestinationOffset = 24;
constexpr uint8_t kIpv6Version = 0x60;

constexpr uint8_t kHopLimit = 64;
constexpr size_t kIpv4AddressBytes = 4;
constexpr size_t kIpv6AddressBytes = 16;

// TCP and UDP headers both start with the two ports.
constexpr size_t kSourcePortOffset = 0;
constexpr size_t kDestinationPortOffset = 2;

// TCP header fields.
constexpr size_t kTcpSequenceOffset = 4;
constexpr size_t kTcpAcknowledgementOffset = 8;
constexpr size_t kTcpDataOffsetOffset = 12;
constexpr size_t kTcpFlagsOffset = 13;
constexpr size_t kTcpWindowOffset = 14;
constexpr size_t kTcpChecksumOffset = 16;
constexpr uint8_t kTcpOptionMss = 2;
constexpr uint8_t kTcpOptionEnd = 0;
constexpr uint8_t kTcpOptionNop = 1;
constexpr size_t kTcpMssOptionBytes = 4;

// UDP header fields.
constexpr size_t kUdpLengthOffset = 4;
constexpr size_t kUdpChecksumOffset = 6;

size_t AddressBytes(bool isIpv6) { return isIpv6 ? kIpv6AddressBytes : kIpv4AddressBytes; }

size_t IpHeaderBytes(bool isIpv6) { return isIpv6 ? kIpv6HeaderBytes : kIpv4HeaderBytes; }

// The ones'-complement sum of 16-bit words that IP, TCP and UDP checksums
// use; an odd last byte is padded with zero.
uint32_t AddWords(uint32_t sum, std::span<const uint8_t> bytes) {
  size_t i = 0;
  // With an odd length, e.g. 12 34 56, this adds 0x1234 and then 0x5600 for the lone byte; carries
  // collect above bit 15 of the 32-bit sum for FoldChecksum to fold.
  for (; i + 1 < bytes.size(); i += 2) sum += GetBe16(bytes.data() + i);
  if (i < bytes.size()) sum += static_cast<uint32_t>(bytes[i]) << 8;
  return sum;
}

uint16_t FoldChecksum(uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// The TCP or UDP checksum over the pseudo header (addresses, protocol,
// length) and the transport header with payload, whose own checksum field
// is taken as it stands: 0 while building, the stored value when checking
// (a correct packet then sums to 0).
uint16_t TransportChecksum(const WireEndpoint& from, const WireEndpoint& to, uint8_t protocol,
                           std::span<const uint8_t> segment) {
  // The address length follows `from` alone; FitsOnePacket has already refused builds that mix
  // families, and a parsed packet sets both ends alike.
  const size_t addressBytes = AddressBytes(from.IsIpv6);
  uint32_t sum = AddWords(0, std::span(from.Address).first(addressBytes));
  sum = AddWords(sum, std::span(to.Address).first(addressBytes));
  sum += protocol;
  // The length is added as two 16-bit words, the 32-bit form of the IPv6 pseudo header; the upper
  // word is 0 for any 16-bit length, so IPv4 sums the same: a 40-byte segment adds 40 + 0.
  sum +=
      static_cast<uint32_t>(segment.size() & 0xFFFF) + static_cast<uint32_t>(segment.size() >> 16);
  return FoldChecksum(AddWords(sum, segment));
}

// Lays out the IP header for `transportBytes` of TCP or UDP and returns the
// packet with room for them.
std::vector<uint8_t> IpFrame(const WireEndpoint& from, const WireEndpoint& to, uint8_t protocol,
                             uint16_t identification, size_t transportBytes) {
  const size_t header = IpHeaderBytes(from.IsIpv6);
  // Zero-filled, so fields not set here (the IPv6 traffic class and flow label, the IPv4 checksum
  // while it is summed) start as 0.
  std::vector<uint8_t> packet(header + transportBytes);
  uint8_t* ip = packet.data();
  if (from.IsIpv6) {
    ip[0] = kIpv6Version;
    PutBe16(ip + kIpv6PayloadLengthOffset, static_cast<uint16_t>(transportBytes));
    ip[kIpv6NextHeaderOffset] = protocol;
    ip[kIpv6HopLimitOffset] = kHopLimit;
    std::copy_n(from.Address.begin(), kIpv6AddressBytes, ip + kIpv6SourceOffset);
    std::copy_n(to.Address.begin(), kIpv6AddressBytes, ip + kIpv6DestinationOffset);
  } else {
    ip[kIpv4VersionOffset] = kIpv4VersionAndLength;
    // IPv4 counts the whole packet, header included; `identification` is used only here, as IPv6
    // has no such field.
    PutBe16(ip + kIpv4TotalLengthOffset, static_cast<uint16_t>(packet.size()));
    PutBe16(ip + kIpv4IdentificationOffset, identification);
    PutBe16(ip + kIpv4FragmentOffset, kDontFragment);
    ip[kIpv4TtlOffset] = kHopLimit;
    ip[kIpv4ProtocolOffset] = protocol;
    std::copy_n(from.Address.begin(), kIpv4AddressBytes, ip + kIpv4SourceOffset);
    std::copy_n(to.Address.begin(), kIpv4AddressBytes, ip + kIpv4DestinationOffset);
    // Summed last, once every other header field is in place and the checksum field still holds 0.
    PutBe16(ip + kIpv4ChecksumOffset, FoldChecksum(AddWords(0, std::span(ip, header))));
  }
  return packet;
}

bool FitsOnePacket(const WireEndpoint& from, const WireEndpoint& to, size_t transportBytes) {
  // A packet between an IPv4 and an IPv6 endpoint cannot be built; the builders then return an
  // empty vector.
  if (from.IsIpv6 != to.IsIpv6) return false;
  // IPv6 counts only the payload in its length field, IPv4 the whole packet.
  const size_t counted = from.IsIpv6 ? transportBytes : kIpv4HeaderBytes + transportBytes;
  return counted <= kLargestIpPacket;
}

// Reads the TCP header at the start of `segment`; false when its lengths do
// not fit.
bool ParseTcp(std::span<const uint8_t> segment, IpPacket& packet) {
  if (segment.size() < kTcpHeaderBytes) return false;
  const uint8_t* tcp = segment.data();
  // The data-offset nibble counts 32-bit words: 0x60 gives 6 x 4 = 24 header bytes, and everything
  // past the fixed header is options.
  const size_t headerBytes = static_cast<size_t>(tcp[kTcpDataOffsetOffset] >> 4) * 4;
  if (headerBytes < kTcpHeaderBytes || headerBytes > segment.size()) return false;
  packet.From.Port = GetBe16(tcp + kSourcePortOffset);
  packet.To.Port = GetBe16(tcp + kDestinationPortOffset);
  packet.Tcp.Sequence = GetBe32(tcp + kTcpSequenceOffset);
  packet.Tcp.Acknowledgement = GetBe32(tcp + kTcpAcknowledgementOffset);
  packet.Tcp.Flags = tcp[kTcpFlagsOffset];
  packet.Tcp.Window = GetBe16(tcp + kTcpWindowOffset);
  // 0 when no MSS option is found, the same value BuildTcpPacket reads as "add no option".
  packet.Tcp.Mss = 0;
  for (size_t at = kTcpHeaderBytes; at < headerBytes;) {
    const uint8_t kind = tcp[at];
    if (kind == kTcpOptionEnd) break;
    if (kind == kTcpOptionNop) {
      ++at;
      continue;
    }
    // Every option other than End and NOP carries a kind and a length byte; a length of 0 would
    // never advance `at`, and one running past the header would read into the payload, so both
    // make the packet Malformed.
    if (at + 2 > headerBytes) return false;
    const size_t length = tcp[at + 1];
    if (length < 2 || at + length > headerBytes) return false;
    // Only a 4-byte MSS option is taken; every other option is stepped over by its length.
    if (kind == kTcpOptionMss && length == kTcpMssOptionBytes)
      packet.Tcp.Mss = GetBe16(tcp + at + 2);
    at += length;
  }
  packet.Payload = segment.subspan(headerBytes);
  return true;
}

bool ParseUdp(std::span<const uint8_t> segment, IpPacket& packet) {
  if (segment.size() < kUdpHeaderBytes) return false;
  const uint8_t* udp = segment.data();
  // The UDP length must equal the segment exactly: for IPv4 the segment already ends at the IP
  // total length, for IPv6 at the payload length.
  if (GetBe16(udp + kUdpLengthOffset) != segment.size()) return false;
  packet.From.Port = GetBe16(udp + kSourcePortOffset);
  packet.To.Port = GetBe16(udp + kDestinationPortOffset);
  packet.Payload = segment.subspan(kUdpHeaderBytes);
  return true;
}

}  // namespace

std::vector<uint8_t> BuildTcpPacket(const WireEndpoint& from, const WireEndpoint& to,
                                    uint16_t identification, const TcpHeader& tcp,
                                    std::span<const uint8_t> payload) {
  const size_t headerBytes = kTcpHeaderBytes + (tcp.Mss != 0 ? kTcpMssOptionBytes : 0);
  if (!FitsOnePacket(from, to, headerBytes + payload.size())) return {};
  std::vector<uint8_t> packet =
      IpFrame(from, to, kIpProtocolTcp, identification, headerBytes + payload.size());
  uint8_t* segment = packet.data() + IpHeaderBytes(from.IsIpv6);
  PutBe16(segment + kSourcePortOffset, from.Port);
  PutBe16(segment + kDestinationPortOffset, to.Port);
  PutBe32(segment + kTcpSequenceOffset, tcp.Sequence);
  PutBe32(segment + kTcpAcknowledgementOffset, tcp.Acknowledgement);
  // Header length in 32-bit words goes in the upper nibble; the division binds before the shift,
  // so 24 bytes gives 6 << 4 = 0x60.
  segment[kTcpDataOffsetOffset] = static_cast<uint8_t>(headerBytes / 4 << 4);
  segment[kTcpFlagsOffset] = tcp.Flags;
  PutBe16(segment + kTcpWindowOffset, tcp.Window);
  if (tcp.Mss != 0) {
    segment[kTcpHeaderBytes] = kTcpOptionMss;
    segment[kTcpHeaderBytes + 1] = kTcpMssOptionBytes;
    PutBe16(segment + kTcpHeaderBytes + 2, tcp.Mss);
  }
  std::copy(payload.begin(), payload.end(), segment + headerBytes);
  // The checksum field is still 0 from IpFrame's zero fill when the sum is taken, as
  // TransportChecksum expects while building.
  PutBe16(segment + kTcpChecksumOffset,
          TransportChecksum(from, to, kIpProtocolTcp,
                            std::span<const uint8_t>(segment, headerBytes + payload.size())));
  return packet;
}

std::vector<uint8_t> BuildUdpPacket(const WireEndpoint& from, const WireEndpoint& to,
                                    uint16_t identification, std::span<const uint8_t> payload) {
  const size_t udpBytes = kUdpHeaderBytes + payload.size();
  // The UDP length field is 16 bits wide as well.
  if (!FitsOnePacket(from, to, udpBytes) || udpBytes > kLargestIpPacket) return {};
  std::vector<uint8_t> packet = IpFrame(from, to, kIpProtocolUdp, identification, udpBytes);
  uint8_t* segment = packet.data() + IpHeaderBytes(from.IsIpv6);
  PutBe16(segment + kSourcePortOffset, from.Port);
  PutBe16(segment + kDestinationPortOffset, to.Port);
  PutBe16(segment + kUdpLengthOffset, static_cast<uint16_t>(udpBytes));
  std::copy(payload.begin(), payload.end(), segment + kUdpHeaderBytes);
  uint16_t checksum =
      TransportChecksum(from, to, kIpProtocolUdp, std::span<const uint8_t>(segment, udpBytes));
  // A computed 0 is sent as all ones: 0 means "no checksum" in UDP.
  PutBe16(segment + kUdpChecksumOffset, checksum == 0 ? 0xFFFF : checksum);
  return packet;
}

IpParse ParseIpPacket(std::span<const uint8_t> bytes, IpPacket& packet) {
  // Reset first, so a packet refused below carries no fields from an earlier parse.
  packet = IpPacket{};
  if (bytes.empty()) return IpParse::Malformed;
  const uint8_t version = bytes[0] >> 4;
  std::span<const uint8_t> segment;
  if (version == 4) {
    const size_t headerBytes = static_cast<size_t>(bytes[0] & 0x0F) * 4;
    if (headerBytes < kIpv4HeaderBytes || bytes.size() < headerBytes) return IpParse::Malformed;
    const size_t total = GetBe16(bytes.data() + kIpv4TotalLengthOffset);
    // Bytes past the total length, such as link-layer padding, are left out of the segment; a
    // total shorter than the header or longer than the bytes is Malformed.
    if (total < headerBytes || total > bytes.size()) return IpParse::Malformed;
    // A correct IPv4 header, its stored checksum included, sums and folds to 0.
    if (FoldChecksum(AddWords(0, bytes.first(headerBytes))) != 0) return IpParse::BadChecksum;
    // Don't-fragment may be set, but a more-fragments flag or a non-zero offset marks a fragment
    // whose transport header or payload is not whole, so it is Unsupported.
    if ((GetBe16(bytes.data() + kIpv4FragmentOffset) & kFragmentBits) != 0) {
      return IpParse::Unsupported;
    }
    packet.Protocol = bytes[kIpv4ProtocolOffset];
    std::copy_n(bytes.data() + kIpv4SourceOffset, kIpv4AddressBytes, packet.From.Address.begin());
    std::copy_n(bytes.data() + kIpv4DestinationOffset, kIpv4AddressBytes,
                packet.To.Address.begin());
    segment = bytes.subspan(headerBytes, total - headerBytes);
  } else if (version == 6) {
    if (bytes.size() < kIpv6HeaderBytes) return IpParse::Malformed;
    const size_t payloadBytes = GetBe16(bytes.data() + kIpv6PayloadLengthOffset);
    if (payloadBytes > bytes.size() - kIpv6HeaderBytes) return IpParse::Malformed;
    packet.Protocol = bytes[kIpv6NextHeaderOffset];  // extension headers are not followed
    packet.From.IsIpv6 = packet.To.IsIpv6 = true;
    std::copy_n(bytes.data() + kIpv6SourceOffset, kIpv6AddressBytes, packet.From.Address.begin());
    std::copy_n(bytes.data() + kIpv6DestinationOffset, kIpv6AddressBytes,
                packet.To.Address.begin());
    segment = bytes.subspan(kIpv6HeaderBytes, payloadBytes);
  } else {
    return IpParse::Unsupported;
  }

  if (packet.Protocol == kIpProtocolTcp) {
    if (!ParseTcp(segment, packet)) return IpParse::Malformed;
  } else if (packet.Protocol == kIpProtocolUdp) {
    if (!ParseUdp(segment, packet)) return IpParse::Malformed;
    // IPv4 UDP may go without a checksum (field 0).
    if (!packet.From.IsIpv6 && GetBe16(segment.data() + kUdpChecksumOffset) == 0) {
      return IpParse::Ok;
    }
  } else {
    return IpParse::Unsupported;
  }
  // The stored checksum is part of the summed segment, so a correct one gives 0; the 0xFFFF that
  // BuildUdpPacket sends in place of a computed 0 also passes, since in ones' complement 0xFFFF
  // and 0 add alike.
  if (TransportChecksum(packet.From, packet.To, packet.Protocol, segment) != 0) {
    return IpParse::BadChecksum;
  }
  return IpParse::Ok;
}

}  // namespace vesk
