/*
 * Declares the production Platform; each override goes straight to the host (standard streams,
 * steady clock and thread sleeps, /proc/self/exe, readdir and stat, CPUID) and keeps no state
 * beyond the wire observer Platform holds.
 */
#pragma once

#include "common/platform.h"

namespace vesk {

// The real host: standard streams, real sleeps, /proc/self/exe, readdir.
class SystemPlatform : public Platform {
 public:
  std::ostream& Out() override;
  std::ostream& Err() override;
  std::istream& In() override;
  void Pause(std::chrono::milliseconds duration) override;
  std::chrono::steady_clock::time_point Now() override;
  std::chrono::nanoseconds RealWaitUntil(TimePoint until) override;
  std::string ExecutableFolder() override;
  std::vector<std::string> ListFiles(const std::string& folder) override;
  bool FolderExists(const std::string& path) override;
  std::string ProcessorBrand() override;
};

}  // namespace vesk
