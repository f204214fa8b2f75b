#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

// The options for the bench and the production line. They may stand
// anywhere on the command line; what is left, in order, is read as the two
// positional arguments ("-F"/"-f"/"nolimit", then "0"/"1"), so a command line
// without them is read exactly as it always was.
struct RunOptions {
  bool List = false;              // --list: list the reachable instruments, write nothing
  bool Plan = false;              // --plan: plan, print the plan, write nothing
  bool Yes = false;               // --yes: wait for no Enter anywhere
  bool Verify = false;            // --verify: read the versions back after the write
  std::optional<int32_t> Index;   // --index N: the USB instrument, in place of Settings.ini's
  std::optional<uint16_t> Model;  // --model NAME: the model when the identity is unreadable
  std::optional<std::string> ReportPath;   // --report FILE; "-" is standard output
  std::optional<std::string> CapturePath;  // --capture FILE: the Ethernet traffic as pcapng

  bool ReportToStandardOutput() const { return ReportPath && *ReportPath == "-"; }
  // The versions are read back after the components (--verify or --report).
  bool ReadsBack() const { return Verify || ReportPath.has_value(); }
  // The exit status names the first failure of the run, the controller step
  // included (--yes, --verify or --report).
  bool StrictStatus() const { return Yes || Verify || ReportPath.has_value(); }
  // No Enter is waited for (--yes, or --plan, which ends before any prompt).
  bool Unattended() const { return Yes || Plan; }
};

// The exit status of a command line that cannot be read.
inline constexpr int kUsageStatus = 2;

// Takes the options out of `argv`: `positional` receives argv[0] and the
// other arguments in order. An option's value follows it ("--index 1") or an
// "=" ("--index=1"). False, with one line on `err`, when a value is missing
// or not valid: --index takes 0 to 255, --model a model name or code of the
// model table, --report a file name or "-", --capture a file name.
bool ParseRunOptions(int argc, const char* const* argv, RunOptions& options,
                     std::vector<const char*>& positional, std::ostream& err);

}  // namespace vesk
