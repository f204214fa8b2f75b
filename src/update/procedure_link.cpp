#include "update/procedure_link.h"

#include <algorithm>
#include <iterator>

namespace vesk {

namespace {

constexpr uint8_t kInstrumentAddress[4] = {192, 168, 1, 100};
constexpr uint16_t kInstrumentPort = 5000;
constexpr int32_t kInstrumentTimeoutMs = 10000;

}  // namespace

ResultCode OpenProcedureBus(Bus& bus, const ExpectedInstrument& instrument) {
  bus.Interface = instrument.Link;
  if (bus.Interface == BusInterface::ETH) {
    bus.IsIpv6 = 0;
    bus.IpAddress = {};
    std::copy(std::begin(kInstrumentAddress), std::end(kInstrumentAddress), bus.IpAddress.begin());
    bus.Port = kInstrumentPort;
    bus.NetTimeoutMs = kInstrumentTimeoutMs;
  }
  if (OpenBus(bus, instrument.DeviceIndex) == kResultOk) return kResultOk;
  // Releases what the failed open left behind; the answer is -1 whatever
  // the close reports.
  (void)CloseBus(bus);
  return kResultNoLink;
}

ProcedureLink::ProcedureLink(Platform& host, uint32_t replyTimeoutMs) : bus_(host) {
  bus_.ReplyTimeoutMs = replyTimeoutMs;
}

ProcedureLink::~ProcedureLink() {
  // The procedure has its result already; the close's own is not part of it.
  (void)Close();
}

ResultCode ProcedureLink::Open(const ExpectedInstrument& instrument) {
  if (OpenProcedureBus(bus_, instrument) != kResultOk) return kResultNoLink;
  open_ = true;
  return kResultOk;
}

void ProcedureLink::BeginImageWrite() { writing_.emplace(); }

ResultCode ProcedureLink::Close() {
  if (!open_) return kResultOk;
  open_ = false;
  const ResultCode closed = CloseBus(bus_);
  writing_.reset();
  return closed;
}

}  // namespace vesk
