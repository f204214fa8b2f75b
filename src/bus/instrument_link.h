#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "bus/device_info.h"
#include "bus/instructions.h"
#include "common/result_code.h"

namespace vesk {

class Bus;

// Everything the updater asks of a link to an instrument, one operation per
// step of the instrument's protocol. Each link kind has one implementation:
// usb_instrument_link.cpp (200-byte request packets through the FX3
// controller), ethernet_instrument_link.cpp (one transport command per
// step), virtual_instrument_link.cpp (the walk-through link: nothing is sent
// and every step succeeds). Bus::Link() is the one place that chooses among
// them from Bus::Interface; the link kinds that never open (QSFP, HLVDS and
// unknown values) get a link on which every operation fails.
//
// The implementations keep no state of their own: what a link holds (the
// TCP connection, the open USB device, the controller's mode) lives in the
// Bus passed to every operation, so one implementation object serves every
// Bus. The operations run on the caller's thread; "blocks" below means the
// call waits for the instrument. Over USB each transfer waits at most its
// endpoint's timeout, named per operation; over Ethernet each command waits
// at most bus.NetTimeoutMs for its reply (a long command's write at most one
// such deadline per started MiB) and passes the instrument's status word on
// unchanged unless noted.
class InstrumentLink {
 public:
  InstrumentLink() = default;
  InstrumentLink(const InstrumentLink&) = delete;
  InstrumentLink& operator=(const InstrumentLink&) = delete;

  // Opens the link. USB: opens the device at deviceIndex, reads the
  // controller's information and version, and readies a fast-packet
  // controller (blocks up to a few control transfers); -1 on any failure.
  // Ethernet: connects to bus.IpAddress:bus.Port and greets the instrument
  // (blocks up to bus.NetTimeoutMs per step); 0, 10054, 10060 or 10062, any
  // other status -1. Virtual: 0. Never-opening kinds: -1.
  virtual ResultCode Open(Bus& bus, int32_t deviceIndex) const = 0;

  // Closes the link; also when it never opened. USB releases the device (0).
  // Ethernet says goodbye and closes the socket (blocks up to
  // bus.NetTimeoutMs). Virtual prints "Virtual bus is closed!" (0).
  // Never-opening kinds: -1.
  virtual ResultCode Close(Bus& bus) const = 0;

  // The link the instrument dropped as it restarted, made again: Close
  // (whatever it reports, the instrument has gone), a pause of `settle` on
  // bus.Host while the instrument comes back, then Open at deviceIndex.
  // Open's result: whether the instrument came back. Blocks for the close,
  // the pause and the open, each as its own contract says. The same on
  // every link kind.
  ResultCode ReopenAfterRestart(Bus& bus, int32_t deviceIndex,
                                std::chrono::milliseconds settle) const;

  // Reads one status byte without sending a request (USB: one reply-endpoint
  // read within its timeout; Ethernet: command 21). Virtual: 0, `out`
  // untouched. Never-opening kinds: -1.
  virtual ResultCode ReadStatusByte(Bus& bus, uint8_t& out) const = 0;

  // Sends n data bytes and reads the instrument's echo of n into `echo`.
  // USB: the data packet and its control packet, then up to 20 one-byte
  // reads (one in fast mode, where a missing echo is no failure); -8 when a
  // packet cannot be written. Ethernet: command 23; statuses other than the
  // transport's own fold into -8. Virtual: 0. Never-opening kinds: -1.
  virtual ResultCode SendDataBlock(Bus& bus, const uint8_t* data, uint8_t n,
                                   uint8_t& echo) const = 0;

  // Sends an instruction with its parameter and 184-byte body; no reply is
  // read. USB: -8 when the packet cannot be written. Ethernet: command 4,
  // folding as SendDataBlock. Virtual: prints the instruction, 0.
  // Never-opening kinds: -98.
  virtual ResultCode SendRxInstruction(Bus& bus, uint8_t instruction, uint16_t parameter,
                                       const RxBody& body) const = 0;

  // Reads the 100-byte device record. USB: up to five exchanges 30 ms apart
  // while the reply is short, each within 2 s; -8 when none carries a
  // record. Virtual: 0, `out` untouched. Ethernet and never-opening kinds:
  // -98 (no caller reads the record over Ethernet).
  virtual ResultCode ReadDeviceRecord(Bus& bus,
                                      std::array<uint8_t, kDeviceRecordSize>& out) const = 0;

  // Reads the instrument's identity and versions. USB: the device record,
  // then chooses the link mode (bus.FastTransfer); -8 without a record.
  // Ethernet: command 5, folding as SendDataBlock; the record is taken
  // whenever a reply arrived. Virtual: a fixed identity with Uid 0x12345678.
  // Never-opening kinds: -98.
  virtual ResultCode ReadDeviceInfo(Bus& bus, DeviceInfo& out) const = 0;

  // Gives the instrument's reply endpoint bus.ReplyTimeoutMs. USB: sets the
  // host's reply-endpoint timeout and returns the device's last status word
  // (-1 when no device is open). Ethernet: command 11. Virtual: 0.
  // Never-opening kinds: -1.
  virtual ResultCode ApplyReplyTimeout(Bus& bus) const = 0;

  // Switches the MCU into in-application programming. USB: the request, a
  // 2 s pause while the MCU switches, the confirmation within
  // bus.ReplyTimeoutMs; -21 unless it is acknowledged with 6, -8 when the
  // exchange failed. Ethernet: command 24. Virtual: 0. Never-opening: -98.
  virtual ResultCode EnterIapMode(Bus& bus) const = 0;

  // Writes one flash block of n (at most 128) bytes with its sequence
  // number and says whether the instrument acknowledged it. USB: the block
  // packet and its reply within 5 s; acknowledged when the reply starts
  // with 6 (an unacknowledged block is no failure). Ethernet: command 26;
  // acknowledged when the status is 0. Virtual: acknowledged, 0.
  // Never-opening kinds: -98.
  virtual ResultCode WriteFlashBlock(Bus& bus, const uint8_t* data, uint8_t sequence, uint8_t n,
                                     bool& acknowledged) const = 0;

  // Erases the MCU flash before a download of `region`. USB: the erase
  // request, then up to ten more reads within 10 s each until the
  // instrument acknowledges with 6 (neither a failed exchange nor a missing
  // acknowledge is a failure: the blocks are acknowledged one by one).
  // Ethernet: command 25 carrying the whole region, which the instrument
  // erases to take. Virtual: 0. Never-opening kinds: -98.
  virtual ResultCode EraseFlash(Bus& bus, std::span<const uint8_t> region) const = 0;

  // Ends a flash download. USB: instruction 0x04, 50 ms, then 0x33, each
  // within bus.ReplyTimeoutMs; -8 when the second exchange fails. Ethernet:
  // command 27. Virtual: 0. Never-opening kinds: -98.
  virtual ResultCode FinishFlash(Bus& bus) const = 0;

  // Restarts the MCU into in-application programming for the application
  // download. USB: the restart pair 100 ms apart, closes the link, waits
  // 860 ms for the instrument to come back, reopens at deviceIndex and
  // enters IAP mode; the first failing step's result. Ethernet: command 28;
  // the instrument restarts behind the open connection. Virtual: 0.
  // Never-opening kinds: -98.
  virtual ResultCode RestartIntoIap(Bus& bus, int32_t deviceIndex) const = 0;

  // Starts an FPGA download; the instrument starts erasing its flash. USB:
  // the start packet, then up to 20 one-byte reads for its 0x01 acknowledge;
  // -21 without it. Ethernet: command 22 (its one-byte acknowledge is not
  // examined). Virtual: 0. Never-opening kinds: -21. The procedure takes
  // any result but 0 as "not acknowledged".
  virtual ResultCode StartFpgaDownload(Bus& bus) const = 0;

  // Ends an FPGA download. USB: the end packet. Ethernet: command 20.
  // Virtual: 0. Never-opening kinds: -24. The procedure takes any result but
  // 0 as -24.
  virtual ResultCode EndFpgaDownload(Bus& bus) const = 0;

  // Asks whether a GNSS receiver is fitted; `fitted` is false only when the
  // instrument said it is not. USB: instruction 0x24 within
  // bus.ReplyTimeoutMs; a short reply means no receiver (-301), a failed
  // exchange -8. Ethernet: command 29; status -21 means no receiver.
  // Virtual: fitted, 0. Never-opening kinds: -98.
  virtual ResultCode ProbeGnssReceiver(Bus& bus, bool& fitted) const = 0;

  // One packet of GNSS firmware, flag 1 while more follow and 2 for the
  // last. USB: within bus.ReplyTimeoutMs; -8 when the exchange failed, -23
  // for a short reply. Ethernet: command 30. Virtual: 0. Never-opening: -98.
  virtual ResultCode SendGnssPacket(Bus& bus, uint8_t flag, uint8_t n,
                                    const uint8_t* data) const = 0;

  // Reads the USB controller's firmware version word; `version` is set only
  // on 0. USB: the controller information request (-1 without a device).
  // Ethernet: command 3. Virtual: version 0, 0. Never-opening kinds: -98.
  virtual ResultCode ReadControllerVersion(Bus& bus, uint32_t& version) const = 0;

  // Downloads a USB controller image into the FX3 in 2048-byte vendor
  // requests, each within the control endpoint's timeout. Only the USB link
  // carries one: every other kind answers -1 without sending anything.
  virtual ResultCode DownloadControllerImage(Bus& bus, std::span<const uint8_t> image) const = 0;

 protected:
  ~InstrumentLink() = default;
};

// The one implementation of each link kind; they live for the whole program.
const InstrumentLink& UsbInstrumentLink();
const InstrumentLink& EthernetInstrumentLink();
const InstrumentLink& VirtualInstrumentLink();

}  // namespace vesk
