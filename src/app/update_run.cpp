#include "app/update_run.h"

#include <ostream>

#include "app/console_prompt.h"
#include "app/run_plan.h"
#include "app/settings.h"
#include "bus/instructions.h"
#include "catalog/firmware_version.h"
#include "catalog/instrument_rules.h"
#include "catalog/update_plan.h"
#include "net/services/device_server_update.h"
#include "update/component_sequence.h"

namespace vesk {

namespace {

// The server's answer for a VQZ handheld; negative answers (-1000: no
// answer) are treated the same.
constexpr int32_t kServerKt = 0;
constexpr int32_t kServerVq = 1;
constexpr int32_t kServerVqz = 2;

// The run's result is already decided; closing only lets the instrument go.
ResultCode Finish(Bus& bus, ResultCode result) {
  (void)CloseBus(bus);
  return result;
}

// Prints the identity and returns the model name shown (empty for a model
// code this program does not know).
std::string PrintIdentity(Program& program, const DeviceInfo& info, const FirmwareVersion& mcu,
                          const FirmwareVersion& fpga) {
  std::ostream& out = program.Host.Out();
  const std::string model = ModelNameOf(program.State.ModelTable, info.ModelCode);
  out << "Device Model: " << model << std::endl;
  out << "Device UID: " << std::hex << info.Uid << std::dec << std::endl;
  out << "MCU firmware version: " << FormatVersion(mcu) << std::endl;
  out << "FPGA firmware version: " << FormatVersion(fpga) << "\n" << std::endl;
  return model;
}

ResultCode MinimumVersionResult(const FirmwareVersion& mcu, const FirmwareVersion& fpga) {
  bool mcuTooOld = BelowMinimumMinor(mcu);
  bool fpgaTooOld = BelowMinimumMinor(fpga);
  if (mcuTooOld && fpgaTooOld) return kResultMcuFpgaTooOld;
  if (fpgaTooOld) return kResultFpgaTooOld;
  if (mcuTooOld) return kResultMcuTooOld;
  return kResultOk;
}

// The permitted-version tests for Ethernet instruments. Prints the refusal
// and returns true when the instrument must not be updated.
bool RefusedByLimits(Program& program, const FirmwareVersion& mcu, const FirmwareVersion& fpga) {
  const ProgramState& state = program.State;
  std::string& verdict = program.Report.LimitsVerdict;
  verdict = "not_applied";
  if (program.ProgramBus.Interface != BusInterface::ETH || state.NoLimit) return false;
  if (!state.LimitsFromFile && !state.BuiltInLimitsLoaded) return false;
  std::ostream& out = program.Host.Out();
  int32_t type = state.ServerDeviceType;
  verdict = "refused";
  if (type == kServerVqz || type < 0) {
    out << "This device is VQZ type(" << type
        << "), which currently does not support firmware updates.\n"
        << std::endl;
    return true;
  }
  if (type == kServerKt && KtUpdatesBlocked(state.UpdateLimits)) {
    out << "This device is KT type, which currently does not support firmware updates.\n"
        << std::endl;
    return true;
  }
  if (type == kServerVq && !VqCombinationPermitted(state.UpdateLimits, mcu, fpga)) {
    out << "This device is VQ type, but its current firmware combination is not within the "
           "permitted update cluster. Therefore, firmware updates are temporarily "
           "unsupported.\n"
        << std::endl;
    return true;
  }
  // Only KT and VQ servers have tests of their own.
  verdict = type == kServerKt || type == kServerVq ? "permitted" : "not_applied";
  return false;
}

}  // namespace

ResultCode RunUpdate(Program& program) {
  Bus& bus = program.ProgramBus;
  ProgramState& state = program.State;
  std::ostream& out = program.Host.Out();

  LoadSettings(bus, state.DeviceIndex);
  if (program.Options.Index) state.DeviceIndex = *program.Options.Index;
  program.Report.ConfiguredLink = bus.Interface;
  if (OpenBusWithEthernetFallback(bus, state.DeviceIndex) != kResultOk) return kResultNoLink;
  program.History.Reached(bus.Interface);
  program.Report.LinkReached(bus, state.DeviceIndex);

  if (bus.Interface == BusInterface::ETH) {
    // Its result matters only when data/SHA256SUMS refused a server file.
    if (UpdateDeviceServer(bus, state.DeviceIndex, state.ServerDeviceType,
                           ServerUpdateFor(program)) == kResultManifestRefused) {
      return Finish(bus, kResultManifestRefused);
    }
    program.Report.ServerDeviceType = state.ServerDeviceType;
  }

  DeviceInfo info;
  if (ResultCode read = ReadDeviceInfo(bus, info); read != kResultOk) return Finish(bus, read);

  const FirmwareVersion mcu = FirmwareVersion::FromPacked(info.McuVersion);
  const FirmwareVersion fpga = FirmwareVersion::FromPacked(info.FpgaVersion);
  const std::string model = PrintIdentity(program, info, mcu, fpga);
  program.History.Identified(info, model);
  program.Report.Identity = info;
  program.Report.ModelName = model;

  if (ResultCode tooOld = MinimumVersionResult(mcu, fpga); tooOld != kResultOk) {
    return Finish(bus, tooOld);
  }
  if (RefusedByLimits(program, mcu, fpga)) return Finish(bus, kResultOk);

  UpdatePlan plan;
  const PlanningContext planning{program.Host, state.ModelTable, state.ForceUpdate,
                                 state.ServerDeviceType};
  ResultCode planResult = PlanUpdate(planning, info.HardwareCode, info.ModelCode, mcu, fpga, plan);

  // From here on the run holds no link: every procedure opens its own (the
  // close's result changes nothing about that).
  (void)CloseBus(bus);
  if (std::optional<ResultCode> end = ReviewPlan(program, plan, planResult)) return *end;

  std::string prompt;
  if (plan.UpdateMcu || plan.UpdateFpga) {
    out << std::endl;
    prompt = "Press Enter to update firmware\n";
  } else if (!plan.GnssImagePath.empty()) {
    prompt = "Press Enter to try updating GNSS firmware\n";
  } else {
    return kResultNoImages;
  }
  if (!program.Options.Unattended()) WaitForEnter(program.Host, prompt);

  // Each procedure opens the kind of link this run identified the instrument
  // on and checks, where it reads the identity, that it is still this one.
  const ExpectedInstrument identified{bus.Interface, state.DeviceIndex, info};
  const ResultCode result = RunComponentSequence(plan, planResult, info.McuVersion,
                                                 ProgramDispatcher(program, identified));
  return program.Integrity.Refused() ? kResultManifestRefused : result;
}

}  // namespace vesk
