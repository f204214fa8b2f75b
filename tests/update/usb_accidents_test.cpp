// Accidents around a USB instrument: a controller image file that is not a
// regular file or is larger than the controller holds, and other USB
// devices beside the instrument. Against the simulated USB instrument on an
// in-memory USB host. (The USB rows of the procedures' fault matrix are in
// fault_matrix_test.cpp.)

#include <gtest/gtest.h>

#include <algorithm>

#include "bus/bus.h"
#include "common/file_size_limits.h"
#include "sim/instrument_model.h"
#include "sim/usb_front_end.h"
#include "support/controller_image.h"
#include "support/fast_clock.h"
#include "support/recording_platform.h"
#include "support/temp_folder.h"
#include "update/controller/controller_update.h"
#include "usb/fake_usb_host.h"

namespace vesk {
namespace {

using test::RecordingPlatform;
using test::TempFolder;
using Kind = TempFolder::Kind;

// The controller step goes to the first USB instrument; no identity is compared.
const ExpectedInstrument kOnUsb{BusInterface::USB, 0, std::nullopt};

// ------------------------------------------ the controller image on disk

// A well-formed controller image of `size` bytes: the largest whole image
// that fits, then as many bytes as are left over (an image one byte over
// the limit is refused by its size alone).
std::vector<uint8_t> ControllerImage(size_t size) {
  constexpr size_t kFrameBytes = 24;  // signature, section header, entry section, checksum
  std::vector<uint8_t> image = test::ControllerImage(
      static_cast<uint32_t>((std::max(size, kFrameBytes) - kFrameBytes) / 4), 5);
  image.resize(std::max(size, image.size()), 0x5A);
  return image;
}

struct ControllerFileCase {
  const char* Name;
  Kind What;
  uint64_t Size;    // of a regular file
  const char* Err;  // after the path; "-" when nothing is printed
};

class ControllerImageFileTest : public testing::TestWithParam<ControllerFileCase> {};

TEST_P(ControllerImageFileTest, OnlyARegularImageTheControllerCanHoldIsWritten) {
  const ControllerFileCase& c = GetParam();
  sim::InstrumentModel model{test::RealTime()};
  sim::UsbInstrument instrument(model);
  test::FakeUsbHost host;
  ScopedUsbHost scope(host);
  host.Add({1, 4, 0x04B4, 0x00F0}, instrument.Controller());
  TempFolder folder;
  const std::vector<uint8_t> image = ControllerImage(c.Size);
  const std::string path = folder.Place("data/Firmware/FX3_vesk_0.55.10.img", c.What, image);
  RecordingPlatform platform;

  // A file that held the writer (a fifo without a writer) would hang here.
  const ResultCode result = WriteControllerImage(platform, kOnUsb, path);
  EXPECT_EQ(host.OpenHandles, 0);
  if (*c.Err == '-') {
    EXPECT_EQ(result, kResultOk);
    EXPECT_EQ(instrument.Controller().Image(), image);
    EXPECT_EQ(platform.ErrText(), "");
    return;
  }
  EXPECT_EQ(result, kResultFileUnreadable);
  EXPECT_TRUE(instrument.Controller().ImageBlocks().empty()) << "nothing is sent";
  const bool tooLarge = c.What == Kind::Regular;
  EXPECT_EQ(platform.ErrText(),
            (tooLarge ? "File " : "Error opening file: ") + path + c.Err + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Accidents, ControllerImageFileTest,
    testing::Values(ControllerFileCase{"AtTheLimit", Kind::Regular, kControllerImageLimit, "-"},
                    ControllerFileCase{
                        "OneByteOver", Kind::Regular, kControllerImageLimit + 1,
                        " is 524289 bytes, more than the 524288 bytes the USB controller "
                        "can hold; not sent"},
                    ControllerFileCase{"Fifo", Kind::Fifo, 0, " (not a regular file)"},
                    ControllerFileCase{"Folder", Kind::Folder, 0, " (not a regular file)"},
                    ControllerFileCase{"DanglingLink", Kind::DanglingLink, 0, ""},
                    ControllerFileCase{"Device", Kind::Device, 0, " (not a regular file)"}),
    [](const testing::TestParamInfo<ControllerFileCase>& info) { return info.param.Name; });

// ------------------------------------------ other USB devices beside the instrument

// A second device of the controller's vendor (at bus 1, address 2, ahead of
// the instrument at address 4), described with the FX3's own tables.
struct ProbeCase {
  const char* Name;
  uint16_t OtherProduct;  // 0: no second device
  bool OtherDenied;       // this user may not open it
  bool OtherBroken;       // its descriptor table cannot be walked
  bool InstrumentInUse;   // another program holds the instrument's interface
  int32_t DeviceIndex;
  bool Opens;
  const char* Err;  // the start of the one line on standard error, or empty
};

class UsbProbeTest : public testing::TestWithParam<ProbeCase> {};

TEST_P(UsbProbeTest, OnlyTheInstrumentIsClaimedAndEveryProblemGetsItsLine) {
  const ProbeCase& c = GetParam();
  sim::InstrumentModel model{test::RealTime()};
  sim::UsbInstrument instrument(model);
  std::vector<uint8_t> device = instrument.Controller().DeviceDescriptor();
  device[10] = static_cast<uint8_t>(c.OtherProduct);
  device[11] = static_cast<uint8_t>(c.OtherProduct >> 8);
  std::vector<uint8_t> configuration = instrument.Controller().ConfigurationDescriptor();
  if (c.OtherBroken) configuration[9] = 0;  // the first interface descriptor has no length
  sim::DescriptorPeer other(device, configuration);
  const UsbDeviceEntry otherEntry{1, 2, 0x04B4, c.OtherProduct};
  const UsbDeviceEntry instrumentEntry{1, 4, 0x04B4, 0x00F0};

  test::FakeUsbHost host;
  ScopedUsbHost scope(host);
  if (c.OtherProduct != 0) host.Add(otherEntry, other, c.OtherDenied);
  host.Add(instrumentEntry, instrument.Controller());
  if (c.InstrumentInUse) host.MarkInUse(instrumentEntry);
  RecordingPlatform platform;
  Bus bus(platform);
  bus.Interface = BusInterface::USB;

  EXPECT_EQ(OpenBus(bus, c.DeviceIndex) == kResultOk, c.Opens);
  const bool instrumentOpened = host.OpenHandles > 0;
  CloseBus(bus);

  for (const auto& claim : host.Claims) {
    EXPECT_EQ(claim.Address, instrumentEntry.Address) << "no other device is ever claimed";
  }
  if (c.OtherProduct != 0 && c.OtherProduct != 0x00F1) {
    for (const UsbDeviceEntry& opened : host.Opened) {
      EXPECT_NE(opened.Address, otherEntry.Address) << "an unrelated device is never opened";
    }
  }
  if (c.Opens) {
    EXPECT_TRUE(instrumentOpened);
    EXPECT_FALSE(host.Transfers.empty());
  } else {
    EXPECT_TRUE(host.Transfers.empty()) << "nothing is sent to an instrument not opened";
  }
  EXPECT_EQ(host.OpenHandles, 0);
  const std::string err = platform.ErrText();
  if (*c.Err == '\0') {
    EXPECT_EQ(err, "");
  } else {
    EXPECT_EQ(err.rfind(c.Err, 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, UsbProbeTest,
    testing::Values(
        ProbeCase{"UnrelatedDeviceOfTheVendorIsNeverOpened", 0x0003, false, false, false, 0, true,
                  ""},
        ProbeCase{"UnrelatedDeviceAsTheSecondIndexIsNoController", 0x6001, false, false, false, 1,
                  false, ""},
        ProbeCase{"ControllerWithoutPermissionIsReportedWhileCounting", 0x00F1, true, false, false,
                  0, true, "USB device 04b4:00f1 on bus 001 address 002 cannot be opened"},
        ProbeCase{"ControllerWithoutPermissionAsTheChosenDeviceIsReportedOnce", 0x00F1, true, false,
                  false, 1, false, "USB device 04b4:00f1 on bus 001 address 002 cannot be opened"},
        ProbeCase{"ControllerWithBrokenTableIsReportedWhileCounting", 0x00F1, false, true, false, 0,
                  true, "Wrong Device Configuration: Please correct firmware descriptor table"},
        ProbeCase{"ControllerIsOpenedOnlyToReadItsIdentity", 0x00F1, false, false, false, 0, true,
                  ""},
        ProbeCase{"InstrumentHeldByAnotherProgramIsLeftAlone", 0, false, false, true, 0, false,
                  "USB device 04b4:00f0 on bus 001 address 004 cannot be used: another program "
                  "is using the instrument"}),
    [](const testing::TestParamInfo<ProbeCase>& info) { return info.param.Name; });

}  // namespace
}  // namespace vesk
