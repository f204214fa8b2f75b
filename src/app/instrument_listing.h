#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/program.h"
#include "common/result_code.h"
#include "net/services/local_addresses.h"
#include "net/services/network_discovery.h"

namespace vesk {

// --list: every instrument this PC reaches, one line each, without writing
// to any. USB instruments are found through the driver classes, in the
// order the USB index (Settings.ini's Index, --index) counts them, each
// opened as a run opens it to read its controller firmware and identity (one
// line, here cut in two):
//
//   USB index=0 bus=001 port=1.4 id=04b4:00f0 fx3=0.55.61 fx3-type=vesk
//     model=T70_R4 uid=abcdef0123 mcu=0.55.56 fpga=0.55.22
//
// ("-" for what cannot be read; a model the table does not know shows its
// code). Devices of the Cypress driver that are no instrument are only looked
// at, never claimed. Ethernet instruments are those whose device list the
// network services hear on a host address within the discovery window
// (2 s per address, all at once):
//
//   ETH address=192.168.7.2 host=192.168.7.1 id=5566778811223344
//
// "No instruments found." when there is none. 0, or -10034 when the host's
// network interfaces could not be listed or no listener could start (the
// instruments found are still printed, the reason goes to standard error).
ResultCode ListInstruments(Program& program);

// The same with the host addresses and the discovery window given.
ResultCode ListInstruments(Program& program, const HostAddressSource& hostAddresses,
                           const DiscoveryTiming& timing);

}  // namespace vesk
