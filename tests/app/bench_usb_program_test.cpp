// The options for the bench and the production line in the built program,
// as a production line runs it: the updater copied into a folder with its
// images, started by the instrument simulator with the emulated USB
// instrument (umockdev), inside a private network namespace in which a
// peer instrument announces itself over Ethernet behind a veth pair. The
// MCU procedure's real waits run, so an update takes about ten seconds.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "bench_images.h"
#include "json_schema_check.h"
#include "netdev_peer_network.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

namespace vesk {
namespace {

using nlohmann::json;
using test::ReadWholeFile;
using test::TempFolder;

using test::kMcu;
using test::kMcuSha;

const char kInstrument[] = "--model 54 --uid 0xabcdef0123 --mcu 0.55.56 --fpga 0.55.22 ";

class BenchUsbProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(VESK_UPDATER_PATH, folder_.Path() + "/vesk-updater");
    folder_.MakeFolder("data/Firmware");
    folder_.MakeFolder("records");
    folder_.Write("data/Firmware/T70_R4_0.55.61.bin", kMcu);
  }

  // Runs the updater with `arguments` under the simulator with `simOptions`,
  // standard input closed; the exit status.
  int Run(const std::string& simOptions, const std::string& arguments) {
    const std::string command =
        "cd '" + folder_.Path() + "' && " + test::OwnHomeForShell(folder_.Path()) +
        "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 '" + VESK_SIM_PATH +
        "' usb --save records " + simOptions + " -- ./vesk-updater " + arguments +
        " < /dev/null > out.txt 2> err.txt";
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  std::string Out() const { return ReadWholeFile(folder_.Path() + "/out.txt"); }
  std::string Err() const { return ReadWholeFile(folder_.Path() + "/err.txt"); }
  std::string Record(const std::string& name) const {
    return ReadWholeFile(folder_.Path() + "/records/" + name);
  }
  // The command numbers the simulated instrument received, as it lists them.
  std::string Commands() const {
    const std::string out = Out();
    const size_t at = out.find("\nCommands:");
    return at == std::string::npos ? "" : out.substr(at + 1, out.find('\n', at + 1) - at - 1);
  }

  TempFolder folder_;
};

TEST_F(BenchUsbProgramTest, ListFindsOneInstrumentOfEachKind) {
  std::string why;
  test::PeerNetwork* network = test::SharedPeerNetwork(why);
  ASSERT_NE(network, nullptr) << why;
  NetdevPeerOptions announcing;
  auto peer = test::StartPeer(*network, announcing, why);
  ASSERT_NE(peer, nullptr) << why;

  EXPECT_EQ(Run(kInstrument, "--list"), 0) << Err();
  EXPECT_EQ(Out().rfind("USB index=0 bus=001 port=1 id=04b4:00f0 fx3=0.55.61 fx3-type=vesk "
                        "model=T70_R4 uid=abcdef0123 mcu=0.55.56 fpga=0.55.22\n"
                        "ETH address=192.168.7.2 host=192.168.7.1 id=5566778811223344\n"
                        "USB instrument 04b4:00f0\n",
                        0),
            0u)
      << Out();
  EXPECT_EQ(Err(), "");
  // Only the identity was read: command 5, the device record.
  EXPECT_EQ(Commands(), "Commands: 5") << Out();
}

TEST_F(BenchUsbProgramTest, PlanWritesNothing) {
  folder_.Write("data/Firmware/FX3_vesk_0.55.62.img", test::kController);
  EXPECT_EQ(Run(kInstrument, "--plan"), 0) << Out() << Err();
  EXPECT_NE(Out().find("MCU: write data/Firmware/T70_R4_0.55.61.bin, version 0.55.61, 17384 "
                       "bytes, SHA-256 " +
                       std::string(kMcuSha) + ", not checked (no data/SHA256SUMS)\n"),
            std::string::npos)
      << Out();
  EXPECT_NE(Out().find("FX3 driver: write data/Firmware/FX3_vesk_0.55.62.img"), std::string::npos);
  EXPECT_EQ(Out().find("Press Enter"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(folder_.Path() + "/records/mcu-1.bin"));
  for (const char* record : {"fpga.bin", "gnss.bin", "controller.bin"}) {
    EXPECT_EQ(Record(record), "") << record;
  }
  EXPECT_EQ(Commands(), "Commands: 5") << Out();
}

struct UnattendedCase {
  const char* Name;
  const char* SimOptions;  // after the instrument's identity
  int Status;
  const char* Verification;
  const char* Line;
};

void PrintTo(const UnattendedCase& c, std::ostream* out) { *out << c.Name; }

class UnattendedUsbRun : public BenchUsbProgramTest,
                         public testing::WithParamInterface<UnattendedCase> {};

TEST_P(UnattendedUsbRun, CompletesWithStandardInputClosedAndReportsTheTruth) {
  const UnattendedCase& c = GetParam();
  const int status =
      Run(std::string(kInstrument) + c.SimOptions, "--yes --verify --report result.json");
  const std::string out = Out();
  EXPECT_EQ(status, c.Status) << out << Err();
  EXPECT_NE(out.find(c.Line), std::string::npos) << out;
  EXPECT_EQ(out.find("Press Enter"), std::string::npos);

  const json report = json::parse(ReadWholeFile(folder_.Path() + "/result.json"));
  const json schema = json::parse(ReadWholeFile(VESK_REPORT_SCHEMA_PATH));
  EXPECT_EQ(test::SchemaViolations(schema, report), std::vector<std::string>{});
  EXPECT_EQ(report["result"]["exit_status"], c.Status);
  EXPECT_EQ(report["link"]["kind"], "USB");
  ASSERT_EQ(report["components"].size(), 1u);
  const json& mcu = report["components"][0];
  EXPECT_EQ(mcu["image"]["sha256"], kMcuSha);
  EXPECT_EQ(mcu["image"]["size"], kMcu.size());
  EXPECT_EQ(mcu["verification"], c.Verification);

  // What the instrument received is the image's application, in whole blocks.
  std::string application(kMcu.begin() + 16384, kMcu.end());
  application.resize((application.size() + 127) / 128 * 128, '\0');
  EXPECT_EQ(Record("mcu-1.bin"), application);
  EXPECT_EQ(report["controller"]["action"], "none");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnattendedUsbRun,
    testing::Values(UnattendedCase{"NormalUpdateIsVerified", "--mcu-after-write 0.55.61", 0,
                                   "verified", "MCU firmware 0.55.61 verified\n"},
                    // -10032 in eight bits.
                    UnattendedCase{"InstrumentKeepingItsOldVersionIsCaught", "", 208,
                                   "not_confirmed",
                                   "MCU firmware written, but the instrument reports 0.55.56\n"}),
    [](const testing::TestParamInfo<UnattendedCase>& info) {
      return std::string(info.param.Name);
    });

}  // namespace
}  // namespace vesk
