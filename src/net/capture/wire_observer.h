#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace vesk {

// One end of a connection or datagram as the host saw it: an IPv4 address
// in the first four bytes of Address (network order) unless IsIpv6, then
// all sixteen; the port in host order.
struct WireEndpoint {
  bool IsIpv6 = false;
  std::array<uint8_t, 16> Address{};
  uint16_t Port = 0;

  friend bool operator==(const WireEndpoint&, const WireEndpoint&) = default;
};

// An IPv4 endpoint from its four dotted parts, first part first.
inline WireEndpoint Ipv4Endpoint(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
  WireEndpoint endpoint;
  endpoint.Address = {a, b, c, d};
  endpoint.Port = port;
  return endpoint;
}

// A TCP connection: the host is always the client, the instrument the
// server (port 5000 for the instrument's command port).
struct WireConnection {
  WireEndpoint Client;
  WireEndpoint Server;

  friend bool operator==(const WireConnection&, const WireConnection&) = default;
};

// Which end of a connection did something.
enum class WireSide : uint8_t { Client, Server };

// Sees every byte the host exchanges with instruments, in the order the host
// wrote and read it, so that the exchange can be recorded (or later played
// back). The Ethernet link reports its connection and its reads and writes;
// the network-services front end reports its datagrams.
//
// Contract for every operation: it never throws and never fails the caller
// (an observer that cannot do its work keeps the failure to itself and says
// so when asked); it may be called from several threads at once (the
// discovery listeners run one thread per host address); it keeps no pointer
// to the bytes past the call.
class WireObserver {
 public:
  virtual ~WireObserver() = default;

  // The connect succeeded: the host (connection.Client, its local address
  // and port) now talks to the instrument (connection.Server). Called before
  // the first byte is written.
  virtual void OnConnect(const WireConnection& connection) noexcept = 0;

  // The host wrote `bytes` to the instrument, one call per write as the host
  // made it (the command identifier and its payload are two writes). Called
  // once the write completed; a partial write reports the bytes that left.
  virtual void OnSend(const WireConnection& connection,
                      std::span<const uint8_t> bytes) noexcept = 0;

  // The host read `bytes` from the instrument, one call per completed read
  // (a short read that ran into its deadline reports what did arrive).
  virtual void OnReceive(const WireConnection& connection,
                         std::span<const uint8_t> bytes) noexcept = 0;

  // The connection ended: closedBy closed it first (the host after its close
  // command or on reconnect, the instrument when a read met the end of the
  // stream). No further call names this connection.
  virtual void OnClose(const WireConnection& connection, WireSide closedBy) noexcept = 0;

  // A UDP datagram the host sent or received (discovery on port 50002,
  // address assignment on 50003), with its real source and destination.
  virtual void OnDatagram(const WireEndpoint& from, const WireEndpoint& to,
                          std::span<const uint8_t> bytes) noexcept = 0;
};

}  // namespace vesk
