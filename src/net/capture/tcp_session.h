#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "net/capture/ip_packet.h"
#include "net/capture/wire_observer.h"

namespace vesk {

// Turns what the host did on one TCP connection (opened, wrote, read,
// closed) into the segments a network would have carried: the three-way
// handshake, data split at the maximum segment size with consecutive
// sequence numbers, acknowledgements, and the FIN exchange. Each call hands
// its IP packets, in order, to the sink.
//
// The segments are synthetic but consistent: a TCP analyser sees no gap,
// no retransmission and no full window. Each write or read of the host ends
// with a segment that carries PSH, so the host's own write boundaries can be
// told again when the capture is read back.
class TcpSession {
 public:
  using PacketSink = std::function<void(std::span<const uint8_t> ipPacket)>;

  // Payload bytes per segment: what a 1500-byte Ethernet MTU leaves after
  // the IP and TCP headers.
  static constexpr size_t kEthernetMtu = 1500;
  // The window both ends advertise (no window scaling). A receiver
  // acknowledges once half of it is outstanding, as real stacks do, so the
  // sender never appears to stall.
  static constexpr uint16_t kWindow = 65535;
  static constexpr uint32_t kAcknowledgeEvery = kWindow / 2;

  // `connectionNumber` chooses the initial sequence numbers, so that
  // connections of one capture are told apart at a glance.
  TcpSession(const WireConnection& connection, uint32_t connectionNumber);

  // SYN, SYN-ACK, ACK.
  void Open(const PacketSink& sink);
  // `bytes` from one side to the other, in segments of at most Mss() bytes.
  void Transfer(WireSide from, std::span<const uint8_t> bytes, const PacketSink& sink);
  // FIN from closedBy, FIN-ACK from the other side, ACK.
  void Close(WireSide closedBy, const PacketSink& sink);

  size_t Mss() const;
  const WireConnection& Connection() const { return connection_; }

 private:
  struct End {
    WireEndpoint Endpoint;
    uint32_t NextSequence = 0;    // sequence number of its next byte
    uint32_t Unacknowledged = 0;  // bytes it sent that the other end has not acknowledged
    uint16_t Identification = 0;  // IPv4 identification of its next packet
  };

  End& Of(WireSide side) { return side == WireSide::Client ? client_ : server_; }
  void Emit(End& from, End& to, uint8_t flags, std::span<const uint8_t> payload,
            const PacketSink& sink, uint16_t mss = 0);

  WireConnection connection_;
  End client_;
  End server_;
};

}  // namespace vesk
