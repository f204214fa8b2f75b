#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "net/capture/wire_observer.h"

namespace vesk {

enum class WireEventKind : uint8_t {
  Connect,   // the host connected (Connection)
  Send,      // one write of the host (Connection, Bytes)
  Receive,   // one read of the host (Connection, Bytes)
  Close,     // the connection ended (Connection, ClosedBy)
  Datagram,  // one UDP datagram (From, To, Bytes)
};

// One thing the host did, as a capture of this program recorded it.
struct WireEvent {
  WireEventKind Kind = WireEventKind::Connect;
  uint64_t TimestampUs = 0;              // when it began (its first packet)
  size_t Connection = 0;                 // index into WireRecording::Connections
  WireSide ClosedBy = WireSide::Client;  // for Close
  WireEndpoint From;                     // for Datagram
  WireEndpoint To;                       // for Datagram
  std::vector<uint8_t> Bytes;            // for Send, Receive and Datagram
};

// A capture read back: the host's connections, each with its two byte
// streams cut at the host's own writes and reads, and its datagrams, in
// the order they happened. What a replay of the instrument plays from.
struct WireRecording {
  std::vector<WireConnection> Connections;  // in the order they were opened
  std::vector<WireEvent> Events;

  // Everything one side of a connection sent, in order.
  std::vector<uint8_t> Stream(size_t connection, WireSide from) const;
};

// Reads a pcapng capture written by PcapngCapture and reassembles it. False,
// with `error` naming the offending block or packet, when the stream is not
// such a capture: format errors, bad checksums, a segment outside any
// connection, a sequence gap or overlap. Never reads or allocates more than
// the stream itself holds (plus one block of bounded size).
bool ReadWireRecording(std::istream& input, WireRecording& recording, std::string& error);
bool ReadWireRecording(const std::string& path, WireRecording& recording, std::string& error);

}  // namespace vesk
