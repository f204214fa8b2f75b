#pragma once

// A short recorded session shared by the capture tests: the host at
// 192.168.1.20 talks to an instrument at 192.168.1.100:5000 (addresses
// written into files only; nothing is sent).

#include <cstdint>
#include <vector>

#include "net/capture/wire_observer.h"

namespace vesk::test {

inline WireConnection InstrumentConnection(uint16_t hostPort = 40000) {
  return {Ipv4Endpoint(192, 168, 1, 20, hostPort), Ipv4Endpoint(192, 168, 1, 100, 5000)};
}

// A clock that starts at 2024-01-01 00:00 UTC and advances 250 µs per reading.
struct SteppingClock {
  uint64_t now = 1704067200000000;
  uint64_t operator()() { return now += 250; }
};

// n bytes counting up from `first`.
inline std::vector<uint8_t> CountingBytes(size_t n, uint8_t first = 0) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

}  // namespace vesk::test
