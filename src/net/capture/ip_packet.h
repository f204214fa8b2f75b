#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "net/capture/wire_observer.h"

namespace vesk {

// The IP, TCP and UDP headers of a capture: the host's streams and datagrams
// wrapped in the headers a real network would have given them, so that
// standard tools show and analyse them. Built and parsed here and nowhere
// else.

inline constexpr uint8_t kIpProtocolTcp = 6;
inline constexpr uint8_t kIpProtocolUdp = 17;

// TCP header flags.
inline constexpr uint8_t kTcpFin = 0x01;
inline constexpr uint8_t kTcpSyn = 0x02;
inline constexpr uint8_t kTcpRst = 0x04;
inline constexpr uint8_t kTcpPsh = 0x08;
inline constexpr uint8_t kTcpAck = 0x10;

// The largest IP packet a header can describe (its 16-bit length field).
inline constexpr size_t kLargestIpPacket = 65535;

struct TcpHeader {
  uint32_t Sequence = 0;
  uint32_t Acknowledgement = 0;
  uint8_t Flags = 0;
  uint16_t Window = 0;
  uint16_t Mss = 0;  // carried as the maximum-segment-size option when not 0
};

// An IPv4 packet (from and to both IPv4) or an IPv6 packet (both IPv6)
// carrying one TCP segment; header checksums are filled in. The payload
// must fit one packet (the caller splits streams into segments).
std::vector<uint8_t> BuildTcpPacket(const WireEndpoint& from, const WireEndpoint& to,
                                    uint16_t identification, const TcpHeader& tcp,
                                    std::span<const uint8_t> payload);

// The same for one UDP datagram. Empty when the payload does not fit one
// IP packet, or when the two ends are of different IP versions.
std::vector<uint8_t> BuildUdpPacket(const WireEndpoint& from, const WireEndpoint& to,
                                    uint16_t identification, std::span<const uint8_t> payload);

// Header sizes: IPv4 without options, IPv6 without extension headers, TCP
// without options (the maximum-segment-size option adds 4 bytes).
inline constexpr size_t kIpv4HeaderBytes = 20;
inline constexpr size_t kIpv6HeaderBytes = 40;
inline constexpr size_t kTcpHeaderBytes = 20;
inline constexpr size_t kUdpHeaderBytes = 8;

enum class IpParse : uint8_t {
  Ok,
  Unsupported,  // not IP, or IP carrying neither TCP nor UDP, or a fragment
  Malformed,    // lengths that do not fit the packet or each other
  BadChecksum,  // an IPv4 header, TCP or UDP checksum that does not match
};

struct IpPacket {
  uint8_t Protocol = 0;  // kIpProtocolTcp or kIpProtocolUdp
  WireEndpoint From;
  WireEndpoint To;
  TcpHeader Tcp;                     // for TCP
  std::span<const uint8_t> Payload;  // views the parsed bytes
};

// Reads one raw IP packet (as stored in a capture) and checks its lengths
// and checksums. Never reads outside `bytes`.
IpParse ParseIpPacket(std::span<const uint8_t> bytes, IpPacket& packet);

}  // namespace vesk
