/*
 * Checks ParseControllerImage on images that a test helper builds from a type byte and sections of
 * 32-bit words. A well-formed type-0xB0 image yields its control and type bytes, sections that
 * point into the input buffer, an entry point and a 32-bit checksum. Damaged type-0xB0 images are
 * refused, and other types need only the 'C', 'Y' signature.
 */
#include "catalog/controller_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "common/byte_order.h"
#include "support/controller_image.h"

namespace vesk {
namespace {

// A non-zero checksumDelta makes the stored checksum disagree with the data, as the off-by-one
// case needs.
std::vector<uint8_t> Image(uint8_t type, const std::vector<std::vector<uint32_t>>& sections,
                           uint32_t checksumDelta = 0) {
  return test::ControllerImageOf(type, sections, checksumDelta);
}

TEST(ControllerImageTest, WholeImageWithMatchingChecksumIsAccepted) {
  const std::vector<uint8_t> bytes = Image(0xB0, {{1, 2, 3}, {0xFFFFFFFF, 5}});
  const auto image = ParseControllerImage(bytes);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Control, 0x1C);
  EXPECT_EQ(image->Type, 0xB0);
  EXPECT_TRUE(image->IsNormalFirmware());
  // Each section as its load address and its words, read where they lie.
  ASSERT_EQ(image->Sections.size(), 2u);
  EXPECT_EQ(image->Sections[0].LoadAddress, 0x40000000u);
  // Sections are views into the input, 8 header bytes apart. The first section's 3 words fill
  // bytes 12 to 23, and the second's 2 words fill bytes 32 to 39.
  EXPECT_EQ(image->Sections[0].Words.data(), bytes.data() + 12);
  EXPECT_EQ(image->Sections[0].Words.size(), 12u);
  EXPECT_EQ(GetLe32(image->Sections[0].Words.data() + 8), 3u);
  EXPECT_EQ(image->Sections[1].Words.data(), bytes.data() + 32);
  EXPECT_EQ(image->Sections[1].Words.size(), 8u);
  EXPECT_EQ(image->EntryPoint, 0x40000100u);
  // 1 + 2 + 3 + 0xFFFFFFFF + 5 in 32 bits.
  EXPECT_EQ(image->Checksum, 10u);
}

TEST(ControllerImageTest, DamagedImagesAreRefusedBeforeAnythingIsSent) {
  const std::vector<uint8_t> good = Image(0xB0, {{1, 2, 3}});
  std::vector<uint8_t> unsigned_ = good;
  unsigned_[1] = 'X';
  std::vector<uint8_t> overlong = good;
  PutLe32(&overlong[4], 1000);  // first section claims more words than the file has
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // Each damaged form fails on its own, from a bad signature, a truncated list or an overlong
  // section to a missing or wrong checksum.
  const Case cases[] = {
      {"no CY signature", unsigned_},
      {"cut inside the section list", {good.begin(), good.end() - 6}},
      {"a section longer than the file", overlong},
      {"no checksum after the list", {good.begin(), good.end() - 4}},
      {"checksum off by one", Image(0xB0, {{1, 2, 3}}, 1)},
      {"half a signature", {'C'}},
      {"empty file", {}},
      {"normal type without sections", {'C', 'Y', 0x1C, 0xB0}},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(ParseControllerImage(c.bytes)) << c.name;
  }
}

TEST(ControllerImageTest, OtherImageTypesNeedOnlyTheSignature) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::optional<uint8_t> type;
  };
  // A type other than 0xB0 parses with only the signature. A file that ends before the type byte
  // parses too, but leaves Type empty.
  const Case cases[] = {
      {{'C', 'Y', 0x1C, 0xB2, 1, 2}, 0xB2},
      {{'C', 'Y'}, std::nullopt},
      {{'C', 'Y', 0x1C}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto image = ParseControllerImage(c.bytes);
    ASSERT_TRUE(image) << c.bytes.size() << " bytes";
    EXPECT_EQ(image->Type, c.type);
    EXPECT_FALSE(image->IsNormalFirmware());
    EXPECT_TRUE(image->Sections.empty());
  }
}

}  // namespace
}  // namespace vesk
