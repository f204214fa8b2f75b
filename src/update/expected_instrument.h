#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>

#include "bus/bus_interface.h"
#include "bus/device_info.h"

namespace vesk {

// The instrument the update run identified, as each component procedure and
// the controller step must find it again: on the same kind of link (USB at
// the run's device index, or Ethernet at the procedures' fixed address), and,
// where a procedure reads the identity, with the same UID and model code.
// Several instruments may be attached at once (one on USB and one on
// Ethernet, or several on USB whose order changes when one restarts); only
// the identified one may be written.
struct ExpectedInstrument {
  BusInterface Link = BusInterface::USB;  // the link the run identified it on
  int32_t DeviceIndex = 0;                // which USB instrument (Settings.ini)
  // What the run read; none when the operator named the model because the
  // identity could not be read: then there is nothing to compare with.
  std::optional<DeviceInfo> Identity;
};

// True when `found` is the expected instrument, or when the run has no
// identity to compare with. Otherwise prints one line naming both
// instruments on `out` and gives false: nothing may be written to `found`.
bool IsExpectedInstrument(std::ostream& out, const ExpectedInstrument& expected,
                          const DeviceInfo& found);

}  // namespace vesk
