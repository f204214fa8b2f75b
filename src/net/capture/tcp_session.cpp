/*
 * Turns one TCP connection into synthetic segments by keeping, for each end, the next sequence
 * number, the payload bytes not yet acknowledged and the next IPv4 identification. Open, Transfer
 * and Close each call Emit in protocol order, and Emit both builds the packet and advances that
 * state. Sequence and acknowledgement numbers therefore line up only when the calls come in order:
 * Open, then any Transfers, then Close.
 */
#include "net/capture/tcp_session.h"

#include <algorithm>

namespace vesk {

namespace {

// Initial sequence numbers: a fixed base per end ("VE", "SK") plus the
// connection number in the middle bytes, far from wrapping within a
// connection of ordinary size.
constexpr uint32_t kClientSequenceBase = 0x56450000;
constexpr uint32_t kServerSequenceBase = 0x534B0000;
constexpr uint32_t kConnectionSequenceStep = 0x00010000;

}  // namespace

TcpSession::TcpSession(const WireConnection& connection, uint32_t connectionNumber)
    : connection_(connection) {
  client_.Endpoint = connection.Client;
  server_.Endpoint = connection.Server;
  // Connection 2, for example, adds 0x00020000 to each base.
  client_.NextSequence = kClientSequenceBase + connectionNumber * kConnectionSequenceStep;
  server_.NextSequence = kServerSequenceBase + connectionNumber * kConnectionSequenceStep;
}

size_t TcpSession::Mss() const {
  // Only the client's address family is consulted, and the result is used for both directions.
  const size_t ipHeader = connection_.Client.IsIpv6 ? kIpv6HeaderBytes : kIpv4HeaderBytes;
  return kEthernetMtu - ipHeader - kTcpHeaderBytes;
}

void TcpSession::Open(const PacketSink& sink) {
  // The MSS value goes only into the SYN and SYN-ACK; every later Emit leaves it at the default 0.
  const uint16_t mss = static_cast<uint16_t>(Mss());
  Emit(client_, server_, kTcpSyn, {}, sink, mss);
  Emit(server_, client_, kTcpSyn | kTcpAck, {}, sink, mss);
  Emit(client_, server_, kTcpAck, {}, sink);
}

void TcpSession::Transfer(WireSide from, std::span<const uint8_t> bytes, const PacketSink& sink) {
  End& sender = Of(from);
  End& receiver = Of(from == WireSide::Client ? WireSide::Server : WireSide::Client);
  const size_t mss = Mss();
  while (!bytes.empty()) {
    const size_t n = std::min(mss, bytes.size());
    // If Mss() were 1000, then 2500 bytes would go as segments of 1000, 1000 and 500, with PSH
    // only on the 500. Empty `bytes` emit nothing at all.
    const bool last = n == bytes.size();
    Emit(sender, receiver, static_cast<uint8_t>(kTcpAck | (last ? kTcpPsh : 0)), bytes.first(n),
         sink);
    bytes = bytes.subspan(n);
    // The receiver's bare ACK resets the sender's Unacknowledged to 0 through Emit. So a pure ACK
    // follows whenever 32767 or more payload bytes are outstanding.
    if (sender.Unacknowledged >= kAcknowledgeEvery) Emit(receiver, sender, kTcpAck, {}, sink);
  }
}

void TcpSession::Close(WireSide closedBy, const PacketSink& sink) {
  End& first = Of(closedBy);
  End& second = Of(closedBy == WireSide::Client ? WireSide::Server : WireSide::Client);
  Emit(first, second, kTcpFin | kTcpAck, {}, sink);
  Emit(second, first, kTcpFin | kTcpAck, {}, sink);
  Emit(first, second, kTcpAck, {}, sink);
}

void TcpSession::Emit(End& from, End& to, uint8_t flags, std::span<const uint8_t> payload,
                      const PacketSink& sink, uint16_t mss) {
  TcpHeader tcp;
  tcp.Sequence = from.NextSequence;
  // Acknowledges everything the other end has sent so far, since no segment is ever lost or
  // reordered.
  tcp.Acknowledgement = (flags & kTcpAck) != 0 ? to.NextSequence : 0;
  tcp.Flags = flags;
  tcp.Window = kWindow;
  tcp.Mss = mss;
  // Identification is a uint16_t, so after 65535 it wraps to 0.
  sink(BuildTcpPacket(from.Endpoint, to.Endpoint, from.Identification++, tcp, payload));
  // SYN and FIN each take one sequence number, as a data byte would.
  const uint32_t used = static_cast<uint32_t>(payload.size()) + ((flags & kTcpSyn) != 0 ? 1 : 0) +
                        ((flags & kTcpFin) != 0 ? 1 : 0);
  from.NextSequence += used;
  from.Unacknowledged += static_cast<uint32_t>(payload.size());
  // An ACK from one end settles all of the other end's outstanding bytes, matching the
  // acknowledgement number above.
  if ((flags & kTcpAck) != 0) to.Unacknowledged = 0;
}

}  // namespace vesk
