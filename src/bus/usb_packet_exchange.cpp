/*
 * Carries instrument requests and replies over a Cypress USB device in one of two modes chosen by
 * bus.FastTransfer: class control requests on the control endpoint, or framed packets on endpoint
 * slots 3 and 4. OpenUsbDevice maps an instrument index onto a driver and a device position and
 * sets every endpoint's timeout. ReadControllerInfo, then InitController, prepare the controller,
 * and DownloadControllerImage loads its boot image. Each control request rewrites the shared
 * control endpoint's target, type, code, value and index before moving data, so no request depends
 * on what an earlier one left there except the timeout.
 */
#include "bus/usb_packet_exchange.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "common/byte_order.h"
#include "usb/usb_device.h"

namespace vesk {

namespace {

// Class requests of the FX3 controller's packet exchange (control-request
// mode), and its vendor requests.
constexpr uint8_t kRequestWrite = 0x01;           // 100 request bytes
constexpr uint8_t kRequestRead = 0x81;            // Value: reply length
constexpr uint8_t kRequestExchangeWrite = 0x02;   // Value: timeout, Index: reply length
constexpr uint8_t kRequestExchangeRead = 0x86;    // Value: reply length, Index: 1
constexpr uint8_t kRequestControllerInfo = 0x82;  // 16 bytes
constexpr uint8_t kRequestInitController = 0x89;
constexpr uint8_t kRequestImageBlock = 0xF0;  // Value: 64 KiB page, Index: offset in the page

constexpr int32_t kControlPacketSize = 100;
constexpr int32_t kFastRequestSize = 200;
// A fast packet holds the magic word at byte 0, the packet count at byte 4 and 200 request bytes
// from byte 8; the rest stays zero.
constexpr int32_t kFastPacketSize = 1024;
constexpr uint32_t kFastPacketMagic = 0x5A5A5A5A;
constexpr uint32_t kFastPacketCount = 1;
constexpr size_t kFastMagicOffset = 0;
constexpr size_t kFastCountOffset = 4;
constexpr size_t kFastRequestOffset = 8;

constexpr size_t kRequestOutSlot = 3;  // fast-mode requests
constexpr size_t kReplyInSlot = 4;     // fast-mode replies

constexpr int32_t kControllerInfoSize = 16;
constexpr size_t kControllerVersionOffset = 12;
constexpr int32_t kInitReadSize = 11;  // 0x4Exx controllers answer 11 bytes
constexpr int32_t kInitWriteSize = 2;  // the others take two zero bytes
constexpr uint32_t kInitReadFamilyBelow = 0x3700;
constexpr uint32_t kInitReadFamily = 0x4E00;

constexpr size_t kImageBlockSize = 2048;
constexpr size_t kImagePageSize = 65536;
constexpr size_t kImagePages = 8;

// After a fast-mode request the controller needs a moment before its reply
// endpoint is read.
constexpr std::chrono::nanoseconds kFastReplySettle{5000};

// Only the value 1 selects fast mode; any other value uses control requests.
bool Fast(const Bus& bus) { return bus.FastTransfer == 1; }

// Null when there is no device, no current interface, or a slot not below the endpoint count, so
// callers test the result instead of indexing.
CCyUSBEndPoint* Slot(Bus& bus, size_t slot) {
  if (!bus.Device || bus.Device->CurrentInterface == nullptr) return nullptr;
  if (slot >= bus.Device->EndpointCount()) return nullptr;
  return bus.Device->CurrentInterface->Endpoints[slot];
}

// One request on the control endpoint with the device as recipient: -8 when
// it moved nothing, else the endpoint's USBD status.
ResultCode ControlRequest(CCyControlEndPoint& control, uint32_t type, uint32_t direction,
                          uint8_t code, uint16_t value, uint16_t index, uint8_t* data,
                          int32_t& length) {
  // length is in and out: Read or Write leaves the count of bytes moved in it, which the check
  // below and UsbExchange's replyLength rely on.
  control.Target = 0;
  control.RequestType = type;
  control.RequestCode = code;
  control.Value = value;
  control.Index = index;
  if (direction == CCyControlEndPoint::kDirectionIn) {
    control.Read(data, length);
  } else {
    control.Write(data, length);
  }
  if (length <= 0) return kResultTransferFailed;
  return static_cast<ResultCode>(control.UsbdStatus);
}

constexpr uint32_t kClass = CCyControlEndPoint::kRequestTypeClass;
constexpr uint32_t kVendor = CCyControlEndPoint::kRequestTypeVendor;
constexpr uint32_t kIn = CCyControlEndPoint::kDirectionIn;
constexpr uint32_t kOut = CCyControlEndPoint::kDirectionOut;

}  // namespace

namespace {

// The devices a USB index counts: those on the instrument's own driver, then
// the Cypress-driver devices presenting 04b4:00f1 (the others are skipped).
struct UsbInstruments {
  int32_t OwnDriver = 0;
  int32_t CypressDriver = 0;
  std::vector<int32_t> Skipped;  // Cypress-driver positions that are no instrument
};

UsbInstruments FindUsbInstruments(std::ostream& errors) {
  UsbInstruments found;
  // Own-driver devices are counted without being opened or checked.
  found.OwnDriver = CCyDevice(InstrumentDriverGuid).CountDevices();
  // Each is opened only to read its identity: nothing is claimed, and a
  // controller that cannot be opened or walked says so here as it would
  // when chosen (it is skipped, so it is never chosen).
  CCyDevice cypress(CypressDriverGuid, &errors);
  found.CypressDriver = cypress.CountDevices();
  // Skipped collects positions in ascending order, which OpenUsbDevice's index walk depends on.
  for (int32_t i = 0; i < found.CypressDriver; ++i) {
    std::optional<UsbId> identity = cypress.ReadIdentity(static_cast<uint8_t>(i));
    if (!identity || *identity != UsbId{kCypressVendorId, kCypressProductId}) {
      found.Skipped.push_back(i);
    }
  }
  return found;
}

}  // namespace

int32_t CountUsbInstruments(std::ostream& errors) {
  const UsbInstruments found = FindUsbInstruments(errors);
  // Example: 2 own-driver devices and 4 Cypress-driver devices, 1 of them skipped, count 2 + 4 - 1
  // = 5.
  return found.OwnDriver + found.CypressDriver - static_cast<int32_t>(found.Skipped.size());
}

ResultCode OpenUsbDevice(std::unique_ptr<CCyDevice, CCyDeviceDeleter>& device, int32_t deviceIndex,
                         std::ostream& errors) {
  const UsbInstruments found = FindUsbInstruments(errors);
  const int32_t instruments = found.OwnDriver;
  const std::vector<int32_t>& skipped = found.Skipped;

  uint8_t number;
  // Example with 2 own-driver devices and skipped {1}: index 3 gives Cypress number 1; skipped
  // entry 1 is not above it, so number becomes 2, the second matching Cypress device.
  if (deviceIndex < instruments) {
    device.reset(new CCyDevice(InstrumentDriverGuid, &errors));
    number = static_cast<uint8_t>(deviceIndex);
  } else {
    device.reset(new CCyDevice(CypressDriverGuid, &errors));
    number = static_cast<uint8_t>(deviceIndex - instruments);
    for (int32_t listed : skipped) {
      // Since skipped is ascending, stopping at the first entry above number keeps later skips
      // from counting, while consecutive skips such as {0,1} push number 0 on to 2.
      if (listed > number) break;
      ++number;
    }
  }
  device->Open(number);
  // A position past the devices present, or one that does not open, gives kResultNoLink.
  if (device->CountDevices() == 0 || !device->IsOpen()) return kResultNoLink;
  for (size_t slot = 0; slot < device->EndpointCount(); ++slot) {
    if (CCyUSBEndPoint* endpoint = device->CurrentInterface->Endpoints[slot]) {
      endpoint->TimeoutMs = kUsbDefaultTimeoutMs;
    }
  }
  return kResultOk;
}

ResultCode ReadControllerInfo(CCyDevice& device, int32_t& controllerInfo,
                              uint32_t& controllerVersion) {
  if (!device.ControlEndpoint) return kResultNoLink;
  // Zero-filled, so a short or failed read leaves 0 in both outputs; the outputs are written
  // whatever the result.
  std::array<uint8_t, kControllerInfoSize> info{};
  int32_t length = kControllerInfoSize;
  ResultCode result = ControlRequest(*device.ControlEndpoint, kClass, kIn, kRequestControllerInfo,
                                     kControllerInfoSize, 0, info.data(), length);
  controllerInfo = info[0];
  // The version word is read little-endian from bytes 12 to 15.
  controllerVersion = GetLe32(info.data() + kControllerVersionOffset);
  return result;
}

ResultCode InitController(CCyDevice& device, uint32_t controllerVersion) {
  if (!device.ControlEndpoint) return kResultNoLink;
  std::array<uint8_t, kInitReadSize> buffer{};
  // Only the high byte of a 16-bit version selects the family. Example: 0x4E12 gives 0x4E00 and
  // takes the 11-byte class read; 0x3812 gives 0x3800, neither below 0x3700 nor 0x4E00, so it gets
  // the vendor write, as does any version above 0xFFFF.
  uint32_t family = controllerVersion & 0xFF00;
  int32_t length;
  if (controllerVersion <= 0xFFFF && (family < kInitReadFamilyBelow || family == kInitReadFamily)) {
    length = kInitReadSize;
    return ControlRequest(*device.ControlEndpoint, kClass, kIn, kRequestInitController, 0, 0,
                          buffer.data(), length);
  }
  // buffer is zero-filled, so the two bytes written are zeros.
  length = kInitWriteSize;
  return ControlRequest(*device.ControlEndpoint, kVendor, kOut, kRequestInitController, 0, 0,
                        buffer.data(), length);
}

ResultCode UsbWrite(Bus& bus, const uint8_t* request, int32_t length) {
  if (!bus.Device || !bus.Device->ControlEndpoint) return kResultNoLink;
  ResultCode result = kResultOk;
  if (Fast(bus)) {
    CCyUSBEndPoint* out = Slot(bus, kRequestOutSlot);
    // Each whole 200-byte slice goes in its own 1024-byte packet: a 450-byte request sends bytes
    // 0-199 and 200-399 and drops the last 50. Under 200 bytes the loop never runs and kResultOk
    // is returned even without an endpoint.
    for (int32_t sent = 0; sent + kFastRequestSize <= length; sent += kFastRequestSize) {
      if (out == nullptr) return kResultTransferFailed;
      std::array<uint8_t, kFastPacketSize> packet{};
      PutLe32(packet.data() + kFastMagicOffset, kFastPacketMagic);
      PutLe32(packet.data() + kFastCountOffset, kFastPacketCount);
      std::memcpy(packet.data() + kFastRequestOffset, request + sent, kFastRequestSize);
      int32_t count = kFastPacketSize;
      out->Transfer(packet.data(), count);
      // Only the last packet's status survives; an earlier failure is overwritten by a later
      // success.
      result = static_cast<ResultCode>(out->UsbdStatus);
    }
    return result;
  }
  // Control mode sends 100-byte slices, each a separate class write, under the same whole-slice
  // rule.
  for (int32_t sent = 0; sent + kControlPacketSize <= length; sent += kControlPacketSize) {
    std::array<uint8_t, kControlPacketSize> packet;
    std::memcpy(packet.data(), request + sent, kControlPacketSize);
    int32_t count = kControlPacketSize;
    result = ControlRequest(*bus.Device->ControlEndpoint, kClass, kOut, kRequestWrite, 0, 0,
                            packet.data(), count);
  }
  return result;
}

ResultCode UsbRead(Bus& bus, uint8_t* reply, int32_t length) {
  if (!bus.Device || !bus.Device->ControlEndpoint) return kResultNoLink;
  // One transfer carries at most one reply buffer; a longer request gets
  // only that much.
  int32_t wanted = std::clamp(length, 0, kUsbReplyBufferSize);
  // Zero-filled, so bytes the device does not send read back as zeros. Example: length 1500 is cut
  // to 1024, and a negative length to 0, copying nothing.
  std::array<uint8_t, kUsbReplyBufferSize> buffer{};
  ResultCode result;
  if (Fast(bus)) {
    CCyUSBEndPoint* in = Slot(bus, kReplyInSlot);
    // The fast read always asks for a full buffer whatever length is; only the first wanted bytes
    // are copied out.
    int32_t count = kUsbReplyBufferSize;
    bool done = in != nullptr && in->Transfer(buffer.data(), count);
    if (done && in->NtStatus == kNtStatusSuccess) {
      result = kResultOk;
    } else if (in != nullptr && in->NtStatus == kNtStatusCancelled) {
      result = kResultUsbReadTimeout;
    } else {
      result = kResultNoLink;
    }
  } else {
    // In control mode the wanted length also goes to the device as the request's Value.
    int32_t count = wanted;
    result = ControlRequest(*bus.Device->ControlEndpoint, kClass, kIn, kRequestRead,
                            static_cast<uint16_t>(wanted), 0, buffer.data(), count);
  }
  if (wanted > 0) std::memcpy(reply, buffer.data(), static_cast<size_t>(wanted));
  return result;
}

ResultCode UsbSetTimeout(Bus& bus, uint32_t timeoutMs) {
  if (!bus.Device) return kResultNoLink;
  // A missing fast endpoint is left alone without an error.
  CCyUSBEndPoint* endpoint = Fast(bus) ? Slot(bus, kReplyInSlot) : bus.Device->ControlEndpoint;
  if (endpoint != nullptr) endpoint->TimeoutMs = timeoutMs;
  // The device's last USBD status is returned; setting the timeout itself yields no status.
  return static_cast<ResultCode>(bus.Device->UsbdStatus);
}

ResultCode UsbExchange(Bus& bus, const uint8_t* request, int32_t requestLength, uint8_t* reply,
                       int32_t& replyLength, uint32_t timeoutMs) {
  if (!bus.Device || !bus.Device->ControlEndpoint) return kResultNoLink;
  if (Fast(bus)) {
    // This timeout stays on the reply endpoint afterwards, unlike control mode's, which is
    // restored.
    if (CCyUSBEndPoint* in = Slot(bus, kReplyInSlot)) in->TimeoutMs = timeoutMs;
    // A request that did not go out shows as a reply that does not come.
    (void)UsbWrite(bus, request, requestLength);
    // Busy-waits on the host clock, without sleeping, until more than the settle time has passed
    // since the write returned.
    auto written = bus.Host.Now();
    while (bus.Host.Now() - written <= kFastReplySettle) {
    }
    // In fast mode replyLength is only read, never updated to the received count.
    return UsbRead(bus, reply, replyLength);
  }
  CCyControlEndPoint& control = *bus.Device->ControlEndpoint;
  control.TimeoutMs = timeoutMs;
  // ControlRequest takes a writable buffer, so the const request is copied; a negative length
  // copies nothing.
  std::vector<uint8_t> copy(request, request + std::max(requestLength, 0));
  int32_t count = requestLength;
  // Value carries the timeout and Index the expected reply length, both cut to 16 bits: a 70000 ms
  // timeout goes out as 4464.
  ControlRequest(control, kClass, kOut, kRequestExchangeWrite, static_cast<uint16_t>(timeoutMs),
                 static_cast<uint16_t>(replyLength), copy.data(), count);
  // replyLength goes out as Value and comes back holding the bytes received.
  ControlRequest(control, kClass, kIn, kRequestExchangeRead, static_cast<uint16_t>(replyLength), 1,
                 reply, replyLength);
  // Restores the default so later control requests do not inherit this exchange's timeout.
  control.TimeoutMs = kUsbDefaultTimeoutMs;
  // Both ControlRequest results are discarded; the device's USBD status after the read is
  // returned.
  return static_cast<ResultCode>(bus.Device->UsbdStatus);
}

ResultCode DownloadControllerImage(CCyDevice& device, const uint8_t* image, size_t length) {
  if (length < 2 || image[0] != 'C' || image[1] != 'Y') return kResultControllerImageUnsigned;
  // Past its eighth page the page number would wrap to 0 and overwrite the
  // image's start: such an image cannot be placed at all.
  if (length > kImagePages * kImagePageSize) return kResultControllerImageUnsigned;
  if (!device.ControlEndpoint) return kResultNoLink;
  CCyControlEndPoint& control = *device.ControlEndpoint;
  // The request fields are set once for the whole image; only Value (page) and Index (offset)
  // change between blocks.
  control.Target = 0;
  control.RequestType = kVendor;
  control.RequestCode = kRequestImageBlock;
  control.Direction = kOut;
  control.Value = 0;
  control.Index = 0;
  std::array<uint8_t, kImageBlockSize> block;
  size_t offset = 0;
  // An image of exactly 524288 bytes ends on the wrap back to page 0 with nothing left to send.
  for (; offset + kImageBlockSize <= length;) {
    std::memcpy(block.data(), image + offset, kImageBlockSize);
    int32_t count = kImageBlockSize;
    if (!control.Transfer(block.data(), count)) return kResultTransferFailed;
    // Index advances by the count the transfer reports, while offset always advances by a full
    // block.
    control.Index = static_cast<uint16_t>(control.Index + count);
    offset += kImageBlockSize;
    // Every 32 blocks fill a 64 KiB page, so the page number moves on and the offset restarts at
    // 0.
    if (offset % kImagePageSize == 0) {
      control.Value = static_cast<uint16_t>((control.Value + 1) % kImagePages);
      control.Index = 0;
    }
  }
  // Example: 70000 bytes send 34 full blocks, 32 on page 0 and two on page 1 at offsets 0 and
  // 2048, then the last 368 bytes on page 1 at offset 4096.
  const size_t rest = length - offset;
  if (rest > 0) {
    std::memcpy(block.data(), image + offset, rest);
    int32_t count = static_cast<int32_t>(rest);  // less than one block
    if (!control.Transfer(block.data(), count)) return kResultTransferFailed;
  }
  return kResultOk;
}

}  // namespace vesk
