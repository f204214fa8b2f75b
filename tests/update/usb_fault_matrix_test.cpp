// A few phases of the MCU, FPGA and GNSS procedures over USB with one fault
// each (the instrument leaves a request unanswered): every case must end in
// the component's failure line, never "completed", with nothing recorded as
// written that the instrument did not take.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "bus/bus.h"
#include "catalog/firmware_version.h"
#include "common/file_size_limits.h"
#include "sim/instrument_model.h"
#include "sim/usb_front_end.h"
#include "support/recording_platform.h"
#include "support/temp_folder.h"
#include "support/text_count.h"
#include "update/component_sequence.h"
#include "update/controller/controller_update.h"
#include "update/fpga_update.h"
#include "usb/fake_usb_host.h"

namespace vesk {
namespace {

using test::RecordingPlatform;
using test::TempFolder;
using Kind = TempFolder::Kind;

// The instrument's commands, numbered as the model counts them.
enum Command : int32_t {
  // These values key options.Faults, so they must match the model's own numbering, or a case would
  // silence some other request.
  kIdentity = 5,
  kFpgaStart = 22,
  kDataBlock = 23,
  kFlashBlock = 26,
  kGnssProbe = 29,
  kGnssPacket = 30,
};

// Command stops being answered from its Occurrence-th request on, and Attempts is how many failure
// lines the procedure must print.
struct UsbFaultCase {
  const char* Name;
  UpdateComponent Component;
  int32_t Command;
  int Occurrence;
  int Attempts;
};

// The MCU file is 16384 bytes plus kMcuBlocks blocks of 128 bytes, so McuLastBlock can silence the
// last block by its number.
constexpr int kMcuBlocks = 3;
// The procedures go to the first USB instrument; no identity is compared.
const ExpectedInstrument kOnUsb{BusInterface::USB, 0, std::nullopt};

// Byte i is seed + 11*i, wrapped to 8 bits; seed 1 gives 1, 12, 23, ..., so each component's file
// has its own bytes.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 11);
  return bytes;
}

class UsbFaultMatrixTest : public testing::TestWithParam<UsbFaultCase> {};

TEST_P(UsbFaultMatrixTest, UnansweredRequestEndsInTheFailureLine) {
  const UsbFaultCase& c = GetParam();
  sim::InstrumentOptions options;
  options.Ident.McuVersion = PackVersion(0, 55, 61);  // new enough for fast mode
  options.Ident.FpgaVersion = PackVersion(0, 55, 30);
  // The model leaves this request, and every later one of the same command, unanswered.
  options.Faults[c.Command].Silent = true;
  options.Faults[c.Command].FromOccurrence = c.Occurrence;
  sim::InstrumentModel model(options);
  sim::UsbInstrument instrument(model);
  test::FakeUsbHost host;
  ScopedUsbHost scope(host);
  host.Add({1, 4, 0x04B4, 0x00F0}, instrument.Controller());

  TempFolder folder;
  std::string path;
  switch (c.Component) {
    case UpdateComponent::MCU:
      // These file names carry the versions set in options.Ident.
      path = folder.Write("T70_R4_0.55.61.bin", Pattern(16384 + 128 * kMcuBlocks, 1));
      break;
    case UpdateComponent::FPGA:
      path = folder.Write("T70_R4_0.55.30.rpd", Pattern(3000, 2));
      break;
    case UpdateComponent::GNSS:
      // GNSS_1.2 has no header to skip, so the whole 588 bytes make three 196-byte packets.
      path = folder.Write("GNSS_1.2.bin", Pattern(196 * 3, 3));
      break;
  }
  RecordingPlatform platform;
  const ComponentDispatcher dispatcher(platform, kOnUsb);
  // Every row must fail, whatever the phase.
  EXPECT_NE(RunComponentUpdate(dispatcher, c.Component, path), kResultOk);

  const std::string name = DisplayName(c.Component);
  const std::string out = platform.OutText();
  // No row may print "completed". MCU and GNSS rows expect three failure lines, because those
  // procedures retry under the persistent fault, and FPGA rows expect one.
  EXPECT_EQ(out.find(name + " firmware update completed"), std::string::npos) << out;
  EXPECT_EQ(test::CountOccurrences(out, name + " firmware update failed: "),
            static_cast<size_t>(c.Attempts))
      << out;
  // This is checked after every attempt has ended.
  EXPECT_EQ(host.OpenHandles, 0) << "every attempt closes its link";

  switch (c.Component) {
    case UpdateComponent::MCU:
      for (const auto& download : model.FlashDownloads()) {
        // For block faults, each recorded download stops short of the silenced block;
        // McuFirstBlock silences block 1, so no download holds even one block. Identity faults
        // leave the blocks unchecked.
        if (c.Command == kFlashBlock) {
          EXPECT_LT(download.Blocks.size(), static_cast<size_t>(c.Occurrence));
        }
      }
      break;
    case UpdateComponent::FPGA:
      // The model keeps only the packets answered before the silenced one; FpgaStart silences
      // request 1, so the image stays empty.
      EXPECT_EQ(model.FpgaImage().size(), kFpgaPacketSize * static_cast<size_t>(c.Occurrence - 1));
      break;
    case UpdateComponent::GNSS:
      // At most the packets before the silenced one arrive; GnssMiddlePacket silences packet 2, so
      // at most 196 bytes. For GnssProbe the body stays empty.
      EXPECT_LE(model.GnssBody().size(), 196u * static_cast<size_t>(c.Occurrence - 1));
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Phases, UsbFaultMatrixTest,
    testing::Values(UsbFaultCase{"McuFinalIdentity", UpdateComponent::MCU, kIdentity, 3, 3},
                    UsbFaultCase{"McuFirstBlock", UpdateComponent::MCU, kFlashBlock, 1, 3},
                    UsbFaultCase{"McuLastBlock", UpdateComponent::MCU, kFlashBlock, kMcuBlocks, 3},
                    UsbFaultCase{"FpgaStart", UpdateComponent::FPGA, kFpgaStart, 1, 1},
                    UsbFaultCase{"FpgaMiddleBlock", UpdateComponent::FPGA, kDataBlock, 10000, 1},
                    UsbFaultCase{"GnssProbe", UpdateComponent::GNSS, kGnssProbe, 1, 3},
                    UsbFaultCase{"GnssMiddlePacket", UpdateComponent::GNSS, kGnssPacket, 2, 3}),
    [](const testing::TestParamInfo<UsbFaultCase>& info) { return info.param.Name; });


// ------------------------------------------ the controller image on disk

// A controller image of `size` bytes: the FX3 signature, an image type
// other than the checked normal firmware, then a pattern.
std::vector<uint8_t> ControllerImage(size_t size) {
  // At least 4 bytes, so the header writes below stay in range; byte 2 keeps its pattern value.
  std::vector<uint8_t> image = Pattern(std::max<size_t>(size, 4), 5);
  image[0] = 'C';
  image[1] = 'Y';
  image[3] = 0xB1;
  return image;
}

struct ControllerFileCase {
  const char* Name;
  Kind What;
  uint64_t Size;  // of a regular file
  // "-" marks the one case that must succeed with nothing printed.
  const char* Err;  // after the path; "-" when nothing is printed
};

class ControllerImageFileTest : public testing::TestWithParam<ControllerFileCase> {};

TEST_P(ControllerImageFileTest, OnlyARegularImageTheControllerCanHoldIsWritten) {
  const ControllerFileCase& c = GetParam();
  sim::InstrumentModel model;
  sim::UsbInstrument instrument(model);
  test::FakeUsbHost host;
  ScopedUsbHost scope(host);
  host.Add({1, 4, 0x04B4, 0x00F0}, instrument.Controller());
  TempFolder folder;
  const std::vector<uint8_t> image = ControllerImage(c.Size);
  const std::string path = folder.Place("data/Firmware/FX3_vesk_0.55.10.img", c.What, image);
  RecordingPlatform platform;

  // The one-second bound catches a file such as a fifo with no writer, whose open would block.
  const auto start = std::chrono::steady_clock::now();
  const ResultCode result = WriteControllerImage(platform, kOnUsb, path);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(host.OpenHandles, 0);
  if (*c.Err == '-') {
    EXPECT_EQ(result, kResultOk);
    EXPECT_EQ(instrument.Controller().Image(), image);
    EXPECT_EQ(platform.ErrText(), "");
    return;
  }
  EXPECT_EQ(result, kResultFileUnreadable);
  EXPECT_TRUE(instrument.Controller().ImageBlocks().empty()) << "nothing is sent";
  // The only failing regular file is the oversized one, whose line starts with "File "; every
  // other kind fails when it is opened.
  const bool tooLarge = c.What == Kind::Regular;
  EXPECT_EQ(platform.ErrText(),
            (tooLarge ? "File " : "Error opening file: ") + path + c.Err + "\n");
}

// The limit itself is accepted, and one byte more (524289 against 524288) is refused by size
// alone. A dangling link's line ends right after the path.
INSTANTIATE_TEST_SUITE_P(
    Accidents, ControllerImageFileTest,
    testing::Values(
        ControllerFileCase{"AtTheLimit", Kind::Regular, kControllerImageLimit, "-"},
        ControllerFileCase{"OneByteOver", Kind::Regular, kControllerImageLimit + 1,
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
  // DeviceIndex chooses which counted controller OpenBus opens, and Opens says whether that must
  // succeed.
  int32_t DeviceIndex;
  bool Opens;
  const char* Err;  // the start of the one line on standard error, or empty
};

class UsbProbeTest : public testing::TestWithParam<ProbeCase> {};

TEST_P(UsbProbeTest, OnlyTheInstrumentIsClaimedAndEveryProblemGetsItsLine) {
  const ProbeCase& c = GetParam();
  sim::InstrumentModel model;
  sim::UsbInstrument instrument(model);
  std::vector<uint8_t> device = instrument.Controller().DeviceDescriptor();
  // Bytes 10 and 11 of a USB device descriptor are idProduct, low byte first, so the copy answers
  // with OtherProduct.
  device[10] = static_cast<uint8_t>(c.OtherProduct);
  device[11] = static_cast<uint8_t>(c.OtherProduct >> 8);
  std::vector<uint8_t> configuration = instrument.Controller().ConfigurationDescriptor();
  if (c.OtherBroken) configuration[9] = 0;  // the first interface descriptor has no length
  sim::DescriptorPeer other(device, configuration);
  const UsbDeviceEntry otherEntry{1, 2, 0x04B4, c.OtherProduct};
  const UsbDeviceEntry instrumentEntry{1, 4, 0x04B4, 0x00F0};

  test::FakeUsbHost host;
  ScopedUsbHost scope(host);
  // Added first at address 2, the other device is listed ahead of the instrument; OtherDenied
  // makes opening it fail.
  if (c.OtherProduct != 0) host.Add(otherEntry, other, c.OtherDenied);
  host.Add(instrumentEntry, instrument.Controller());
  if (c.InstrumentInUse) host.MarkInUse(instrumentEntry);
  RecordingPlatform platform;
  Bus bus(platform);
  bus.Interface = BusInterface::USB;

  EXPECT_EQ(OpenBus(bus, c.DeviceIndex) == kResultOk, c.Opens);
  // Read before CloseBus, which must release every handle (checked below).
  const bool instrumentOpened = host.OpenHandles > 0;
  CloseBus(bus);

  for (const auto& claim : host.Claims) {
    EXPECT_EQ(claim.Address, instrumentEntry.Address) << "no other device is ever claimed";
  }
  // A 0x00F1 device is opened to read its identity, so only other products must never appear among
  // the opened devices.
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
    // rfind with position 0 is a starts-with test, and the newline count demands exactly one line.
    EXPECT_EQ(err.rfind(c.Err, 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

// 0x00F1 counts as a controller: at index 1 with permission denied, the open fails with its line
// printed once. 0x6001 is not counted, so index 1 finds no controller and fails without a line.
INSTANTIATE_TEST_SUITE_P(
    Devices, UsbProbeTest,
    testing::Values(
        ProbeCase{"UnrelatedDeviceOfTheVendorIsNeverOpened", 0x0003, false, false, false, 0, true,
                  ""},
        ProbeCase{"UnrelatedDeviceAsTheSecondIndexIsNoController", 0x6001, false, false, false, 1,
                  false, ""},
        ProbeCase{"ControllerWithoutPermissionIsReportedWhileCounting", 0x00F1, true, false,
                  false, 0, true, "USB device 04b4:00f1 on bus 001 address 002 cannot be opened"},
        ProbeCase{"ControllerWithoutPermissionAsTheChosenDeviceIsReportedOnce", 0x00F1, true,
                  false, false, 1, false,
                  "USB device 04b4:00f1 on bus 001 address 002 cannot be opened"},
        ProbeCase{"ControllerWithBrokenTableIsReportedWhileCounting", 0x00F1, false, true, false,
                  0, true, "Wrong Device Configuration: Please correct firmware descriptor table"},
        ProbeCase{"ControllerIsOpenedOnlyToReadItsIdentity", 0x00F1, false, false, false, 0, true,
                  ""},
        ProbeCase{"InstrumentHeldByAnotherProgramIsLeftAlone", 0, false, false, true, 0, false,
                  "USB device 04b4:00f0 on bus 001 address 004 cannot be used: another program "
                  "is using the instrument"}),
    [](const testing::TestParamInfo<ProbeCase>& info) { return info.param.Name; });

}  // namespace
}  // namespace vesk
