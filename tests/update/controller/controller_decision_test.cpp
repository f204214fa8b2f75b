// The USB controller ("FX3 driver") update against the simulated USB
// instrument on an in-memory host: which image is chosen, when it is
// installed, what the operator reads, and what the controller received.

#include <gtest/gtest.h>

#include <optional>

#include "catalog/firmware_version.h"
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

// The product id the simulated controller announces by default; the output tests show it read as
// the vesk driver type.
constexpr uint16_t kInstrumentProduct = 0x00F0;
// With this product id the installed controller counts as the other type: a change to "vesk" then
// needs ForceUpdate or NoLimit, and a cypress image is chosen over a vesk one.
constexpr uint16_t kCypressProduct = 0x00F1;

// A well-formed controller image of a little over one 2048-byte request.
std::vector<uint8_t> ControllerImage(uint32_t seed) { return test::ControllerImage(700, seed); }

// The firmware folder's listing in a fixed order (the file system's order is
// not under the test's control); names may be listed that are not there.
class ListingPlatform : public RecordingPlatform {
 public:
  using RecordingPlatform::RecordingPlatform;
  // A set Listing is returned as is for any folder, so names can be ordered at will or listed
  // without a file behind them.
  std::vector<std::string> ListFiles(const std::string& folder) override {
    return Listing ? *Listing : RecordingPlatform::ListFiles(folder);
  }
  std::optional<std::vector<std::string>> Listing;
};

// The controller state the simulated instrument starts with: its version and the USB product id it
// announces.
struct Installed {
  uint32_t Version;
  uint16_t Product = kInstrumentProduct;
};

// Member order matters: folder_ must exist before platform_, which is rooted at its path, and
// host_ before scope_, which installs it as the USB host for the fixture's lifetime.
class ControllerUpdateTest : public testing::Test {
 protected:
  // Runs the controller update against an instrument whose controller runs
  // `installed`, with these image files (name, seed) in the firmware folder.
  ResultCode Run(Installed installed, const std::vector<std::pair<std::string, uint32_t>>& images,
                 ControllerUpdateSettings settings = {}) {
    // Each seed yields distinct image bytes, so Written() shows which file was chosen.
    for (const auto& [name, seed] : images) {
      folder_.Write("data/Firmware/" + name, ControllerImage(seed));
    }
    sim::InstrumentOptions options;
    options.Ident.ControllerVersion = installed.Version;
    // Model and instrument are members so that the controller can still be inspected after Run
    // returns.
    model_ = std::make_unique<sim::InstrumentModel>(test::RealTime(), options);
    sim::Fx3Options identity;
    identity.ProductId = installed.Product;
    instrument_ = std::make_unique<sim::UsbInstrument>(*model_, identity);
    // Registers the simulated controller with the fake host under the installed product id, so the
    // update finds it over USB.
    host_.Add({1, 4, 0x04B4, installed.Product}, instrument_->Controller());
    Bus bus(platform_);
    bus.Interface = BusInterface::USB;
    // The same USB bus serves both the version read and the image write.
    return UpdateControllerFirmware(bus, settings);
  }

  // The bytes the controller accepted; empty when nothing was written.
  std::vector<uint8_t> Written() { return instrument_->Controller().Image(); }
  std::string Out() { return platform_.OutText(); }

  TempFolder folder_;
  ListingPlatform platform_{folder_.Path()};
  test::FakeUsbHost host_;
  ScopedUsbHost scope_{host_};
  std::unique_ptr<sim::InstrumentModel> model_;
  std::unique_ptr<sim::UsbInstrument> instrument_;
};

// Builds settings for the table below; the target type defaults to an empty name.
ControllerUpdateSettings Flags(bool force, bool noLimit, std::string target = "") {
  ControllerUpdateSettings settings;
  settings.ForceUpdate = force;
  settings.NoLimit = noLimit;
  settings.TargetDriverType = std::move(target);
  return settings;
}

// One row of the decision table. Name becomes the test's name through the instantiation's name
// generator.
struct DecisionCase {
  const char* Name;
  Installed Controller;
  std::vector<std::pair<std::string, uint32_t>> Images;
  ControllerUpdateSettings Settings;
  ResultCode Result;
  std::optional<uint32_t> WrittenSeed;  // which image reached the controller, if any
};

class ControllerDecisionTest : public ControllerUpdateTest,
                               public testing::WithParamInterface<DecisionCase> {};

// With an expected seed, exactly that image must reach the controller and the success line must
// print. Otherwise the controller must hold no bytes and no blocks, so a refused update sends
// nothing at all.
TEST_P(ControllerDecisionTest, InstallsOnlyANewerImageOrAPermittedTypeChange) {
  const DecisionCase& c = GetParam();
  EXPECT_EQ(Run(c.Controller, c.Images, c.Settings), c.Result) << Out();
  if (c.WrittenSeed) {
    EXPECT_EQ(Written(), ControllerImage(*c.WrittenSeed));
    EXPECT_NE(Out().find("Update completed successfully!\n"), std::string::npos);
  } else {
    EXPECT_TRUE(Written().empty());
    EXPECT_TRUE(instrument_->Controller().ImageBlocks().empty());
  }
}

const uint32_t v0_55_2 = PackVersion(0, 55, 2), v0_55_3 = PackVersion(0, 55, 3),
               v0_55_9 = PackVersion(0, 55, 9), v0_55_10 = PackVersion(0, 55, 10);

// An equal version with the same type is refused even when forced. A type change needs ForceUpdate
// or NoLimit. A name without a version is ignored even with both flags.
INSTANTIATE_TEST_SUITE_P(
    Cases, ControllerDecisionTest,
    testing::Values(
        DecisionCase{"TooOldController",
                     {v0_55_2},
                     {{"FX3_vesk_0.55.10.img", 1}},
                     {},
                     kResultControllerTooOld,
                     std::nullopt},
        DecisionCase{"OldestUpdatableControllerGoesOn",
                     {v0_55_3},
                     {{"FX3_vesk_0.55.10.img", 1}},
                     {},
                     kResultOk,
                     1},
        DecisionCase{
            "NewerImageWithoutFlags", {v0_55_9}, {{"FX3_vesk_0.55.10.img", 1}}, {}, kResultOk, 1},
        DecisionCase{"SameVersion",
                     {v0_55_10},
                     {{"FX3_vesk_0.55.10.img", 1}},
                     {},
                     kResultNoControllerImage,
                     std::nullopt},
        DecisionCase{"SameVersionSameTypeEvenWhenForced",
                     {v0_55_10},
                     {{"FX3_vesk_0.55.10.img", 1}},
                     Flags(true, false),
                     kResultNoControllerImage,
                     std::nullopt},
        DecisionCase{"TypeChangeWithoutFlag",
                     {v0_55_10, kCypressProduct},
                     {{"FX3_vesk_0.55.10.img", 1}},
                     Flags(false, false, "vesk"),
                     kResultNoControllerImage,
                     std::nullopt},
        DecisionCase{"TypeChangeForced",
                     {v0_55_10, kCypressProduct},
                     {{"FX3_vesk_0.55.10.img", 1}},
                     Flags(true, false, "vesk"),
                     kResultOk,
                     1},
        DecisionCase{"TypeChangeWithoutLimits",
                     {v0_55_10, kCypressProduct},
                     {{"FX3_vesk_0.55.10.img", 1}},
                     Flags(false, true, "vesk"),
                     kResultOk,
                     1},
        DecisionCase{"CypressInstalledTakesACypressImage",
                     {v0_55_9, kCypressProduct},
                     {{"FX3_vesk_0.55.10.img", 1}, {"FX3_cypress_0.55.10.img", 2}},
                     {},
                     kResultOk,
                     2},
        DecisionCase{"NoImageOfTheTargetType",
                     {v0_55_9},
                     {{"FX3_vesk_0.55.10.img", 1}},
                     Flags(true, false, "cypress"),
                     kResultNoControllerImage,
                     std::nullopt},
        DecisionCase{"ImageNameWithoutVersion",
                     {v0_55_9},
                     {{"FX3_vesk_latest.img", 1}},
                     Flags(true, true),
                     kResultNoControllerImage,
                     std::nullopt}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ControllerUpdateTest, OperatorReadsVersionsTypesAndTheOutcome) {
  ASSERT_EQ(Run({v0_55_9}, {{"FX3_vesk_0.55.10.img", 1}}), kResultOk);
  const std::string out = Out();
  const std::string header =
      "FX3 driver version: 0.55.9\nFX3 driver type: vesk\n\n"
      "New FX3 driver version: 0.55.10\nThe type of fx3 driver to be updated: vesk\n\n";
  // The header lists the installed and new version and type, each pair closed by a blank line.
  EXPECT_EQ(out.substr(0, header.size()), header);
  const std::string ending =
      "\rUpdating FX3 Driver... 100.00%\nUpdate completed successfully!\n"
      "FX3 driver has been updated to the latest version 0.55.10\n\n";
  // The last redraw shows 100.00%, then the success line and the version now installed.
  EXPECT_EQ(out.substr(out.size() - ending.size()), ending);
  EXPECT_NE(out.find("Ready to update fx3 driver, please wait...\n"), std::string::npos);
}

// A too-old controller prints only the installed version, with no type line and no blank line; no
// image files are needed.
TEST_F(ControllerUpdateTest, RefusalsPrintTheInstalledVersionAndAnEmptyLineWhereDue) {
  EXPECT_EQ(Run({v0_55_2}, {}), kResultControllerTooOld);
  EXPECT_EQ(Out(), "FX3 driver version: 0.55.2\n");
}

TEST_F(ControllerUpdateTest, EqualVersionEndsAfterAnEmptyLine) {
  EXPECT_EQ(Run({v0_55_10}, {{"FX3_vesk_0.55.10.img", 1}}), kResultNoControllerImage);
  EXPECT_EQ(Out(), "FX3 driver version: 0.55.10\nFX3 driver type: vesk\n\n");
}

// Listing order puts 0.55.10 before 0.55.20. The first matching FX3 name is taken even though a
// newer one follows, and the MCU name is passed over.
TEST_F(ControllerUpdateTest, FirstMatchingNameInListingOrderWinsOverANewerOne) {
  platform_.Listing = {"MCU_K_0.55.61.bin", "FX3_vesk_0.55.10.img", "FX3_vesk_0.55.20.img"};
  ASSERT_EQ(Run({v0_55_9}, {{"FX3_vesk_0.55.10.img", 1}, {"FX3_vesk_0.55.20.img", 2}}), kResultOk);
  EXPECT_EQ(Written(), ControllerImage(1));
  EXPECT_NE(Out().find("New FX3 driver version: 0.55.10\n"), std::string::npos);
}

// The listed file is missing: the full path goes to the error stream, the progress display still
// starts, success is never printed, and the output still ends its line.
TEST_F(ControllerUpdateTest, UnopenableImageIsReportedAndNeverCalledSuccess) {
  platform_.Listing = {"FX3_vesk_0.55.10.img"};  // listed, but not there
  EXPECT_EQ(Run({v0_55_9}, {}), kResultControllerUpdateFailed);
  EXPECT_EQ(platform_.ErrText(),
            "Error opening file: " + folder_.Path() + "/data/Firmware/FX3_vesk_0.55.10.img\n");
  const std::string out = Out();
  EXPECT_NE(out.find("Updating FX3 Driver... 0.00%"), std::string::npos) << "the display runs";
  EXPECT_EQ(out.find("Update completed successfully!"), std::string::npos);
  EXPECT_EQ(out.find("has been updated"), std::string::npos);
  EXPECT_EQ(out.back(), '\n');
  EXPECT_TRUE(Written().empty());
}

// A single flipped bit makes the image fail its check before any block is sent.
TEST_F(ControllerUpdateTest, DamagedImageIsRefusedAndNothingIsSent) {
  std::vector<uint8_t> damaged = ControllerImage(1);
  damaged[20] ^= 0x01;  // the checksum no longer matches
  folder_.Write("data/Firmware/FX3_vesk_0.55.10.img", damaged);
  EXPECT_EQ(Run({v0_55_9}, {}), kResultControllerUpdateFailed);
  EXPECT_TRUE(instrument_->Controller().ImageBlocks().empty());
  EXPECT_EQ(Out().find("Update completed successfully!"), std::string::npos);
}

// One install case, checked below for each folder name the updater might sit in.
struct InstallCase {
  const char* Image;
  ResultCode Result;
  bool Written;
  const char* Out;  // after "FX3 driver version: 0.55.61\nFX3 driver type: vesk\n"
};

// Folder names containing spaces or version-like text such as "1.0.0" or "9.9.9" must not change
// the version read from the image's name. Against installed 0.55.61, 0.55.10 is not installed and
// 0.55.62 is.
TEST(ControllerVersionFromTheImageName, IsTheSameWhateverFolderTheUpdaterWasUnpackedIn) {
  const InstallCase cases[] = {
      {"FX3_vesk_0.55.10.img", kResultNoControllerImage, false, "\n"},
      {"FX3_vesk_0.55.62.img", kResultOk, true,
       "\nNew FX3 driver version: 0.55.62\nThe type of fx3 driver to be updated: vesk\n\n"},
  };
  for (const char* install : {"vesk", "VESK FirmwareUpdater 1.0.0", "Firmware 9.9.9"}) {
    for (const InstallCase& c : cases) {
      SCOPED_TRACE(std::string(install) + " / " + c.Image);
      TempFolder top;
      top.Write(std::string(install) + "/data/Firmware/" + c.Image, ControllerImage(3));
      // The platform is rooted at the install folder, so data/Firmware is looked up beneath it.
      RecordingPlatform platform(top.Path() + "/" + install);
      sim::InstrumentOptions options;
      options.Ident.ControllerVersion = PackVersion(0, 55, 61);
      sim::InstrumentModel model(test::RealTime(), options);
      sim::UsbInstrument instrument(model);
      test::FakeUsbHost host;
      ScopedUsbHost scope(host);
      host.Add({1, 4, 0x04B4, kInstrumentProduct}, instrument.Controller());
      Bus bus(platform);
      bus.Interface = BusInterface::USB;

      EXPECT_EQ(UpdateControllerFirmware(bus, {}), c.Result);
      EXPECT_EQ(instrument.Controller().Image().empty(), !c.Written);
      const std::string out = platform.OutText();
      const std::string head =
          std::string("FX3 driver version: 0.55.61\nFX3 driver type: vesk\n") + c.Out;
      EXPECT_EQ(out.substr(0, head.size()), head);
    }
  }
}

// Blocks cover the image in order: the count is the size rounded up to whole 2048-byte requests.
// All blocks are on page 0 at offset i * 2048, and all but the last are full, while the last
// carries the remainder.
TEST_F(ControllerUpdateTest, ImageSentInPagedRequestsOf2048Bytes) {
  ASSERT_EQ(Run({v0_55_9}, {{"FX3_vesk_0.55.10.img", 1}}), kResultOk);
  const size_t size = ControllerImage(1).size();
  std::vector<sim::Fx3Instrument::ImageBlock> blocks = instrument_->Controller().ImageBlocks();
  ASSERT_EQ(blocks.size(), (size + 2047) / 2048);
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i].Page, 0);
    EXPECT_EQ(blocks[i].Offset, i * 2048);
    EXPECT_EQ(blocks[i].Length, i + 1 < blocks.size() ? 2048u : size % 2048);
  }
}

// The writer fails while the display runs: the update is reported failed,
// the display ends its line without the success sentence, and the link is
// closed. A controller image of three requests (2048, 2048 and 1928 bytes).
struct WriteFailureCase {
  const char* Name;
  std::optional<size_t> RefusedFrom;  // the controller refuses blocks from this one on
  bool WriterCannotOpen;              // the instrument is gone when the writer opens it
  size_t Taken;                       // blocks the controller holds afterwards
};

class ControllerWriteFailureTest : public testing::TestWithParam<WriteFailureCase> {};

// This test builds its own setup because stalls and open limits must be set on the instrument and
// host before the run.
TEST_P(ControllerWriteFailureTest, IsReportedAndNeverCalledSuccess) {
  const WriteFailureCase& c = GetParam();
  TempFolder folder;
  const std::vector<uint8_t> image = test::ControllerImage(1500, 4);
  // 6024 bytes split into requests of 2048, 2048 and 1928, so block indexes 0 to 2 exist.
  ASSERT_EQ(image.size(), 6024u);
  folder.Write("data/Firmware/FX3_vesk_0.55.10.img", image);
  RecordingPlatform platform(folder.Path());
  sim::InstrumentOptions options;
  options.Ident.ControllerVersion = PackVersion(0, 55, 9);
  sim::InstrumentModel model(test::RealTime(), options);
  sim::UsbInstrument instrument(model);
  if (c.RefusedFrom) instrument.Controller().StallImageBlocksFrom(*c.RefusedFrom);
  test::FakeUsbHost host;
  ScopedUsbHost scope(host);
  host.Add({1, 4, 0x04B4, kInstrumentProduct}, instrument.Controller());
  // The run's own open of the instrument (to read the controller's version)
  // is the last one that succeeds.
  if (c.WriterCannotOpen) host.OpensAllowed = 1;
  Bus bus(platform);
  bus.Interface = BusInterface::USB;

  // Every case must end in the failure code, whatever step of the write failed.
  EXPECT_EQ(UpdateControllerFirmware(bus, {}), kResultControllerUpdateFailed);
  const std::string out = platform.OutText();
  EXPECT_NE(out.find("Updating FX3 Driver... 0.00%"), std::string::npos) << "the display runs";
  EXPECT_EQ(out.find("Update completed successfully!"), std::string::npos) << out;
  EXPECT_EQ(out.find("has been updated"), std::string::npos) << out;
  EXPECT_EQ(out.back(), '\n');
  EXPECT_EQ(instrument.Controller().ImageBlocks().size(), c.Taken);
  // The writer's handle is closed even when writing failed.
  EXPECT_EQ(host.OpenHandles, 0) << "the writer's link is closed";
  if (c.WriterCannotOpen) {
    // Only the version read's open took place; the writer's attempt was refused.
    EXPECT_EQ(host.Opened.size(), 1u);
  }
}

// A stall from block 1 leaves 1 block held, a stall from the partial block 2 leaves 2, and a
// refused open leaves none.
INSTANTIATE_TEST_SUITE_P(
    Failures, ControllerWriteFailureTest,
    testing::Values(WriteFailureCase{"MiddleBlockRefused", 1, false, 1},
                    WriteFailureCase{"LastPartialBlockRefused", 2, false, 2},
                    WriteFailureCase{"InstrumentGoneWhenTheWriterOpensIt", std::nullopt, true, 0}),
    [](const testing::TestParamInfo<WriteFailureCase>& info) { return info.param.Name; });

}  // namespace
}  // namespace vesk
