// One fault at each phase of the MCU, FPGA and GNSS procedures, over
// Ethernet against the simulated instrument at its fixed address and over
// USB against the simulated USB instrument on an in-memory host: a missing
// instrument, a wrong status, a dropped connection, a missing, late or short
// reply. Every case must end with the component's failure line (never
// "completed"), and the instrument must hold no more than it accepted.
//
// The link's deadlines (ten seconds for a reply) are waited out on a clock
// that runs kFastTimeRate times as fast as real time, for the updater and
// the instrument alike: a late reply comes a whole deadline late, so it is
// late whatever the machine's load.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>

#include "catalog/firmware_version.h"
#include "common/file_size_limits.h"
#include "sim/ethernet_front_end.h"
#include "sim/instrument_commands.h"
#include "sim/instrument_model.h"
#include "sim/usb_front_end.h"
#include "support/fast_clock.h"
#include "support/recording_platform.h"
#include "support/temp_folder.h"
#include "support/test_pattern.h"
#include "support/text_count.h"
#include "update/component_sequence.h"
#include "update/fpga_update.h"
#include "usb/fake_usb_host.h"

namespace vesk {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using test::Pattern;
using test::RecordingPlatform;
using test::TempFolder;
using Kind = TempFolder::Kind;

// Command identifiers as the simulated instrument counts them, from its own
// table (the USB instrument counts its instructions the same way).
using enum sim::InstrumentCommand;

// NoInstrument: nothing listens at the address, or no device is on the USB
// host; Late: the reply comes a whole deadline after the link's deadline;
// Short: 100 bytes of it and no more; EndlessFrames: data frames every few
// seconds, never a reply.
enum class Fault { NoInstrument, Status, Drop, Silent, Late, Short, EndlessFrames };

constexpr BusInterface kEth = BusInterface::ETH;
constexpr BusInterface kUsb = BusInterface::USB;

struct FaultCase {
  const char* Name;
  BusInterface Link;
  UpdateComponent Component;
  Fault Kind;
  int32_t Command = 0;
  int Occurrence = 1;
  int Attempts = 1;             // failure lines expected before the component gives up
  bool NothingWritten = false;  // the instrument must hold no image bytes at all
  ResultCode Shown = 0;         // when not 0: the result every failure line shows
};

constexpr int kMcuBlocks = 3;
constexpr int kGnssPackets = 3;
constexpr uint32_t kFpgaBlocks = (kFpgaImageSize + kFpgaPacketSize - 1) / kFpgaPacketSize;
// The procedures wait ten seconds for each reply on Ethernet, twenty for a
// reply behind data frames.
constexpr seconds kReplyDeadline{10};
constexpr seconds kReplyBound{20};
// A whole deadline past the procedures' reply deadline.
constexpr milliseconds kLateReply = 2 * kReplyDeadline;
constexpr milliseconds kFrameInterval{3000};

// One simulated instrument on the case's link, with its fault: at the
// procedures' fixed Ethernet address, or on the in-memory USB host.
class FaultyInstrument {
 public:
  FaultyInstrument(const FaultCase& c, sim::InstrumentOptions options) {
    if (c.Kind != Fault::NoInstrument) {
      sim::CommandFault& fault = options.Faults[c.Command];
      fault.FromOccurrence = c.Occurrence;
      if (c.Kind == Fault::Status) fault.Status = -77;
      if (c.Kind == Fault::Drop) fault.Drop = true;
      if (c.Kind == Fault::Silent) fault.Silent = true;
      if (c.Kind == Fault::Late) fault.Late = kLateReply;
      if (c.Kind == Fault::Short) fault.ShortReply = 100;
      if (c.Kind == Fault::EndlessFrames) fault.EndlessFrames = kFrameInterval;
    }
    model = std::make_unique<sim::InstrumentModel>(clock, options);
    if (c.Link == kEth) {
      ethernet = std::make_unique<sim::EthernetInstrument>(*model);
      if (c.Kind != Fault::NoInstrument) {
        std::string why;
        EXPECT_TRUE(ethernet->Start("192.168.1.100", 5000, &why)) << why;
      }
    } else {
      usb = std::make_unique<sim::UsbInstrument>(*model);
      if (c.Kind != Fault::NoInstrument) host.Add({1, 4, 0x04B4, 0x00F0}, usb->Controller());
    }
  }
  ~FaultyInstrument() { Stop(); }

  void Stop() {
    if (ethernet) ethernet->Stop();
  }

  test::FastClock clock;
  std::unique_ptr<sim::InstrumentModel> model;
  std::unique_ptr<sim::EthernetInstrument> ethernet;
  test::FakeUsbHost host;
  ScopedUsbHost scope{host};
  std::unique_ptr<sim::UsbInstrument> usb;
};

class FaultMatrixTest : public testing::TestWithParam<FaultCase> {};

TEST_P(FaultMatrixTest, EndsInTheFailureLineWithNothingFalselyWritten) {
  const FaultCase& c = GetParam();
  TempFolder folder;
  sim::InstrumentOptions options;
  // Over USB the installed MCU is new enough for fast-mode packets.
  options.Ident.McuVersion = c.Link == kUsb ? PackVersion(0, 55, 61) : PackVersion(0, 55, 56);
  options.Ident.FpgaVersion = PackVersion(0, 55, 22);
  FaultyInstrument instrument(c, options);
  const sim::InstrumentModel& model = *instrument.model;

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
  platform.RunFaster();
  const ComponentDispatcher dispatcher(platform, ExpectedInstrument{c.Link, 0, std::nullopt});
  const auto start = platform.Now();
  ResultCode result = RunComponentUpdate(dispatcher, c.Component, path);
  const auto waited = platform.Now() - start;
  instrument.Stop();

  const std::string name = DisplayName(c.Component);
  const std::string out = platform.OutText();
  EXPECT_NE(result, kResultOk);
  EXPECT_EQ(out.find(name + " firmware update completed"), std::string::npos) << out;
  EXPECT_EQ(test::CountOccurrences(out, name + " firmware update failed: "),
            static_cast<size_t>(c.Attempts))
      << out;
  if (c.Shown != 0) {
    EXPECT_EQ(test::CountOccurrences(
                  out, name + " firmware update failed: " + std::to_string(c.Shown) + "\n"),
              static_cast<size_t>(c.Attempts))
        << out;
  }
  if (c.NothingWritten) {
    EXPECT_TRUE(model.FlashDownloads().empty());
    EXPECT_TRUE(model.FpgaImage().empty());
    EXPECT_EQ(model.FpgaEnds(), 0);
    EXPECT_TRUE(model.GnssBody().empty());
  }

  if (c.Link == kUsb) {
    EXPECT_EQ(instrument.host.OpenHandles, 0) << "every attempt closes its link";
  } else {
    // Each wait is bounded by the link's deadlines, and a missing reply is
    // waited for no less than its deadline (on the test's clock).
    EXPECT_LE(platform.LongestWait(), kReplyBound);
    if (c.Kind == Fault::Silent || c.Kind == Fault::Late || c.Kind == Fault::Short) {
      EXPECT_GE(waited, kReplyDeadline * c.Attempts);
    }
    if (c.Kind == Fault::EndlessFrames) {
      EXPECT_GE(waited, kReplyBound * c.Attempts);
    }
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
        EXPECT_EQ(model.FpgaImage().size(),
                  kFpgaPacketSize * static_cast<size_t>(c.Occurrence - 1));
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
  test::FastClock clock;
  sim::InstrumentModel model(clock, options);
  sim::EthernetInstrument instrument(model);
  std::string why;
  ASSERT_TRUE(instrument.Start("192.168.1.100", 5000, &why)) << why;

  RecordingPlatform platform;
  platform.RunFaster();
  const ComponentDispatcher dispatcher(platform, ExpectedInstrument{kEth, 0, std::nullopt});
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
        FaultCase{"EthMcuConnect", kEth, kMcu, Fault::NoInstrument, 0, 1, 3},
        FaultCase{"EthMcuHandshake", kEth, kMcu, Fault::Status, kHandshake, 1, 3},
        FaultCase{"EthMcuIdentityDropped", kEth, kMcu, Fault::Drop, kDeviceInfo, 1, 3},
        FaultCase{"EthMcuRestart", kEth, kMcu, Fault::Status, kRestartIntoIap, 1, 3},
        FaultCase{"EthMcuEraseMissingReply", kEth, kMcu, Fault::Silent, kFlashErase, 1, 3},
        FaultCase{"EthMcuFirstBlock", kEth, kMcu, Fault::Status, kFlashBlock, 1, 3},
        FaultCase{"EthMcuMiddleBlockDropped", kEth, kMcu, Fault::Drop, kFlashBlock, 2, 3},
        FaultCase{"EthMcuLastBlock", kEth, kMcu, Fault::Status, kFlashBlock, kMcuBlocks, 3},
        FaultCase{"EthMcuFinish", kEth, kMcu, Fault::Status, kFlashFinish, 1, 3},
        // The identification after the download (the third identity read).
        FaultCase{"EthMcuFinalIdentity", kEth, kMcu, Fault::Status, kDeviceInfo, 3, 3},
        FaultCase{"EthFpgaConnect", kEth, kFpga, Fault::NoInstrument},
        FaultCase{"EthFpgaHandshake", kEth, kFpga, Fault::Status, kHandshake},
        FaultCase{"EthFpgaStart", kEth, kFpga, Fault::Status, kFpgaStart},
        FaultCase{"EthFpgaEraseDropped", kEth, kFpga, Fault::Drop, kStatusByte},
        FaultCase{"EthFpgaFirstBlock", kEth, kFpga, Fault::Status, kDataBlock, 1},
        FaultCase{"EthFpgaMiddleBlockDropped", kEth, kFpga, Fault::Drop, kDataBlock, 10000},
        FaultCase{"EthFpgaLastBlock", kEth, kFpga, Fault::Status, kDataBlock,
                  static_cast<int>(kFpgaBlocks)},
        FaultCase{"EthFpgaEndMissingReply", kEth, kFpga, Fault::Silent, kFpgaEnd},
        FaultCase{"EthFpgaClose", kEth, kFpga, Fault::Status, kClose},
        FaultCase{"EthGnssConnect", kEth, kGnss, Fault::NoInstrument, 0, 1, 3},
        FaultCase{"EthGnssHandshake", kEth, kGnss, Fault::Status, kHandshake, 1, 3},
        FaultCase{"EthGnssIdentity", kEth, kGnss, Fault::Status, kDeviceInfo, 1,
                  1},  // refused: -301
        FaultCase{"EthGnssProbe", kEth, kGnss, Fault::Status, kGnssProbe, 1, 3},
        FaultCase{"EthGnssFirstPacket", kEth, kGnss, Fault::Status, kGnssPacket, 1, 3},
        FaultCase{"EthGnssMiddlePacketDropped", kEth, kGnss, Fault::Drop, kGnssPacket, 2, 3},
        FaultCase{"EthGnssLastPacket", kEth, kGnss, Fault::Status, kGnssPacket, kGnssPackets, 3},
        FaultCase{"EthGnssClose", kEth, kGnss, Fault::Status, kClose, 1, 3},
        // Replies whose result the procedures do not look at: a late one must
        // not answer a later command (a late reply to 0x0B once read as an
        // identity of zeros and the image written; a late erase status once
        // answered the end packet and the FPGA reported completed).
        FaultCase{"EthMcuInstructionLate", kEth, kMcu, Fault::Late, kRxInstruction, 1, 3, true,
                  kResultEthReplyTimeout},
        FaultCase{"EthFpgaErasePollLate", kEth, kFpga, Fault::Late, kStatusByte, 1, 1, true,
                  kResultTransferFailed},
        FaultCase{"EthFpgaErasePollShort", kEth, kFpga, Fault::Short, kStatusByte, 1, 1, true,
                  kResultTransferFailed},
        // The restart's reply is late: the close command is not sent and the
        // close reports the abandoned read (995).
        FaultCase{"EthFpgaRestartLate", kEth, kFpga, Fault::Late, kRxInstruction, 1, 1, false, 995},
        // Frames every 3 s: the start's reply is given up after 2 x 10 s.
        FaultCase{"EthFpgaStartEndlessFrames", kEth, kFpga, Fault::EndlessFrames, kFpgaStart, 1, 1,
                  true, kResultNotAcknowledged},
        // Over USB the instrument leaves a request unanswered, or is not there.
        FaultCase{"UsbMcuNoInstrument", kUsb, kMcu, Fault::NoInstrument, 0, 1, 3, true,
                  kResultNoLink},
        FaultCase{"UsbMcuFinalIdentity", kUsb, kMcu, Fault::Silent, kDeviceInfo, 3, 3},
        FaultCase{"UsbMcuFirstBlock", kUsb, kMcu, Fault::Silent, kFlashBlock, 1, 3},
        FaultCase{"UsbMcuLastBlock", kUsb, kMcu, Fault::Silent, kFlashBlock, kMcuBlocks, 3},
        FaultCase{"UsbFpgaNoInstrument", kUsb, kFpga, Fault::NoInstrument, 0, 1, 1, true},
        FaultCase{"UsbFpgaStart", kUsb, kFpga, Fault::Silent, kFpgaStart, 1, 1},
        FaultCase{"UsbFpgaMiddleBlock", kUsb, kFpga, Fault::Silent, kDataBlock, 10000, 1},
        FaultCase{"UsbGnssNoInstrument", kUsb, kGnss, Fault::NoInstrument, 0, 1, 3, true,
                  kResultNoLink},
        FaultCase{"UsbGnssProbe", kUsb, kGnss, Fault::Silent, kGnssProbe, 1, 3},
        FaultCase{"UsbGnssMiddlePacket", kUsb, kGnss, Fault::Silent, kGnssPacket, 2, 3}),
    [](const testing::TestParamInfo<FaultCase>& info) { return info.param.Name; });

// ------------------------------------------------ accidents with image files

// The procedures go to the instrument on Ethernet; no identity is compared.
const ExpectedInstrument kOnEthernet{kEth, 0, std::nullopt};
constexpr UpdateComponent kMcuComponent = UpdateComponent::MCU;
constexpr UpdateComponent kFpgaComponent = UpdateComponent::FPGA;
constexpr UpdateComponent kGnssComponent = UpdateComponent::GNSS;

// An instrument whose boot loader is too old (0.30.5) needs the separate
// boot image beside a K-series file of 0.55.40.
const uint32_t kOldBoot = PackVersion(0, 30, 5);
constexpr uint16_t kKModel = 40;
constexpr char kOldBootFile[] = "K_0.55.40.bin";
constexpr char kBootFile[] = "IAP_BOOT_RBK.bin";

// True when the instrument saw anything that changes it: a restart, an
// erase, a block, an FPGA start, a GNSS probe or packet.
bool InstrumentTouched(const sim::InstrumentModel& model) {
  for (const sim::ReceivedCommand& c : model.Commands()) {
    const bool restart = c.Id == kRxInstruction && !c.Payload.empty() && c.Payload[0] == 0xF7;
    if (restart || c.Id == kRestartIntoIap || c.Id == kFlashErase || c.Id == kFlashBlock ||
        c.Id == kFpgaStart || c.Id == kDataBlock || c.Id == kGnssProbe || c.Id == kGnssPacket) {
      return true;
    }
  }
  return false;
}

// The simulated instrument at the procedures' address, running one
// component the way the orchestration does (with its retries).
struct ImageRun {
  explicit ImageRun(sim::InstrumentOptions options)
      : model(test::RealTime(), options), instrument(model) {
    std::string why;
    EXPECT_TRUE(instrument.Start("192.168.1.100", 5000, &why)) << why;
  }
  ResultCode Run(UpdateComponent component, const std::string& path) {
    const ComponentDispatcher dispatcher(
        platform, ProgramProcedures(platform, kOnEthernet,
                                    [this](const std::string& read, const std::vector<uint8_t>& b) {
                                      Read[read] = b;
                                    }));
    ResultCode result = RunComponentUpdate(dispatcher, component, path);
    instrument.Stop();
    return result;
  }
  sim::InstrumentModel model{test::RealTime()};
  sim::EthernetInstrument instrument;
  RecordingPlatform platform;
  std::map<std::string, std::vector<uint8_t>> Read;  // what each procedure read, by path
};

sim::InstrumentOptions ImageOptions(bool oldBoot) {
  sim::InstrumentOptions options;
  options.Ident.McuVersion = oldBoot ? kOldBoot : PackVersion(0, 55, 56);
  options.Ident.FpgaVersion = PackVersion(0, 55, 22);
  options.Ident.ModelCode = kKModel;
  return options;
}

struct FileKindCase {
  const char* Name;
  UpdateComponent Component;
  const char* File;  // the image the procedure is given
  Kind What;         // what stands at `File`, or at the boot image when OldBoot
  bool OldBoot = false;
};

class ImageFileKindTest : public testing::TestWithParam<FileKindCase> {};

TEST_P(ImageFileKindTest, OnlyARegularFileIsSentAnythingElseIsRefusedAtOnce) {
  const FileKindCase& c = GetParam();
  TempFolder folder;
  // A jic file wraps its image, which starts 4194464 bytes into the file.
  const bool jic = std::string(c.File).ends_with(".jic");
  const std::vector<uint8_t> content =
      Pattern(c.Component == kMcuComponent ? 16384 + 300 : (jic ? 4194464 : 0) + 600, 5);
  std::string path;
  std::string placed;
  if (c.OldBoot) {
    path = folder.Write(c.File, content);
    placed = folder.Place(kBootFile, c.What, Pattern(3000, 6));
  } else {
    path = placed = folder.Place(c.File, c.What, content);
  }
  ImageRun run(ImageOptions(c.OldBoot));
  const ResultCode result = run.Run(c.Component, path);
  const std::string name = DisplayName(c.Component);
  const std::string out = run.platform.OutText();
  if (c.What == Kind::Regular) {
    EXPECT_EQ(result, kResultOk) << out << run.platform.ErrText();
    EXPECT_NE(out.find(name + " firmware update completed"), std::string::npos);
    EXPECT_EQ(run.platform.ErrText(), "");
    return;
  }
  // A file that held the procedure (a fifo without a writer) would hang
  // the run here instead.
  const size_t attempts = c.Component == kFpgaComponent ? 1 : 3;  // -20 is retried
  EXPECT_NE(result, kResultOk);
  EXPECT_EQ(out.find(name + " firmware update completed"), std::string::npos) << out;
  EXPECT_EQ(test::CountOccurrences(
                out, name + " firmware update failed: " +
                         (c.Component == kFpgaComponent ? std::string()
                                                        : std::to_string(kResultFileUnreadable))),
            attempts)
      << out;
  if (c.Component == kFpgaComponent) {
    EXPECT_NE(out.find("FPGA firmware update failed: -20\n"), std::string::npos) << out;
  }
  EXPECT_FALSE(InstrumentTouched(run.model)) << "nothing is sent for a file that is refused";
  EXPECT_EQ(run.Read.count(placed), 0u);
  const std::string line = "Error opening file: " + placed + " (not a regular file)\n";
  EXPECT_EQ(test::CountOccurrences(run.platform.ErrText(), line),
            c.What == Kind::DanglingLink ? 0 : attempts)
      << run.platform.ErrText();
}

std::vector<FileKindCase> FileKindCases() {
  struct Reader {
    const char* Name;
    UpdateComponent Component;
    const char* File;
    bool OldBoot;
  };
  const Reader readers[] = {
      {"Mcu", kMcuComponent, "T70_R4_0.55.61.bin", false},
      {"McuBootImage", kMcuComponent, kOldBootFile, true},
      {"FpgaRaw", kFpgaComponent, "T70_R4_0.55.30.rpd", false},
      {"FpgaJic", kFpgaComponent, "T70_R4_0.55.30.jic", false},
      {"Gnss", kGnssComponent, "GNSS_1.2.bin", false},
  };
  std::vector<FileKindCase> cases;
  static std::vector<std::string> names;  // the cases keep pointers to them
  names.reserve(64);
  for (const Reader& reader : readers) {
    for (Kind kind : {Kind::Regular, Kind::Fifo, Kind::Folder, Kind::DanglingLink, Kind::Device}) {
      names.push_back(std::string(reader.Name) + test::KindName(kind));
      cases.push_back({names.back().c_str(), reader.Component, reader.File, kind, reader.OldBoot});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Kinds, ImageFileKindTest, testing::ValuesIn(FileKindCases()),
                         [](const testing::TestParamInfo<FileKindCase>& info) {
                           return info.param.Name;
                         });

struct SizeCase {
  const char* Name;
  UpdateComponent Component;
  const char* File;
  uint64_t Size;
  uint64_t Limit;
  const char* Holder;
  bool OldBoot = false;
};

class ImageSizeLimitTest : public testing::TestWithParam<SizeCase> {};

TEST_P(ImageSizeLimitTest, AtTheLimitEverythingIsSentOneByteOverNothingIs) {
  const SizeCase& c = GetParam();
  TempFolder folder;
  const std::vector<uint8_t> content = Pattern(c.Size, 9);
  std::string path;
  std::string sized;
  if (c.OldBoot) {
    path = folder.Write(c.File, Pattern(1000, 4));
    sized = folder.Write(kBootFile, content);
  } else {
    path = sized = folder.Write(c.File, content);
  }
  ImageRun run(ImageOptions(c.OldBoot));
  const ResultCode result = run.Run(c.Component, path);
  const std::string err = run.platform.ErrText();

  if (c.Size <= c.Limit) {
    ASSERT_EQ(result, kResultOk) << err;
    EXPECT_EQ(run.Read.at(sized), content);
    switch (c.Component) {
      case UpdateComponent::MCU: {
        const auto downloads = run.model.FlashDownloads();
        ASSERT_FALSE(downloads.empty());
        const std::vector<uint8_t> expected =
            c.OldBoot ? content : std::vector<uint8_t>(content.begin() + 16384, content.end());
        EXPECT_TRUE(downloads.front().Written() == expected ||
                    downloads.back().Written() == expected);
        break;
      }
      case UpdateComponent::FPGA:
        EXPECT_EQ(run.model.FpgaImage(), content);
        break;
      case UpdateComponent::GNSS:
        EXPECT_EQ(run.model.GnssBody(), content);  // version 1.2: no header
        break;
    }
    EXPECT_EQ(err, "");
    return;
  }
  EXPECT_NE(result, kResultOk);
  EXPECT_FALSE(InstrumentTouched(run.model));
  EXPECT_EQ(run.Read.count(sized), 0u);
  const std::string line = "File " + sized + " is " + std::to_string(c.Size) +
                           " bytes, more than the " + std::to_string(c.Limit) + " bytes " +
                           c.Holder + " can hold; not sent\n";
  const size_t attempts = c.Component == kFpgaComponent ? 1 : 3;
  EXPECT_EQ(test::CountOccurrences(err, line), attempts) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), static_cast<std::ptrdiff_t>(attempts)) << err;
  EXPECT_NE(run.platform.OutText().find(DisplayName(c.Component) +
                                        std::string(" firmware update failed: -20")),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, ImageSizeLimitTest,
    testing::Values(SizeCase{"McuAtLimit", kMcuComponent, "T70_R4_0.55.61.bin", kMcuImageLimit,
                             kMcuImageLimit, "the MCU flash"},
                    SizeCase{"McuOneOver", kMcuComponent, "T70_R4_0.55.61.bin", kMcuImageLimit + 1,
                             kMcuImageLimit, "the MCU flash"},
                    SizeCase{"McuBootAtLimit", kMcuComponent, kOldBootFile, kMcuBootImageLimit,
                             kMcuBootImageLimit, "the MCU boot sector", true},
                    SizeCase{"McuBootOneOver", kMcuComponent, kOldBootFile, kMcuBootImageLimit + 1,
                             kMcuBootImageLimit, "the MCU boot sector", true},
                    SizeCase{"FpgaAtLimit", kFpgaComponent, "T70_R4_0.55.30.rpd",
                             kFpgaRawImageLimit, kFpgaRawImageLimit, "the FPGA image region"},
                    SizeCase{"FpgaOneOver", kFpgaComponent, "T70_R4_0.55.30.rpd",
                             kFpgaRawImageLimit + 1, kFpgaRawImageLimit, "the FPGA image region"},
                    SizeCase{"GnssAtLimit", kGnssComponent, "GNSS_1.2.bin", kGnssImageLimit,
                             kGnssImageLimit, "the GNSS receiver"},
                    SizeCase{"GnssOneOver", kGnssComponent, "GNSS_1.2.bin", kGnssImageLimit + 1,
                             kGnssImageLimit, "the GNSS receiver"}),
    [](const testing::TestParamInfo<SizeCase>& info) { return info.param.Name; });

TEST(ImageChangedAfterTheCheck, McuImageShortenedDuringTheRestartIsSentAsItWasRead) {
  TempFolder folder;
  const std::vector<uint8_t> content = Pattern(16384 + 128 * 5, 3);
  const std::string path = folder.Write("T70_R4_0.55.61.bin", content);
  ImageRun run(ImageOptions(false));
  // A copy or a sync client rewrites the file while the instrument restarts.
  run.platform.OnPause = [&](milliseconds wait) {
    if (wait == milliseconds(1500)) {
      ASSERT_EQ(truncate(path.c_str(), 16384 + 100), 0);
    }
  };
  ASSERT_EQ(run.Run(kMcuComponent, path), kResultOk) << run.platform.ErrText();
  const auto downloads = run.model.FlashDownloads();
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0].Written(), std::vector<uint8_t>(content.begin() + 16384, content.end()))
      << "the bytes checked are the bytes flashed, none padded in";
  EXPECT_EQ(downloads[0].Region, downloads[0].Written());
  EXPECT_EQ(run.Read.at(path), content) << "and the bytes the run history hashes";
}

}  // namespace
}  // namespace vesk
