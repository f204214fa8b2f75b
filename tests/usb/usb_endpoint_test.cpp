/*
 * Exercises the endpoint classes directly on a handle opened from a FakeUsbHost. The tests cover
 * how a control endpoint builds its setup packet and turns its millisecond timeout into seconds,
 * and how a bulk read that is never answered ends. They also check what a transfer does once its
 * handle is gone and how the maximum packet size comes from an endpoint descriptor and an optional
 * companion. Transfers reach PatternPeer, and the host's Transfers, Waits and Aborts records show
 * what was asked.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "sim/usb_peer.h"
#include "usb/fake_usb_host.h"
#include "usb/usb_device.h"

namespace vesk {
namespace {

using sim::PeerAnswer;
using sim::UsbPeer;
using test::FakeUsbHost;

// Answers control reads with a counting pattern, accepts control writes,
// and never answers bulk reads.
class PatternPeer : public UsbPeer {
 public:
  // A set 0x80 bit marks a device-to-host read, answered with bytes 1, 2, 3 and so on up to the
  // requested length; writes are accepted as they are.
  PeerAnswer Control(const UsbSetupPacket& setup, std::vector<uint8_t>& data) override {
    if (setup.RequestType & 0x80) {
      data.resize(setup.Length);
      std::iota(data.begin(), data.end(), uint8_t{1});
    }
    return PeerAnswer::Done;
  }
  PeerAnswer BulkOut(uint8_t, const std::vector<uint8_t>&) override { return PeerAnswer::Done; }
  // Silent leaves the read pending, so the fake host's wait ends as if its limit had passed.
  PeerAnswer BulkIn(uint8_t, uint32_t, std::vector<uint8_t>&) override {
    return PeerAnswer::Silent;
  }
};

// Peer and host are built before the body adds the device and opens a handle on it; Open's outcome
// is not checked.
struct Endpoints {
  Endpoints() {
    host.Add({1, 2, 0x04B4, 0x00F0}, peer);
    host.Open({1, 2, 0x04B4, 0x00F0}, handle);
  }
  PatternPeer peer;
  FakeUsbHost host;
  std::unique_ptr<UsbDeviceHandle> handle;
};

TEST(UsbEndpoint, ControlTimeoutIsGivenToTheHostInWholeSeconds) {
  struct Case {
    uint32_t timeoutMs, seconds;
  };
  // Seconds are whole by truncation, with at least 1 for any nonzero value: 1999 gives 1, 500 and
  // 1 give 1, 2000 gives 2, and 0 stays 0.
  const Case cases[] = {{500, 1}, {2000, 2}, {1999, 1}, {0, 0}, {1, 1}, {10000, 10}};
  for (const Case& c : cases) {
    // A fresh fixture per case keeps Transfers at exactly one entry.
    Endpoints e;
    CCyControlEndPoint control(e.handle.get());
    control.TimeoutMs = c.timeoutMs;
    uint8_t data[4] = {};
    int32_t length = 4;
    control.Write(data, length);
    ASSERT_EQ(e.host.Transfers.size(), 1u);
    EXPECT_EQ(e.host.Transfers[0].ControlTimeoutSeconds, c.seconds) << c.timeoutMs;
  }
}

TEST(UsbEndpoint, ControlSetupPacketCarriesTypeDirectionAndFields) {
  Endpoints e;
  CCyControlEndPoint control(e.handle.get());
  // A class request gives 0x20 in the setup byte; the read below adds the direction bit 0x80 for
  // 0xA0, and Target 0 adds nothing.
  control.RequestType = CCyControlEndPoint::kRequestTypeClass;
  control.RequestCode = 1;
  control.Target = 0;
  control.Value = 0x1234;
  control.Index = 0x00C8;
  std::vector<uint8_t> request(100, 0x5A);
  int32_t length = 100;
  EXPECT_TRUE(control.Write(request.data(), length));
  // A write accepted in full leaves length at the requested 100.
  EXPECT_EQ(length, 100);
  EXPECT_TRUE(control.Read(request.data(), length));
  ASSERT_EQ(e.host.Transfers.size(), 2u);
  const auto& write = e.host.Transfers[0];
  EXPECT_EQ(write.Setup.RequestType, 0x20);
  EXPECT_EQ(write.Setup.Request, 1);
  EXPECT_EQ(write.Setup.Value, 0x1234);
  EXPECT_EQ(write.Setup.Index, 0x00C8);
  EXPECT_EQ(write.Setup.Length, 100);
  EXPECT_EQ(write.EndpointAddress, 0);
  EXPECT_EQ(write.OutData, std::vector<uint8_t>(100, 0x5A));
  EXPECT_EQ(e.host.Transfers[1].Setup.RequestType, 0xA0);
}

TEST(UsbEndpoint, ControlReadAnsweredInFullDeliversTheBytes) {
  Endpoints e;
  CCyControlEndPoint control(e.handle.get());
  uint8_t data[16] = {};
  int32_t length = 16;
  // The peer fills the 16 bytes with 1 to 16; length and BytesTransferred both report 16 and both
  // status words stay 0.
  EXPECT_TRUE(control.Read(data, length));
  EXPECT_EQ(length, 16);
  EXPECT_EQ(control.BytesTransferred, 16u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(data[i], i + 1);
  EXPECT_EQ(control.UsbdStatus, 0u);
  EXPECT_EQ(control.NtStatus, 0u);
}

TEST(UsbEndpoint, BulkReadNeverAnsweredIsCancelledAfterItsTimeout) {
  Endpoints e;
  const uint8_t descriptor[] = {0x07, 0x05, 0x82, 0x02, 0x00, 0x02, 0x00};
  CCyBulkEndPoint bulk(e.handle.get(), descriptor, nullptr);
  bulk.TimeoutMs = 2000;
  uint8_t data[1024] = {};
  int32_t length = 1024;
  // The silent peer leaves the read pending; the host's wait returns at once with the 2000 ms
  // limit, then the endpoint aborts, so length drops to 0 and NtStatus reads cancelled.
  EXPECT_FALSE(bulk.Transfer(data, length));
  EXPECT_EQ(length, 0);
  EXPECT_EQ(bulk.BytesTransferred, 0u);
  EXPECT_EQ(bulk.NtStatus, kNtStatusCancelled);
  EXPECT_NE(bulk.UsbdStatus, 0u);
  EXPECT_GE(e.host.Aborts, 1);
  // The read waits its endpoint's timeout before it is cancelled.
  ASSERT_FALSE(e.host.Waits.empty());
  EXPECT_EQ(e.host.Waits.front(), std::chrono::milliseconds(2000));
  ASSERT_EQ(e.host.Transfers.size(), 1u);
  EXPECT_EQ(e.host.Transfers[0].EndpointAddress, 0x82);
  EXPECT_EQ(e.host.Transfers[0].Type, UsbTransferType::Bulk);
}

// An endpoint whose device has been closed (its handle taken away after it
// carried a transfer) fails every transfer with the host driver's "not
// started" words and moves nothing.
TEST(UsbEndpoint, TransferAfterTheHandleWentAwayFailsAndSaysItNeverStarted) {
  enum class Kind { BulkOut, ControlRead, ControlWrite };
  for (Kind kind : {Kind::BulkOut, Kind::ControlRead, Kind::ControlWrite}) {
    SCOPED_TRACE(static_cast<int>(kind));
    Endpoints e;
    const uint8_t descriptor[] = {0x07, 0x05, 0x02, 0x02, 0x00, 0x02, 0x00};
    CCyBulkEndPoint bulk(e.handle.get(), descriptor, nullptr);
    CCyControlEndPoint control(e.handle.get());
    auto transfer = [&](uint8_t* data, int32_t& length) {
      switch (kind) {
        case Kind::BulkOut:
          return bulk.Transfer(data, length);
        case Kind::ControlRead:
          return control.Read(data, length);
        case Kind::ControlWrite:
          return control.Write(data, length);
      }
      // Reached only if kind matches no case.
      return false;
    };
    CCyUSBEndPoint& endpoint = kind == Kind::BulkOut ? static_cast<CCyUSBEndPoint&>(bulk) : control;
    uint8_t data[8] = {};
    int32_t length = 8;
    // The first transfer must succeed, so the failure below can come only from the missing handle.
    ASSERT_TRUE(transfer(data, length));
    ASSERT_EQ(e.host.Transfers.size(), 1u);

    // With Handle cleared, the next transfer fails before reaching the host, so Transfers stays at
    // one.
    endpoint.Handle = nullptr;
    length = 8;
    EXPECT_FALSE(transfer(data, length));
    EXPECT_EQ(length, 0);
    EXPECT_EQ(endpoint.BytesTransferred, 0u);
    EXPECT_EQ(endpoint.NtStatus, kNtStatusUnsuccessful);
    EXPECT_EQ(endpoint.UsbdStatus, kUsbdStatusNotStarted);
    EXPECT_EQ(e.host.Transfers.size(), 1u);
  }
}

TEST(UsbEndpoint, MaxPacketSizeFollowsDescriptorAndCompanion) {
  struct Case {
    uint8_t attributes;
    uint16_t wMaxPacketSize;
    bool companion;
    uint8_t burst, companionAttributes;
    uint32_t expected;
  };
  // Worked values: 1024 × (15 + 1) = 16384; isochronous with attributes 2 gives 1024 × 16 × 3 =
  // 49152; 0x1400 is 1024 with bits 11–12 equal to 2, so 1024 × 3 = 3072; and 2047 × 4 × 16 =
  // 131008 needs more than 16 bits.
  const Case cases[] = {
      {2, 1024, true, 15, 0, 16384},  // SuperSpeed bulk with bursts
      {2, 1024, false, 0, 0, 1024},
      {1, 1024, true, 15, 2, 49152},   // isochronous: three bursts per interval
      {1, 0x1400, false, 0, 0, 3072},  // high-bandwidth: three packets per microframe
      {2, 0x7FF | 0x1800, true, 15, 3, 2047 * 4 * 16},  // odd values do not wrap
  };
  for (const Case& c : cases) {
    const uint8_t descriptor[] = {0x07,
                                  0x05,
                                  0x81,
                                  c.attributes,
                                  static_cast<uint8_t>(c.wMaxPacketSize),
                                  static_cast<uint8_t>(c.wMaxPacketSize >> 8),
                                  0x01};
    const uint8_t companion[] = {0x06, 0x30, c.burst, c.companionAttributes, 0x00, 0x00};
    // No handle is needed, since the size is computed at construction from the descriptor bytes
    // alone.
    CCyBulkEndPoint endpoint(nullptr, descriptor, c.companion ? companion : nullptr);
    EXPECT_EQ(endpoint.MaxPacketSize, c.expected);
  }
}

}  // namespace
}  // namespace vesk
