/*
 * Builds the plan of a run before anything is written, and optionally prints it. ReviewPlan stores
 * the plan in the run report. When --plan, --report or an active integrity list asks for it,
 * ReviewPlan reads each planned image once through Planned and records size, SHA-256 and the
 * list's verdict in report.PlannedImages. Under --plan, PrintPlan runs the controller step in
 * decide-only mode over USB. It then prints the limits, one line each for MCU, FPGA and GNSS built
 * from those records, and the controller or server line. A refused image ends the run before the
 * prompt.
 */
#include "app/run_plan.h"

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/result_messages.h"
#include "app/run_history.h"
#include "catalog/firmware_version.h"
#include "common/file_size_limits.h"
#include "common/regular_file.h"
#include "update/controller/controller_update.h"

namespace vesk {

namespace {

// The largest file of each kind worth reading to plan it; the procedures
// apply the exact limits when they read it to send it.
uint64_t PlanReadLimit(UpdateComponent component) {
  // GNSS and any other component share the GNSS limit.
  switch (component) {
    case UpdateComponent::MCU:
      return kMcuImageLimit;
    case UpdateComponent::FPGA:
      return kFpgaJicFileLimit;
    default:
      return kGnssImageLimit;
  }
}

// The version as the image's name writes it: the dotted triple of an MCU or
// FPGA name, the text between the last "_" and the last "." of a GNSS name.
std::string NamedVersion(UpdateComponent component, const std::string& path) {
  // Example: "gnss_fw_3.12.bin" gives "3.12". With no dot after the last underscore, everything
  // after the underscore is taken, and a name with no underscore gives an empty text.
  const std::string name = FileName(path);
  if (component == UpdateComponent::GNSS) {
    const size_t underscore = name.rfind('_');
    const size_t dot = name.rfind('.');
    if (underscore == std::string::npos) return "";
    return name.substr(underscore + 1, dot == std::string::npos || dot < underscore
                                           ? std::string::npos
                                           : dot - underscore - 1);
  }
  try {
    // MCU and FPGA names are parsed as if they lay under Firmware/. An out_of_range from that
    // parse means the name carries no version, shown as empty.
    return ReadPathVersion("Firmware/" + name).Text;
  } catch (const std::out_of_range&) {
    return "";
  }
}

// Reads one image whole, as its procedure will, and checks it.
PlannedImage Planned(Program& program, UpdateComponent component, bool write,
                     const std::string& path) {
  PlannedImage image;
  image.Component = component;
  image.Write = write;
  image.Path = path;
  image.Version = NamedVersion(component, path);
  // A kept image is listed with its version but never read, so Read stays false and no size or
  // hash is shown for it.
  if (!write) return image;  // nothing of it is sent
  // The limit is per component, so planning never loads more than the procedure would accept. Any
  // status other than Read leaves Read false, which prints as "cannot be read whole".
  FileRead read = ReadWholeFile(path, PlanReadLimit(component));
  if (read.Status != FileReadStatus::Read) return image;
  image.Read = true;
  image.Size = read.Bytes.size();
  const ImageIntegrity::Finding finding = program.Integrity.Check(path, read.Bytes);
  image.Sha256 = finding.Sha256;
  image.Manifest = finding.Verdict;
  return image;
}

// GNSS is always planned as offered when it has a path, while MCU and FPGA follow the plan's
// update flags. Images come in MCU, FPGA, GNSS order, and empty paths are left out.
std::vector<PlannedImage> PlannedImages(Program& program, const UpdatePlan& plan) {
  std::vector<PlannedImage> images;
  if (!plan.McuImagePath.empty()) {
    images.push_back(Planned(program, UpdateComponent::MCU, plan.UpdateMcu, plan.McuImagePath));
  }
  if (!plan.FpgaImagePath.empty()) {
    images.push_back(Planned(program, UpdateComponent::FPGA, plan.UpdateFpga, plan.FpgaImagePath));
  }
  if (!plan.GnssImagePath.empty()) {
    images.push_back(Planned(program, UpdateComponent::GNSS, true, plan.GnssImagePath));
  }
  return images;
}

// A path below the executable's folder as the operator knows it ("data/...").
std::string Shown(Program& program, const std::string& path) {
  // An empty name gives the executable's folder. A path starting with it loses that prefix, so the
  // operator sees data/... instead of the full path; any other path is shown unchanged.
  const std::string folder = PathBesideExecutable(program.Host, "");
  return path.compare(0, folder.size(), folder) == 0 ? path.substr(folder.size()) : path;
}

// Any verdict other than the three named ones is shown as not checked, naming the missing list.
std::string ManifestWords(ImageManifest::Verdict verdict) {
  const std::string list = ImageIntegrity::kListName;
  switch (verdict) {
    case ImageManifest::Verdict::Matches:
      return "matches " + list;
    case ImageManifest::Verdict::Differs:
      return "differs from " + list;
    case ImageManifest::Verdict::Unlisted:
      return "not listed in " + list;
    default:
      return "not checked (no " + list + ")";
  }
}

// ", N bytes, SHA-256 X, <verdict>", or that the file cannot be read.
std::string Content(bool read, uint64_t size, const std::string& sha256,
                    ImageManifest::Verdict verdict) {
  if (!read) return ", cannot be read whole";
  return ", " + std::to_string(size) + " bytes, SHA-256 " + sha256 + ", " + ManifestWords(verdict);
}

void PrintImageLine(Program& program, UpdateComponent component) {
  std::ostream& out = program.Host.Out();
  out << DisplayName(component) << ": ";
  // Only the first planned image of the component is printed. A component with no entry prints "no
  // image".
  for (const PlannedImage& image : program.Report.PlannedImages) {
    if (image.Component != component) continue;
    const std::string shown = Shown(program, image.Path);
    if (!image.Write) {
      out << "keep the installed version " << image.Version << " (" << shown << ")" << std::endl;
      return;
    }
    // GNSS is offered rather than written, with a note that the receiver decides.
    out << (component == UpdateComponent::GNSS ? "offer " : "write ") << shown << ", version "
        << image.Version << Content(image.Read, image.Size, image.Sha256, image.Manifest)
        << (component == UpdateComponent::GNSS ? "; the receiver decides" : "") << std::endl;
    return;
  }
  out << "no image" << std::endl;
}

// The controller step up to its decision (its own lines included), and the
// chosen image read and checked as the writer would.
ResultCode DecideController(Program& program) {
  // DecideOnly makes the controller procedure stop once it has chosen, so nothing is written even
  // though it talks over the real bus. Its decision is then read from program.Report.Controller.
  ControllerUpdateSettings settings = ControllerSettingsFor(program);
  settings.DecideOnly = true;
  const ResultCode result = UpdateControllerFirmware(program.ProgramBus, settings);
  program.Report.ControllerRan = true;
  program.Report.ControllerResult = result;
  const ControllerDecision& decision = program.Report.Controller;
  if (decision.Write) {
    // The chosen image is read under the controller's limit and stored through Report.ImageRead,
    // so PrintControllerLine can show its size and hash through SentFrom. A failed read leaves
    // them out.
    FileRead read = ReadWholeFile(decision.ImagePath, kControllerImageLimit);
    if (read.Status == FileReadStatus::Read) {
      program.Report.ImageRead(decision.ImagePath, read.Bytes);
      program.Integrity.Check(decision.ImagePath, read.Bytes);
    }
  }
  return result;
}

void PrintControllerLine(Program& program, ResultCode decided) {
  std::ostream& out = program.Host.Out();
  const ControllerDecision& decision = program.Report.Controller;
  out << "FX3 driver: ";
  const std::string installed =
      FormatVersion(FirmwareVersion::FromPacked(decision.InstalledVersion));
  // Cases are tried in order: an unread version comes first, then too old, then no image of the
  // wanted type, then a keep decision; only the last branch writes.
  if (!decision.VersionRead) {
    out << "not read (" << ResultSentence(decided) << ")" << std::endl;
  } else if (decided == kResultControllerTooOld) {
    out << installed << " is too old to update" << std::endl;
  } else if (decision.ImagePath.empty()) {
    out << "no " << decision.WantedType << " image" << std::endl;
  } else if (!decision.Write) {
    out << "keep " << installed << " (" << decision.InstalledType << "); "
        << Shown(program, decision.ImagePath) << " is not to be installed over it" << std::endl;
  } else {
    std::optional<SentBytes> read = program.Report.SentFrom(decision.ImagePath);
    std::optional<ImageIntegrity::Finding> finding =
        program.Integrity.FindingFor(decision.ImagePath);
    out << "write " << Shown(program, decision.ImagePath) << ", version " << decision.ImageVersion
        << " (" << decision.WantedType << ") over " << installed << " (" << decision.InstalledType
        << ")"
        << Content(read.has_value(), read ? read->Size : 0, read ? read->Sha256 : "",
                   finding ? finding->Verdict : ImageManifest::Verdict::NotChecked)
        << std::endl;
  }
}

void PrintServerLine(Program& program) {
  std::ostream& out = program.Host.Out();
  out << "Server: ";
  // Each server file gets a verdict only when the list exists and holds a finding for that file's
  // path beside the executable.
  if (program.Report.ServerFiles.empty()) {
    out << "nothing to send" << std::endl;
    return;
  }
  out << "send";
  const char* separator = " ";
  for (const std::string& file : program.Report.ServerFiles) {
    out << separator << file;
    std::optional<ImageIntegrity::Finding> finding =
        program.Integrity.FindingFor(PathBesideExecutable(program.Host, file));
    if (program.Integrity.Active() && finding) {
      out << " (" << ManifestWords(finding->Verdict) << ")";
    }
    separator = ", ";
  }
  out << std::endl;
}

void PrintPlan(Program& program) {
  const bool ethernet = program.ProgramBus.Interface == BusInterface::ETH;
  // The controller step prints its own lines while it decides.
  const ResultCode decided = ethernet ? kResultOk : DecideController(program);
  std::ostream& out = program.Host.Out();
  std::string limits = program.Report.LimitsVerdict;
  // Underscores in the limits verdict are shown as spaces, so a verdict like "x_y" reads "x y".
  for (char& c : limits) c = c == '_' ? ' ' : c;
  out << "\nUpdate plan (nothing is written):" << std::endl;
  out << "Limits: " << (limits.empty() ? "not reached" : limits) << std::endl;
  for (UpdateComponent component :
       {UpdateComponent::MCU, UpdateComponent::FPGA, UpdateComponent::GNSS}) {
    PrintImageLine(program, component);
  }
  if (ethernet) {
    PrintServerLine(program);
    out << "FX3 driver: no controller step over Ethernet" << std::endl;
  } else {
    PrintControllerLine(program, decided);
  }
}

}  // namespace

std::optional<ResultCode> ReviewPlan(Program& program, const UpdatePlan& plan,
                                     ResultCode planResult) {
  RunReport& report = program.Report;
  report.Plan = plan;
  report.PlanResult = planResult;
  const RunOptions& options = program.Options;
  // Without --plan, --report or an active list there is nothing to read or print, and the run goes
  // straight on to the prompt; the plan is still recorded above.
  if (!options.Plan && !options.ReportPath && !program.Integrity.Active()) return std::nullopt;

  // Every image is read and checked, so each failing one gets its line.
  report.PlannedImages = PlannedImages(program, plan);
  // --plan ends the run with success once printed, even when the list refused an image.
  if (options.Plan) {
    PrintPlan(program);
    return kResultOk;
  }
  // Refused covers every image checked above, so a single refusal stops the run before anything is
  // written. The blank line ends the block of per-image lines.
  if (program.Integrity.Refused()) {
    program.Host.Out() << std::endl;
    return kResultManifestRefused;
  }
  return std::nullopt;
}

}  // namespace vesk
