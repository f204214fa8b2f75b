// The one reader of every file the program sends or reads its settings
// from: a file is opened once, judged on the open file and read whole, and
// anything but a regular file of the allowed size is refused at once.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

#include "common/file_size_limits.h"
#include "common/regular_file.h"
#include "support/temp_folder.h"

namespace vesk {
namespace {

using test::TempFolder;
using Kind = TempFolder::Kind;

// Each case pairs a kind of entry that TempFolder can place with the status ReadWholeFile is
// expected to return for it. One instance drives one parameterized run.
struct KindCase {
  Kind What;
  FileReadStatus Status;
};

// The fixture is empty. Each KindCase listed in the instantiation below becomes its own named
// test.
class ReadWholeFileKinds : public testing::TestWithParam<KindCase> {};

TEST_P(ReadWholeFileKinds, OnlyARegularFileIsReadAndNothingElseHoldsTheReader) {
  TempFolder folder;
  const std::vector<uint8_t> content = {1, 2, 3, 4, 5};
  // The same five bytes are placed under every kind, so only the regular file can hand back
  // content to compare against.
  const std::string path = folder.Place("data/image.bin", GetParam().What, content);
  // (Opening the fifo or reading the device would hang the test here.)
  FileRead read = ReadWholeFile(path, 1024);
  EXPECT_EQ(read.Status, GetParam().Status);
  // On success both the bytes and the reported size must equal what was placed. On any refusal
  // Bytes must stay empty, so a caller never receives part of a refused file.
  if (read.Status == FileReadStatus::Read) {
    EXPECT_EQ(read.Bytes, content);
    EXPECT_EQ(read.Size, content.size());
  } else {
    EXPECT_TRUE(read.Bytes.empty());
  }
}

// Every refusing kind is expected to give NotRegular except the dangling link, which gives
// NotFound because its target does not exist. The name generator labels each case with its kind in
// the test output.
INSTANTIATE_TEST_SUITE_P(Kinds, ReadWholeFileKinds,
                         testing::Values(KindCase{Kind::Regular, FileReadStatus::Read},
                                         KindCase{Kind::Fifo, FileReadStatus::NotRegular},
                                         KindCase{Kind::Folder, FileReadStatus::NotRegular},
                                         KindCase{Kind::DanglingLink, FileReadStatus::NotFound},
                                         KindCase{Kind::Device, FileReadStatus::NotRegular}),
                         [](const testing::TestParamInfo<KindCase>& info) {
                           return test::KindName(info.param.What);
                         });

// Sparse files give exact sizes without writing data. The limit is inclusive: 4096 bytes against a
// limit of 4096 is read, while 4097 is TooLarge.
TEST(ReadWholeFile, FileAtTheLimitIsReadAndOneByteMoreIsRefusedBeforeAnyMemoryIsTaken) {
  TempFolder folder;
  FileRead at = ReadWholeFile(folder.MakeSparse("at.bin", 4096), 4096);
  EXPECT_EQ(at.Status, FileReadStatus::Read);
  // A sparse file reads back as zeros, so the expected content is 4096 zero bytes.
  EXPECT_EQ(at.Bytes, std::vector<uint8_t>(4096, 0));
  FileRead over = ReadWholeFile(folder.MakeSparse("over.bin", 4097), 4096);
  EXPECT_EQ(over.Status, FileReadStatus::TooLarge);
  // A refused read still reports the length it found, 4097, so a message can name it.
  EXPECT_EQ(over.Size, 4097u);
  EXPECT_TRUE(over.Bytes.empty());

  // A file that claims a terabyte is refused by its size alone: no memory,
  // no reading (which would hang the test), no 32-bit wrap.
  const uint64_t terabyte = uint64_t{1} << 40;
  FileRead huge = ReadWholeFile(folder.MakeSparse("GNSS_2.1.bin", terabyte), kGnssImageLimit);
  EXPECT_EQ(huge.Status, FileReadStatus::TooLarge);
  // Size must equal 2^40 exactly, a value that needs more than 32 bits to hold.
  EXPECT_EQ(huge.Size, terabyte);
}

TEST(ReadWholeFile, PackageAtTheLimitIsReadWhole) {
  // The largest package is too big to send through the simulator in a test;
  // here the reader shows that the limit itself is accepted.
  TempFolder folder;
  // Reading at the limit returns a buffer of kPackageLimit bytes, so this test's memory use grows
  // with that limit.
  FileRead at = ReadWholeFile(folder.MakeSparse("ZIVidize.zip", kPackageLimit), kPackageLimit);
  ASSERT_EQ(at.Status, FileReadStatus::Read);
  EXPECT_EQ(at.Bytes.size(), kPackageLimit);
  // This file is one byte past the same limit.
  FileRead over =
      ReadWholeFile(folder.MakeSparse("ZIVidize2.zip", kPackageLimit + 1), kPackageLimit);
  EXPECT_EQ(over.Status, FileReadStatus::TooLarge);
}

TEST(RegularFile, FileThatChangesLengthBetweenCheckAndReadIsRefused) {
  TempFolder folder;
  const std::string path = folder.Write("mcu.bin", std::vector<uint8_t>(1000, 0xAB));
  {
    // This object records 1000 as its size. The truncate by path shrinks the file to 600 before
    // ReadAll runs, and ReadAll is expected to fail rather than return a short image.
    RegularFile file(path);
    ASSERT_TRUE(file.IsRegular());
    EXPECT_EQ(file.Size(), 1000u);
    ASSERT_EQ(truncate(path.c_str(), 600), 0);  // a copy or sync rewrites it meanwhile
    EXPECT_FALSE(file.ReadAll()) << "600 of 1000 bytes must not be padded into an image";
  }
  {
    RegularFile file(path);
    // A second object records 600, the length left by the truncate above.
    ASSERT_EQ(file.Size(), 600u);
    folder.Write("mcu.bin", std::vector<uint8_t>(1200, 0xCD));
    // ReadAll is expected to refuse once the file holds 1200 bytes against the 600 this object
    // recorded.
    EXPECT_FALSE(file.ReadAll()) << "a file that grew mixes two versions";
  }
  // A fresh object records 1200, so its recorded size and the content agree, and ReadAll returns
  // every byte.
  RegularFile file(path);
  std::optional<std::vector<uint8_t>> bytes = file.ReadAll();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, std::vector<uint8_t>(1200, 0xCD));
}

// ReadRegion(offset, length) stops at the file end. On six bytes, offset 4 with length 10 gives
// bytes 4 and 5. Offset 10, past the end, gives an empty vector, not a failure.
TEST(RegularFile, RegionEndsWhereTheFileEnds) {
  TempFolder folder;
  const std::string path = folder.Write("fpga.jic", std::vector<uint8_t>{0, 1, 2, 3, 4, 5});
  RegularFile file(path);
  EXPECT_EQ(file.ReadRegion(2, 3), (std::vector<uint8_t>{2, 3, 4}));
  EXPECT_EQ(file.ReadRegion(4, 10), (std::vector<uint8_t>{4, 5}));
  EXPECT_EQ(file.ReadRegion(10, 10), std::vector<uint8_t>{});
}

struct RefusalCase {
  const char* Name;
  Kind What;
  uint64_t Size;
  // An empty Line marks a case that must print nothing at all.
  const char* Line;  // after the path
};

class ReadFileToSendRefusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(ReadFileToSendRefusals, PrintOneLineNamingTheFileAndItsSize) {
  const RefusalCase& c = GetParam();
  TempFolder folder;
  // Regular cases get a sparse file of the given size. Other kinds are placed without content, so
  // their Size of 0 is never used.
  const std::string path = c.What == Kind::Regular ? folder.MakeSparse("img.bin", c.Size)
                                                   : folder.Place("img.bin", c.What);
  std::ostringstream err;
  // The limit is 100, and the last argument is the phrase placed in the too-large message, as the
  // OneByteOver text shows.
  FileRead read = ReadFileToSend(err, path, 100, "the USB controller");
  // Both the file at the limit and the missing target are expected to leave err empty. These cases
  // return before the status is checked.
  if (*c.Line == '\0') {
    EXPECT_EQ(err.str(), "");
    return;
  }
  EXPECT_NE(read.Status, FileReadStatus::Read);
  const std::string text = err.str();
  // Size refusals begin with "File " and kind refusals begin with "Error opening file: ". Each
  // refusal is exactly one newline-terminated line.
  const std::string prefix = c.What == Kind::Regular ? "File " : "Error opening file: ";
  EXPECT_EQ(text, prefix + path + c.Line + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ReadFileToSendRefusals,
    testing::Values(
        RefusalCase{"AtTheLimit", Kind::Regular, 100, ""},
        RefusalCase{"OneByteOver", Kind::Regular, 101,
                    " is 101 bytes, more than the 100 bytes the USB controller can hold; not sent"},
        RefusalCase{"Fifo", Kind::Fifo, 0, " (not a regular file)"},
        RefusalCase{"Folder", Kind::Folder, 0, " (not a regular file)"},
        RefusalCase{"Missing", Kind::DanglingLink, 0, ""}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.Name; });

// ReadRegionToSend(err, path, 1, 10) on four bytes stops at the end and yields bytes 1 to 3. A
// fifo gets the same one-line refusal as ReadFileToSend.
TEST(ReadRegionToSend, RegionOfAWrappedImageIsWhatTheFileHasThere) {
  TempFolder folder;
  std::ostringstream err;
  const std::string path = folder.Write("a.jic", std::vector<uint8_t>{9, 8, 7, 6});
  FileRead region = ReadRegionToSend(err, path, 1, 10);
  EXPECT_EQ(region.Status, FileReadStatus::Read);
  EXPECT_EQ(region.Bytes, (std::vector<uint8_t>{8, 7, 6}));
  FileRead fifo = ReadRegionToSend(err, folder.Place("b.jic", Kind::Fifo), 1, 10);
  EXPECT_EQ(fifo.Status, FileReadStatus::NotRegular);
  EXPECT_EQ(err.str(), "Error opening file: " + folder.Path() + "/b.jic (not a regular file)\n");
}

}  // namespace
}  // namespace vesk
