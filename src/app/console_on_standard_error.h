#pragma once

#include "common/platform.h"

namespace vesk {

// The host with everything the operator reads moved to standard error, so
// that standard output carries nothing but the run report (--report -).
// Every other facility is the host's own.
class ConsoleOnStandardError : public Platform {
 public:
  explicit ConsoleOnStandardError(Platform& host) : host_(host) { SetWire(host.Wire()); }

  std::ostream& Out() override { return host_.Err(); }
  std::ostream& Err() override { return host_.Err(); }
  std::istream& In() override { return host_.In(); }
  void Pause(std::chrono::milliseconds duration) override { host_.Pause(duration); }
  TimePoint Now() override { return host_.Now(); }
  std::chrono::nanoseconds RealWaitUntil(TimePoint until) override {
    return host_.RealWaitUntil(until);
  }
  std::string ExecutableFolder() override { return host_.ExecutableFolder(); }
  std::vector<std::string> ListFiles(const std::string& folder) override {
    return host_.ListFiles(folder);
  }
  bool FolderExists(const std::string& path) override { return host_.FolderExists(path); }
  std::string ProcessorBrand() override { return host_.ProcessorBrand(); }

 private:
  Platform& host_;
};

}  // namespace vesk
