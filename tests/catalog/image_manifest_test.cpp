// data/SHA256SUMS as sha256sum writes it: which files it lets go, and which
// lines it refuses with their number.

#include "catalog/image_manifest.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk {
namespace {

using Verdict = ImageManifest::Verdict;

// SHA-256 of "abc" and of the empty text.
const std::string kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Parses and reports the refused line and reason if parsing fails. It returns an empty manifest
// instead of calling value(), so the test goes on to fail its later checks instead of throwing.
ImageManifest Parsed(const std::string& text) {
  // Parse writes the refused line's number and the reason here.
  size_t line = 0;
  std::string why;
  std::optional<ImageManifest> manifest = ImageManifest::Parse(text, line, why);
  EXPECT_TRUE(manifest.has_value()) << "line " << line << ": " << why;
  return manifest.value_or(ImageManifest{});
}

// Two spaces is sha256sum's text-mode separator and " *" its binary-mode one; both must be read.
// The optional third argument of Check receives the listed digest, and a Differs verdict fills it
// too.
TEST(ImageManifest, ListsWhatSha256sumWritesInTextAndBinaryMode) {
  const ImageManifest manifest =
      Parsed(kAbc + "  Firmware/T70_R4_0.55.61.bin\n" + kEmpty + " *KT/ZIVidize.zip\n");
  EXPECT_EQ(manifest.Size(), 2u);
  std::string listed;
  EXPECT_EQ(manifest.Check("Firmware/T70_R4_0.55.61.bin", kAbc, &listed), Verdict::Matches);
  EXPECT_EQ(listed, kAbc);
  EXPECT_EQ(manifest.Check("KT/ZIVidize.zip", kEmpty), Verdict::Matches);
  EXPECT_EQ(manifest.Check("Firmware/T70_R4_0.55.61.bin", kEmpty, &listed), Verdict::Differs);
  EXPECT_EQ(listed, kAbc) << "the listed digest, for the refusal line";
  EXPECT_EQ(manifest.Check("Firmware/T70_R4_0.55.62.bin", kAbc), Verdict::Unlisted);
  // Paths are compared exactly: another case is another file.
  EXPECT_EQ(manifest.Check("firmware/T70_R4_0.55.61.bin", kAbc), Verdict::Unlisted);
}

// One manifest mixes several forms. It has a byte-order mark, an upper-case digest, a "./" prefix,
// CRLF line ends and a blank line. A name holds a space, and the final line has no line end. Check
// must match the lower-case digest and accept the path with or without "./".
TEST(ImageManifest, WindowsSavedUpperCaseAndDotSlashFormsMeanTheSame) {
  std::string upper = kAbc;
  // The cast to unsigned char keeps std::toupper defined for every byte value.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const ImageManifest manifest =
      Parsed("\xEF\xBB\xBF" + upper + "  ./Firmware/GNSS_2.1.bin\r\n\r\n" + kEmpty +
             "  Firmware/a b.rpd");  // no line end after the last line
  EXPECT_EQ(manifest.Check("Firmware/GNSS_2.1.bin", kAbc), Verdict::Matches);
  EXPECT_EQ(manifest.Check("./Firmware/GNSS_2.1.bin", kAbc), Verdict::Matches);
  EXPECT_EQ(manifest.Check("Firmware/a b.rpd", kEmpty), Verdict::Matches);
}

// In the first line the source text "odd\\\\name\\nx" becomes the characters odd\\name\nx. Because
// of the leading mark, this unescapes to odd, one backslash, name, a line feed and x.
TEST(ImageManifest, EscapedNamesAreReadAsSha256sumWritesThem) {
  // sha256sum marks a name holding "\" or a line end with a leading "\".
  const ImageManifest manifest = Parsed("\\" + kAbc + "  Firmware/odd\\\\name\\nx.bin\n" + kEmpty +
                                        "  Firmware/back\\slash\n");
  EXPECT_EQ(manifest.Check("Firmware/odd\\name\nx.bin", kAbc), Verdict::Matches);
  // Without the mark a "\" is part of the name.
  EXPECT_EQ(manifest.Check("Firmware/back\\slash", kEmpty), Verdict::Matches);
}

// What names the case and its test, Text is the whole manifest, Line is the expected 1-based
// refused line, and Why is text the reason must contain.
struct BadLine {
  const char* What;
  std::string Text;
  size_t Line;
  const char* Why;
};

// GoogleTest prints a parameter with this overload, so failure messages show the short case name
// instead of the whole manifest text.
void PrintTo(const BadLine& line, std::ostream* out) { *out << line.What; }

class ImageManifestBadLine : public testing::TestWithParam<BadLine> {};

// A refusal must report both the right line number and a reason containing the expected text.
TEST_P(ImageManifestBadLine, IsRefusedWithItsNumber) {
  size_t line = 0;
  std::string why;
  EXPECT_FALSE(ImageManifest::Parse(GetParam().Text, line, why).has_value());
  EXPECT_EQ(line, GetParam().Line);
  EXPECT_NE(why.find(GetParam().Why), std::string::npos) << why;
}

// One valid line, placed first so the bad line's number must count it.
const std::string kGood = kAbc + "  Firmware/a.bin\n";
const char kShape[] = "64-digit SHA-256 digest";

INSTANTIATE_TEST_SUITE_P(
    Cases, ImageManifestBadLine,
    testing::Values(
        BadLine{"ShortDigest", kGood + kAbc.substr(1) + "  Firmware/b.bin\n", 2, kShape},
        BadLine{"NotHex", kGood + kGood + "g" + kAbc.substr(1) + "  Firmware/b.bin\n", 3, kShape},
        BadLine{"OneSpace", kAbc + " Firmware/a.bin\n", 1, kShape},
        BadLine{"NoPath", kGood + kAbc + "  \n", 2, kShape},
        BadLine{"TaggedForm", "SHA256 (Firmware/a.bin) = " + kAbc + "\n", 1, kShape},
        BadLine{"Comment", "# digests\n" + kGood, 1, kShape},
        BadLine{"UnknownEscape", "\\" + kAbc + "  Firmware/a\\t.bin\n", 1, kShape},
        BadLine{"SamePathOtherDigest", kGood + kEmpty + "  ./Firmware/a.bin\n", 2,
                "lists Firmware/a.bin a second time"}),
    [](const testing::TestParamInfo<BadLine>& info) { return std::string(info.param.What); });

// Repeating a path with the same digest is accepted; only a different digest is refused.
TEST(ImageManifest, SamePathListedTwiceWithOneDigestIsAccepted) {
  EXPECT_EQ(Parsed(kGood + kGood).Check("Firmware/a.bin", kAbc), Verdict::Matches);
}

// These are the words the report prints for each verdict.
TEST(ImageManifest, VerdictNamesAreTheReportsWords) {
  EXPECT_STREQ(VerdictName(Verdict::Matches), "matches");
  EXPECT_STREQ(VerdictName(Verdict::Differs), "differs");
  EXPECT_STREQ(VerdictName(Verdict::Unlisted), "unlisted");
  EXPECT_STREQ(VerdictName(Verdict::NotChecked), "not_checked");
}

}  // namespace
}  // namespace vesk
