/*
 * Adapts libusb to the UsbHost, UsbDeviceHandle and UsbTransfer interfaces. LibusbHost owns the
 * context, lists devices and opens one by bus number and address. Each LibusbHandle owns a native
 * handle, its claimed interfaces and its in-flight transfers, which Abort cancels by endpoint. A
 * LibusbTransfer is submitted asynchronously through its handle, and its completion callback turns
 * libusb's status into NT and USBD status words. Wait drives libusb's event loop until that
 * callback has run, and because transfers hold a reference to their handle, the handle must
 * outlive them.
 */
#include "usb/libusb_host.h"

#include <libusb.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace vesk {

namespace {

constexpr size_t kSetupLength = LIBUSB_CONTROL_SETUP_SIZE;  // 8
// Without a caller's limit, events are handled in slices of this length.
constexpr std::chrono::milliseconds kEventSlice{1000};

// The two status words a result carries for one libusb status: an NT-style word and a USBD-style
// word.
struct StatusWords {
  uint32_t Nt;
  uint32_t Usbd;
};

// A timed-out transfer is reported exactly like a cancelled one, and any status not listed becomes
// an unsuccessful transaction error.
StatusWords WordsForTransferStatus(int status) {
  switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
      return {kNtStatusSuccess, kUsbdStatusSuccess};
    case LIBUSB_TRANSFER_CANCELLED:
    case LIBUSB_TRANSFER_TIMED_OUT:
      return {kNtStatusCancelled, kUsbdStatusCancelled};
    case LIBUSB_TRANSFER_STALL:
      return {kNtStatusUnsuccessful, kUsbdStatusStall};
    case LIBUSB_TRANSFER_NO_DEVICE:
      return {kNtStatusDeviceGone, kUsbdStatusNotResponding};
    case LIBUSB_TRANSFER_OVERFLOW:
      return {kNtStatusUnsuccessful, kUsbdStatusBufferOverrun};
    default:
      return {kNtStatusUnsuccessful, kUsbdStatusTransactionError};
  }
}

// Used only for negative libusb error codes from synchronous calls; a timeout maps to cancelled
// here too, matching the asynchronous mapping.
uint32_t UsbdStatusForError(int error) {
  switch (error) {
    case LIBUSB_ERROR_PIPE:
      return kUsbdStatusStall;
    case LIBUSB_ERROR_TIMEOUT:
      return kUsbdStatusCancelled;
    case LIBUSB_ERROR_NO_DEVICE:
      return kUsbdStatusNotResponding;
    case LIBUSB_ERROR_OVERFLOW:
      return kUsbdStatusBufferOverrun;
    default:
      return kUsbdStatusTransactionError;
  }
}

class LibusbHandle;

// One asynchronous libusb transfer; the constructor allocates it, and a failed allocation leaves
// transfer_ null so that Submit refuses.
class LibusbTransfer : public UsbTransfer {
 public:
  LibusbTransfer(LibusbHandle& owner, libusb_context* context, const UsbTransferPlan& plan);
  ~LibusbTransfer() override;

  bool Submit();
  bool Wait(std::optional<std::chrono::milliseconds> limit) override;
  UsbTransferResult Result() const override { return result_; }
  void Cancel() {
    if (!completed_) libusb_cancel_transfer(transfer_);
  }
  uint8_t Endpoint() const { return endpoint_; }

 private:
  static void LIBUSB_CALL OnComplete(libusb_transfer* transfer);
  void Finish();

  LibusbHandle& owner_;
  libusb_context* context_;
  libusb_transfer* transfer_ = nullptr;
  UsbTransferPlan plan_;
  uint8_t endpoint_;
  std::vector<uint8_t> controlBuffer_;  // setup packet followed by the data stage
  int completed_ = 0;                   // set by the callback, read by libusb's event loop
  bool submitted_ = false;
  UsbTransferResult result_;
};

class LibusbHandle : public UsbDeviceHandle {
 public:
  LibusbHandle(libusb_context* context, libusb_device_handle* handle)
      : context_(context), handle_(handle) {}

  // Interfaces are released before the handle is closed; transfers still in flight refer to this
  // handle and must be gone by now.
  ~LibusbHandle() override {
    for (uint8_t interface : claimed_) libusb_release_interface(handle_, interface);
    libusb_close(handle_);
  }

  // A blocking control read that returns the bytes moved or a negative error: 12 gives received 12
  // and success, while LIBUSB_ERROR_PIPE gives received 0 and a stall word.
  bool ControlRead(const UsbSetupPacket& setup, uint8_t* data, uint32_t timeoutMs,
                   uint32_t& received, uint32_t& usbdStatus) override {
    int result = libusb_control_transfer(handle_, setup.RequestType, setup.Request, setup.Value,
                                         setup.Index, data, setup.Length, timeoutMs);
    received = result > 0 ? static_cast<uint32_t>(result) : 0;
    usbdStatus = result >= 0 ? kUsbdStatusSuccess : UsbdStatusForError(result);
    return result >= 0;
  }

  // A second claim of the same interface succeeds without asking libusb again; claimed_ is what
  // the destructor releases.
  bool ClaimInterface(uint8_t interfaceNumber) override {
    if (std::find(claimed_.begin(), claimed_.end(), interfaceNumber) != claimed_.end()) {
      return true;
    }
    // No kernel driver is ever detached: an interface a driver or another
    // program holds is refused, and the device is left as it was.
    if (libusb_claim_interface(handle_, interfaceNumber) != 0) return false;
    claimed_.push_back(interfaceNumber);
    return true;
  }

  // Null when allocation or submission fails; the unsubmitted transfer is then only freed.
  std::unique_ptr<UsbTransfer> Submit(const UsbTransferPlan& plan) override {
    auto transfer = std::make_unique<LibusbTransfer>(*this, context_, plan);
    if (!transfer->Submit()) return nullptr;
    return transfer;
  }

  // Only requests cancellation, and the results arrive later through Wait; the mutex guards the
  // list against Track and Untrack, which completions also call.
  void Abort(uint8_t endpointAddress) override {
    std::lock_guard lock(mutex_);
    for (LibusbTransfer* transfer : inFlight_) {
      if (transfer->Endpoint() == endpointAddress) transfer->Cancel();
    }
  }

  libusb_device_handle* Native() { return handle_; }

  void Track(LibusbTransfer* transfer) {
    std::lock_guard lock(mutex_);
    inFlight_.push_back(transfer);
  }

  void Untrack(LibusbTransfer* transfer) {
    std::lock_guard lock(mutex_);
    inFlight_.erase(std::remove(inFlight_.begin(), inFlight_.end(), transfer), inFlight_.end());
  }

 private:
  libusb_context* context_;
  libusb_device_handle* handle_;
  std::vector<uint8_t> claimed_;
  std::mutex mutex_;
  std::vector<LibusbTransfer*> inFlight_;
};

LibusbTransfer::LibusbTransfer(LibusbHandle& owner, libusb_context* context,
                               const UsbTransferPlan& plan)
    : owner_(owner), context_(context), plan_(plan), endpoint_(plan.EndpointAddress) {
  transfer_ = libusb_alloc_transfer(static_cast<int>(plan.IsoPacketCount));
}

// A transfer still in flight is cancelled and waited for without a limit, so that OnComplete never
// runs on a destroyed object.
LibusbTransfer::~LibusbTransfer() {
  if (submitted_ && !completed_) {
    libusb_cancel_transfer(transfer_);
    Wait(std::nullopt);
  }
  if (transfer_ != nullptr) libusb_free_transfer(transfer_);
}

// The transfer is tracked before submission, so a completion handled on another thread cannot
// untrack it before it is listed; a refused submission is untracked again.
bool LibusbTransfer::Submit() {
  if (transfer_ == nullptr) return false;
  int length = static_cast<int>(plan_.Length);
  switch (plan_.Type) {
    case UsbTransferType::Control: {
      // The buffer holds the 8-byte setup packet followed by the data stage, e.g. 72 bytes for 64
      // data bytes; OUT data is copied in here, and IN data is copied out in Finish.
      controlBuffer_.assign(kSetupLength + plan_.Length, 0);
      libusb_fill_control_setup(controlBuffer_.data(), plan_.Setup.RequestType, plan_.Setup.Request,
                                plan_.Setup.Value, plan_.Setup.Index, plan_.Setup.Length);
      if ((plan_.Setup.RequestType & LIBUSB_ENDPOINT_IN) == 0 && plan_.Length > 0) {
        std::memcpy(controlBuffer_.data() + kSetupLength, plan_.Data, plan_.Length);
      }
      // Only control transfers get a timeout, converted here from seconds to milliseconds; the
      // others pass 0, which libusb treats as no timeout, so only Wait's limit, Abort or
      // destruction ends them.
      libusb_fill_control_transfer(transfer_, owner_.Native(), controlBuffer_.data(), OnComplete,
                                   this, plan_.ControlTimeoutSeconds * 1000);
      break;
    }
    case UsbTransferType::Isochronous:
      libusb_fill_iso_transfer(transfer_, owner_.Native(), endpoint_, plan_.Data, length,
                               static_cast<int>(plan_.IsoPacketCount), OnComplete, this, 0);
      // Every packet is given the same planned length.
      libusb_set_iso_packet_lengths(transfer_, plan_.IsoPacketLength);
      break;
    case UsbTransferType::Bulk:
      libusb_fill_bulk_transfer(transfer_, owner_.Native(), endpoint_, plan_.Data, length,
                                OnComplete, this, 0);
      break;
    case UsbTransferType::Interrupt:
      libusb_fill_interrupt_transfer(transfer_, owner_.Native(), endpoint_, plan_.Data, length,
                                     OnComplete, this, 0);
      break;
  }
  owner_.Track(this);
  if (libusb_submit_transfer(transfer_) != 0) {
    owner_.Untrack(this);
    return false;
  }
  submitted_ = true;
  return true;
}

void LIBUSB_CALL LibusbTransfer::OnComplete(libusb_transfer* transfer) {
  static_cast<LibusbTransfer*>(transfer->user_data)->Finish();
}

// Runs on the thread handling libusb events. A negative actual length counts as 0, and a control
// length is capped at the planned data length. An isochronous total is summed from the packet
// descriptors, each of which also gets its own status word.
void LibusbTransfer::Finish() {
  StatusWords words = WordsForTransferStatus(transfer_->status);
  result_.NtStatus = words.Nt;
  result_.UsbdStatus = words.Usbd;
  uint32_t moved =
      transfer_->actual_length > 0 ? static_cast<uint32_t>(transfer_->actual_length) : 0;
  if (plan_.Type == UsbTransferType::Control) {
    moved = std::min(moved, plan_.Length);
    if ((plan_.Setup.RequestType & LIBUSB_ENDPOINT_IN) != 0 && moved > 0) {
      std::memcpy(plan_.Data, controlBuffer_.data() + kSetupLength, moved);
    }
  } else if (plan_.Type == UsbTransferType::Isochronous) {
    moved = 0;
    for (int i = 0; i < transfer_->num_iso_packets; ++i) {
      const libusb_iso_packet_descriptor& packet = transfer_->iso_packet_desc[i];
      StatusWords packetWords = WordsForTransferStatus(packet.status);
      result_.IsoPackets.push_back({packetWords.Usbd, packet.actual_length});
      moved += packet.actual_length;
    }
  }
  result_.Length = moved;
  owner_.Untrack(this);
  // Set last, so that a waiter seeing completion also sees the filled result and an already
  // untracked transfer.
  completed_ = 1;
}

// With a limit, events are handled up to the deadline (250 ms gives a timeval of 0 s and 250000
// µs), and an event error ends the wait. Without a limit, it loops in 1 s slices until completion.
bool LibusbTransfer::Wait(std::optional<std::chrono::milliseconds> limit) {
  if (!submitted_) return false;
  auto deadline = std::chrono::steady_clock::now() + limit.value_or(kEventSlice);
  while (!completed_) {
    auto now = std::chrono::steady_clock::now();
    if (limit && now >= deadline) break;
    auto slice = limit ? std::chrono::duration_cast<std::chrono::microseconds>(deadline - now)
                       : std::chrono::microseconds(kEventSlice);
    timeval tv{static_cast<time_t>(slice.count() / 1000000),
               static_cast<suseconds_t>(slice.count() % 1000000)};
    if (libusb_handle_events_timeout_completed(context_, &tv, &completed_) != 0 && !completed_) {
      if (limit) break;
    }
  }
  return completed_ != 0;
}

}  // namespace

// A failed init leaves context_ null, after which listing and opening find nothing.
LibusbHost::LibusbHost() {
  if (libusb_init(&context_) != 0) context_ = nullptr;
}

LibusbHost::~LibusbHost() {
  if (context_ != nullptr) libusb_exit(context_);
}

// Devices with an unreadable descriptor are skipped, a list error gives an empty result, and a
// failed port query gives a port count of 0.
std::vector<UsbDeviceEntry> LibusbHost::ListDevices() {
  std::vector<UsbDeviceEntry> entries;
  if (context_ == nullptr) return entries;
  libusb_device** list = nullptr;
  ssize_t count = libusb_get_device_list(context_, &list);
  for (ssize_t i = 0; i < count; ++i) {
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(list[i], &descriptor) != 0) continue;
    UsbDeviceEntry entry{libusb_get_bus_number(list[i]), libusb_get_device_address(list[i]),
                         descriptor.idVendor, descriptor.idProduct};
    const int ports = libusb_get_port_numbers(list[i], entry.PortNumbers.data(),
                                              static_cast<int>(entry.PortNumbers.size()));
    entry.PortCount = static_cast<uint8_t>(ports > 0 ? ports : 0);
    entries.push_back(entry);
  }
  if (list != nullptr) libusb_free_device_list(list, 1);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.BusNumber != b.BusNumber ? a.BusNumber < b.BusNumber : a.Address < b.Address;
  });
  return entries;
}

// The device is looked up again by bus number and address. No match, or an open error other than
// access, gives Failed, and LIBUSB_ERROR_ACCESS gives AccessDenied.
UsbOpenOutcome LibusbHost::Open(const UsbDeviceEntry& entry,
                                std::unique_ptr<UsbDeviceHandle>& handle) {
  handle.reset();
  if (context_ == nullptr) return UsbOpenOutcome::Failed;
  libusb_device** list = nullptr;
  ssize_t count = libusb_get_device_list(context_, &list);
  UsbOpenOutcome outcome = UsbOpenOutcome::Failed;
  for (ssize_t i = 0; i < count; ++i) {
    if (libusb_get_bus_number(list[i]) != entry.BusNumber ||
        libusb_get_device_address(list[i]) != entry.Address) {
      continue;
    }
    libusb_device_handle* native = nullptr;
    int result = libusb_open(list[i], &native);
    if (result == 0) {
      handle = std::make_unique<LibusbHandle>(context_, native);
      outcome = UsbOpenOutcome::Opened;
    } else if (result == LIBUSB_ERROR_ACCESS) {
      outcome = UsbOpenOutcome::AccessDenied;
    }
    break;
  }
  if (list != nullptr) libusb_free_device_list(list, 1);
  return outcome;
}

}  // namespace vesk
