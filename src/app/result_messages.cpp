/*
 * Turns result codes into the sentences the console prints and, for kResultTransferFailed (the
 * identity could not be read), runs the fallback in which a model is named. DescribeResult is the
 * entry: any other code is looked up through ResultSentence, while for that code the model comes
 * from --model, is refused under unattended runs, or is asked for after printing the device map.
 * UpdateNamedModel then plans for that model and runs its components through ProgramDispatcher.
 * The code DescribeResult returns replaces the one it was given, so callers must use the returned
 * code.
 */
#include "app/result_messages.h"

#include <iomanip>
#include <istream>
#include <map>
#include <optional>
#include <ostream>
#include <vector>

#include "app/run_plan.h"
#include "catalog/update_plan.h"
#include "update/component_sequence.h"

namespace vesk {

namespace {

constexpr int kMaxModelAnswers = 5;

struct Sentence {
  ResultCode Code;
  const char* Text;
};

// Looked up linearly, first match wins; a code missing here prints as "Other error code: N".
constexpr Sentence kSentences[] = {
    {kResultNoLink, "Device not connected."},
    {-10010, "MCU Firmware is too old to update"},
    {-10011, "FPGA Firmware is too old to update"},
    {-10012, "MCU and FPGA Firmware is too old to update"},
    {-10013, "No MCU firmware is available"},
    {-10014, "No FPGA firmware is available"},
    {-10015, "No MCU and FPGA firmware is available"},
    {-10016, "MCU firmware update failed."},
    {-10017, "FPGA firmware update failed."},
    {-10018, "MCU and FPGA firmware update failed."},
    {-10019, "GNSS firmware update failed."},
    {-10020, "MCU and GNSS firmware update failed."},
    {-10021, "FPGA and GNSS firmware update failed."},
    {-10022, "MCU, FPGA and GNSS firmware update failed."},
    {-10023, "No GNSS firmware is available"},
    {-10024, "No MCU and GNSS firmware is available"},
    {-10025, "No FPGA and GNSS firmware is available"},
    {-10026, "No MCU, FPGA and GNSS firmware is available"},
    {-10029, "FX3 driver is too old to update"},
    {-10030, "No FX3 driver is available"},
    {-10031, "FX3 driver update failed."},
    {kResultNotConfirmed, "The instrument does not report the firmware version that was written."},
    {kResultManifestRefused,
     "A file failed the check against data/SHA256SUMS; nothing more was written."},
    {kResultListingFailed, "The instruments could not be listed."},
};

// Under --yes or --plan nobody is there to name the model.
constexpr const char* kNoModelUnattended =
    "The device identity cannot be read; name the model with --model (e.g. --model T70_R4 or "
    "--model 54).";

// The tree branch drawn before each model in the device map ("├─" in UTF-8).
constexpr const char* kBranch = "\xE2\x94\x9C\xE2\x94\x80";

// The text before the first underscore, or the whole name when there is none (find gives npos and
// substr takes everything): "T70_R4" gives "T70".
std::string FamilyOf(const std::string& model) { return model.substr(0, model.find('_')); }

void PrintDeviceMap(Program& program) {
  std::ostream& out = program.Host.Out();
  // Families come out in std::map key order; models within a family keep the model table's
  // iteration order.
  std::map<std::string, std::vector<std::string>> families;  // byte-wise family order
  for (const auto& [name, code] : program.State.ModelTable)
    families[FamilyOf(name)].push_back(name);
  out << "\nDevice Map (Grouped)\n"
      << "====================\n";
  for (const auto& [family, models] : families) {
    out << family << " Series:\n";
    for (const auto& name : models) {
      // Names shorter than ten characters are padded, longer ones printed whole; std::right
      // restores the alignment so the code and later output are not left-justified.
      out << "  " << kBranch << " " << std::left << std::setw(10) << name << std::right << ": "
          << program.State.ModelTable.at(name) << "\n";
    }
  }
  out << "====================\n";
}

// Asks for a model name or code up to five times; the chosen code, or
// nothing after five wrong answers.
std::optional<uint16_t> AskForModel(Program& program) {
  std::ostream& out = program.Host.Out();
  for (int answer = 0; answer < kMaxModelAnswers; ++answer) {
    out << "Unable to update firmware, please input device type or model (e.g. T70_R4 or 54):"
        << std::flush;
    std::string word;
    // Reads one whitespace-separated word, so an answer such as "T70_R4 extra" leaves "extra" to
    // be read as the next answer.
    program.Host.In() >> word;
    if (std::optional<uint16_t> code = ModelCodeOfAnswer(program.State.ModelTable, word)) {
      return code;
    }
    out << "Device model input error, please try again."
        << "\n\n"
        << std::flush;
  }
  return std::nullopt;
}

// Plans the update for a model the operator named and runs its components
// in the order FPGA, MCU, GNSS without asking again.
ResultCode UpdateNamedModel(Program& program, uint16_t modelCode) {
  std::ostream& out = program.Host.Out();
  ProgramState& state = program.State;
  UpdatePlan plan;
  const PlanningContext planning{program.Host, state.ModelTable, state.ForceUpdate,
                                 state.ServerDeviceType};
  // A planning failure is printed here but not returned; ReviewPlan decides whether the run ends
  // on it.
  ResultCode planned = PlanUpdate(planning, 0, modelCode, {}, {}, plan);
  if (planned != kResultOk) {
    out << std::endl;
    out << ResultSentence(planned) << "\n" << std::endl;
  }
  // Recorded before the review, so the report and FirstFailure see the named model even when the
  // review ends the run.
  program.Report.NamedModel = modelCode;
  if (std::optional<ResultCode> end = ReviewPlan(program, plan, planned)) return *end;

  // The identity could not be read: the procedures go to the run's link
  // with nothing to compare the instrument with.
  const ExpectedInstrument named{program.ProgramBus.Interface, state.DeviceIndex, std::nullopt};
  const ComponentDispatcher dispatcher = ProgramDispatcher(program, named);
  ResultCode fpga = kResultOk;
  ResultCode mcu = kResultOk;
  ResultCode gnss = kResultOk;
  if (plan.UpdateFpga) {
    fpga = RunComponentUpdate(dispatcher, UpdateComponent::FPGA, plan.FpgaImagePath);
    out << std::endl;
  }
  // MCU and GNSS run only after FPGA succeeded, and GNSS only when MCU succeeded or was not
  // planned; a skipped component keeps 0 and does not count as failed.
  if (fpga == kResultOk) {
    if (plan.UpdateMcu) {
      mcu = RunComponentUpdate(dispatcher, UpdateComponent::MCU, plan.McuImagePath);
      out << std::endl;
    }
    if (!plan.GnssImagePath.empty() && mcu == kResultOk) {
      gnss = RunComponentUpdate(dispatcher, UpdateComponent::GNSS, plan.GnssImagePath);
      out << std::endl;
    }
  }
  // Only attempts that failed set bits: FPGA failing leaves mcu and gnss at 0, so failed is
  // kComponentBitFpga alone.
  int failed = (mcu != kResultOk ? kComponentBitMcu : 0) |
               (fpga != kResultOk ? kComponentBitFpga : 0) |
               (gnss != kResultOk ? kComponentBitGnss : 0);
  // A refusal outranks any component failure.
  if (program.Integrity.Refused()) return kResultManifestRefused;
  // With no failure the code is kResultTransferFailed again, which FirstFailure reads as success
  // once Report.NamedModel is set.
  return failed == 0 ? kResultTransferFailed : ComponentFailureCode(failed);
}

}  // namespace

std::string ResultSentence(ResultCode code) {
  if (code == kResultOk) return "";
  for (const auto& sentence : kSentences) {
    if (sentence.Code == code) return sentence.Text;
  }
  return "Other error code: " + std::to_string(code);
}

ResultCode DescribeResult(Program& program, ResultCode code, std::string& text) {
  if (code == kResultOk) return code;
  if (code != kResultTransferFailed) {
    text = ResultSentence(code);
    return code;
  }
  // --model wins over asking, even when the run is attended.
  std::optional<uint16_t> model = program.Options.Model;
  if (model) {
    program.Host.Out() << "Device model given with --model: "
                       << ModelNameOf(program.State.ModelTable, *model) << std::endl;
  } else if (program.Options.Unattended()) {
    text = kNoModelUnattended;
    return kResultTransferFailed;
  } else {
    PrintDeviceMap(program);
    model = AskForModel(program);
  }
  if (!model) {
    text = "Multiple incorrect inputs, please restart Updater.";
    return kResultTransferFailed;
  }
  const ResultCode result = UpdateNamedModel(program, *model);
  // Only the refusal gets its sentence here; any other code from the named update leaves text as
  // it was passed in.
  if (result == kResultManifestRefused) text = ResultSentence(result);
  return result;
}

}  // namespace vesk
