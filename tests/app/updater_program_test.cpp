// The built program, copied alone into a temporary folder, run as an
// operator runs it: its whole output and exit status are compared.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <filesystem>

#include "catalog/firmware_version.h"
#include "sim/ethernet_front_end.h"
#include "sim/instrument_model.h"
#include "support/child_process.h"
#include "support/fast_clock.h"
#include "support/temp_folder.h"
#include "update/fpga_update.h"

namespace vesk {
namespace {

using test::ReadWholeFile;
using test::TempFolder;

// What one run of the built program left: its standard output and error, read back from files, and
// its exit status, which stays -1 if the program did not exit normally.
struct ProgramRun {
  std::string Out;
  std::string Err;
  int Status = -1;
};

// Copies the freshly built program into the folder on every call, overwriting a copy left by an
// earlier call in the same test, and writes input to stdin.txt. It then runs the program through
// the shell from inside the folder, so the program finds Settings.ini and the firmware files
// there. arguments is pasted unquoted, so the shell splits "-f 1" into two arguments.
ProgramRun RunUpdater(const TempFolder& folder, const std::string& arguments,
                      const std::string& input) {
  namespace fs = std::filesystem;
  fs::copy_file(VESK_UPDATER_PATH, fs::path(folder.Path()) / "vesk-updater",
                fs::copy_options::overwrite_existing);
  folder.Write("stdin.txt", input);
  std::string command = "cd '" + folder.Path() + "' && " + test::OwnHomeForShell(folder.Path()) +
                        "./vesk-updater " + arguments + " < stdin.txt > stdout.txt 2> stderr.txt";
  // std::system returns a wait status, and a normal exit yields only the low eight bits of the
  // program's return value.
  int raw = std::system(command.c_str());
  ProgramRun run;
  run.Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.Out = ReadWholeFile(folder.Path() + "/stdout.txt");
  run.Err = ReadWholeFile(folder.Path() + "/stderr.txt");
  return run;
}

// The text every run that reaches the instrument steps starts with; --help and --version do not
// print it.
const std::string kBanner =
    "VESK Firmware Updater 0.55.61.13\n"
    "\n"
    "Please read the following notes carefully before starting the update.\n"
    "1.Ensure only one VESK device is connected to the PC.\n"
    "2.Connect the RB series device to USB 2.0 or USB 3.0 port.\n"
    "3.Or connect the KT series device to Ethernet port.\n"
    "4.Do not disconnect the device during the update process.\n"
    "5.Disconnecting during the update may render the device unusable.\n"
    "\n";

// Printed right after the banner only when FirmwareUpdateLimit.csv is absent; tests that write
// that file see the banner followed directly by the next part.
const std::string kNoLimitsFile =
    "FirmwareUpdateLimit.csv not found. Now, the limitations for firmware updates are mainly "
    "defined by the program.\n"
    "\n";

// With the VIRTUAL link and no limits file, the run passes through identification, the MCU and
// FPGA step and the FX3 step, and stops at the final prompt; the newline on standard input ends
// it.
TEST(UpdaterProgramTest, VirtualLinkWalksTheRunAndEndsWithTheControllerRefusal) {
  TempFolder folder;
  folder.Write("Settings.ini",
               "Interface=VIRTUAL\nIndex=0\nIP=192.168.1.100\nPort=5000\nTimeOut=10000\n");
  ProgramRun run = RunUpdater(folder, "", "\n");
  EXPECT_EQ(run.Out, kBanner + kNoLimitsFile +
                         "\n"
                         "Device Model: \n"
                         "Device UID: 12345678\n"
                         "MCU firmware version: 0.0.0\n"
                         "FPGA firmware version: 0.0.0\n"
                         "\n"
                         "Virtual bus is closed!\n"
                         "MCU and FPGA Firmware is too old to update\n"
                         "\n"
                         "FX3 driver version: 0.0.0\n"
                         "Virtual bus is closed!\n"
                         "FX3 driver is too old to update\n"
                         "\n"
                         "Press Enter to end");
  EXPECT_EQ(run.Err, "");
  // The arithmetic: 256 × 40 = 10240, and 10240 − 10029 = 211.
  EXPECT_EQ(run.Status, 211);  // -10029 in eight bits
  // The walk-through reached no instrument: nothing goes into the history.
  EXPECT_FALSE(std::filesystem::exists(folder.Path() + "/state"));
}

// rfind with position 0 can only match at the start, so the help output must begin with the usage
// line; the absence of "Virtual bus" shows the bus was never opened, although Settings.ini names
// it.
TEST(UpdaterProgramTest, HelpAndVersionTouchNoInstrument) {
  TempFolder folder;
  folder.Write("Settings.ini", "Interface=VIRTUAL\n");
  ProgramRun help = RunUpdater(folder, "--help", "");
  EXPECT_EQ(help.Status, 0);
  EXPECT_EQ(help.Out.rfind("Usage: vesk-updater [-F | -f | nolimit] [0 | 1]\n", 0), 0u);
  EXPECT_EQ(help.Out.find("Virtual bus"), std::string::npos);
  ProgramRun version = RunUpdater(folder, "--version", "");
  EXPECT_EQ(version.Status, 0);
  EXPECT_EQ(version.Out, "vesk-updater 0.55.61.13\n");
}

// A limits file is present, so the not-found notice is absent and the banner is followed by an
// empty line. Both connection attempts report Device not connected, and the status 255 is -1 in
// eight bits.
TEST(UpdaterProgramTest, LinksThatNeverOpenReportNotConnectedTwice) {
  for (const char* kind : {"QSFP", "HLVDS"}) {
    TempFolder folder;
    folder.Write("FirmwareUpdateLimit.csv", "KT\nnone,none\n");
    folder.Write("Settings.ini", std::string("Interface=") + kind + "\n");
    ProgramRun run = RunUpdater(folder, "-f 1", "");
    EXPECT_EQ(run.Out, kBanner + "\n" +
                           "Device not connected.\n\n"
                           "Device not connected.\n\n"
                           "Press Enter to end")
        << kind;
    EXPECT_EQ(run.Status, 255) << kind;
  }
}

// The bad version line is reported on standard error alone. A limits file that exists, even with a
// bad entry, suppresses the not-found notice, and the run still ends as the plain virtual run
// does.
TEST(UpdaterProgramTest, LimitsFileWarningsGoToStandardError) {
  TempFolder folder;
  folder.Write("FirmwareUpdateLimit.csv", "VQ\n0.55.56\n");
  folder.Write("Settings.ini", "Interface=VIRTUAL\n");
  ProgramRun run = RunUpdater(folder, "", "");
  EXPECT_EQ(run.Err, "Warning: Invalid version format for the VQ group: 0.55.56\n");
  EXPECT_EQ(run.Out.find("FirmwareUpdateLimit.csv not found"), std::string::npos);
  EXPECT_EQ(run.Status, 211);
}

// Every correction is printed between the banner and the connection result, in the order of the
// keys in the file; the empty limits file still counts as present, so no not-found notice appears.
TEST(UpdaterProgramTest, SettingsCorrectionsArePrintedBeforeTheConnection) {
  TempFolder folder;
  folder.Write("Settings.ini", "Interface=virtual\nIndex=0\nIP=1.2.3\nPort=5000\nTimeOut=5\n");
  folder.Write("FirmwareUpdateLimit.csv", "");
  // "virtual" is no link kind: USB is used, finds no instrument, and the
  // Ethernet fallback finds none at the default address in this namespace.
  ProgramRun run = RunUpdater(folder, "", "");
  EXPECT_EQ(run.Out.substr(0, kBanner.size()), kBanner);
  EXPECT_EQ(run.Out.substr(kBanner.size()),
            "The Interface in Settings.ini is invalid, the default USB interface will be used.\n"
            "The IP Address format in Settings.ini is incorrect, it has been changed to the "
            "default IP address 192.168.1.100.\n"
            "The TimeOut in Settings.ini must be greater than 10000ms, it has been changed to "
            "the default 10000ms.\n"
            "\n"
            "Device not connected.\n"
            "\n"
            "Press Enter to end");
  EXPECT_EQ(run.Status, 255);
}

// ------------------------------------------ the console while an image is written

using std::chrono::seconds;

// An FPGA update over Ethernet against the simulated instrument at the
// instrument's address: the program in a folder of its own, its console on
// pipes, the instrument in this process.
class ConsoleDuringWriteTest : public testing::Test {
 protected:
  // Starts the simulated instrument at the address and port Settings.ini gives. The FPGA image
  // written is exactly kFpgaImageSize bytes long, so a complete transfer equals image_ byte for
  // byte with no padding. No MCU image is written.
  void SetUp() override {
    sim::InstrumentOptions options;
    options.Ident.ModelCode = 54;  // T70_R4
    options.Ident.McuVersion = PackVersion(0, 55, 56);
    options.Ident.FpgaVersion = PackVersion(0, 55, 22);
    options.ServerType = 1;  // a VQ unit whose versions the built-in table permits
    model_.SetOptions(options);
    std::string why;
    ASSERT_TRUE(instrument_.Start("192.168.1.100", 5000, &why)) << why;
    folder_.Write("Settings.ini",
                  "Interface=ETH\nIndex=0\nIP=192.168.1.100\nPort=5000\nTimeOut=10000\n");
    image_ = std::vector<uint8_t>(kFpgaImageSize, 0x5C);
    folder_.Write("data/Firmware/T70_R4_0.55.30.rpd", image_);
    // Each test gets a fresh folder_, so the copy needs no overwrite option.
    std::filesystem::copy_file(VESK_UPDATER_PATH, folder_.Path() + "/vesk-updater");
  }
  // Stops the instrument after every test, whatever the test's outcome.
  void TearDown() override { instrument_.Stop(); }

  // test::ChildProcess holds the running program, with the folder as its working directory and the
  // environment test::OwnHome builds, for the tests to type into, signal and wait on.
  std::unique_ptr<test::ChildProcess> Start() {
    return std::make_unique<test::ChildProcess>(
        std::vector<std::string>{folder_.Path() + "/vesk-updater"}, folder_.Path(),
        test::OwnHome(folder_.Path()));
  }
  // Starts the program, confirms the update and waits until the image is
  // being written.
  std::unique_ptr<test::ChildProcess> StartWriting() {
    auto program = Start();
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
    // void, and this one returns the program.
    EXPECT_TRUE(program->WaitForOut("Press Enter to update firmware\n", seconds(20)))
        << program->Out();
    program->Type("\n");
    // Downloading... marks the start of the image write, the window that the signal tests aim at.
    EXPECT_TRUE(program->WaitForOut("Downloading...", seconds(20))) << program->Out();
    return program;
  }

  // The run finished well: no MCU and no GNSS image are in the folder.
  static constexpr int kRunStatus = -10024 & 0xFF;
  // The command id the tests expect last once the program has closed the link.
  static constexpr int kClose = 2;

  // model_ must be declared before instrument_, which is built on a reference to it, because
  // members are constructed in declaration order.
  sim::InstrumentModel model_{test::RealTime()};
  sim::EthernetInstrument instrument_{model_};
  test::TempFolder folder_;
  std::vector<uint8_t> image_;
};

// With its standard output closed mid-write, the program must still exit normally with the
// update's status, and the instrument must have received the whole image and exactly one FPGA end.
TEST_F(ConsoleDuringWriteTest, ReaderOfTheOutputGoingAwayCostsTheOutputNotTheUpdate) {
  auto program = StartWriting();
  program->CloseOut();  // as a pipe into head, or a closed ssh session
  std::optional<int> status = program->Wait(seconds(120));
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), kRunStatus) << "the status is still the update's";
  EXPECT_EQ(model_.FpgaImage(), image_) << "the whole image reached the instrument";
  EXPECT_EQ(model_.FpgaEnds(), 1);
}

// A first SIGINT during the write only prints the warnings on standard error; the write finishes,
// and the program exits with the update's own status.
TEST_F(ConsoleDuringWriteTest, CtrlCWhileTheImageIsWrittenOnlyWarns) {
  auto program = StartWriting();
  program->Signal(SIGINT);
  EXPECT_TRUE(program->WaitForErr("Press Ctrl-C again to abort", seconds(10))) << program->Err();
  std::optional<int> status = program->Wait(seconds(120));
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), kRunStatus);
  EXPECT_EQ(model_.FpgaImage(), image_);
  EXPECT_NE(program->Err().find("interrupting now can leave the instrument unusable"),
            std::string::npos);
  EXPECT_NE(program->Out().find("FPGA firmware update completed"), std::string::npos);
}

// A second SIGINT aborts between two blocks. The status 130 is 128 + SIGINT (2), no FPGA end was
// sent, the last command closed the link, and no connection remains open.
TEST_F(ConsoleDuringWriteTest, SecondCtrlCClosesTheLinkAndEndsWithAFailureStatus) {
  auto program = StartWriting();
  program->Signal(SIGINT);
  ASSERT_TRUE(program->WaitForErr("Press Ctrl-C again to abort", seconds(10)));
  program->Signal(SIGINT);
  std::optional<int> status = program->Wait(seconds(60));
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 130);
  EXPECT_LT(model_.FpgaImage().size(), image_.size()) << "stopped between two blocks";
  EXPECT_EQ(model_.FpgaEnds(), 0);
  ASSERT_FALSE(model_.CommandIds().empty());
  EXPECT_EQ(model_.CommandIds().back(), kClose) << "the link was closed cleanly";
  EXPECT_EQ(model_.OpenConnections(), 0);
  EXPECT_NE(program->Err().find("Update aborted by the operator"), std::string::npos)
      << program->Err();
  EXPECT_EQ(program->Out().find("FPGA firmware update completed"), std::string::npos);
}

// SIGHUP is held until the write and the link close are done; only then does the program end by
// that signal, which WIFSIGNALED confirms.
TEST_F(ConsoleDuringWriteTest, HangUpWhileTheImageIsWrittenEndsTheProgramOnlyAfterTheWrite) {
  auto program = StartWriting();
  program->Signal(SIGHUP);
  std::optional<int> status = program->Wait(seconds(120));
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFSIGNALED(*status));
  EXPECT_EQ(WTERMSIG(*status), SIGHUP);
  EXPECT_EQ(model_.FpgaImage(), image_);
  EXPECT_EQ(model_.FpgaEnds(), 1);
  EXPECT_EQ(model_.CommandIds().back(), kClose);
}

// Before the write starts, SIGINT keeps its default action: the program dies by the signal at
// once, and no FPGA write was ever started.
TEST_F(ConsoleDuringWriteTest, CtrlCOutsideAWriteEndsTheProgramAtOnceAsBefore) {
  auto program = Start();
  ASSERT_TRUE(program->WaitForOut("Press Enter to update firmware\n", seconds(20)));
  program->Signal(SIGINT);
  std::optional<int> status = program->Wait(seconds(10));
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFSIGNALED(*status));
  EXPECT_EQ(WTERMSIG(*status), SIGINT);
  EXPECT_TRUE(model_.FpgaImage().empty());
  EXPECT_EQ(model_.FpgaStarts(), 0);
}

}  // namespace
}  // namespace vesk
