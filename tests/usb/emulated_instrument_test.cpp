#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <sstream>

#include "bus/instructions.h"
#include "bus/usb_packet_exchange.h"
#include "common/byte_order.h"
#include "sim/fx3_instrument.h"
#include "sim/umockdev_testbed.h"
#include "support/recording_platform.h"
#include "usb/instruction_responder.h"
#include "usb/libusb_host.h"
#include "usb/usb_device.h"

// The umockdev preload library comes before the sanitizer runtime, and glib
// keeps its type system alive until exit.
extern "C" const char* __asan_default_options() {
  return "verify_asan_link_order=0:detect_leaks=0";
}

namespace vesk {
namespace {

using sim::Fx3Instrument;
using sim::Fx3Options;
using sim::UmockdevTestbed;
using test::MinimalInstrument;

// One FX3 instrument behind an emulated usbfs, reached through the real
// libusb host.
struct EmulatedInstrument {
  explicit EmulatedInstrument(Fx3Options options = {})
      : fx3(model, options), testbed(fx3, fx3.DeviceDescriptor(), fx3.ConfigurationDescriptor()) {}
  MinimalInstrument model;
  Fx3Instrument fx3;
  UmockdevTestbed testbed;
  LibusbHost host;
  ScopedUsbHost scope{host};
  test::RecordingPlatform platform;
  Bus bus{platform};
};

class EmulatedUsb : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!UmockdevTestbed::Available()) GTEST_SKIP() << "needs LD_PRELOAD=libumockdev-preload.so.0";
  }
};

// `rounds` device-record exchanges; each must get the record.
void ExchangeRecords(Bus& bus, const MinimalInstrument& model, int rounds) {
  sim::InstructionRequest request{0x09, 0x0C, 0x89};
  for (int i = 0; i < rounds; ++i) {
    uint8_t reply[100] = {};
    int32_t length = 100;
    ASSERT_EQ(UsbExchange(bus, request.data(), 200, reply, length, 2000), kResultOk);
    EXPECT_EQ(GetLe64(reply), model.Uid) << "exchange " << i;
  }
}

// The real libusb host on a machine without USB devices (an empty emulated
// usbfs, whatever this machine has attached).
TEST_F(EmulatedUsb, HostWithoutUsbDevicesHasNoneAndSaysNothing) {
  UmockdevTestbed noDevices;
  LibusbHost host;
  ScopedUsbHost scope(host);
  std::ostringstream errors;
  CCyDevice instrument(InstrumentDriverGuid, &errors);
  CCyDevice cypress(CypressDriverGuid, &errors);
  EXPECT_EQ(instrument.CountDevices(), 0);
  EXPECT_EQ(cypress.CountDevices(), 0);
  EXPECT_FALSE(instrument.Open(0));
  EXPECT_FALSE(instrument.IsOpen());
  EXPECT_EQ(errors.str(), "");
}

TEST_F(EmulatedUsb, InstrumentOpensAndAnswersInBothModesThroughLibusb) {
  EmulatedInstrument usb;
  ASSERT_EQ(OpenBus(usb.bus, 0), kResultOk);
  CCyDevice& device = *usb.bus.Device;
  EXPECT_EQ(device.VendorId, 0x04B4);
  EXPECT_EQ(device.ProductId, 0x00F0);
  EXPECT_EQ(device.DevicePath, "/dev/bus/usb/001/004");
  EXPECT_EQ(device.EndpointCount(), 5);
  EXPECT_EQ(usb.bus.ControllerVersion, 0x373Du);

  DeviceInfo info;
  ASSERT_EQ(ReadDeviceInfo(usb.bus, info), kResultOk);  // control-request mode
  EXPECT_EQ(info.Uid, usb.model.Uid);
  EXPECT_EQ(usb.bus.FastTransfer, 1);
  // Twenty exchanges in each mode, each recorded by the controller in the
  // mode it travelled in.
  const size_t before = usb.fx3.Instructions().size();
  usb.bus.FastTransfer = 0;
  ExchangeRecords(usb.bus, usb.model, 20);
  usb.bus.FastTransfer = 1;
  info = DeviceInfo{};
  ASSERT_EQ(ReadDeviceInfo(usb.bus, info), kResultOk);  // fast mode, over the bulk pair
  EXPECT_EQ(info.ModelCode, usb.model.ModelCode);
  ExchangeRecords(usb.bus, usb.model, 20);
  std::vector<bool> fast = usb.fx3.FastInstructions();
  fast.erase(fast.begin(), fast.begin() + static_cast<std::ptrdiff_t>(before));
  std::vector<bool> expected(20, false);
  expected.insert(expected.end(), fast.size() - 40, true);  // the identity read
  expected.insert(expected.end(), 20, true);
  EXPECT_EQ(fast, expected);
  EXPECT_EQ(CloseBus(usb.bus), kResultOk);
}

TEST_F(EmulatedUsb, UnansweredFastReadIsCancelledAfterItsTimeout) {
  EmulatedInstrument usb;
  ASSERT_EQ(OpenBus(usb.bus, 0), kResultOk);
  usb.bus.FastTransfer = 1;
  usb.fx3.SilenceReplies(true);
  ASSERT_EQ(UsbSetTimeout(usb.bus, 300), kResultOk);
  uint8_t reply[100];
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(UsbRead(usb.bus, reply, 100), kResultUsbReadTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(usb.bus.Device->CurrentInterface->Endpoints[4]->NtStatus, kNtStatusCancelled);
}

TEST_F(EmulatedUsb, SuperSpeedInstrumentGetsBurstSizedPackets) {
  Fx3Options options;
  options.SuperSpeed = true;
  EmulatedInstrument usb(options);
  ASSERT_EQ(OpenBus(usb.bus, 0), kResultOk);
  EXPECT_EQ(usb.bus.Device->BcdUsb, 0x0300);
  EXPECT_EQ(usb.bus.Device->CurrentInterface->Endpoints[3]->MaxPacketSize, 16384u);
  std::vector<uint8_t> image(5000, 0x11);
  image[0] = 'C';
  image[1] = 'Y';
  EXPECT_EQ(DownloadControllerImage(*usb.bus.Device, image.data(), 5000), kResultOk);
  EXPECT_EQ(usb.fx3.Image(), image);
}

}  // namespace
}  // namespace vesk
