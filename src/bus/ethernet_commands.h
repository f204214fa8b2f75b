#pragma once

// The bus's Ethernet transport as the Ethernet link and the device server
// update use it. SendCommand returns the transport's failure code (10054,
// 10060) or the instrument's status word unchanged; callers decide what a
// status means.

#include <cstddef>
#include <cstdint>
#include <span>

#include "bus/bus.h"
#include "common/result_code.h"
#include "net/eth_reply.h"
#include "net/eth_wire.h"
#include "net/ethernet_link.h"

namespace vesk {

// The bus's Ethernet link, created on first use and kept for the bus's life.
EthernetLink& LinkOf(Bus& bus);

// One command exchange on the bus's link with the bus's NetTimeoutMs.
ResultCode SendCommand(Bus& bus, EthCommand command, std::span<const uint8_t> payload,
                       EthReply& reply);

}  // namespace vesk
