// The exported C functions: fixed timings on the host's steady clock, the
// host's real addresses, and no C++ exception past the boundary.

#include <new>

#include "common/clock.h"
#include "net/services/address_assignment.h"
#include "net/services/local_addresses.h"
#include "net/services/network_discovery.h"
#include "vesk/netdev.h"

namespace {

// Runs `body`; anything it throws becomes a result code.
template <typename Body>
int32_t Guarded(Body body) {
  // Every exported function runs its work through this wrapper, so any exception, std::bad_alloc
  // included, reaches the C caller as VESK_NETDEV_INTERNAL_ERROR instead of unwinding across the C
  // boundary.
  try {
    return body();
  } catch (...) {
    return VESK_NETDEV_INTERNAL_ERROR;
  }
}

}  // namespace

extern "C" {

int32_t Device_GetNetworkDeviceList(uint8_t* count, uint8_t* records, uint8_t* localAddress,
                                    uint8_t* subnetMask) {
  // The null checks come before Guarded because discovery writes through all four outputs; a
  // missing pointer is reported as an invalid argument and nothing is written.
  if (count == nullptr || records == nullptr || localAddress == nullptr || subnetMask == nullptr) {
    return VESK_NETDEV_INVALID_ARGUMENT;
  }
  return Guarded([&] {
    // Each call gets its own steady clock, and the listening window of the default DiscoveryTiming
    // is measured on it.
    vesk::SteadyClock clock;
    return vesk::GetNetworkDeviceList(
        vesk::ListLocalIpv4Addresses, vesk::DiscoveryTiming{}, clock,
        vesk::DeviceListOutput{count, records, localAddress, subnetMask});
  });
}

int32_t Device_SetNetworkDeviceIP(uint32_t idLow, uint32_t idHigh, const int32_t* firstWord,
                                  const int32_t* secondWord) {
  if (firstWord == nullptr || secondWord == nullptr) return VESK_NETDEV_INVALID_ARGUMENT;
  // The two settings words are copied out only after the null check, so the guarded body works on
  // plain values rather than on the caller's pointers.
  int32_t first = *firstWord;
  int32_t second = *secondWord;
  return Guarded([&] {
    vesk::SteadyClock clock;
    return vesk::SetNetworkDeviceIp(vesk::ListLocalIpv4Addresses, vesk::AssignmentTiming{}, clock,
                                    idLow, idHigh, first, second);
  });
}

int32_t Device_SetNetworkDeviceIP_PM1(const uint8_t* currentAddress, const int32_t* firstWord,
                                      const int32_t* secondWord) {
  if (currentAddress == nullptr || firstWord == nullptr || secondWord == nullptr) {
    return VESK_NETDEV_INVALID_ARGUMENT;
  }
  int32_t first = *firstWord;
  int32_t second = *secondWord;
  return Guarded([&] {
    vesk::SteadyClock clock;
    // Unlike the identifier form, this call is given a discovery timing as well as an assignment
    // timing, both at their defaults.
    return vesk::SetNetworkDeviceIpAtAddress(vesk::ListLocalIpv4Addresses, vesk::DiscoveryTiming{},
                                             vesk::AssignmentTiming{}, clock, currentAddress, first,
                                             second);
  });
}

}  // extern "C"
