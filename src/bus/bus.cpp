/*
 * Turns each link kind into the InstrumentLink that implements it and builds the open, close and
 * Ethernet-fallback helpers on that choice. USB, ETH and VIRTUAL go to their own implementations.
 * Every other kind shares one constant link whose every step fails. Bus::Link is consulted on each
 * call, so when the fallback switches Interface to ETH, later operations on the same Bus go to
 * Ethernet.
 */
#include "bus/bus.h"

#include "bus/instrument_link.h"

namespace vesk {

namespace {

// QSFP, HLVDS and any unknown link kind: accepted by the settings, but
// nothing opens and no instruction has a path.
class NeverOpeningLink final : public InstrumentLink {
 public:
  // Being constexpr lets the single instance below be constinit, built before any code runs.
  constexpr NeverOpeningLink() = default;

  ResultCode Open(Bus&, int32_t) const override { return kResultNoLink; }
  ResultCode Close(Bus&) const override { return kResultNoLink; }
  ResultCode ReadStatusByte(Bus&, uint8_t&) const override { return kResultNoLink; }
  ResultCode SendDataBlock(Bus&, const uint8_t*, uint8_t, uint8_t&) const override {
    return kResultNoLink;
  }
  ResultCode SendRxInstruction(Bus&, uint8_t, uint16_t, const RxBody&) const override {
    return kResultNoInstructionPath;
  }
  ResultCode ReadDeviceRecord(Bus&, std::array<uint8_t, kDeviceRecordSize>&) const override {
    return kResultNoInstructionPath;
  }
  ResultCode ReadDeviceInfo(Bus&, DeviceInfo&) const override { return kResultNoInstructionPath; }
  ResultCode ApplyReplyTimeout(Bus&) const override { return kResultNoLink; }
  ResultCode EnterIapMode(Bus&) const override { return kResultNoInstructionPath; }
  ResultCode WriteFlashBlock(Bus&, const uint8_t*, uint8_t, uint8_t,
                             bool& acknowledged) const override {
    // Cleared so that a caller reading the flag sees no acknowledgement.
    acknowledged = false;
    return kResultNoInstructionPath;
  }
  ResultCode EraseFlash(Bus&, std::span<const uint8_t>) const override {
    return kResultNoInstructionPath;
  }
  ResultCode FinishFlash(Bus&) const override { return kResultNoInstructionPath; }
  ResultCode RestartIntoIap(Bus&, int32_t) const override { return kResultNoInstructionPath; }
  // The FPGA download start and end fail with the codes those steps use for their own failures,
  // not the no-path code.
  ResultCode StartFpgaDownload(Bus&) const override { return kResultNotAcknowledged; }
  ResultCode EndFpgaDownload(Bus&) const override { return kResultFpgaEndFailed; }
  ResultCode ProbeGnssReceiver(Bus&, bool& fitted) const override {
    // Reports a receiver as fitted, while the result still says no instruction path exists.
    fitted = true;
    return kResultNoInstructionPath;
  }
  ResultCode SendGnssPacket(Bus&, uint8_t, uint8_t, const uint8_t*) const override {
    return kResultNoInstructionPath;
  }
  ResultCode ReadControllerVersion(Bus&, uint32_t&) const override {
    return kResultNoInstructionPath;
  }
  ResultCode DownloadControllerImage(Bus&, std::span<const uint8_t>) const override {
    return kResultNoLink;
  }
};

// Stateless, so one object serves every unmatched kind by reference.
constinit const NeverOpeningLink kNeverOpeningLink;

}  // namespace

Bus::Bus(Platform& platform) : Host(platform) {}

Bus::~Bus() = default;

// The one place where a link kind becomes its implementation.
const InstrumentLink& Bus::Link() const {
  switch (Interface) {
    case BusInterface::USB:
      return UsbInstrumentLink();
    case BusInterface::ETH:
      return EthernetInstrumentLink();
    case BusInterface::VIRTUAL:
      return VirtualInstrumentLink();
    default:
      // QSFP, HLVDS and any other value land here.
      return kNeverOpeningLink;
  }
}

ResultCode OpenBus(Bus& bus, int32_t deviceIndex) { return bus.Link().Open(bus, deviceIndex); }

ResultCode CloseBus(Bus& bus) { return bus.Link().Close(bus); }

ResultCode OpenBusWithEthernetFallback(Bus& bus, int32_t deviceIndex) {
  if (OpenBus(bus, deviceIndex) == kResultOk) return kResultOk;
  // Closing releases whatever the failed open left behind; its result
  // changes nothing about the second try.
  (void)CloseBus(bus);
  // E.g. a failed USB open is closed, Interface becomes ETH, and the second open uses the Bus's
  // address, port and timeout. On success the caller sees 0 with Interface now ETH. A failed ETH
  // open is simply tried once more.
  if (bus.Interface == BusInterface::USB) {
    bus.Interface = BusInterface::ETH;
  } else if (bus.Interface != BusInterface::ETH) {
    // VIRTUAL and the never-opening kinds stop here, already closed.
    return kResultNoLink;
  }
  if (OpenBus(bus, deviceIndex) == kResultOk) return kResultOk;
  (void)CloseBus(bus);
  // Interface stays as changed, ETH after a USB start.
  return kResultNoLink;
}

}  // namespace vesk
