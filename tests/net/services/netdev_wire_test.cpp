// Byte layouts of the device list and the address-assignment messages, and
// the host-side conversions, checked against tables written out by hand.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/services/address_assignment.h"
#include "net/services/config_message.h"
#include "net/services/crc32.h"
#include "net/services/discovery_datagram.h"
#include "net/services/local_addresses.h"
#include "vesk/netdev.h"

namespace vesk {
namespace {

// 0xCBF43926 is the well-known check value of the IEEE CRC-32 for the ASCII digits 123456789. A
// different polynomial, bit reflection or final XOR would give another value.
TEST(NetdevWire, ChecksumIsTheIeeeCrc32) {
  const std::string text = "123456789";
  EXPECT_EQ(Crc32(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())),
            0xCBF43926u);
}

// The expected bytes are a whole type-1 frame: header, the BuildAddressSettings payload and the
// CRC. Any change to field order, widths, byte order or checksum breaks the comparison.
TEST(NetdevWire, SettingsRequestHasTheInstrumentsByteLayout) {
  ConfigMessage message{1, 0x11223344, 0x55667788, {}};
  AddressSettings settings = BuildAddressSettings(0x11223344, 0x55667788, 0x0A07A8C0, -256);
  message.payload.assign(settings.begin(), settings.end());
  const std::vector<uint8_t> expected = {
      0x01, 0x18, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66,
      0x55, 0xC0, 0xA8, 0x07, 0x0A, 0x00, 0xFF, 0xFF, 0xFF, 0x5F, 0x0A, 0x4D, 0x55};
  EXPECT_EQ(BuildConfigMessage(message), expected);
}

TEST(NetdevWire, ConfirmRequestCarriesNoPayload) {
  const std::vector<uint8_t> expected = {0x05, 0x00, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11,
                                         0x88, 0x77, 0x66, 0x55, 0x1D, 0x15, 0x16, 0x60};
  // Parsing the built frame back must give the same type and ids and an empty payload, so builder
  // and parser agree on the layout.
  EXPECT_EQ(BuildConfigMessage({5, 0x11223344, 0x55667788, {}}), expected);
  auto parsed = ParseConfigMessage(expected);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->type, 5);
  EXPECT_EQ(parsed->idLow, 0x11223344u);
  EXPECT_EQ(parsed->idHigh, 0x55667788u);
  EXPECT_TRUE(parsed->payload.empty());
}

// The parser drops a frame whose bounds or CRC do not check out. It reads only up to the CRC that
// its length field places, so extra bytes after that CRC are accepted.
TEST(NetdevWire, DamagedOrMisframedMessagesAreIgnoredAndTrailingBytesAreNot) {
  const std::vector<uint8_t> good = BuildConfigMessage({7, 1, 2, {9, 9}});
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool accepted;
  };
  std::vector<Case> cases;
  cases.push_back({"intact", good, true});
  // The payload-free frame above is 17 bytes, so 16 bytes is one short of the smallest frame there
  // can be.
  cases.push_back({"too short for a header and CRC",
                   std::vector<uint8_t>(good.begin(), good.begin() + 16), false});
  auto flipped = good;
  // Offset 14 lies before the CRC of this 19-byte frame (17 plus two payload bytes), so the stored
  // CRC no longer matches.
  flipped[14] ^= 0x40;
  cases.push_back({"payload byte changed", flipped, false});
  // Read like a device list: what follows the CRC is not the message's.
  auto trailing = good;
  trailing.insert(trailing.end(), {0, 0xA5, 0xFF});
  cases.push_back({"bytes behind the CRC", trailing, true});
  auto longer = good;
  longer[1] = 3;  // one payload byte more than the datagram carries before its CRC
  cases.push_back({"length field one beyond the datagram", longer, false});
  auto hugeLength = good;
  // All four length bytes are set to 0xFF. The case checks that a length near 2^32, added to the
  // header size, does not wrap around and pass as in range.
  hugeLength[1] = 0xFF, hugeLength[2] = 0xFF, hugeLength[3] = 0xFF, hugeLength[4] = 0xFF;
  cases.push_back({"length field near 2^32", hugeLength, false});
  for (const Case& c : cases) {
    auto parsed = ParseConfigMessage(c.bytes);
    ASSERT_EQ(parsed.has_value(), c.accepted) << c.what;
    if (parsed) {
      EXPECT_EQ(parsed->type, 7) << c.what;
      EXPECT_EQ(parsed->idLow, 1u) << c.what;
      EXPECT_EQ(parsed->idHigh, 2u) << c.what;
      EXPECT_EQ(parsed->payload, (std::vector<uint8_t>{9, 9})) << c.what;
    }
  }
}

std::vector<uint8_t> TwoRecords() {
  const uint8_t first[4] = {192, 168, 7, 2};
  const uint8_t second[4] = {192, 168, 7, 3};
  auto records = BuildNetDeviceRecord(1, 2, first);
  auto more = BuildNetDeviceRecord(3, 4, second);
  records.insert(records.end(), more.begin(), more.end());
  return records;
}

TEST(NetdevWire, DeviceListCarriesCountRecordsAndRecordCrc) {
  const uint8_t address[4] = {192, 168, 7, 2};
  auto record = BuildNetDeviceRecord(1, 2, address);
  // Count byte 1, then the record as the test writes it out: two ids, 12 zero bytes, the address
  // and 8 zero bytes, 32 bytes in all. Four CRC bytes follow.
  std::vector<uint8_t> expected = {0x01, 1, 0, 0, 0, 2, 0, 0, 0};
  expected.insert(expected.end(), 12, 0);
  expected.insert(expected.end(), {192, 168, 7, 2});
  expected.insert(expected.end(), 8, 0);
  expected.insert(expected.end(), {0xDF, 0x1A, 0x8B, 0x3C});
  EXPECT_EQ(BuildDiscoveryDatagram(record), expected);
}

TEST(NetdevWire, DeviceListChecksRefuseWhatCannotBeCopiedSafely) {
  const auto good = BuildDiscoveryDatagram(TwoRecords());
  // Count byte, two records, CRC: offsets from the layout rather than from
  // good.size(), which the compiler cannot bound.
  constexpr size_t kCrcOffset = 1 + 2 * kNetDeviceRecordBytes;
  ASSERT_EQ(good.size(), kCrcOffset + 4);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool accepted;
  };
  std::vector<Case> cases;
  cases.push_back({"intact", good, true});
  auto badCrc = good;
  badCrc[kCrcOffset + 2] ^= 0x10;
  cases.push_back({"one CRC byte changed", badCrc, false});
  auto countBeyond = good;
  // Count 3 claims one record more than the datagram holds, so copying that many records would
  // read past its end.
  countBeyond[0] = 3;
  cases.push_back({"count larger than the datagram", countBeyond, false});
  cases.push_back({"empty datagram", {}, false});
  // 65 fits in the count byte and BuildDiscoveryDatagram gives it a correct CRC, so only the
  // 64-record limit can refuse it. The 64-record case shows that the limit itself is allowed.
  std::vector<uint8_t> many(65 * kNetDeviceRecordBytes, 0xA5);
  cases.push_back({"65 records with a matching CRC", BuildDiscoveryDatagram(many), false});
  std::vector<uint8_t> full(64 * kNetDeviceRecordBytes, 0x5A);
  cases.push_back({"64 records", BuildDiscoveryDatagram(full), true});
  // An empty record list still builds an acceptable datagram, with count 0.
  cases.push_back({"no records", BuildDiscoveryDatagram({}), true});
  auto trailing = good;
  trailing.insert(trailing.end(), {0, 0xA5, 0xFF});
  cases.push_back({"bytes behind the CRC", trailing, true});
  for (const Case& c : cases) {
    DiscoveryDatagram parsed;
    bool accepted = ParseDiscoveryDatagram(c.bytes, parsed);
    EXPECT_EQ(accepted, c.accepted) << c.what;
    if (accepted) {
      // An accepted datagram must hold exactly count records and never more than
      // kMaxNetDeviceRecords, which is what a caller copying them relies on.
      EXPECT_EQ(parsed.records.size(), size_t{parsed.count} * kNetDeviceRecordBytes) << c.what;
      EXPECT_LE(parsed.count, kMaxNetDeviceRecords) << c.what;
    }
  }
}

TEST(NetdevWire, AddressTextBecomesNumberFirstPartMostSignificant) {
  struct Case {
    const char* text;
    uint32_t number;
  };
  const Case cases[] = {
      {"192.168.1.10", 0xC0A8010A},
      {"10.0.0.1", 0x0A000001},
      {"", 0},
      {"1.256.0.0", 0x02000000},  // a part above 255 runs into the byte before
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Ipv4TextToNumber(c.text), c.number) << c.text;
    uint8_t bytes[4];
    // WriteAddressBytes puts the most significant byte first, so bytes[0] is number >> 24 and
    // bytes[3] is its low byte.
    WriteAddressBytes(c.number, bytes);
    EXPECT_EQ(bytes[0], c.number >> 24) << c.text;
    EXPECT_EQ(bytes[3], c.number & 0xFF) << c.text;
  }
}

TEST(NetdevWire, InstrumentStatusMapsToResult) {
  struct Case {
    int8_t status;
    ResultCode result;
  };
  // Statuses 1 and 2 map to the same result, and 127 and -128 cover both ends of the int8_t range.
  const Case cases[] = {{0, 0},       {1, 10065},  {2, 10065},   {5, 10068},
                        {127, 10190}, {-1, 10071}, {-128, 10198}};
  for (const Case& c : cases) {
    EXPECT_EQ(ResultOfReportedStatus(c.status), c.result) << int{c.status};
  }
}

// An interface carrying 192.168.7.1/24, then 10.9.0.1/16, then 172.16.5.5/32.
HostInterface TwoSubnetsAndAHost() {
  return {"eth0", {{0xC0A80701, 0xFFFFFF00}, {0x0A090001, 0xFFFF0000}, {0xAC100505, 0xFFFFFFFF}}};
}

TEST(NetdevWire, BroadcastsAreTheLimitedOneAndEachSubnetsDirectedOne) {
  const HostInterface eth0 = TwoSubnetsAndAHost();
  struct Case {
    uint32_t destination;
    bool broadcast;
  };
  // A directed broadcast has all host bits set: 0xC0A80701 | ~0xFFFFFF00 = 0xC0A807FF. A /32 has
  // no host bits, so its own address is no broadcast.
  const Case cases[] = {
      {0xFFFFFFFF, true},   // 255.255.255.255
      {0xC0A807FF, true},   // 192.168.7.255
      {0x0A09FFFF, true},   // 10.9.255.255
      {0xC0A80701, false},  // a host address
      {0x0A0900FF, false},  // inside 10.9.0.0/16, not its broadcast
      {0xAC100505, false},  // a /32 has no broadcast of its own
      {0xC0A808FF, false},  // another subnet's
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsBroadcastOn(eth0, c.destination), c.broadcast) << std::hex << c.destination;
  }
}

TEST(NetdevWire, BroadcastBelongsToTheFirstAddressWhoseSubnetHoldsTheSender) {
  const HostInterface eth0 = TwoSubnetsAndAHost();
  struct Case {
    uint32_t sender;
    uint32_t owner;
  };
  const Case cases[] = {
      {0xC0A80702, 0xC0A80701},  // 192.168.7.2: 192.168.7.1
      {0x0A090702, 0x0A090001},  // 10.9.7.2: 10.9.0.1
      {0xAC100505, 0xAC100505},  // the /32's own address
      {0xAC100506, 0xC0A80701},  // nobody's subnet: the interface's first address
      {0x00000000, 0xC0A80701},  // a sender without an address yet
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BroadcastOwner(eth0, c.sender), c.owner) << std::hex << c.sender;
  }
  // Both subnets hold 192.168.7.2. The /16 comes first in the list, so it wins over the narrower
  // /24.
  HostInterface overlapping{"eth1", {{0xC0A80701, 0xFFFF0000}, {0xC0A80709, 0xFFFFFF00}}};
  EXPECT_EQ(BroadcastOwner(overlapping, 0xC0A80702), 0xC0A80701u) << "list order decides";
  // An interface without addresses has no owner, reported as 0.
  EXPECT_EQ(BroadcastOwner(HostInterface{"eth2", {}}, 0xC0A80702), 0u);
}

}  // namespace
}  // namespace vesk
