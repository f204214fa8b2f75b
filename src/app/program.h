#pragma once

#include <optional>
#include <string>

#include "app/image_integrity.h"
#include "app/program_state.h"
#include "app/run_history.h"
#include "app/run_options.h"
#include "app/run_report.h"
#include "bus/bus.h"
#include "common/platform.h"
#include "net/services/device_server_update.h"
#include "update/component_sequence.h"
#include "update/controller/controller_update.h"

namespace vesk {

// One run of the updater: the host it runs on, its program-wide state and
// its own link to the instrument, which lives as long as the program.
struct Program {
  explicit Program(Platform& platform) : Host(platform), ProgramBus(platform) {}

  Platform& Host;
  ProgramState State;
  Bus ProgramBus;

  // Where the run is recorded for traceability; none: not recorded.
  std::optional<std::string> HistoryFile;
  RunHistory History;

  // The options for the bench and the production line, what the run did
  // for --report, and the check against data/SHA256SUMS.
  RunOptions Options;
  RunReport Report;
  ImageIntegrity Integrity;
};

// The component procedures for `instrument`, the one the run reached on the
// program's link, each attempt recorded in the run history and the report,
// each image checked against data/SHA256SUMS when it is there. Once that
// list has refused a file, no further procedure runs (-10033).
ComponentDispatcher ProgramDispatcher(Program& program, const ExpectedInstrument& instrument);

// How the run drives the device-server update: deciding only under --plan,
// each file checked against data/SHA256SUMS, what is sent noted for the
// report.
ServerUpdateOptions ServerUpdateFor(Program& program);

// The USB controller step's settings from the program-wide state, its
// decision going into the report.
ControllerUpdateSettings ControllerSettingsFor(Program& program);

// The USB controller step with those settings, its image and result
// recorded in the history and the report, its image checked against
// data/SHA256SUMS when that is there.
ResultCode RunControllerStep(Program& program);

}  // namespace vesk
