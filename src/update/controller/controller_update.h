#pragma once

#include <cstdint>
#include <future>
#include <string>

#include "bus/bus.h"
#include "common/result_code.h"
#include "update/expected_instrument.h"
#include "update/firmware_file.h"

namespace vesk {

// What the controller step found and decided.
struct ControllerDecision {
  bool VersionRead = false;
  uint32_t InstalledVersion = 0;
  std::string InstalledType;  // "vesk" or "cypress"; empty before the type is known
  std::string WantedType;
  std::string ImagePath;     // the image of the wanted type; empty when there is none
  std::string ImageVersion;  // its version text, from its name
  bool Write = false;        // the image is (or, deciding only, would be) written
};

// The program-wide settings the controller update reads.
struct ControllerUpdateSettings {
  int32_t DeviceIndex = 0;
  std::string TargetDriverType;  // "vesk", "cypress" or empty: keep the installed type
  bool ForceUpdate = false;
  bool NoLimit = false;
  // Stop once decided, before anything is written or shown of a write: an
  // image that would be written gives 0.
  bool DecideOnly = false;
  ControllerDecision* Decision = nullptr;  // receives the decision when given
  ImageReadNotice Notice;                  // hears of the image's bytes, read to be written
  ContentCheck Check;                      // may refuse them before anything is sent (-10033)
};

// Reads the USB controller's firmware version over the open link.
ResultCode ReadControllerVersion(Bus& bus, uint32_t& version);

// Checks the instrument's USB controller ("FX3 driver") firmware and, when a
// newer image (or, with a flag, one of the other type) is in the firmware
// folder, writes it on a worker thread while showing a timed progress line.
// Both open only the program's link kind (the one on which the run reached
// the instrument), USB at settings.DeviceIndex; a link that does not open
// is -1, with no other kind tried.
ResultCode UpdateControllerFirmware(Bus& programBus, const ControllerUpdateSettings& settings);

// The worker: writes the image at `path` through a USB link of its own to
// `instrument`. A link kind other than USB cannot carry the image: nothing
// is opened, -1. `notice` hears of the image's bytes once read; `check` may
// refuse them (-10033, nothing sent). 0 only when the whole image went to
// the controller.
ResultCode WriteControllerImage(Platform& host, const ExpectedInstrument& instrument,
                                const std::string& path, const ImageReadNotice& notice = {},
                                const ContentCheck& check = {});

// The timed display shown while the worker writes. It ends its line at once,
// without the success line, as soon as the worker has failed.
void ShowControllerProgress(Platform& host, const std::shared_future<ResultCode>& writer);

}  // namespace vesk
