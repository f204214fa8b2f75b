// The host addresses as the exported functions find them, on a private
// network laid out like a freshly installed Debian host: its name resolves
// to 127.0.1.1 only, the loopback also carries 192.168.1.100, and the
// instrument sits behind a veth pair whose host side carries one address,
// then two, then none.

#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "debian_host_identity.h"
#include "net/services/address_assignment.h"
#include "net/services/discovery_datagram.h"
#include "net/services/local_addresses.h"
#include "net/services/network_discovery.h"
#include "netdev_peer_network.h"
#include "support/fast_clock.h"
#include "support/recording_platform.h"
#include "vesk/netdev.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using Bytes = std::array<uint8_t, 4>;

constexpr DiscoveryTiming kShortWindow{400ms};
// The second address of the veth's host side, in a subnet of its own.
constexpr const char* kSecondHostCidr = "10.9.0.1/16";

bool Ip(const std::string& arguments) { return std::system(("ip " + arguments).c_str()) == 0; }

class NetdevHostAddresses : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Before any thread is started, so that all of them share the identity.
    identityTaken_ = test::TakeDebianHostIdentity(why_);
    if (identityTaken_) network_ = test::SharedPeerNetwork(why_);
  }

  void SetUp() override {
    ASSERT_TRUE(identityTaken_) << why_;
    ASSERT_NE(network_, nullptr) << why_;
  }

  // Every test leaves the veth's host side as it found it: 192.168.7.1/24.
  void TearDown() override {
    Ip(std::string("addr flush dev ") + test::kHostInterface);
    Ip(std::string("addr add ") + test::kHostAddress + "/24 dev " + test::kHostInterface);
  }

  static bool AddSecondHostAddress() {
    return Ip(std::string("addr add ") + kSecondHostCidr + " dev " + test::kHostInterface);
  }

  static std::vector<std::string> Listed() {
    std::vector<std::string> addresses{"stale"};
    EXPECT_EQ(ListLocalIpv4Addresses(addresses), kResultOk);
    return addresses;
  }

  static inline bool identityTaken_ = false;
  static inline std::string why_;
  static inline test::PeerNetwork* network_ = nullptr;
};

TEST_F(NetdevHostAddresses, HostNameResolvesToTheLoopbackOnlyAsOnDebian) {
  char name[256] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  EXPECT_STREQ(name, test::kDebianHostName);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* results = nullptr;
  ASSERT_EQ(getaddrinfo(name, nullptr, &hints, &results), 0);
  std::vector<std::string> resolved;
  for (addrinfo* it = results; it != nullptr; it = it->ai_next) {
    char text[INET_ADDRSTRLEN] = {};
    getnameinfo(it->ai_addr, it->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
    resolved.emplace_back(text);
  }
  freeaddrinfo(results);
  EXPECT_EQ(resolved, (std::vector<std::string>{"127.0.1.1"}));
}

TEST_F(NetdevHostAddresses, AddressesComeFromTheInterfacesThatAreUpLoopbackExcluded) {
  // The loopback's 127.0.0.1 and 192.168.1.100 are not listed.
  EXPECT_EQ(Listed(), (std::vector<std::string>{test::kHostAddress}));

  ASSERT_TRUE(AddSecondHostAddress());
  EXPECT_EQ(Listed(), (std::vector<std::string>{test::kHostAddress, "10.9.0.1"}));

  // An interface that is down is not listed, whatever it carries.
  ASSERT_TRUE(Ip("link add vdown0 type veth peer name vdown1"));
  ASSERT_TRUE(Ip("addr add 172.16.0.1/24 dev vdown0"));
  EXPECT_EQ(Listed(), (std::vector<std::string>{test::kHostAddress, "10.9.0.1"}));
  ASSERT_TRUE(Ip("link set vdown0 up"));
  EXPECT_EQ(Listed(), (std::vector<std::string>{test::kHostAddress, "10.9.0.1", "172.16.0.1"}));
  Ip("link del vdown0");
}

TEST_F(NetdevHostAddresses, EachAddressOfTheVethReportsWhatReachedIt) {
  ASSERT_TRUE(AddSecondHostAddress());
  // The instrument's side carries an address in each host subnet and one in
  // neither.
  bool deviceAddresses = false;
  network_->RunInside([&] {
    deviceAddresses = Ip(std::string("addr add 10.9.0.2/16 dev ") + test::kDeviceInterface) &&
                      Ip(std::string("addr add 172.16.9.2/24 dev ") + test::kDeviceInterface);
  });
  ASSERT_TRUE(deviceAddresses);

  struct Case {
    const char* what;
    const char* from;
    const char* to;
    Bytes localAddress;
    Bytes subnetMask;
  };
  const Case cases[] = {
      {"sent to the first address", "", "192.168.7.1", {192, 168, 7, 1}, {255, 255, 255, 0}},
      {"sent to the second address", "", "10.9.0.1", {10, 9, 0, 1}, {255, 255, 0, 0}},
      {"broadcast from the first subnet", "192.168.7.2", "", {192, 168, 7, 1}, {255, 255, 255, 0}},
      {"broadcast from the second subnet", "10.9.0.2", "", {10, 9, 0, 1}, {255, 255, 0, 0}},
      {"second subnet's own broadcast",
       "10.9.0.2",
       "10.9.255.255",
       {10, 9, 0, 1},
       {255, 255, 0, 0}},
      {"broadcast from neither subnet", "172.16.9.2", "", {192, 168, 7, 1}, {255, 255, 255, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NetdevPeerOptions options;
    options.announceFrom = c.from;
    options.announceTo = c.to;
    std::string why;
    auto peer = test::StartPeer(*network_, options, why);
    ASSERT_NE(peer, nullptr) << why;
    uint8_t count = 0;
    std::vector<uint8_t> records(kNetDeviceListBytes);
    Bytes localAddress{};
    Bytes subnetMask{};
    EXPECT_EQ(
        GetNetworkDeviceList(ListLocalIpv4Addresses, kShortWindow, test::RealTime(),
                             {&count, records.data(), localAddress.data(), subnetMask.data()}),
        kResultOk);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(localAddress, c.localAddress);
    EXPECT_EQ(subnetMask, c.subnetMask);
  }
}

TEST_F(NetdevHostAddresses, HostWithoutIpv4AddressListsNoDeviceAndAssignsToNone) {
  ASSERT_TRUE(Ip(std::string("addr flush dev ") + test::kHostInterface));
  EXPECT_EQ(Listed(), std::vector<std::string>{});

  uint8_t count = 0xEE;
  std::vector<uint8_t> records(kNetDeviceListBytes, 0xEE);
  Bytes localAddress{0xEE, 0xEE, 0xEE, 0xEE};
  Bytes subnetMask = localAddress;
  EXPECT_EQ(
      Device_GetNetworkDeviceList(&count, records.data(), localAddress.data(), subnetMask.data()),
      VESK_NETDEV_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(records, std::vector<uint8_t>(kNetDeviceListBytes, 0));
  EXPECT_EQ(localAddress, (Bytes{0xEE, 0xEE, 0xEE, 0xEE}));

  const int32_t first = 1;
  const int32_t second = 2;
  EXPECT_EQ(Device_SetNetworkDeviceIP(0x11223344, 0x55667788, &first, &second),
            VESK_NETDEV_NO_ANSWER);
  const uint8_t current[4] = {192, 168, 7, 2};
  EXPECT_EQ(Device_SetNetworkDeviceIP_PM1(current, &first, &second),
            VESK_NETDEV_ADDRESS_NOT_LISTED);

  // Nothing to listen on or send from: neither the listing nor the
  // assignment waits for an instrument.
  test::RecordingPlatform clock;
  EXPECT_EQ(GetNetworkDeviceList(ListLocalIpv4Addresses, DiscoveryTiming{}, clock,
                                 {&count, records.data(), localAddress.data(), subnetMask.data()}),
            kResultOk);
  EXPECT_EQ(SetNetworkDeviceIp(ListLocalIpv4Addresses, AssignmentTiming{}, clock, 0x11223344,
                               0x55667788, first, second),
            VESK_NETDEV_NO_ANSWER);
  EXPECT_EQ(clock.DeadlinesAsked(), 0u);
}

}  // namespace
}  // namespace vesk
