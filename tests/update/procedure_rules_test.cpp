// Rules of the component procedures that need no instrument: the GNSS header
// skip, and the MCU flash download as the operator sees it on the VIRTUAL link.

#include <gtest/gtest.h>

#include <sstream>

#include "support/case_name.h"
#include "support/recording_platform.h"
#include "support/temp_folder.h"
#include "update/expected_instrument.h"
#include "update/gnss_update.h"
#include "update/mcu_update.h"

namespace vesk {
namespace {

using test::RecordingPlatform;
using test::TempFolder;

// Pairs an image path with the number of leading bytes GnssHeaderSkip must report for it.
struct SkipCase {
  std::string Path;
  uint32_t Skip;
};

class GnssHeaderSkipTest : public testing::TestWithParam<SkipCase> {};

TEST_P(GnssHeaderSkipTest, DependsOnFamilyMarkAndVersion) {
  EXPECT_EQ(GnssHeaderSkip(GetParam().Path), GetParam().Skip) << GetParam().Path;
}

// The minor version is compared as a whole number, not a decimal fraction: GNSS_1.2 (minor 2)
// skips 0 while GNSS_1.15 skips 10240. GNSSZ skips 12288 at any version, and GNSS_V1.2 skips
// 10240.
INSTANTIATE_TEST_SUITE_P(
    Names, GnssHeaderSkipTest,
    testing::Values(SkipCase{"/x/data/Firmware/GNSS_1.14.bin", 0},
                    SkipCase{"/x/data/Firmware/GNSS_1.15.bin", 10240},
                    SkipCase{"/x/data/Firmware/GNSS_1.2.bin", 0},
                    SkipCase{"/x/data/Firmware/GNSS_2.0.bin", 10240},
                    SkipCase{"/x/data/Firmware/GNSSZ_1.0.bin", 12288},
                    SkipCase{"/x/data/Firmware/GNSSZ_9.9.bin", 12288},
                    SkipCase{"/x/data/Firmware/GNSS_1.bin", 0},  // missing minor counts as 0
                    SkipCase{"/x/data/Firmware/GNSS_3.bin", 10240},
                    SkipCase{"/x/data/Firmware/GNSS_V1.2.bin", 10240}),
    [](const testing::TestParamInfo<SkipCase>& info) {
      // Each case is named after the file name that follows the last '/' in its path.
      return test::CaseName(info.param.Path.substr(info.param.Path.rfind('/') + 1));
    });

TEST(FlashDownloadTest, VirtualLinkDrawsTheProgressOfEveryBlock) {
  const std::vector<uint8_t> region(129, 'x');
  RecordingPlatform platform;
  Bus bus(platform);
  bus.Interface = BusInterface::VIRTUAL;
  FlashBlockCount blocks;
  // 129 bytes make two blocks, one of 128 bytes and one of a single byte, so progress goes 0, 50
  // and 100 percent.
  EXPECT_EQ(FlashDownload(bus, region, blocks), kResultOk);
  EXPECT_EQ(blocks.Sent, 2u);
  EXPECT_EQ(blocks.Unacknowledged, 0u);
  // Each new percentage is preceded by seven backspaces that erase the previous seven-character
  // field, so the figure is redrawn in place.
  EXPECT_EQ(platform.OutText(),
            "Erase Flash, please wait...\n"
            "Erase completed!\n"
            "Updating...  0.00%\b\b\b\b\b\b\b 50.00%\b\b\b\b\b\b\b100.00%\n");
  EXPECT_EQ(platform.Pauses(),
            std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(100)});
}

TEST(FlashDownloadTest, EmptyRegionSendsNoBlockButStillFinishes) {
  RecordingPlatform platform;
  Bus bus(platform);
  bus.Interface = BusInterface::VIRTUAL;
  FlashBlockCount blocks;
  // An empty region still erases and prints the 0.00% line, then ends with no block sent.
  EXPECT_EQ(FlashDownload(bus, {}, blocks), kResultOk);
  EXPECT_EQ(blocks.Sent, 0u);
  EXPECT_EQ(platform.OutText(),
            "Erase Flash, please wait...\nErase completed!\nUpdating...  0.00%\n");
}

TEST(FlashDownloadTest, MissingFileAndLinksWithoutPathFail) {
  RecordingPlatform platform;
  // A missing file makes LoadImageFile return false without printing anything; each procedure
  // reports it itself.
  EXPECT_FALSE(LoadImageFile(platform, "/nonexistent/file.bin", 10, "the MCU flash", {}));
  EXPECT_EQ(platform.ErrText(), "");  // a missing file is each procedure's own -20
  Bus bus(platform);
  const std::vector<uint8_t> region = {'a', 'b', 'c'};
  bus.Interface = BusInterface::HLVDS;
  FlashBlockCount blocks;
  // Only the VIRTUAL link has a path for the download here; on HLVDS it fails with
  // kResultNoInstructionPath.
  EXPECT_EQ(FlashDownload(bus, region, blocks), kResultNoInstructionPath);
}

struct IdentityCase {
  const char* Name;
  // With no identity, the found instrument is accepted whatever it is.
  std::optional<DeviceInfo> Identified;  // none: the operator named the model
  DeviceInfo Found;
  // An empty line means the found instrument must be accepted without a word; otherwise this exact
  // line must be printed.
  const char* Line;  // empty: it is the expected instrument
};

// The MCU version has a default, so cases can differ in UID and model alone, or in version alone.
DeviceInfo Instrument(uint64_t uid, uint16_t model, uint32_t mcu = 0x373D) {
  DeviceInfo info;
  info.Uid = uid;
  info.ModelCode = model;
  info.McuVersion = mcu;
  return info;
}

// Versions are not compared. Model 54 is printed as T70_R4 and 56 as T90_R5, a model code the
// updater does not know as "model 77", and UIDs as lowercase hex with no leading zeros.
TEST(IsExpectedInstrument, ComparesUidAndModelCodeAndNamesBothInstrumentsWhenTheyDiffer) {
  const IdentityCase cases[] = {
      {"same instrument, other versions", Instrument(0xABCDEF0123, 54),
       Instrument(0xABCDEF0123, 54, 0x3720), ""},
      {"other UID", Instrument(0xABCDEF0123, 54), Instrument(0x77, 54),
       "Another instrument answers on this link: T70_R4 UID 77 instead of the identified T70_R4 "
       "UID abcdef0123; nothing is written to it\n"},
      {"other model", Instrument(0xABCDEF0123, 54), Instrument(0xABCDEF0123, 56),
       "Another instrument answers on this link: T90_R5 UID abcdef0123 instead of the identified "
       "T70_R4 UID abcdef0123; nothing is written to it\n"},
      {"a model this updater does not know", Instrument(0xABCDEF0123, 54), Instrument(0x1, 77),
       "Another instrument answers on this link: model 77 UID 1 instead of the identified T70_R4 "
       "UID abcdef0123; nothing is written to it\n"},
      {"no identity to compare with", std::nullopt, Instrument(0x1, 77), ""},
  };
  for (const IdentityCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::ostringstream out;
    const ExpectedInstrument expected{BusInterface::USB, 0, c.Identified};
    // The result must be true exactly when the expected line is empty, that is, when nothing is
    // printed.
    EXPECT_EQ(IsExpectedInstrument(out, expected, c.Found), *c.Line == 0);
    EXPECT_EQ(out.str(), c.Line);
  }
}

}  // namespace
}  // namespace vesk
