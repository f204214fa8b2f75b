/*
 * Tests DescribeResult, which turns a result code into the sentence shown to the operator. For
 * most codes the call returns the code unchanged, writes the sentence into the caller's text and
 * prints nothing. For the transfer-failed code, run in a folder whose firmware folder is empty, it
 * prints a device map instead. It then asks for the model up to five times, reading answers from
 * the recording platform's input.
 */
#include <gtest/gtest.h>

#include "app/result_messages.h"
#include "catalog/model_table.h"
#include "support/case_name.h"
#include "support/recording_platform.h"
#include "support/temp_folder.h"

namespace vesk {
namespace {

using test::RecordingPlatform;
using test::TempFolder;

// One parameter: a code and the exact sentence expected for it.
struct SentenceCase {
  ResultCode Code;
  std::string Text;
};

class ResultSentenceTest : public testing::TestWithParam<SentenceCase> {};

TEST_P(ResultSentenceTest, DescribesEachCodeWithItsSentence) {
  RecordingPlatform platform;
  Program program(platform);
  std::string text;
  EXPECT_EQ(DescribeResult(program, GetParam().Code, text), GetParam().Code);
  EXPECT_EQ(text, GetParam().Text);
  EXPECT_EQ(platform.OutText(), "");
}

// Codes without a sentence of their own fall back to "Other error code: " followed by the number
// as given. Examples are -10027 and -10028, which sit between known codes, and positive codes like
// 5.
INSTANTIATE_TEST_SUITE_P(
    Codes, ResultSentenceTest,
    testing::Values(SentenceCase{-1, "Device not connected."},
                    SentenceCase{-10010, "MCU Firmware is too old to update"},
                    SentenceCase{-10011, "FPGA Firmware is too old to update"},
                    SentenceCase{-10012, "MCU and FPGA Firmware is too old to update"},
                    SentenceCase{-10013, "No MCU firmware is available"},
                    SentenceCase{-10014, "No FPGA firmware is available"},
                    SentenceCase{-10015, "No MCU and FPGA firmware is available"},
                    SentenceCase{-10016, "MCU firmware update failed."},
                    SentenceCase{-10017, "FPGA firmware update failed."},
                    SentenceCase{-10018, "MCU and FPGA firmware update failed."},
                    SentenceCase{-10019, "GNSS firmware update failed."},
                    SentenceCase{-10020, "MCU and GNSS firmware update failed."},
                    SentenceCase{-10021, "FPGA and GNSS firmware update failed."},
                    SentenceCase{-10022, "MCU, FPGA and GNSS firmware update failed."},
                    SentenceCase{-10023, "No GNSS firmware is available"},
                    SentenceCase{-10024, "No MCU and GNSS firmware is available"},
                    SentenceCase{-10025, "No FPGA and GNSS firmware is available"},
                    SentenceCase{-10026, "No MCU, FPGA and GNSS firmware is available"},
                    SentenceCase{-10027, "Other error code: -10027"},
                    SentenceCase{-10028, "Other error code: -10028"},
                    SentenceCase{-10029, "FX3 driver is too old to update"},
                    SentenceCase{-10030, "No FX3 driver is available"},
                    SentenceCase{-10031, "FX3 driver update failed."},
                    SentenceCase{-310, "Other error code: -310"},
                    SentenceCase{5, "Other error code: 5"},
                    SentenceCase{10060, "Other error code: 10060"}),
    [](const testing::TestParamInfo<SentenceCase>& info) {
      // gtest parameter names may hold only letters, digits and underscores. Codes such as -1
      // carry a minus sign, so the code's text goes through CaseName.
      return test::CaseName(std::to_string(info.param.Code));
    });

TEST(ResultSentenceTest, ZeroLeavesTheTextUnchanged) {
  RecordingPlatform platform;
  Program program(platform);
  // The text starts as "kept" to show that zero neither clears nor replaces it.
  std::string text = "kept";
  EXPECT_EQ(DescribeResult(program, 0, text), 0);
  EXPECT_EQ(text, "kept");
}

// This is matched byte for byte against the console. The blank first line, the padding after each
// model name and the closing rule all count. 54 is the code the tests below answer with.
const char kDeviceMap[] =
    "\nDevice Map (Grouped)\n"
    "====================\n"
    "K15 Series:\n"
    "  \xE2\x94\x9C\xE2\x94\x80 K15_R2    : 12\n"
    "  \xE2\x94\x9C\xE2\x94\x80 K15_R3    : 13\n"
    "K250 Series:\n"
    "  \xE2\x94\x9C\xE2\x94\x80 K250_R2   : 22\n"
    "  \xE2\x94\x9C\xE2\x94\x80 K250_R3   : 23\n"
    "  \xE2\x94\x9C\xE2\x94\x80 K250_R4   : 24\n"
    "T70 Series:\n"
    "  \xE2\x94\x9C\xE2\x94\x80 T70_R4    : 54\n"
    "  \xE2\x94\x9C\xE2\x94\x80 T70_R5    : 57\n"
    "T90 Series:\n"
    "  \xE2\x94\x9C\xE2\x94\x80 T90_R5    : 56\n"
    "W500 Series:\n"
    "  \xE2\x94\x9C\xE2\x94\x80 W500_R1   : 91\n"
    "  \xE2\x94\x9C\xE2\x94\x80 W500_R2V2 : 94\n"
    "W55 Series:\n"
    "  \xE2\x94\x9C\xE2\x94\x80 W55_R4    : 55\n"
    "  \xE2\x94\x9C\xE2\x94\x80 W55_R5    : 59\n"
    "W70 Series:\n"
    "  \xE2\x94\x9C\xE2\x94\x80 W70_R4    : 53\n"
    "  \xE2\x94\x9C\xE2\x94\x80 W70_R5    : 58\n"
    "====================\n";

// The prompt ends without a line end, so whatever is printed next follows it directly.
const char kPrompt[] =
    "Unable to update firmware, please input device type or model (e.g. T70_R4 or 54):";
const char kWrongAnswer[] = "Device model input error, please try again.\n\n";

// An unreadable identity: the device map and the manual model entry, run in
// a folder whose firmware folder is empty, so that no component is started.
struct ManualEntry {
  // Members are built in declaration order. folder therefore exists before platform takes its
  // path, and program receives a platform that is already built.
  explicit ManualEntry(std::string input)
      : platform(folder.Path(), std::move(input)), program(platform) {
    folder.MakeFolder("data/Firmware");
    // Filled so that typed answers can be matched against model names and codes.
    program.State.ModelTable = BuildModelTable();
  }
  TempFolder folder;
  RecordingPlatform platform;
  Program program;
};

TEST(ManualModelEntryTest, FiveWrongAnswersGiveUpWithTheRestartSentence) {
  // Five answers on one line, and each is rejected: a leading zero, lower case, a plus sign, a
  // series name without its revision, and an unlisted code.
  ManualEntry entry("054 t70_r4 +54 T70 99\n");
  std::string text;
  EXPECT_EQ(DescribeResult(entry.program, kResultTransferFailed, text), kResultTransferFailed);
  EXPECT_EQ(text, "Multiple incorrect inputs, please restart Updater.");
  std::string expected = kDeviceMap;
  // The map is printed once, and each wrong answer repeats the prompt.
  for (int i = 0; i < 5; ++i) expected += std::string(kPrompt) + kWrongAnswer;
  EXPECT_EQ(entry.platform.OutText(), expected);
}

TEST(ManualModelEntryTest, EndOfInputCountsAsWrongAnswersInsteadOfWaiting) {
  // With no input, each read fails at once and counts toward the five, so the test ends instead of
  // blocking.
  ManualEntry entry("");
  std::string text;
  EXPECT_EQ(DescribeResult(entry.program, kResultTransferFailed, text), kResultTransferFailed);
  EXPECT_EQ(text, "Multiple incorrect inputs, please restart Updater.");
}

TEST(ManualModelEntryTest, ModelNameOrCodeIsPlannedAndMissingImagesAreReported) {
  // The third input is rejected once and then accepted at the second prompt.
  for (const char* answer : {"T70_R4\n", "54\n", "nonsense\n54\n"}) {
    ManualEntry entry(answer);
    std::string text;
    EXPECT_EQ(DescribeResult(entry.program, kResultTransferFailed, text), kResultTransferFailed);
    // Once a model is chosen, the missing-image sentence goes to the console rather than into
    // text, so text stays empty.
    EXPECT_EQ(text, "") << answer;
    const std::string out = entry.platform.OutText();
    EXPECT_NE(out.find(std::string(kPrompt) + "\nNo MCU, FPGA and GNSS firmware is available\n\n"),
              std::string::npos)
        << out;
    // The line end after the answer stays unread for the final Enter.
    EXPECT_EQ(entry.platform.In().get(), '\n');
  }
}

}  // namespace
}  // namespace vesk
