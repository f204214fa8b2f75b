// The flight recorder over Ethernet: the whole program in-process with a
// recording console and no real waits, the instrument simulated at its fixed
// address 192.168.1.100:5000 (inside the test's private network namespace).
// A run with --capture is read back and compared with what the simulated
// instrument received; the capture's instrument is then replayed to the same
// program, and to one given a changed image.

#include <gtest/gtest.h>
#include <regex.h>

#include <thread>

#include "app/program_entry.h"
#include "catalog/firmware_version.h"
#include "common/byte_order.h"
#include "net/capture/wire_recording.h"
#include "sim/capture_replay.h"
#include "sim/ethernet_front_end.h"
#include "sim/instrument_model.h"
#include "support/fast_clock.h"
#include "support/recording_platform.h"
#include "support/temp_folder.h"
#include "support/test_pattern.h"

namespace vesk {
namespace {

using test::Pattern;
using test::RecordingPlatform;
using test::TempFolder;

constexpr uint16_t kT70R4 = 54;
// MCU images: the 16 KiB boot part stays on the host; the rest is written.
constexpr size_t kMcuBootBytes = 16384;

struct RunResult {
  int Status = -1;
  std::string Out;
  std::string Err;
};

class FlightRecorderTest : public testing::Test {
 protected:
  void SetUp() override {
    options_.Ident.ModelCode = kT70R4;
    options_.Ident.Uid = 0xABCDEF0123ull;
    options_.Ident.McuVersion = PackVersion(0, 55, 56);
    options_.Ident.FpgaVersion = PackVersion(0, 55, 22);
    options_.ServerType = 1;  // a VQ unit whose versions the built-in table permits
    folder_.Write("Settings.ini",
                  "Interface=ETH\nIndex=0\nIP=192.168.1.100\nPort=5000\nTimeOut=10000\n");
    mcu_ = Pattern(kMcuBootBytes + 1000, 9);
    folder_.Write("data/Firmware/T70_R4_0.55.61.bin", mcu_);
    folder_.Write("data/Firmware/GNSS_2.1.bin", Pattern(10240 + 700, 4));
  }

  // The whole program with `args`, the operator pressing Enter.
  RunResult RunProgramWith(std::vector<const char*> args) {
    RecordingPlatform platform(folder_.Path(), "\n");
    Program program(platform);
    args.insert(args.begin(), "vesk-updater");
    RunResult run;
    run.Status = RunProgram(program, static_cast<int>(args.size()), args.data());
    run.Out = platform.OutText();
    run.Err = platform.ErrText();
    return run;
  }

  // The program against the simulated instrument.
  RunResult RunAgainstSimulator(std::vector<const char*> args = {}) {
    model_ = std::make_unique<sim::InstrumentModel>(test::RealTime(), options_);
    sim::EthernetInstrument instrument(*model_);
    std::string why;
    EXPECT_TRUE(instrument.Start("192.168.1.100", 5000, &why)) << why;
    RunResult run = RunProgramWith(std::move(args));
    instrument.Stop();
    return run;
  }

  // The program against the replay of `recording`.
  RunResult RunAgainstReplay(const WireRecording& recording, sim::ReplayOutcome& outcome) {
    sim::ReplayOptions options;
    options.Patience = std::chrono::seconds(10);
    sim::CaptureReplay replay(recording, options);
    std::string why;
    EXPECT_TRUE(replay.Listen("192.168.1.100", 5000, &why)) << why;
    std::thread player([&] { outcome = replay.Play(); });
    RunResult run = RunProgramWith({});
    player.join();
    return run;
  }

  std::string CapturePath() const { return folder_.Path() + "/field.pcapng"; }

  WireRecording ReadCapture() const {
    WireRecording recording;
    std::string why;
    EXPECT_TRUE(ReadWireRecording(CapturePath(), recording, why)) << why;
    return recording;
  }

  sim::InstrumentOptions options_;
  std::unique_ptr<sim::InstrumentModel> model_;
  TempFolder folder_;
  std::vector<uint8_t> mcu_;
};

TEST_F(FlightRecorderTest, CaptureHoldsEveryByteOfEveryConnectionAsTheInstrumentSawIt) {
  const std::string path = CapturePath();
  const RunResult run = RunAgainstSimulator({"--capture", path.c_str()});
  EXPECT_EQ(run.Err, "");
  ASSERT_EQ(model_->FlashDownloads().size(), 1u) << run.Out;

  const WireRecording recording = ReadCapture();
  const std::vector<sim::ReceivedCommand> commands = model_->Commands();
  ASSERT_EQ(recording.Connections.size(), static_cast<size_t>(model_->Connections()));
  ASSERT_GE(recording.Connections.size(),
            3u);  // the run's own, the MCU's, the GNSS's
  for (size_t c = 0; c < recording.Connections.size(); ++c) {
    const WireConnection& ends = recording.Connections[c];
    EXPECT_EQ(ends.Server, Ipv4Endpoint(192, 168, 1, 100, 5000)) << c;
    EXPECT_EQ(ends.Client.Address, ends.Server.Address) << c;  // the namespace's one address
    EXPECT_NE(ends.Client.Port, 0) << c;

    // What the host wrote is exactly what the instrument received on that
    // connection: each command's identifier, then its payload.
    std::vector<uint8_t> received;
    size_t answered = 0;
    for (const sim::ReceivedCommand& command : commands) {
      if (command.Connection != static_cast<int>(c + 1)) continue;
      uint8_t id[4];
      PutLe32(id, static_cast<uint32_t>(command.Id));
      received.insert(received.end(), id, id + 4);
      received.insert(received.end(), command.Payload.begin(), command.Payload.end());
      ++answered;
    }
    EXPECT_EQ(recording.Stream(c, WireSide::Client), received) << "connection " << c + 1;
    // Each command read one zero flag byte and one 8191-byte reply.
    EXPECT_EQ(recording.Stream(c, WireSide::Server).size(), answered * 8192)
        << "connection " << c + 1;
  }
  // Every connection opens before its bytes and is closed in the capture.
  size_t closes = 0;
  for (const WireEvent& event : recording.Events) closes += event.Kind == WireEventKind::Close;
  EXPECT_EQ(closes, recording.Connections.size());
}

TEST_F(FlightRecorderTest, CaptureThatCannotBeWrittenCostsOneLineAndChangesNothingElse) {
  const RunResult plain = RunAgainstSimulator();
  const std::string path = folder_.Path() + "/no-such-folder/field.pcapng";
  const RunResult captured = RunAgainstSimulator({"--capture", path.c_str()});
  EXPECT_EQ(captured.Out, plain.Out);
  EXPECT_EQ(captured.Status, plain.Status);
  EXPECT_EQ(captured.Err, "Capture not written to " + path + ": No such file or directory\n");
  EXPECT_EQ(model_->FlashDownloads().size(), 1u);
}

TEST_F(FlightRecorderTest, ReplayOfTheCapturePlaysTheInstrumentToTheSameConsoleAndStatus) {
  const std::string path = CapturePath();
  const RunResult recorded = RunAgainstSimulator({"--capture", path.c_str()});
  const WireRecording recording = ReadCapture();

  sim::ReplayOutcome outcome;
  const RunResult replayed = RunAgainstReplay(recording, outcome);
  EXPECT_TRUE(outcome.Complete) << outcome.Message;
  EXPECT_EQ(outcome.Connections, recording.Connections.size());
  EXPECT_EQ(outcome.Commands, model_->Commands().size());
  EXPECT_EQ(replayed.Out, recorded.Out);
  EXPECT_EQ(replayed.Status, recorded.Status);
}

TEST_F(FlightRecorderTest, ReplayStopsAtTheFirstByteThatDiffersAndNamesIt) {
  const std::string path = CapturePath();
  const RunResult recorded = RunAgainstSimulator({"--capture", path.c_str()});
  const WireRecording recording = ReadCapture();

  // One byte of the written part of the MCU image changes: the erase command
  // (25) that hands the image over carries it first, after its identifier
  // and its 4-byte size.
  const size_t changed = 517;
  const uint8_t was = mcu_[kMcuBootBytes + changed];
  mcu_[kMcuBootBytes + changed] = static_cast<uint8_t>(was ^ 0xFF);
  folder_.Write("data/Firmware/T70_R4_0.55.61.bin", mcu_);

  sim::ReplayOutcome outcome;
  const RunResult replayed = RunAgainstReplay(recording, outcome);
  EXPECT_FALSE(outcome.Complete);
  char bytes[64];
  std::snprintf(bytes, sizeof bytes, "byte %zu: recorded 0x%02x, received 0x%02x", 8 + changed, was,
                was ^ 0xFF);
  // libc's extended expressions: std::regex draws false warnings from GCC
  // in the sanitizer builds.
  const std::string expected =
      "^Replay mismatch on connection [0-9]+, command [0-9]+ \\(id 25\\), " + std::string(bytes) +
      "$";
  regex_t pattern;
  ASSERT_EQ(regcomp(&pattern, expected.c_str(), REG_EXTENDED | REG_NOSUB), 0);
  const bool matches = regexec(&pattern, outcome.Message.c_str(), 0, nullptr, 0) == 0;
  regfree(&pattern);
  EXPECT_TRUE(matches) << outcome.Message;
  EXPECT_NE(replayed.Out, recorded.Out);
}

}  // namespace
}  // namespace vesk
