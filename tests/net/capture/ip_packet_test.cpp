// The synthetic IP, TCP and UDP headers of a capture, byte for byte, and
// the checks that reading them makes.

#include "net/capture/ip_packet.h"

#include <gtest/gtest.h>

#include <vector>

#include "net/capture/capture_session.h"

namespace vesk {
namespace {

// A SYN with an MSS is compared with a fixed byte table, and then the table itself is parsed back.
// This fixes the layout and checksums in both directions.
TEST(IpPacket, SynCarriesTheMaximumSegmentSizeAndValidChecksums) {
  TcpHeader tcp;
  tcp.Sequence = 0x56450000;
  tcp.Flags = kTcpSyn;
  tcp.Window = 65535;
  tcp.Mss = 1460;
  const WireConnection ends = test::InstrumentConnection();
  const std::vector<uint8_t> expected = {
      0x45, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x40, 0x00, 0x40, 0x06, 0xB7, 0x03, 0xC0, 0xA8, 0x01,
      0x14, 0xC0, 0xA8, 0x01, 0x64, 0x9C, 0x40, 0x13, 0x88, 0x56, 0x45, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x60, 0x02, 0xFF, 0xFF, 0x0E, 0x50, 0x00, 0x00, 0x02, 0x04, 0x05, 0xB4};
  EXPECT_EQ(BuildTcpPacket(ends.Client, ends.Server, 0, tcp, {}), expected);

  IpPacket parsed;
  // The parser reads the expected bytes, not the built ones, so it is checked apart from the
  // builder.
  ASSERT_EQ(ParseIpPacket(expected, parsed), IpParse::Ok);
  EXPECT_EQ(parsed.Protocol, kIpProtocolTcp);
  EXPECT_EQ(parsed.From, ends.Client);
  EXPECT_EQ(parsed.To, ends.Server);
  EXPECT_EQ(parsed.Tcp.Sequence, 0x56450000u);
  EXPECT_EQ(parsed.Tcp.Flags, kTcpSyn);
  EXPECT_EQ(parsed.Tcp.Mss, 1460);
  // A SYN with no data leaves Payload empty.
  EXPECT_TRUE(parsed.Payload.empty());
}

TEST(IpPacket, BroadcastDatagramHasTheUdpLayout) {
  const std::vector<uint8_t> message = {0x05, 0x00, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11,
                                        0x88, 0x77, 0x66, 0x55, 0x1D, 0x15, 0x16, 0x60};
  const std::vector<uint8_t> expected = {
      0x45, 0x00, 0x00, 0x2D, 0x00, 0x07, 0x40, 0x00, 0x40, 0x11, 0x78, 0xFD, 0xC0, 0xA8, 0x01,
      0x14, 0xFF, 0xFF, 0xFF, 0xFF, 0xC3, 0x53, 0xC3, 0x53, 0x00, 0x19, 0x2B, 0xD0, 0x05, 0x00,
      0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 0x1D, 0x15, 0x16, 0x60};
  const WireEndpoint host = Ipv4Endpoint(192, 168, 1, 20, 50003);
  const WireEndpoint everyone = Ipv4Endpoint(255, 255, 255, 255, 50003);
  // The packet goes from host to the all-ones broadcast address, and the result must match the
  // table byte for byte.
  EXPECT_EQ(BuildUdpPacket(host, everyone, 7, message), expected);

  IpPacket parsed;
  ASSERT_EQ(ParseIpPacket(expected, parsed), IpParse::Ok);
  EXPECT_EQ(parsed.Protocol, kIpProtocolUdp);
  EXPECT_EQ(parsed.To, everyone);
  // Payload is copied into a vector so it can be compared with the message.
  EXPECT_EQ(std::vector<uint8_t>(parsed.Payload.begin(), parsed.Payload.end()), message);
}

TEST(IpPacket, Ipv6SegmentsReadBackWithTheirEnds) {
  // IsIpv6 set to true plus a 16-byte address makes an IPv6 endpoint.
  WireEndpoint host{true, {0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x14}, 40000};
  WireEndpoint instrument{true, {0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x64}, 5000};
  TcpHeader tcp;
  tcp.Sequence = 1;
  tcp.Acknowledgement = 2;
  tcp.Flags = kTcpAck | kTcpPsh;
  const std::vector<uint8_t> payload = test::CountingBytes(99);
  const std::vector<uint8_t> packet = BuildTcpPacket(host, instrument, 0, tcp, payload);
  // The length is exactly the IPv6 header plus the TCP header plus 99 bytes, so this segment
  // carries no TCP options.
  ASSERT_EQ(packet.size(), kIpv6HeaderBytes + kTcpHeaderBytes + payload.size());
  // The high four bits of the first byte hold the IP version.
  EXPECT_EQ(packet[0] >> 4, 6);

  IpPacket parsed;
  ASSERT_EQ(ParseIpPacket(packet, parsed), IpParse::Ok);
  EXPECT_EQ(parsed.From, host);
  EXPECT_EQ(parsed.To, instrument);
  EXPECT_EQ(parsed.Tcp.Acknowledgement, 2u);
  EXPECT_EQ(std::vector<uint8_t>(parsed.Payload.begin(), parsed.Payload.end()), payload);
}

TEST(IpPacket, WhatNoPacketCanCarryIsNotBuilt) {
  const WireConnection ends = test::InstrumentConnection();
  WireEndpoint ipv6 = ends.Server;
  ipv6.IsIpv6 = true;
  // Ends of different families give an empty packet instead of a mixed one.
  EXPECT_TRUE(BuildTcpPacket(ends.Client, ipv6, 0, TcpHeader{}, {}).empty());
  EXPECT_TRUE(BuildUdpPacket(ends.Client, ends.Server, 0, std::vector<uint8_t>(65508)).empty());
  // 65507 payload bytes plus 8 UDP and 20 IPv4 header bytes make 65535, the largest total length.
  // One more byte gives an empty result.
  EXPECT_EQ(BuildUdpPacket(ends.Client, ends.Server, 0, std::vector<uint8_t>(65507)).size(),
            65535u);
}

TEST(IpPacket, DamagedPacketsAreRefused) {
  const WireConnection ends = test::InstrumentConnection();
  TcpHeader tcp;
  tcp.Flags = kTcpAck;
  const std::vector<uint8_t> good =
      BuildTcpPacket(ends.Client, ends.Server, 3, tcp, test::CountingBytes(10));
  struct Case {
    const char* what;
    size_t at;
    uint8_t xorWith;
    IpParse expected;
  };
  // In the 50-byte good packet (20 IP, 20 TCP, 10 payload), byte 45 is in the payload, byte 27 is
  // in the TCP sequence, and byte 32 holds the TCP data offset. XOR 0x40 on byte 3 raises the
  // total length from 50 to 114. XOR 0x50 on 0x45 gives 0x15, which is version 1.
  const Case cases[] = {
      {"IPv4 header byte (TTL)", 8, 0x01, IpParse::BadChecksum},
      {"payload byte", 45, 0x80, IpParse::BadChecksum},
      {"TCP sequence byte", 27, 0x10, IpParse::BadChecksum},
      {"total length beyond the packet", 3, 0x40, IpParse::Malformed},
      {"not IP (version 1)", 0, 0x10 | 0x40, IpParse::Unsupported},
      {"TCP data offset beyond the packet", 32, 0xF0, IpParse::Malformed},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = good;
    bad[c.at] ^= c.xorWith;
    IpPacket parsed;
    EXPECT_EQ(ParseIpPacket(bad, parsed), c.expected) << c.what;
  }
  IpPacket parsed;
  // Empty input and 19 bytes, one short of the 20-byte IPv4 header, are both Malformed.
  EXPECT_EQ(ParseIpPacket({}, parsed), IpParse::Malformed);
  EXPECT_EQ(ParseIpPacket(std::span(good).first(19), parsed), IpParse::Malformed);
}

}  // namespace
}  // namespace vesk
