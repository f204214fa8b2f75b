#include "update/controller/controller_update.h"

#include <cstdio>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "bus/instrument_link.h"
#include "bus/link_session.h"
#include "catalog/controller_image.h"
#include "catalog/firmware_listing.h"
#include "catalog/firmware_version.h"
#include "common/file_size_limits.h"
#include "common/regular_file.h"
#include "update/controller/usb_controller_access.h"
#include "update/image_write_scope.h"
#include "update/procedure_link.h"

namespace vesk {

namespace {

// Controllers older than 0.55.3 cannot take a new image from this program.
constexpr uint32_t kMinimumControllerVersion = 0x3703;
constexpr uint32_t kWriterReplyTimeoutMs = 2000;

constexpr std::chrono::milliseconds kProgressDelay{1500};
constexpr std::chrono::milliseconds kProgressStep{100};
constexpr int kProgressSteps = 300;

bool Failed(const std::shared_future<ResultCode>& writer) {
  return writer.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
         writer.get() != kResultOk;
}

// The whole image, read once; nothing (with the reason on standard error)
// when it cannot be opened, is not a regular file, is larger than the
// controller can hold, or changes while it is read.
std::optional<std::vector<uint8_t>> ReadImage(const std::string& path, std::ostream& err) {
  FileRead read = ReadFileToSend(err, path, kControllerImageLimit, "the USB controller");
  if (read.Status == FileReadStatus::NotFound) err << "Error opening file: " << path << std::endl;
  if (read.Status != FileReadStatus::Read) return std::nullopt;
  return std::move(read.Bytes);
}

}  // namespace

ResultCode ReadControllerVersion(Bus& bus, uint32_t& version) {
  return bus.Link().ReadControllerVersion(bus, version);
}

ResultCode WriteControllerImage(Platform& host, const ExpectedInstrument& instrument,
                                const std::string& path, const ImageReadNotice& notice,
                                const ContentCheck& check) {
  host.Out() << "Ready to update fx3 driver, please wait..." << std::endl;
  // Only the USB link can carry a controller image; no other link is opened
  // for it, so nothing else is reached either.
  if (instrument.Link != BusInterface::USB) return kResultNoLink;
  ProcedureLink link(host, kWriterReplyTimeoutMs);
  if (link.Open(instrument) != kResultOk) return kResultNoLink;
  std::optional<std::vector<uint8_t>> image = ReadImage(path, host.Err());
  if (!image) return kResultFileUnreadable;
  if (notice) notice(path, *image);
  if (check && !check(path, *image)) return kResultManifestRefused;
  // From here until the link is closed the controller's memory is written.
  link.BeginImageWrite();
  Bus& bus = link.Link();
  // An image the controller must not be sent (ParseControllerImage) fails
  // the write before a byte of it goes out.
  if (!ParseControllerImage(*image) || WriteAbortRequested() ||
      bus.Link().DownloadControllerImage(bus, *image) != kResultOk) {
    return kResultControllerUpdateFailed;
  }
  return link.Close();
}

void ShowControllerProgress(Platform& host, const std::shared_future<ResultCode>& writer) {
  std::ostream& out = host.Out();
  host.Pause(kProgressDelay);
  out << "Updating FX3 Driver... 0.00%" << std::flush;
  for (int step = 0; step <= kProgressSteps; ++step) {
    if (Failed(writer)) {
      out << std::endl;
      return;
    }
    char percent[16];
    std::snprintf(percent, sizeof(percent), "%5.2f",
                  static_cast<double>(static_cast<float>(step) * 100.0f / kProgressSteps));
    out << "\rUpdating FX3 Driver... " << percent << "%" << std::flush;
    host.Pause(kProgressStep);
  }
  // The display follows the clock; only a writer that finished well gets the
  // success line.
  writer.wait();
  if (writer.get() != kResultOk) {
    out << std::endl;
    return;
  }
  out << "\rUpdating FX3 Driver... 100.00%" << std::endl;
  out << "Update completed successfully!" << std::endl;
}

ResultCode UpdateControllerFirmware(Bus& programBus, const ControllerUpdateSettings& settings) {
  Platform& host = programBus.Host;
  std::ostream& out = host.Out();
  ControllerDecision unused;
  ControllerDecision& decision = settings.Decision != nullptr ? *settings.Decision : unused;
  // The controller of the instrument the run reached, on that link only: a
  // failed USB open does not go looking for an instrument on Ethernet.
  const ExpectedInstrument instrument{programBus.Interface, settings.DeviceIndex, std::nullopt};
  // The program's link is open only while the installed controller is
  // looked at; the writer opens its own.
  LinkSession session(programBus);
  if (OpenBus(programBus, settings.DeviceIndex) != kResultOk) return kResultNoLink;

  uint32_t installed = 0;
  if (ResultCode r = ReadControllerVersion(programBus, installed); r != kResultOk) return r;
  decision.VersionRead = true;
  decision.InstalledVersion = installed;
  out << "FX3 driver version: " << FormatVersion(FirmwareVersion::FromPacked(installed))
      << std::endl;
  if (installed < kMinimumControllerVersion) return kResultControllerTooOld;

  const FirmwareListing listing = ListFirmwareFiles(host);
  const std::string installedType =
      programBus.Interface == BusInterface::USB && UsbShowsCypressIdentity(programBus) ? "cypress"
                                                                                       : "vesk";
  out << "FX3 driver type: " << installedType << std::endl;
  const std::string wantedType =
      settings.TargetDriverType.empty() ? installedType : settings.TargetDriverType;
  decision.InstalledType = installedType;
  decision.WantedType = wantedType;

  size_t image = 0;
  while (image < listing.Names.size() &&
         listing.Names[image].find(wantedType) == std::string::npos) {
    ++image;
  }
  if (image == listing.Names.size()) return kResultNoControllerImage;
  // The program's link is done with; what the close reports does not change
  // the decision.
  (void)session.Close();
  const std::string& imagePath = listing.Paths[image];
  decision.ImagePath = imagePath;

  // From the image's name, never from the folders the updater sits in.
  PathVersion version;
  try {
    version = ReadImageVersion(listing, image);
  } catch (const std::out_of_range&) {
    version = {};  // a digit run too long to be a version: no version at all
  }
  if (version.Numbers.size() < 3) {
    out << std::endl;  // a name without a version cannot be judged newer
    return kResultNoControllerImage;
  }
  decision.ImageVersion = version.Text;
  const uint32_t offered = PackVersion(version.Numbers[0], version.Numbers[1], version.Numbers[2]);
  if (installed >= offered) {
    bool typeChangeAllowed =
        (settings.NoLimit || settings.ForceUpdate) && wantedType != installedType;
    if (!typeChangeAllowed) {
      out << std::endl;
      return kResultNoControllerImage;
    }
  }

  decision.Write = true;
  if (settings.DecideOnly) return kResultOk;

  out << std::endl;
  out << "New FX3 driver version: " << version.Text << std::endl;
  out << "The type of fx3 driver to be updated: " << wantedType << std::endl;
  out << std::endl;

  std::shared_future<ResultCode> writer =
      std::async(std::launch::async, WriteControllerImage, std::ref(host), instrument, imagePath,
                 settings.Notice, settings.Check)
          .share();
  ShowControllerProgress(host, writer);
  // A refusal by data/SHA256SUMS keeps its own code: nothing of it was sent.
  if (writer.get() == kResultManifestRefused) return kResultManifestRefused;
  if (writer.get() != kResultOk) return kResultControllerUpdateFailed;

  out << "FX3 driver has been updated to the latest version " << version.Text << std::endl;
  out << std::endl;
  return kResultOk;
}

}  // namespace vesk
