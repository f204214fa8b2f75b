// The USB link: every step travels as 200-byte request packets through the
// FX3 controller's packet exchange.

#include <algorithm>
#include <cstring>

#include "bus/bus.h"
#include "bus/instrument_link.h"
#include "bus/request_packet.h"
#include "bus/usb_packet_exchange.h"
#include "common/byte_order.h"
#include "usb/usb_device.h"

namespace vesk {

void CCyDeviceDeleter::operator()(CCyDevice* device) const { delete device; }

namespace {

constexpr size_t kRecordUid = 0;
constexpr size_t kRecordModel = 8;
constexpr size_t kRecordHardware = 10;
constexpr size_t kRecordMcu = 12;
constexpr size_t kRecordFpga = 16;

constexpr uint8_t kIapAcknowledge = 6;

constexpr int kEchoAttemptsControlMode = 20;
constexpr int kEchoAttemptsFastMode = 1;
constexpr int kDeviceRecordAttempts = 5;
// The instrument may still be assembling its record; it is asked again
// after this pause.
constexpr std::chrono::milliseconds kDeviceRecordRetryPause{30};
// The MCU needs this long to switch into in-application programming before
// it confirms.
constexpr std::chrono::milliseconds kIapSwitchPause{2000};
constexpr uint32_t kIapRequestTimeoutMs = 1000;
constexpr uint32_t kFlashBlockTimeoutMs = 5000;
constexpr uint32_t kDeviceRecordTimeoutMs = 2000;

constexpr int32_t kReplyLength = 100;
constexpr uint8_t kAcknowledge = 6;
// Erasing the MCU flash takes seconds; the instrument acknowledges it with 6
// after up to ten further reads.
constexpr uint32_t kEraseTimeoutMs = 10000;
constexpr int kMaxEraseReads = 10;
constexpr std::chrono::milliseconds kBetweenFinishInstructions{50};
constexpr int kMaxStartReads = 20;
// The restart into IAP: the pair of restart instructions, and the time the
// instrument needs before its controller can be opened again.
constexpr uint8_t kInstrRestart = 0xF7;
constexpr std::chrono::milliseconds kBetweenRestartInstructions{100};
constexpr std::chrono::milliseconds kIapRestartSettle{860};

// Controllers that cannot carry fast packets, and the firmware versions from
// which the instrument answers them.
constexpr uint32_t kControllerWithoutFastMode = 20203;  // 0x4EEB
constexpr uint32_t kFirstFastController = 14081;        // 0x3701
constexpr uint32_t kFirstFastMcu = 14132;               // 0.55.52
constexpr uint32_t kFirstFastFpga = 14102;              // 0.55.22

bool ControllerTakesFastPackets(uint32_t version) {
  return version != kControllerWithoutFastMode && version >= kFirstFastController;
}

ResultCode Write(Bus& bus, const RequestPacket& packet) {
  return UsbWrite(bus, packet.data(), static_cast<int32_t>(packet.size()));
}

// Sends a request packet and reads its 100-byte reply; `received` is the
// reply length the exchange reports.
ResultCode Exchange(Bus& bus, const RequestPacket& packet, std::array<uint8_t, 100>& reply,
                    int32_t& received, uint32_t timeoutMs) {
  received = kReplyLength;
  return UsbExchange(bus, packet.data(), static_cast<int32_t>(packet.size()), reply.data(),
                     received, timeoutMs);
}

class UsbLinkKind final : public InstrumentLink {
 public:
  constexpr UsbLinkKind() = default;

  ResultCode Open(Bus& bus, int32_t deviceIndex) const override {
    if (OpenUsbDevice(bus.Device, deviceIndex, bus.Host.Err()) != kResultOk) return kResultNoLink;
    if (ReadControllerInfo(*bus.Device, bus.ControllerInfo, bus.ControllerVersion) != kResultOk) {
      return kResultNoLink;
    }
    bus.FastTransfer = 0;
    if (!ControllerTakesFastPackets(bus.ControllerVersion)) return kResultOk;
    return InitController(*bus.Device, bus.ControllerVersion) == kResultOk ? kResultOk
                                                                           : kResultNoLink;
  }

  ResultCode Close(Bus& bus) const override {
    if (bus.Device) {
      bus.Device->Close();
      bus.Device.reset();
    }
    return kResultOk;
  }

  ResultCode ReadStatusByte(Bus& bus, uint8_t& out) const override { return UsbRead(bus, &out, 1); }

  ResultCode SendDataBlock(Bus& bus, const uint8_t* data, uint8_t n, uint8_t& echo) const override {
    if (Write(bus, DataBlockPacket(data, n)) != kResultOk) return kResultTransferFailed;
    if (Write(bus, DataControlPacket(n)) != kResultOk) return kResultTransferFailed;

    bool fast = bus.FastTransfer == 1;
    int attempts = fast ? kEchoAttemptsFastMode : kEchoAttemptsControlMode;
    ResultCode result = kResultOk;
    for (int attempt = 0; attempt < attempts; ++attempt) {
      uint8_t reply = 0;
      result = UsbRead(bus, &reply, 1);
      echo = reply;
      // In fast mode the instrument may not echo at all; the caller judges
      // the echo byte.
      if (fast && result == kResultUsbReadTimeout) result = kResultOk;
      if (echo == n) break;
    }
    return result;
  }

  ResultCode SendRxInstruction(Bus& bus, uint8_t instruction, uint16_t parameter,
                               const RxBody& body) const override {
    return Write(bus, RxInstructionPacket(instruction, parameter, body)) == kResultOk
               ? kResultOk
               : kResultTransferFailed;
  }

  ResultCode ReadDeviceRecord(Bus& bus,
                              std::array<uint8_t, kDeviceRecordSize>& out) const override {
    const RequestPacket packet = InstructionPacket(kInstrReadDeviceRecord, kDeviceRecordParameter);
    std::array<uint8_t, kDeviceRecordSize> reply{};
    int32_t received = 0;
    for (int attempt = 0; attempt < kDeviceRecordAttempts; ++attempt) {
      if (attempt > 0) bus.Host.Pause(kDeviceRecordRetryPause);
      received = static_cast<int32_t>(reply.size());
      if (UsbExchange(bus, packet.data(), static_cast<int32_t>(packet.size()), reply.data(),
                      received, kDeviceRecordTimeoutMs) != kResultOk) {
        return kResultTransferFailed;
      }
      if (received == static_cast<int32_t>(kDeviceRecordSize)) break;
    }
    // A one-byte reply is the instrument's refusal; a reply that never came is
    // no record either (taking it would report an identity of zeros).
    if (received <= 1) return kResultTransferFailed;
    out = reply;
    return kResultOk;
  }

  ResultCode ReadDeviceInfo(Bus& bus, DeviceInfo& out) const override {
    std::array<uint8_t, kDeviceRecordSize> record{};
    if (ReadDeviceRecord(bus, record) != kResultOk) return kResultTransferFailed;
    out.Uid = GetLe64(record.data() + kRecordUid);
    out.ModelCode = GetLe16(record.data() + kRecordModel);
    out.HardwareCode = GetLe16(record.data() + kRecordHardware);
    out.McuVersion = GetLe32(record.data() + kRecordMcu);
    out.FpgaVersion = GetLe32(record.data() + kRecordFpga);
    bus.FastTransfer = ControllerTakesFastPackets(bus.ControllerVersion) &&
                               out.McuVersion >= kFirstFastMcu && out.FpgaVersion >= kFirstFastFpga
                           ? 1
                           : 0;
    return kResultOk;
  }

  ResultCode ApplyReplyTimeout(Bus& bus) const override {
    if (!bus.Device) return kResultNoLink;
    if (bus.Device->BulkIn != nullptr) bus.Device->BulkIn->TimeoutMs = bus.ReplyTimeoutMs;
    return static_cast<ResultCode>(bus.Device->UsbdStatus);
  }

  ResultCode EnterIapMode(Bus& bus) const override {
    // Only the confirmation's answer tells whether the MCU switched; the
    // request's own transfer and the timeouts' settings are not judged.
    (void)UsbSetTimeout(bus, kIapRequestTimeoutMs);
    (void)Write(bus, InstructionPacket(kInstrIapRequest, kIapKey));
    bus.Host.Pause(kIapSwitchPause);
    const RequestPacket packet = InstructionPacket(kInstrIapConfirm, kIapKey);
    std::array<uint8_t, kDeviceRecordSize> reply{};
    int32_t received = static_cast<int32_t>(reply.size());
    ResultCode result = UsbExchange(bus, packet.data(), static_cast<int32_t>(packet.size()),
                                    reply.data(), received, bus.ReplyTimeoutMs);
    (void)UsbSetTimeout(bus, kUsbDefaultTimeoutMs);
    if (reply[0] != kIapAcknowledge) return kResultNotAcknowledged;
    return result == kResultOk ? kResultOk : kResultTransferFailed;
  }

  ResultCode WriteFlashBlock(Bus& bus, const uint8_t* data, uint8_t sequence, uint8_t n,
                             bool& acknowledged) const override {
    const RequestPacket packet = IapBlockPacket(sequence, data, n);
    // Setting a timeout fails only without a device, which the block's own
    // transfer then reports.
    (void)UsbSetTimeout(bus, kFlashBlockTimeoutMs);
    std::array<uint8_t, kDeviceRecordSize> reply{};
    ResultCode result = Write(bus, packet);
    if (result == kResultOk)
      result = UsbRead(bus, reply.data(), static_cast<int32_t>(reply.size()));
    // The reply endpoint goes back to its normal wait also after a failure.
    (void)UsbSetTimeout(bus, kUsbDefaultTimeoutMs);
    // The boot loader answers a block it has programmed with 6; anything else
    // (a refusal, or no reply at all) leaves the block unconfirmed.
    acknowledged = result == kResultOk && reply[0] == kIapAcknowledge;
    if (result != kResultOk) return result;
    return static_cast<ResultCode>(bus.Device->UsbdStatus);
  }

  ResultCode EraseFlash(Bus& bus,
                        std::span<const uint8_t> /*region: sent block by block*/) const override {
    std::array<uint8_t, 100> reply{};
    int32_t received = 0;
    // Neither a failed exchange nor a missing acknowledge stops the download:
    // the blocks that follow are acknowledged one by one.
    (void)Exchange(bus, FlashErasePacket(), reply, received, kEraseTimeoutMs);
    (void)UsbSetTimeout(bus, kEraseTimeoutMs);
    for (int read = 0; read < kMaxEraseReads && reply[0] != kAcknowledge; ++read) {
      (void)UsbRead(bus, reply.data(), kReplyLength);
    }
    return UsbSetTimeout(bus, kUsbDefaultTimeoutMs);
  }

  ResultCode FinishFlash(Bus& bus) const override {
    std::array<uint8_t, 100> reply{};
    int32_t received = 0;
    // Only the confirmation's exchange decides: the instrument ends the
    // download on either instruction.
    (void)Exchange(bus, InstructionPacket(kInstrFlashEnd), reply, received, bus.ReplyTimeoutMs);
    bus.Host.Pause(kBetweenFinishInstructions);
    ResultCode result = Exchange(bus, InstructionPacket(kInstrFlashEndConfirm), reply, received,
                                 bus.ReplyTimeoutMs);
    return result == kResultOk ? kResultOk : kResultTransferFailed;
  }

  ResultCode RestartIntoIap(Bus& bus, int32_t deviceIndex) const override {
    const RxBody zero{};
    if (ResultCode r = SendRxInstruction(bus, kInstrRestart, 0, zero); r != kResultOk) return r;
    bus.Host.Pause(kBetweenRestartInstructions);
    if (ResultCode r = SendRxInstruction(bus, kInstrRestart, 1, zero); r != kResultOk) return r;
    // The instrument drops off the bus as it restarts.
    if (ResultCode r = ReopenAfterRestart(bus, deviceIndex, kIapRestartSettle); r != kResultOk) {
      return r;
    }
    return EnterIapMode(bus);
  }

  ResultCode StartFpgaDownload(Bus& bus) const override {
    if (Write(bus, DataControlPacket(kFpgaStart)) != kResultOk) return kResultNotAcknowledged;
    for (int read = 0; read < kMaxStartReads; ++read) {
      uint8_t answer = 0;
      ResultCode result = UsbRead(bus, &answer, 1);
      if (answer == kFpgaStart) return result == kResultOk ? kResultOk : kResultNotAcknowledged;
    }
    return kResultNotAcknowledged;
  }

  ResultCode EndFpgaDownload(Bus& bus) const override {
    return Write(bus, DataControlPacket(kFpgaEnd));
  }

  ResultCode ProbeGnssReceiver(Bus& bus, bool& fitted) const override {
    std::array<uint8_t, 100> reply{};
    int32_t received = 0;
    fitted = true;
    if (Exchange(bus, InstructionPacket(kInstrGnss), reply, received, bus.ReplyTimeoutMs) !=
        kResultOk) {
      return kResultTransferFailed;
    }
    // Without a receiver the instrument answers with a short reply.
    if (received == kReplyLength) return kResultOk;
    fitted = false;
    return kResultNotAllowed;
  }

  ResultCode SendGnssPacket(Bus& bus, uint8_t flag, uint8_t n, const uint8_t* data) const override {
    std::array<uint8_t, 100> reply{};
    int32_t received = 0;
    if (Exchange(bus, GnssPacket(flag, n, data), reply, received, bus.ReplyTimeoutMs) !=
        kResultOk) {
      return kResultTransferFailed;
    }
    return received == kReplyLength ? kResultOk : kResultGnssReplyLength;
  }

  ResultCode ReadControllerVersion(Bus& bus, uint32_t& version) const override {
    if (!bus.Device) return kResultNoLink;
    int32_t info = 0;
    return ReadControllerInfo(*bus.Device, info, version);
  }

  ResultCode DownloadControllerImage(Bus& bus, std::span<const uint8_t> image) const override {
    if (!bus.Device) return kResultNoLink;
    return vesk::DownloadControllerImage(*bus.Device, image.data(), image.size());
  }
};

constinit const UsbLinkKind kUsbLink;

}  // namespace

const InstrumentLink& UsbInstrumentLink() { return kUsbLink; }

}  // namespace vesk
