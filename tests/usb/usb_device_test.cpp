/*
 * Checks how CCyDevice opens devices listed by a FakeUsbHost whose DescriptorPeer serves fixed
 * descriptor bytes: which alternate setting becomes current, how endpoints fill an interface's
 * slots, how SuperSpeed companions change packet sizes, and what counting, reopening, refusal and
 * Close leave behind. Each test builds a peer and registers it with a host under a bus and
 * address. It then calls Open with an index among the matching devices and inspects the device's
 * fields, the host's records and the error stream.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "sim/usb_peer.h"
#include "usb/fake_usb_host.h"
#include "usb/usb_device.h"

namespace vesk {
namespace {

using sim::DescriptorPeer;
using test::FakeUsbHost;

// Builds an 18-byte device descriptor with each 16-bit field stored low byte first, so bcdUsb
// 0x0210 becomes 0x10 then 0x02; the default ids match kEntry.
std::vector<uint8_t> DeviceDescriptor(uint16_t bcdUsb, uint16_t vendor = 0x04B4,
                                      uint16_t product = 0x00F0) {
  return {0x12,
          0x01,
          static_cast<uint8_t>(bcdUsb),
          static_cast<uint8_t>(bcdUsb >> 8),
          0x00,
          0x00,
          0x00,
          0x40,
          static_cast<uint8_t>(vendor),
          static_cast<uint8_t>(vendor >> 8),
          static_cast<uint8_t>(product),
          static_cast<uint8_t>(product >> 8),
          0x00,
          0x01,
          0x01,
          0x02,
          0x03,
          0x01};
}

// Alternate setting 0: a class-specific descriptor, then bulk OUT 0x02 and
// bulk IN 0x82. Alternate setting 1: interrupt OUT/IN, bulk OUT/IN.
const std::vector<uint8_t> kTwoAlternateSettings = {
    0x09, 0x02, 0x4A, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32,  //
    0x09, 0x04, 0x00, 0x00, 0x02, 0xFF, 0x00, 0x00, 0x00,  //
    0x05, 0x24, 0x01, 0x02, 0x03,                          //
    0x07, 0x05, 0x02, 0x02, 0x00, 0x02, 0x00,              //
    0x07, 0x05, 0x82, 0x02, 0x00, 0x02, 0x00,              //
    0x09, 0x04, 0x00, 0x01, 0x04, 0xFF, 0x00, 0x00, 0x00,  //
    0x07, 0x05, 0x01, 0x03, 0x40, 0x00, 0x01,              //
    0x07, 0x05, 0x81, 0x03, 0x40, 0x00, 0x01,              //
    0x07, 0x05, 0x02, 0x02, 0x00, 0x02, 0x00,              //
    0x07, 0x05, 0x82, 0x02, 0x00, 0x02, 0x00,              //
};

// Bulk OUT 0x02 (1024 bytes, companion with bMaxBurst 15) and bulk IN 0x82
// (1024 bytes, companion without bursts).
const std::vector<uint8_t> kSuperSpeedBulkPair = {
    0x09, 0x02, 0x2C, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32,  //
    0x09, 0x04, 0x00, 0x00, 0x02, 0xFF, 0x00, 0x00, 0x00,  //
    0x07, 0x05, 0x02, 0x02, 0x00, 0x04, 0x00,              //
    0x06, 0x30, 0x0F, 0x00, 0x00, 0x00,                    //
    0x07, 0x05, 0x82, 0x02, 0x00, 0x04, 0x00,              //
    0x06, 0x30, 0x00, 0x00, 0x00, 0x00,                    //
};

// Bus 1, address 4, plus the default ids of DeviceDescriptor; the path /dev/bus/usb/001/004
// checked below is built from bus and address.
constexpr UsbDeviceEntry kEntry{1, 4, 0x04B4, 0x00F0};

// Members are built in declaration order, so the device already holds pointers to errors and host
// before the constructor body adds the peer; the host's list is only read once Open is called.
struct OpenedDevice {
  OpenedDevice(std::vector<uint8_t> device, std::vector<uint8_t> configuration, int alternate = 0)
      : peer(std::move(device), std::move(configuration)) {
    // The setting the peer reports as active; -1 is used where no setting is reported.
    peer.AlternateSetting = alternate;
    host.Add(kEntry, peer);
  }
  DescriptorPeer peer;
  FakeUsbHost host;
  std::ostringstream errors;
  CCyDevice device{InstrumentDriverGuid, &errors, &host};
};

TEST(UsbDevice, ActiveAlternateSettingOneBecomesCurrentWithItsEndpointsInDescriptorOrder) {
  OpenedDevice d(DeviceDescriptor(0x0210), kTwoAlternateSettings, 1);
  ASSERT_TRUE(d.device.Open(0));
  EXPECT_EQ(d.device.VendorId, 0x04B4);
  EXPECT_EQ(d.device.ProductId, 0x00F0);
  EXPECT_EQ(d.device.BcdUsb, 0x0210);
  EXPECT_EQ(d.device.DevicePath, "/dev/bus/usb/001/004");
  ASSERT_NE(d.device.CurrentInterface, nullptr);
  CCyInterface& current = *d.device.CurrentInterface;
  EXPECT_EQ(current.bAlternateSetting, 1);
  EXPECT_EQ(d.device.CurrentInterfaceIndex, 1);
  // Five slots: the control endpoint in slot 0 plus the four endpoints of alternate setting 1.
  EXPECT_EQ(d.device.EndpointCount(), 5);
  EXPECT_EQ(current.Endpoints[0], d.device.ControlEndpoint);
  const uint8_t addresses[] = {0x01, 0x81, 0x02, 0x82};
  // Slots 1 to 4 follow the descriptor order of setting 1 (0x01, 0x81, 0x02, 0x82), each opened in
  // direct mode with a 10000 ms timeout.
  for (size_t slot = 1; slot <= 4; ++slot) {
    ASSERT_NE(current.Endpoints[slot], nullptr);
    EXPECT_EQ(current.Endpoints[slot]->Address, addresses[slot - 1]);
    EXPECT_EQ(current.Endpoints[slot]->TransferMode, CCyUSBEndPoint::kTransferModeDirect);
    EXPECT_EQ(current.Endpoints[slot]->TimeoutMs, 10000u);
  }
  EXPECT_NE(dynamic_cast<CCyInterruptEndPoint*>(current.Endpoints[1]), nullptr);
  EXPECT_NE(dynamic_cast<CCyBulkEndPoint*>(current.Endpoints[4]), nullptr);
  // The four named views point into the current interface's slots, chosen by transfer type and
  // direction.
  EXPECT_EQ(d.device.InterruptOut, current.Endpoints[1]);
  EXPECT_EQ(d.device.InterruptIn, current.Endpoints[2]);
  EXPECT_EQ(d.device.BulkOut, current.Endpoints[3]);
  EXPECT_EQ(d.device.BulkIn, current.Endpoints[4]);
  EXPECT_EQ(current.Endpoints[4]->MaxPacketSize, 512u);
  EXPECT_EQ(current.Endpoints[2]->MaxPacketSize, 64u);
  // Interface 0 is claimed once, even though alternate setting 1 is the one made current.
  EXPECT_EQ(d.host.ClaimedInterfaces, std::vector<uint8_t>{0});

  // The class-specific descriptor of alternate setting 0 takes no slot.
  CCyInterface& first = *d.device.Configs[0]->Interfaces[0];
  // The length counts 9 for the interface, 5 for the class-specific descriptor and 7 for each
  // endpoint, so those 5 bytes count toward the length without taking a slot.
  EXPECT_EQ(first.TotalLength, 9 + 5 + 7 + 7);
  EXPECT_EQ(first.Endpoints[1]->Address, 0x02);
  EXPECT_EQ(first.Endpoints[2]->Address, 0x82);
  // Both alternate settings stay in the configuration, not only the current one.
  EXPECT_EQ(d.device.Configs[0]->AltInterfaces(), 2);
  EXPECT_EQ(d.errors.str(), "");
}

TEST(UsbDevice, UnreportedAlternateSettingLeavesNoInterfaceCurrent) {
  OpenedDevice d(DeviceDescriptor(0x0210), kTwoAlternateSettings, -1);
  EXPECT_TRUE(d.device.Open(0));
  EXPECT_TRUE(d.device.IsOpen());
  // Open still succeeds and the device stays open, but with no current interface no slot is
  // counted, not even the control one.
  EXPECT_EQ(d.device.CurrentInterface, nullptr);
  EXPECT_EQ(d.device.EndpointCount(), 0);
}

TEST(UsbDevice, CompanionsCountOnlyOnSuperSpeedDevices) {
  struct Case {
    uint16_t bcdUsb;
    uint32_t outMaxPacket;
    uint8_t burst;
    uint16_t totalLength;  // a USB 2 walk leaves the trailing companion to the configuration
  };
  // On 0x0300 and 0x0320 the OUT size is 1024 × (15 + 1) = 16384 and the length 9 + 7 + 6 + 7 + 6
  // = 35; on 0x0210 companions are ignored, so the size stays 1024, the burst 0 and the length 29.
  const Case cases[] = {{0x0300, 16384, 15, 35}, {0x0320, 16384, 15, 35}, {0x0210, 1024, 0, 29}};
  for (const Case& c : cases) {
    OpenedDevice d(DeviceDescriptor(c.bcdUsb), kSuperSpeedBulkPair);
    ASSERT_TRUE(d.device.Open(0)) << std::hex << c.bcdUsb;
    CCyInterface& current = *d.device.CurrentInterface;
    EXPECT_EQ(current.TotalLength, c.totalLength);
    ASSERT_NE(current.Endpoints[2], nullptr);
    EXPECT_EQ(current.Endpoints[1]->MaxPacketSize, c.outMaxPacket) << std::hex << c.bcdUsb;
    EXPECT_EQ(current.Endpoints[1]->ssbMaxBurst, c.burst);
    // The IN companion has no bursts, so its size stays 1024 even on SuperSpeed.
    EXPECT_EQ(current.Endpoints[2]->MaxPacketSize, 1024u);
    EXPECT_EQ(current.Endpoints[2]->Address, 0x82);
  }
}

TEST(UsbDevice, UntraversableDescriptorTableIsRefusedWithOneLineAndTheDeviceClosed) {
  std::vector<uint8_t> zeroLength = kTwoAlternateSettings;
  zeroLength[18] = 0x00;  // the class-specific descriptor claims 0 bytes
  std::vector<uint8_t> pastTheEnd = kTwoAlternateSettings;
  pastTheEnd[67] = 0x09;  // the last endpoint runs two bytes past the set
  std::vector<uint8_t> missingEndpoint = kTwoAlternateSettings;
  missingEndpoint[13] = 0x03;  // alternate setting 0 announces three endpoints
  std::vector<uint8_t> shorterThanItsHeader = {0x09, 0x02, 0x05, 0x00, 0x01,
                                               0x01, 0x00, 0x80, 0x32};
  // Each table is malformed in its own way; every one must make Open fail, leave no handle open on
  // the host and write the same single line.
  for (const auto& table : {zeroLength, pastTheEnd, missingEndpoint, shorterThanItsHeader}) {
    OpenedDevice d(DeviceDescriptor(0x0210), table);
    EXPECT_FALSE(d.device.Open(0));
    EXPECT_FALSE(d.device.IsOpen());
    EXPECT_EQ(d.host.OpenHandles, 0);
    EXPECT_EQ(d.errors.str(),
              "Wrong Device Configuration: Please correct firmware descriptor table\n");
  }
}

// Only 0x04B4:0x00F0 counts for the instrument class and only 0x04B4:0x00F1 for the Cypress class,
// so the serial adapter and the other vendor count for neither.
TEST(UsbDevice, DevicesAreCountedPerDriverClassInBusAndAddressOrder) {
  DescriptorPeer cypressA(DeviceDescriptor(0x0300, 0x04B4, 0x00F1), kTwoAlternateSettings);
  DescriptorPeer cypressB(DeviceDescriptor(0x0210, 0x04B4, 0x00F1), kTwoAlternateSettings);
  DescriptorPeer instrument(DeviceDescriptor(0x0210), kTwoAlternateSettings);
  DescriptorPeer other(DeviceDescriptor(0x0210, 0x1234, 0x5678), kTwoAlternateSettings);
  DescriptorPeer serialAdapter(DeviceDescriptor(0x0210, 0x04B4, 0x0003), kTwoAlternateSettings);
  FakeUsbHost host;
  host.Add({2, 9, 0x04B4, 0x00F1}, cypressB);
  host.Add({1, 7, 0x04B4, 0x00F0}, instrument);
  host.Add({1, 3, 0x1234, 0x5678}, other);
  host.Add({1, 5, 0x04B4, 0x00F1}, cypressA);
  host.Add({1, 4, 0x04B4, 0x0003}, serialAdapter);  // the vendor's, but no controller
  CCyDevice instruments(InstrumentDriverGuid, nullptr, &host);
  CCyDevice cypress(CypressDriverGuid, nullptr, &host);
  EXPECT_EQ(instruments.CountDevices(), 1);
  EXPECT_EQ(cypress.CountDevices(), 2);

  // The Cypress devices are ordered by bus then address, so bus 1 address 5 is index 0 and bus 2
  // address 9 is index 1.
  ASSERT_TRUE(cypress.Open(1));
  EXPECT_EQ(cypress.BcdUsb, 0x0210);
  EXPECT_EQ(cypress.DevicePath, "/dev/bus/usb/002/009");
  EXPECT_EQ(cypress.DeviceNumber, 1);
  ASSERT_TRUE(cypress.Open(0));  // reopening closes the first handle
  EXPECT_EQ(cypress.BcdUsb, 0x0300);
  EXPECT_EQ(host.OpenHandles, 1);
  // With only two matching devices, index 2 fails after the earlier handle was closed, and
  // DeviceNumber falls back to 0.
  EXPECT_FALSE(cypress.Open(2));
  EXPECT_EQ(cypress.DeviceNumber, 0);
  EXPECT_EQ(host.OpenHandles, 0);
  // Close may be called twice; afterwards the descriptor values read zero.
  cypress.Close();
  cypress.Close();
  EXPECT_EQ(cypress.VendorId, 0);
}

TEST(UsbDevice, DeviceWithoutPermissionGetsOneLineNamingBusAddressIdsAndRules) {
  DescriptorPeer peer(DeviceDescriptor(0x0210), kTwoAlternateSettings);
  FakeUsbHost host;
  host.Add({3, 12, 0x04B4, 0x00F0}, peer, /*accessDenied=*/true);
  std::ostringstream errors;
  CCyDevice device(InstrumentDriverGuid, &errors, &host);
  // Counting needs no access to the device; only Open is refused.
  EXPECT_EQ(device.CountDevices(), 1);
  EXPECT_FALSE(device.Open(0));
  EXPECT_FALSE(device.IsOpen());
  // The ids appear as four lowercase hex digits and bus and address as three zero-padded decimal
  // digits.
  EXPECT_EQ(errors.str(),
            "USB device 04b4:00f0 on bus 003 address 012 cannot be opened: permission denied; "
            "install the udev rules file /lib/udev/rules.d/70-vesk-instruments.rules, then run "
            "\"udevadm control --reload\" and \"udevadm trigger\" as root, or plug the "
            "instrument in again\n");
}

TEST(UsbDevice, DeviceWithoutConfigurationStaysOpenWithoutInterface) {
  std::vector<uint8_t> noConfigurations = DeviceDescriptor(0x0210);
  // With index 17 zeroed the device reports no configuration: Open returns false yet keeps the
  // handle and control endpoint, claims nothing and keeps the descriptor values.
  noConfigurations[17] = 0;
  OpenedDevice d(noConfigurations, kTwoAlternateSettings);
  EXPECT_FALSE(d.device.Open(0));
  EXPECT_TRUE(d.device.IsOpen());
  EXPECT_NE(d.device.ControlEndpoint, nullptr);
  EXPECT_EQ(d.device.EndpointCount(), 0);
  EXPECT_EQ(d.device.CurrentInterface, nullptr);
  EXPECT_EQ(d.device.VendorId, 0x04B4);  // its descriptor values are kept
  EXPECT_TRUE(d.host.ClaimedInterfaces.empty());
  // Close releases what the failed Open left open.
  d.device.Close();
  EXPECT_FALSE(d.device.IsOpen());
  EXPECT_EQ(d.device.ControlEndpoint, nullptr);
}

TEST(UsbDevice, OpenOnAnOpenDeviceAndCloseLeaveNoViewOntoReleasedEndpoints) {
  OpenedDevice d(DeviceDescriptor(0x0210), kTwoAlternateSettings, 1);
  ASSERT_TRUE(d.device.Open(0));
  // The second Open closes first, so slot 0 and the named views must point at the new endpoints
  // rather than at the released ones.
  ASSERT_TRUE(d.device.Open(0));  // closes first, then opens the same device again
  ASSERT_NE(d.device.CurrentInterface, nullptr);
  EXPECT_EQ(d.device.CurrentInterface->Endpoints[0], d.device.ControlEndpoint);
  EXPECT_EQ(d.device.BulkIn, d.device.CurrentInterface->Endpoints[4]);
  EXPECT_EQ(d.device.BulkIn->TimeoutMs, 10000u);
  d.device.Close();
  // After Close every view is null, so none points at a released endpoint.
  EXPECT_EQ(d.device.ControlEndpoint, nullptr);
  EXPECT_EQ(d.device.CurrentInterface, nullptr);
  EXPECT_EQ(d.device.BulkIn, nullptr);
  EXPECT_EQ(d.device.EndpointCount(), 0);
}

}  // namespace
}  // namespace vesk
