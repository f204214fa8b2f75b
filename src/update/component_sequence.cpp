/*
 * Runs the firmware updates of an instrument's MCU, FPGA and GNSS receiver in a fixed order, each
 * with its own retries. ProgramProcedures builds a closure that sends MCU and FPGA to their
 * procedures and every other component to the GNSS procedure. ComponentDispatcher pairs such a
 * closure with the host platform. RunComponentUpdate pauses before each call to the dispatcher and
 * turns the outcome into output lines and a result. RunComponentSequence chooses the order of the
 * components and folds their failures into one code.
 */
#include "update/component_sequence.h"

#include <ostream>

#include "update/fpga_update.h"
#include "update/gnss_update.h"
#include "update/mcu_update.h"

namespace vesk {

namespace {

constexpr int kMaxAttempts = 3;
constexpr std::chrono::milliseconds kPauseBeforeAttempt{100};

// MCU firmware from 0.55.32 on drives the GNSS receiver itself; an update
// that goes back below it must update the receiver first, while the
// installed MCU can still do it.
constexpr uint32_t kGnssAwareMcuVersion = 0x3720;

}  // namespace

ComponentDispatcher::Procedure ProgramProcedures(Platform& host,
                                                 const ExpectedInstrument& instrument,
                                                 ImageReadNotice notice, ContentCheck check) {
  // The host is captured by reference, so it must outlive the procedure; the instrument, notice
  // and check are captured as copies.
  return [&host, instrument, notice, check](UpdateComponent component, const std::string& path) {
    switch (component) {
      case UpdateComponent::MCU:
        return RunMcuUpdate(host, instrument, path, notice, check);
      case UpdateComponent::FPGA:
        return RunFpgaUpdate(host, instrument, path, notice, check);
      // Any component value other than MCU and FPGA reaches the GNSS procedure.
      default:
        return RunGnssUpdate(host, instrument, path, notice, check);
    }
  };
}

ComponentDispatcher::ComponentDispatcher(Platform& host, const ExpectedInstrument& instrument)
    : host_(host), procedure_(ProgramProcedures(host, instrument)) {}

ComponentDispatcher::ComponentDispatcher(Platform& host, Procedure procedure)
    : host_(host), procedure_(std::move(procedure)) {}

ResultCode ComponentDispatcher::Dispatch(UpdateComponent component, const std::string& path) const {
  return procedure_(component, path);
}

ResultCode RunComponentUpdate(const ComponentDispatcher& dispatcher, UpdateComponent component,
                              const std::string& path) {
  std::ostream& out = dispatcher.Host().Out();
  const char* name = DisplayName(component);
  for (int attempt = 1;; ++attempt) {
    // The pause comes before every attempt, the first one included, so three attempts wait 100 ms
    // each.
    dispatcher.Host().Pause(kPauseBeforeAttempt);
    ResultCode result = dispatcher.Dispatch(component, path);
    if (result == kResultOk) {
      out << name << " firmware update completed" << std::endl;
      return kResultOk;
    }
    // A file data/SHA256SUMS refused: nothing of it reached the instrument.
    if (component == UpdateComponent::FPGA && result != kResultManifestRefused) {
      // The FPGA is left without a valid image: only the operator can recover it.
      out << "\n\n"
          << name << " firmware update failed: " << result << "\n"
          << "Please reconnect the data cable of the device and restart Updater." << std::endl;
      return kResultFpgaFailed;
    }
    out << name << " firmware update failed: " << result << std::endl;
    // These results end the component at once without a retry; any other failure is retried until
    // kMaxAttempts.
    bool refused = result == kResultNotAllowed || result == kResultWriteAborted ||
                   result == kResultManifestRefused ||
                   (component == UpdateComponent::MCU && result == kResultNoReturnAfterRestart);
    if (refused) return result;
    // For example, a GNSS update that fails three times with a code that may be retried returns
    // kResultGnssFailed after the third attempt.
    if (attempt == kMaxAttempts) {
      return component == UpdateComponent::MCU ? kResultMcuFailed : kResultGnssFailed;
    }
  }
}

ResultCode RunComponentSequence(const UpdatePlan& plan, ResultCode planResult,
                                uint32_t installedMcuVersion,
                                const ComponentDispatcher& dispatcher) {
  std::ostream& out = dispatcher.Host().Out();
  ResultCode mcu = kResultOk;
  ResultCode fpga = kResultOk;
  ResultCode gnss = kResultOk;
  bool gnssDone = false;
  const bool haveGnss = !plan.GnssImagePath.empty();

  // For example, with an installed MCU at 0x3720 or later and a new MCU at 0x3710, GNSS runs first
  // while the installed MCU still handles it; gnssDone then keeps it from running a second time.
  if (haveGnss && installedMcuVersion >= kGnssAwareMcuVersion &&
      plan.NewMcuVersion < kGnssAwareMcuVersion) {
    gnss = RunComponentUpdate(dispatcher, UpdateComponent::GNSS, plan.GnssImagePath);
    gnssDone = true;
    out << std::endl;
  }
  if (plan.UpdateMcu) {
    mcu = RunComponentUpdate(dispatcher, UpdateComponent::MCU, plan.McuImagePath);
    out << std::endl;
  }
  // mcu is also kResultOk when no MCU update was planned. After a failed MCU update, GNSS is
  // skipped and its result stays kResultOk, so only MCU is reported as failed.
  if (haveGnss && mcu == kResultOk && !gnssDone) {
    gnss = RunComponentUpdate(dispatcher, UpdateComponent::GNSS, plan.GnssImagePath);
    out << std::endl;
  }
  if (plan.UpdateFpga) {
    fpga = RunComponentUpdate(dispatcher, UpdateComponent::FPGA, plan.FpgaImagePath);
    out << std::endl;
  }

  // Each failed component adds its bit; an MCU and an FPGA failure, for example, give
  // kComponentBitMcu | kComponentBitFpga.
  int failed = (mcu != kResultOk ? kComponentBitMcu : 0) |
               (fpga != kResultOk ? kComponentBitFpga : 0) |
               (gnss != kResultOk ? kComponentBitGnss : 0);
  // When every component succeeds, the planning result passes through unchanged.
  return failed == 0 ? planResult : ComponentFailureCode(failed);
}

}  // namespace vesk
