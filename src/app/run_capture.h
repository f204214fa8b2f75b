#pragma once

#include <optional>
#include <string>

#include "app/program.h"
#include "net/capture/pcapng_capture.h"

namespace vesk {

// The flight recorder of one run (--capture FILE): while it lives, every
// Ethernet link the run makes reports its connections and bytes into a
// pcapng file. Recording never changes the run: a file that cannot be
// created or written costs one line on standard error, said once, and the
// run goes on as without the option.
class RunCapture {
 public:
  // Starts recording program's links into `path` when there is one.
  RunCapture(Program& program, const std::optional<std::string>& path);
  // Stops recording and finishes the file. The program's own link outlives
  // the run: it stops reporting here.
  ~RunCapture();
  RunCapture(const RunCapture&) = delete;
  RunCapture& operator=(const RunCapture&) = delete;

 private:
  void Complain(const std::error_code& failure);

  Program& program_;
  std::string path_;
  PcapngCapture capture_;
  bool recording_ = false;
};

}  // namespace vesk
