#include "bus/instrument_link.h"

#include "bus/bus.h"

namespace vesk {

ResultCode InstrumentLink::ReopenAfterRestart(Bus& bus, int32_t deviceIndex,
                                              std::chrono::milliseconds settle) const {
  // The restarting instrument has let the link go; closing only releases
  // this side of it, so what the close reports says nothing of the restart.
  (void)Close(bus);
  bus.Host.Pause(settle);
  return Open(bus, deviceIndex);
}

}  // namespace vesk
