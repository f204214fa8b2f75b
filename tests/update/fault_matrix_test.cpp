// One fault at each phase of the MCU, FPGA and GNSS procedures over
// Ethernet, against the simulated instrument at its fixed address: a refused
// connection, a wrong status, a dropped connection or a missing reply. Every
// case must end with the component's failure line (never "completed"),
// within a bound derived from the link's deadlines, and the instrument must
// hold no more than it accepted.

#include <gtest/gtest.h>

#include <chrono>

#include "catalog/firmware_version.h"
#include "sim/ethernet_front_end.h"
#include "sim/instrument_model.h"
#include "support/recording_platform.h"
#include "support/temp_folder.h"
#include "support/text_count.h"
#include "update/component_sequence.h"
#include "update/fpga_update.h"

namespace vesk {
namespace {

using std::chrono::seconds;
using test::RecordingPlatform;
using test::TempFolder;

// Ethernet command identifiers as the instrument counts them.
enum Command : int32_t {
  kHandshake = 1,
  kClose = 2,
  kRxInstruction = 4,
  kIdentity = 5,
  kFpgaEnd = 20,
  kStatusByte = 21,
  kFpgaStart = 22,
  kDataBlock = 23,
  kFlashErase = 25,
  kFlashBlock = 26,
  kFlashFinish = 27,
  kRestartIntoIap = 28,
  kGnssProbe = 29,
  kGnssPacket = 30,
};

// Late: the reply comes after the link's deadline; Short: 100 bytes of it
// and no more; EndlessFrames: data frames every few seconds, never a reply.
enum class Fault { NotListening, Status, Drop, Silent, Late, Short, EndlessFrames };

struct FaultCase {
  const char* Name;
  UpdateComponent Component;
  Fault Kind;
  int32_t Command = 0;
  int Occurrence = 1;
  int Attempts = 1;  // failure lines expected before the component gives up
  bool NothingWritten = false;  // the instrument must hold no image bytes at all
  ResultCode Shown = 0;         // when not 0: the result every failure line shows
};

constexpr int kMcuBlocks = 3;
constexpr int kGnssPackets = 3;
constexpr uint32_t kFpgaBlocks = (kFpgaImageSize + kFpgaPacketSize - 1) / kFpgaPacketSize;
// Every attempt may wait out at most a few 10-second link deadlines: the
// connect attempts (5 x 2 s) and one missing reply (10 s; 20 s when data
// frames keep coming).
constexpr seconds kBoundPerAttempt{25};
// Past the procedures' 10-second reply deadline.
constexpr std::chrono::milliseconds kLateReply{10500};
constexpr std::chrono::milliseconds kFrameInterval{3000};

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13);
  return bytes;
}

class FaultMatrixTest : public testing::TestWithParam<FaultCase> {};

TEST_P(FaultMatrixTest, EndsInTheFailureLineWithNothingFalselyWritten) {
  const FaultCase& c = GetParam();
  TempFolder folder;
  sim::InstrumentOptions options;
  options.Ident.McuVersion = PackVersion(0, 55, 56);
  options.Ident.FpgaVersion = PackVersion(0, 55, 22);
  if (c.Kind != Fault::NotListening) {
    sim::CommandFault& fault = options.Faults[c.Command];
    fault.FromOccurrence = c.Occurrence;
    if (c.Kind == Fault::Status) fault.Status = -77;
    if (c.Kind == Fault::Drop) fault.Drop = true;
    if (c.Kind == Fault::Silent) fault.Silent = true;
    if (c.Kind == Fault::Late) fault.Late = kLateReply;
    if (c.Kind == Fault::Short) fault.ShortReply = 100;
    if (c.Kind == Fault::EndlessFrames) fault.EndlessFrames = kFrameInterval;
  }
  sim::InstrumentModel model(options);
  sim::EthernetInstrument instrument(model);
  if (c.Kind != Fault::NotListening) {
    std::string why;
    ASSERT_TRUE(instrument.Start("192.168.1.100", 5000, &why)) << why;
  }

  std::string path;
  switch (c.Component) {
    case UpdateComponent::MCU:  // embedded boot image, then three blocks of application
      path = folder.Write("T70_R4_0.55.61.bin", Pattern(16384 + 128 * kMcuBlocks, 1));
      break;
    case UpdateComponent::FPGA:
      path = folder.Write("T70_R4_0.55.30.rpd", Pattern(5000, 2));
      break;
    case UpdateComponent::GNSS:  // no header, three packets
      path = folder.Write("GNSS_1.2.bin", Pattern(196 * kGnssPackets, 3));
      break;
  }

  RecordingPlatform platform;
  const ComponentDispatcher dispatcher(platform, 0);
  const auto start = std::chrono::steady_clock::now();
  ResultCode result = RunComponentUpdate(dispatcher, c.Component, path);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  instrument.Stop();

  const std::string name = DisplayName(c.Component);
  const std::string out = platform.OutText();
  EXPECT_NE(result, kResultOk);
  EXPECT_EQ(out.find(name + " firmware update completed"), std::string::npos) << out;
  EXPECT_EQ(test::CountOccurrences(out, name + " firmware update failed: "),
            static_cast<size_t>(c.Attempts))
      << out;
  EXPECT_LT(elapsed, kBoundPerAttempt * c.Attempts);
  if (c.Shown != 0) {
    EXPECT_EQ(test::CountOccurrences(out, name + " firmware update failed: " +
                                              std::to_string(c.Shown) + "\n"),
              static_cast<size_t>(c.Attempts))
        << out;
  }
  if (c.NothingWritten) {
    EXPECT_TRUE(model.FlashDownloads().empty());
    EXPECT_TRUE(model.FpgaImage().empty());
    EXPECT_EQ(model.FpgaEnds(), 0);
    EXPECT_TRUE(model.GnssBody().empty());
  }
  if (c.Kind == Fault::Late || c.Kind == Fault::Short || c.Kind == Fault::EndlessFrames) {
    // The connection whose reply was given up carries nothing more.
    const auto commands = model.Commands();
    for (size_t i = 0; i + 1 < commands.size(); ++i) {
      if (commands[i].Id == c.Command) {
        EXPECT_NE(commands[i + 1].Connection, commands[i].Connection) << "command " << i + 1;
      }
    }
  }

  // The instrument holds nothing beyond what it accepted.
  switch (c.Component) {
    case UpdateComponent::MCU:
      for (const auto& download : model.FlashDownloads()) {
        EXPECT_LE(download.Blocks.size(), static_cast<size_t>(kMcuBlocks));
        if (c.Command == kFlashBlock) {
          EXPECT_LT(download.Blocks.size(), static_cast<size_t>(c.Occurrence));
        }
      }
      break;
    case UpdateComponent::FPGA:
      if (c.Command == kDataBlock) {
        EXPECT_EQ(model.FpgaImage().size(), kFpgaPacketSize * static_cast<size_t>(c.Occurrence - 1));
      }
      EXPECT_LE(model.FpgaImage().size(), static_cast<size_t>(kFpgaImageSize));
      break;
    case UpdateComponent::GNSS:
      if (c.Command == kGnssPacket) {
        // Packets before the faulty one, from the first attempt only.
        EXPECT_EQ(model.GnssBody().size(), 196u * static_cast<size_t>(c.Occurrence - 1));
      }
      break;
  }
}

constexpr UpdateComponent kMcu = UpdateComponent::MCU;
constexpr UpdateComponent kFpga = UpdateComponent::FPGA;
constexpr UpdateComponent kGnss = UpdateComponent::GNSS;

// An instrument whose installed MCU (0.55.28) must be refused answers
// instruction 0x0B late, once: the first attempt gives that connection up
// and fails; the next one reads the real identity on a new connection and
// refuses. A late reply once made the identity read see 0.0.0 and the boot
// loader and application were written.
TEST(FaultMatrixLateIdentity, McuAtARefusedVersionIsRefusedNotWrittenAfterALateReply) {
  TempFolder folder;
  const std::string path = folder.Write("T70_R4_0.55.61.bin", Pattern(16384 + 128, 1));
  sim::InstrumentOptions options;
  options.Ident.McuVersion = PackVersion(0, 55, 28);
  sim::CommandFault& late = options.Faults[kRxInstruction];
  late.Late = kLateReply;
  late.ToOccurrence = 1;
  sim::InstrumentModel model(options);
  sim::EthernetInstrument instrument(model);
  std::string why;
  ASSERT_TRUE(instrument.Start("192.168.1.100", 5000, &why)) << why;

  RecordingPlatform platform;
  const ComponentDispatcher dispatcher(platform, 0);
  EXPECT_EQ(RunComponentUpdate(dispatcher, UpdateComponent::MCU, path), kResultNotAllowed);
  instrument.Stop();

  const std::string out = platform.OutText();
  EXPECT_NE(out.find("MCU firmware update failed: 10060\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Upgrade is not allowed\nMCU firmware update failed: -301\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("completed"), std::string::npos) << out;
  EXPECT_TRUE(model.FlashDownloads().empty());
  EXPECT_EQ(model.Connections(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Phases, FaultMatrixTest,
    testing::Values(
        FaultCase{"McuConnect", kMcu, Fault::NotListening, 0, 1, 3},
        FaultCase{"McuHandshake", kMcu, Fault::Status, kHandshake, 1, 3},
        FaultCase{"McuIdentityDropped", kMcu, Fault::Drop, kIdentity, 1, 3},
        FaultCase{"McuRestart", kMcu, Fault::Status, kRestartIntoIap, 1, 3},
        FaultCase{"McuEraseMissingReply", kMcu, Fault::Silent, kFlashErase, 1, 3},
        FaultCase{"McuFirstBlock", kMcu, Fault::Status, kFlashBlock, 1, 3},
        FaultCase{"McuMiddleBlockDropped", kMcu, Fault::Drop, kFlashBlock, 2, 3},
        FaultCase{"McuLastBlock", kMcu, Fault::Status, kFlashBlock, kMcuBlocks, 3},
        FaultCase{"McuFinish", kMcu, Fault::Status, kFlashFinish, 1, 3},
        // The identification after the download (the third identity read).
        FaultCase{"McuFinalIdentity", kMcu, Fault::Status, kIdentity, 3, 3},
        FaultCase{"FpgaConnect", kFpga, Fault::NotListening},
        FaultCase{"FpgaHandshake", kFpga, Fault::Status, kHandshake},
        FaultCase{"FpgaStart", kFpga, Fault::Status, kFpgaStart},
        FaultCase{"FpgaEraseDropped", kFpga, Fault::Drop, kStatusByte},
        FaultCase{"FpgaFirstBlock", kFpga, Fault::Status, kDataBlock, 1},
        FaultCase{"FpgaMiddleBlockDropped", kFpga, Fault::Drop, kDataBlock, 10000},
        FaultCase{"FpgaLastBlock", kFpga, Fault::Status, kDataBlock, static_cast<int>(kFpgaBlocks)},
        FaultCase{"FpgaEndMissingReply", kFpga, Fault::Silent, kFpgaEnd},
        FaultCase{"FpgaClose", kFpga, Fault::Status, kClose},
        FaultCase{"GnssConnect", kGnss, Fault::NotListening, 0, 1, 3},
        FaultCase{"GnssHandshake", kGnss, Fault::Status, kHandshake, 1, 3},
        FaultCase{"GnssIdentity", kGnss, Fault::Status, kIdentity, 1, 1},  // refused: -301
        FaultCase{"GnssProbe", kGnss, Fault::Status, kGnssProbe, 1, 3},
        FaultCase{"GnssFirstPacket", kGnss, Fault::Status, kGnssPacket, 1, 3},
        FaultCase{"GnssMiddlePacketDropped", kGnss, Fault::Drop, kGnssPacket, 2, 3},
        FaultCase{"GnssLastPacket", kGnss, Fault::Status, kGnssPacket, kGnssPackets, 3},
        FaultCase{"GnssClose", kGnss, Fault::Status, kClose, 1, 3},
        // Replies whose result the procedures do not look at: a late one must
        // not answer a later command (a late reply to 0x0B once read as an
        // identity of zeros and the image written; a late erase status once
        // answered the end packet and the FPGA reported completed).
        FaultCase{"McuInstructionLate", kMcu, Fault::Late, kRxInstruction, 1, 3, true,
                  kResultEthReplyTimeout},
        FaultCase{"FpgaErasePollLate", kFpga, Fault::Late, kStatusByte, 1, 1, true,
                  kResultTransferFailed},
        FaultCase{"FpgaErasePollShort", kFpga, Fault::Short, kStatusByte, 1, 1, true,
                  kResultTransferFailed},
        // The restart's reply is late: the close command is not sent and the
        // close reports the abandoned read (995).
        FaultCase{"FpgaRestartLate", kFpga, Fault::Late, kRxInstruction, 1, 1, false, 995},
        // Frames every 3 s: the start's reply is given up after 2 x 10 s.
        FaultCase{"FpgaStartEndlessFrames", kFpga, Fault::EndlessFrames, kFpgaStart, 1, 1, true,
                  kResultNotAcknowledged}),
    [](const testing::TestParamInfo<FaultCase>& info) { return info.param.Name; });

}  // namespace
}  // namespace vesk
