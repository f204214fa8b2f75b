#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "sim/usb_peer.h"
#include "usb/usb_host.h"

namespace vesk::test {

using sim::PeerAnswer;
using sim::UsbPeer;

// A USB host in memory: its devices are peers in the same process, every
// transfer is answered at once (or never, when the peer stays silent, until
// the endpoint is aborted), and no wait sleeps: a wait for an unanswered
// transfer returns at once as if its limit had passed. It records what the
// device layer asked of it, the limit of every wait included.
class FakeUsbHost : public UsbHost {
 public:
  struct Transfer {
    UsbTransferType Type;
    uint8_t EndpointAddress;
    UsbSetupPacket Setup;
    uint32_t ControlTimeoutSeconds;
    std::vector<uint8_t> OutData;  // host-to-device bytes
    uint32_t Length;
  };

  void Add(UsbDeviceEntry entry, UsbPeer& peer, bool accessDenied = false);
  // Another program holds the device's interfaces: claims are refused.
  void MarkInUse(const UsbDeviceEntry& entry);

  std::vector<UsbDeviceEntry> ListDevices() override;
  UsbOpenOutcome Open(const UsbDeviceEntry& entry,
                      std::unique_ptr<UsbDeviceHandle>& handle) override;

  std::vector<Transfer> Transfers;         // every transfer submitted, in order
  std::vector<uint8_t> ClaimedInterfaces;  // every claim granted, in order
  struct Claim {
    uint8_t BusNumber;
    uint8_t Address;
    uint8_t Interface;
    bool Granted;
  };
  std::vector<Claim> Claims;           // every claim asked for, with its device
  std::vector<UsbDeviceEntry> Opened;  // every device opened, in order
  // The limit of every wait for a transfer, in order (none: no limit).
  std::vector<std::optional<std::chrono::milliseconds>> Waits;
  int Aborts = 0;
  int OpenHandles = 0;
  // Opens beyond this many fail (as for a device that went away); none: all
  // succeed.
  std::optional<int> OpensAllowed;

 private:
  struct Device {
    UsbDeviceEntry Entry;
    UsbPeer* Peer;
    bool AccessDenied;
    bool InUse = false;
  };
  std::vector<Device> devices_;
};

}  // namespace vesk::test
