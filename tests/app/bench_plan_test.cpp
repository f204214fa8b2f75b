// Before anything is written: --plan names every image (and, over Ethernet,
// the server files) and writes nothing; data/SHA256SUMS lets a run go
// unchanged when every digest is right and writes nothing when one is not;
// --list and --index find the USB instruments as the index counts them.

#include <gtest/gtest.h>

#include "bench_run_fixture.h"

namespace vesk {
namespace {

using test::BenchRun;
using test::kController;
using test::kControllerName;
using test::kControllerSha;
using test::kFpgaName;
using test::kFpgaSha;
using test::kGnssName;
using test::kGnssSha;
using test::kMcuName;
using test::kMcuSha;

// The banner the simulated instrument's identity produces, exactly as the run prints it. Every
// plan case expects its output to continue from here, so the installed versions are printed before
// the planning line.
const char kInstalled[] =
    "Device Model: T70_R4\n"
    "Device UID: abcdef0123\n"
    "MCU firmware version: 0.55.56\n"
    "FPGA firmware version: 0.55.22\n"
    "\n"
    "New MCU firmware version: 0.55.61\n";

// The plan's lines for the images, the same over either link.
const std::string kImageLines =
    "MCU: write data/Firmware/T70_R4_0.55.61.bin, version 0.55.61, 17384 bytes, SHA-256 "
    "0da248e88f707b14380b240d38ca3956ccec5c2ffbf64a73ca3d3156411eb5bb, not checked (no "
    "data/SHA256SUMS)\n"
    "FPGA: keep the installed version 0.55.22 (data/Firmware/T70_R4_0.55.22.rpd)\n"
    "GNSS: offer data/Firmware/GNSS_2.1.bin, version 2.1, 10640 bytes, SHA-256 "
    "8d223fd22dda424d6fde4c805d52c41029fab00735d91167c116463f73254a63, not checked (no "
    "data/SHA256SUMS); the receiver decides\n";

// One link to plan over, with the text the plan's output must end with.
struct PlanCase {
  const char* Link;
  std::string Tail;  // after the installed versions and the planning line
};

// gtest prints a parameter through this overload in failure messages; only the link is shown, not
// the long expected tail.
void PrintTo(const PlanCase& c, std::ostream* out) { *out << c.Link; }

class PlanTest : public BenchRun, public testing::WithParamInterface<PlanCase> {};

// The MCU line's 17384 bytes are the 16384 + 1000 of the image's pattern, and the GNSS line's
// 10640 bytes are 10240 + 400. The FPGA image is written under the installed version's name, so
// the plan keeps it rather than offering a write.
TEST_P(PlanTest, NamesEveryImageWithItsDigestAndWritesNothing) {
  const PlanCase& c = GetParam();
  options_.StageStatus = 1;  // the instrument would need the install script first
  folder_.Write(std::string("data/Firmware/") + kMcuName, test::kMcu);
  folder_.Write("data/Firmware/T70_R4_0.55.22.rpd", test::kFpga);  // installed already
  folder_.Write(std::string("data/Firmware/") + kGnssName, test::kGnss);
  // The controller image matters only over USB; the ETH tail says there is no controller step.
  WriteControllerImage();
  // The server line of the ETH plan names three of these four files. IAP_BOOT_RBK.bin is written
  // but not named in it.
  for (const char* file :
       {"data/KT/ZIVidize.zip", "data/KT/TempVersion/ETH_server_Temp",
        "data/KT/TempVersion/install_rirazid_lib.sh", "data/KT/TempVersion/IAP_BOOT_RBK.bin"}) {
    folder_.Write(file, test::Pattern(300, 9));
  }

  // With no data/SHA256SUMS written, every image line reads "not checked".
  EXPECT_EQ(Run(c.Link, {"--plan"}), 0);
  const std::string out = Out();
  const std::string expected = std::string(kInstalled) + c.Tail;
  // The size check comes first, so the substr below cannot start past the end of a short output.
  // It also shows the output's tail when it fails.
  ASSERT_GE(out.size(), expected.size()) << OutTail();
  // Only the tail is compared, so whatever the run prints before the identity does not matter
  // here.
  EXPECT_EQ(out.substr(out.size() - expected.size()), expected) << OutTail();
  EXPECT_EQ(Err(), "");

  // The instrument was asked who it is and what it needs, nothing more.
  EXPECT_EQ(ChangingCommands(), std::vector<int32_t>{});
  // Nothing may reach the flash, the server or the controller under --plan, even though images for
  // each of them are present.
  EXPECT_TRUE(model_.FlashDownloads().empty());
  EXPECT_TRUE(model_.ServerPackages().empty());
  EXPECT_TRUE(controllerWritten_.empty());
}

// The third argument names each instance after its link, giving
// PlanTest.NamesEveryImageWithItsDigestAndWritesNothing/ETH and /USB. Over USB the controller's
// installed version and type come before the plan, and limits are reported as not applied rather
// than permitted.
INSTANTIATE_TEST_SUITE_P(
    Links, PlanTest,
    testing::Values(
        PlanCase{"ETH", "\nUpdate plan (nothing is written):\nLimits: permitted\n" + kImageLines +
                            "Server: send data/KT/TempVersion/ETH_server_Temp, "
                            "data/KT/TempVersion/install_rirazid_lib.sh, data/KT/ZIVidize.zip\n"
                            "FX3 driver: no controller step over Ethernet\n"},
        PlanCase{"USB",
                 "FX3 driver version: 0.55.61\nFX3 driver type: vesk\n"
                 "\nUpdate plan (nothing is written):\nLimits: not applied\n" +
                     kImageLines +
                     "FX3 driver: write data/Firmware/FX3_vesk_0.55.62.img, version "
                     "0.55.62 (vesk) over 0.55.61 (vesk), 12024 bytes, SHA-256 "
                     "1a7c6119cfb4845f58b6fbcc07c7bdbdcf8330065cfc073298bec5fe1ec0312c, "
                     "not checked (no data/SHA256SUMS)\n"}),
    [](const testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.Link); });

// data/SHA256SUMS as sha256sum writes it for the images of the run.
std::string Line(const std::string& sha, const std::string& name) {
  // Paths in the list are relative to the data folder, hence "Firmware/" and no "data/". The two
  // spaces are the separator the run accepts.
  return sha + "  Firmware/" + name + "\n";
}
// A well-formed 64-digit digest that none of the images here has, so a line carrying it is a
// mismatch rather than a malformed line.
const std::string kWrongSha = std::string(64, '0');

// A manifest that refuses the run, with the error lines it must cause. Each of these lines has
// %LIST% where the manifest's full path goes.
struct ManifestCase {
  const char* Name;
  std::string List;
  std::vector<std::string> ErrLines;  // what follows the folder in each line
};

void PrintTo(const ManifestCase& c, std::ostream* out) { *out << c.Name; }

class ManifestTest : public BenchRun, public testing::WithParamInterface<ManifestCase> {};

// With the refusal coming before the Enter prompt, the single "\n" on standard input is consumed
// only by the closing prompt.
TEST_P(ManifestTest, RefusesBeforeTheEnterPromptAndWritesNothing) {
  const ManifestCase& c = GetParam();
  WriteImages();
  folder_.Write("data/SHA256SUMS", c.List);
  EXPECT_EQ(Run("ETH", {}, "\n"), kResultManifestRefused);
  std::string expected;
  for (std::string line : c.ErrLines) {
    // Every ErrLines entry must contain %LIST%. Its 6 characters are replaced by the manifest's
    // path in the temporary folder, since only the folder is known at run time.
    const size_t list = line.find("%LIST%");
    line.replace(list, 6, folder_.Path() + "/data/SHA256SUMS");
    // Each line starts with "File " and the folder, so ErrLines holds only what follows the
    // folder.
    expected += "File " + folder_.Path() + line + "\n";
  }
  EXPECT_EQ(Err(), expected);
  const std::string out = Out();
  // The refusal must come before the update prompt, so the operator is never asked to confirm a
  // run that will not happen.
  EXPECT_EQ(out.find("Press Enter to update"), std::string::npos) << OutTail();
  const std::string end =
      "A file failed the check against data/SHA256SUMS; nothing more was written.\n\n"
      "Press Enter to end";
  ASSERT_GE(out.size(), end.size());
  EXPECT_EQ(out.substr(out.size() - end.size()), end);
  // No command that changes the instrument was sent, not even for images whose digests were right.
  EXPECT_EQ(ChangingCommands(), std::vector<int32_t>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestTest,
    testing::Values(
        ManifestCase{
            "OneWrongDigest",
            Line(kWrongSha, kMcuName) + Line(kFpgaSha, kFpgaName) + Line(kGnssSha, kGnssName),
            {"/data/Firmware/T70_R4_0.55.61.bin has SHA-256 " + std::string(kMcuSha) + ", but " +
             "%LIST% lists " + kWrongSha + "; not sent"}},
        ManifestCase{"OneMissingEntry",
                     Line(kMcuSha, kMcuName) + Line(kGnssSha, kGnssName),
                     {"/data/Firmware/T70_R4_0.55.30.rpd has SHA-256 " + std::string(kFpgaSha) +
                      ", and %LIST% does not list it; not sent"}},
        // Every planned image is checked: each failing one has its line.
        ManifestCase{"EveryFailingImageHasItsLine",
                     Line(kFpgaSha, kMcuName),
                     {"/data/Firmware/T70_R4_0.55.61.bin has SHA-256 " + std::string(kMcuSha) +
                          ", but %LIST% lists " + kFpgaSha + "; not sent",
                      "/data/Firmware/T70_R4_0.55.30.rpd has SHA-256 " + std::string(kFpgaSha) +
                          ", and %LIST% does not list it; not sent",
                      "/data/Firmware/GNSS_2.1.bin has SHA-256 " + std::string(kGnssSha) +
                          ", and %LIST% does not list it; not sent"}}),
    [](const testing::TestParamInfo<ManifestCase>& info) { return std::string(info.param.Name); });

// The first run has no manifest and records what a plain run prints and sends. The second, with
// every digest right, must match it.
TEST_F(BenchRun, ManifestWithEveryDigestRightChangesNothing) {
  WriteImages();
  // model_ keeps what it received across runs. Its commands and first flash download are taken now
  // as the baseline.
  EXPECT_EQ(Run("ETH", {}, "\n"), kResultOk);
  const std::string out = Out();
  const std::vector<int32_t> commands = model_.CommandIds();
  // at(0) throws rather than reading past the end if the first run made no flash download.
  const std::vector<uint8_t> written = model_.FlashDownloads().at(0).Written();

  folder_.Write("data/SHA256SUMS",
                Line(kMcuSha, kMcuName) + Line(kFpgaSha, kFpgaName) + Line(kGnssSha, kGnssName));
  EXPECT_EQ(Run("ETH", {}, "\n"), kResultOk);
  // A manifest that passes adds no line to standard output.
  EXPECT_EQ(Out(), out);
  EXPECT_EQ(Err(), "");
  // The second run sent the very same commands and bytes as the first.
  const std::vector<int32_t> all = model_.CommandIds();
  // The model's command list holds both runs, so the second run's commands are the second half.
  ASSERT_EQ(all.size(), 2 * commands.size());
  EXPECT_EQ(
      std::vector<int32_t>(all.begin() + static_cast<std::ptrdiff_t>(commands.size()), all.end()),
      commands);
  ASSERT_EQ(model_.FlashDownloads().size(), 2u);
  EXPECT_EQ(model_.FlashDownloads()[1].Written(), written);
}

// --plan exits 0 even when the manifest would refuse the run and the controller image is missing.
// The problems appear only in the plan's text and in the report.
TEST_F(BenchRun, PlanEndsWithZeroWhateverItHolds) {
  WriteImages();
  // An MCU image the list does not match, and no controller image.
  folder_.Write("data/SHA256SUMS",
                Line(kWrongSha, kMcuName) + Line(kFpgaSha, kFpgaName) + Line(kGnssSha, kGnssName));
  const std::string path = folder_.Path() + "/plan.json";
  // The report's "action" is "none" under --plan, and the manifest state is reported as "differs".
  EXPECT_EQ(Run("USB", {"--plan", "--report", path.c_str()}), 0) << OutTail();
  EXPECT_NE(Out().find("MCU: write data/Firmware/T70_R4_0.55.61.bin, version 0.55.61, 17384 "
                       "bytes, SHA-256 " +
                       std::string(kMcuSha) + ", differs from data/SHA256SUMS\n"),
            std::string::npos)
      << OutTail();
  EXPECT_NE(Out().find("FX3 driver: no vesk image\n"), std::string::npos) << OutTail();
  const std::string report = test::ReadWholeFile(path);
  for (const char* text :
       {"\"action\": \"none\"", "\"manifest\": \"differs\"", "\"exit_status\": 0"}) {
    EXPECT_NE(report.find(text), std::string::npos) << text << "\n" << report;
  }
  EXPECT_EQ(ChangingCommands(), std::vector<int32_t>{});
}

// The file passes the check before the prompt but changes before the MCU procedure reads it. The
// refusal must come from the digest of the bytes actually read.
TEST_F(BenchRun, ImageChangedAfterTheCheckIsRefusedOnTheBytesTheProcedureRead) {
  WriteImages();
  folder_.Write("data/SHA256SUMS",
                Line(kMcuSha, kMcuName) + Line(kFpgaSha, kFpgaName) + Line(kGnssSha, kGnssName));
  // After the prompt, before the MCU procedure reads its file, the file changes.
  std::vector<uint8_t> changed = test::kMcu;
  // Flipping every bit of the last byte keeps the size the same but changes the digest.
  changed.back() ^= 0xFF;
  bool done = false;
  // The fixture calls onPause_ when the run pauses. The done flag makes the file change only at
  // the first pause, so later pauses do not rewrite it.
  onPause_ = [&](std::chrono::milliseconds) {
    if (done) return;
    done = true;
    folder_.Write(std::string("data/Firmware/") + kMcuName, changed);
  };
  EXPECT_EQ(Run("ETH", {"--yes"}), kResultManifestRefused) << OutTail();
  EXPECT_TRUE(done);
  // Refused once, not retried, and nothing else was written after it.
  const std::string out = Out();
  // The MCU and FPGA steps both report the same failure code, and the run ends with the manifest
  // sentence. Neither step is attempted again.
  EXPECT_NE(out.find("Ready to update MCU firmware, please wait...\n"
                     "MCU firmware update failed: -10033\n\n"
                     "FPGA firmware update failed: -10033\n\n"
                     "A file failed the check against data/SHA256SUMS; nothing more was "
                     "written.\n\n"),
            std::string::npos)
      << OutTail();
  EXPECT_EQ(out.find("Ready to update GNSS"), std::string::npos);
  // The FPGA failure above is reported without the FPGA procedure's "Ready" line, so its work was
  // never started.
  EXPECT_EQ(out.find("Ready to update FPGA firmware, please wait"), std::string::npos);
  EXPECT_NE(Err().find(kMcuName + std::string(" has SHA-256 ")), std::string::npos) << Err();
  // Since no changing command went out, the MCU refusal came before anything was sent.
  EXPECT_EQ(ChangingCommands(), std::vector<int32_t>{});
}

TEST_F(BenchRun, MalformedManifestLineIsNamedAndNothingIsReached) {
  WriteImages();
  // The second line has a single space between digest and path, which makes it malformed rather
  // than a mismatch.
  folder_.Write("data/SHA256SUMS", Line(kMcuSha, kMcuName) + kFpgaSha + " Firmware/x.rpd\n");
  EXPECT_EQ(Run("ETH", {"--yes"}), kResultManifestRefused);
  // The message names the manifest line by its 1-based number, here 2.
  EXPECT_EQ(Err(), folder_.Path() +
                       "/data/SHA256SUMS line 2 is malformed: it is not a 64-digit SHA-256 "
                       "digest, two spaces (or a space and \"*\") and a path; nothing is "
                       "written\n");
  // The manifest is read before any connection: the instrument was never reached.
  EXPECT_EQ(model_.Connections(), 0);
  EXPECT_NE(Out().find("A file failed the check against data/SHA256SUMS"), std::string::npos);
}

TEST_F(BenchRun, ServerFileTheManifestDoesNotListSendsNoPackage) {
  WriteImages();
  std::string list =
      Line(kMcuSha, kMcuName) + Line(kFpgaSha, kFpgaName) + Line(kGnssSha, kGnssName);
  // Every server file gets the same 300 bytes, so one digest stands for all of them.
  const std::vector<uint8_t> file = test::Pattern(300, 9);
  // sha256sum of the 300 bytes every server file holds here.
  const std::string fileSha = "c51a8da20440fb562e2acf718ddead2955a5bac0cdaab0497832cef471e76167";
  for (const char* name :
       {"KT/ZIVidize.zip", "KT/TempVersion/ETH_server_Temp",
        "KT/TempVersion/install_rirazid_lib.sh", "KT/TempVersion/IAP_BOOT_RBK.bin"}) {
    folder_.Write(std::string("data/") + name, file);
    // The list names the temporary server's files, not the server package.
    if (std::string(name).find("TempVersion") != std::string::npos) {
      list += fileSha + "  " + name + "\n";
    }
  }
  folder_.Write("data/SHA256SUMS", list);
  EXPECT_EQ(Run("ETH", {"--yes"}), kResultManifestRefused);
  EXPECT_EQ(Err(), "File " + folder_.Path() + "/data/KT/ZIVidize.zip has SHA-256 " + fileSha +
                       ", and " + folder_.Path() + "/data/SHA256SUMS does not list it; not sent\n");
  EXPECT_TRUE(model_.ServerPackages().empty());
  EXPECT_EQ(ChangingCommands(), std::vector<int32_t>{});
  // The server files are checked before the instrument's identity is printed.
  EXPECT_EQ(Out().find("Device Model"), std::string::npos) << "the run ends before the identity";
}

// The server files are all listed, and the desktop package, newer than the installed version, is
// not.
TEST_F(BenchRun, DesktopPackageTheManifestDoesNotListIsNotSent) {
  WriteImages();
  // A desktop package installed at an older version makes the newer file in data/VQ one the run
  // wants to send.
  options_.InstalledPackage = "DeskView4_1.2.0";
  const std::vector<uint8_t> file = test::Pattern(300, 9);
  const std::string fileSha = "c51a8da20440fb562e2acf718ddead2955a5bac0cdaab0497832cef471e76167";
  std::string list =
      Line(kMcuSha, kMcuName) + Line(kFpgaSha, kFpgaName) + Line(kGnssSha, kGnssName);
  for (const char* name :
       {"KT/ZIVidize.zip", "KT/TempVersion/ETH_server_Temp",
        "KT/TempVersion/install_rirazid_lib.sh", "KT/TempVersion/IAP_BOOT_RBK.bin"}) {
    folder_.Write(std::string("data/") + name, file);
    list += fileSha + "  " + name + "\n";
  }
  folder_.Write("data/VQ/DeskView4_1.3.0.zip", file);  // newer, and not listed
  folder_.Write("data/SHA256SUMS", list);
  EXPECT_EQ(Run("ETH", {"--yes"}), kResultManifestRefused);
  // The server package went out before the desktop package was read; then
  // nothing more.
  EXPECT_EQ(model_.ServerPackages().size(), 1u);
  EXPECT_TRUE(model_.DesktopPackages().empty());
  EXPECT_TRUE(model_.FlashDownloads().empty());
  EXPECT_EQ(Err(), "File " + folder_.Path() + "/data/VQ/DeskView4_1.3.0.zip has SHA-256 " +
                       fileSha + ", and " + folder_.Path() +
                       "/data/SHA256SUMS does not list it; not sent\n");
}

// All component images match. Only the controller line is wrong, so the refusal waits until the
// controller step reads its image, after the components were written.
TEST_F(BenchRun, ControllerImageIsCheckedWhenReadBeforeAnyByteIsSent) {
  WriteImages();
  WriteControllerImage();
  folder_.Write("data/SHA256SUMS", Line(kMcuSha, kMcuName) + Line(kFpgaSha, kFpgaName) +
                                       Line(kGnssSha, kGnssName) +
                                       Line(kWrongSha, kControllerName));
  EXPECT_EQ(Run("USB", {}, "\n"), kResultManifestRefused);
  // The components went through; the controller image was refused once read.
  EXPECT_EQ(model_.FlashDownloads().size(), 1u);
  EXPECT_TRUE(controllerWritten_.empty());
  EXPECT_EQ(Err(), "File " + folder_.Path() + "/data/Firmware/FX3_vesk_0.55.62.img has SHA-256 " +
                       kControllerSha + ", but " + folder_.Path() + "/data/SHA256SUMS lists " +
                       kWrongSha + "; not sent\n");
  const std::string out = Out();
  // The controller step began, since its type was announced, but printed no success line.
  EXPECT_NE(out.find("The type of fx3 driver to be updated: vesk\n\n"), std::string::npos)
      << OutTail();
  EXPECT_NE(out.find("A file failed the check against data/SHA256SUMS; nothing more was "
                     "written.\n\nPress Enter to end"),
            std::string::npos)
      << OutTail();
  EXPECT_EQ(out.find("FX3 driver has been updated"), std::string::npos);
}

// Two more USB devices join the fixture's instrument: an instrument on ports 3.1 and a device of
// the same vendor id with another product id. The listing shows only instruments.
TEST_F(BenchRun, ListShowsEachUsbInstrumentAsTheIndexCountsIt) {
  sim::InstrumentOptions second;
  second.Ident.Uid = 0x5555;
  second.Ident.ModelCode = 56;  // T90_R5
  second.Ident.McuVersion = PackVersion(0, 55, 60);
  second.Ident.FpgaVersion = PackVersion(0, 55, 30);
  sim::InstrumentModel cypress(test::RealTime(), second);
  // A model with default options, used only to catch any command sent to the device at address 5.
  sim::InstrumentModel stranger{test::RealTime()};
  UsbDeviceEntry cypressEntry{1, 6, 0x04B4, 0x00F1};  // Cypress's own controller firmware
  cypressEntry.PortNumbers = {3, 1};
  cypressEntry.PortCount = 2;
  // Each entry pairs the device's place and ids with the simulated model that answers for it.
  moreUsb_ = {{cypressEntry, &cypress}, {UsbDeviceEntry{1, 5, 0x04B4, 0x6001}, &stranger}};

  EXPECT_EQ(Run("USB", {"--list"}), 0);
  // Index 0 is the fixture's own instrument. The bus is printed as three digits, the port path
  // joins the first PortCount port numbers with dots, and the uid 0x5555 prints as 5555.
  EXPECT_EQ(Out(),
            "USB index=0 bus=001 port=2 id=04b4:00f0 fx3=0.55.61 fx3-type=vesk model=T70_R4 "
            "uid=abcdef0123 mcu=0.55.56 fpga=0.55.22\n"
            "USB index=1 bus=001 port=3.1 id=04b4:00f1 fx3=0.55.61 fx3-type=cypress "
            "model=T90_R5 uid=5555 mcu=0.55.60 fpga=0.55.30\n");
  EXPECT_EQ(Err(), "");
  // Another device of the controller's vendor is not even opened.
  for (const UsbDeviceEntry& opened : opened_) EXPECT_NE(opened.Address, 5);
  // Listing only reads: none of the three models received a command that changes an instrument.
  for (const sim::InstrumentModel* model : {&model_, &cypress, &stranger}) {
    for (int32_t id : model->CommandIds()) EXPECT_EQ(test::kChangingCommands.count(id), 0u) << id;
  }
  // The device at address 5 was never opened, so it also received no command.
  EXPECT_TRUE(stranger.CommandIds().empty());
}

TEST_F(BenchRun, ListWithoutInstrumentsSaysSo) {
  // With no USB device attached, the listing prints one sentence and still exits 0.
  attachUsb_ = false;
  EXPECT_EQ(Run("USB", {"--list"}), 0);
  EXPECT_EQ(Out(), "No instruments found.\n");
}

TEST_F(BenchRun, IndexSelectsTheUsbInstrumentForOneRun) {
  // A copy of the fixture's options, so the second instrument differs only by its uid, which is
  // what tells the two runs apart.
  sim::InstrumentOptions second = options_;
  second.Ident.Uid = 0x5555;
  sim::InstrumentModel other(test::RealTime(), second);
  moreUsb_ = {{UsbDeviceEntry{1, 6, 0x04B4, 0x00F1}, &other}};
  WriteImages();
  // --index 1 picks the second USB instrument in listing order.
  EXPECT_EQ(Run("USB", {"--plan", "--index", "1"}), 0);
  EXPECT_NE(Out().find("Device UID: 5555\n"), std::string::npos) << OutTail();
  // Settings.ini, which names index 0, is left as it is and counts again.
  EXPECT_EQ(Run("USB", {"--plan"}), 0);
  EXPECT_NE(Out().find("Device UID: abcdef0123\n"), std::string::npos) << OutTail();
}

}  // namespace
}  // namespace vesk
