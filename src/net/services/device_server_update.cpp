#include "net/services/device_server_update.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "bus/ethernet_commands.h"
#include "common/byte_order.h"
#include "common/file_size_limits.h"
#include "common/regular_file.h"

namespace vesk {

namespace {

using std::chrono::milliseconds;

// Answers of the server query.
constexpr int32_t kNoServerAnswer = -1000;
constexpr int32_t kServerNamesPackage = 1;  // a desktop package is installed; its name follows
constexpr int32_t kServerDeclines = 2;

// Answers of the stage query: which preparatory step the instrument needs.
constexpr int32_t kStageBootImage = 0;
constexpr int32_t kStageInstallScript = 1;
constexpr int32_t kStageBootImageToo = 2;

// How long the server is given to answer. The first query is short: an
// instrument without a current server does not answer at all.
constexpr int32_t kServerQueryMs = 500;
constexpr int32_t kServerAnswerMs = 5000;
constexpr int32_t kDesktopAnswerMs = 1000;
// Each 64 KiB piece of a package must be taken by the instrument within this.
constexpr int32_t kPackageWriteMs = 5000;

// The reply block: the flag byte, a status word, for a named package the
// name's length and the name.
constexpr size_t kBlockStatusOffset = 1;
constexpr size_t kBlockNameLengthOffset = 5;
constexpr size_t kBlockNameOffset = 9;
// The server confirms a package with four bytes before its reply block.
constexpr size_t kPackageConfirmSize = 4;

// Tags of the parts of a server package.
constexpr uint8_t kTagTemporaryServer = 2;
constexpr uint8_t kTagInstallScript = 6;
constexpr uint8_t kTagServerPackage = 7;
constexpr uint8_t kTagBootImage = 12;

constexpr const char* kServerPackagePath = "data/KT/ZIVidize.zip";
constexpr const char* kTemporaryServerPath = "data/KT/TempVersion/ETH_server_Temp";
constexpr const char* kInstallScriptPath = "data/KT/TempVersion/install_rirazid_lib.sh";
constexpr const char* kBootImagePath = "data/KT/TempVersion/IAP_BOOT_RBK.bin";
constexpr const char* kDesktopFolder = "data/VQ";

constexpr int kReconnectAttempts = 3;
constexpr milliseconds kOneSecond{1000};

using ReplyBlock = std::array<uint8_t, kEthReplyBlockSize>;
using Bytes = std::vector<uint8_t>;

// A file block's 32-bit length field holds every package within the limit.
static_assert(kPackageLimit <= UINT32_MAX - sizeof(uint32_t));
constexpr const char* kPackageHolder = "the instrument";

// A file's whole content preceded by its 32-bit length.
Bytes FileBlock(const Bytes& content) {
  Bytes block(sizeof(uint32_t) + content.size());
  PutLe32(block.data(), static_cast<uint32_t>(content.size()));
  std::copy(content.begin(), content.end(), block.begin() + sizeof(uint32_t));
  return block;
}

// A server package message: for each part its tag, then its file block.
Bytes BuildPackage(std::initializer_list<std::pair<uint8_t, const Bytes*>> parts) {
  Bytes message;
  for (auto [tag, content] : parts) {
    message.push_back(tag);
    const Bytes block = FileBlock(*content);
    message.insert(message.end(), block.begin(), block.end());
  }
  return message;
}

void WriteServerCommand(EthernetLink& link, EthCommand command) {
  link.CommandId = static_cast<int32_t>(command);
  link.WriteCommandId(kPackageWriteMs);
}

bool ReadReplyBlock(EthernetLink& link, ReplyBlock& block, int32_t deadlineMs) {
  block.fill(0);
  return link.ReadExactly(block.data(), block.size(), deadlineMs) == block.size() &&
         link.NetError == 0;
}

// A reply block that did not arrive whole may still come, and would be read
// as the answer of whatever is sent next: the transport has closed that
// connection, and a new one (handshake included) is made before the server
// is asked anything else or the bus goes back to the run. A reconnect that
// fails leaves the bus out of step; what follows then fails without sending.
void StayInStep(Bus& bus, int32_t deviceIndex) {
  // The reconnect's result shows in InStep() for whatever follows.
  if (!LinkOf(bus).InStep()) (void)OpenBus(bus, deviceIndex);
}

int32_t BlockStatus(std::span<const uint8_t, kEthReplyBlockSize> block) {
  return static_cast<int32_t>(GetLe32(block.data() + kBlockStatusOffset));
}

// Sends a package and collects the server's confirmation, whatever it says:
// the instrument installs the package and restarts in any case.
ResultCode SendServerPackage(EthernetLink& link, const Bytes& message) {
  WriteServerCommand(link, EthCommand::ServerPackage);
  link.Write(message, kPackageWriteMs);
  std::array<uint8_t, kPackageConfirmSize> confirm{};
  link.ReadExactly(confirm.data(), confirm.size(), kServerAnswerMs);
  ReplyBlock block;
  ReadReplyBlock(link, block, kServerAnswerMs);
  return kResultOk;
}

struct ServerStep {
  const char* announcement;
  int waitSeconds;
  const char* waitText;
  const char* lineEnds;          // after the wait
  const char* reconnectFailure;  // printed before a failed reconnect's result; may be null
};

constexpr ServerStep kStepBootImage{"ZIVidize need to update. Step1: it will take about 30 seconds",
                                    29, "\rReconnecting device, please wait about 30s: ", "\n",
                                    nullptr};
constexpr ServerStep kStepInstallScript{
    "ZIVidize need to update. Step1: it will take about 20 seconds", 19,
    "\rReconnecting device, please wait about 20s: ", "\n",
    "After update ETH_server_Temp Step1, open device failed: "};
constexpr ServerStep kStepServerPackage{
    "ZIVidize need to update. Step2: it will take about 60 seconds", 59,
    "\rReconnecting device, please wait about 60s: ", "\n\n",
    "After update ZIVidize Step2, open device failed: "};

// Sends one package, lets the instrument install it and restart, and
// reconnects. A reconnect that keeps failing leaves the bus broken; what
// follows then fails on its own.
ResultCode RunServerStep(Bus& bus, int32_t deviceIndex, const ServerStep& step,
                         const Bytes& message) {
  std::ostream& out = bus.Host.Out();
  out << step.announcement << "\n" << std::flush;
  ResultCode result = SendServerPackage(LinkOf(bus), message);
  LinkOf(bus).ShutdownAndClose();
  for (int pass = 1; pass <= step.waitSeconds; ++pass) {
    bus.Host.Pause(kOneSecond);
    out << step.waitText << pass << std::flush;
  }
  out << step.lineEnds;
  for (int attempt = 0; attempt < kReconnectAttempts; ++attempt) {
    ResultCode opened = OpenBus(bus, deviceIndex);
    if (opened == kResultOk) break;
    if (step.reconnectFailure != nullptr) out << step.reconnectFailure << opened << "\n";
  }
  out << std::flush;
  return result;
}

// The part of a package name before its first "_" names its family.
std::string Family(const std::string& name) { return name.substr(0, name.find('_')); }

// Sends the desktop package and waits for the instrument to install it.
void SendDesktopPackage(Bus& bus, int32_t deviceIndex, const std::string& name,
                        const Bytes& block) {
  EthernetLink& link = LinkOf(bus);
  std::ostream& out = bus.Host.Out();
  std::array<uint8_t, sizeof(uint32_t)> length{};
  WriteServerCommand(link, EthCommand::DesktopPackage);
  PutLe32(length.data(), static_cast<uint32_t>(name.size()));
  link.Write(length, kPackageWriteMs);
  link.Write({reinterpret_cast<const uint8_t*>(name.data()), name.size()}, kPackageWriteMs);
  PutLe32(length.data(), static_cast<uint32_t>(block.size()));
  link.Write(length, kPackageWriteMs);
  link.Write(block, kPackageWriteMs);

  // Each pass waits a second for the one reply block; what arrived of it
  // is kept, so the wait stays in step with the server until it gives up.
  bool answered = false;
  ReplyBlock reply{};
  size_t received = 0;
  for (int reads = 1; reads <= kDesktopInstallReads && !answered; ++reads) {
    received +=
        link.ReadUntilDeadline(reply.data() + received, reply.size() - received, kDesktopAnswerMs);
    answered = received == reply.size();
    out << "\rUpdating DeskView4, please wait a minute: " << reads << std::flush;
  }
  if (!answered) link.AbandonReply();
  out << (answered ? "\nDeskView4 update complete\n" : "\nDeskView4 update not confirmed\n")
      << std::flush;
  StayInStep(bus, deviceIndex);
}

// Notes a file that goes (or would go) to the instrument.
void NoteSent(const ServerUpdateOptions& options, const std::string& path) {
  if (options.Sent != nullptr) options.Sent->push_back(path);
}

// Offers the instrument a newer desktop package of the family it has. False
// when the options' check refused a package (it and the rest are not sent).
bool UpdateDesktopPackage(Bus& bus, int32_t deviceIndex, int32_t& serverDeviceType,
                          const ServerUpdateOptions& options) {
  const std::string folder = PathBesideExecutable(bus.Host, kDesktopFolder);
  const std::vector<std::string> files = bus.Host.ListFiles(folder);

  EthernetLink& link = LinkOf(bus);
  WriteServerCommand(link, EthCommand::ServerQuery);
  serverDeviceType = kNoServerAnswer;
  ReplyBlock reply;
  if (!ReadReplyBlock(link, reply, kServerAnswerMs)) {
    StayInStep(bus, deviceIndex);
    return true;
  }
  const ServerQueryAnswer answer = ReadServerQueryAnswer(reply);
  serverDeviceType = answer.DeviceType;
  if (serverDeviceType != kServerNamesPackage) return true;

  const std::string& installed = answer.InstalledPackage;
  for (const std::string& name : files) {
    if (Family(name) != Family(installed) || name == installed + ".zip") continue;
    // Read whole once, now; a package that cannot be read or used whole (a
    // FIFO, a file larger than the instrument takes) is not sent at all.
    FileRead package =
        ReadFileToSend(bus.Host.Err(), folder + "/" + name, kPackageLimit, kPackageHolder);
    if (package.Status != FileReadStatus::Read) continue;
    if (options.Check && !options.Check(folder + "/" + name, package.Bytes)) return false;
    NoteSent(options, std::string(kDesktopFolder) + "/" + name);
    if (!options.DecideOnly) SendDesktopPackage(bus, deviceIndex, name, FileBlock(package.Bytes));
  }
  return true;
}

}  // namespace

ServerQueryAnswer ReadServerQueryAnswer(std::span<const uint8_t, kEthReplyBlockSize> block) {
  ServerQueryAnswer answer;
  answer.DeviceType = BlockStatus(block);
  if (answer.DeviceType != kServerNamesPackage) return answer;
  // The name is taken from within the block, however long it claims to be.
  const size_t length = std::min<size_t>(GetLe32(block.data() + kBlockNameLengthOffset),
                                         block.size() - kBlockNameOffset);
  answer.InstalledPackage.assign(reinterpret_cast<const char*>(block.data() + kBlockNameOffset),
                                 length);
  return answer;
}

ResultCode UpdateDeviceServer(Bus& bus, int32_t deviceIndex, int32_t& serverDeviceType) {
  return UpdateDeviceServer(bus, deviceIndex, serverDeviceType, ServerUpdateOptions{});
}

ResultCode UpdateDeviceServer(Bus& bus, int32_t deviceIndex, int32_t& serverDeviceType,
                              const ServerUpdateOptions& options) {
  if (bus.Interface != BusInterface::ETH) return kResultOk;
  Platform& host = bus.Host;
  EthernetLink& link = LinkOf(bus);

  WriteServerCommand(link, EthCommand::ServerQuery);
  serverDeviceType = kNoServerAnswer;
  ReplyBlock reply;
  if (ReadReplyBlock(link, reply, kServerQueryMs)) {
    serverDeviceType = BlockStatus(reply);
    if (serverDeviceType == kServerDeclines) {
      host.Out() << "This device will not update ZIVidize"
                 << "\n\n"
                 << std::flush;
      return kResultServerDeclinesUpdate;
    }
  }
  // An old server never answers; a slow one answers late, and that answer
  // must not be taken for the stage answer or the identity.
  StayInStep(bus, deviceIndex);

  // The four server files are each read whole once, now, before anything
  // is sent: what goes out is what was checked. A file that is missing or
  // not a regular file counts as missing; one the instrument cannot take
  // (too large) or that changes while read stops the update here.
  Bytes server, temporary, script, boot;
  for (auto [path, content] :
       {std::pair{kServerPackagePath, &server}, std::pair{kTemporaryServerPath, &temporary},
        std::pair{kInstallScriptPath, &script}, std::pair{kBootImagePath, &boot}}) {
    const std::string full = PathBesideExecutable(host, path);
    FileRead read = ReadWholeFile(full, kPackageLimit);
    if (read.Status == FileReadStatus::NotFound || read.Status == FileReadStatus::NotRegular) {
      return kResultOk;
    }
    if (read.Status != FileReadStatus::Read) {
      ReportFileRefusal(host.Err(), full, read, kPackageLimit, kPackageHolder);
      return kResultFileUnreadable;
    }
    *content = std::move(read.Bytes);
  }
  if (options.Check) {
    for (auto [path, content] :
         {std::pair{kServerPackagePath, &server}, std::pair{kTemporaryServerPath, &temporary},
          std::pair{kInstallScriptPath, &script}, std::pair{kBootImagePath, &boot}}) {
      if (!options.Check(PathBesideExecutable(host, path), *content)) return kResultManifestRefused;
    }
  }

  WriteServerCommand(link, EthCommand::StageQuery);
  const bool staged = ReadReplyBlock(link, reply, kServerAnswerMs);
  StayInStep(bus, deviceIndex);
  const int32_t stage = staged ? BlockStatus(reply) : kStageInstallScript;
  if (stage == kStageBootImage || stage == kStageBootImageToo) {
    NoteSent(options, kTemporaryServerPath);
    NoteSent(options, kBootImagePath);
    if (!options.DecideOnly) {
      RunServerStep(bus, deviceIndex, kStepBootImage,
                    BuildPackage({{kTagTemporaryServer, &temporary}, {kTagBootImage, &boot}}));
    }
  } else if (stage == kStageInstallScript) {
    NoteSent(options, kTemporaryServerPath);
    NoteSent(options, kInstallScriptPath);
    if (!options.DecideOnly) {
      RunServerStep(
          bus, deviceIndex, kStepInstallScript,
          BuildPackage({{kTagTemporaryServer, &temporary}, {kTagInstallScript, &script}}));
    }
  }

  NoteSent(options, kServerPackagePath);
  ResultCode result = options.DecideOnly
                          ? kResultOk
                          : RunServerStep(bus, deviceIndex, kStepServerPackage,
                                          BuildPackage({{kTagServerPackage, &server}}));

  if (!UpdateDesktopPackage(bus, deviceIndex, serverDeviceType, options)) {
    return kResultManifestRefused;
  }
  return result;
}

}  // namespace vesk
