/*
 * Tests for finding firmware images on disk and choosing among them. ListFirmwareFiles reads the
 * executable's data/Firmware/ folder through a platform object and returns parallel Names, Paths
 * and ModelPrefixes vectors, where index i in each describes the same file. ReadImageVersion,
 * SelectNewestGnssImage and SelectModelImages then work on those vectors by index. GnssFilePrefix
 * picks which GNSS name prefix applies, and it may ask the platform whether a calibration folder
 * exists. HandheldPlatform scripts that answer and records each path asked.
 */
#include "catalog/firmware_listing.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/recording_platform.h"
#include "support/temp_folder.h"

namespace vesk {
namespace {

using test::RecordingPlatform;
using test::TempFolder;

// Answers the calibration-folder question as a handheld would and remembers
// what was asked.
class HandheldPlatform : public RecordingPlatform {
 public:
  // Records every path in call order and gives the scripted answer whatever the path is, so a test
  // can check both the effect of the answer and which folder was asked about.
  bool FolderExists(const std::string& path) override {
    asked.push_back(path);
    return calibrationFolderPresent;
  }
  // Defaults to present, so a test that only sets the processor brand still sees the folder.
  bool calibrationFolderPresent = true;
  // Filled in call order; the Windows-path test expects exactly one entry.
  std::vector<std::string> asked;
};

// Three files go into the folder, plus a sub-folder named like a newer image. Exactly three
// entries are expected, so folders are skipped, and a name with no extension such as README is
// still listed. A name shaped as model_version keeps only its model part as its prefix. Any other
// name is its own prefix, even one that looks versioned like the GNSS file.
TEST(ListFirmwareFiles, ListsFilesOfTheFirmwareFolderWithPathsAndModelPrefixes) {
  TempFolder exe;
  exe.Write("data/Firmware/T70_R4_0.55.56.bin", "m");
  exe.Write("data/Firmware/GNSS_1.2.3.bin", "g");
  exe.Write("data/Firmware/README", "r");
  // A folder, not a file: the listing must leave it out even though its name looks like the newest
  // image.
  exe.MakeFolder("data/Firmware/T70_R4_0.55.99.bin");
  RecordingPlatform platform(exe.Path());

  FirmwareListing listing = ListFirmwareFiles(platform);

  // The folder ends in a slash, so each path is simply folder plus name, with no extra separator.
  std::string folder = exe.Path() + "/data/Firmware/";
  EXPECT_EQ(FirmwareFolder(platform), folder);
  // The three vectors must stay the same length, because callers index all of them with one i.
  ASSERT_EQ(listing.Names.size(), 3u);
  ASSERT_EQ(listing.Paths.size(), 3u);
  ASSERT_EQ(listing.ModelPrefixes.size(), 3u);
  std::vector<std::string> rows;
  for (size_t i = 0; i < listing.Names.size(); ++i) {
    EXPECT_EQ(listing.Paths[i], folder + listing.Names[i]);
    rows.push_back(listing.Names[i] + " -> " + listing.ModelPrefixes[i]);
  }
  // Sorting makes the comparison independent of the order in which the directory yields its
  // entries.
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"GNSS_1.2.3.bin -> GNSS_1.2.3.bin", "README -> README",
                                            "T70_R4_0.55.56.bin -> T70_R4"}));
}

// When data/Firmware does not exist the listing is empty rather than an error. With an empty
// executable path, the folder is just "/data/Firmware/" on its own, with nothing in front.
TEST(ListFirmwareFiles, MissingFolderGivesAnEmptyListingAndNoExecutableFolderLooksAtTheRoot) {
  TempFolder exe;
  RecordingPlatform missing(exe.Path());
  EXPECT_TRUE(ListFirmwareFiles(missing).Names.empty());

  RecordingPlatform unknownExecutable("");
  EXPECT_EQ(FirmwareFolder(unknownExecutable), "/data/Firmware/");
}

// The install path holds version-like text ("1.1.1", "1.0.0") above data/Firmware, and the version
// must come only from the image name. The expected values show the first dotted triple in the name
// wins, the text keeps digits as written (e.g. "0.55.056" keeps its zero), and a name with no
// triple gives empty Text.
TEST(ReadImageVersion, ReadsTheImageNameNeverTheFoldersAboveTheFirmwareFolder) {
  TempFolder top;
  const std::string install = "Firmware 1.1.1/VESK FirmwareUpdater 1.0.0";
  const std::string exe = top.MakeFolder(install);
  const std::pair<std::string, std::string> rows[] = {
      {"T70_R4_0.55.56.bin", "0.55.56"},
      {"FX3_vesk_0.55.62.img", "0.55.62"},
      {"T70_R4_0.55.056.jic", "0.55.056"},
      {"T70_R4_Firmware_1.2.3_0.55.56.bin", "1.2.3"},  // the name's first triple
      {"FX3_vesk_latest.img", ""},
  };
  for (const auto& [name, text] : rows) top.Write(install + "/data/Firmware/" + name, "x");
  RecordingPlatform platform(exe);
  const FirmwareListing listing = ListFirmwareFiles(platform);
  ASSERT_EQ(listing.Names.size(), std::size(rows));
  for (size_t i = 0; i < listing.Names.size(); ++i) {
    SCOPED_TRACE(listing.Names[i]);
    // Expected rows are looked up by name, because the listing order is not fixed.
    auto row = std::find_if(std::begin(rows), std::end(rows),
                            [&](const auto& r) { return r.first == listing.Names[i]; });
    ASSERT_NE(row, std::end(rows));
    EXPECT_EQ(ReadImageVersion(listing, i).Text, row->second);
    // Numbers holds all three parts when a triple was found and nothing otherwise.
    EXPECT_EQ(ReadImageVersion(listing, i).Numbers.size(), row->second.empty() ? 0u : 3u);
  }
}

// One row: receiver hardware code, server device type, processor brand text, whether the
// calibration folder exists, and the expected prefix.
struct PrefixCase {
  uint16_t HardwareCode;
  int32_t ServerDeviceType;
  std::string Brand;
  bool CalibrationFolder;
  std::string Prefix;
};

// The cases show that codes 0x4000 and 0xC123 give GNSSZ_ on their own. Server type 2 gives GNSSZ_
// even with code 0x1000. With code 0, the z1 brand together with the calibration folder gives
// GNSSZ_, and so does code 0x0FFF. Codes 0x1000 and 0x7000 with server 0 give GNSS_ even on that
// host. A missing folder, a brand cut one letter short, another brand or an empty brand all fall
// back to GNSS_.
TEST(GnssFilePrefix, ChoosesTheHandheldPrefixByReceiverKindServerAnswerOrHandheldHost) {
  // The trailing blanks are deliberate: the host check must accept this padded form, and the next
  // test shows it also accepts the bare form.
  const std::string z1 = "AMD Ryzen Z1 Extreme w/ Radeon 780M Graphics      ";
  const PrefixCase cases[] = {
      {0x4000, 0, "", false, "GNSSZ_"},
      {0xC123, 0, "", false, "GNSSZ_"},
      {0x1000, 0, z1, true, "GNSS_"},
      {0x7000, 0, "", false, "GNSS_"},
      {0x1000, 2, "", false, "GNSSZ_"},
      {0x0000, 2, "", false, "GNSSZ_"},
      {0x0000, 0, z1, true, "GNSSZ_"},
      {0x0FFF, 1, z1, true, "GNSSZ_"},
      {0x0000, 0, z1, false, "GNSS_"},
      {0x0000, 0, "AMD Ryzen Z1 Extrem", true, "GNSS_"},
      {0x0000, 0, "Intel(R) Core(TM) i7", true, "GNSS_"},
      {0x0000, 0, "", true, "GNSS_"},
  };
  // Each case gets a fresh platform, so neither the recorded paths nor the brand carry over
  // between cases.
  for (const PrefixCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "hardware 0x" << std::hex << c.HardwareCode << " server "
                                    << c.ServerDeviceType << " brand \"" << c.Brand << "\"");
    HandheldPlatform platform;
    platform.SetProcessorBrand(c.Brand);
    platform.calibrationFolderPresent = c.CalibrationFolder;
    EXPECT_EQ(GnssFilePrefix(c.HardwareCode, c.ServerDeviceType, platform), c.Prefix);
  }
}

// With code 0, server type 0 and the z1 brand, the only folder question asked must use this exact
// backslash path.
TEST(GnssFilePrefix, AsksForTheHandheldCalibrationFolderByItsWindowsPath) {
  HandheldPlatform platform;
  platform.SetProcessorBrand("AMD Ryzen Z1 Extreme");
  GnssFilePrefix(0, 0, platform);
  EXPECT_EQ(platform.asked, (std::vector<std::string>{"C:\\Windows\\Configuration\\CalFile"}));
}

// Index is -1 and Name is empty when no file carries the prefix.
struct GnssCase {
  std::vector<std::string> Names;
  std::string Prefix;
  std::string Name;
  int32_t Index;
};

// The cases show version parts compared as numbers (1.10 beats 1.9). With equal leading parts the
// longer list wins (1.2.0 beats 1.2), and 3 beats 2.9. A name without an extension still counts.
// The prefix must match exactly and case-sensitively, so GNSSZ_ files never match GNSS_. A name
// with no number after the prefix is skipped, yet "GNSS_.1.bin" counts while "GNSS_V0.bin" does
// not. An empty list gives -1.
TEST(SelectNewestGnssImage, ChoosesTheGreatestVersionListAndKeepsTheEarlierOnTies) {
  const GnssCase cases[] = {
      {{"GNSS_2.9.bin", "GNSS_3.bin"}, "GNSS_", "GNSS_3.bin", 1},
      {{"GNSS_1.2", "GNSS_0.9.9.bin"}, "GNSS_", "GNSS_1.2", 0},
      {{"GNSS_1.2.0.bin", "GNSS_1.2.bin"}, "GNSS_", "GNSS_1.2.0.bin", 0},
      {{"GNSS_1.10.bin", "GNSS_1.9.bin"}, "GNSS_", "GNSS_1.10.bin", 0},
      {{"GNSSZ_1.0.bin"}, "GNSS_", "", -1},
      {{"GNSS_1.0.bin", "GNSSZ_2.0.bin"}, "GNSSZ_", "GNSSZ_2.0.bin", 1},
      {{"GNSS_.bin", "GNSS_", "GNS", "gnss_5.bin"}, "GNSS_", "", -1},
      {{"GNSS_V0.bin", "GNSS_.1.bin"}, "GNSS_", "GNSS_.1.bin", 1},
      {{}, "GNSS_", "", -1},
  };
  for (const GnssCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Names) + " prefix " + c.Prefix);
    GnssImageChoice choice = SelectNewestGnssImage(c.Names, c.Prefix);
    EXPECT_EQ(choice.Name, c.Name);
    EXPECT_EQ(choice.Index, c.Index);
  }
}

// Only the first 65535 names are examined. The newer GNSS_2.bin sits at index 65535 and must be
// ignored, leaving index 65534.
TEST(SelectNewestGnssImage, LooksAtNoMoreThan65535Files) {
  std::vector<std::string> names(65535, "other.bin");
  names[65534] = "GNSS_1.bin";
  names.push_back("GNSS_2.bin");
  GnssImageChoice choice = SelectNewestGnssImage(names, "GNSS_");
  EXPECT_EQ(choice.Index, 65534);
  EXPECT_EQ(choice.Name, "GNSS_1.bin");
}

struct ModelCase {
  std::string Title;
  std::vector<std::string> Names;
  uint16_t ModelCode;
  ResultCode Result;
  int32_t McuIndex;
  int32_t FpgaIndex;
};

// Builds a prefix vector aligned index for index with names, so the indices that SelectModelImages
// returns point into both.
std::vector<std::string> PrefixesOf(const std::vector<std::string>& names) {
  std::vector<std::string> prefixes;
  for (const std::string& name : names) prefixes.push_back(ModelPrefixOf(name));
  return prefixes;
}

// Code 54 is the code the model table gives this model's prefix. The cases show .bin is the MCU
// image and .rpd or .jic the FPGA image, with extensions matched case-sensitively. The FPGA
// pattern also accepts trailing text such as ".jic.old". Version 0.0.0, a two-part version, minor
// 256 and major 70000 all make a file unusable. The newest version wins, and on equal versions the
// earlier file does. Names whose prefix is not in the table never match code 0.
TEST(SelectModelImages, ChoosesTheNewestMcuAndFpgaImagesOfTheModel) {
  const uint16_t t70r4 = 54;
  const ModelCase cases[] = {
      {"both found", {"T70_R4_0.55.56.bin", "T70_R4_0.55.22.rpd"}, t70r4, kResultOk, 0, 1},
      {"numeric compare",
       {"T70_R4_0.55.9.bin", "T70_R4_0.55.56.bin", "T70_R4_0.55.22.jic"},
       t70r4,
       kResultOk,
       1,
       2},
      {"equal versions keep the earlier",
       {"T70_R4_a_0.55.56.bin", "T70_R4_b_0.55.56.bin"},
       t70r4,
       kResultNoFpgaImage,
       0,
       -1},
      {"only FPGA", {"T70_R4_0.55.22.jic"}, t70r4, kResultNoMcuImage, -1, 0},
      {"unanchored FPGA pattern", {"T70_R4_0.55.22.jic.old"}, t70r4, kResultNoMcuImage, -1, 0},
      {"other model and upper-case extension",
       {"W70_R4_0.55.56.bin", "T70_R4_0.55.56.BIN", "T70_R5_0.55.22.rpd"},
       t70r4,
       kResultNoMcuFpgaImage,
       -1,
       -1},
      {"version 0.0.0 counts as absent",
       {"T70_R4_0.0.0.bin", "T70_R4_0.0.0.rpd"},
       t70r4,
       kResultNoMcuFpgaImage,
       -1,
       -1},
      {"unusable versions are passed over",
       {"T70_R4_0.256.1.bin", "T70_R4_1.2.bin", "T70_R4_9.9.9.bin.bin", "T70_R4_0.55.1.bin",
        "T70_R4_70000.1.1.rpd", "T70_R4_notes.txt.old"},
       t70r4,
       kResultNoFpgaImage,
       3,
       -1},
      {"unknown prefixes are no model, not model 0",
       {"GNSS_1.2.3.bin", "XYZ_R9_0.1.2.bin", "Q_1.2.3.rpd"},
       0,
       kResultNoMcuFpgaImage,
       -1,
       -1},
      {"empty listing", {}, t70r4, kResultNoMcuFpgaImage, -1, -1},
  };
  // One table serves every case, so a selection that inserted rows would grow it. The size check
  // after the loop catches that.
  ModelCodeMap table = BuildModelTable();
  for (const ModelCase& c : cases) {
    SCOPED_TRACE(c.Title);
    ModelImageChoice choice = SelectModelImages(c.Names, PrefixesOf(c.Names), c.ModelCode, table);
    EXPECT_EQ(choice.Result, c.Result);
    EXPECT_EQ(choice.McuIndex, c.McuIndex);
    EXPECT_EQ(choice.FpgaIndex, c.FpgaIndex);
  }
  EXPECT_EQ(table.size(), 14u) << "selection must never add rows to the model table";
}

}  // namespace
}  // namespace vesk
