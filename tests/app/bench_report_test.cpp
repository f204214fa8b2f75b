// Runs nobody attends: --yes waits for no Enter, --report writes what the
// run did as JSON (checked against the documented schema and against what
// the simulated instrument received), --verify reads the versions back, and
// with any of them the exit status names the first failure.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bench_run_fixture.h"
#include "json_schema_check.h"
#include "support/temp_folder.h"
#include "update/fpga_update.h"

namespace vesk {
namespace {

using nlohmann::json;
using test::BenchRun;

// VESK_REPORT_SCHEMA_PATH is a path macro the build provides; the schema is read afresh for each
// check.
json Schema() { return json::parse(test::ReadWholeFile(VESK_REPORT_SCHEMA_PATH)); }

class ReportTest : public BenchRun, public testing::WithParamInterface<const char*> {};

// The versions after write make the instrument report the new MCU and FPGA versions on read-back,
// so both are "verified".
TEST_P(ReportTest, MatchesWhatTheInstrumentReceivedAndTheSchema) {
  const std::string link = GetParam();
  const bool usb = link == "USB";
  options_.McuVersionAfterWrite = PackVersion(0, 55, 61);
  options_.FpgaVersionAfterWrite = PackVersion(0, 55, 30);
  WriteImages();
  if (usb) WriteControllerImage();
  const std::string path = folder_.Path() + "/result.json";

  EXPECT_EQ(Run(link, {"--yes", "--report", path.c_str()}), 0) << OutTail();
  const json report = json::parse(test::ReadWholeFile(path));
  EXPECT_EQ(test::SchemaViolations(Schema(), report), std::vector<std::string>{});

  // A successful run reports code 0, an empty sentence and exit status 0.
  EXPECT_EQ(report["result"], json({{"code", 0}, {"sentence", ""}, {"exit_status", 0}}));
  EXPECT_EQ(report["link"]["kind"], link);
  EXPECT_EQ(report["link"]["fallback"], false);
  // A run reports either a USB index or a network address, depending on its link; the other is
  // null.
  EXPECT_EQ(report["link"]["usb_index"], usb ? json(0) : json(nullptr));
  EXPECT_EQ(report["link"]["address"], usb ? json(nullptr) : json("192.168.1.100"));
  EXPECT_EQ(report["instrument"]["uid"], "abcdef0123");
  EXPECT_EQ(report["instrument"]["model"], "T70_R4");
  EXPECT_EQ(report["instrument"]["mcu_version_before"], "0.55.56");
  EXPECT_EQ(report["limits"], usb ? "not_applied" : "permitted");

  // Each image with the digest of its bytes, as the instrument took them.
  const json& components = report["components"];
  ASSERT_EQ(components.size(), 3u) << components.dump(2);
  // One row per component, in the order the report lists them: MCU, GNSS, FPGA.
  struct Expected {
    const char* Component;
    const char* File;
    size_t Size;
    const char* Sha;
    const char* Verification;
    json Reported;
  };
  const Expected expected[] = {
      {"MCU", test::kMcuName, test::kMcu.size(), test::kMcuSha, "verified", "0.55.61"},
      {"GNSS", test::kGnssName, test::kGnss.size(), test::kGnssSha, "not_verifiable", nullptr},
      {"FPGA", test::kFpgaName, test::kFpga.size(), test::kFpgaSha, "verified", "0.55.30"}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].Component);
    EXPECT_EQ(components[i]["component"], expected[i].Component);
    EXPECT_EQ(components[i]["image"], json({{"file", expected[i].File},
                                            {"size", expected[i].Size},
                                            {"sha256", expected[i].Sha},
                                            {"manifest", "not_checked"}}));
    EXPECT_EQ(components[i]["attempts"], 1);
    EXPECT_EQ(components[i]["result"], 0);
    EXPECT_EQ(components[i]["sentence"],
              std::string(expected[i].Component) + " firmware update completed");
    EXPECT_EQ(components[i]["verification"], expected[i].Verification);
    EXPECT_EQ(components[i]["reported_version"], expected[i].Reported);
  }
  ASSERT_EQ(model_.FlashDownloads().size(), 1u);
  // McuApplication gives the bytes the MCU flash should hold for this link, as the fixture derives
  // them from the image.
  EXPECT_EQ(model_.FlashDownloads()[0].Written(), McuApplication(usb));
  std::vector<uint8_t> fpga = test::kFpga;
  // The FPGA image as the instrument holds it: the 1000 pattern bytes padded with 0xFF to
  // kFpgaImageSize.
  fpga.resize(kFpgaImageSize, 0xFF);
  EXPECT_EQ(model_.FpgaImage(), fpga);
  // The GNSS body is the image past its first 10240 bytes: 10640 - 10240 = 400 bytes.
  EXPECT_EQ(model_.GnssBody(),
            std::vector<uint8_t>(test::kGnss.begin() + 10240, test::kGnss.end()));
  EXPECT_EQ(report["versions_after"],
            json({{"read", true}, {"mcu_version", "0.55.61"}, {"fpga_version", "0.55.30"}}));

  if (usb) {
    EXPECT_EQ(report["controller"]["action"], "write");
    EXPECT_EQ(report["controller"]["installed_version"], "0.55.61");
    EXPECT_EQ(report["controller"]["image"]["sha256"], test::kControllerSha);
    EXPECT_EQ(report["controller"]["image"]["size"], test::kController.size());
    EXPECT_EQ(report["controller"]["result"], 0);
    EXPECT_EQ(controllerWritten_, test::kController);
    // Over USB there is no server step. The ETH run sends the server step with an empty file list.
    EXPECT_EQ(report["server"], nullptr);
  } else {
    EXPECT_EQ(report["controller"], nullptr);
    EXPECT_EQ(report["server"], json({{"files", json::array()}, {"sent", true}}));
  }

  // The run history gains the versions read back.
  const std::string history = test::ReadWholeFile(folder_.Path() + "/state/history.jsonl");
  EXPECT_NE(history.find("\"mcu_version_after\":\"0.55.61\""), std::string::npos) << history;
  // No prompt was shown, and none waited for the closed standard input.
  EXPECT_EQ(Out().find("Press Enter"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Links, ReportTest, testing::Values("ETH", "USB"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

TEST(ReportSchema, RefusesADocumentThatDoesNotFollowIt) {
  const json schema = Schema();
  json report = {{"schema_version", 2}, {"surprise", true}};
  const std::vector<std::string> violations = test::SchemaViolations(schema, report);
  // The checker may report more; only these three messages must be among them. Each message is the
  // JSON pointer of the place, then the reason.
  for (const char* expected : {"/schema_version: 2 is not 1", "/: lacks result",
                               "/: has surprise, which the schema does not describe"}) {
    EXPECT_NE(std::find(violations.begin(), violations.end(), expected), violations.end())
        << expected << "\n"
        << testing::PrintToString(violations);
  }
}

// With "-" as the report path, standard output carries only the JSON report, and everything the
// console would show moves to standard error.
TEST_F(BenchRun, ReportOnStandardOutputSendsTheConsoleToStandardError) {
  WriteImages();
  EXPECT_EQ(Run("ETH", {"--yes", "--report", "-"}), 0);
  const json report = json::parse(Out());  // nothing else on standard output
  EXPECT_EQ(test::SchemaViolations(Schema(), report), std::vector<std::string>{});
  EXPECT_EQ(report["components"].size(), 3u);
  // rfind from position 0 checks that standard error starts with the banner.
  EXPECT_EQ(Err().rfind("VESK Firmware Updater 0.55.61.13\n", 0), 0u) << Err();
  EXPECT_NE(Err().find("MCU firmware update completed\n"), std::string::npos);
}

struct VerifyCase {
  const char* Name;
  bool McuTakesTheImage;  // the instrument runs the new MCU version afterwards
  ResultCode Status;
  const char* Lines;
};

void PrintTo(const VerifyCase& c, std::ostream* out) { *out << c.Name; }

class VerifyTest : public BenchRun, public testing::WithParamInterface<VerifyCase> {};

// The false argument leaves no GNSS image, so each expected output ends after that step's
// sentence. One verification line then follows for each written image.
TEST_P(VerifyTest, ComparesTheVersionsReadBackWithTheImagesWritten) {
  const VerifyCase& c = GetParam();
  if (c.McuTakesTheImage) options_.McuVersionAfterWrite = PackVersion(0, 55, 61);
  options_.FpgaVersionAfterWrite = PackVersion(0, 55, 30);
  WriteImages(false);
  // Under --verify, an MCU that still reports 0.55.56 turns a successful write into
  // kResultNotConfirmed.
  EXPECT_EQ(Run("ETH", {"--yes", "--verify"}), c.Status) << OutTail();
  const std::string out = Out();
  // After the run's own sentence: one line per written image.
  const std::string end = std::string("No GNSS firmware is available\n\n") + c.Lines;
  ASSERT_GE(out.size(), end.size()) << OutTail();
  EXPECT_EQ(out.substr(out.size() - end.size()), end) << OutTail();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyTest,
    testing::Values(VerifyCase{"NormalUpdateIsVerified", true, kResultOk,
                               "MCU firmware 0.55.61 verified\nFPGA firmware 0.55.30 verified\n\n"},
                    VerifyCase{"InstrumentKeepingItsOldVersionIsCaught", false, kResultNotConfirmed,
                               "MCU firmware written, but the instrument reports 0.55.56\n"
                               "FPGA firmware 0.55.30 verified\n\n"}),
    [](const testing::TestParamInfo<VerifyCase>& info) { return std::string(info.param.Name); });

struct StatusCase {
  const char* Name;
  bool McuRefused;  // the instrument refuses every MCU flash block
  std::vector<const char*> Args;
  ResultCode Status;
};

void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.Name; }

class ExitStatusTest : public BenchRun, public testing::WithParamInterface<StatusCase> {};

// Over USB the controller step follows the components; it finds no image here.
TEST_P(ExitStatusTest, NamesTheFirstFailureWithTheNewOptions) {
  const StatusCase& c = GetParam();
  if (c.McuRefused) options_.Faults[26].Status = -5;
  folder_.Write(std::string("data/Firmware/") + test::kMcuName, test::kMcu);
  std::vector<const char*> args = c.Args;
  const std::string report = folder_.Path() + "/r.json";
  for (const char*& arg : args) {
    // The "REPORT" placeholder becomes the report path, which is known only once the folder
    // exists.
    if (std::string(arg) == "REPORT") arg = report.c_str();
  }
  // Two Enters are supplied, one for the update prompt and one for the closing prompt. Under --yes
  // neither is read.
  EXPECT_EQ(Run("USB", args, "\n\n"), c.Status) << OutTail();
  EXPECT_NE(Out().find(c.McuRefused ? "MCU firmware update failed: -21\n"
                                    : "MCU firmware update completed\n"),
            std::string::npos)
      << OutTail();
  EXPECT_NE(Out().find("No FX3 driver is available"), std::string::npos);
  if (std::find(args.begin(), args.end(), std::string("--report")) != args.end()) {
    const json written = json::parse(test::ReadWholeFile(report));
    EXPECT_EQ(written["result"]["code"], c.Status);
    // The exit status keeps only the low 8 bits of the result code, since a process's exit status
    // carries one byte.
    EXPECT_EQ(written["result"]["exit_status"], c.Status & 0xFF);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExitStatusTest,
    testing::Values(
        // A plain run keeps its statuses: the controller's result replaces the run's.
        StatusCase{"PlainRunEndsWithTheControllerStep", true, {}, kResultNoControllerImage},
        StatusCase{"YesEndsWithTheFailedMcu", true, {"--yes"}, kResultMcuFailed},
        StatusCase{"ReportEndsWithTheFailedMcu", true, {"--report", "REPORT"}, kResultMcuFailed},
        StatusCase{"PlainSuccessEndsWithTheControllerStep", false, {}, kResultNoControllerImage},
        // Nothing to install on the controller and no FPGA or GNSS image: no failure.
        StatusCase{"YesSuccessIsZero", false, {"--yes"}, kResultOk},
        // The simulated instrument keeps its MCU version: the write is not confirmed.
        StatusCase{
            "UnconfirmedWriteUnderVerify", false, {"--yes", "--verify"}, kResultNotConfirmed}),
    [](const testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.Name); });

TEST_F(BenchRun, UnreadableIdentityUnderYesNeedsTheModelOption) {
  // The run's device record arrives one byte long at each of the five reads
  // of the identity; later ones whole.
  options_.Faults[5].ShortReply = 1;
  options_.Faults[5].ToOccurrence = 5;
  WriteImages(false);
  // Under --yes the interactive model question is never asked. The run stops with a transfer
  // failure and sends no changing command.
  EXPECT_EQ(Run("USB", {"--yes"}), kResultTransferFailed);
  EXPECT_NE(Out().find("The device identity cannot be read; name the model with --model (e.g. "
                       "--model T70_R4 or --model 54).\n\n"),
            std::string::npos)
      << OutTail();
  EXPECT_EQ(Out().find("please input device type"), std::string::npos);
  EXPECT_EQ(ChangingCommands(), std::vector<int32_t>{});

  // model_ keeps counting reads across runs. Moving the window to occurrences 6 to 10 makes the
  // second run's identity reads short too, so its model can come only from --model.
  options_.Faults[5].FromOccurrence = 6;
  options_.Faults[5].ToOccurrence = 10;
  EXPECT_EQ(Run("USB", {"--yes", "--model", "T70_R4"}), kResultOk) << OutTail();
  EXPECT_NE(Out().find("Device model given with --model: T70_R4\n"), std::string::npos);
  EXPECT_EQ(model_.FlashDownloads().size(), 1u);
  // Given the model, the run completes, with one MCU download and one FPGA start.
  EXPECT_EQ(model_.FpgaStarts(), 1);
}

}  // namespace
}  // namespace vesk
