/*
 * Free-function form of the instruction set: each call forwards its arguments to the same
 * operation of bus.Link(), so the per-link behaviour lives in the InstrumentLink implementations.
 * ReadDeviceIdentity and the short WriteFlashBlock wrap other calls here, and RestartPair builds
 * on SendRxInstruction.
 */
#include "bus/instructions.h"

#include "bus/instrument_link.h"

namespace vesk {

ResultCode ReadStatusByte(Bus& bus, uint8_t& out) { return bus.Link().ReadStatusByte(bus, out); }

ResultCode SendDataBlock(Bus& bus, const uint8_t* data, uint8_t n, uint8_t& echo) {
  return bus.Link().SendDataBlock(bus, data, n, echo);
}

ResultCode SendRxInstruction(Bus& bus, uint8_t instruction, uint16_t parameter,
                             const RxBody& body) {
  return bus.Link().SendRxInstruction(bus, instruction, parameter, body);
}

ResultCode ReadDeviceRecord(Bus& bus, std::array<uint8_t, kDeviceRecordSize>& out) {
  return bus.Link().ReadDeviceRecord(bus, out);
}

ResultCode ReadDeviceInfo(Bus& bus, DeviceInfo& out) { return bus.Link().ReadDeviceInfo(bus, out); }

ResultCode ReadDeviceIdentity(Bus& bus, DeviceInfo& out) {
  // FastTransfer is saved because the USB ReadDeviceInfo rewrites it from the versions it reads;
  // it is restored on success and failure alike, so a bus at 0 stays at 0 even when the record
  // shows a fast-capable instrument.
  const int32_t mode = bus.FastTransfer;
  ResultCode result = ReadDeviceInfo(bus, out);
  bus.FastTransfer = mode;
  return result;
}

ResultCode ApplyReplyTimeout(Bus& bus) { return bus.Link().ApplyReplyTimeout(bus); }

ResultCode EnterIapMode(Bus& bus) { return bus.Link().EnterIapMode(bus); }

ResultCode WriteFlashBlock(Bus& bus, const uint8_t* data, uint8_t sequence, uint8_t n) {
  bool acknowledged = false;
  return WriteFlashBlock(bus, data, sequence, n, acknowledged);
}

ResultCode WriteFlashBlock(Bus& bus, const uint8_t* data, uint8_t sequence, uint8_t n,
                           bool& acknowledged) {
  // Cleared before dispatch so that a link returning without writing the flag reports the block as
  // unacknowledged.
  acknowledged = false;
  return bus.Link().WriteFlashBlock(bus, data, sequence, n, acknowledged);
}

void RestartPair(Bus& bus, std::chrono::milliseconds pause) {
  const RxBody zero{};
  // The instrument restarts on the pair whatever each send reports; the
  // caller closes the link and reopens it to see whether it came back.
  (void)SendRxInstruction(bus, 0xF7, 0, zero);
  bus.Host.Pause(pause);
  (void)SendRxInstruction(bus, 0xF7, 1, zero);
}

}  // namespace vesk
