// The walk-through link: no instrument is reached, nothing is sent, and
// every step succeeds, so that an update run can be followed without
// hardware. It reports on the console only what the operator would
// otherwise miss: the instructions and the close.

#include <ostream>

#include "bus/bus.h"
#include "bus/instrument_link.h"

namespace vesk {

namespace {

// The identity the walk-through instrument reports.
constexpr uint64_t kVirtualUid = 0x12345678;

class VirtualLinkKind final : public InstrumentLink {
 public:
  constexpr VirtualLinkKind() = default;

  ResultCode Open(Bus&, int32_t) const override { return kResultOk; }

  ResultCode Close(Bus& bus) const override {
    bus.Host.Out() << "Virtual bus is closed!\n";
    return kResultOk;
  }

  ResultCode ReadStatusByte(Bus&, uint8_t&) const override { return kResultOk; }

  ResultCode SendDataBlock(Bus&, const uint8_t*, uint8_t, uint8_t&) const override {
    return kResultOk;
  }

  ResultCode SendRxInstruction(Bus& bus, uint8_t instruction, uint16_t parameter,
                               const RxBody&) const override {
    bus.Host.Out() << "Virtual bus SendRxInstruction, Instr " << unsigned{instruction}
                   << ", InstrParam " << unsigned{parameter} << " \n";
    return kResultOk;
  }

  ResultCode ReadDeviceRecord(Bus&, std::array<uint8_t, kDeviceRecordSize>&) const override {
    return kResultOk;  // the record is left untouched
  }

  ResultCode ReadDeviceInfo(Bus&, DeviceInfo& out) const override {
    const uint32_t reserved = out.Reserved;
    out = DeviceInfo{};
    out.Uid = kVirtualUid;
    out.Reserved = reserved;
    return kResultOk;
  }

  ResultCode ApplyReplyTimeout(Bus&) const override { return kResultOk; }
  ResultCode EnterIapMode(Bus&) const override { return kResultOk; }

  ResultCode WriteFlashBlock(Bus&, const uint8_t*, uint8_t, uint8_t,
                             bool& acknowledged) const override {
    acknowledged = true;
    return kResultOk;
  }

  ResultCode EraseFlash(Bus&, std::span<const uint8_t>) const override { return kResultOk; }
  ResultCode FinishFlash(Bus&) const override { return kResultOk; }
  ResultCode RestartIntoIap(Bus&, int32_t) const override { return kResultOk; }
  ResultCode StartFpgaDownload(Bus&) const override { return kResultOk; }
  ResultCode EndFpgaDownload(Bus&) const override { return kResultOk; }

  ResultCode ProbeGnssReceiver(Bus&, bool& fitted) const override {
    fitted = true;
    return kResultOk;
  }

  ResultCode SendGnssPacket(Bus&, uint8_t, uint8_t, const uint8_t*) const override {
    return kResultOk;
  }

  ResultCode ReadControllerVersion(Bus&, uint32_t& version) const override {
    version = 0;
    return kResultOk;
  }

  ResultCode DownloadControllerImage(Bus&, std::span<const uint8_t>) const override {
    return kResultNoLink;  // the controller takes its image over USB only
  }
};

constinit const VirtualLinkKind kVirtualLink;

}  // namespace

const InstrumentLink& VirtualInstrumentLink() { return kVirtualLink; }

}  // namespace vesk
