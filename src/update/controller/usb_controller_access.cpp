#include "update/controller/usb_controller_access.h"

#include "usb/driver_class.h"
#include "usb/usb_device.h"

namespace vesk {

namespace {

// The identity Cypress's own controller firmware presents.
constexpr uint16_t kCypressFirmwareProduct = 0x00F1;

}  // namespace

bool UsbShowsCypressIdentity(const Bus& bus) {
  return bus.Device && bus.Device->VendorId == kCypressVendorId &&
         bus.Device->ProductId == kCypressFirmwareProduct;
}

}  // namespace vesk
