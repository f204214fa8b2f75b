#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bus/bus_interface.h"
#include "bus/device_info.h"
#include "common/result_code.h"

namespace vesk {

// What one run did to an instrument, kept so that a lab can trace later
// which images went into which instrument. One JSON line per run that
// reached an instrument (the VIRTUAL walk-through reaches none).
class RunHistory {
 public:
  void Started(std::chrono::system_clock::time_point when) { started_ = when; }
  void Reached(BusInterface link);
  void Identified(const DeviceInfo& info, const std::string& modelName);
  // A procedure read these bytes of an image file to send them.
  void ImageRead(const std::string& imagePath, const std::vector<uint8_t>& bytes);
  // One attempt of a component procedure with the image it wrote: the image
  // is recorded with the SHA-256 of the bytes last read from it (empty when
  // the procedure never got to read it).
  void Attempted(const std::string& component, const std::string& imagePath, ResultCode result);
  void ControllerStep(ResultCode result);
  // The versions the instrument reported when it was read again after the
  // components (--verify, --report).
  void VersionsAfter(uint32_t mcuVersion, uint32_t fpgaVersion);

  bool ReachedInstrument() const { return link_.has_value(); }

  // The run as one line of JSON, without the line end.
  std::string JsonLine(ResultCode finalResult) const;

 private:
  struct Attempt {
    std::string Component;
    std::string ImageName;
    std::string ImageSha256;
    ResultCode Result = kResultOk;
    int Attempts = 0;
  };
  std::chrono::system_clock::time_point started_{};
  std::optional<BusInterface> link_;
  std::optional<DeviceInfo> identity_;
  std::string modelName_;
  std::vector<Attempt> components_;
  std::map<std::string, std::string> imageSha256_;  // by path, of the bytes last read
  std::optional<ResultCode> controller_;
  std::optional<std::pair<uint32_t, uint32_t>> versionsAfter_;  // MCU, FPGA
};

// $XDG_STATE_HOME/vesk-updater/history.jsonl, or ~/.local/state/... when
// XDG_STATE_HOME is unset or not absolute; nothing when neither is known.
std::optional<std::string> DefaultHistoryPath();

// Appends `line` and a line end as one record, creating the folders and the
// file (mode 0600). The file is never reached through a symbolic link, must
// be a regular file owned by the user running the program, and keeps whole
// lines only: a write that fails part-way is cut back to where the file
// ended. False with the reason otherwise.
bool AppendHistoryLine(const std::string& path, const std::string& line, std::string& why);

// The words the history and the run report share: a link kind ("USB",
// "ETH", "VIRTUAL", "other"), a time in UTC ("2025-01-31T10:00:00Z"), and a
// file's name without its folders.
const char* LinkName(BusInterface link);
std::string UtcTimestamp(std::chrono::system_clock::time_point when);
std::string FileName(const std::string& path);

// The SHA-256 of `bytes` in lower-case hexadecimal; empty when it cannot be
// computed.
std::string Sha256Hex(std::span<const uint8_t> bytes);

}  // namespace vesk
