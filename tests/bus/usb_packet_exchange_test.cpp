/*
 * Exercises the low-level packet exchange over a simulated controller and host. It covers opening
 * and closing the bus, choosing a device by index, writing and reading in both link modes,
 * combined request-and-reply exchanges and downloading a controller image. Expectations are read
 * back from what the simulation recorded: control-request setup fields, fast packets, endpoint
 * addresses, timeouts and image blocks. Control-request mode moves requests in 100-byte control
 * transfers. Fast mode wraps them in 1024-byte packets, written to endpoint 0x02 and read from
 * 0x82.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <optional>

#include "bus/usb_packet_exchange.h"
#include "usb/fake_usb_instrument.h"
#include "usb/usb_device.h"

namespace vesk {
namespace {

using sim::Fx3Instrument;
using sim::Fx3Options;
using test::FakeUsbHost;
using test::FakeUsbInstrument;

// Options for a simulated controller that reports the given version, with everything else left at
// its default.
Fx3Options Controller(uint32_t version) {
  Fx3Options options;
  options.ControllerVersion = version;
  return options;
}

TEST(UsbPacketExchange, OpenReadsControllerInfoAndInitialisesOnlyFastCapableControllers) {
  struct Case {
    uint32_t version;
    int initRequestType;  // -1: no initialisation request
    uint16_t initLength;
  };
  // Only three versions get an initialisation request. 14081 and 0x10000 get an outgoing type 0x40
  // request with two zero bytes, and 0x4E10 gets an incoming type 0xA0 request of 11 bytes; 14080
  // and 20203 get none.
  const Case cases[] = {
      {20203, -1, 0}, {14080, -1, 0}, {14081, 0x40, 2}, {0x4E10, 0xA0, 11}, {0x10000, 0x40, 2}};
  for (const Case& c : cases) {
    FakeUsbInstrument usb(Controller(c.version));
    ASSERT_EQ(OpenBus(usb.bus, 0), kResultOk) << c.version;
    EXPECT_EQ(usb.bus.ControllerVersion, c.version);
    EXPECT_EQ(usb.bus.ControllerInfo, 1);
    EXPECT_EQ(usb.bus.FastTransfer, 0);
    auto requests = usb.fx3.ControlRequests();
    ASSERT_GE(requests.size(), 1u);
    // Every open first reads 16 bytes of controller information with request 0x82.
    EXPECT_EQ(requests[0].Setup.RequestType, 0xA0);
    EXPECT_EQ(requests[0].Setup.Request, 0x82);
    EXPECT_EQ(requests[0].Setup.Value, 16);
    EXPECT_EQ(requests[0].Setup.Length, 16);
    if (c.initRequestType < 0) {
      EXPECT_EQ(requests.size(), 1u) << c.version;
    } else {
      ASSERT_EQ(requests.size(), 2u) << c.version;
      EXPECT_EQ(requests[1].Setup.RequestType, c.initRequestType);
      EXPECT_EQ(requests[1].Setup.Request, 0x89);
      EXPECT_EQ(requests[1].Setup.Length, c.initLength);
      if (c.initRequestType == 0x40) {
        EXPECT_EQ(requests[1].Data, std::vector<uint8_t>(2, 0));
      }
    }
    CCyDevice& device = *usb.bus.Device;
    // The open gives all five endpoints a 2000 ms timeout.
    ASSERT_EQ(device.EndpointCount(), 5);
    for (size_t slot = 0; slot < 5; ++slot) {
      EXPECT_EQ(device.CurrentInterface->Endpoints[slot]->TimeoutMs, 2000u);
    }
    // Closing clears Device and releases the host handle, leaving no open handles.
    EXPECT_EQ(CloseBus(usb.bus), kResultOk);
    EXPECT_EQ(usb.bus.Device, nullptr);
    EXPECT_EQ(usb.host.OpenHandles, 0);
  }
}

TEST(UsbPacketExchange, FailedOpensReportNoLinkAndCloseStillReleasesTheDevice) {
  FakeUsbInstrument stalled;
  // A stalled controller-information read makes the open fail with no link.
  stalled.fx3.StallRequest(0x82);
  EXPECT_EQ(OpenBus(stalled.bus, 0), kResultNoLink);
  EXPECT_EQ(CloseBus(stalled.bus), kResultOk);
  EXPECT_EQ(stalled.host.OpenHandles, 0);

  FakeUsbInstrument present;
  // The failed open still leaves a device object in Device, so CloseBus is needed after a failure
  // too. A second CloseBus also returns kResultOk.
  EXPECT_EQ(OpenBus(present.bus, 1), kResultNoLink);  // only one instrument
  EXPECT_NE(present.bus.Device, nullptr);
  EXPECT_EQ(CloseBus(present.bus), kResultOk);
  EXPECT_EQ(present.bus.Device, nullptr);
  EXPECT_EQ(CloseBus(present.bus), kResultOk);
}

TEST(UsbPacketExchange, DeviceIndexCountsInstrumentsThenCypressDevicesShowing04b4_00f1) {
  test::MinimalInstrument model;
  Fx3Instrument instrumentA(model), instrumentB(model);
  Fx3Options bootloader;
  bootloader.ProductId = 0x00F3;
  Fx3Options streamer;
  streamer.ProductId = 0x00F1;
  Fx3Instrument other(model, bootloader), cypress(model, streamer);
  FakeUsbHost host;
  host.Add({1, 2, 0x04B4, 0x00F0}, instrumentA);
  host.Add({1, 3, 0x04B4, 0x00F0}, instrumentB);
  host.Add({1, 5, 0x04B4, 0x00F3}, other);  // Cypress driver number 0, skipped
  host.Add({1, 6, 0x04B4, 0x00F1}, cypress);
  ScopedUsbHost scope(host);
  std::ostringstream errors;
  struct Case {
    int32_t index;
    ResultCode result;
    uint16_t product;
    std::string path;
  };
  // The index counts the two 0x00F0 instruments in bus order, then the 0x00F1 device, and skips
  // 0x00F3. Index 3 runs past the end and fails with no link, yet still yields a device object
  // whose ProductId is 0.
  const Case cases[] = {{0, kResultOk, 0x00F0, "/dev/bus/usb/001/002"},
                        {1, kResultOk, 0x00F0, "/dev/bus/usb/001/003"},
                        {2, kResultOk, 0x00F1, "/dev/bus/usb/001/006"},
                        {3, kResultNoLink, 0, ""}};
  for (const Case& c : cases) {
    std::unique_ptr<CCyDevice, CCyDeviceDeleter> device;
    EXPECT_EQ(OpenUsbDevice(device, c.index, errors), c.result) << c.index;
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->ProductId, c.product) << c.index;
    if (c.result == kResultOk) {
      EXPECT_EQ(device->DevicePath, c.path);
    }
  }
  // No open, not even the failing one, writes to the error stream.
  EXPECT_EQ(errors.str(), "");
}

TEST(UsbPacketExchange, ControlModeWritesWhole100ByteTransfersOnly) {
  FakeUsbInstrument usb;
  ASSERT_EQ(OpenBus(usb.bus, 0), kResultOk);
  std::vector<uint8_t> request(250);
  std::iota(request.begin(), request.end(), uint8_t{0});
  size_t before = usb.fx3.ControlRequests().size();
  // 99 bytes send nothing, because only whole 100-byte chunks go out.
  EXPECT_EQ(UsbWrite(usb.bus, request.data(), 99), kResultOk);
  EXPECT_EQ(usb.fx3.ControlRequests().size(), before);
  // 250 bytes become two 100-byte class requests 0x01, and the last 50 bytes are dropped.
  EXPECT_EQ(UsbWrite(usb.bus, request.data(), 250), kResultOk);
  auto requests = usb.fx3.ControlRequests();
  ASSERT_EQ(requests.size(), before + 2);
  for (size_t i = 0; i < 2; ++i) {
    const auto& r = requests[before + i];
    EXPECT_EQ(r.Setup.RequestType, 0x20);
    EXPECT_EQ(r.Setup.Request, 0x01);
    EXPECT_EQ(r.Setup.Value, 0);
    EXPECT_EQ(r.Setup.Index, 0);
    EXPECT_EQ(r.Data,
              std::vector<uint8_t>(request.begin() + 100 * i, request.begin() + 100 * (i + 1)));
  }
  usb.fx3.StallRequest(0x01);
  // A stalled 0x01 request shows as a transfer failure.
  EXPECT_EQ(UsbWrite(usb.bus, request.data(), 100), kResultTransferFailed);
}

TEST(UsbPacketExchange, FastModeSendsOne1024BytePacketPer200RequestBytes) {
  FakeUsbInstrument usb;
  ASSERT_EQ(OpenBus(usb.bus, 0), kResultOk);
  usb.bus.FastTransfer = 1;
  std::vector<uint8_t> request(250);
  std::iota(request.begin(), request.end(), uint8_t{1});
  // 250 bytes give one packet, since 250 / 200 rounds down to 1. It holds the 8-byte header and
  // the first 200 bytes, and the rest of its 1024 bytes are zero.
  EXPECT_EQ(UsbWrite(usb.bus, request.data(), 250), kResultOk);
  auto packets = usb.fx3.FastPackets();
  ASSERT_EQ(packets.size(), 1u);
  std::vector<uint8_t> expected(1024, 0);
  const uint8_t header[] = {0x5A, 0x5A, 0x5A, 0x5A, 0x01, 0x00, 0x00, 0x00};
  std::copy(std::begin(header), std::end(header), expected.begin());
  std::copy(request.begin(), request.begin() + 200, expected.begin() + 8);
  EXPECT_EQ(packets[0], expected);
  EXPECT_EQ(usb.host.Transfers.back().EndpointAddress, 0x02);

  usb.fx3.StallEndpoint(0x02);
  // In fast mode a stalled write returns the USB stall status cast to a result, not
  // kResultTransferFailed.
  EXPECT_EQ(UsbWrite(usb.bus, request.data(), 200), static_cast<ResultCode>(kUsbdStatusStall));
}

TEST(UsbPacketExchange, ReadResultsInBothModes) {
  FakeUsbInstrument usb;
  ASSERT_EQ(OpenBus(usb.bus, 0), kResultOk);
  uint8_t reply[100];

  // Control mode: a reply shorter than asked is padded with zeros; no reply
  // at all is a transfer that moved nothing.
  usb.model.ShortRecords = 1;
  usb.model.ShortRecordLength = 20;
  sim::InstructionRequest record{0x09, 0x0C, 0x89};
  // The record request primes the simulated instrument's reply; with ShortRecords 1 and length 20,
  // only 20 bytes come back.
  ASSERT_EQ(UsbWrite(usb.bus, record.data(), 200), kResultOk);
  std::fill(std::begin(reply), std::end(reply), 0xEE);
  // The buffer was filled with 0xEE, so reply[99] reading 0 shows the short reply was padded with
  // zeros up to the 100 asked for.
  EXPECT_EQ(UsbRead(usb.bus, reply, 100), kResultOk);
  EXPECT_EQ(reply[0], 0x88);
  EXPECT_EQ(reply[19], 0x00);
  EXPECT_EQ(reply[99], 0x00);
  // The read is class request 0x81, with the asked length in Value.
  auto last = usb.fx3.ControlRequests().back().Setup;
  EXPECT_EQ(last.RequestType, 0xA0);
  EXPECT_EQ(last.Request, 0x81);
  EXPECT_EQ(last.Value, 100);
  // Nothing is pending any more, so this read moves no bytes and fails.
  EXPECT_EQ(UsbRead(usb.bus, reply, 100), kResultTransferFailed);

  // Fast mode: unanswered reads time out (-10), stalled ones fail (-1).
  usb.bus.FastTransfer = 1;
  ASSERT_EQ(UsbWrite(usb.bus, record.data(), 200), kResultOk);
  EXPECT_EQ(UsbRead(usb.bus, reply, 100), kResultOk);
  EXPECT_EQ(reply[0], 0x88);
  // A timed-out fast read still overwrites the buffer: reply[0] goes from 0x88 to 0.
  EXPECT_EQ(UsbRead(usb.bus, reply, 100), kResultUsbReadTimeout);
  EXPECT_EQ(reply[0], 0x00);
  usb.fx3.StallEndpoint(0x82);
  // A stalled read endpoint reports no link rather than a transfer failure.
  EXPECT_EQ(UsbRead(usb.bus, reply, 100), kResultNoLink);
}

TEST(UsbPacketExchange, ControlModeExchangeCarriesTimeoutAndReplyLength) {
  FakeUsbInstrument usb;
  ASSERT_EQ(OpenBus(usb.bus, 0), kResultOk);
  sim::InstructionRequest record{0x09, 0x0C, 0x89};
  uint8_t reply[100] = {};
  int32_t length = 100;
  size_t before = usb.host.Transfers.size();
  // The write is request 0x02 with the timeout's low 16 bits in Value (70000 & 0xFFFF = 4464) and
  // the reply length in Index, sent with a 70-second control timeout. Request 0x86 then reads the
  // reply.
  EXPECT_EQ(UsbExchange(usb.bus, record.data(), 200, reply, length, 70000), kResultOk);
  EXPECT_EQ(length, 100);
  EXPECT_EQ(reply[0], 0x88);
  ASSERT_EQ(usb.host.Transfers.size(), before + 2);
  const auto& write = usb.host.Transfers[before];
  EXPECT_EQ(write.Setup.RequestType, 0x20);
  EXPECT_EQ(write.Setup.Request, 0x02);
  EXPECT_EQ(write.Setup.Value, 70000 & 0xFFFF);
  EXPECT_EQ(write.Setup.Index, 100);
  EXPECT_EQ(write.Setup.Length, 200);
  EXPECT_EQ(write.ControlTimeoutSeconds, 70u);
  const auto& read = usb.host.Transfers[before + 1];
  EXPECT_EQ(read.Setup.RequestType, 0xA0);
  EXPECT_EQ(read.Setup.Request, 0x86);
  EXPECT_EQ(read.Setup.Value, 100);
  EXPECT_EQ(read.Setup.Index, 1);
  // After the exchange the control endpoint is back at 2000 ms.
  EXPECT_EQ(usb.bus.Device->ControlEndpoint->TimeoutMs, 2000u);

  usb.model.ShortRecords = 1;
  // With the model's default short length, the exchange reports 40 through length.
  EXPECT_EQ(UsbExchange(usb.bus, record.data(), 200, reply, length, 2000), kResultOk);
  EXPECT_EQ(length, 40);
}

TEST(UsbPacketExchange, FastModeExchangeKeepsItsTimeoutOnTheReplyEndpoint) {
  FakeUsbInstrument usb;
  ASSERT_EQ(OpenBus(usb.bus, 0), kResultOk);
  usb.bus.FastTransfer = 1;
  sim::InstructionRequest record{0x09, 0x0C, 0x89};
  uint8_t reply[100] = {};
  int32_t length = 100;
  usb.model.ShortRecords = 1;  // the reply length is not reported in fast mode
  EXPECT_EQ(UsbExchange(usb.bus, record.data(), 200, reply, length, 3000), kResultOk);
  EXPECT_EQ(length, 100);
  EXPECT_EQ(reply[0], 0x88);
  // Fast mode leaves the exchange's 3000 ms on reply endpoint slot 4, and UsbSetTimeout changes
  // that same endpoint.
  EXPECT_EQ(usb.bus.Device->CurrentInterface->Endpoints[4]->TimeoutMs, 3000u);
  EXPECT_EQ(UsbSetTimeout(usb.bus, 1000), kResultOk);
  EXPECT_EQ(usb.bus.Device->CurrentInterface->Endpoints[4]->TimeoutMs, 1000u);
  usb.fx3.SilenceReplies(true);
  // An unanswered fast exchange returns the read timeout.
  EXPECT_EQ(UsbExchange(usb.bus, record.data(), 200, reply, length, 3000), kResultUsbReadTimeout);
}

TEST(UsbPacketExchange, ControllerImageGoesOutInPagedBlocks) {
  struct Case {
    int32_t length;
    std::vector<Fx3Instrument::ImageBlock> firstBlocks;
    Fx3Instrument::ImageBlock lastBlock;
  };
  // 5000 bytes go as blocks of 2048, 2048 and 904 on page 0. 33 * 2048 + 10 bytes make the 33rd
  // block start page 1 at offset 0 and the 10-byte tail sit at page 1, offset 2048, so one page
  // holds 32 blocks.
  const Case cases[] = {
      {5000, {{0, 0, 2048}, {0, 2048, 2048}}, {0, 4096, 904}},
      {33 * 2048 + 10, {{0, 0, 2048}}, {1, 2048, 10}},
  };
  for (const Case& c : cases) {
    FakeUsbInstrument usb;
    ASSERT_EQ(OpenBus(usb.bus, 0), kResultOk);
    std::vector<uint8_t> image(c.length);
    std::iota(image.begin(), image.end(), uint8_t{7});
    // The download refuses images that do not start with 'C', 'Y', so the counting bytes are
    // overwritten there.
    image[0] = 'C';
    image[1] = 'Y';
    EXPECT_EQ(DownloadControllerImage(*usb.bus.Device, image.data(), c.length), kResultOk);
    auto blocks = usb.fx3.ImageBlocks();
    ASSERT_GE(blocks.size(), c.firstBlocks.size() + 1);
    for (size_t i = 0; i < c.firstBlocks.size(); ++i) {
      EXPECT_EQ(blocks[i].Page, c.firstBlocks[i].Page);
      EXPECT_EQ(blocks[i].Offset, c.firstBlocks[i].Offset);
      EXPECT_EQ(blocks[i].Length, c.firstBlocks[i].Length);
    }
    EXPECT_EQ(blocks.back().Page, c.lastBlock.Page);
    EXPECT_EQ(blocks.back().Offset, c.lastBlock.Offset);
    EXPECT_EQ(blocks.back().Length, c.lastBlock.Length);
    if (blocks.size() > 32) {
      EXPECT_EQ(blocks[32].Page, 1);  // block 33 starts page 1
      EXPECT_EQ(blocks[32].Offset, 0);
    }
    // The controller reassembles exactly the image sent, and the last control request is an
    // outgoing type 0x40 request 0xF0.
    EXPECT_EQ(usb.fx3.Image(), image);
    EXPECT_EQ(usb.fx3.ControlRequests().back().Setup.RequestType, 0x40);
    EXPECT_EQ(usb.fx3.ControlRequests().back().Setup.Request, 0xF0);
  }
}

TEST(UsbPacketExchange, ControllerImageRefusedWithoutSignatureOrWhenABlockIsNotTaken) {
  FakeUsbInstrument usb;
  ASSERT_EQ(OpenBus(usb.bus, 0), kResultOk);
  std::vector<uint8_t> image(4096, 0);
  image[0] = 'C';
  image[1] = 'X';
  // 'C', 'X' fails the signature, and a 1-byte image is too short to carry one; neither sends a
  // block.
  EXPECT_EQ(DownloadControllerImage(*usb.bus.Device, image.data(), 4096),
            kResultControllerImageUnsigned);
  EXPECT_EQ(DownloadControllerImage(*usb.bus.Device, image.data(), 1),
            kResultControllerImageUnsigned);
  EXPECT_TRUE(usb.fx3.ImageBlocks().empty());
  image[1] = 'Y';
  // With a valid signature, a stalled 0xF0 block fails the transfer.
  usb.fx3.StallRequest(0xF0);
  EXPECT_EQ(DownloadControllerImage(*usb.bus.Device, image.data(), 4096), kResultTransferFailed);
}

// One transfer carries at most 1024 reply bytes: a longer read fills the
// first 1024 bytes of the destination and leaves the rest alone, in both
// modes.
TEST(UsbPacketExchange, ReadLongerThan1024BytesFillsOnly1024) {
  struct Case {
    int32_t fast;
    int32_t length;
  };
  // Lengths one byte past 1024 and far past it, in each mode.
  for (Case c : {Case{0, 1025}, Case{0, 4096}, Case{1, 1025}, Case{1, 4096}}) {
    SCOPED_TRACE(testing::Message() << (c.fast ? "fast mode " : "control requests ") << c.length);
    FakeUsbInstrument usb;
    ASSERT_EQ(OpenBus(usb.bus, 0), kResultOk);
    usb.bus.FastTransfer = c.fast;
    sim::InstructionRequest record{0x09, 0x0C, 0x89};
    ASSERT_EQ(UsbWrite(usb.bus, record.data(), 200), kResultOk);
    std::vector<uint8_t> reply(static_cast<size_t>(c.length), 0xEE);
    EXPECT_EQ(UsbRead(usb.bus, reply.data(), c.length), kResultOk);
    EXPECT_EQ(reply[0], 0x88);     // the record's first byte
    EXPECT_EQ(reply[1023], 0x00);  // the reply area, zero-filled
    for (size_t i = 1024; i < reply.size(); ++i) {
      ASSERT_EQ(reply[i], 0xEE) << "byte " << i << " lies past the reply area";
    }
    const FakeUsbHost::Transfer& read = usb.host.Transfers.back();
    // The transfer asks for exactly 1024 bytes, and control mode also puts 1024 in Value.
    EXPECT_EQ(read.Length, 1024u);
    if (!c.fast) {
      EXPECT_EQ(read.Setup.Request, 0x81);
      EXPECT_EQ(read.Setup.Value, 1024);
    }
  }
}

// In control-request mode the exchange returns the device's status word,
// not its transfers' results: a request that did not go out, or a reply
// that did not come, shows only as no reply bytes (callers check the
// length). The read is made either way and the timeout goes back to 2000.
TEST(UsbPacketExchange, ControlModeExchangeWithAFailedTransferShowsItInTheReplyLength) {
  struct Case {
    const char* name;
    std::optional<uint8_t> stalled;  // request code the controller stalls
    int32_t replyLength;
  };
  const Case cases[] = {
      {"both transfers go through", std::nullopt, 100},
      {"the request's write stalls", 0x02, 0},
      {"the reply's read stalls", 0x86, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeUsbInstrument usb;
    ASSERT_EQ(OpenBus(usb.bus, 0), kResultOk);
    // Stalling 0x02 fails the write; stalling 0x86 fails the read.
    if (c.stalled) usb.fx3.StallRequest(*c.stalled);
    sim::InstructionRequest record{0x09, 0x0C, 0x89};
    uint8_t reply[100];
    std::fill(std::begin(reply), std::end(reply), 0xEE);
    int32_t length = 100;
    const size_t before = usb.host.Transfers.size();
    // The result is kResultOk in every case, and only length 0 with an untouched 0xEE buffer shows
    // a failure.
    EXPECT_EQ(UsbExchange(usb.bus, record.data(), 200, reply, length, 5000), kResultOk);
    EXPECT_EQ(length, c.replyLength);
    EXPECT_EQ(reply[0], c.replyLength > 0 ? 0x88 : 0xEE);
    ASSERT_EQ(usb.host.Transfers.size(), before + 2) << "the read follows the write";
    EXPECT_EQ(usb.host.Transfers[before].Setup.Request, 0x02);
    EXPECT_EQ(usb.host.Transfers[before + 1].Setup.Request, 0x86);
    // The timeout is restored even when a transfer stalled.
    EXPECT_EQ(usb.bus.Device->ControlEndpoint->TimeoutMs, 2000u);
  }
}

// A block the controller does not take ends the download there, whether it
// is a whole block in the middle or the last, partial one: -8, and nothing
// after it is sent.
TEST(UsbPacketExchange, ControllerImageBlockNotTakenEndsTheDownload) {
  struct Case {
    const char* name;
    size_t stalledFrom;
    size_t taken;  // blocks the controller holds
  };
  for (Case c :
       {Case{"first block", 0, 0}, Case{"middle block", 1, 1}, Case{"last partial block", 2, 2}}) {
    SCOPED_TRACE(c.name);
    FakeUsbInstrument usb;
    ASSERT_EQ(OpenBus(usb.bus, 0), kResultOk);
    std::vector<uint8_t> image(5000);  // 2048 + 2048 + 904
    std::iota(image.begin(), image.end(), uint8_t{7});
    image[0] = 'C';
    image[1] = 'Y';
    // Blocks from index stalledFrom on are refused. The refused block is still requested, so the
    // count of 0xF0 requests is stalledFrom + 1.
    usb.fx3.StallImageBlocksFrom(c.stalledFrom);
    EXPECT_EQ(DownloadControllerImage(*usb.bus.Device, image.data(), image.size()),
              kResultTransferFailed);
    EXPECT_EQ(usb.fx3.ImageBlocks().size(), c.taken);
    size_t asked = 0;
    for (const auto& control : usb.fx3.ControlRequests()) asked += control.Setup.Request == 0xF0;
    EXPECT_EQ(asked, c.stalledFrom + 1) << "nothing is sent after the refused block";
    // The controller holds only the whole blocks it took, 2048 bytes each: 0, 2048 or 4096 bytes
    // of the image.
    EXPECT_EQ(
        usb.fx3.Image(),
        std::vector<uint8_t>(image.begin(), image.begin() + 2048 * static_cast<long>(c.taken)));
  }
}

}  // namespace
}  // namespace vesk
