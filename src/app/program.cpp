/*
 * Wires the updater's step procedures to the Program's history, report and integrity check.
 * ProgramDispatcher wraps each component procedure so that every image read is recorded and every
 * attempt is logged with its result and duration. ServerUpdateFor and ControllerSettingsFor copy
 * program-wide state into the option structs of the two other steps and point their outputs at
 * fields of the report. RunControllerStep builds on ControllerSettingsFor and records the step.
 * The returned dispatcher and structs hold references and pointers into the Program, so it must
 * outlive them.
 */
#include "app/program.h"

namespace vesk {

ComponentDispatcher ProgramDispatcher(Program& program, const ExpectedInstrument& instrument) {
  // The history and the report hash the bytes each procedure read and sent,
  // never the file as it may have become since.
  ComponentDispatcher::Procedure run = ProgramProcedures(
      program.Host, instrument,
      [&program](const std::string& path, const std::vector<uint8_t>& bytes) {
        program.History.ImageRead(path, bytes);
        program.Report.ImageRead(path, bytes);
      },
      program.Integrity.AsCheck());
  // The refusal is checked again after the procedure, so an image refused during this attempt
  // turns even a 0 from it into -10033, and that is also what history and report record.
  return ComponentDispatcher(
      program.Host, [&program, run](UpdateComponent component, const std::string& path) {
        // After data/SHA256SUMS refused a file, nothing more is written.
        if (program.Integrity.Refused()) return kResultManifestRefused;
        const auto started = program.Host.Now();
        ResultCode result = run(component, path);
        if (program.Integrity.Refused()) result = kResultManifestRefused;
        program.History.Attempted(DisplayName(component), path, result);
        program.Report.Attempted(component, path, result, program.Host.Now() - started);
        return result;
      });
}

ServerUpdateOptions ServerUpdateFor(Program& program) {
  ServerUpdateOptions options;
  options.DecideOnly = program.Options.Plan;
  // A plan shows every file's verdict; a run stops at the first refusal.
  options.Check = program.Options.Plan ? program.Integrity.AsNote() : program.Integrity.AsCheck();
  // A pointer into the report: these options must not outlive the program.
  options.Sent = &program.Report.ServerFiles;
  return options;
}

ControllerUpdateSettings ControllerSettingsFor(Program& program) {
  const ProgramState& state = program.State;
  ControllerUpdateSettings settings;
  settings.DeviceIndex = state.DeviceIndex;
  settings.TargetDriverType = state.TargetDriverType;
  settings.ForceUpdate = state.ForceUpdate;
  settings.NoLimit = state.NoLimit;
  settings.Decision = &program.Report.Controller;
  return settings;
}

ResultCode RunControllerStep(Program& program) {
  ControllerUpdateSettings settings = ControllerSettingsFor(program);
  // The controller image goes to the report only; the history records just the step's result.
  settings.Notice = [&program](const std::string& path, const std::vector<uint8_t>& bytes) {
    program.Report.ImageRead(path, bytes);
  };
  settings.Check = program.Integrity.AsCheck();
  const auto started = program.Host.Now();
  const ResultCode result = UpdateControllerFirmware(program.ProgramBus, settings);
  // Set whatever the result, because FirstFailure looks at the controller result only when the
  // step ran.
  program.Report.ControllerRan = true;
  program.Report.ControllerResult = result;
  program.Report.ControllerDuration =
      std::chrono::duration_cast<std::chrono::milliseconds>(program.Host.Now() - started);
  program.History.ControllerStep(result);
  return result;
}

}  // namespace vesk
