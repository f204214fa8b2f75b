/*
 * Provides an in-memory USB host: devices are registered with Add, each backed by a UsbPeer that
 * answers control and bulk requests. Open hands out a FakeHandle per matching device, and the host
 * counts live handles so tests can check that every link was closed. Handles forward each request
 * to the peer and record transfers, interface claims and waits in the host's public lists. A
 * transfer the peer neither completes nor stalls stays pending until Abort cancels it.
 */
#include "usb/fake_usb_host.h"

#include <algorithm>
#include <cstring>

namespace vesk::test {

namespace {

class FakeTransfer : public UsbTransfer {
 public:
  explicit FakeTransfer(FakeUsbHost& host) : host_(host) {}

  // Never blocks: it records the requested limit and reports whether the transfer has already
  // finished, so an unanswered transfer stays unfinished however long the caller waits.
  bool Wait(std::optional<std::chrono::milliseconds> limit) override {
    host_.Waits.push_back(limit);
    return Finished;
  }
  UsbTransferResult Result() const override { return Outcome; }

  void Finish(uint32_t nt, uint32_t usbd, uint32_t length) {
    Finished = true;
    Outcome.NtStatus = nt;
    Outcome.UsbdStatus = usbd;
    Outcome.Length = length;
  }

  bool Finished = false;
  uint8_t Endpoint = 0;
  UsbTransferResult Outcome;

 private:
  FakeUsbHost& host_;
};

class FakeHandle : public UsbDeviceHandle {
 public:
  FakeHandle(FakeUsbHost& host, UsbPeer& peer, UsbDeviceEntry entry, bool inUse)
      : host_(host), peer_(peer), entry_(entry), inUse_(inUse) {
    // The destructor decrements the same counter, so OpenHandles drops back to 0 only when every
    // handle has been destroyed.
    ++host_.OpenHandles;
  }
  ~FakeHandle() override { --host_.OpenHandles; }

  bool ControlRead(const UsbSetupPacket& setup, uint8_t* data, uint32_t, uint32_t& received,
                   uint32_t& usbdStatus) override {
    std::vector<uint8_t> reply;
    PeerAnswer answer = peer_.Control(setup, reply);
    // Zeroed first so that a stalled or silent peer reports no bytes; a successful reply is cut to
    // setup.Length, e.g. a 10-byte reply to a 4-byte request gives 4.
    received = 0;
    if (answer == PeerAnswer::Stall) usbdStatus = kUsbdStatusStall;
    if (answer == PeerAnswer::Silent) usbdStatus = kUsbdStatusCancelled;
    if (answer != PeerAnswer::Done) return false;
    received = static_cast<uint32_t>(std::min<size_t>(reply.size(), setup.Length));
    if (received > 0) std::memcpy(data, reply.data(), received);
    usbdStatus = kUsbdStatusSuccess;
    return true;
  }

  bool ClaimInterface(uint8_t interfaceNumber) override {
    // Every attempt is recorded with whether it succeeded; a device marked in use refuses the
    // claim, and only successful claims reach ClaimedInterfaces.
    host_.Claims.push_back({entry_.BusNumber, entry_.Address, interfaceNumber, !inUse_});
    if (inUse_) return false;
    host_.ClaimedInterfaces.push_back(interfaceNumber);
    return true;
  }

  std::unique_ptr<UsbTransfer> Submit(const UsbTransferPlan& plan) override {
    // Control transfers take their direction from bit 7 of the request type, bulk transfers from
    // bit 7 of the endpoint address.
    bool in = plan.Type == UsbTransferType::Control ? (plan.Setup.RequestType & 0x80) != 0
                                                    : (plan.EndpointAddress & 0x80) != 0;
    FakeUsbHost::Transfer record{
        plan.Type, plan.EndpointAddress, plan.Setup, plan.ControlTimeoutSeconds, {}, plan.Length};
    if (!in) record.OutData.assign(plan.Data, plan.Data + plan.Length);
    host_.Transfers.push_back(record);

    auto transfer = std::make_unique<FakeTransfer>(host_);
    transfer->Endpoint = plan.EndpointAddress;
    // The peer starts from the outgoing bytes; for an IN transfer that vector is empty and the
    // peer fills in the reply.
    std::vector<uint8_t> data = record.OutData;
    PeerAnswer answer;
    if (plan.Type == UsbTransferType::Control) {
      answer = peer_.Control(plan.Setup, data);
    } else if (in) {
      answer = peer_.BulkIn(plan.EndpointAddress, plan.Length, data);
    } else {
      answer = peer_.BulkOut(plan.EndpointAddress, data);
    }
    // An IN transfer counts only the bytes the peer supplied, capped at the requested length; an
    // OUT transfer counts the whole requested length as moved.
    if (answer == PeerAnswer::Done) {
      uint32_t moved = plan.Length;
      if (in) {
        moved = static_cast<uint32_t>(std::min<size_t>(data.size(), plan.Length));
        if (moved > 0) std::memcpy(plan.Data, data.data(), moved);
      }
      transfer->Finish(kNtStatusSuccess, kUsbdStatusSuccess, moved);
    } else if (answer == PeerAnswer::Stall) {
      transfer->Finish(kNtStatusUnsuccessful, kUsbdStatusStall, 0);
    } else {
      // Only a raw pointer is kept; the caller owns the transfer, which stays unfinished until
      // Abort finishes it.
      pending_.push_back(transfer.get());
    }
    return transfer;
  }

  // Cancels every unfinished pending transfer on this endpoint and then drops finished ones from
  // the list; transfers on other endpoints stay pending.
  void Abort(uint8_t endpointAddress) override {
    ++host_.Aborts;
    for (FakeTransfer* transfer : pending_) {
      if (transfer->Endpoint == endpointAddress && !transfer->Finished) {
        transfer->Finish(kNtStatusCancelled, kUsbdStatusCancelled, 0);
      }
    }
    pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                  [](FakeTransfer* t) { return t->Finished; }),
                   pending_.end());
  }

 private:
  FakeUsbHost& host_;
  UsbPeer& peer_;
  UsbDeviceEntry entry_;
  bool inUse_;
  // Unanswered transfers; the endpoint aborts each before it lets go of it.
  std::vector<FakeTransfer*> pending_;
};

}  // namespace

void FakeUsbHost::Add(UsbDeviceEntry entry, UsbPeer& peer, bool accessDenied) {
  devices_.push_back({entry, &peer, accessDenied});
}

// The flag is copied into each handle at Open, so it affects only handles opened afterwards.
void FakeUsbHost::MarkInUse(const UsbDeviceEntry& entry) {
  for (Device& device : devices_) {
    if (device.Entry.BusNumber == entry.BusNumber && device.Entry.Address == entry.Address) {
      device.InUse = true;
    }
  }
}

std::vector<UsbDeviceEntry> FakeUsbHost::ListDevices() {
  std::vector<UsbDeviceEntry> entries;
  for (const Device& device : devices_) entries.push_back(device.Entry);
  // Sorted by bus and then address, whatever order the devices were added in.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.BusNumber != b.BusNumber ? a.BusNumber < b.BusNumber : a.Address < b.Address;
  });
  return entries;
}

// The first device with the same bus and address decides. Access denial is checked before the open
// limit, and a denied attempt is not recorded in Opened; with OpensAllowed = 1 the second
// successful open fails.
UsbOpenOutcome FakeUsbHost::Open(const UsbDeviceEntry& entry,
                                 std::unique_ptr<UsbDeviceHandle>& handle) {
  for (const Device& device : devices_) {
    if (device.Entry.BusNumber != entry.BusNumber || device.Entry.Address != entry.Address) {
      continue;
    }
    if (device.AccessDenied) return UsbOpenOutcome::AccessDenied;
    if (OpensAllowed && static_cast<int>(Opened.size()) >= *OpensAllowed) {
      return UsbOpenOutcome::Failed;
    }
    Opened.push_back(device.Entry);
    handle = std::make_unique<FakeHandle>(*this, *device.Peer, device.Entry, device.InUse);
    return UsbOpenOutcome::Opened;
  }
  return UsbOpenOutcome::Failed;
}

}  // namespace vesk::test
