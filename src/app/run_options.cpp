/*
 * Reads the program's options out of argv in one pass and leaves everything else, in its original
 * order, as positional arguments. Flags must not carry a value. The four value options accept
 * "--name value" or "--name=value" and are checked as they are read, so the first bad one stops
 * parsing with a single message. An option given twice keeps its last value.
 */
#include "app/run_options.h"

#include <ostream>
#include <string_view>

#include "catalog/model_table.h"

namespace vesk {

namespace {

// USB indices count at most 255 instruments.
constexpr int32_t kLargestUsbIndex = 255;

// Accepts one to three decimal digits only, so signs, spaces and overflow cannot occur: "007"
// gives 7, while "256" and "1000" are rejected.
bool ReadIndex(const std::string& text, int32_t& index) {
  if (text.empty() || text.size() > 3) return false;
  int32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > kLargestUsbIndex) return false;
  index = value;
  return true;
}

}  // namespace

bool ParseRunOptions(int argc, const char* const* argv, RunOptions& options,
                     std::vector<const char*>& positional, std::ostream& err) {
  positional.clear();
  // argv[0] stays first, so the positional list reads like an argv of its own.
  if (argc > 0) positional.push_back(argv[0]);
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // The name is only the text before the first '='. "--plan=1" is therefore recognised and
    // refused, while an unknown "--foo=1" passes through whole as a positional argument.
    const size_t equals = argument.find('=');
    const std::string_view name = argument.substr(0, equals);
    if (name == "--list" || name == "--plan" || name == "--yes" || name == "--verify") {
      if (equals != std::string_view::npos) {
        err << "vesk-updater: " << name << " takes no value" << std::endl;
        return false;
      }
      (name == "--list"   ? options.List
       : name == "--plan" ? options.Plan
       : name == "--yes"  ? options.Yes
                          : options.Verify) = true;
      continue;
    }
    if (name != "--index" && name != "--model" && name != "--report" && name != "--capture") {
      positional.push_back(argv[i]);
      continue;
    }
    std::string value;
    if (equals != std::string_view::npos) {
      value = argument.substr(equals + 1);
    } else if (i + 1 < argc) {
      // Without '=', the next argument is taken as the value even if it starts with dashes:
      // "--report --yes" writes the report to a file named --yes.
      value = argv[++i];
    } else {
      err << "vesk-updater: " << name << " needs a value" << std::endl;
      return false;
    }
    if (name == "--index") {
      int32_t index = 0;
      if (!ReadIndex(value, index)) {
        err << "vesk-updater: --index takes a USB instrument index from 0 to " << kLargestUsbIndex
            << ", not \"" << value << "\"" << std::endl;
        return false;
      }
      options.Index = index;
    } else if (name == "--model") {
      // The model table is built afresh for this lookup; an unknown name or code leaves Model
      // empty.
      options.Model = ModelCodeOfAnswer(BuildModelTable(), value);
      if (!options.Model) {
        err << "vesk-updater: --model takes a model name or code of the model table (e.g. "
               "T70_R4 or 54), not \""
            << value << "\"" << std::endl;
        return false;
      }
    } else if (name == "--capture") {
      // An empty value can only come from "--capture=" or from an empty next argument.
      if (value.empty()) {
        err << "vesk-updater: --capture needs a file name" << std::endl;
        return false;
      }
      options.CapturePath = value;
    } else {
      if (value.empty()) {
        err << "vesk-updater: --report needs a file name, or - for standard output" << std::endl;
        return false;
      }
      options.ReportPath = value;
    }
  }
  return true;
}

}  // namespace vesk
