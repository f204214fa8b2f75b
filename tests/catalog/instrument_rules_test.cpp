/*
 * Tests the version rules for firmware images and instruments. ReadFileNameVersion reads major,
 * minor and patch from a file name, and PackedFileVersion packs them. The file predicates and
 * McuBootImagePath judge an image's version, while the installed predicates judge the version
 * already on the instrument. Each table pairs an input with every expected verdict.
 */
#include "catalog/instrument_rules.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vesk {
namespace {

// The version is the text after the last underscore, cut at the last dot that follows it. Missing
// parts are 0, and an unreadable first number gives 0.0.0. A leading minus is kept, so values are
// signed.
TEST(FileNameVersion, IsReadBetweenTheLastUnderscoreAndTheLastDot) {
  struct Case {
    std::string path;
    int16_t major, minor, patch;
  };
  const Case cases[] = {
      {"data/Firmware/K_0.55.60.bin", 0, 55, 60},
      {"/a_b/c/RB_1.2.3.bin", 1, 2, 3},
      {"GNSS_Z_1.14", 1, 0, 0},    // no extension: the last dot cuts the version
      {"name_7", 7, 0, 0},         // no dot at all
      {"noversion.bin", 0, 0, 0},  // no underscore
      {"K_x.55.60.bin", 0, 0, 0},  // unreadable from the first number on
      {"K_0.-1.5.bin", 0, -1, 5},  // signed, as written
      {"dir.d/K_7", 7, 0, 0},      // a dot before the underscore does not end it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const FileNameVersion v = ReadFileNameVersion(c.path);
    EXPECT_EQ(v.Major, c.major);
    EXPECT_EQ(v.Minor, c.minor);
    EXPECT_EQ(v.Patch, c.patch);
  }
  // One byte each for major, minor and patch: 0.55.60 gives 0x00, 0x37 and 0x3C, that is 0x00373C.
  EXPECT_EQ(PackedFileVersion(ReadFileNameVersion("K_0.55.60.bin")), 0x00373Cu);
}

// Each rule over a file name's version: file → verdict.
TEST(InstrumentRules, FileRulesGiveTheirVerdictPerFileVersion) {
  // Eligible from 0.55.26 upward, including major 1. It is refused at 0.54.99, at 0.55.25 and for
  // a negative minor. The image carries its own boot from 0.55.54 and at 0.56.0, and at 1.55.54
  // but not at 1.0.0.
  struct Case {
    FileNameVersion file;
    bool eligible;
    bool carriesBoot;
  };
  const Case cases[] = {
      {{0, 54, 99}, false, false}, {{0, 55, 25}, false, false}, {{0, 55, 26}, true, false},
      {{0, 55, 53}, true, false},  {{0, 55, 54}, true, true},   {{0, 56, 0}, true, true},
      {{1, 0, 0}, true, false},    {{1, 55, 54}, true, true},   {{0, -1, 5}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.file.Major) + "." + std::to_string(c.file.Minor) + "." +
                 std::to_string(c.file.Patch));
    EXPECT_EQ(McuFileEligible(c.file), c.eligible);
    EXPECT_EQ(McuFileCarriesBoot(c.file), c.carriesBoot);
  }
}

// The separate boot image sits in the MCU file's folder, or is a bare name when the path has none.
// Models 40, 50 and 60 take the RBK image and 51 and 59 the RBT one. A 0.55.54 file names itself
// as its boot source.
TEST(InstrumentRules, BootImageFollowsTheModelUnlessTheFileIsItsOwnBootSource) {
  struct Case {
    std::string path;
    uint16_t model;
    FileNameVersion file;
    std::string boot;
  };
  const Case cases[] = {
      {"data/Firmware/K_0.55.40.bin", 40, {0, 55, 40}, "data/Firmware/IAP_BOOT_RBK.bin"},
      {"data/Firmware/T_0.55.40.bin", 51, {0, 55, 40}, "data/Firmware/IAP_BOOT_RBT.bin"},
      {"data/Firmware/T_0.55.40.bin", 59, {0, 55, 40}, "data/Firmware/IAP_BOOT_RBT.bin"},
      {"data/Firmware/K_0.55.40.bin", 60, {0, 55, 40}, "data/Firmware/IAP_BOOT_RBK.bin"},
      {"K_0.55.40.bin", 50, {0, 55, 40}, "IAP_BOOT_RBK.bin"},
      {"data/Firmware/K_0.55.54.bin", 40, {0, 55, 54}, "data/Firmware/K_0.55.54.bin"},
      // Minor 56 with a patch below 54 still names the separate image (the
      // file itself carries its boot, so the procedure never reads it).
      {"data/Firmware/K_0.56.1.bin", 40, {0, 56, 1}, "data/Firmware/IAP_BOOT_RBK.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " model " + std::to_string(c.model));
    EXPECT_EQ(McuBootImagePath(c.path, c.model, c.file), c.boot);
  }
}

// Each rule over an installed version: installed → verdict.
TEST(InstrumentRules, InstalledRulesGiveTheirVerdictPerInstalledVersion) {
  // Expected verdicts: refused only for 0.55.27 through 0.55.29, and boot too old below 0.55.26.
  // The power board needs a change from 0.31.0 through 0.55.39. The GNSS firmware rule is false at
  // 0.55.30 and 0.55.50 but true for 0.55.32 through 0.55.40, from 0.55.51 and for major 1. Below
  // minimum holds for minors 30 and 31 and for 1.0.0.
  struct Case {
    FirmwareVersion installed;
    bool refused;
    bool bootTooOld;
    bool powerBoard;
    bool takesGnss;
    bool belowMinimum;
  };
  const Case cases[] = {
      {{0, 30, 0}, false, true, false, false, true},
      {{0, 31, 0}, false, true, true, false, true},
      {{0, 54, 99}, false, true, true, false, false},
      {{0, 55, 25}, false, true, true, false, false},
      {{0, 55, 26}, false, false, true, false, false},
      {{0, 55, 27}, true, false, true, false, false},
      {{0, 55, 29}, true, false, true, false, false},
      {{0, 55, 30}, false, false, true, false, false},
      {{0, 55, 32}, false, false, true, true, false},
      {{0, 55, 39}, false, false, true, true, false},
      {{0, 55, 40}, false, false, false, true, false},
      {{0, 55, 50}, false, false, false, false, false},
      {{0, 55, 51}, false, false, false, true, false},
      {{0, 56, 0}, false, false, false, true, false},
      {{1, 0, 0}, false, false, false, true, true},
      {{1, 55, 27}, false, false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FormatVersion(c.installed));
    EXPECT_EQ(McuUpdateRefused(c.installed), c.refused);
    EXPECT_EQ(McuBootTooOld(c.installed), c.bootTooOld);
    EXPECT_EQ(PowerBoardNeedsChange(c.installed), c.powerBoard);
    EXPECT_EQ(McuTakesGnssFirmware(c.installed), c.takesGnss);
    EXPECT_EQ(BelowMinimumMinor(c.installed), c.belowMinimum);
  }
}

}  // namespace
}  // namespace vesk
