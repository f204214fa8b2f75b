#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "bus/instructions.h"
#include "common/file_size_limits.h"
#include "net/instrument_on_loopback.h"
#include "net/services/device_server_update.h"
#include "support/fast_clock.h"
#include "support/recording_platform.h"
#include "support/temp_folder.h"

namespace vesk {
namespace {

using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

constexpr int32_t kTimeoutMs = 2000;
// Where a query is left unanswered, its deadline (five seconds) passes this
// many times as fast as real time; the half-second deadline of the first
// server query still leaves the instrument a tenth of a second to answer.
constexpr int kUnansweredRate = 5;

Bytes Filled(size_t size, uint8_t value) { return Bytes(size, value); }

Bytes Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

int CountOf(const std::vector<milliseconds>& pauses, milliseconds length) {
  return static_cast<int>(std::count(pauses.begin(), pauses.end(), length));
}

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The server files beside the executable: sizes chosen so that each part of
// a message can be told from the others.
class DeviceServerUpdate : public testing::Test {
 protected:
  DeviceServerUpdate() : platform(folder.Path()) {
    folder.Write("data/KT/ZIVidize.zip", Text(Filled(300, 0x77)));
    folder.Write("data/KT/TempVersion/ETH_server_Temp", Text(Filled(100, 0x22)));
    folder.Write("data/KT/TempVersion/IAP_BOOT_RBK.bin", Text(Filled(200, 0xCC)));
    folder.Write("data/KT/TempVersion/install_rirazid_lib.sh", Text(Filled(50, 0x66)));
  }

  // The instrument's delays and the link's deadlines pass `rate` times as
  // fast as real time; called before Open.
  void RunFaster(int rate) {
    platform.RunFaster(rate);
    instrumentTime = test::FastClock(rate);
  }

  void Open(const sim::InstrumentOptions& options) {
    model.SetOptions(options);
    ASSERT_TRUE(instrument.Start("127.0.0.1", 0));
    test::AimAtLoopback(bus, instrument.Port(), kTimeoutMs);
    ASSERT_EQ(OpenBus(bus, 0), kResultOk);
  }

  // The payloads of every command `id` the instrument received.
  std::vector<Bytes> PayloadsOf(int32_t id) const {
    std::vector<Bytes> payloads;
    for (const auto& c : model.Commands()) {
      if (c.Id == id) payloads.push_back(c.Payload);
    }
    return payloads;
  }

  test::TempFolder folder;
  test::RecordingPlatform platform;
  Bus bus{platform};
  test::FastClock instrumentTime{1};
  sim::InstrumentModel model{instrumentTime};
  sim::EthernetInstrument instrument{model};
  int32_t serverType = 0;
};

// The console text of one server step: its announcement, the pass counter of
// its one-second waits, and the line end after it.
std::string StepText(int step, int seconds) {
  std::string text = "ZIVidize need to update. Step" + std::to_string(step) +
                     ": it will take about " + std::to_string(seconds) + " seconds\n";
  for (int pass = 1; pass < seconds; ++pass) {
    text += "\rReconnecting device, please wait about " + std::to_string(seconds) +
            "s: " + std::to_string(pass);
  }
  return text + "\n";
}

TEST_F(DeviceServerUpdate, ServerThatDeclinesUpdatesGetsNothingButTheQuery) {
  sim::InstrumentOptions options;
  options.ServerType = 2;
  Open(options);
  EXPECT_EQ(UpdateDeviceServer(bus, 0, serverType), kResultServerDeclinesUpdate);
  EXPECT_EQ(serverType, 2);
  EXPECT_EQ(platform.OutText(), "This device will not update ZIVidize\n\n");
  EXPECT_EQ(model.CommandIds(), (std::vector<int32_t>{1, 102}));
}

TEST_F(DeviceServerUpdate, AnyMissingServerFileEndsSilentlyAfterTheQuery) {
  for (const char* missing :
       {"data/KT/ZIVidize.zip", "data/KT/TempVersion/ETH_server_Temp",
        "data/KT/TempVersion/install_rirazid_lib.sh", "data/KT/TempVersion/IAP_BOOT_RBK.bin"}) {
    SCOPED_TRACE(missing);
    test::TempFolder other;
    for (const char* file :
         {"data/KT/ZIVidize.zip", "data/KT/TempVersion/ETH_server_Temp",
          "data/KT/TempVersion/install_rirazid_lib.sh", "data/KT/TempVersion/IAP_BOOT_RBK.bin"}) {
      if (std::string(file) != missing) other.Write(file, "x");
    }
    other.Write("data/VQ/DeskView4_9.zip", "x");
    test::RecordingPlatform platform(other.Path());
    sim::InstrumentOptions options;
    options.ServerType = 1;
    options.InstalledPackage = "DeskView4_1.0";
    sim::InstrumentModel model(test::RealTime(), options);
    sim::EthernetInstrument instrument(model);
    ASSERT_TRUE(instrument.Start("127.0.0.1", 0));
    Bus bus(platform);
    test::AimAtLoopback(bus, instrument.Port(), kTimeoutMs);
    ASSERT_EQ(OpenBus(bus, 0), kResultOk);
    EXPECT_EQ(UpdateDeviceServer(bus, 0, serverType), kResultOk);
    EXPECT_EQ(serverType, 1);
    EXPECT_EQ(model.CommandIds(), (std::vector<int32_t>{1, 102}));
    EXPECT_EQ(platform.OutText(), "");
  }
}

// The answer to the stage query decides the preparatory step: the
// temporary server with the boot image (0 or 2) or with the install script
// (1, or no answer), or none (any other status); the server package follows
// in every case.
struct StageCase {
  const char* Name;
  std::optional<int32_t> Stage;  // none: the server does not answer
  uint8_t SecondPartTag;         // of the preparatory step; 0: no such step
  int FirstStepSeconds;
};

class DeviceServerStages : public DeviceServerUpdate,
                           public testing::WithParamInterface<StageCase> {};

TEST_P(DeviceServerStages, AnswerToTheStageQueryChoosesThePreparatoryStep) {
  const StageCase& c = GetParam();
  sim::InstrumentOptions options;
  options.StageStatus = c.Stage;
  if (!c.Stage) RunFaster(kUnansweredRate);
  Open(options);
  EXPECT_EQ(UpdateDeviceServer(bus, 0, serverType), kResultOk);

  // Each package message as it went out: tag, 32-bit length, the file, for
  // each part (the temporary server of 100 bytes with the boot image of 200
  // or the install script of 50; the server package of 300).
  const bool firstStep = c.SecondPartTag != 0;
  std::vector<Bytes> expected;
  if (c.SecondPartTag == 12) {
    expected.push_back(
        Concat({{0x02}, Le32(100), Filled(100, 0x22), {0x0C}, Le32(200), Filled(200, 0xCC)}));
    EXPECT_EQ(expected.back().size(), 310u);
  } else if (c.SecondPartTag == 6) {
    expected.push_back(
        Concat({{0x02}, Le32(100), Filled(100, 0x22), {0x06}, Le32(50), Filled(50, 0x66)}));
  }
  expected.push_back(Concat({{0x07}, Le32(300), Filled(300, 0x77)}));
  EXPECT_EQ(PayloadsOf(101), expected);
  EXPECT_EQ(serverType, 0);

  // A stage query left unanswered costs its connection: the package goes on
  // a new one, which begins with the handshake.
  std::vector<int32_t> commands = {1, 102, 1000};
  if (!c.Stage) commands.push_back(1);
  commands.insert(commands.end(), {101, 1});
  if (firstStep) commands.insert(commands.end(), {101, 1});
  commands.push_back(102);
  EXPECT_EQ(model.CommandIds(), commands);
  EXPECT_EQ(model.Connections(), (firstStep ? 3 : 2) + (c.Stage ? 0 : 1));
  EXPECT_EQ(CountOf(platform.Pauses(), milliseconds(1000)),
            (firstStep ? c.FirstStepSeconds - 1 : 0) + 59);
  const std::string text =
      (firstStep ? StepText(1, c.FirstStepSeconds) : "") + StepText(2, 60) + "\n";
  EXPECT_EQ(platform.OutText(), text);
}

INSTANTIATE_TEST_SUITE_P(Stages, DeviceServerStages,
                         testing::Values(StageCase{"Status0BootImage", 0, 12, 30},
                                         StageCase{"Status2BootImage", 2, 12, 30},
                                         StageCase{"Status1InstallScript", 1, 6, 20},
                                         StageCase{"NoAnswerInstallScript", std::nullopt, 6, 20},
                                         StageCase{"Status3NoPreparatoryStep", 3, 0, 0}),
                         [](const testing::TestParamInfo<StageCase>& info) {
                           return info.param.Name;
                         });

// An instrument that does not come back after a step: the reconnects that
// fail are printed after the install-script step and after the server
// package, not after the boot-image step, and the update goes on with the
// next step on the broken link, which sends nothing more.
struct NoReturnCase {
  const char* Name;
  int32_t Stage;
  int FirstStepSeconds;          // 0: no preparatory step
  const char* FirstStepFailure;  // printed for each failed reconnect after step 1
};

class DeviceServerNoReturn : public DeviceServerUpdate,
                             public testing::WithParamInterface<NoReturnCase> {};

TEST_P(DeviceServerNoReturn, FailedReconnectsAreReportedAndTheUpdateGoesOn) {
  const NoReturnCase& c = GetParam();
  sim::InstrumentOptions options;
  options.StageStatus = c.Stage;
  options.RefuseAfterRestart = std::chrono::hours(1);  // not back while the test runs
  Open(options);
  bus.NetTimeoutMs = 100;
  EXPECT_EQ(UpdateDeviceServer(bus, 0, serverType), kResultOk);
  std::string expected;
  if (c.FirstStepSeconds != 0) {
    expected += StepText(1, c.FirstStepSeconds);
    for (int i = 0; i < 3; ++i) expected += c.FirstStepFailure;
  }
  expected += StepText(2, 60) + "\n";
  for (int i = 0; i < 3; ++i)
    expected += "After update ZIVidize Step2, open device failed: 10054\n";
  EXPECT_EQ(platform.OutText(), expected);
  EXPECT_EQ(serverType, -1000);  // the desktop query could not be sent
  EXPECT_EQ(model.CommandIds(), (std::vector<int32_t>{1, 102, 1000, 101}));
  EXPECT_EQ(model.Connections(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, DeviceServerNoReturn,
    testing::Values(NoReturnCase{"AfterTheBootImageStep", 0, 30, ""},
                    NoReturnCase{"AfterTheInstallScriptStep", 1, 20,
                                 "After update ETH_server_Temp Step1, open device failed: 10054\n"},
                    NoReturnCase{"AfterTheServerPackage", 3, 0, ""}),
    [](const testing::TestParamInfo<NoReturnCase>& info) { return info.param.Name; });

TEST_F(DeviceServerUpdate, SilentServerLeavesTheTypeUnknownAndIsStillUpdated) {
  folder.Write("data/KT/TempVersion/IAP_BOOT_RBK.bin", "");
  sim::InstrumentOptions options;
  options.ServerType.reset();
  options.StageStatus = 3;
  RunFaster(kUnansweredRate);
  Open(options);
  EXPECT_EQ(UpdateDeviceServer(bus, 0, serverType), kResultOk);
  EXPECT_EQ(serverType, -1000);
  EXPECT_EQ(model.ServerPackages().size(), 1u);  // the update went on
}

// Every desktop package of the installed one's family (the name up to its
// first "_") is sent, older and newer alike, but the installed one itself;
// other families never are.
struct DesktopCase {
  const char* Name;
  const char* Installed;
  std::vector<std::string> Files;  // in data/VQ, each holding its own name
  std::vector<std::string> Sent;   // sorted
};

class DesktopPackages : public DeviceServerUpdate,
                        public testing::WithParamInterface<DesktopCase> {};

TEST_P(DesktopPackages, EveryPackageOfTheInstalledFamilyButTheInstalledOneIsSent) {
  const DesktopCase& c = GetParam();
  for (const std::string& file : c.Files) folder.Write("data/VQ/" + file, file + " package");
  folder.MakeFolder("data/VQ/DeskView4_2.0.zip");  // a folder is never a package
  sim::InstrumentOptions options;
  options.StageStatus = 3;
  options.ServerType = 1;
  options.InstalledPackage = c.Installed;
  Open(options);
  EXPECT_EQ(UpdateDeviceServer(bus, 0, serverType), kResultOk);
  EXPECT_EQ(serverType, 1);

  // Each went out as command 103: the name's length and the name, then the
  // file block's length, the file's length and the file.
  std::vector<std::string> sent;
  for (const Bytes& message : PayloadsOf(103)) {
    ASSERT_GE(message.size(), 4u);
    const std::string name(message.begin() + 4, message.begin() + 4 + message[0]);
    const std::string content = name + " package";
    EXPECT_EQ(message,
              Concat({Le32(static_cast<uint32_t>(name.size())), Bytes(name.begin(), name.end()),
                      Le32(static_cast<uint32_t>(4 + content.size())),
                      Le32(static_cast<uint32_t>(content.size())),
                      Bytes(content.begin(), content.end())}));
    sent.push_back(name);
  }
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, c.Sent);
  const std::string out = platform.OutText();
  EXPECT_EQ(
      CountOf(out, "\rUpdating DeskView4, please wait a minute: 1\nDeskView4 update complete\n"),
      c.Sent.size())
      << out;
}

INSTANTIATE_TEST_SUITE_P(
    Families, DesktopPackages,
    testing::Values(DesktopCase{"NewerOfTheFamily",
                                "DeskView4_1.2.0",
                                {"DeskView4_1.2.0.zip", "DeskView4_1.3.0.zip", "Other_2.0.zip"},
                                {"DeskView4_1.3.0.zip"}},
                    DesktopCase{"OlderOfTheFamily",
                                "DeskView4_1.3.0",
                                {"DeskView4_1.2.0.zip", "DeskView4_1.3.0.zip", "Other_1.0.zip"},
                                {"DeskView4_1.2.0.zip"}},
                    // A name without "_" is compared whole with the family.
                    DesktopCase{"NameWithoutVersion",
                                "DeskView4_1.2.0",
                                {"DeskView4", "DeskView4_1.2.0.zip"},
                                {"DeskView4"}},
                    DesktopCase{"InstalledNameWithoutVersion",
                                "DeskView4",
                                {"DeskView4.zip", "DeskView4_1.0.zip"},
                                {"DeskView4_1.0.zip"}}),
    [](const testing::TestParamInfo<DesktopCase>& info) { return info.param.Name; });

TEST_F(DeviceServerUpdate, InstalledNameLongerThanTheReplyIsCutAtTheBlockEnd) {
  folder.Write("data/VQ/Huge_1.zip", "x");
  sim::InstrumentOptions options;
  options.StageStatus = 3;
  options.ServerType = 1;
  options.InstalledPackage = "Huge_" + std::string(9000, 'n');  // claims 9005 bytes
  Open(options);
  EXPECT_EQ(UpdateDeviceServer(bus, 0, serverType), kResultOk);
  ASSERT_EQ(model.DesktopPackages().size(), 1u);
  EXPECT_EQ(model.DesktopPackages()[0].Name, "Huge_1.zip");
}

TEST_F(DeviceServerUpdate, DesktopInstallWithoutAnswerIsWaitedForABoundedTime) {
  folder.Write("data/VQ/DeskView4_1.3.0.zip", "newer");
  sim::InstrumentOptions options;
  options.StageStatus = 3;
  options.ServerType = 1;
  options.InstalledPackage = "DeskView4_1.2.0";
  options.Faults[103].Drop = true;  // the link fails at once: every read ends immediately
  Open(options);
  EXPECT_EQ(UpdateDeviceServer(bus, 0, serverType), kResultOk);
  const std::string out = platform.OutText();
  EXPECT_NE(out.find("please wait a minute: " + std::to_string(kDesktopInstallReads) +
                     "\nDeskView4 update not confirmed\n"),
            std::string::npos);
  EXPECT_EQ(out.find("please wait a minute: " + std::to_string(kDesktopInstallReads + 1)),
            std::string::npos);
}

TEST_F(DeviceServerUpdate, FolderInPlaceOfTheServerPackageCountsAsMissing) {
  test::TempFolder other;
  other.MakeFolder("data/KT/ZIVidize.zip");  // opens, but is no file
  other.Write("data/KT/TempVersion/ETH_server_Temp", "t");
  other.Write("data/KT/TempVersion/install_rirazid_lib.sh", "s");
  other.Write("data/KT/TempVersion/IAP_BOOT_RBK.bin", "b");
  test::RecordingPlatform platform(other.Path());
  Bus bus(platform);
  sim::InstrumentOptions options;
  options.StageStatus = 3;
  Open(options);
  test::AimAtLoopback(bus, instrument.Port(), kTimeoutMs);
  ASSERT_EQ(OpenBus(bus, 0), kResultOk);
  EXPECT_EQ(UpdateDeviceServer(bus, 0, serverType), kResultOk);
  EXPECT_TRUE(model.ServerPackages().empty());
  EXPECT_TRUE(PayloadsOf(101).empty());
  EXPECT_TRUE(PayloadsOf(1000).empty()) << "ends as for a missing file, before the stage query";
  EXPECT_EQ(platform.ErrText(), "");
}

// A late or short answer at each of the server's waits: it counts as no
// answer, its connection is given up (no close command) and the next command
// goes on a new connection that starts with the handshake, so the answer is
// never read as that of a later command; and the bus goes back to the run in
// step, its identity read getting the identity.
struct LateAnswerCase {
  const char* Name;
  int32_t Command;  // 102: server query (first or desktop), 1000: stage query
  int Occurrence;
  bool Late;  // otherwise short: 100 bytes, then nothing
  int32_t ServerType;
  bool FilesPresent;
  std::vector<int32_t> Commands;       // as the instrument received them
  std::vector<uint8_t> FirstStepTags;  // empty: no preparatory step
  int32_t TypeAfter;
};

void PrintTo(const LateAnswerCase& c, std::ostream* os) { *os << c.Name; }

class DeviceServerLateAnswers : public DeviceServerUpdate,
                                public testing::WithParamInterface<LateAnswerCase> {};

TEST_P(DeviceServerLateAnswers, AreGivenUpWithTheirConnectionAndNeverReadAsALaterAnswer) {
  const LateAnswerCase& c = GetParam();
  if (!c.FilesPresent) std::filesystem::remove(folder.Path() + "/data/KT/ZIVidize.zip");
  folder.Write("data/VQ/DeskView4_1.3.0.zip", "newer");
  sim::InstrumentOptions options;
  options.ServerType = c.ServerType;
  options.InstalledPackage = "DeskView4_1.3.0";  // nothing newer to send
  sim::CommandFault& fault = options.Faults[c.Command];
  fault.FromOccurrence = c.Occurrence;
  fault.ToOccurrence = c.Occurrence;
  if (c.Late) {
    // A whole wait past the wait: 500 ms for the first server query, 5000 ms
    // otherwise.
    fault.Late = milliseconds(c.Command == 102 && c.Occurrence == 1 ? 1000 : 10000);
  } else {
    fault.ShortReply = 100;
  }
  RunFaster(kUnansweredRate);
  Open(options);
  EXPECT_EQ(UpdateDeviceServer(bus, 0, serverType), kResultOk);
  EXPECT_EQ(serverType, c.TypeAfter);

  DeviceInfo info;
  ASSERT_EQ(ReadDeviceInfo(bus, info), kResultOk);
  EXPECT_EQ(info.Uid, sim::Identity{}.Uid);

  std::vector<int32_t> ids = c.Commands;
  ids.push_back(5);
  EXPECT_EQ(model.CommandIds(), ids);
  // Every connection begins with the handshake, and the given-up one saw
  // nothing after the faulty command.
  const auto commands = model.Commands();
  for (size_t i = 1; i < commands.size(); ++i) {
    if (commands[i].Connection != commands[i - 1].Connection) {
      EXPECT_EQ(commands[i].Id, 1) << "command " << i;
    }
  }
  EXPECT_EQ(commands.back().Connection, model.Connections());

  auto packages = model.ServerPackages();
  if (!c.FilesPresent) {
    EXPECT_TRUE(packages.empty());
    EXPECT_EQ(platform.OutText(), "");
    return;
  }
  ASSERT_EQ(packages.size(), c.FirstStepTags.empty() ? 1u : 2u);
  if (!c.FirstStepTags.empty()) {
    ASSERT_EQ(packages[0].Parts.size(), 2u);
    EXPECT_EQ(packages[0].Parts[0].Tag, c.FirstStepTags[0]);
    EXPECT_EQ(packages[0].Parts[1].Tag, c.FirstStepTags[1]);
  }
  EXPECT_EQ(packages.back().Parts[0].Tag, 7);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, DeviceServerLateAnswers,
    testing::Values(
        // A server that declines updates, too slow for the first query: its
        // answer is not the stage answer (3: no preparatory step); the
        // desktop query then hears it decline, which the run refuses.
        LateAnswerCase{
            "ServerQueryLate", 102, 1, true, 2, true, {1, 102, 1, 1000, 101, 1, 102}, {}, 2},
        LateAnswerCase{
            "ServerQueryShort", 102, 1, false, 0, true, {1, 102, 1, 1000, 101, 1, 102}, {}, 0},
        // No server files: the run goes on to the identity, as for a server
        // that never answers (the type stays unknown).
        LateAnswerCase{
            "ServerQueryLateWithoutFiles", 102, 1, true, 2, false, {1, 102, 1}, {}, -1000},
        // The stage answer (3) comes too late: as for no answer, the
        // temporary server goes with the install script.
        LateAnswerCase{"StageQueryLate",
                       1000,
                       1,
                       true,
                       0,
                       true,
                       {1, 102, 1000, 1, 101, 1, 101, 1, 102},
                       {2, 6},
                       0},
        LateAnswerCase{"StageQueryShort",
                       1000,
                       1,
                       false,
                       0,
                       true,
                       {1, 102, 1000, 1, 101, 1, 101, 1, 102},
                       {2, 6},
                       0},
        LateAnswerCase{"DesktopQueryShort",
                       102,
                       2,
                       false,
                       1,
                       true,
                       {1, 102, 1000, 101, 1, 102, 1},
                       {},
                       -1000}),
    [](const testing::TestParamInfo<LateAnswerCase>& info) { return info.param.Name; });

TEST(DeviceServerUpdateOtherLinks, LinkOtherThanEthernetIsLeftAlone) {
  test::RecordingPlatform platform;
  Bus bus(platform);
  bus.Interface = BusInterface::VIRTUAL;
  int32_t serverType = 5;
  EXPECT_EQ(UpdateDeviceServer(bus, 0, serverType), kResultOk);
  EXPECT_EQ(serverType, 5);
  EXPECT_FALSE(bus.Ethernet);
}

// ------------------------------------------ accidents with the package files

constexpr const char* kServerFiles[] = {
    "data/KT/ZIVidize.zip", "data/KT/TempVersion/ETH_server_Temp",
    "data/KT/TempVersion/install_rirazid_lib.sh", "data/KT/TempVersion/IAP_BOOT_RBK.bin"};

struct ServerFileCase {
  const char* File;
  test::TempFolder::Kind What;
};

// The server update with the files of `folder`, against an instrument of
// its own.
struct ServerRun {
  explicit ServerRun(const std::string& folder, const sim::InstrumentOptions& options = {})
      : platform(folder), model(test::RealTime(), options), instrument(model) {}
  ResultCode Run() {
    EXPECT_TRUE(instrument.Start("127.0.0.1", 0));
    test::AimAtLoopback(bus, instrument.Port(), kTimeoutMs);
    EXPECT_EQ(OpenBus(bus, 0), kResultOk);
    return UpdateDeviceServer(bus, 0, serverType);
  }
  test::RecordingPlatform platform;
  sim::InstrumentModel model{test::RealTime()};
  sim::EthernetInstrument instrument;
  Bus bus{platform};
  int32_t serverType = 0;
};

class ServerFileKindTest : public testing::TestWithParam<ServerFileCase> {};

TEST_P(ServerFileKindTest, AnythingButARegularFileCountsAsMissingAndNothingIsSent) {
  test::TempFolder folder;
  for (const char* file : kServerFiles) {
    if (file != GetParam().File) folder.Write(file, "x");
  }
  folder.Place(GetParam().File, GetParam().What);
  ServerRun server(folder.Path());
  // (Opening the fifo or reading the device would hang the run here.)
  EXPECT_EQ(server.Run(), kResultOk);
  EXPECT_EQ(server.model.CommandIds(), (std::vector<int32_t>{1, 102}));
  EXPECT_EQ(server.platform.OutText(), "");
  EXPECT_EQ(server.platform.ErrText(), "");
}

std::vector<ServerFileCase> ServerFileCases() {
  std::vector<ServerFileCase> cases;
  for (const char* file : kServerFiles) {
    for (auto kind : {test::TempFolder::Kind::Fifo, test::TempFolder::Kind::Folder,
                      test::TempFolder::Kind::DanglingLink, test::TempFolder::Kind::Device}) {
      cases.push_back({file, kind});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Kinds, ServerFileKindTest, testing::ValuesIn(ServerFileCases()),
                         [](const testing::TestParamInfo<ServerFileCase>& info) {
                           std::string file = info.param.File;
                           file = file.substr(file.rfind('/') + 1);
                           for (char& c : file) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return file + "_" + test::KindName(info.param.What);
                         });

TEST_F(DeviceServerUpdate, ServerFileLargerThanTheInstrumentTakesIsRefusedBeforeAnythingIsSent) {
  for (const char* file : kServerFiles) {
    SCOPED_TRACE(file);
    test::TempFolder other;
    for (const char* each : kServerFiles) other.Write(each, "x");
    const std::string path = other.MakeSparse(file, kPackageLimit + 1);
    ServerRun server(other.Path());
    EXPECT_EQ(server.Run(), kResultFileUnreadable);
    EXPECT_EQ(server.model.CommandIds(), (std::vector<int32_t>{1, 102}))
        << "not even the stage query";
    EXPECT_EQ(server.platform.ErrText(), "File " + path + " is 268435457 bytes, more than the " +
                                             "268435456 bytes the instrument can hold; not sent\n");
  }
}

TEST_F(DeviceServerUpdate, DesktopPackageThatIsNoRegularFileOrTooLargeIsNotSentTheOthersAre) {
  const std::string fifo =
      folder.Place("data/VQ/DeskView4_1.4.0.zip", test::TempFolder::Kind::Fifo);
  const std::string large = folder.MakeSparse("data/VQ/DeskView4_1.5.0.zip", kPackageLimit + 1);
  folder.Write("data/VQ/DeskView4_1.3.0.zip", "newer package");
  sim::InstrumentOptions options;
  options.StageStatus = 3;
  options.ServerType = 1;
  options.InstalledPackage = "DeskView4_1.2.0";
  Open(options);
  EXPECT_EQ(UpdateDeviceServer(bus, 0, serverType), kResultOk);
  auto sent = model.DesktopPackages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Name, "DeskView4_1.3.0.zip");
  const std::string err = platform.ErrText();
  EXPECT_NE(err.find("Error opening file: " + fifo + " (not a regular file)\n"), std::string::npos)
      << err;
  EXPECT_NE(err.find("File " + large + " is 268435457 bytes"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2);
}

}  // namespace
}  // namespace vesk
