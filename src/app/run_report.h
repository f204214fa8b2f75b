#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "bus/device_info.h"
#include "catalog/image_manifest.h"
#include "catalog/update_plan.h"
#include "common/result_code.h"
#include "update/controller/controller_update.h"
#include "update/update_component.h"

namespace vesk {

struct Program;

// The bytes of a file that were read to be sent (the whole file; for an
// FPGA .jic the image region inside it).
struct SentBytes {
  uint64_t Size = 0;
  std::string Sha256;
};

// One image the plan names, as read before anything was written.
struct PlannedImage {
  UpdateComponent Component = UpdateComponent::MCU;
  bool Write = false;  // MCU and FPGA: to be written; GNSS: offered (the receiver decides)
  std::string Path;
  std::string Version;  // as its name writes it
  bool Read = false;    // the file could be read whole
  uint64_t Size = 0;    // of the whole file
  std::string Sha256;   // of the whole file
  ImageManifest::Verdict Manifest = ImageManifest::Verdict::NotChecked;
};

// One component the run attempted, over all its attempts.
struct ComponentRecord {
  UpdateComponent Component = UpdateComponent::MCU;
  std::string ImagePath;
  std::optional<SentBytes> Sent;  // of the last attempt that read the image
  int Attempts = 0;
  ResultCode Result = kResultOk;  // the last attempt's procedure result
  std::chrono::milliseconds Duration{0};
  // After the read-back: true when the instrument reports the image's
  // version, false when it does not; none when nothing was compared.
  std::optional<bool> Confirmed;
  std::optional<uint32_t> ReportedVersion;
};

// What one run did, for the report that --report writes when the run ends.
// The run fills it step by step; fields stay empty for steps not reached.
class RunReport {
 public:
  std::chrono::system_clock::time_point Started{};

  // The link: the kind Settings.ini named, and where the instrument was reached.
  std::optional<BusInterface> ConfiguredLink;
  std::optional<BusInterface> Link;
  int32_t UsbIndex = 0;
  std::string Address;  // Ethernet only, dotted
  uint16_t Port = 0;
  void LinkReached(const Bus& bus, int32_t deviceIndex);

  std::optional<DeviceInfo> Identity;
  std::string ModelName;
  std::optional<int32_t> ServerDeviceType;  // Ethernet only
  std::optional<uint16_t> NamedModel;       // --model after an unreadable identity
  std::string LimitsVerdict;                // empty until the tests were reached

  std::optional<UpdatePlan> Plan;
  ResultCode PlanResult = kResultOk;
  std::vector<PlannedImage> PlannedImages;
  std::vector<std::string> ServerFiles;  // sent, or under --plan to be sent

  std::vector<ComponentRecord> Components;
  // A procedure read these bytes of `path` to send them.
  void ImageRead(const std::string& path, std::span<const uint8_t> bytes);
  // One attempt of a component with the image at `path`.
  void Attempted(UpdateComponent component, const std::string& path, ResultCode result,
                 std::chrono::steady_clock::duration duration);
  std::optional<SentBytes> SentFrom(const std::string& path) const;

  bool ControllerRan = false;
  ControllerDecision Controller;
  ResultCode ControllerResult = kResultOk;
  std::chrono::milliseconds ControllerDuration{0};

  // The read-back after the components.
  bool ReadBack = false;
  std::optional<DeviceInfo> IdentityAfter;
  ResultCode VerificationResult = kResultOk;

  ResultCode RunResult = kResultOk;  // of the update run, as its sentence was printed

 private:
  mutable std::mutex mutex_;  // the controller writer reports its image from its thread
  std::map<std::string, SentBytes> sent_;
};

// The report as one JSON document (schema version 1: fields are only ever
// added), for a run that ends with `finalResult` and `exitStatus`.
std::string RunReportJson(const Program& program, ResultCode finalResult, int exitStatus);

// Writes `text` to `path` as a whole: into a temporary file beside it, then
// renamed over it, so that a reader never sees half a report. False with the
// reason otherwise.
bool WriteReportFile(const std::string& path, const std::string& text, std::string& why);

}  // namespace vesk
