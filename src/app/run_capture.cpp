/*
 * Records the run's Ethernet traffic: the constructor opens the pcapng file and installs it as the
 * host's wire, and the destructor removes it and closes the file. recording_ is set only after a
 * successful open, so the destructor undoes only what was done.
 */
#include "app/run_capture.h"

#include <ostream>

#include "app/program_entry.h"
#include "net/ethernet_link.h"

namespace vesk {

RunCapture::RunCapture(Program& program, const std::optional<std::string>& path)
    : program_(program) {
  if (!path) return;
  path_ = *path;
  if (std::error_code failure = capture_.Open(path_, "vesk-updater " + ProgramVersion())) {
    Complain(failure);
    return;
  }
  recording_ = true;
  program_.Host.SetWire(&capture_);
}

RunCapture::~RunCapture() {
  if (!recording_) return;
  program_.Host.SetWire(nullptr);
  // The program's link outlives this object, so its observer is cleared before the capture is
  // closed.
  if (program_.ProgramBus.Ethernet) program_.ProgramBus.Ethernet->Observer = nullptr;
  if (std::error_code failure = capture_.Close()) Complain(failure);
}

void RunCapture::Complain(const std::error_code& failure) {
  program_.Host.Err() << "Capture not written to " << path_ << ": " << failure.message()
                      << std::endl;
}

}  // namespace vesk
