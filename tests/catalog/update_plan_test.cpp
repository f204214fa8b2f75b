/*
 * Tests PlanUpdate. It lists data/Firmware through the platform, chooses the model's MCU and FPGA
 * images and the GNSS image, and fills an UpdatePlan. It prints the versions it plans to write and
 * returns a result code naming what is missing. PlanningContext carries the platform, the model
 * table, the force flag and the server device type. Every case runs in a fresh folder with a fresh
 * platform.
 */
#include "catalog/update_plan.h"

#include <gtest/gtest.h>

#include "support/recording_platform.h"
#include "support/temp_folder.h"

namespace vesk {
namespace {

using test::RecordingPlatform;
using test::TempFolder;

// The model code the table gives the model whose images the cases use.
constexpr uint16_t kT70R4 = 54;

// Defaults let each case name only the fields that differ from an empty plan with kResultOk.
struct PlanCase {
  std::string Title{};
  std::vector<std::string> Files{};  // in data/Firmware/
  uint16_t HardwareCode = 0;
  int32_t ServerDeviceType = 0;
  bool ForceUpdate = false;
  FirmwareVersion InstalledMcu{};
  FirmwareVersion InstalledFpga{};
  ResultCode Result = kResultOk;
  bool UpdateMcu = false;
  bool UpdateFpga = false;
  std::string McuFile{};  // empty when no path is expected
  std::string FpgaFile{};
  std::string GnssFile{};
  uint32_t NewMcuVersion = 0;
  uint32_t NewFpgaVersion = 0;
  std::string Out{};
};

const std::vector<std::string> kAllThree = {"T70_R4_0.55.56.bin", "T70_R4_0.55.22.rpd",
                                            "GNSS_1.2.3.bin"};

// An image is planned when the installed version differs from it in either direction, or when
// ForceUpdate is set. The MCU line is printed before the FPGA line. Paths and packed versions are
// filled even for images not planned, e.g. 0.55.56 packs to 0x3738. The case with neither an MCU
// nor a GNSS image expects -10024, and the one with neither an FPGA nor a GNSS image expects
// -10025. A number too large to read makes its file absent.
TEST(PlanUpdate, PlansImagesWhoseVersionsDifferAndNamesTheMissingOnes) {
  const PlanCase cases[] = {
      {.Title = "equal versions: nothing planned, all found",
       .Files = kAllThree,
       .InstalledMcu = {0, 55, 56},
       .InstalledFpga = {0, 55, 22},
       .McuFile = "T70_R4_0.55.56.bin",
       .FpgaFile = "T70_R4_0.55.22.rpd",
       .GnssFile = "GNSS_1.2.3.bin",
       .NewMcuVersion = 0x3738,
       .NewFpgaVersion = 0x3716},
      {.Title = "equal versions with ForceUpdate: both planned, MCU line first",
       .Files = kAllThree,
       .ForceUpdate = true,
       .InstalledMcu = {0, 55, 56},
       .InstalledFpga = {0, 55, 22},
       .UpdateMcu = true,
       .UpdateFpga = true,
       .McuFile = "T70_R4_0.55.56.bin",
       .FpgaFile = "T70_R4_0.55.22.rpd",
       .GnssFile = "GNSS_1.2.3.bin",
       .NewMcuVersion = 0x3738,
       .NewFpgaVersion = 0x3716,
       .Out = "New MCU firmware version: 0.55.56\nNew FPGA firmware version: 0.55.22\n"},
      {.Title = "installed MCU newer than the image is planned too",
       .Files = kAllThree,
       .InstalledMcu = {0, 55, 60},
       .InstalledFpga = {0, 55, 22},
       .UpdateMcu = true,
       .McuFile = "T70_R4_0.55.56.bin",
       .FpgaFile = "T70_R4_0.55.22.rpd",
       .GnssFile = "GNSS_1.2.3.bin",
       .NewMcuVersion = 0x3738,
       .NewFpgaVersion = 0x3716,
       .Out = "New MCU firmware version: 0.55.56\n"},
      {.Title = "no GNSS image: both planned, result names GNSS",
       .Files = {"T70_R4_0.55.56.bin", "T70_R4_0.55.22.jic", "W70_R4_0.55.99.bin"},
       .Result = kResultNoGnssImage,
       .UpdateMcu = true,
       .UpdateFpga = true,
       .McuFile = "T70_R4_0.55.56.bin",
       .FpgaFile = "T70_R4_0.55.22.jic",
       .NewMcuVersion = 0x3738,
       .NewFpgaVersion = 0x3716,
       .Out = "New MCU firmware version: 0.55.56\nNew FPGA firmware version: 0.55.22\n"},
      {.Title = "only an FPGA image",
       .Files = {"T70_R4_0.55.22.rpd", "GNSS_1.bin"},
       .Result = kResultNoMcuImage,
       .UpdateFpga = true,
       .FpgaFile = "T70_R4_0.55.22.rpd",
       .GnssFile = "GNSS_1.bin",
       .NewFpgaVersion = 0x3716,
       .Out = "New FPGA firmware version: 0.55.22\n"},
      {.Title = "only an FPGA image and no GNSS image",
       .Files = {"T70_R4_0.55.22.rpd"},
       .Result = -10024,
       .UpdateFpga = true,
       .FpgaFile = "T70_R4_0.55.22.rpd",
       .NewFpgaVersion = 0x3716,
       .Out = "New FPGA firmware version: 0.55.22\n"},
      {.Title = "only an MCU image; the version is printed as the name writes it",
       .Files = {"T70_R4_0.55.056.bin", "GNSS_1.bin"},
       .InstalledMcu = {0, 55, 50},
       .Result = kResultNoFpgaImage,
       .UpdateMcu = true,
       .McuFile = "T70_R4_0.55.056.bin",
       .GnssFile = "GNSS_1.bin",
       .NewMcuVersion = 0x3738,
       .Out = "New MCU firmware version: 0.55.056\n"},
      {.Title = "a sub-folder named like a newer image is ignored",
       .Files = {"T70_R4_0.55.56.bin", "T70_R4_0.55.99.bin/inner"},
       .InstalledMcu = {0, 55, 56},
       .Result = -10025,
       .McuFile = "T70_R4_0.55.56.bin",
       .NewMcuVersion = 0x3738},
      {.Title = "the handheld's receiver takes GNSSZ_ images",
       .Files = {"GNSS_9.bin", "GNSSZ_1.bin"},
       .HardwareCode = 0x4000,
       .Result = kResultNoMcuFpgaImage,
       .GnssFile = "GNSSZ_1.bin"},
      {.Title = "the handheld's server answer takes GNSSZ_ images",
       .Files = {"GNSS_9.bin", "GNSSZ_1.bin"},
       .HardwareCode = 0x1000,
       .ServerDeviceType = 2,
       .Result = kResultNoMcuFpgaImage,
       .GnssFile = "GNSSZ_1.bin"},
      {.Title = "a number too large to read ahead of the version makes the image absent",
       .Files = {"T70_R4_99999999999.1.1_0.55.56.bin", "GNSS_1.bin"},
       .Result = kResultNoMcuFpgaImage,
       .GnssFile = "GNSS_1.bin"},
      {.Title = "empty folder", .Files = {}, .Result = kResultNoImages},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.Title);
    TempFolder exe;
    exe.MakeFolder("data/Firmware");
    for (const std::string& file : c.Files) exe.Write("data/Firmware/" + file, "image");
    RecordingPlatform platform(exe.Path());
    ModelCodeMap table = BuildModelTable();
    // Aggregate order: platform, model table, force flag, server device type.
    PlanningContext context{platform, table, c.ForceUpdate, c.ServerDeviceType};
    UpdatePlan plan;

    ResultCode result =
        PlanUpdate(context, c.HardwareCode, kT70R4, c.InstalledMcu, c.InstalledFpga, plan);

    // An empty expected name stands for an empty path.
    auto pathOf = [&](const std::string& file) {
      return file.empty() ? std::string() : exe.Path() + "/data/Firmware/" + file;
    };
    EXPECT_EQ(result, c.Result);
    EXPECT_EQ(plan.UpdateMcu, c.UpdateMcu);
    EXPECT_EQ(plan.UpdateFpga, c.UpdateFpga);
    EXPECT_EQ(plan.McuImagePath, pathOf(c.McuFile));
    EXPECT_EQ(plan.FpgaImagePath, pathOf(c.FpgaFile));
    EXPECT_EQ(plan.GnssImagePath, pathOf(c.GnssFile));
    EXPECT_EQ(plan.NewMcuVersion, c.NewMcuVersion);
    EXPECT_EQ(plan.NewFpgaVersion, c.NewFpgaVersion);
    // Only the planned versions reach standard output; nothing may be written to the error stream.
    EXPECT_EQ(platform.OutText(), c.Out);
    EXPECT_EQ(platform.ErrText(), "");
  }
}

// The plan, as a text that compares whole plans: flags, versions, the image
// names below the executable's folder, the console.
std::string PlanText(const std::string& exeFolder, ResultCode result, const UpdatePlan& plan,
                     const std::string& out) {
  // rfind with position 0 tests whether the path starts with the executable folder. Anything
  // outside that folder is marked with "?" so it stands out in a diff.
  auto below = [&](const std::string& path) {
    return path.rfind(exeFolder, 0) == 0 ? path.substr(exeFolder.size()) : "?" + path;
  };
  return std::to_string(result) + " mcu=" + std::to_string(plan.UpdateMcu) + ":" +
         below(plan.McuImagePath) + ":" + std::to_string(plan.NewMcuVersion) +
         " fpga=" + std::to_string(plan.UpdateFpga) + ":" + below(plan.FpgaImagePath) + ":" +
         std::to_string(plan.NewFpgaVersion) + " gnss=" + below(plan.GnssImagePath) + "\n" + out;
}

// Every install folder name holds "Firmware" followed by a dotted version, and the plan must match
// the one built in a plain "vesk" folder. In that plan the MCU is equal to its image and so is not
// planned. The FPGA moves from 0.55.20 to 0.55.22. The numbers 14136 and 14102 are 0x3738 and
// 0x3716 in decimal.
TEST(PlanUpdate, GivesTheSamePlanWhateverFolderTheUpdaterWasUnpackedIn) {
  // Each folder name carries a dotted version after a "Firmware" of its own.
  const char* installs[] = {"VESK FirmwareUpdater 1.0.0", "Firmware 0.55.99",
                            "Firmware_9.9.9/VESK FirmwareUpdater 1.0.0/bin"};
  const std::vector<std::string> files = {"T70_R4_0.55.56.bin", "T70_R4_0.55.22.rpd",
                                          "GNSS_1.2.3.bin"};
  auto plan = [&](const std::string& install) {
    TempFolder top;
    const std::string exe = top.MakeFolder(install);
    for (const std::string& file : files) top.Write(install + "/data/Firmware/" + file, "image");
    RecordingPlatform platform(exe);
    ModelCodeMap table = BuildModelTable();
    PlanningContext context{platform, table, false, 0};
    UpdatePlan result;
    // The installed MCU equals its image; the installed FPGA is older.
    ResultCode code = PlanUpdate(context, 0, kT70R4, {0, 55, 56}, {0, 55, 20}, result);
    return PlanText(exe, code, result, platform.OutText());
  };
  const std::string expected = plan("vesk");
  EXPECT_EQ(expected,
            "0 mcu=0:/data/Firmware/T70_R4_0.55.56.bin:14136 "
            "fpga=1:/data/Firmware/T70_R4_0.55.22.rpd:14102 gnss=/data/Firmware/GNSS_1.2.3.bin\n"
            "New FPGA firmware version: 0.55.22\n");
  for (const char* install : installs) EXPECT_EQ(plan(install), expected) << install;
}

// The plan is pre-filled as if from an earlier attempt. With no data/Firmware folder, PlanUpdate
// must reset every field and return kResultNoImages, even though ForceUpdate is set, and print
// nothing.
TEST(PlanUpdate, MissingFolderGivesNothingAndClearsAPlanLeftFromAnEarlierAttempt) {
  TempFolder exe;
  RecordingPlatform platform(exe.Path());
  ModelCodeMap table = BuildModelTable();
  PlanningContext context{platform, table, true, 0};
  UpdatePlan plan;
  plan.UpdateMcu = true;
  plan.UpdateFpga = true;
  plan.McuImagePath = "/old/T70_R4_0.55.56.bin";
  plan.GnssImagePath = "/old/GNSS_1.bin";
  plan.NewMcuVersion = 0x3738;

  EXPECT_EQ(PlanUpdate(context, 0, kT70R4, {}, {}, plan), kResultNoImages);
  EXPECT_FALSE(plan.UpdateMcu);
  EXPECT_FALSE(plan.UpdateFpga);
  EXPECT_EQ(plan.McuImagePath, "");
  EXPECT_EQ(plan.GnssImagePath, "");
  EXPECT_EQ(plan.NewMcuVersion, 0u);
  EXPECT_EQ(platform.OutText(), "");
}

}  // namespace
}  // namespace vesk
