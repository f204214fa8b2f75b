/*
 * Gathers what a run did into RunReport and renders it as an indented JSON document, then writes
 * that document to a file through a temporary file and a rename. RunReport's recorders are fed
 * during the run. ImageRead stores the size and hash of each image read under mutex_, and SentFrom
 * reads them under the same lock. Attempted merges repeated attempts on one component and path.
 * RunReportJson assembles fixed sections in a set order, and each helper returns null for a part
 * the run never reached.
 */
#include "app/run_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/program.h"
#include "app/program_entry.h"
#include "app/result_messages.h"
#include "catalog/firmware_version.h"

namespace vesk {

namespace {

using nlohmann::json;

// Written as schema_version in every document, so readers can tell this layout from others.
constexpr int kSchemaVersion = 1;

json LinkKind(std::optional<BusInterface> link) {
  return link ? json(LinkName(*link)) : json(nullptr);
}

std::string Version(uint32_t packed) { return FormatVersion(FirmwareVersion::FromPacked(packed)); }

// What data/SHA256SUMS said of the file at `path`.
json Manifest(const Program& program, const std::string& path) {
  // A path the list never judged is reported as NotChecked.
  std::optional<ImageIntegrity::Finding> finding = program.Integrity.FindingFor(path);
  return VerdictName(finding ? finding->Verdict : ImageManifest::Verdict::NotChecked);
}

// null when no bytes were recorded for the path, for example when a procedure failed before
// reading its image.
json Sent(const Program& program, const std::string& path, const std::optional<SentBytes>& sent) {
  if (!sent) return nullptr;
  return {{"file", FileName(path)},
          {"size", sent->Size},
          {"sha256", sent->Sha256},
          {"manifest", Manifest(program, path)}};
}

json LinkPart(const RunReport& report) {
  json link;
  link["configured"] = LinkKind(report.ConfiguredLink);
  link["kind"] = LinkKind(report.Link);
  // fallback is true only when both links are known and differ, for example configured ETH but
  // reached over USB.
  link["fallback"] = report.Link && report.ConfiguredLink && *report.Link != *report.ConfiguredLink;
  const bool usb = report.Link == BusInterface::USB;
  const bool eth = report.Link == BusInterface::ETH;
  // The index appears only for USB, and address and port only for Ethernet; the other fields are
  // null, so both kinds share one shape.
  link["usb_index"] = usb ? json(report.UsbIndex) : json(nullptr);
  link["address"] = eth ? json(report.Address) : json(nullptr);
  link["port"] = eth ? json(report.Port) : json(nullptr);
  return link;
}

json InstrumentPart(const RunReport& report) {
  // Three shapes: null when neither an identity nor --model is known, the named model with every
  // read-back field null, or the full identity with model_named false.
  if (!report.Identity) {
    if (!report.NamedModel) return nullptr;
    // The identity could not be read; the model was named instead.
    return {{"model", ModelNameOf(BuildModelTable(), *report.NamedModel)},
            {"model_code", *report.NamedModel},
            {"model_named", true},
            {"uid", nullptr},
            {"hardware_code", nullptr},
            {"mcu_version_before", nullptr},
            {"fpga_version_before", nullptr},
            {"server_device_type",
             report.ServerDeviceType ? json(*report.ServerDeviceType) : json(nullptr)}};
  }
  const DeviceInfo& info = *report.Identity;
  std::ostringstream uid;
  uid << std::hex << info.Uid;
  return {{"model", report.ModelName},
          {"model_code", info.ModelCode},
          {"model_named", false},
          {"uid", uid.str()},
          {"hardware_code", info.HardwareCode},
          {"mcu_version_before", Version(info.McuVersion)},
          {"fpga_version_before", Version(info.FpgaVersion)},
          {"server_device_type",
           report.ServerDeviceType ? json(*report.ServerDeviceType) : json(nullptr)}};
}

json PlanPart(const RunReport& report) {
  // Present only once ReviewPlan stored a plan. images is empty unless ReviewPlan read them, which
  // needs --plan, --report or an active list.
  if (!report.Plan) return nullptr;
  json images = json::array();
  for (const PlannedImage& image : report.PlannedImages) {
    images.push_back(
        {{"component", DisplayName(image.Component)},
         {"action",
          image.Write ? (image.Component == UpdateComponent::GNSS ? "offer" : "write") : "keep"},
         {"file", FileName(image.Path)},
         {"version", image.Version},
         {"size", image.Read ? json(image.Size) : json(nullptr)},
         {"sha256", image.Read ? json(image.Sha256) : json(nullptr)},
         {"manifest", VerdictName(image.Manifest)}});
  }
  return {{"result", report.PlanResult},
          {"sentence", ResultSentence(report.PlanResult)},
          {"images", images}};
}

json ServerPart(const Program& program) {
  const RunReport& report = program.Report;
  if (report.Link != BusInterface::ETH) return nullptr;
  json files = json::array();
  for (const std::string& file : report.ServerFiles) {
    files.push_back({{"file", file},
                     {"manifest", Manifest(program, PathBesideExecutable(program.Host, file))}});
  }
  // sent is true only without --plan, since --plan ends the run after printing the plan.
  return {{"files", files}, {"sent", !program.Options.Plan}};
}

std::string Outcome(const ComponentRecord& record) {
  std::string text = DisplayName(record.Component);
  // The failure text ends with the numeric result code in decimal.
  if (record.Result == kResultOk) return text + " firmware update completed";
  return text + " firmware update failed: " + std::to_string(record.Result);
}

// GNSS is never verifiable. Other components count as checked only when versions were read back,
// the update succeeded and a confirmation was recorded; the confirmation then picks verified or
// not_confirmed.
const char* Verification(const ComponentRecord& record, bool readBack) {
  if (record.Component == UpdateComponent::GNSS) return "not_verifiable";
  if (!readBack || record.Result != kResultOk || !record.Confirmed) return "not_checked";
  return *record.Confirmed ? "verified" : "not_confirmed";
}

json ComponentsPart(const Program& program) {
  const RunReport& report = program.Report;
  json components = json::array();
  for (const ComponentRecord& record : report.Components) {
    components.push_back(
        {{"component", DisplayName(record.Component)},
         {"image", Sent(program, record.ImagePath, record.Sent)},
         {"attempts", record.Attempts},
         {"result", record.Result},
         {"sentence", Outcome(record)},
         {"duration_ms", record.Duration.count()},
         {"verification", Verification(record, report.ReadBack)},
         {"reported_version",
          record.ReportedVersion ? json(Version(*record.ReportedVersion)) : json(nullptr)}});
  }
  return components;
}

json ControllerPart(const Program& program) {
  const RunReport& report = program.Report;
  if (!report.ControllerRan) return nullptr;
  const ControllerDecision& decision = report.Controller;
  // write when the image is to be installed, keep when an image was found but not chosen, none
  // when no image of the wanted type exists.
  const char* action = decision.Write ? "write" : decision.ImagePath.empty() ? "none" : "keep";
  json image = nullptr;
  if (!decision.ImagePath.empty()) {
    std::optional<SentBytes> sent = report.SentFrom(decision.ImagePath);
    image = {{"file", FileName(decision.ImagePath)},
             {"version", decision.ImageVersion},
             {"size", sent ? json(sent->Size) : json(nullptr)},
             {"sha256", sent ? json(sent->Sha256) : json(nullptr)},
             {"manifest", Manifest(program, decision.ImagePath)}};
  }
  return {{"installed_version",
           decision.VersionRead ? json(Version(decision.InstalledVersion)) : json(nullptr)},
          {"installed_type",
           decision.InstalledType.empty() ? json(nullptr) : json(decision.InstalledType)},
          {"wanted_type", decision.WantedType.empty() ? json(nullptr) : json(decision.WantedType)},
          {"action", action},
          {"image", image},
          {"result", report.ControllerResult},
          {"sentence", ResultSentence(report.ControllerResult)},
          {"duration_ms", report.ControllerDuration.count()}};
}

json VersionsAfterPart(const RunReport& report) {
  // Only runs that read back carry this part. read false means the identity could not be read
  // again afterwards.
  if (!report.ReadBack) return nullptr;
  if (!report.IdentityAfter) {
    return {{"read", false}, {"mcu_version", nullptr}, {"fpga_version", nullptr}};
  }
  return {{"read", true},
          {"mcu_version", Version(report.IdentityAfter->McuVersion)},
          {"fpga_version", Version(report.IdentityAfter->FpgaVersion)}};
}

// The final sentence: the one of the table, and for -8 what it means at the
// end of a run.
std::string FinalSentence(ResultCode code) {
  if (code == kResultTransferFailed) return "The device identity cannot be read.";
  return ResultSentence(code);
}

}  // namespace

// Every field is filled whatever the link; LinkPart picks which ones to show by link kind. The
// address is the four bytes of bus.IpAddress in dotted decimal.
void RunReport::LinkReached(const Bus& bus, int32_t deviceIndex) {
  Link = bus.Interface;
  UsbIndex = deviceIndex;
  Address = std::to_string(bus.IpAddress[0]) + "." + std::to_string(bus.IpAddress[1]) + "." +
            std::to_string(bus.IpAddress[2]) + "." + std::to_string(bus.IpAddress[3]);
  Port = bus.Port;
}

void RunReport::ImageRead(const std::string& path, std::span<const uint8_t> bytes) {
  // The hash is computed before the lock is taken, so the lock covers only the map store. A second
  // read of the same path replaces the entry.
  SentBytes sent{bytes.size(), Sha256Hex(bytes)};
  std::lock_guard lock(mutex_);
  sent_[path] = sent;
}

std::optional<SentBytes> RunReport::SentFrom(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto found = sent_.find(path);
  if (found == sent_.end()) return std::nullopt;
  return found->second;
}

void RunReport::Attempted(UpdateComponent component, const std::string& path, ResultCode result,
                          std::chrono::steady_clock::duration duration) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(duration);
  // SentFrom takes the lock itself, so it is called once before the loop and not while holding it.
  const std::optional<SentBytes> sent = SentFrom(path);
  // Merges on component and full path. Durations add up, so two 3 s attempts give 6000 ms, and
  // Sent is replaced only when bytes were recorded for this path.
  for (ComponentRecord& known : Components) {
    if (known.Component == component && known.ImagePath == path) {
      ++known.Attempts;
      known.Result = result;
      known.Duration += elapsed;
      if (sent) known.Sent = sent;
      return;
    }
  }
  ComponentRecord record;
  record.Component = component;
  record.ImagePath = path;
  record.Sent = sent;
  record.Attempts = 1;
  record.Result = result;
  record.Duration = elapsed;
  Components.push_back(record);
}

std::string RunReportJson(const Program& program, ResultCode finalResult, int exitStatus) {
  const RunReport& report = program.Report;
  const RunOptions& options = program.Options;
  json document;
  document["schema_version"] = kSchemaVersion;
  document["program"] = "vesk-updater";
  document["program_version"] = ProgramVersion();
  document["started"] = UtcTimestamp(report.Started);
  // ended is taken when the document is rendered, not when the last step finished.
  document["ended"] = UtcTimestamp(std::chrono::system_clock::now());
  document["options"] = {
      {"plan", options.Plan},
      {"yes", options.Yes},
      {"verify", options.Verify},
      {"index", options.Index ? json(*options.Index) : json(nullptr)},
      {"model",
       options.Model ? json(ModelNameOf(BuildModelTable(), *options.Model)) : json(nullptr)}};
  document["link"] = LinkPart(report);
  document["instrument"] = InstrumentPart(report);
  document["limits"] = report.LimitsVerdict.empty() ? json(nullptr) : json(report.LimitsVerdict);
  document["manifest"] = program.Integrity.Active() ? "present" : "absent";
  document["server"] = ServerPart(program);
  document["plan"] = PlanPart(report);
  document["components"] = ComponentsPart(program);
  document["controller"] = ControllerPart(program);
  document["versions_after"] = VersionsAfterPart(report);
  document["result"] = {
      {"code", finalResult}, {"sentence", FinalSentence(finalResult)}, {"exit_status", exitStatus}};
  // Names come from the file system: invalid UTF-8 is replaced, never fatal.
  return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

bool WriteReportFile(const std::string& path, const std::string& text, std::string& why) {
  // The temporary file sits beside the target, so the rename stays on one file system and replaces
  // the target in one step. Readers see either the old report or the new one.
  const std::string temporary = path + ".tmp";
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  size_t done = 0;
  bool written = true;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes is reported as "no space" so that why always names a reason.
      why = n == 0 ? std::strerror(ENOSPC) : std::strerror(errno);
      written = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // fsync runs before the rename, so the new contents are on disk before they replace the old
  // file.
  if (written && ::fsync(fd) != 0) {
    why = std::strerror(errno);
    written = false;
  }
  // close can report a delayed write error. It becomes the reason only when nothing failed
  // earlier, so the first error is kept.
  if (::close(fd) != 0 && written) {
    why = std::strerror(errno);
    written = false;
  }
  if (written && std::rename(temporary.c_str(), path.c_str()) != 0) {
    why = std::strerror(errno);
    written = false;
  }
  // Any failure removes the temporary file and leaves the target as it was.
  if (!written) ::unlink(temporary.c_str());
  return written;
}

}  // namespace vesk
