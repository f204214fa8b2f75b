#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result_code.h"

namespace vesk {

// Where the network device services learn the host's IPv4 addresses, as
// dotted texts in the order they are to be tried. The exported functions use
// ListLocalIpv4Addresses; tests may pass the addresses of their private
// network instead.
using HostAddressSource = std::function<ResultCode(std::vector<std::string>& addresses)>;

// Every IPv4 address of every interface that is up, loopback excluded, in
// the order of the host's interface list (getifaddrs), duplicates kept.
// Linux lists the interfaces by index and, within one interface, its
// addresses in the order they were added, primaries before secondaries.
// An instrument is heard on the interface it is plugged into whatever the
// host's own name resolves to (Debian maps it to 127.0.1.1). A host without
// such an address gives an empty list and kResultOk. Fails with
// VESK_NETDEV_INTERFACE_LIST_FAILED when the interface list cannot be read.
ResultCode ListLocalIpv4Addresses(std::vector<std::string>& addresses);

// Dotted text to a number with the first part most significant. The text is
// not validated: a part above 255 runs into the next byte.
uint32_t Ipv4TextToNumber(const std::string& text);

// The address number as 4 bytes, first dotted part first.
void WriteAddressBytes(uint32_t number, uint8_t* destination);

// Writes the netmask of the interface address equal to `hostAddress` into
// `destination` (4 bytes, first part first); leaves it unchanged when no
// interface has that address. When the interface list cannot be read, sets
// the address-report bit (4) in `flags` and leaves the destination unchanged.
void LookupSubnetMask(const std::string& hostAddress, uint8_t* destination,
                      std::atomic<uint32_t>& flags);

// Bit of the listener flag word that a failed interface list sets.
inline constexpr uint32_t kListenFlagAddressReportFailed = 4;

// One IPv4 address of an interface and its netmask, as address numbers.
struct InterfaceAddress {
  uint32_t address = 0;
  uint32_t mask = 0;
  bool operator==(const InterfaceAddress&) const = default;
};

// The interface on which a host address hears instruments, with every IPv4
// address it carries in list order.
struct HostInterface {
  std::string name;
  std::vector<InterfaceAddress> addresses;
};

// The interface with exactly `hostAddress`, else the one whose subnet
// contains it. Nothing when none does or the list cannot be read.
std::optional<HostInterface> FindHostInterface(const std::string& hostAddress);

// Whether a datagram addressed to `destination` that arrived on `interface`
// is a broadcast there: the limited broadcast 255.255.255.255 or the
// directed broadcast of one of the interface's subnets.
bool IsBroadcastOn(const HostInterface& interface, uint32_t destination);

// The host address a broadcast from `sender` arriving on `interface` belongs
// to: the first of its addresses whose subnet holds the sender, else its
// first address. Every listener of the interface hears the broadcast; only
// this address's listener takes it.
uint32_t BroadcastOwner(const HostInterface& interface, uint32_t sender);

}  // namespace vesk
