#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vesk::test {

// A program run as an operator runs it, with its three standard streams on
// pipes held by the test: the test types, reads, closes the reading end of
// the output as a pipe into head does, and sends signals as a terminal does.
class ChildProcess {
 public:
  // Starts `arguments[0]` in `folder` with `environment` added ("NAME=value").
  ChildProcess(const std::vector<std::string>& arguments, const std::string& folder,
               const std::vector<std::string>& environment = {});
  // A program still running is killed and reaped.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void Type(const std::string& text);
  // Reads both outputs until `text` has appeared on the chosen one or
  // `limit` has passed; true when it appeared.
  bool WaitForOut(const std::string& text, std::chrono::milliseconds limit);
  bool WaitForErr(const std::string& text, std::chrono::milliseconds limit);
  // The reader of standard output goes away.
  void CloseOut();
  void Signal(int signal);
  // Reads the outputs to their end and reaps the program: its wait status,
  // or nothing when it did not end within `limit`.
  std::optional<int> Wait(std::chrono::milliseconds limit);

  const std::string& Out() const { return out_; }
  const std::string& Err() const { return err_; }

 private:
  bool WaitFor(const std::string& text, const std::string& in, std::chrono::milliseconds limit);
  // Reads whatever is ready within `slice`; false when both pipes are shut.
  bool Drain(std::chrono::milliseconds slice);

  pid_t pid_ = -1;
  int in_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string out_;
  std::string err_;
  std::optional<int> status_;
};

// The environment entries ("NAME=value") that give a built program a home
// and a state folder of its own below `folder`: whatever it keeps for its
// user (the run history) stays in the test's temporary folder.
std::vector<std::string> OwnHome(const std::string& folder);
// The same as assignments in front of a shell command, quoted.
std::string OwnHomeForShell(const std::string& folder);

}  // namespace vesk::test
