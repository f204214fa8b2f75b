/*
 * Prints one line per instrument: first each USB instrument, opened by index and queried, then
 * each Ethernet instrument heard in a device list. Each host IPv4 address gets its own listener on
 * its own thread. All listeners start at once and are collected in address order, so Ethernet
 * lines follow the order of the addresses, not of arrival. A failure to list interfaces or to run
 * a listener makes the result kResultListingFailed without stopping the listing.
 */
#include "app/instrument_listing.h"

#include <cstdio>
#include <future>
#include <ostream>
#include <sstream>

#include "bus/instructions.h"
#include "bus/usb_packet_exchange.h"
#include "catalog/firmware_version.h"
#include "common/byte_order.h"
#include "net/services/discovery_datagram.h"
#include "update/controller/controller_update.h"
#include "update/controller/usb_controller_access.h"
#include "usb/usb_device.h"
#include "vesk/netdev.h"

namespace vesk {

namespace {

// Used as each USB bus's reply timeout while listing.
constexpr uint32_t kListingReplyTimeoutMs = 2000;

std::string Version(uint32_t packed) { return FormatVersion(FirmwareVersion::FromPacked(packed)); }

// "1.4" from the hub ports, "-" when the host does not tell them.
std::string PortPath(const UsbDeviceEntry& entry) {
  // For example, PortCount 2 with ports 1 and 4 gives "1.4".
  if (entry.PortCount == 0) return "-";
  std::string path;
  for (uint8_t i = 0; i < entry.PortCount; ++i) {
    if (i > 0) path += ".";
    path += std::to_string(entry.PortNumbers[i]);
  }
  return path;
}

// One USB instrument's line: where it sits, then what it says about itself.
std::string UsbLine(Program& program, int32_t index) {
  Bus bus(program.Host);
  bus.Interface = BusInterface::USB;
  bus.ReplyTimeoutMs = kListingReplyTimeoutMs;
  // The line is built even when opening fails; every queried field then shows "-".
  const bool opened = OpenBus(bus, index) == kResultOk;
  UsbDeviceEntry where;
  if (bus.Device) where = bus.Device->Location;
  // snprintf truncates a longer head to 95 characters rather than overflowing.
  char head[96];
  std::snprintf(head, sizeof head, "USB index=%d bus=%03u port=%s id=%04x:%04x", index,
                unsigned{where.BusNumber}, PortPath(where).c_str(), unsigned{where.VendorId},
                unsigned{where.ProductId});
  std::ostringstream line;
  line << head;
  uint32_t controller = 0;
  if (opened && ReadControllerVersion(bus, controller) == kResultOk) {
    line << " fx3=" << Version(controller)
         << " fx3-type=" << (UsbShowsCypressIdentity(bus) ? "cypress" : "vesk");
  } else {
    line << " fx3=- fx3-type=-";
  }
  DeviceInfo info;
  if (opened && ReadDeviceInfo(bus, info) == kResultOk) {
    // A model code missing from the table is printed as its number.
    const std::string name = ModelNameOf(program.State.ModelTable, info.ModelCode);
    // The uid is in hex; std::dec switches back for whatever is written after it.
    line << " model=" << (name.empty() ? std::to_string(info.ModelCode) : name)
         << " uid=" << std::hex << info.Uid << std::dec << " mcu=" << Version(info.McuVersion)
         << " fpga=" << Version(info.FpgaVersion);
  } else {
    line << " model=- uid=- mcu=- fpga=-";
  }
  (void)CloseBus(bus);  // the line is written; the close only lets the device go
  return line.str();
}

// Four bytes, first dotted part first.
std::string Dotted(const uint8_t* address) {
  return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." +
         std::to_string(address[2]) + "." + std::to_string(address[3]);
}

// The device lists heard on one host address.
struct HeardList {
  ResultCode Result = kResultOk;
  std::vector<std::string> Lines;
};

// The address source yields only this one address, so each listener listens on its own address.
// count stays 0 when no list is accepted, which gives no lines.
HeardList ListenOn(const std::string& hostAddress, const DiscoveryTiming& timing, Clock& clock) {
  uint8_t count = 0;
  std::vector<uint8_t> records(kNetDeviceListBytes);
  uint8_t local[4] = {};
  uint8_t mask[4] = {};
  HeardList heard;
  heard.Result = GetNetworkDeviceList(
      [&hostAddress](std::vector<std::string>& addresses) {
        addresses = {hostAddress};
        return kResultOk;
      },
      timing, clock, DeviceListOutput{&count, records.data(), local, mask});
  for (uint8_t i = 0; i < count; ++i) {
    const uint8_t* record = records.data() + kNetDeviceRecordBytes * i;
    char id[24];
    // High word first, 8 hex digits each; high 0x1 and low 0x2A give "000000010000002a".
    std::snprintf(id, sizeof id, "%08x%08x", unsigned{GetLe32(record + kRecordIdHighOffset)},
                  unsigned{GetLe32(record + kRecordIdLowOffset)});
    heard.Lines.push_back("ETH address=" + Dotted(record + kRecordCurrentAddressOffset) +
                          " host=" + hostAddress + " id=" + id);
  }
  return heard;
}

// Results of a listener that did not hear a list, but heard the network.
bool NothingHeard(ResultCode result) {
  // These results mean the listener ran. Any other code, such as a socket that could not be bound,
  // means nothing could be heard on that address.
  return result == kResultOk || result == VESK_NETDEV_TIMEOUT ||
         result == VESK_NETDEV_RECEIVE_FAILED || result == VESK_NETDEV_BAD_LIST ||
         result == VESK_NETDEV_ADDRESS_REPORT_FAILED;
}

}  // namespace

ResultCode ListInstruments(Program& program) {
  return ListInstruments(program, ListLocalIpv4Addresses, DiscoveryTiming{});
}

ResultCode ListInstruments(Program& program, const HostAddressSource& hostAddresses,
                           const DiscoveryTiming& timing) {
  std::ostream& out = program.Host.Out();
  std::ostream& err = program.Host.Err();
  program.State.ModelTable = BuildModelTable();
  ResultCode result = kResultOk;
  int found = 0;

  // Problems met while counting USB devices are reported on the error stream.
  const int32_t usbInstruments = CountUsbInstruments(err);
  for (int32_t index = 0; index < usbInstruments; ++index) {
    out << UsbLine(program, index) << std::endl;
    ++found;
  }

  std::vector<std::string> addresses;
  // The addresses are cleared on failure, so no listener starts, while the USB lines already
  // printed stand.
  if (ResultCode listed = hostAddresses(addresses); listed != kResultOk) {
    err << "The host's network interfaces cannot be listed (" << listed
        << "); Ethernet instruments are not listed" << std::endl;
    result = kResultListingFailed;
    addresses.clear();
  }
  // Every host address listens at once, each for one device list.
  std::vector<std::future<HeardList>> listeners;
  for (const std::string& address : addresses) {
    // timing and the host clock are shared by reference. They outlive the threads because every
    // future is waited on below before the function returns.
    listeners.push_back(std::async(std::launch::async, ListenOn, address, std::cref(timing),
                                   std::ref<Clock>(program.Host)));
  }
  for (size_t i = 0; i < listeners.size(); ++i) {
    // get blocks until that listener ends, so the whole wait is bounded by the slowest listener,
    // not by the sum of them.
    HeardList heard = listeners[i].get();
    for (const std::string& line : heard.Lines) {
      out << line << std::endl;
      ++found;
    }
    // A list that failed its checks is only reported; it does not make the listing fail.
    if (heard.Result == VESK_NETDEV_BAD_LIST) {
      err << "A device list heard on " << addresses[i] << " failed its checks; it is left out"
          << std::endl;
    } else if (!NothingHeard(heard.Result)) {
      err << "Ethernet instruments cannot be heard on " << addresses[i]
          << ": no listener on UDP port " << kDiscoveryPort << " (" << heard.Result << ")"
          << std::endl;
      result = kResultListingFailed;
    }
  }
  // found counts both USB and Ethernet lines.
  if (found == 0) out << "No instruments found." << std::endl;
  return result;
}

}  // namespace vesk
