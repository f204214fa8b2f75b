// The Ethernet link: every step is one command of the Ethernet transport,
// its payload built here and nowhere else.

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "bus/bus.h"
#include "bus/ethernet_commands.h"
#include "bus/instrument_link.h"
#include "common/byte_order.h"

namespace vesk {

namespace {

// Status and data-block reads ask for a one-byte reply payload.
constexpr uint32_t kOneByteReply = 1;
// The instrument's IAP entry code.
constexpr uint8_t kIapEntryCode[] = {0x0C, 0x31};
// Control packets of the FPGA download: marker, data count, data.
constexpr uint8_t kFpgaControlMarker = 0xFF;
constexpr uint8_t kFpgaStartCode = 0x01;
constexpr uint8_t kFpgaEndCode = 0x05;
constexpr uint32_t kFpgaStartReplyLength = 1;
constexpr uint8_t kFlashFinishCode = 0x33;
constexpr uint8_t kGnssProbeCode = 0x24;
// The instrument's status word for a GNSS probe when no receiver is fitted.
constexpr ResultCode kNoReceiverStatus = kResultNotAcknowledged;
// The controller version word sits at reply bytes 8-11.
constexpr size_t kControllerVersionOffset = 8;

// True for the transport's own results, which every step passes on.
bool TransportResult(ResultCode result) {
  return result == kResultOk || result == kResultEthConnectFailed ||
         result == kResultEthReplyTimeout || result == kResultEthLinkLoop;
}

// The instruction layer passes the link's own results on and folds every
// other status word of the instrument into "transfer failed".
ResultCode PassThrough(ResultCode result) {
  return TransportResult(result) ? result : kResultTransferFailed;
}

class EthernetLinkKind final : public InstrumentLink {
 public:
  constexpr EthernetLinkKind() = default;

  ResultCode Open(Bus& bus, int32_t /*deviceIndex: one instrument per address*/) const override {
    EthernetEndpoint endpoint;
    endpoint.IsIpv6 = bus.IsIpv6 != 0;
    endpoint.Address = bus.IpAddress;
    endpoint.Port = bus.Port;
    ResultCode result = LinkOf(bus).ConnectBus(endpoint, bus.NetTimeoutMs);
    return TransportResult(result) ? result : kResultNoLink;
  }

  ResultCode Close(Bus& bus) const override { return LinkOf(bus).Close(bus.NetTimeoutMs); }

  ResultCode ReadStatusByte(Bus& bus, uint8_t& out) const override {
    std::array<uint8_t, sizeof(uint32_t)> payload{};
    PutLe32(payload.data(), kOneByteReply);
    EthReply reply;
    ResultCode result = SendCommand(bus, EthCommand::ReadStatusByte, payload, reply);
    if (reply.Arrived) out = reply.Payload()[0];
    return result;
  }

  ResultCode SendDataBlock(Bus& bus, const uint8_t* data, uint8_t n, uint8_t& echo) const override {
    // Built on the stack: this is the FPGA stream's per-block step.
    std::array<uint8_t, 1 + UINT8_MAX + sizeof(uint32_t)> payload;
    payload[0] = n;
    if (n != 0) std::memcpy(payload.data() + 1, data, n);
    PutLe32(payload.data() + 1 + n, kOneByteReply);
    EthReply reply;
    ResultCode result = SendCommand(bus, EthCommand::SendDataBlock,
                                    std::span(payload).first(1 + n + sizeof(uint32_t)), reply);
    if (reply.Arrived) echo = reply.Payload()[0];
    return PassThrough(result);
  }

  ResultCode SendRxInstruction(Bus& bus, uint8_t instruction, uint16_t parameter,
                               const RxBody& body) const override {
    std::array<uint8_t, 3 + kRxBodySize> payload{};
    payload[0] = instruction;
    PutLe16(payload.data() + 1, parameter);
    std::memcpy(payload.data() + 3, body.data(), body.size());
    EthReply reply;
    return PassThrough(SendCommand(bus, EthCommand::RxInstruction, payload, reply));
  }

  ResultCode ReadDeviceRecord(Bus&, std::array<uint8_t, kDeviceRecordSize>&) const override {
    return kResultNoInstructionPath;  // no caller reads the record over Ethernet
  }

  ResultCode ReadDeviceInfo(Bus& bus, DeviceInfo& out) const override {
    EthReply reply;
    ResultCode result = SendCommand(bus, EthCommand::ReadDeviceInfo, {}, reply);
    if (reply.Arrived) {
      // The record in field order: u64, u16, u16, u32, u32, u32.
      const uint8_t* record = reply.Payload();
      out.Uid = GetLe64(record);
      out.ModelCode = GetLe16(record + 8);
      out.HardwareCode = GetLe16(record + 10);
      out.McuVersion = GetLe32(record + 12);
      out.FpgaVersion = GetLe32(record + 16);
      out.Reserved = GetLe32(record + 20);
    }
    return PassThrough(result);
  }

  ResultCode ApplyReplyTimeout(Bus& bus) const override {
    std::array<uint8_t, sizeof(uint32_t)> payload{};
    PutLe32(payload.data(), bus.ReplyTimeoutMs);
    EthReply reply;
    return SendCommand(bus, EthCommand::ApplyReplyTimeout, payload, reply);
  }

  ResultCode EnterIapMode(Bus& bus) const override {
    EthReply reply;
    return SendCommand(bus, EthCommand::EnterIapMode, kIapEntryCode, reply);
  }

  ResultCode WriteFlashBlock(Bus& bus, const uint8_t* data, uint8_t sequence, uint8_t n,
                             bool& acknowledged) const override {
    std::array<uint8_t, 2 + UINT8_MAX> payload;
    payload[0] = sequence;
    payload[1] = n;
    if (n != 0) std::memcpy(payload.data() + 2, data, n);
    EthReply reply;
    ResultCode result =
        SendCommand(bus, EthCommand::WriteFlashBlock, std::span(payload).first(2 + n), reply);
    acknowledged = result == kResultOk;
    return result;
  }

  ResultCode EraseFlash(Bus& bus, std::span<const uint8_t> region) const override {
    // The region's size travels as a 32-bit word; the image limits keep it
    // within that.
    const auto size = static_cast<uint32_t>(region.size());
    std::vector<uint8_t> payload(sizeof(uint32_t) + size);
    PutLe32(payload.data(), size);
    if (size != 0) std::memcpy(payload.data() + sizeof(uint32_t), region.data(), size);
    EthReply reply;
    return SendCommand(bus, EthCommand::FlashErase, payload, reply);
  }

  ResultCode FinishFlash(Bus& bus) const override {
    const std::array<uint8_t, 1> payload{kFlashFinishCode};
    EthReply reply;
    return SendCommand(bus, EthCommand::FlashFinish, payload, reply);
  }

  ResultCode RestartIntoIap(Bus& bus, int32_t deviceIndex) const override {
    std::array<uint8_t, sizeof(uint32_t) + kRxBodySize> payload{};  // the body is all zero
    PutLe32(payload.data(), static_cast<uint32_t>(deviceIndex));
    EthReply reply;
    return SendCommand(bus, EthCommand::RestartIntoIap, payload, reply);
  }

  ResultCode StartFpgaDownload(Bus& bus) const override {
    std::array<uint8_t, 3 + sizeof(uint32_t)> payload{kFpgaControlMarker, 1, kFpgaStartCode};
    PutLe32(payload.data() + 3, kFpgaStartReplyLength);
    EthReply reply;
    return SendCommand(bus, EthCommand::FpgaStart, payload, reply);
  }

  ResultCode EndFpgaDownload(Bus& bus) const override {
    const std::array<uint8_t, 3> payload{kFpgaControlMarker, 1, kFpgaEndCode};
    EthReply reply;
    return SendCommand(bus, EthCommand::FpgaEnd, payload, reply);
  }

  ResultCode ProbeGnssReceiver(Bus& bus, bool& fitted) const override {
    const std::array<uint8_t, 1> payload{kGnssProbeCode};
    EthReply reply;
    ResultCode result = SendCommand(bus, EthCommand::GnssProbe, payload, reply);
    fitted = result != kNoReceiverStatus;
    return result;
  }

  ResultCode SendGnssPacket(Bus& bus, uint8_t flag, uint8_t n, const uint8_t* data) const override {
    std::array<uint8_t, 2 + UINT8_MAX> payload;
    payload[0] = flag;
    payload[1] = n;
    if (n != 0) std::memcpy(payload.data() + 2, data, n);
    EthReply reply;
    return SendCommand(bus, EthCommand::GnssPacket, std::span(payload).first(2 + n), reply);
  }

  ResultCode ReadControllerVersion(Bus& bus, uint32_t& version) const override {
    EthReply reply;
    ResultCode result = SendCommand(bus, EthCommand::ReadControllerVersion, {}, reply);
    if (result == kResultOk) version = GetLe32(reply.Bytes.data() + kControllerVersionOffset);
    return result;
  }

  ResultCode DownloadControllerImage(Bus&, std::span<const uint8_t>) const override {
    return kResultNoLink;  // the controller takes its image over USB only
  }
};

constinit const EthernetLinkKind kEthernetLink;

}  // namespace

const InstrumentLink& EthernetInstrumentLink() { return kEthernetLink; }

}  // namespace vesk
