/*
 * Plays the instrument's side of the command protocol for front ends, with all state behind one
 * mutex. A front end calls AcceptConnection when a link opens, Handle for each command and
 * ConnectionEnded when the link closes. Handle logs every command, applies the configured faults
 * and calls Respond, which answers normally and updates the written records. A restart sets
 * refuseUntil_, which AcceptConnection and Restarting compare with the clock. Tests read copies of
 * the records through the accessors while the front end keeps running.
 */
#include "sim/instrument_model.h"

#include "common/byte_order.h"
#include "sim/instrument_commands.h"

namespace vesk::sim {

namespace {

// A restart instruction has the instruction in payload byte 0 and its parameter as little-endian
// bytes 1 and 2.
constexpr uint8_t kRestartInstruction = 0xF7;
constexpr uint16_t kRestartNowParameter = 1;
constexpr uint8_t kFpgaStartAcknowledge = 0x01;
constexpr int32_t kServerNamesPackage = 1;  // server query status that carries a name
// 8 bytes of uid, two 16-bit codes and three 32-bit words: 8 + 2 + 2 + 4 + 4 + 4 = 24.
constexpr size_t kDeviceRecordSize = 24;

// Commands that change what the instrument holds (flash, FPGA and GNSS
// images, server packages); the others only report.
bool ChangesInstrument(int32_t id) {
  // Used only by Handle, to decide whether a non-zero status fault means the command was refused.
  switch (id) {
    case kFpgaEnd:
    case kFpgaStart:
    case kDataBlock:
    case kFlashErase:
    case kFlashBlock:
    case kFlashFinish:
    case kGnssPacket:
    case kServerPackage:
    case kDesktopPackage:
      return true;
    default:
      return false;
  }
}

// Every field is little-endian at a fixed offset.
std::vector<uint8_t> DeviceRecord(const Identity& id) {
  std::vector<uint8_t> record(kDeviceRecordSize);
  PutLe64(record.data(), id.Uid);
  PutLe16(record.data() + 8, id.ModelCode);
  PutLe16(record.data() + 10, id.HardwareCode);
  PutLe32(record.data() + 12, id.McuVersion);
  PutLe32(record.data() + 16, id.FpgaVersion);
  PutLe32(record.data() + 20, id.Reserved);
  return record;
}

}  // namespace

// Joins the blocks in arrival order; it neither sorts by Sequence nor drops repeated sequence
// numbers.
std::vector<uint8_t> FlashDownload::Written() const {
  std::vector<uint8_t> all;
  for (const FlashBlock& block : Blocks)
    all.insert(all.end(), block.Data.begin(), block.Data.end());
  return all;
}

// An empty message gives a package with no parts, not nullopt. Example: {7, 3,0,0,0, 'a','b','c'}
// gives one part with tag 7 and file "abc".
std::optional<ServerPackage> ParseServerPackage(const std::vector<uint8_t>& message) {
  ServerPackage package;
  size_t at = 0;
  while (at < message.size()) {
    // Fewer than 5 bytes left cannot hold a tag and a length, so the message is malformed.
    if (message.size() - at < 5) return std::nullopt;
    PackagePart part;
    part.Tag = message[at];
    uint32_t length = GetLe32(message.data() + at + 1);
    at += 5;
    // Compares the bytes left with the length, so a huge length cannot make at + length wrap
    // around.
    if (message.size() - at < length) return std::nullopt;
    part.File.assign(message.begin() + static_cast<std::ptrdiff_t>(at),
                     message.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
    package.Parts.push_back(std::move(part));
  }
  return package;
}

// The model keeps a reference to the clock, so the clock must outlive the model.
InstrumentModel::InstrumentModel(Clock& clock, InstrumentOptions options)
    : clock_(clock), options_(std::move(options)) {}

InstrumentOptions InstrumentModel::Options() const {
  std::lock_guard lock(mutex_);
  return options_;
}

// Replaces everything, including versions changed by earlier writes; occurrence counts are kept,
// so fault windows go on counting.
void InstrumentModel::SetOptions(const InstrumentOptions& options) {
  std::lock_guard lock(mutex_);
  options_ = options;
}

bool InstrumentModel::Restarting() const {
  std::lock_guard lock(mutex_);
  return clock_.Now() < refuseUntil_;
}

bool InstrumentModel::AcceptConnection() {
  std::lock_guard lock(mutex_);
  // A refused connection is not counted in connections_ or open_.
  if (clock_.Now() < refuseUntil_) return false;
  ++connections_;
  ++open_;
  return true;
}

void InstrumentModel::ConnectionEnded() {
  std::lock_guard lock(mutex_);
  --open_;
}

Answer InstrumentModel::Handle(const ReceivedCommand& command, int commandsOnConnection) {
  std::lock_guard lock(mutex_);
  // Recorded and counted before any decision, so dropped or faulted commands still appear in
  // Commands() and advance their occurrence count.
  commands_.push_back(command);
  const int occurrence = ++occurrences_[command.Id];
  // With CloseAfterCommands 3, the fourth command arrives with 3 already answered and is dropped,
  // before faults or Respond run.
  if (options_.CloseAfterCommands && commandsOnConnection >= *options_.CloseAfterCommands) {
    Answer drop;
    drop.Drop = true;
    return drop;
  }
  auto found = options_.Faults.find(command.Id);
  // The fault applies from FromOccurrence through ToOccurrence. For example, 2 and 3 hit only the
  // second and third.
  const CommandFault* fault =
      found != options_.Faults.end() && occurrence >= found->second.FromOccurrence &&
              (!found->second.ToOccurrence || occurrence <= *found->second.ToOccurrence)
          ? &found->second
          : nullptr;
  // A command the instrument ignores or drops changes nothing in it, nor does
  // a write it refuses with a status: only what it accepted counts as written.
  const bool refused =
      fault != nullptr && (fault->Silent || fault->Drop || fault->EndlessFrames ||
                           (fault->Status && *fault->Status != 0 && ChangesInstrument(command.Id)));
  Answer answer;
  if (refused) {
    // A refused command gets no Respond, but command ids below kServerPackage still get the frames
    // before the reply, as in Respond.
    if (command.Id < kServerPackage) answer.Frames = options_.FramesBeforeReply;
  } else {
    answer = Respond(command);
    if (answer.Restart) {
      answer.RefuseFor = options_.RefuseAfterRestart;
      // With RefuseAfterRestart at zero, refuseUntil_ becomes now, so new connections are accepted
      // again at once.
      refuseUntil_ = clock_.Now() + answer.RefuseFor;
    }
  }
  // Silent and Drop add to the answer. Status and ShortReply override it only when set. Delay,
  // FrameEvery and Pieces are always taken from the fault.
  if (fault != nullptr) {
    answer.Silent = answer.Silent || fault->Silent;
    answer.Drop = answer.Drop || fault->Drop;
    if (fault->Status) answer.Status = *fault->Status;
    if (fault->ShortReply) answer.ShortReply = fault->ShortReply;
    answer.Delay = fault->Late;
    answer.FrameEvery = fault->EndlessFrames;
    answer.Pieces = fault->Pieces;
  }
  return answer;
}

// Must be called with the lock held.
Answer InstrumentModel::Respond(const ReceivedCommand& command) {
  const std::vector<uint8_t>& p = command.Payload;
  Answer answer;
  // Command ids below kServerPackage are instructions, which get FramesBeforeReply.
  if (command.Id < kServerPackage) answer.Frames = options_.FramesBeforeReply;
  switch (command.Id) {
    case kHandshake:
    case kClose:
      break;
    case kControllerVersion:
      // The version word follows four reserved bytes.
      answer.Payload.assign(8, 0);
      PutLe32(answer.Payload.data() + 4, options_.Ident.ControllerVersion);
      break;
    case kRxInstruction:
      // Only instruction 0xF7 with parameter 1 restarts; shorter payloads are acknowledged with no
      // effect.
      if (p.size() >= 3 && p[0] == kRestartInstruction &&
          GetLe16(p.data() + 1) == kRestartNowParameter) {
        answer.Restart = true;
      }
      break;
    case kDeviceInfo:
      // Reads the current Ident, which kFpgaEnd and kFlashFinish may have changed.
      answer.Payload = DeviceRecord(options_.Ident);
      break;
    case kFpgaEnd:
      ++fpgaEnds_;
      if (options_.FpgaVersionAfterWrite) {
        // Written into options_, so Options() and later device records report the new version.
        options_.Ident.FpgaVersion = *options_.FpgaVersionAfterWrite;
      }
      break;
    case kStatusByte:
      answer.Payload = {options_.StatusByte};
      break;
    case kFpgaStart:
      ++fpgaStarts_;
      answer.Payload = {kFpgaStartAcknowledge};
      break;
    case kDataBlock:
      if (!p.empty()) {
        // A count above the bytes carried takes only what arrived.
        const size_t n = std::min<size_t>(p[0], p.size() - 1);
        fpga_.insert(fpga_.end(), p.begin() + 1, p.begin() + 1 + static_cast<std::ptrdiff_t>(n));
        answer.Payload = {p[0]};  // the echo of the count
      }
      break;
    case kFlashErase: {
      FlashDownload download;
      // The first four bytes are skipped; the region is kept only when more bytes follow.
      if (p.size() > 4) download.Region.assign(p.begin() + 4, p.end());
      flash_.push_back(std::move(download));
      break;
    }
    case kFlashBlock:
      if (p.size() < 2) break;
      // Byte 0 is the sequence number, byte 1 is skipped and the rest is data.
      if (flash_.empty()) flash_.emplace_back();  // blocks without an erase still count
      flash_.back().Blocks.push_back(
          FlashBlock{p[0], std::vector<uint8_t>(p.begin() + 2, p.end())});
      break;
    case kFlashFinish:
      if (!flash_.empty()) flash_.back().Finished = true;
      // The version changes even when no download was recorded.
      if (options_.McuVersionAfterWrite) {
        options_.Ident.McuVersion = *options_.McuVersionAfterWrite;
      }
      break;
    case kRestartIntoIap:
      answer.Restart = true;
      break;
    case kGnssPacket:
      if (p.size() < 2) break;
      // Byte 0 is the packet flag, byte 1 is skipped and the rest is body.
      gnssFlags_.push_back(p[0]);
      gnss_.insert(gnss_.end(), p.begin() + 2, p.end());
      break;
    case kServerPackage:
      // A malformed package is not recorded, yet the restart still happens.
      if (auto package = ParseServerPackage(p)) packages_.push_back(std::move(*package));
      answer.Restart = true;  // the server installs the package and restarts
      break;
    case kServerQuery:
      if (!options_.ServerType) {
        answer.Silent = true;
        break;
      }
      answer.Status = *options_.ServerType;
      // Only status 1 carries a payload: the name's length as a little-endian 32-bit word, then
      // its bytes.
      if (answer.Status == kServerNamesPackage) {
        const std::string& name = options_.InstalledPackage;
        answer.Payload.resize(4 + name.size());
        PutLe32(answer.Payload.data(), static_cast<uint32_t>(name.size()));
        std::copy(name.begin(), name.end(), answer.Payload.begin() + 4);
      }
      break;
    case kDesktopPackage: {
      // name length, name, block length, block (file length, file bytes)
      DesktopPackage package;
      if (p.size() < 4) break;
      uint32_t nameLength = GetLe32(p.data());
      // Needs the name plus 8 more bytes after the length word; widening to 64 bits keeps
      // nameLength + 8 from overflowing. The 8 bytes are skipped unread, and the rest is the file.
      if (p.size() - 4 < uint64_t{nameLength} + 8) break;  // malformed: nothing recorded
      package.Name.assign(p.begin() + 4, p.begin() + 4 + nameLength);
      package.File.assign(p.begin() + 4 + nameLength + 8, p.end());
      desktop_.push_back(std::move(package));
      break;
    }
    case kStageQuery:
      if (!options_.StageStatus) {
        answer.Silent = true;
        break;
      }
      answer.Status = *options_.StageStatus;
      break;
    default:
      // An empty answer means status 0 with no payload.
      break;  // the other commands are acknowledged with status 0
  }
  return answer;
}

// Every accessor returns a copy taken under the lock, so a test can read while the front end
// handles commands.
std::vector<ReceivedCommand> InstrumentModel::Commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

std::vector<int32_t> InstrumentModel::CommandIds() const {
  std::lock_guard lock(mutex_);
  std::vector<int32_t> ids;
  for (const ReceivedCommand& c : commands_) ids.push_back(c.Id);
  return ids;
}

std::vector<FlashDownload> InstrumentModel::FlashDownloads() const {
  std::lock_guard lock(mutex_);
  return flash_;
}

std::vector<uint8_t> InstrumentModel::FpgaImage() const {
  std::lock_guard lock(mutex_);
  return fpga_;
}

int InstrumentModel::FpgaStarts() const {
  std::lock_guard lock(mutex_);
  return fpgaStarts_;
}

int InstrumentModel::FpgaEnds() const {
  std::lock_guard lock(mutex_);
  return fpgaEnds_;
}

std::vector<uint8_t> InstrumentModel::GnssBody() const {
  std::lock_guard lock(mutex_);
  return gnss_;
}

std::vector<uint8_t> InstrumentModel::GnssFlags() const {
  std::lock_guard lock(mutex_);
  return gnssFlags_;
}

std::vector<ServerPackage> InstrumentModel::ServerPackages() const {
  std::lock_guard lock(mutex_);
  return packages_;
}

std::vector<DesktopPackage> InstrumentModel::DesktopPackages() const {
  std::lock_guard lock(mutex_);
  return desktop_;
}

int InstrumentModel::Connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

// Increased by AcceptConnection and decreased by ConnectionEnded.
int InstrumentModel::OpenConnections() const {
  std::lock_guard lock(mutex_);
  return open_;
}

}  // namespace vesk::sim
