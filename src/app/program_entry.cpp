#include "app/program_entry.h"

#include <ostream>

#include "app/command_line.h"
#include "app/console_on_standard_error.h"
#include "app/console_prompt.h"
#include "app/instrument_listing.h"
#include "app/result_messages.h"
#include "app/run_capture.h"
#include "app/run_history.h"
#include "app/run_verification.h"
#include "app/update_run.h"
#include "catalog/model_table.h"
#include "catalog/update_limits.h"

namespace vesk {

namespace {

constexpr int kVersion[] = {0, 55, 61, 13};

constexpr const char* kSafetyNotes[] = {
    "Please read the following notes carefully before starting the update.",
    "1.Ensure only one VESK device is connected to the PC.",
    "2.Connect the RB series device to USB 2.0 or USB 3.0 port.",
    "3.Or connect the KT series device to Ethernet port.",
    "4.Do not disconnect the device during the update process.",
    "5.Disconnecting during the update may render the device unusable.",
};

constexpr const char kUsage[] =
    "Usage: vesk-updater [-F | -f | nolimit] [0 | 1]\n"
    "       vesk-updater [OPTIONS] [-F | -f | nolimit] [0 | 1]\n"
    "       vesk-updater --list\n"
    "       vesk-updater --help | --version\n"
    "\n"
    "Updates the firmware of the one VESK instrument attached to this PC: RB series\n"
    "over USB; KT, VQ and VQZ units over Ethernet.\n"
    "\n"
    "  -F, -f    write MCU and FPGA images even when the instrument has their version;\n"
    "            allow switching the USB controller firmware to the other type\n"
    "  nolimit   skip the permitted-version tests of Ethernet instruments\n"
    "  0 | 1     (second argument) USB controller firmware type: vesk (0), cypress (1)\n"
    "\n"
    "Options for the bench and the production line (anywhere on the line):\n"
    "  --list          list the instruments this PC reaches, one line each; write nothing\n"
    "                    vesk-updater --list\n"
    "  --index N       update the USB instrument with index N (as --list shows it) instead\n"
    "                  of the one Settings.ini names\n"
    "                    vesk-updater --index 1 --yes --verify --report result-1.json\n"
    "  --plan          connect, identify and plan, print the plan with each image's size\n"
    "                  and SHA-256, and end before anything is written\n"
    "                    vesk-updater --plan --report plan.json\n"
    "  --yes           wait for no Enter anywhere (standard input may be closed)\n"
    "                    vesk-updater --yes --verify --report result.json < /dev/null\n"
    "  --model NAME    the model (name or code, e.g. T70_R4 or 54) to update when the\n"
    "                  instrument's identity cannot be read; needed for that under --yes\n"
    "                    vesk-updater --yes --model T70_R4\n"
    "  --verify        read the versions back after the write and fail (exit 208) when\n"
    "                  the instrument does not report the images written\n"
    "                    vesk-updater --yes --verify\n"
    "  --report FILE   write a JSON report of the run to FILE when it ends (- for\n"
    "                  standard output; the console text then goes to standard error)\n"
    "                    vesk-updater --yes --verify --report result.json\n"
    "  --capture FILE  record every byte exchanged with an Ethernet instrument in FILE\n"
    "                  (pcapng, for Wireshark, tcpdump and vesk-instrument-sim --replay)\n"
    "                    vesk-updater --capture field-session.pcapng\n"
    "\n"
    "Files beside the executable:\n"
    "  Settings.ini             link (USB, ETH, VIRTUAL), USB index, address, port, timeout\n"
    "  FirmwareUpdateLimit.csv  permitted versions (a built-in table otherwise)\n"
    "  data/Firmware/           MCU, FPGA, GNSS and USB controller images\n"
    "  data/KT/, data/VQ/       server and desktop packages for Ethernet instruments\n"
    "  data/SHA256SUMS          when present, every file sent must match its digest here\n"
    "\n"
    "Exit status: 0 on success, otherwise the low eight bits of the result whose\n"
    "sentence was printed last (255: device not connected). With --yes, --verify or\n"
    "--report: 0 only when everything that was to be written was written (and, with\n"
    "--verify, confirmed), else the first failure (208: not confirmed, 207: a file\n"
    "failed data/SHA256SUMS). --list: 0, or 206 when it could not list. 2: a command\n"
    "line that cannot be read.\n";

void PrintVersion(std::ostream& out) { out << ProgramVersion(); }

void PrintBanner(std::ostream& out) {
  out << "VESK Firmware Updater ";
  PrintVersion(out);
  out << std::endl;
  out << std::endl;
  for (const char* note : kSafetyNotes) out << note << std::endl;
  out << std::endl;
}

void LoadLimits(Program& program) {
  ProgramState& state = program.State;
  std::string path = PathBesideExecutable(program.Host, "FirmwareUpdateLimit.csv");
  if (LoadLimitsFile(path, state.UpdateLimits, program.Host.Err()) == kResultOk) return;
  state.LimitsFromFile = false;
  state.BuiltInLimitsLoaded = LoadBuiltInLimits(state.UpdateLimits);
  program.Host.Out() << "FirmwareUpdateLimit.csv not found. Now, the limitations for firmware "
                        "updates are mainly defined by the program.\n"
                     << std::endl;
}

// Prints the sentence of a non-zero result (followed by an empty line) and
// returns the code that stands afterwards.
ResultCode Report(Program& program, ResultCode result) {
  if (result == kResultOk) return result;
  std::string text;
  result = DescribeResult(program, result, text);
  program.Host.Out() << text << "\n" << std::endl;
  return result;
}

// Appends the run to the history when it reached an instrument. A history
// that cannot be written costs one line on standard error, nothing more.
void RecordRun(Program& program, ResultCode result) {
  if (!program.HistoryFile || !program.History.ReachedInstrument()) return;
  std::string why;
  if (!AppendHistoryLine(*program.HistoryFile, program.History.JsonLine(result), why)) {
    program.Host.Err() << "Run history not written to " << *program.HistoryFile << ": " << why
                       << std::endl;
  }
}

// Planning results name images that were not found: nothing was to be
// written for them, which is no failure of the run.
bool OnlyMissingImages(ResultCode result) {
  return (result <= kResultNoMcuImage && result >= kResultNoMcuFpgaImage) ||
         (result <= kResultNoGnssImage && result >= kResultNoImages);
}

// The exit status that tells a script the truth (--yes, --verify, --report):
// 0 only when every component that was to be written was written (and, under
// --verify, confirmed) and the controller step succeeded or had nothing to
// do; otherwise the code of the first failure, in the order the run met them.
ResultCode FirstFailure(const Program& program, ResultCode described) {
  const RunReport& report = program.Report;
  // -8 after the model was named means the named model's components all
  // succeeded (their failures have codes of their own).
  const bool namedModelDone = described == kResultTransferFailed && report.NamedModel;
  if (described != kResultOk && !OnlyMissingImages(described) && !namedModelDone) {
    return described;
  }
  if (program.Options.Verify && report.VerificationResult != kResultOk) {
    return report.VerificationResult;
  }
  if (report.ControllerRan && report.ControllerResult != kResultOk &&
      report.ControllerResult != kResultNoControllerImage) {
    return report.ControllerResult;
  }
  return kResultOk;
}

// Writes the report where --report names it; a report that cannot be written
// costs one line on standard error and, for a run that went well, its
// status (-20).
ResultCode WriteReport(Program& program, std::ostream* reportOut, ResultCode status) {
  const std::string text = RunReportJson(program, status, status & 0xFF);
  if (reportOut != nullptr) {
    *reportOut << text << std::flush;
    return status;
  }
  std::string why;
  if (WriteReportFile(*program.Options.ReportPath, text, why)) return status;
  program.Host.Err() << "Report not written to " << *program.Options.ReportPath << ": " << why
                     << std::endl;
  return status == kResultOk ? kResultFileUnreadable : status;
}

// Everything after the options were read; `reportOut` receives the report
// when it goes to standard output.
int RunUpdater(Program& program, const std::vector<const char*>& arguments,
               std::ostream* reportOut) {
  ProgramState& state = program.State;
  const RunOptions& options = program.Options;
  const auto now = std::chrono::system_clock::now();
  program.History.Started(now);
  program.Report.Started = now;
  ApplyArguments(static_cast<int>(arguments.size()), arguments.data(), state);
  PrintBanner(program.Host.Out());
  LoadLimits(program);
  state.ModelTable = BuildModelTable();

  ResultCode result;
  if (!program.Integrity.Load(program.Host)) {
    // A list that cannot be read checks nothing: nothing is written.
    result = Report(program, kResultManifestRefused);
    program.Report.RunResult = result;
  } else {
    result = Report(program, RunUpdate(program));
    program.Report.RunResult = result;
    if (options.ReadsBack() && !options.Plan) VerifyWrittenFirmware(program);

    // An instrument on Ethernet has no USB controller of its own to update;
    // a plan has decided its step already, and after a refused file nothing
    // more is written.
    if (program.ProgramBus.Interface != BusInterface::ETH && !options.Plan &&
        !program.Integrity.Refused()) {
      result = Report(program, RunControllerStep(program));
    }
  }

  RecordRun(program, result);
  // A plan ends with 0 once made; the controller step it decided is no result.
  ResultCode status = options.StrictStatus() && !options.Plan
                          ? FirstFailure(program, program.Report.RunResult)
                          : result;
  if (options.ReportPath) status = WriteReport(program, reportOut, status);
  if (!options.Unattended()) WaitForEnter(program.Host, "Press Enter to end");
  return status;
}

}  // namespace

std::string ProgramVersion() {
  return std::to_string(kVersion[0]) + "." + std::to_string(kVersion[1]) + "." +
         std::to_string(kVersion[2]) + "." + std::to_string(kVersion[3]);
}

int RunProgram(Program& program, int argc, const char* const* argv) {
  const std::string first = argc > 1 ? argv[1] : "";
  if (first == "--help") {
    program.Host.Out() << kUsage;
    return kResultOk;
  }
  if (first == "--version") {
    program.Host.Out() << "vesk-updater ";
    PrintVersion(program.Host.Out());
    program.Host.Out() << std::endl;
    return kResultOk;
  }
  std::vector<const char*> arguments;
  if (!ParseRunOptions(argc, argv, program.Options, arguments, program.Host.Err())) {
    return kUsageStatus;
  }
  RunCapture capture(program, program.Options.CapturePath);
  if (program.Options.List) return ListInstruments(program);
  if (!program.Options.ReportToStandardOutput()) return RunUpdater(program, arguments, nullptr);

  // Standard output carries the report alone; the run reads and writes
  // everything else through a console on standard error.
  ConsoleOnStandardError console(program.Host);
  Program run(console);
  run.HistoryFile = program.HistoryFile;
  run.Options = program.Options;
  return RunUpdater(run, arguments, &program.Host.Out());
}

}  // namespace vesk
