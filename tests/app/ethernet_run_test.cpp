// An update run over Ethernet from start to end: the program in-process with
// a recording console and no real waits, the instrument simulated at its
// fixed address. What the instrument recorded is compared byte for byte.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/program_entry.h"
#include "catalog/firmware_version.h"
#include "sim/ethernet_front_end.h"
#include "sim/instrument_model.h"
#include "support/fast_clock.h"
#include "support/recording_platform.h"
#include "support/temp_folder.h"
#include "support/test_pattern.h"
#include "update/fpga_update.h"

namespace vesk {
namespace {

using test::RecordingPlatform;
using test::TempFolder;

constexpr uint16_t kT70R4 = 54;

using test::Pattern;

// Each Run starts a simulated Ethernet instrument on the address and port that Settings.ini names,
// runs the whole program in-process against it, and stops the instrument. model_ outlives the
// runs, so what it records (downloads, commands, starts) adds up over several Run calls in one
// test.
class EthernetRunTest : public testing::Test {
 protected:
  // The defaults describe an instrument whose MCU at 0.55.56 and FPGA at 0.55.22 the decision
  // cases treat as updatable. Tests change options_ before calling Run.
  void SetUp() override {
    options_.Ident.ModelCode = kT70R4;
    options_.Ident.Uid = 0xABCDEF0123ull;
    options_.Ident.McuVersion = PackVersion(0, 55, 56);
    options_.Ident.FpgaVersion = PackVersion(0, 55, 22);
    options_.ServerType = 1;  // a VQ unit
    folder_.Write("Settings.ini",
                  "Interface=ETH\nIndex=0\nIP=192.168.1.100\nPort=5000\nTimeOut=10000\n");
    folder_.MakeFolder("data/Firmware");
  }

  // Runs the whole program with `input` typed by the operator.
  int Run(std::vector<const char*> args = {}, const std::string& input = "\n") {
    // The options are applied again at every Run, so a test may change options_ between two runs,
    // as the history test does with ServerType.
    model_.SetOptions(options_);
    sim::EthernetInstrument instrument(model_);
    std::string why;
    EXPECT_TRUE(instrument.Start("192.168.1.100", 5000, &why)) << why;
    // The recording platform is rooted at folder_ plus install_, which the program takes as its
    // own folder. The default input "\n" answers one prompt.
    platform_ = std::make_unique<RecordingPlatform>(folder_.Path() + install_, input);
    platform_->OnPause = onPause_;
    Program program(*platform_);
    // history_ is read at each Run, so setting it between runs affects only the later ones.
    program.HistoryFile = history_;
    args.insert(args.begin(), "vesk-updater");
    int status = RunProgram(program, static_cast<int>(args.size()), args.data());
    instrument.Stop();
    return status;
  }

  std::string Out() const { return platform_->OutText(); }
  // The output after the banner, the notes and the limits sentence.
  std::string RunOutput() const {
    // This marker closes the limits sentence. If it is absent, the whole console is returned so
    // that a comparison still shows everything.
    const std::string marker = "defined by the program.\n\n";
    std::string out = Out();
    size_t at = out.find(marker);
    return at == std::string::npos ? out : out.substr(at + marker.size());
  }

  // Where the program appends its run history; tests that check history set a path below folder_.
  std::optional<std::string> history_;
  // Called with the length of each wait the program makes, letting a test act at a chosen moment
  // of the run.
  std::function<void(std::chrono::milliseconds)> onPause_;
  std::string install_;  // the executable's folder below folder_, "/..."; empty: folder_ itself
  sim::InstrumentOptions options_;
  sim::InstrumentModel model_{test::RealTime()};
  TempFolder folder_;
  std::unique_ptr<RecordingPlatform> platform_;
};

// What the run does with the instrument's type, its versions, the limits
// file and the command line, before anything is written: the end of the
// console text (from the identity on), the exit status, and the commands
// the instrument received.
struct DecisionCase {
  const char* Name;
  std::optional<int32_t> ServerType;  // the answer to the server query; none: silent
  uint32_t Mcu;
  uint32_t Fpga;
  std::vector<const char*> Args;
  const char* LimitsFile;  // FirmwareUpdateLimit.csv; nullptr: none
  bool WithImage;          // a newer MCU image the run must not write
  int Status;
  // Compared with the very end of the console text, so earlier lines such as the banner need not
  // be spelled out.
  std::string Ending;
  std::vector<int32_t> Commands;  // empty: not compared
};

class EthernetRunDecisionTest : public EthernetRunTest,
                                public testing::WithParamInterface<DecisionCase> {};

// Every decision case must end before any flash write: no flash download, nothing on standard
// error, and the expected exit status and final sentence.
TEST_P(EthernetRunDecisionTest, EndsWithItsSentenceAndWritesNothing) {
  const DecisionCase& c = GetParam();
  // ServerType is optional, so std::nullopt makes the simulated instrument give no answer to the
  // server query.
  options_.ServerType = c.ServerType;
  options_.Ident.McuVersion = c.Mcu;
  options_.Ident.FpgaVersion = c.Fpga;
  if (c.LimitsFile != nullptr) folder_.Write("FirmwareUpdateLimit.csv", c.LimitsFile);
  // The image is 0.55.61, newer than the installed 0.55.56, so a refusal in these cases cannot
  // come from a missing image.
  if (c.WithImage) folder_.Write("data/Firmware/T70_R4_0.55.61.bin", Pattern(16384 + 300, 9));
  EXPECT_EQ(Run(c.Args), c.Status);
  const std::string out = Out();
  // This guard keeps substr from throwing on a console shorter than the expected ending.
  ASSERT_GE(out.size(), c.Ending.size()) << out;
  EXPECT_EQ(out.substr(out.size() - c.Ending.size()), c.Ending) << out;
  if (c.LimitsFile != nullptr) {
    EXPECT_EQ(out.find("not found"), std::string::npos) << "the file is read";
  }
  EXPECT_EQ(platform_->ErrText(), "");
  EXPECT_TRUE(model_.FlashDownloads().empty());
  if (!c.Commands.empty()) {
    EXPECT_EQ(model_.CommandIds(), c.Commands);
  }
}

// The identity block the run prints for an instrument of these versions.
std::string Identity(const char* mcu, const char* fpga) {
  // The leading and trailing blank lines let the block be joined directly with the sentence that
  // follows it.
  return std::string("\nDevice Model: T70_R4\nDevice UID: abcdef0123\nMCU firmware version: ") +
         mcu + "\nFPGA firmware version: " + fpga + "\n\n";
}

const std::string kKtRefused =
    "This device is KT type, which currently does not support firmware updates.\n\n"
    "Press Enter to end";
const std::vector<int32_t> kIdentifiedOnly = {1, 102, 5, 2};  // handshake, query, identity, close

// Refusals end with status 0, not an error. A limits file of "KT" with "all,all" lets the KT unit
// through to the image search, which ends with kResultNoImages. The same file with "none,none",
// saved with a byte-order mark and CR LF, still refuses. "nolimit" skips the refusal even for
// server type 2, and FPGA 0.53.20 ends the run with kResultFpgaTooOld.
INSTANTIATE_TEST_SUITE_P(
    Cases, EthernetRunDecisionTest,
    testing::Values(
        DecisionCase{"KtRefusedByTheBuiltInLimits",
                     0,
                     PackVersion(0, 55, 56),
                     PackVersion(0, 55, 22),
                     {},
                     nullptr,
                     true,
                     0,
                     Identity("0.55.56", "0.55.22") + kKtRefused,
                     kIdentifiedOnly},
        DecisionCase{"SilentServerRefusedAsVqzButStillIdentified",
                     std::nullopt,
                     PackVersion(0, 55, 56),
                     PackVersion(0, 55, 22),
                     {},
                     nullptr,
                     true,
                     0,
                     Identity("0.55.56", "0.55.22") +
                         "This device is VQZ type(-1000), which currently does not support "
                         "firmware updates.\n\nPress Enter to end",
                     {}},
        DecisionCase{"VqOutsideThePermittedCluster",
                     1,
                     PackVersion(0, 55, 57),
                     PackVersion(0, 55, 22),
                     {},
                     nullptr,
                     true,
                     0,
                     Identity("0.55.57", "0.55.22") +
                         "This device is VQ type, but its current firmware combination is not "
                         "within the permitted update cluster. Therefore, firmware updates are "
                         "temporarily unsupported.\n\nPress Enter to end",
                     kIdentifiedOnly},
        DecisionCase{"LimitsFileDecidesInsteadOfTheBuiltInTable",
                     0,
                     PackVersion(0, 55, 56),
                     PackVersion(0, 55, 22),
                     {},
                     "KT\nall,all\n",
                     false,
                     kResultNoImages,
                     "No MCU, FPGA and GNSS firmware is available\n\nPress Enter to end",
                     {}},
        // UTF-8 with a byte-order mark and CR LF line ends, as a Windows editor saves it.
        DecisionCase{"LimitsFileSavedByAWindowsEditorStillBlocksKt",
                     0,
                     PackVersion(0, 55, 56),
                     PackVersion(0, 55, 22),
                     {},
                     "\xEF\xBB\xBFKT\r\nnone,none\r\n",
                     true,
                     0,
                     Identity("0.55.56", "0.55.22") + kKtRefused,
                     kIdentifiedOnly},
        DecisionCase{"NoLimitSkipsEveryRefusal",
                     2,
                     PackVersion(0, 55, 56),
                     PackVersion(0, 55, 22),
                     {"nolimit"},
                     nullptr,
                     false,
                     kResultNoImages,
                     "No MCU, FPGA and GNSS firmware is available\n\nPress Enter to end",
                     {}},
        DecisionCase{"TooOldFirmwareEndsTheRun",
                     1,
                     PackVersion(0, 55, 10),
                     PackVersion(0, 53, 20),
                     {},
                     nullptr,
                     true,
                     kResultFpgaTooOld,
                     Identity("0.55.10", "0.53.20") +
                         "FPGA Firmware is too old to update\n\nPress Enter to end",
                     kIdentifiedOnly}),
    [](const testing::TestParamInfo<DecisionCase>& info) { return info.param.Name; });

// The same files are installed once in folder_ itself and once in a subfolder whose name has
// spaces and dots. Everything after the limits sentence must match between the two runs, and both
// runs must write the same MCU application.
TEST_F(EthernetRunTest, UpdaterUnpackedInAVersionedFolderPlansAndWritesTheSame) {
  // MCU image newer than installed; FPGA image equal to the installed one.
  const std::vector<uint8_t> mcu = Pattern(16384 + 300, 9);
  std::vector<std::string> runs;
  for (const std::string install : {"", "/VESK FirmwareUpdater 1.0.0"}) {
    SCOPED_TRACE(install);
    install_ = install;
    // install_ begins with "/", which is dropped here so that folder_.Write receives a relative
    // path such as "VESK FirmwareUpdater 1.0.0/".
    const std::string exe = install.empty() ? "" : install.substr(1) + "/";
    folder_.Write(exe + "Settings.ini",
                  "Interface=ETH\nIndex=0\nIP=192.168.1.100\nPort=5000\nTimeOut=10000\n");
    folder_.Write(exe + "data/Firmware/T70_R4_0.55.61.bin", mcu);
    folder_.Write(exe + "data/Firmware/T70_R4_0.55.22.jic", Pattern(4194464 + 500, 2));
    // There is no GNSS image, so each run ends with kResultNoGnssImage after the MCU write.
    EXPECT_EQ(Run(), kResultNoGnssImage);
    runs.push_back(RunOutput());
  }
  EXPECT_EQ(runs[1], runs[0]);
  EXPECT_NE(runs[0].find("New MCU firmware version: 0.55.61\n\nPress Enter to update"),
            std::string::npos)
      << runs[0];
  EXPECT_EQ(runs[0].find("FPGA firmware update"), std::string::npos) << "equal: not planned";
  const auto downloads = model_.FlashDownloads();
  // Two downloads in total, one per loop pass, because model_ is shared by both runs.
  ASSERT_EQ(downloads.size(), 2u);
  EXPECT_EQ(downloads[1].Written(), downloads[0].Written());
  // No FPGA write started, because the .jic image carries the installed version.
  EXPECT_EQ(model_.FpgaStarts(), 0);
}

// Only a GNSS image is present, so the prompt follows the identity block's blank line directly.
// The run ends with kResultNoMcuFpgaImage after the GNSS write.
TEST_F(EthernetRunTest, GnssOnlyPromptHasNoEmptyLineBeforeIt) {
  folder_.Write("data/Firmware/GNSS_1.14.bin", Pattern(500, 3));
  EXPECT_EQ(Run(), kResultNoMcuFpgaImage);
  EXPECT_NE(Out().find("FPGA firmware version: 0.55.22\n\nPress Enter to try updating GNSS "
                       "firmware\nReady to update GNSS firmware, please wait...\n"),
            std::string::npos);
  // Here the whole 500-byte file is expected as the body, while in the full update the first 10240
  // bytes of the file are not.
  EXPECT_EQ(model_.GnssBody(), Pattern(500, 3));
  EXPECT_NE(Out().find("GNSS firmware update completed\n\nNo MCU and FPGA firmware is "
                       "available\n\nPress Enter to end"),
            std::string::npos);
}

// Each of the three components is written, and each component's received bytes are checked against
// its file.
TEST_F(EthernetRunTest, FullUpdateWritesEveryImageByteForByte) {
  const std::vector<uint8_t> mcu = Pattern(16384 + 1000, 1);
  const std::vector<uint8_t> fpga = Pattern(1000000, 2);
  const std::vector<uint8_t> gnss = Pattern(10240 + 400, 5);
  folder_.Write("data/Firmware/T70_R4_0.55.61.bin", mcu);
  folder_.Write("data/Firmware/T70_R4_0.55.30.rpd", fpga);
  folder_.Write("data/Firmware/GNSS_2.1.bin", gnss);

  EXPECT_EQ(Run(), 0);
  EXPECT_NE(Out().find("New MCU firmware version: 0.55.61\n"
                       "New FPGA firmware version: 0.55.30\n"
                       "\n"
                       "Press Enter to update firmware\n"),
            std::string::npos);
  // MCU, then GNSS (the new MCU image speaks to the receiver), then FPGA.
  for (const char* outcome : {"MCU firmware update completed\n\nReady to update GNSS",
                              "GNSS firmware update completed\n\nReady to update FPGA",
                              "FPGA firmware update completed\n\nPress Enter to end"}) {
    EXPECT_NE(Out().find(outcome), std::string::npos) << outcome;
  }

  // The MCU application is everything after the embedded 16 KiB boot image.
  const std::vector<uint8_t> application(mcu.begin() + 16384, mcu.end());
  auto downloads = model_.FlashDownloads();
  ASSERT_EQ(downloads.size(), 1u);
  // For a 17384-byte file the application is its last 1000 bytes; both the region announced and
  // the bytes written must be exactly those.
  EXPECT_EQ(downloads[0].Region, application);
  EXPECT_EQ(downloads[0].Written(), application);
  EXPECT_TRUE(downloads[0].Finished);

  std::vector<uint8_t> image = fpga;
  // The FPGA flash is expected to hold the image followed by 0xFF up to kFpgaImageSize, with
  // exactly one start and one end of the FPGA procedure.
  image.resize(kFpgaImageSize, 0xFF);
  EXPECT_EQ(model_.FpgaImage(), image);
  EXPECT_EQ(model_.FpgaStarts(), 1);
  EXPECT_EQ(model_.FpgaEnds(), 1);

  EXPECT_EQ(model_.GnssBody(), std::vector<uint8_t>(gnss.begin() + 10240, gnss.end()));
  EXPECT_EQ(model_.GnssFlags(), (std::vector<uint8_t>{1, 1, 2}));
}

// The simulated instrument refuses every command-23 block, and the run must end with
// kResultFpgaFailed and print no completion line.
TEST_F(EthernetRunTest, FailingFpgaIsReportedNeverAsSuccess) {
  folder_.Write("data/Firmware/T70_R4_0.55.30.rpd", Pattern(1000, 2));
  options_.Faults[23].Status = -5;  // every data block refused
  EXPECT_EQ(Run(), kResultFpgaFailed);
  EXPECT_EQ(Out().find("FPGA firmware update completed"), std::string::npos);
  EXPECT_NE(Out().find("\n\nFPGA firmware update failed: -8\nPlease reconnect the data cable of "
                       "the device and restart Updater.\n\nFPGA firmware update failed.\n\n"),
            std::string::npos)
      << Out();
}

// The SHA-256 as the system's own tool computes it.
std::string Sha256Sum(const std::string& path) {
  std::string command = "sha256sum '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  // The buffer is zeroed and holds 64 hexadecimal digits plus the terminator. A missing pipe or a
  // short read yields the empty string.
  char text[65] = {};
  if (pipe == nullptr || fread(text, 1, 64, pipe) != 64) text[0] = 0;
  if (pipe != nullptr) pclose(pipe);
  return text;
}

// Two runs against one history file: a KT refusal that still reached the instrument, then an MCU
// write. The third getline must fail, so the file holds exactly two lines.
TEST_F(EthernetRunTest, EachRunThatReachedTheInstrumentAppendsOneHistoryLine) {
  history_ = folder_.Path() + "/state/vesk-updater/history.jsonl";
  const std::string mcu =
      folder_.Write("data/Firmware/T70_R4_0.55.61.bin", Pattern(16384 + 300, 9));
  options_.ServerType = 0;
  EXPECT_EQ(Run(), 0);  // refused: KT
  options_.ServerType = 1;
  // -10025 is the status of a run that wrote the MCU and found neither an FPGA nor a GNSS image.
  EXPECT_EQ(Run(), -10025);  // MCU written; no FPGA and no GNSS image

  std::istringstream lines(test::ReadWholeFile(*history_));
  std::string first, second, extra;
  ASSERT_TRUE(std::getline(lines, first));
  ASSERT_TRUE(std::getline(lines, second));
  EXPECT_FALSE(std::getline(lines, extra));
  auto refused = nlohmann::json::parse(first);
  EXPECT_EQ(refused["link"], "ETH");
  EXPECT_EQ(refused["uid"], "abcdef0123");
  EXPECT_EQ(refused["model"], "T70_R4");
  EXPECT_EQ(refused["mcu_version_before"], "0.55.56");
  EXPECT_EQ(refused["fpga_version_before"], "0.55.22");
  // A refused run names the instrument and its versions before the run but lists no component.
  EXPECT_TRUE(refused["components"].empty());
  EXPECT_EQ(refused["result"], 0);
  auto updated = nlohmann::json::parse(second);
  ASSERT_EQ(updated["components"].size(), 1u);
  EXPECT_EQ(updated["components"][0]["component"], "MCU");
  EXPECT_EQ(updated["components"][0]["image"], "T70_R4_0.55.61.bin");
  // The recorded hash must match the one sha256sum computes from the same file.
  EXPECT_EQ(updated["components"][0]["sha256"], Sha256Sum(mcu));
  EXPECT_EQ(updated["components"][0]["result"], 0);
  EXPECT_EQ(updated["result"], -10025);
}

// A plain file named "blocker" stands where a history folder would have to be created. The second
// run must print the same console as the first and add exactly one line on standard error.
TEST_F(EthernetRunTest, UnwritableHistoryCostsOneErrorLineAndChangesNothingElse) {
  options_.ServerType = 0;
  EXPECT_EQ(Run(), 0);
  const std::string expected = Out();
  folder_.Write("blocker", "a file where the history folder would be");
  history_ = folder_.Path() + "/blocker/vesk-updater/history.jsonl";
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Out(), expected);
  const std::string err = platform_->ErrText();
  EXPECT_EQ(err.rfind("Run history not written to " + *history_ + ": ", 0), 0u);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST_F(EthernetRunTest, HistoryHashesTheImageAsSentEvenWhenTheFileChangesDuringTheUpdate) {
  history_ = folder_.Path() + "/state/vesk-updater/history.jsonl";
  const std::vector<uint8_t> image = Pattern(16384 + 300, 9);
  const std::string mcu = folder_.Write("data/Firmware/T70_R4_0.55.61.bin", image);
  // The hash is taken before the run, from the bytes the instrument is about to receive.
  const std::string sentHash = Sha256Sum(mcu);
  // A copy still running rewrites the file while the instrument restarts.
  onPause_ = [&](std::chrono::milliseconds wait) {
    if (wait == std::chrono::milliseconds(1500))
      folder_.Write("data/Firmware/T70_R4_0.55.61.bin", "");
  };
  // Although the file is emptied during the run, the instrument still gets the original
  // application and the history keeps the hash of what was sent.
  EXPECT_EQ(Run(), -10025);
  ASSERT_EQ(model_.FlashDownloads().size(), 1u);
  EXPECT_EQ(model_.FlashDownloads()[0].Written(),
            std::vector<uint8_t>(image.begin() + 16384, image.end()));
  auto line = nlohmann::json::parse(test::ReadWholeFile(*history_));
  EXPECT_EQ(line["components"][0]["sha256"], sentHash);
  EXPECT_NE(Sha256Sum(mcu), sentHash) << "the file on disk is another one by now";
}

// The history path is a symbolic link to another file. The run must leave that file's contents as
// they were and print this exact message on standard error.
TEST_F(EthernetRunTest, HistoryReachedThroughASymbolicLinkIsNotWritten) {
  const std::string target = folder_.Write("protected.conf", "keep\n");
  folder_.MakeFolder("state/vesk-updater");
  history_ = folder_.Path() + "/state/vesk-updater/history.jsonl";
  std::filesystem::create_symlink(target, *history_);
  options_.ServerType = 0;
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(test::ReadWholeFile(target), "keep\n");
  EXPECT_EQ(platform_->ErrText(),
            "Run history not written to " + *history_ + ": it is a symbolic link\n");
}

}  // namespace
}  // namespace vesk
