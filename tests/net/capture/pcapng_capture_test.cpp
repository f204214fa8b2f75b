// What the capture writes for the host's connections and datagrams, read
// back with the capture reader: the file's own header bytes, the TCP
// segments a session becomes, and a whole session round trip.

#include "net/capture/pcapng_capture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "net/capture/capture_session.h"
#include "net/capture/ip_packet.h"
#include "net/capture/pcapng_reader.h"
#include "net/capture/wire_recording.h"
#include "support/temp_folder.h"

namespace vesk {
namespace {

// PacketsOf collects every packet of a capture in file order. A non-empty Error() after Next stops
// fails the calling test, which separates a clean end from a damaged file.
std::vector<CapturedPacket> PacketsOf(const std::string& path) {
  std::ifstream input(path, std::ios::binary);
  PcapngReader reader(input);
  std::vector<CapturedPacket> packets;
  CapturedPacket packet;
  while (reader.Next(packet)) packets.push_back(packet);
  EXPECT_EQ(reader.Error(), "");
  return packets;
}

// A packet that fails to parse fails the test, but the packet is still returned so the caller's
// checks run on.
IpPacket Parsed(const CapturedPacket& captured) {
  IpPacket packet;
  EXPECT_EQ(ParseIpPacket(captured.Bytes, packet), IpParse::Ok);
  return packet;
}

// Opening and closing with no events writes only the two leading blocks. Open and Close return an
// error_code that is false on success.
TEST(PcapngCapture, FileStartsWithSectionAndRawIpInterfaceInMicroseconds) {
  test::TempFolder folder;
  const std::string path = folder.Path() + "/empty.pcapng";
  PcapngCapture capture;
  ASSERT_FALSE(capture.Open(path, "vesk-test"));
  ASSERT_FALSE(capture.Close());
  const std::string bytes = test::ReadWholeFile(path);
  const std::vector<uint8_t> expected = {
      // Section header: type, length 48, byte-order magic, version 1.0,
      // section length unknown, option 4 (application) "vesk-test", end.
      0x0A, 0x0D, 0x0D, 0x0A, 0x30, 0x00, 0x00, 0x00, 0x4D, 0x3C, 0x2B, 0x1A, 0x01, 0x00, 0x00,
      0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x04, 0x00, 0x09, 0x00, 'v', 'e', 's',
      'k', '-', 't', 'e', 's', 't', 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x30, 0x00, 0x00,
      0x00,
      // Interface: type 1, length 48, link type 101 (raw IP), snapshot
      // length 0, option 2 (name) "vesk host", option 9 (resolution) 6, end.
      0x01, 0x00, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00, 0x65, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x02, 0x00, 0x09, 0x00, 'v', 'e', 's', 'k', ' ', 'h', 'o', 's', 't', 0x00, 0x00, 0x00,
      0x09, 0x00, 0x01, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x30, 0x00, 0x00,
      0x00};
  // The file must equal the table exactly, so any extra block, option or padding breaks the
  // comparison.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), expected);
}

// Each event takes one clock reading, and every segment it becomes carries that stamp. For
// example, all three handshake segments are stamped +250.
TEST(PcapngCapture, ConnectionBecomesHandshakeSegmentsAtTheMssAndFinExchange) {
  test::TempFolder folder;
  const std::string path = folder.Path() + "/session.pcapng";
  test::SteppingClock clock;
  const WireConnection link = test::InstrumentConnection();
  {
    // std::ref makes the capture call this clock object, so the stamps follow one shared sequence
    // of readings.
    PcapngCapture capture(std::ref(clock));
    ASSERT_FALSE(capture.Open(path, "vesk-test"));
    capture.OnConnect(link);                                // at +250 µs
    capture.OnSend(link, test::CountingBytes(4));           // +500
    capture.OnReceive(link, test::CountingBytes(3000, 7));  // +750: 1460 + 1460 + 80
    capture.OnClose(link, WireSide::Client);                // +1000
    ASSERT_FALSE(capture.Close());
  }
  const std::vector<CapturedPacket> packets = PacketsOf(path);
  struct Expected {
    bool fromHost;
    uint8_t flags;
    uint32_t sequence;      // relative to the sender's first
    uint32_t acknowledged;  // relative to the receiver's first
    size_t payload;
    uint64_t atUs;
  };
  // SYN and FIN each count as one sequence number. The host's 4 bytes occupy 1 to 4, so its FIN is
  // 5 and is acknowledged as 6. The instrument's 3000 bytes occupy 1 to 3000, so its FIN is 3001
  // and is acknowledged as 3002. Only the last segment of a write carries PSH.
  const Expected expected[] = {
      {true, kTcpSyn, 0, 0, 0, 250},
      {false, kTcpSyn | kTcpAck, 0, 1, 0, 250},
      {true, kTcpAck, 1, 1, 0, 250},
      {true, kTcpAck | kTcpPsh, 1, 1, 4, 500},
      {false, kTcpAck, 1, 5, 1460, 750},
      {false, kTcpAck, 1461, 5, 1460, 750},
      {false, kTcpAck | kTcpPsh, 2921, 5, 80, 750},
      {true, kTcpFin | kTcpAck, 5, 3001, 0, 1000},
      {false, kTcpFin | kTcpAck, 3001, 6, 0, 1000},
      {true, kTcpAck, 6, 3002, 0, 1000},
  };
  ASSERT_EQ(packets.size(), std::size(expected));
  // Relative numbers are taken from the first two packets, so the check holds whatever initial
  // sequence numbers the capture picks.
  const uint32_t hostFirst = Parsed(packets[0]).Tcp.Sequence;
  const uint32_t instrumentFirst = Parsed(packets[1]).Tcp.Sequence;
  for (size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE("packet " + std::to_string(i + 1));
    const IpPacket packet = Parsed(packets[i]);
    const Expected& e = expected[i];
    EXPECT_EQ(packet.From, e.fromHost ? link.Client : link.Server);
    EXPECT_EQ(packet.Tcp.Flags, e.flags);
    // Unsigned subtraction keeps the relative value correct even if the absolute number wraps past
    // 2^32.
    EXPECT_EQ(packet.Tcp.Sequence - (e.fromHost ? hostFirst : instrumentFirst), e.sequence);
    // The first SYN carries no ACK, so its acknowledgement field is not checked.
    if ((e.flags & kTcpAck) != 0) {
      EXPECT_EQ(packet.Tcp.Acknowledgement - (e.fromHost ? instrumentFirst : hostFirst),
                e.acknowledged);
    }
    // Only SYN segments carry the MSS option of 1460. Every other segment must parse with Mss 0.
    EXPECT_EQ(packet.Tcp.Mss, (e.flags & kTcpSyn) != 0 ? 1460 : 0);
    EXPECT_EQ(packet.Payload.size(), e.payload);
    // Each stamp is the stepping clock's start plus the offset listed for the packet.
    EXPECT_EQ(packets[i].TimestampUs, 1704067200000000 + e.atUs);
  }
}

// When the host sends 1 MiB, the capture is expected to interleave bare ACKs from the instrument,
// so unacknowledged host data stays below 65535 bytes.
TEST(PcapngCapture, LongTransferIsAcknowledgedBeforeTheWindowFills) {
  test::TempFolder folder;
  const std::string path = folder.Path() + "/package.pcapng";
  const WireConnection link = test::InstrumentConnection();
  {
    PcapngCapture capture;
    ASSERT_FALSE(capture.Open(path, "vesk-test"));
    capture.OnConnect(link);
    capture.OnSend(link, test::CountingBytes(1 << 20));  // a 1 MiB server package
    ASSERT_FALSE(capture.Close());
  }
  size_t outstanding = 0;
  size_t largestOutstanding = 0;
  size_t acknowledgements = 0;
  for (const CapturedPacket& captured : PacketsOf(path)) {
    const IpPacket packet = Parsed(captured);
    // Host segments add to the outstanding count. An instrument segment whose flags are exactly
    // ACK resets the count to zero.
    if (packet.From == link.Client) {
      outstanding += packet.Payload.size();
      largestOutstanding = std::max(largestOutstanding, outstanding);
    } else if (packet.Tcp.Flags == kTcpAck) {
      outstanding = 0;
      ++acknowledgements;
    }
  }
  EXPECT_LT(largestOutstanding, 65535u);
  // Integer division gives 1048576 / 65535 = 16 (16 × 65535 = 1048560), so at least 16
  // acknowledgements are required.
  EXPECT_GE(acknowledgements, (1u << 20) / 65535);
}

// A whole session, written and reassembled: what the host wrote and read,
// cut where it wrote and read it, who closed, and the datagrams.
class CaptureRoundTrip : public testing::TestWithParam<bool> {};

TEST_P(CaptureRoundTrip, ReadsBackEveryWriteReadCloseAndDatagram) {
  const bool ipv6 = GetParam();
  WireConnection first = test::InstrumentConnection(40000);
  WireConnection second = test::InstrumentConnection(40002);
  if (ipv6) {
    // In the IPv6 run both connections get IPv6 addresses but keep their ports, so the connections
    // still differ by host port.
    for (WireConnection* c : {&first, &second}) {
      c->Client.IsIpv6 = c->Server.IsIpv6 = true;
      c->Client.Address = {0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x14};
      c->Server.Address = {0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x64};
    }
  }
  const WireEndpoint host = Ipv4Endpoint(192, 168, 1, 20, 50003);
  const WireEndpoint everyone = Ipv4Endpoint(255, 255, 255, 255, 50003);
  const std::vector<uint8_t> command = {5, 0, 0, 0};
  const std::vector<uint8_t> flag = {0};
  const std::vector<uint8_t> reply = test::CountingBytes(8191, 1);
  const std::vector<uint8_t> package = test::CountingBytes(100000, 3);
  const std::vector<uint8_t> datagram = test::CountingBytes(41, 9);

  test::TempFolder folder;
  const std::string path = folder.Path() + "/roundtrip.pcapng";
  test::SteppingClock clock;
  {
    PcapngCapture capture(std::ref(clock));
    ASSERT_FALSE(capture.Open(path, "vesk-test"));
    capture.OnConnect(first);
    capture.OnSend(first, command);
    capture.OnReceive(first, flag);
    capture.OnReceive(first, reply);
    capture.OnSend(first, package);
    capture.OnDatagram(host, everyone, datagram);
    // Closing from the Server side must come back as a Close event with ClosedBy set to Server.
    capture.OnClose(first, WireSide::Server);  // the instrument restarts
    capture.OnConnect(second);
    capture.OnSend(second, command);
    capture.OnSend(second, {});     // an empty write leaves no trace
    ASSERT_FALSE(capture.Close());  // closes `second` as the host
  }

  WireRecording recording;
  std::string error;
  // ReadWireRecording rebuilds events from the segments. Each write or read returns whole as it
  // was made: the 100000-byte package is one Send even though it crossed many segments.
  ASSERT_TRUE(ReadWireRecording(path, recording, error)) << error;
  ASSERT_EQ(recording.Connections.size(), 2u);
  EXPECT_EQ(recording.Connections[0], first);
  EXPECT_EQ(recording.Connections[1], second);

  struct Expected {
    WireEventKind kind;
    size_t connection;
    const std::vector<uint8_t>* bytes;
    WireSide closedBy;
    uint64_t atUs;
  };
  // No event is stamped +2500. One clock reading between the last send and the final close leaves
  // no event behind.
  const Expected expected[] = {
      {WireEventKind::Connect, 0, nullptr, WireSide::Client, 250},
      {WireEventKind::Send, 0, &command, WireSide::Client, 500},
      {WireEventKind::Receive, 0, &flag, WireSide::Client, 750},
      {WireEventKind::Receive, 0, &reply, WireSide::Client, 1000},
      {WireEventKind::Send, 0, &package, WireSide::Client, 1250},
      {WireEventKind::Datagram, 0, &datagram, WireSide::Client, 1500},
      {WireEventKind::Close, 0, nullptr, WireSide::Server, 1750},
      {WireEventKind::Connect, 1, nullptr, WireSide::Client, 2000},
      {WireEventKind::Send, 1, &command, WireSide::Client, 2250},
      {WireEventKind::Close, 1, nullptr, WireSide::Client, 2750},
  };
  ASSERT_EQ(recording.Events.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE("event " + std::to_string(i + 1));
    const WireEvent& event = recording.Events[i];
    const Expected& e = expected[i];
    EXPECT_EQ(event.Kind, e.kind);
    EXPECT_EQ(event.TimestampUs, 1704067200000000 + e.atUs);
    // Datagrams are matched by their endpoints rather than by a connection index.
    if (e.kind == WireEventKind::Datagram) {
      EXPECT_EQ(event.From, host);
      EXPECT_EQ(event.To, everyone);
    } else {
      EXPECT_EQ(event.Connection, e.connection);
    }
    if (e.bytes != nullptr) {
      EXPECT_EQ(event.Bytes, *e.bytes);
    }
    if (e.kind == WireEventKind::Close) {
      EXPECT_EQ(event.ClosedBy, e.closedBy);
    }
  }
  std::vector<uint8_t> fromInstrument = flag;
  fromInstrument.insert(fromInstrument.end(), reply.begin(), reply.end());
  // Stream concatenates everything the instrument sent on connection 0: the 1-byte flag then the
  // 8191-byte reply, 8192 bytes in all.
  EXPECT_EQ(recording.Stream(0, WireSide::Server), fromInstrument);
}

INSTANTIATE_TEST_SUITE_P(Ipv4AndIpv6, CaptureRoundTrip, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Ipv6" : "Ipv4"; });

// After a failed Open, later events leave the error unchanged, and both Failure and Close report
// that same first error.
TEST(PcapngCapture, CaptureThatCannotBeCreatedCostsOneErrorAndNothingElse) {
  PcapngCapture capture;
  const std::error_code error = capture.Open("/nonexistent-folder/capture.pcapng", "vesk-test");
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
  const WireConnection link = test::InstrumentConnection();
  capture.OnConnect(link);
  capture.OnSend(link, test::CountingBytes(10));
  capture.OnClose(link, WireSide::Client);
  EXPECT_EQ(capture.Failure(), error);
  EXPECT_EQ(capture.Close(), error);
}

TEST(PcapngCapture, FullDiskIsReportedByClose) {
  PcapngCapture capture;
  // /dev/full opens, but every write fails for lack of space. After 100 receives of 8191 bytes,
  // the failure is reported by Close.
  ASSERT_FALSE(capture.Open("/dev/full", "vesk-test"));  // opens; every write fails
  const WireConnection link = test::InstrumentConnection();
  capture.OnConnect(link);
  for (int i = 0; i < 100; ++i) capture.OnReceive(link, test::CountingBytes(8191));
  EXPECT_EQ(capture.Close(), std::errc::no_space_on_device);
}

// 70000 bytes is more than one IP datagram can hold, so that datagram is left out of the file. The
// 37-byte datagram after it is still written, and Close reports message_size.
TEST(PcapngCapture, DatagramTooLargeForIpIsLeftOutAndReported) {
  test::TempFolder folder;
  const std::string path = folder.Path() + "/large.pcapng";
  const WireEndpoint host = Ipv4Endpoint(192, 168, 1, 20, 50002);
  const WireEndpoint instrument = Ipv4Endpoint(192, 168, 1, 100, 50002);
  PcapngCapture capture;
  ASSERT_FALSE(capture.Open(path, "vesk-test"));
  capture.OnDatagram(instrument, host, std::vector<uint8_t>(70000));
  capture.OnDatagram(instrument, host, test::CountingBytes(37));
  EXPECT_EQ(capture.Close(), std::errc::message_size);
  WireRecording recording;
  std::string error;
  ASSERT_TRUE(ReadWireRecording(path, recording, error)) << error;
  ASSERT_EQ(recording.Events.size(), 1u);
  EXPECT_EQ(recording.Events[0].Bytes, test::CountingBytes(37));
}

}  // namespace
}  // namespace vesk
