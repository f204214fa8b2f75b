/*
 * Creates the Ethernet connection state on first use, watched by the host's wire observer.
 * Commands are forwarded to it with the Bus's network timeout.
 */
#include "bus/ethernet_commands.h"

namespace vesk {

void EthernetLinkDeleter::operator()(EthernetLink* link) const { delete link; }

EthernetLink& LinkOf(Bus& bus) {
  if (!bus.Ethernet) {
    // Created once and kept for the Bus's life, so later opens reuse it.
    bus.Ethernet.reset(new EthernetLink(bus.Host));
    bus.Ethernet->Observer = bus.Host.Wire();
  }
  return *bus.Ethernet;
}

ResultCode SendCommand(Bus& bus, EthCommand command, std::span<const uint8_t> payload,
                       EthReply& reply) {
  return LinkOf(bus).SendCommand(static_cast<int32_t>(command), payload, reply, bus.NetTimeoutMs);
}

}  // namespace vesk
