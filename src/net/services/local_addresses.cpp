/*
 * Answers questions about the host's IPv4 interfaces by reading the list from getifaddrs: listing
 * the addresses that are up, finding the interface that carries a host address, looking up that
 * address's mask, and deciding which broadcasts belong to an interface and to which of its
 * addresses. Addresses are handled as host-order numbers throughout. Each call reads a fresh list,
 * which InterfaceList frees when it goes out of scope.
 */
#include "net/services/local_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <memory>

#include "vesk/netdev.h"

namespace vesk {

namespace {

constexpr uint32_t kLimitedBroadcast = 0xFFFFFFFF;

// The host's interface list, released with the pointer.
struct InterfaceListDeleter {
  void operator()(ifaddrs* list) const { freeifaddrs(list); }
};
using InterfaceList = std::unique_ptr<ifaddrs, InterfaceListDeleter>;

// On failure `list` is left as it was, which in every caller here is empty.
bool ReadInterfaceList(InterfaceList& list) {
  ifaddrs* head = nullptr;
  if (getifaddrs(&head) != 0) return false;
  list.reset(head);
  return true;
}

// The IPv4 address of an interface entry in host order, if it has one.
bool EntryAddress(const sockaddr* address, uint32_t& number) {
  // Entries without an address, and non-IPv4 entries, are skipped.
  if (address == nullptr || address->sa_family != AF_INET) return false;
  number = ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
  return true;
}

// The entry's address and mask, when it is an IPv4 entry with both.
bool EntryAddressAndMask(const ifaddrs& entry, InterfaceAddress& out) {
  return EntryAddress(entry.ifa_addr, out.address) && EntryAddress(entry.ifa_netmask, out.mask);
}

// The host address as a number, or false when the text is not a dotted
// IPv4 address.
bool ParseStrict(const std::string& text, uint32_t& number) {
  in_addr parsed{};
  if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
  number = ntohl(parsed.s_addr);
  return true;
}

bool SameSubnet(const InterfaceAddress& own, uint32_t other) {
  return (own.address & own.mask) == (other & own.mask);
}

}  // namespace

// Down and loopback interfaces are skipped. Each IPv4 entry gives its own string, so an interface
// with two addresses appears twice, in the order the list gives.
ResultCode ListLocalIpv4Addresses(std::vector<std::string>& addresses) {
  addresses.clear();
  InterfaceList list;
  if (!ReadInterfaceList(list)) return VESK_NETDEV_INTERFACE_LIST_FAILED;
  for (const ifaddrs* it = list.get(); it != nullptr; it = it->ifa_next) {
    if ((it->ifa_flags & IFF_UP) == 0 || (it->ifa_flags & IFF_LOOPBACK) != 0) continue;
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    std::array<char, INET_ADDRSTRLEN> text{};
    const auto* address = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
    if (inet_ntop(AF_INET, &address->sin_addr, text.data(), text.size()) != nullptr) {
      addresses.emplace_back(text.data());
    }
  }
  return kResultOk;
}

uint32_t Ipv4TextToNumber(const std::string& text) {
  uint32_t result = 0;
  uint32_t part = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      part = part * 10 + static_cast<uint32_t>(c - '0');
    } else {
      result = result * 256 + part;
      part = 0;
    }
  }
  return result * 256 + part;
}

// Writes the most significant byte first, which is network order.
void WriteAddressBytes(uint32_t number, uint8_t* destination) {
  for (int i = 0; i < 4; ++i) destination[i] = static_cast<uint8_t>(number >> (24 - 8 * i));
}

// Only a failed list read sets the flag. Text that is not a dotted address, or an address on no
// interface, leaves `destination` untouched.
void LookupSubnetMask(const std::string& hostAddress, uint8_t* destination,
                      std::atomic<uint32_t>& flags) {
  InterfaceList list;
  if (!ReadInterfaceList(list)) {
    flags.fetch_or(kListenFlagAddressReportFailed);
    return;
  }
  uint32_t wanted = 0;
  if (!ParseStrict(hostAddress, wanted)) return;
  for (const ifaddrs* it = list.get(); it != nullptr; it = it->ifa_next) {
    InterfaceAddress entry;
    if (EntryAddressAndMask(*it, entry) && entry.address == wanted) {
      WriteAddressBytes(entry.mask, destination);
      return;
    }
  }
}

std::optional<HostInterface> FindHostInterface(const std::string& hostAddress) {
  uint32_t wanted = 0;
  if (!ParseStrict(hostAddress, wanted)) return std::nullopt;
  InterfaceList list;
  if (!ReadInterfaceList(list)) return std::nullopt;
  std::string exact;
  std::string containing;
  for (const ifaddrs* it = list.get(); it != nullptr && exact.empty(); it = it->ifa_next) {
    InterfaceAddress entry;
    if (it->ifa_name == nullptr || !EntryAddressAndMask(*it, entry)) continue;
    if (entry.address == wanted) {
      exact = it->ifa_name;
    } else if (containing.empty() && SameSubnet(entry, wanted)) {
      containing = it->ifa_name;
    }
  }
  HostInterface found{exact.empty() ? containing : exact, {}};
  if (found.name.empty()) return std::nullopt;
  // getifaddrs lists each address as its own entry, so a second pass collects every IPv4 address
  // and mask under the chosen name.
  for (const ifaddrs* it = list.get(); it != nullptr; it = it->ifa_next) {
    InterfaceAddress entry;
    if (it->ifa_name != nullptr && found.name == it->ifa_name && EntryAddressAndMask(*it, entry)) {
      found.addresses.push_back(entry);
    }
  }
  return found;
}

bool IsBroadcastOn(const HostInterface& interface, uint32_t destination) {
  if (destination == kLimitedBroadcast) return true;
  for (const InterfaceAddress& own : interface.addresses) {
    // A /31 or /32 has no broadcast address of its own.
    if (own.mask < 0xFFFFFFFE && destination == ((own.address & own.mask) | ~own.mask)) {
      return true;
    }
  }
  return false;
}

uint32_t BroadcastOwner(const HostInterface& interface, uint32_t sender) {
  for (const InterfaceAddress& own : interface.addresses) {
    if (SameSubnet(own, sender)) return own.address;
  }
  return interface.addresses.empty() ? 0 : interface.addresses.front().address;
}

}  // namespace vesk
