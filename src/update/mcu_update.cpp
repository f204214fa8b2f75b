#include "update/mcu_update.h"

#include <algorithm>
#include <optional>
#include <ostream>
#include <vector>

#include "bus/instructions.h"
#include "bus/instrument_link.h"
#include "catalog/firmware_image.h"
#include "catalog/firmware_version.h"
#include "catalog/instrument_rules.h"
#include "common/file_size_limits.h"
#include "update/image_write_scope.h"
#include "update/procedure_link.h"
#include "update/progress_line.h"
#include "update/upgrade_refusal.h"

namespace vesk {

namespace {

constexpr uint32_t kMcuReplyTimeoutMs = 1000;
constexpr size_t kFlashBlockSize = 128;
// The Ethernet erase command hands the region over with a 32-bit size.
static_assert(kMcuImageLimit <= UINT32_MAX && kMcuBootImageLimit <= UINT32_MAX);

constexpr std::chrono::milliseconds kAfterFirstRestartInstruction{10};
constexpr std::chrono::milliseconds kRestartSettle{1500};
constexpr std::chrono::milliseconds kBeforeBootDownload{5000};
constexpr std::chrono::milliseconds kAfterDownload{100};
constexpr std::chrono::milliseconds kBeforeIdentification{5000};

// Over USB the instrument's reply to a block is its only word on it, and a
// block it did not acknowledge may still have been programmed. Only the
// version it reports after the download tells: the file's version, or the
// MCU step has not been done.
ResultCode ConfirmUnacknowledgedBlocks(std::ostream& out, const FlashBlockCount& blocks,
                                       ResultCode identified, const DeviceInfo& info,
                                       const FileNameVersion& file) {
  const uint32_t written = PackedFileVersion(file);
  if (identified == kResultOk && info.McuVersion == written) return kResultOk;
  out << "The instrument did not acknowledge " << blocks.Unacknowledged << " of " << blocks.Sent
      << " MCU flash blocks, and ";
  if (identified != kResultOk) {
    out << "its MCU firmware version cannot be read" << std::endl;
    return identified;
  }
  out << "it reports MCU firmware " << FormatVersion(FirmwareVersion::FromPacked(info.McuVersion))
      << " instead of " << FormatVersion(FirmwareVersion::FromPacked(written)) << std::endl;
  return kResultNotAcknowledged;
}

// The refusal sentences carry their own line break and no second one.

// Steps 3 to 13 on an open link; its owner closes it.
ResultCode UpdateOnOpenLink(Bus& bus, const ExpectedInstrument& instrument, const std::string& path,
                            const ImageReadNotice& notice, const ContentCheck& check) {
  const int32_t deviceIndex = instrument.DeviceIndex;
  Platform& host = bus.Host;
  std::ostream& out = host.Out();
  const FileNameVersion file = ReadFileNameVersion(path);
  if (!McuFileEligible(file)) {
    PrintUpgradeRefused(out);
    return kResultNotAllowed;
  }
  // The firmware file is read whole once, before anything on the instrument
  // changes: what was checked is what is flashed.
  std::optional<std::vector<uint8_t>> image =
      LoadImageFile(host, path, kMcuImageLimit, "the MCU flash", notice, check);
  if (!image) return kResultFileUnreadable;
  const bool embedded = McuFileCarriesBoot(file);
  const std::optional<McuImageRegions> regions = SplitMcuImage(*image, embedded);
  if (!regions) {
    // The application would start past the end of the file: nothing sane to write.
    host.Err() << "MCU firmware file " << path << " is shorter than the " << kEmbeddedBootSize
               << "-byte boot image it must carry; refused (" << kResultFileUnreadable << ")"
               << std::endl;
    return kResultFileUnreadable;
  }
  const std::span<const uint8_t> application = regions->Application;
  std::span<const uint8_t> boot = regions->Boot;
  std::optional<std::vector<uint8_t>> bootImage;

  const RxBody zero{};
  bool bootCurrent = true;
  FlashBlockCount blocks;
  // Neither step has an answer to judge: the identity read that follows
  // shows whether the instrument is listening.
  (void)ApplyReplyTimeout(bus);
  (void)SendRxInstruction(bus, 0x0B, 0, zero);
  DeviceInfo info;
  if (ReadDeviceInfo(bus, info) == kResultOk) {
    // A second instrument may answer where the identified one did; it is
    // refused before anything on it changes.
    if (!IsExpectedInstrument(out, instrument, info)) return kResultNotAllowed;
    const FirmwareVersion installed = FirmwareVersion::FromPacked(info.McuVersion);
    if (McuUpdateRefused(installed)) {
      PrintUpgradeRefused(out);
      return kResultNotAllowed;
    }
    if (McuBootTooOld(installed)) bootCurrent = false;
    if (!bootCurrent && !embedded) {
      // The separate boot image, too, is read before the instrument restarts.
      bootImage = LoadImageFile(host, McuBootImagePath(path, info.ModelCode, file),
                                kMcuBootImageLimit, "the MCU boot sector", notice, check);
      if (!bootImage) return kResultFileUnreadable;
      boot = *bootImage;
    }

    // The restart pair, with the power board checked between its halves.
    // The instrument acts on each instruction whatever its send reports.
    (void)SendRxInstruction(bus, 0xF7, 0, zero);
    host.Pause(kAfterFirstRestartInstruction);
    DeviceInfo second;
    if (ReadDeviceInfo(bus, second) == kResultOk &&
        PowerBoardNeedsChange(FirmwareVersion::FromPacked(second.McuVersion))) {
      out << "Powerboad needs to change, 200ohm resistor should be removed\n" << std::flush;
      return kResultNotAllowed;
    }
    // It restarts and drops the link; whether it came back, the reopen tells.
    (void)SendRxInstruction(bus, 0xF7, 1, zero);
    if (bus.Link().ReopenAfterRestart(bus, deviceIndex, kRestartSettle) != kResultOk) {
      return kResultNoReturnAfterRestart;
    }
  }

  if (!bootCurrent) {
    out << "The boot needs to be updated" << std::endl;
    host.Pause(kBeforeBootDownload);
    // A boot loader that did not confirm still takes the download; its
    // blocks are acknowledged one by one.
    (void)EnterIapMode(bus);
    if (ResultCode r = FlashDownload(bus, boot, blocks); r != kResultOk) return r;
    out << "MCU new boot is ready" << std::endl;
  }

  if (ResultCode r = bus.Link().RestartIntoIap(bus, deviceIndex); r != kResultOk) return r;

  if (ResultCode r = FlashDownload(bus, application, blocks); r != kResultOk) return r;
  host.Pause(kBeforeIdentification);
  const ResultCode identified = ReadDeviceInfo(bus, info);
  if (blocks.Unacknowledged == 0) return identified;
  return ConfirmUnacknowledgedBlocks(out, blocks, identified, info, file);
}

}  // namespace

ResultCode FlashDownload(Bus& bus, std::span<const uint8_t> region, FlashBlockCount& blocks) {
  std::ostream& out = bus.Host.Out();
  if (WriteAbortRequested()) return kResultWriteAborted;
  out << "Erase Flash, please wait...\n" << std::flush;

  const InstrumentLink& link = bus.Link();
  if (ResultCode r = link.EraseFlash(bus, region); r != kResultOk) return r;

  out << "Erase completed!\n";
  ProgressLine progress(out, "Updating...");
  const size_t count = (region.size() + kFlashBlockSize - 1) / kFlashBlockSize;
  for (size_t i = 0; i < count; ++i) {
    size_t n = std::min(kFlashBlockSize, region.size() - kFlashBlockSize * i);
    // Sequence numbers start at 1 and wrap from 255 to 0.
    uint8_t sequence = static_cast<uint8_t>((i + 1) % 256);
    bool acknowledged = false;
    ResultCode r = link.WriteFlashBlock(bus, region.data() + kFlashBlockSize * i, sequence,
                                        static_cast<uint8_t>(n), acknowledged);
    ++blocks.Sent;
    if (!acknowledged) ++blocks.Unacknowledged;
    if (r == kResultOk && WriteAbortRequested()) r = kResultWriteAborted;
    if (r != kResultOk) {
      out << "\n" << std::flush;
      return r;
    }
    progress.Show(i + 1, count);
  }
  out << "\n" << std::flush;
  bus.Host.Pause(kAfterDownload);

  return link.FinishFlash(bus);
}

ResultCode RunMcuUpdate(Platform& host, const ExpectedInstrument& instrument,
                        const std::string& path, const ImageReadNotice& notice,
                        const ContentCheck& check) {
  host.Out() << "Ready to update MCU firmware, please wait..." << std::endl;
  ProcedureLink link(host, kMcuReplyTimeoutMs);
  if (link.Open(instrument) != kResultOk) return kResultNoLink;
  link.BeginImageWrite();
  return UpdateOnOpenLink(link.Link(), instrument, path, notice, check);
}

}  // namespace vesk
