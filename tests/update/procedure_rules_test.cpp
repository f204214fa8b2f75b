// Rules of the component procedures that need no instrument: the GNSS header
// skip, and the MCU flash download as the operator sees it on the VIRTUAL link.

#include <gtest/gtest.h>

#include "support/recording_platform.h"
#include "support/temp_folder.h"
#include "update/gnss_update.h"
#include "update/mcu_update.h"

namespace vesk {
namespace {

using test::RecordingPlatform;
using test::TempFolder;

struct SkipCase {
  std::string Path;
  uint32_t Skip;
};

class GnssHeaderSkipTest : public testing::TestWithParam<SkipCase> {};

TEST_P(GnssHeaderSkipTest, DependsOnFamilyMarkAndVersion) {
  EXPECT_EQ(GnssHeaderSkip(GetParam().Path), GetParam().Skip) << GetParam().Path;
}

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
                    SkipCase{"/x/data/Firmware/GNSS_V1.2.bin", 10240}));

TEST(FlashDownloadTest, VirtualLinkDrawsTheProgressOfEveryBlock) {
  const std::vector<uint8_t> region(129, 'x');
  RecordingPlatform platform;
  Bus bus(platform);
  bus.Interface = BusInterface::VIRTUAL;
  FlashBlockCount blocks;
  EXPECT_EQ(FlashDownload(bus, region, blocks), kResultOk);
  EXPECT_EQ(blocks.Sent, 2u);
  EXPECT_EQ(blocks.Unacknowledged, 0u);
  EXPECT_EQ(platform.OutText(),
            "Erase Flash, please wait...\n"
            "Erase completed!\n"
            "Updating...  0.00%\b\b\b\b\b\b\b 50.00%\b\b\b\b\b\b\b100.00%\n");
  EXPECT_EQ(platform.Pauses(), std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(100)});
}

TEST(FlashDownloadTest, EmptyRegionSendsNoBlockButStillFinishes) {
  RecordingPlatform platform;
  Bus bus(platform);
  bus.Interface = BusInterface::VIRTUAL;
  FlashBlockCount blocks;
  EXPECT_EQ(FlashDownload(bus, {}, blocks), kResultOk);
  EXPECT_EQ(blocks.Sent, 0u);
  EXPECT_EQ(platform.OutText(), "Erase Flash, please wait...\nErase completed!\nUpdating...  0.00%\n");
}

TEST(FlashDownloadTest, MissingFileAndLinksWithoutPathFail) {
  RecordingPlatform platform;
  EXPECT_FALSE(LoadImageFile(platform, "/nonexistent/file.bin", 10, "the MCU flash", {}));
  EXPECT_EQ(platform.ErrText(), "");  // a missing file is each procedure's own -20
  Bus bus(platform);
  const std::vector<uint8_t> region = {'a', 'b', 'c'};
  bus.Interface = BusInterface::HLVDS;
  FlashBlockCount blocks;
  EXPECT_EQ(FlashDownload(bus, region, blocks), kResultNoInstructionPath);
}

}  // namespace
}  // namespace vesk
