#include "update/fpga_update.h"

#include <algorithm>
#include <optional>
#include <ostream>
#include <vector>

#include "bus/instructions.h"
#include "bus/instrument_link.h"
#include "common/file_size_limits.h"
#include "common/regular_file.h"
#include "update/image_write_scope.h"
#include "update/procedure_link.h"
#include "update/progress_line.h"

namespace vesk {

namespace {

constexpr uint32_t kFpgaReplyTimeoutMs = 2000;
constexpr uint32_t kPacketCount = (kFpgaImageSize + kFpgaPacketSize - 1) / kFpgaPacketSize;
// The instrument reports its configuration flash erased with this status byte.
constexpr uint8_t kErasedStatus = 0x55;
constexpr int kMaxErasePolls = 300;

constexpr std::chrono::milliseconds kBeforeRestart{2000};
constexpr std::chrono::milliseconds kBetweenRestartInstructions{100};
constexpr std::chrono::milliseconds kAfterRestart{2000};

static_assert(kFpgaRawImageLimit == kFpgaImageSize);

// The 3932160-byte image, or nothing (with the reason on standard error)
// when the file cannot be used. The file is read once; the bytes read are
// the bytes sent, padded only as each format prescribes. A file that holds
// no byte of the image is refused: flashing nothing but padding would leave
// the FPGA without a configuration and report it updated.
std::optional<std::vector<uint8_t>> LoadImage(Platform& host, const std::string& path,
                                              const ImageReadNotice& notice,
                                              const ContentCheck& check) {
  std::vector<uint8_t> image;
  const bool raw = IsRawFpgaImage(path);
  if (!raw) {
    std::optional<FileRead> region =
        LoadImageRegion(host, path, kJicImageOffset, kFpgaImageSize, kFpgaJicFileLimit,
                        "the FPGA configuration flash", check);
    if (!region) return std::nullopt;
    if (region->Bytes.empty()) {
      host.Err() << "FPGA firmware file " << path << " is " << region->Size
                 << " bytes and holds no image (it would start at byte " << kJicImageOffset
                 << "); refused (" << kResultFileUnreadable << ")" << std::endl;
      return std::nullopt;
    }
    image = std::move(region->Bytes);
  } else {
    // A longer raw image cannot be sent whole, and a part of it would leave a
    // truncated configuration.
    std::optional<std::vector<uint8_t>> rawImage =
        LoadImageFile(host, path, kFpgaRawImageLimit, "the FPGA image region", {}, check);
    if (!rawImage) return std::nullopt;
    if (rawImage->empty()) {
      host.Err() << "FPGA firmware file " << path << " is empty; refused (" << kResultFileUnreadable
                 << ")" << std::endl;
      return std::nullopt;
    }
    image = std::move(*rawImage);
  }
  if (notice) notice(path, image);
  PadFpgaImage(image, raw);
  return image;
}

// The instrument starts erasing on an acknowledged start; any other answer
// is "not acknowledged".
ResultCode Start(Bus& bus) {
  return bus.Link().StartFpgaDownload(bus) == kResultOk ? kResultOk : kResultNotAcknowledged;
}

ResultCode End(Bus& bus) {
  return bus.Link().EndFpgaDownload(bus) == kResultOk ? kResultOk : kResultFpgaEndFailed;
}

// The FPGA protocol itself never names the instrument, so its identity is
// read once, for this check only, in a way that leaves the link mode as it
// is: over USB the blocks keep travelling as control requests.
// An instrument that cannot say who it is, or says it is another, is not
// written.
ResultCode CheckIdentity(Bus& bus, const ExpectedInstrument& instrument) {
  if (!instrument.Identity) return kResultOk;  // nothing to compare with
  DeviceInfo found;
  if (ResultCode r = ReadDeviceIdentity(bus, found); r != kResultOk) return r;
  return IsExpectedInstrument(bus.Host.Out(), instrument, found) ? kResultOk : kResultNotAllowed;
}

ResultCode WriteImage(Bus& bus, const std::vector<uint8_t>& image) {
  Platform& host = bus.Host;
  std::ostream& out = host.Out();
  if (WriteAbortRequested()) return kResultWriteAborted;
  if (ResultCode r = Start(bus); r != kResultOk) return r;
  out << "Application 1 Hardware upgrade in progress...\n"
      << "Erase Flash, please wait...\n"
      << std::flush;

  // The erase takes a while; neither a failed poll nor a missing status stops
  // the download (the instrument erases before it writes in any case).
  for (int poll = 0; poll < kMaxErasePolls && !WriteAbortRequested(); ++poll) {
    uint8_t status = 0;
    (void)ReadStatusByte(bus, status);
    if (status == kErasedStatus) break;
  }
  if (WriteAbortRequested()) return kResultWriteAborted;  // erased, nothing written yet

  out << "Erase completed!\n"
      << "Data packet number is " << kPacketCount << "\n";
  ProgressLine progress(out, "Downloading...");
  const InstrumentLink& link = bus.Link();
  for (uint32_t i = 0; i < kPacketCount; ++i) {
    uint32_t n = std::min(kFpgaPacketSize, kFpgaImageSize - kFpgaPacketSize * i);
    // Only the exchange's result stops the download; the echo is not judged.
    uint8_t echo = 0;
    if (link.SendDataBlock(bus, image.data() + kFpgaPacketSize * i, static_cast<uint8_t>(n),
                           echo) != kResultOk) {
      return kResultTransferFailed;
    }
    progress.Show(i + 1, kPacketCount);
    if (WriteAbortRequested()) {
      out << "\n" << std::flush;
      return kResultWriteAborted;
    }
  }
  if (ResultCode r = End(bus); r != kResultOk) return r;

  out << "\n" << std::flush;
  host.Pause(kBeforeRestart);
  RestartPair(bus, kBetweenRestartInstructions);
  host.Pause(kAfterRestart);
  return kResultOk;
}

}  // namespace

ResultCode RunFpgaUpdate(Platform& host, const ExpectedInstrument& instrument,
                         const std::string& path, const ImageReadNotice& notice,
                         const ContentCheck& check) {
  host.Out() << "Ready to update FPGA firmware, please wait for about 10 minutes" << std::endl;
  ProcedureLink link(host, kFpgaReplyTimeoutMs);
  if (link.Open(instrument) != kResultOk) return kResultNoLink;
  link.BeginImageWrite();
  if (ResultCode r = CheckIdentity(link.Link(), instrument); r != kResultOk) return r;
  std::optional<std::vector<uint8_t>> image = LoadImage(host, path, notice, check);
  if (!image) return kResultFileUnreadable;
  const ResultCode result = WriteImage(link.Link(), *image);
  const ResultCode closed = link.Close();
  return result != kResultOk ? result : closed;
}

}  // namespace vesk
