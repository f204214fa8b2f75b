#include "update/gnss_update.h"

#include <algorithm>
#include <optional>
#include <ostream>
#include <span>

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

constexpr uint32_t kProbeReplyTimeoutMs = 10000;
constexpr uint32_t kPacketReplyTimeoutMs = 2000;
constexpr size_t kGnssPacketSize = 196;
constexpr uint8_t kMorePackets = 1;
constexpr uint8_t kLastPacket = 2;

constexpr std::chrono::milliseconds kZFamilyPowerDown{3000};
constexpr std::chrono::milliseconds kBeforeProbe{200};
constexpr std::chrono::milliseconds kBeforeStream{200};
constexpr std::chrono::milliseconds kPowerSettle1{2000};
constexpr std::chrono::milliseconds kPowerSettle2{4000};
constexpr std::chrono::milliseconds kPowerSettle3{2000};

// The refusal sentence carries its own line break and no second one.

// Asks whether a receiver is fitted. An instrument without one cannot take
// the image at all, so that answer is a refusal (-301), never retried.
ResultCode Probe(Bus& bus) {
  bool fitted = true;
  const ResultCode result = bus.Link().ProbeGnssReceiver(bus, fitted);
  bus.ReplyTimeoutMs = kPacketReplyTimeoutMs;
  if (fitted) return result;
  bus.Host.Out() << "No gnss, upgrade is not allowed" << std::endl;
  return kResultNotAllowed;
}

ResultCode Stream(Bus& bus, std::span<const uint8_t> body) {
  const size_t size = body.size();
  const size_t packets = (size + kGnssPacketSize - 1) / kGnssPacketSize;
  ProgressLine progress(bus.Host.Out(), "Updating GNSS Firmware...");
  const InstrumentLink& link = bus.Link();
  for (size_t i = 0; i < packets; ++i) {
    bool last = i + 1 == packets;
    size_t n = last ? size - kGnssPacketSize * i : kGnssPacketSize;
    ResultCode r = link.SendGnssPacket(bus, last ? kLastPacket : kMorePackets,
                                       static_cast<uint8_t>(n), body.data() + kGnssPacketSize * i);
    if (r == kResultOk && WriteAbortRequested()) r = kResultWriteAborted;
    if (r != kResultOk) return r;
    progress.Show(i + 1, packets);
  }
  return kResultOk;
}

// Steps 4 to 9 on an open link; its owner closes it.
ResultCode UpdateOnOpenLink(Bus& bus, const ExpectedInstrument& instrument, const std::string& path,
                            uint32_t skip, const ImageReadNotice& notice,
                            const ContentCheck& check) {
  Platform& host = bus.Host;
  // The identity read that follows shows whether the instrument listens.
  (void)ApplyReplyTimeout(bus);
  DeviceInfo info;
  if (ReadDeviceInfo(bus, info) != kResultOk) {
    PrintUpgradeRefused(host.Out());
    return kResultNotAllowed;
  }
  // A second instrument may answer where the identified one did.
  if (!IsExpectedInstrument(host.Out(), instrument, info)) return kResultNotAllowed;
  if (!McuTakesGnssFirmware(FirmwareVersion::FromPacked(info.McuVersion))) {
    PrintUpgradeRefused(host.Out());
    return kResultNotAllowed;
  }

  // The file is read whole once; only its body after the header goes out.
  std::optional<std::vector<uint8_t>> file =
      LoadImageFile(host, path, kGnssImageLimit, "the GNSS receiver", notice, check);
  if (!file) return kResultFileUnreadable;
  const std::optional<std::span<const uint8_t>> body = GnssImageBody(*file, skip);
  if (!body) {
    // Nothing but the header: there is no firmware in it to send.
    host.Err() << "GNSS firmware file " << path << " is not longer than its " << skip
               << "-byte header; refused (" << kResultFileUnreadable << ")" << std::endl;
    return kResultFileUnreadable;
  }
  host.Pause(kBeforeProbe);

  if (ResultCode r = Probe(bus); r != kResultOk) return r;
  if (WriteAbortRequested()) return kResultWriteAborted;
  host.Pause(kBeforeStream);
  return Stream(bus, *body);
}

}  // namespace

ResultCode RunGnssUpdate(Platform& host, const ExpectedInstrument& instrument,
                         const std::string& path, const ImageReadNotice& notice,
                         const ContentCheck& check) {
  std::ostream& out = host.Out();
  out << "Ready to update GNSS firmware, please wait..." << std::endl;
  const uint32_t skip = GnssHeaderSkip(path);
  const bool zFamily = IsZFamilyGnssImage(path);
  if (zFamily) host.Pause(kZFamilyPowerDown);

  ProcedureLink link(host, kProbeReplyTimeoutMs);
  if (link.Open(instrument) != kResultOk) return kResultNoLink;
  link.BeginImageWrite();
  if (ResultCode r = UpdateOnOpenLink(link.Link(), instrument, path, skip, notice, check);
      r != kResultOk) {
    return r;
  }
  out << "\n" << std::flush;
  const ResultCode result = link.Close();

  if (zFamily) {
    host.Pause(kPowerSettle1);
    out << "Wait for the power to be ready" << std::endl;
    host.Pause(kPowerSettle2);
    out << "The power is ready" << std::endl;
    host.Pause(kPowerSettle3);
  }
  return result;
}

}  // namespace vesk
