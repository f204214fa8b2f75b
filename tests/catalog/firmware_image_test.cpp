/*
 * Checks helpers that prepare firmware files. They split an MCU file into boot and application
 * views of the same buffer, tell raw FPGA images by file name, and pad FPGA images to the flash
 * size with their format's fill. They also cut the header off a GNSS image and read the family
 * mark from a GNSS file name.
 */
#include "catalog/firmware_image.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace vesk {
namespace {

// Bytes 1, 2, 3 and so on, wrapping at 256, so that views can be checked both by pointer and by
// content.
std::vector<uint8_t> Counting(size_t size) {
  std::vector<uint8_t> bytes(size);
  std::iota(bytes.begin(), bytes.end(), uint8_t{1});
  return bytes;
}

TEST(McuImage, AFileThatCarriesItsBootIsSplitAtSixteenKibibytes) {
  const std::vector<uint8_t> file = Counting(0x4000 + 300);
  // With the boot flag set, the first 0x4000 bytes (16 KiB) are the boot and the remaining 300 are
  // the application, both pointing into the file.
  const auto regions = SplitMcuImage(file, true);
  ASSERT_TRUE(regions);
  EXPECT_EQ(regions->Boot.data(), file.data());
  EXPECT_EQ(regions->Boot.size(), 0x4000u);
  EXPECT_EQ(regions->Application.data(), file.data() + 0x4000);
  EXPECT_EQ(regions->Application.size(), 300u);

  // Exactly the boot: an empty application.
  const std::vector<uint8_t> bootOnly = Counting(0x4000);
  ASSERT_TRUE(SplitMcuImage(bootOnly, true));
  EXPECT_TRUE(SplitMcuImage(bootOnly, true)->Application.empty());
  // Shorter than the boot it must carry: nothing to write.
  EXPECT_FALSE(SplitMcuImage(Counting(0x3FFF), true));
}

TEST(McuImage, AnyOtherFileIsAllApplication) {
  const std::vector<uint8_t> file = Counting(100);
  const auto regions = SplitMcuImage(file, false);
  ASSERT_TRUE(regions);
  EXPECT_TRUE(regions->Boot.empty());
  EXPECT_EQ(regions->Application.data(), file.data());
  EXPECT_EQ(regions->Application.size(), 100u);
}

TEST(FpgaImage, OnlyTheFileNameTellsARawImage) {
  struct Case {
    std::string path;
    bool raw;
  };
  // ".rpd" counts only in the file name, anywhere in it: "T70.rpd.bak" is raw, while a ".jic" file
  // inside an ".rpd" directory is not.
  const Case cases[] = {
      {"data/Firmware/T70_0.55.30.rpd", true},
      {"data/Firmware/T70_0.55.30.jic", false},
      {"/images.rpd/T70_0.55.30.jic", false},
      {"T70.rpd.bak", true},
      {"T70_0.55.30", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsRawFpgaImage(c.path), c.raw) << c.path;
}

TEST(FpgaImage, IsPaddedToTheFlashWithItsFormatsFill) {
  std::vector<uint8_t> raw = Counting(10);
  // A raw image is filled with 0xFF up to kFpgaImageSize and any other with 0x00, with the
  // original bytes kept in front.
  PadFpgaImage(raw, true);
  ASSERT_EQ(raw.size(), kFpgaImageSize);
  EXPECT_EQ(raw[9], 10);
  EXPECT_EQ(raw[10], 0xFF);
  EXPECT_EQ(raw.back(), 0xFF);

  std::vector<uint8_t> jic = Counting(10);
  PadFpgaImage(jic, false);
  ASSERT_EQ(jic.size(), kFpgaImageSize);
  EXPECT_EQ(jic[10], 0x00);
  EXPECT_EQ(jic.back(), 0x00);
}

TEST(GnssImage, TheBodyFollowsTheHeaderAndAHeaderAloneHasNone) {
  const std::vector<uint8_t> file = Counting(12);
  // The body is a view after the header. A header of 0 gives the whole file, and a header as long
  // as the file or longer gives no body at all.
  const auto body = GnssImageBody(file, 10);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->data(), file.data() + 10);
  EXPECT_EQ(body->size(), 2u);
  ASSERT_TRUE(GnssImageBody(file, 0));
  EXPECT_EQ(GnssImageBody(file, 0)->size(), 12u);
  EXPECT_FALSE(GnssImageBody(file, 12));
  EXPECT_FALSE(GnssImageBody(file, 13));
}

TEST(GnssImage, TheFamilyMarkIsTheCharacterBeforeTheLastUnderscore) {
  // Only a 'Z' right before the last underscore of the name counts. A 'Z' in the directory, a
  // missing underscore or an underscore with nothing before it all fail.
  EXPECT_TRUE(IsZFamilyGnssImage("data/Firmware/GNSSZ_1.0.bin"));
  EXPECT_FALSE(IsZFamilyGnssImage("data/Firmware/GNSS_1.0.bin"));
  EXPECT_FALSE(IsZFamilyGnssImage("Z/GNSS_1.0.bin"));
  EXPECT_FALSE(IsZFamilyGnssImage("_Z1.0.bin"));  // nothing before the underscore
  EXPECT_FALSE(IsZFamilyGnssImage("GNSSZ1.0.bin"));
}

}  // namespace
}  // namespace vesk
