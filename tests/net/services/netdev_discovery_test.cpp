// Device lists heard from a peer instrument behind a veth pair inside the
// test's private network namespace.

#include <gtest/gtest.h>

#include <array>
#include <asio.hpp>
#include <cstring>
#include <vector>

#include "net/services/discovery_datagram.h"
#include "net/services/network_discovery.h"
#include "netdev_peer_fixture.h"
#include "support/fast_clock.h"
#include "vesk/netdev.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using test::kHostAddress;

// Listening window for the tests that start a peer. It is long enough for the peer's list to
// arrive and far shorter than the default DiscoveryTiming{}, which the timeout test shows lasts at
// least two seconds.
constexpr DiscoveryTiming kShortWindow{400ms};
// The marker differs from 0, so an output the function clears to zero can be told apart from one
// it leaves alone.
constexpr uint8_t kUntouched = 0xEE;

// The caller's areas, filled with a marker so that writes show.
struct ListAreas {
  uint8_t count = kUntouched;
  // Sized like the whole list area, so the tests can check that the space after the last record
  // gets zeroed.
  std::vector<uint8_t> records = std::vector<uint8_t>(kNetDeviceListBytes, kUntouched);
  std::array<uint8_t, 4> localAddress{kUntouched, kUntouched, kUntouched, kUntouched};
  std::array<uint8_t, 4> subnetMask{kUntouched, kUntouched, kUntouched, kUntouched};
  // Returns pointers into this object, so the ListAreas must stay alive and in place until the
  // call that uses them returns.
  DeviceListOutput Output() {
    return {&count, records.data(), localAddress.data(), subnetMask.data()};
  }
};

using NetdevDiscovery = test::PeerNetworkTest;

TEST_F(NetdevDiscovery, TwoRecordsAreListedWhetherBroadcastOrSentToTheHostAddress) {
  // With the empty string the peer broadcasts its list; with kHostAddress it sends the list
  // straight to the veth's host side.
  for (const char* announceTo : {"", kHostAddress}) {
    SCOPED_TRACE(*announceTo ? "unicast" : "broadcast");
    NetdevPeerOptions options;
    options.recordCount = 2;
    options.announceTo = announceTo;
    auto peer = Peer(options);
    ASSERT_NE(peer, nullptr);
    ListAreas areas;
    EXPECT_EQ(GetNetworkDeviceList(Addresses({kHostAddress}), kShortWindow, test::RealTime(),
                                   areas.Output()),
              0);
    EXPECT_EQ(areas.count, 2);
    const uint8_t first[4] = {192, 168, 7, 2};
    const uint8_t second[4] = {192, 168, 7, 3};
    auto expected = BuildNetDeviceRecord(options.idLow, options.idHigh, first);
    auto more = BuildNetDeviceRecord(options.idLow + 1, options.idHigh, second);
    expected.insert(expected.end(), more.begin(), more.end());
    expected.resize(kNetDeviceListBytes, 0);
    EXPECT_EQ(areas.records, expected);
    EXPECT_EQ(areas.localAddress, (std::array<uint8_t, 4>{192, 168, 7, 1}));
    EXPECT_EQ(areas.subnetMask, (std::array<uint8_t, 4>{255, 255, 255, 0}));
  }
}

TEST_F(NetdevDiscovery, FaultyListIsRefusedWithoutTouchingTheOutputs) {
  using Fault = NetdevPeerOptions::ListFault;
  const std::pair<Fault, const char*> cases[] = {
      {Fault::kBadCrc, "one CRC byte changed"},
      {Fault::kCountBeyondDatagram, "count larger than the datagram"},
      {Fault::kCountAbove64, "65 records with a matching CRC"},
  };
  for (const auto& [fault, what] : cases) {
    SCOPED_TRACE(what);
    NetdevPeerOptions options;
    options.recordCount = 2;
    options.listFault = fault;
    auto peer = Peer(options);
    ASSERT_NE(peer, nullptr);
    ListAreas areas;
    EXPECT_EQ(GetNetworkDeviceList(Addresses({kHostAddress}), kShortWindow, test::RealTime(),
                                   areas.Output()),
              VESK_NETDEV_BAD_LIST);
    // A refused list still clears the count and the record area. The local address and mask keep
    // the marker, checked here on their first byte.
    EXPECT_EQ(areas.count, 0);
    EXPECT_EQ(areas.records, std::vector<uint8_t>(kNetDeviceListBytes, 0));
    EXPECT_EQ(areas.localAddress[0], kUntouched);
    EXPECT_EQ(areas.subnetMask[0], kUntouched);
  }
}

// The instrument's own two-second window, on a clock that runs faster than
// real time: each listener waits it out, no less.
TEST_F(NetdevDiscovery, SilenceForTheFullTwoSecondsIsATimeout) {
  ListAreas areas;
  test::FastClock clock;
  const auto start = clock.Now();
  // Neither address hears anything, so both listeners wait out the default window before the call
  // reports a timeout.
  EXPECT_EQ(GetNetworkDeviceList(Addresses({kHostAddress, "192.168.1.100"}), DiscoveryTiming{},
                                 clock, areas.Output()),
            VESK_NETDEV_TIMEOUT);
  // Elapsed time is read from the fast clock, so the two-second bound is checked without the run
  // taking that long in real time.
  EXPECT_GE(clock.Now() - start, 2000ms);
  EXPECT_EQ(areas.count, 0);
  EXPECT_EQ(areas.localAddress[0], kUntouched);
}

// A timeout on one address does not become the result when another address delivered a valid list.
TEST_F(NetdevDiscovery, OneAddressHearingAListOutweighsAnotherTimingOut) {
  auto peer = Peer(NetdevPeerOptions{});
  ASSERT_NE(peer, nullptr);
  ListAreas areas;
  // The loopback's 192.168.1.100 hears nothing and times out.
  EXPECT_EQ(GetNetworkDeviceList(Addresses({"192.168.1.100", kHostAddress}), kShortWindow,
                                 test::RealTime(), areas.Output()),
            0);
  // Default peer options announce a single record.
  EXPECT_EQ(areas.count, 1);
  EXPECT_EQ(areas.localAddress, (std::array<uint8_t, 4>{192, 168, 7, 1}));
}

TEST_F(NetdevDiscovery, NoListenerAbleToStartIsASocketFailureNotAnEmptyNetwork) {
  // Another program holding the port, without sharing it.
  asio::io_context io;
  // The occupant stays bound during the whole call, so the listener on kHostAddress cannot bind
  // the discovery port and no listener starts.
  asio::ip::udp::socket occupant(io, asio::ip::udp::endpoint(asio::ip::udp::v4(), kDiscoveryPort));
  ListAreas areas;
  EXPECT_EQ(GetNetworkDeviceList(Addresses({kHostAddress}), kShortWindow, test::RealTime(),
                                 areas.Output()),
            VESK_NETDEV_SOCKET_FAILED);
  // Even on a socket failure the count is cleared to 0.
  EXPECT_EQ(areas.count, 0);
}

TEST_F(NetdevDiscovery, HostWithoutAddressesListsNothingSuccessfully) {
  ListAreas areas;
  // With no addresses there is nothing to listen on. The call still succeeds, clears the count and
  // zeroes the record area.
  EXPECT_EQ(GetNetworkDeviceList(Addresses({}), kShortWindow, test::RealTime(), areas.Output()), 0);
  EXPECT_EQ(areas.count, 0);
  EXPECT_EQ(areas.records, std::vector<uint8_t>(kNetDeviceListBytes, 0));
}

}  // namespace
}  // namespace vesk
