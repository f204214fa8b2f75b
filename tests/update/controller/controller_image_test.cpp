/*
 * Tests CheckControllerImage on images built from a type byte, sections of 32-bit words and a
 * checksum offset. For the checked type, the header, the section lengths and the trailing checksum
 * must all agree. Images of other types need only the two signature bytes.
 */
#include <gtest/gtest.h>

#include "common/byte_order.h"
#include "support/controller_image.h"
#include "update/controller/controller_image.h"

namespace vesk {
namespace {

// A nonzero checksumDelta shifts the stored checksum so that it no longer matches.
std::vector<uint8_t> Image(uint8_t type, const std::vector<std::vector<uint32_t>>& sections,
                           uint32_t checksumDelta = 0) {
  return test::ControllerImageOf(type, sections, checksumDelta);
}

TEST(ControllerImageTest, WholeImageWithMatchingChecksumIsAccepted) {
  EXPECT_EQ(CheckControllerImage(Image(0xB0, {{1, 2, 3}, {0xFFFFFFFF, 5}})), kResultOk);
}

// Variants: broken signature, six bytes cut, first section count past the file's end, checksum
// word removed, checksum off by one, and a lone byte. All are refused as unsigned.
TEST(ControllerImageTest, DamagedImagesAreRefusedBeforeAnythingIsSent) {
  std::vector<uint8_t> good = Image(0xB0, {{1, 2, 3}});
  std::vector<uint8_t> unsigned_ = good;
  unsigned_[1] = 'X';
  std::vector<uint8_t> truncated(good.begin(), good.end() - 6);
  std::vector<uint8_t> overlong = good;
  PutLe32(&overlong[4], 1000);  // first section claims more words than the file has
  std::vector<uint8_t> noChecksum(good.begin(), good.end() - 4);
  for (const auto& image : {unsigned_, truncated, overlong, noChecksum,
                            Image(0xB0, {{1, 2, 3}}, 1), std::vector<uint8_t>{'C'}}) {
    EXPECT_EQ(CheckControllerImage(image), kResultControllerImageUnsigned);
  }
}

// Bytes after the signature other than the checked type pass, even when only the signature is
// present.
TEST(ControllerImageTest, OtherImageTypesNeedOnlyTheSignature) {
  EXPECT_EQ(CheckControllerImage({'C', 'Y', 0x1C, 0xB2, 1, 2}), kResultOk);
  EXPECT_EQ(CheckControllerImage({'C', 'Y'}), kResultOk);
}

}  // namespace
}  // namespace vesk
