/*
 * Finds the instrument's USB devices of one driver class through the host, opens the chosen one,
 * reads its device and configuration descriptors with control requests, and turns each
 * configuration set into CCyConfig, CCyInterface and endpoint objects via ConfigurationWalk. The
 * walk hands every endpoint object to the device's single owner vector, while interfaces keep raw
 * slot pointers to them, so Close clears the views, then the owner, then the handle. After the
 * walk, Open claims the first interface, asks the device for its current alternate setting, makes
 * the matching interface current and fills the first-of-kind endpoint roles. ReadIdentity runs the
 * same opening without the claim or the selection.
 */
#include "usb/usb_device.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <ostream>

#include "common/byte_order.h"

namespace vesk {

namespace {

// Descriptor type codes as they appear in byte 1 of each descriptor; the walk dispatches on these.
constexpr uint8_t kDescriptorDevice = 1;
constexpr uint8_t kDescriptorConfiguration = 2;
constexpr uint8_t kDescriptorInterface = 4;
constexpr uint8_t kDescriptorEndpoint = 5;
constexpr uint8_t kDescriptorSsEndpointCompanion = 0x30;

// The fixed read size of the device descriptor and the minimum sizes of the others; a descriptor
// shorter than its type needs rejects the whole configuration set.
constexpr uint16_t kDeviceDescriptorLength = 18;
constexpr uint16_t kConfigurationHeaderLength = 9;
constexpr uint8_t kInterfaceDescriptorLength = 9;
constexpr uint8_t kEndpointDescriptorLength = 7;
constexpr uint8_t kCompanionDescriptorLength = 6;

// Standard request codes and bmRequestType bytes: 0x80 is device-to-host, standard, device
// recipient; 0x81 is the same with an interface recipient.
constexpr uint8_t kRequestGetDescriptor = 6;
constexpr uint8_t kRequestGetInterface = 0x0A;
constexpr uint8_t kStandardDeviceIn = 0x80;
constexpr uint8_t kStandardInterfaceIn = 0x81;

// The transfer type an endpoint's attribute byte names, taken only when the
// byte holds nothing else (no synchronisation or usage bits): an endpoint
// with any other byte gets no endpoint object and no role.
std::optional<UsbTransferType> PlainTransferType(uint8_t attributes) {
  // Values 0 to 3 are the four transfer types; e.g. 0x02 gives Bulk, while 0x05 (bit 2 set) gives
  // nothing.
  if (attributes > static_cast<uint8_t>(UsbTransferType::Interrupt)) return std::nullopt;
  return static_cast<UsbTransferType>(attributes);
}

// Descriptor requests wait as long as the instrument's original host driver
// let them.
constexpr uint32_t kDescriptorTimeoutMs = 5000;

// GET_INTERFACE could not be answered: no alternate setting is current.
constexpr uint8_t kNoAlternateSetting = 0xFF;

// Compared with the high byte of bcdUSB only, so 0x0200 and 0x0210 both count as USB 2.
constexpr uint16_t kUsb2Major = 0x0200;

// A configuration descriptor set walked descriptor by descriptor. Every read
// is checked against the set's length, and a descriptor too short for its
// type or running past the end makes the whole set unusable. The endpoint
// objects it makes go to `owner`, the interfaces' slots refer to them.
class ConfigurationWalk {
 public:
  using EndpointOwner = std::vector<std::unique_ptr<CCyUSBEndPoint>>;

  // Keeps references to `block` and `owner`, so both must outlive Run; `handle` is passed to every
  // endpoint made.
  ConfigurationWalk(const std::vector<uint8_t>& block, bool superSpeed, UsbDeviceHandle* handle,
                    EndpointOwner& owner)
      : block_(block), superSpeed_(superSpeed), handle_(handle), owner_(owner) {}

  // Returns null for any malformed set; endpoints already pushed to the owner stay there until
  // OpenDevice's Close releases them.
  std::unique_ptr<CCyConfig> Run() {
    // The header must be readable before its bLength can be trusted.
    if (block_.size() < kConfigurationHeaderLength) return nullptr;
    auto config = std::make_unique<CCyConfig>();
    const uint8_t* h = block_.data();
    config->bLength = h[0];
    config->bDescriptorType = h[1];
    config->wTotalLength = GetLe16(h + 2);
    config->bNumInterfaces = h[4];
    config->bConfigurationValue = h[5];
    config->iConfiguration = h[6];
    config->bmAttributes = h[7];
    config->MaxPower = h[8];
    // Walking starts after the header by its own bLength, not by wTotalLength; the set's real size
    // is the vector's size.
    size_t offset = config->bLength;
    if (config->bLength < kConfigurationHeaderLength || offset > block_.size()) return nullptr;
    // Descriptors before the first interface or between interfaces are skipped; once 255
    // interfaces are stored, the rest of the set is ignored.
    while (offset < block_.size() && config->Interfaces.size() < CCyConfig::kInterfaceSlots) {
      uint8_t length = 0;
      uint8_t type = 0;
      if (!DescriptorAt(offset, length, type)) return nullptr;
      if (type == kDescriptorInterface) {
        std::unique_ptr<CCyInterface> interface = WalkInterface(offset);
        if (!interface) return nullptr;
        // TotalLength spans the interface, its endpoints, companions and class-specific
        // descriptors, so this lands on the descriptor after them.
        offset += interface->TotalLength;
        config->Interfaces.push_back(std::move(interface));
      } else {
        offset += length;
      }
    }
    return config;
  }

 private:
  // The descriptor at `offset`, when it is at least a header long and lies
  // wholly inside the set.
  bool DescriptorAt(size_t offset, uint8_t& length, uint8_t& type) const {
    // Rejecting a length below 2 also makes every step move forward, so the walk always ends.
    if (block_.size() - offset < 2) return false;
    length = block_[offset];
    type = block_[offset + 1];
    return length >= 2 && offset + length <= block_.size();
  }

  std::unique_ptr<CCyInterface> WalkInterface(size_t offset) {
    const uint8_t* d = block_.data() + offset;
    // DescriptorAt already placed this descriptor inside the set, so requiring 9 bytes keeps reads
    // of d[0] through d[8] in bounds.
    if (d[0] < kInterfaceDescriptorLength) return nullptr;
    auto interface = std::make_unique<CCyInterface>();
    interface->bLength = d[0];
    interface->bDescriptorType = d[1];
    interface->bInterfaceNumber = d[2];
    interface->bAlternateSetting = d[3];
    interface->bNumEndpoints = d[4];
    interface->bInterfaceClass = d[5];
    interface->bInterfaceSubClass = d[6];
    interface->bInterfaceProtocol = d[7];
    interface->iInterface = d[8];
    // Endpoints fill slots 1..bNumEndpoints of a 32-slot array, so at most 31 fit; 32 or more
    // rejects the set.
    if (interface->bNumEndpoints >= CCyInterface::kEndpointSlots) return nullptr;
    size_t total = interface->bLength;
    size_t position = offset + interface->bLength;
    // The loop ends after bNumEndpoints endpoint descriptors; with 0 endpoints the interface spans
    // only itself.
    for (size_t slot = 1; slot <= interface->bNumEndpoints;) {
      uint8_t length = 0;
      uint8_t type = 0;
      // Fewer endpoint descriptors than announced before the set (or the
      // next interface) begins: the table contradicts itself.
      if (!DescriptorAt(position, length, type) || type == kDescriptorInterface) return nullptr;
      total += length;
      if (type != kDescriptorEndpoint) {
        position += length;  // class-specific descriptors take no slot
        continue;
      }
      // Fewer than 7 bytes cannot hold wMaxPacketSize and bInterval, which the endpoint
      // constructor reads.
      if (length < kEndpointDescriptorLength) return nullptr;
      const uint8_t* endpoint = block_.data() + position;
      position += length;
      const uint8_t* companion = nullptr;
      uint8_t companionLength = 0;
      uint8_t companionType = 0;
      // Without superSpeed, a companion that follows falls to the next iteration and is skipped
      // like a class-specific descriptor.
      if (superSpeed_ && position < block_.size() &&
          DescriptorAt(position, companionLength, companionType) &&
          companionType == kDescriptorSsEndpointCompanion) {
        if (companionLength < kCompanionDescriptorLength) return nullptr;
        companion = block_.data() + position;
        position += companionLength;
        total += companionLength;
      }
      // An endpoint whose attribute byte carries extra bits still uses up its slot, which stays
      // null.
      if (std::unique_ptr<CCyUSBEndPoint> made = MakeEndpoint(endpoint, companion)) {
        interface->Endpoints[slot] = made.get();
        owner_.push_back(std::move(made));
      }
      ++slot;
    }
    // TotalLength is 16 bits; a longer span would wrap and misplace the outer walk.
    if (total > 0xFFFF) return nullptr;
    interface->TotalLength = static_cast<uint16_t>(total);
    return interface;
  }

  std::unique_ptr<CCyUSBEndPoint> MakeEndpoint(const uint8_t* endpoint, const uint8_t* companion) {
    const std::optional<UsbTransferType> type = PlainTransferType(endpoint[3]);
    if (!type) return nullptr;
    switch (*type) {
      case UsbTransferType::Control:
        // Control endpoints never take the companion.
        return std::make_unique<CCyControlEndPoint>(handle_, endpoint, nullptr);
      case UsbTransferType::Isochronous:
        return std::make_unique<CCyIsocEndPoint>(handle_, endpoint, companion);
      case UsbTransferType::Bulk:
        return std::make_unique<CCyBulkEndPoint>(handle_, endpoint, companion);
      case UsbTransferType::Interrupt:
        return std::make_unique<CCyInterruptEndPoint>(handle_, endpoint, companion);
    }
    return nullptr;
  }

  const std::vector<uint8_t>& block_;
  bool superSpeed_;
  UsbDeviceHandle* handle_;
  EndpointOwner& owner_;
};

}  // namespace

// host_ is a reference bound here, so the host passed in must outlive the device.
CCyDevice::CCyDevice(const DriverGuid& interfaceGuid, std::ostream* errors, UsbHost* host)
    : InterfaceGuid(interfaceGuid),
      host_(host != nullptr ? *host : ProcessUsbHost()),
      errors_(errors) {}

CCyDevice::~CCyDevice() { Close(); }

// Keeps, in the host's order, the devices the driver-class rule accepts for this GUID and the
// instrument id table; Open's index counts within this list.
std::vector<UsbDeviceEntry> CCyDevice::SelectedDevices() {
  std::vector<UsbDeviceEntry> selected;
  const std::vector<UsbId>& instrumentIds = InstrumentIdTable();
  for (const UsbDeviceEntry& entry : host_.ListDevices()) {
    if (DriverClassSelects(InterfaceGuid, entry.VendorId, entry.ProductId, instrumentIds)) {
      selected.push_back(entry);
    }
  }
  return selected;
}

uint8_t CCyDevice::CountDevices() {
  // Clamped because device indexes are uint8_t; e.g. 300 matches report 255.
  return static_cast<uint8_t>(std::min<size_t>(SelectedDevices().size(), 0xFF));
}

// wValue carries the descriptor type in its high byte and its index in its low byte. True only
// when exactly `length` bytes came back, so a short answer fails; UsbdStatus is stored either way.
bool CCyDevice::ReadDescriptor(uint16_t value, uint8_t* data, uint16_t length) {
  UsbSetupPacket setup{kStandardDeviceIn, kRequestGetDescriptor, value, 0, length};
  uint32_t received = 0;
  uint32_t status = 0;
  bool answered = Handle->ControlRead(setup, data, kDescriptorTimeoutMs, received, status);
  UsbdStatus = status;
  return answered && received == length;
}

// Used when a configuration set cannot be walked; silent when no stream was given.
void CCyDevice::ReportWrongConfiguration() {
  if (errors_ != nullptr) {
    *errors_ << "Wrong Device Configuration: Please correct firmware descriptor table" << std::endl;
  }
}

void CCyDevice::ReportInUse(const UsbDeviceEntry& entry) {
  if (errors_ == nullptr) return;
  char line[200];
  std::snprintf(line, sizeof line,
                "USB device %04x:%04x on bus %03u address %03u cannot be used: another program "
                "is using the instrument; close it and start the update again",
                unsigned{entry.VendorId}, unsigned{entry.ProductId}, unsigned{entry.BusNumber},
                unsigned{entry.Address});
  *errors_ << line << std::endl;
}

bool CCyDevice::Open(uint8_t index) { return OpenDevice(index, true); }

std::optional<UsbId> CCyDevice::ReadIdentity(uint8_t index) {
  // The return value is ignored: a device without a usable configuration returns false yet stays
  // open with its numbers read, so IsOpen decides.
  OpenDevice(index, false);
  std::optional<UsbId> identity;
  if (IsOpen()) identity = UsbId{VendorId, ProductId};
  // Always closed again, so nothing stays held between identity reads.
  Close();
  return identity;
}

bool CCyDevice::OpenDevice(uint8_t index, bool use) {
  // Closing first drops the previous device's endpoints and claim before a new list is taken.
  if (IsOpen()) Close();
  std::vector<UsbDeviceEntry> devices = SelectedDevices();
  // Past the end of the list nothing is opened, and Location keeps its old value.
  if (devices.empty() || index >= devices.size()) {
    DeviceNumber = 0;
    return false;
  }
  const UsbDeviceEntry& entry = devices[index];
  // Recorded before opening so that a failure can still say which device it was.
  Location = entry;
  char path[40];
  std::snprintf(path, sizeof path, "/dev/bus/usb/%03u/%03u", unsigned{entry.BusNumber},
                unsigned{entry.Address});
  DevicePath = path;
  // The host fills Handle on success; a non-Opened outcome or an empty handle both count as
  // failure.
  UsbOpenOutcome outcome = host_.Open(entry, Handle);
  if (outcome != UsbOpenOutcome::Opened || !Handle) {
    Handle.reset();
    DeviceNumber = 0;
    // Only a permission refusal gets EACCES and an operator line; every other outcome is EIO and
    // silent.
    LastError = outcome == UsbOpenOutcome::AccessDenied ? EACCES : EIO;
    if (outcome == UsbOpenOutcome::AccessDenied && errors_ != nullptr) {
      char line[160];
      std::snprintf(line, sizeof line,
                    "USB device %04x:%04x on bus %03u address %03u cannot be opened: permission "
                    "denied; ",
                    unsigned{entry.VendorId}, unsigned{entry.ProductId}, unsigned{entry.BusNumber},
                    unsigned{entry.Address});
      *errors_ << line << UdevPermissionHint() << std::endl;
    }
    return false;
  }
  DeviceNumber = index;

  uint8_t device[kDeviceDescriptorLength] = {};
  // If this read fails, the identity fields and ConfigCount keep the values they had.
  if (ReadDescriptor(kDescriptorDevice << 8, device, kDeviceDescriptorLength)) {
    BcdUsb = GetLe16(device + 2);
    VendorId = GetLe16(device + 8);
    ProductId = GetLe16(device + 10);
    ConfigCount = device[17];
  }
  // Decides whether companion descriptors are looked for: bcdUSB 0x0300 gives true, 0x0200 or
  // 0x0210 gives false.
  bool superSpeed = (BcdUsb & 0xFF00) != kUsb2Major;
  // Only two configurations are kept; e.g. ConfigCount 3 reads indexes 0 and 1.
  size_t configs = std::min<size_t>(ConfigCount, kConfigSlots);
  for (size_t i = 0; i < configs; ++i) {
    uint16_t value = static_cast<uint16_t>((kDescriptorConfiguration << 8) + i);
    uint8_t header[kConfigurationHeaderLength] = {};
    // The 9-byte header is read first to learn wTotalLength, then the whole set is read at that
    // size; either read failing leaves this slot unread instead of failing the open.
    if (!ReadDescriptor(value, header, kConfigurationHeaderLength)) continue;
    uint16_t totalLength = GetLe16(header + 2);
    std::vector<uint8_t> block(totalLength);
    if (!ReadDescriptor(value, block.data(), totalLength)) continue;
    ConfigBlocks[i] = std::move(block);
    // Walks the stored copy in ConfigBlocks, since the walk holds a reference to the vector it
    // reads.
    Configs[i] = ConfigurationWalk(ConfigBlocks[i], superSpeed, Handle.get(), endpoints_).Run();
    // A set that was read whole but is malformed fails the open outright, unlike an unread one.
    if (!Configs[i]) {
      ReportWrongConfiguration();
      Close();
      return false;
    }
  }

  // Endpoint 0 is made after the walk, so it sits last in the owner; every interface made current
  // points slot 0 at it.
  auto control = std::make_unique<CCyControlEndPoint>(Handle.get());
  control->Address = 0;
  control->Attributes = 0;
  control->bLength = kEndpointDescriptorLength;
  control->bDescriptorType = kDescriptorEndpoint;
  control->bInterval = 0;
  ControlEndpoint = control.get();
  endpoints_.push_back(std::move(control));

  // No usable configuration: the device stays open without an interface
  // (see Open), for a caller that only needs its descriptors or endpoint 0.
  if (!Configs[0] || Configs[0]->Interfaces.empty()) return false;
  // ReadIdentity stops here, with nothing claimed and no interface current.
  if (!use) return true;
  // The interface belongs to this program before anything is asked of it
  // (asking for the alternate setting already needs it). Refused: another
  // program (a second updater) or a driver holds the instrument, and no
  // request may go to it beside theirs.
  const uint8_t interface = Configs[0]->Interfaces[0]->bInterfaceNumber;
  if (!Handle->ClaimInterface(interface)) {
    ReportInUse(entry);
    Close();
    return false;
  }
  // Remembering the claim lets SelectAlternateSetting claim a different interface number, and lets
  // identity-only opens claim nothing.
  claimedInterface_ = interface;
  SelectConfiguration(0);
  return true;
}

void CCyDevice::SelectConfiguration(uint8_t index) {
  // Ignored for an index past the two slots or for a configuration that was not read;
  // CurrentConfigIndex is untouched then.
  if (index >= kConfigSlots || !Configs[index]) return;
  CurrentConfigIndex = index;
  // When the device gives no answer, 0xFF is looked up; unless an interface has that setting, the
  // current one stays as it was.
  SelectAlternateSetting(QueryAlternateSetting());
}

uint8_t CCyDevice::QueryAlternateSetting() {
  CCyConfig* config = Configs[CurrentConfigIndex].get();
  if (!IsOpen() || config == nullptr || config->Interfaces.empty()) return kNoAlternateSetting;
  // wValue 0, wIndex the interface number and a one-byte answer: the standard GET_INTERFACE form.
  UsbSetupPacket setup{kStandardInterfaceIn, kRequestGetInterface, 0,
                       config->Interfaces[0]->bInterfaceNumber, 1};
  uint8_t setting = 0;
  uint32_t received = 0;
  uint32_t status = 0;
  // A failed request and a missing byte both give kNoAlternateSetting.
  if (!Handle->ControlRead(setup, &setting, kDescriptorTimeoutMs, received, status) ||
      received != 1) {
    return kNoAlternateSetting;
  }
  return setting;
}

void CCyDevice::SelectAlternateSetting(uint8_t setting) {
  CCyConfig* config = Configs[CurrentConfigIndex].get();
  if (config == nullptr) return;
  // Takes the first entry with this setting, whatever its interface number; e.g. entries (0, alt
  // 0) and (0, alt 1) with setting 1 select the second.
  auto found = std::find_if(config->Interfaces.begin(), config->Interfaces.end(),
                            [&](const auto& i) { return i->bAlternateSetting == setting; });
  // No match leaves CurrentInterface and the endpoint roles untouched.
  if (found == config->Interfaces.end()) return;
  CurrentInterfaceIndex = static_cast<uint8_t>(found - config->Interfaces.begin());
  CurrentInterface = found->get();
  // Slot 0 is filled only here, so only a current interface exposes endpoint 0 through its slots.
  CurrentInterface->Endpoints[0] = ControlEndpoint;
  // The interface must belong to this handle before its endpoints carry
  // transfers; a refusal shows up as failed transfers. A device opened only
  // to read its identity claims nothing.
  if (Handle && claimedInterface_ && *claimedInterface_ != CurrentInterface->bInterfaceNumber &&
      Handle->ClaimInterface(CurrentInterface->bInterfaceNumber)) {
    claimedInterface_ = CurrentInterface->bInterfaceNumber;
  }

  // The roles are cleared first so that none still points into the interface that was current
  // before.
  BulkIn = BulkOut = InterruptIn = InterruptOut = IsocIn = IsocOut = nullptr;
  for (size_t slot = 1; slot <= CurrentInterface->bNumEndpoints; ++slot) {
    CCyUSBEndPoint* endpoint = CurrentInterface->Endpoints[slot];
    if (endpoint == nullptr) continue;
    // Every endpoint is reset to direct transfers on each selection, overriding any buffered mode
    // set earlier.
    endpoint->TransferMode = CCyUSBEndPoint::kTransferModeDirect;
    // Bit 7 of the address is the direction; e.g. 0x81 is IN, 0x02 is OUT.
    bool in = (endpoint->Address & 0x80) != 0;
    CCyUSBEndPoint** first = nullptr;
    switch (PlainTransferType(endpoint->Attributes).value_or(UsbTransferType::Control)) {
      case UsbTransferType::Isochronous:
        first = in ? &IsocIn : &IsocOut;
        break;
      case UsbTransferType::Bulk:
        first = in ? &BulkIn : &BulkOut;
        break;
      case UsbTransferType::Interrupt:
        first = in ? &InterruptIn : &InterruptOut;
        break;
      case UsbTransferType::Control:  // the control endpoint has no role of its own
        break;
    }
    // Only the first endpoint of each kind and direction gets the role; later ones stay reachable
    // through the slots.
    if (first != nullptr && *first == nullptr) *first = endpoint;
  }
}

uint8_t CCyDevice::EndpointCount() const {
  if (!IsOpen() || CurrentInterface == nullptr) return 0;
  // Counts slot 0 too; bNumEndpoints is below 32, so the sum fits.
  return static_cast<uint8_t>(CurrentInterface->bNumEndpoints + 1);
}

void CCyDevice::Close() {
  VendorId = ProductId = BcdUsb = 0;
  ConfigCount = 0;
  CurrentInterface = nullptr;
  BulkIn = BulkOut = InterruptIn = InterruptOut = IsocIn = IsocOut = nullptr;
  for (size_t i = 0; i < kConfigSlots; ++i) {
    Configs[i].reset();
    ConfigBlocks[i].clear();
  }
  ControlEndpoint = nullptr;
  endpoints_.clear();  // after every view onto them, before the handle they use
  CurrentConfigIndex = CurrentInterfaceIndex = 0;
  // Cleared so that the next open starts with no claim recorded.
  claimedInterface_.reset();
  Handle.reset();
}

}  // namespace vesk
