// Every operation of the instrument link, run on each link kind against the
// same simulated instrument: USB through its FX3 controller on the in-memory
// USB host, Ethernet through its server on loopback, and the Virtual link
// with no instrument at all. The instrument model counts what arrives in one
// numbering whichever link carried it, so the table below says per kind
// which commands each operation must leave with the instrument (nothing
// where the link's contract sends nothing) and what it returns.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "bus/instructions.h"
#include "bus/instrument_link.h"
#include "net/instrument_on_loopback.h"
#include "sim/ethernet_front_end.h"
#include "sim/instrument_commands.h"
#include "sim/instrument_model.h"
#include "sim/usb_front_end.h"
#include "support/fast_clock.h"
#include "support/recording_platform.h"
#include "usb/fake_usb_host.h"

namespace vesk {
namespace {

using enum sim::InstrumentCommand;
using Ids = std::vector<int32_t>;

constexpr int32_t kNetTimeoutMs = 2000;
const uint8_t kBlock[] = {0xA1, 0xA2, 0xA3};

struct Step {
  const char* name;
  std::function<ResultCode(Bus&)> run;
  // What the instrument model records, and the result, per link kind.
  Ids usb;
  Ids eth;
  ResultCode usbResult = kResultOk;
  ResultCode ethResult = kResultOk;
  ResultCode virtualResult = kResultOk;
};

// In the order a procedure could send them; every result is 0 from a
// well-behaved instrument unless the link's contract says otherwise.
std::vector<Step> Steps() {
  return {
      {"ReadDeviceInfo",
       [](Bus& b) {
         DeviceInfo i;
         return b.Link().ReadDeviceInfo(b, i);
       },
       {kDeviceInfo},
       {kDeviceInfo}},
      {"ReadDeviceRecord",
       [](Bus& b) {
         std::array<uint8_t, kDeviceRecordSize> r{};
         return b.Link().ReadDeviceRecord(b, r);
       },
       {kDeviceInfo},
       {},
       kResultOk,
       kResultNoInstructionPath},
      // Over USB the reply timeout is the host's own endpoint setting.
      {"ApplyReplyTimeout", [](Bus& b) { return b.Link().ApplyReplyTimeout(b); }, {}, {11}},
      {"SendRxInstruction",
       [](Bus& b) { return b.Link().SendRxInstruction(b, 0x0B, 0, RxBody{}); },
       {kRxInstruction},
       {kRxInstruction}},
      {"EnterIapMode", [](Bus& b) { return b.Link().EnterIapMode(b); }, {kEnterIap}, {kEnterIap}},
      {"EraseFlash",
       [](Bus& b) { return b.Link().EraseFlash(b, kBlock); },
       {kFlashErase},
       {kFlashErase}},
      {"WriteFlashBlock",
       [](Bus& b) {
         bool acknowledged = false;
         ResultCode r = b.Link().WriteFlashBlock(b, kBlock, 1, 3, acknowledged);
         return r == kResultOk && !acknowledged ? kResultNotAcknowledged : r;
       },
       {kFlashBlock},
       {kFlashBlock}},
      {"FinishFlash",
       [](Bus& b) { return b.Link().FinishFlash(b); },
       {kFlashFinish},
       {kFlashFinish}},
      {"StartFpgaDownload",
       [](Bus& b) { return b.Link().StartFpgaDownload(b); },
       {kFpgaStart},
       {kFpgaStart}},
      {"ReadStatusByte",
       [](Bus& b) {
         uint8_t s;
         return b.Link().ReadStatusByte(b, s);
       },
       {kStatusByte},
       {kStatusByte}},
      {"SendDataBlock",
       [](Bus& b) {
         uint8_t echo = 0;
         ResultCode r = b.Link().SendDataBlock(b, kBlock, 3, echo);
         return r == kResultOk && echo != 3 ? kResultNotAcknowledged : r;
       },
       // The walk-through link succeeds but echoes nothing.
       {kDataBlock},
       {kDataBlock},
       kResultOk,
       kResultOk,
       kResultNotAcknowledged},
      {"EndFpgaDownload",
       [](Bus& b) { return b.Link().EndFpgaDownload(b); },
       {kFpgaEnd},
       {kFpgaEnd}},
      {"ProbeGnssReceiver",
       [](Bus& b) {
         bool fitted = false;
         ResultCode r = b.Link().ProbeGnssReceiver(b, fitted);
         return r == kResultOk && !fitted ? kResultNotAllowed : r;
       },
       {kGnssProbe},
       {kGnssProbe}},
      {"SendGnssPacket",
       [](Bus& b) { return b.Link().SendGnssPacket(b, 2, 3, kBlock); },
       {kGnssPacket},
       {kGnssPacket}},
      // Over USB the controller itself answers; the instrument hears nothing.
      {"ReadControllerVersion",
       [](Bus& b) {
         uint32_t version = 0;
         return b.Link().ReadControllerVersion(b, version);
       },
       {},
       {kControllerVersion}},
  };
}

class InstrumentLinkContract : public testing::TestWithParam<BusInterface> {
 protected:
  void SetUp() override {
    bus.Interface = GetParam();
    if (GetParam() == BusInterface::ETH) {
      ASSERT_TRUE(ethernet.Start("127.0.0.1", 0));
      test::AimAtLoopback(bus, ethernet.Port(), kNetTimeoutMs);
    } else if (GetParam() == BusInterface::USB) {
      host.Add({1, 4, 0x04B4, 0x00F0}, usb.Controller());
    }
  }

  // The commands the instrument recorded since `from`.
  Ids CommandsSince(size_t from) const {
    const Ids all = model.CommandIds();
    return Ids(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
  }

  test::RecordingPlatform platform;
  Bus bus{platform};
  sim::InstrumentModel model{test::RealTime()};
  sim::EthernetInstrument ethernet{model};
  test::FakeUsbHost host;
  ScopedUsbHost scope{host};
  sim::UsbInstrument usb{model};
};

TEST_P(InstrumentLinkContract, EachOperationLeavesItsCommandsWithTheInstrument) {
  ASSERT_EQ(bus.Link().Open(bus, 0), kResultOk);
  // Opening over Ethernet is the handshake; over USB the controller answers.
  const Ids opened = CommandsSince(0);
  EXPECT_EQ(opened, GetParam() == BusInterface::ETH ? Ids{kHandshake} : Ids{});

  for (const Step& step : Steps()) {
    SCOPED_TRACE(step.name);
    const size_t before = model.CommandIds().size();
    const ResultCode result = step.run(bus);
    switch (GetParam()) {
      case BusInterface::USB:
        EXPECT_EQ(result, step.usbResult);
        EXPECT_EQ(CommandsSince(before), step.usb);
        break;
      case BusInterface::ETH:
        EXPECT_EQ(result, step.ethResult);
        EXPECT_EQ(CommandsSince(before), step.eth);
        break;
      default:  // the walk-through link: every step succeeds, nothing is sent
        EXPECT_EQ(result, step.virtualResult);
        EXPECT_EQ(CommandsSince(before), Ids{});
    }
  }

  const size_t before = model.CommandIds().size();
  EXPECT_EQ(bus.Link().Close(bus), kResultOk);
  EXPECT_EQ(CommandsSince(before), GetParam() == BusInterface::ETH ? Ids{kClose} : Ids{});
  if (GetParam() == BusInterface::USB) {
    EXPECT_EQ(host.OpenHandles, 0);
  }
  if (GetParam() == BusInterface::VIRTUAL) {
    EXPECT_NE(platform.OutText().find("Virtual bus is closed!\n"), std::string::npos);
  }
}

TEST_P(InstrumentLinkContract, OnlyTheUsbLinkCarriesAControllerImage) {
  ASSERT_EQ(bus.Link().Open(bus, 0), kResultOk);
  const std::vector<uint8_t> notAnImage(16, 0);
  const ResultCode result = bus.Link().DownloadControllerImage(bus, notAnImage);
  // USB refuses an image without its signature before sending anything
  // (-310); every other link has no path for it at all (-1).
  EXPECT_EQ(result,
            GetParam() == BusInterface::USB ? kResultControllerImageUnsigned : kResultNoLink);
  EXPECT_EQ(bus.Link().Close(bus), kResultOk);
}

TEST_P(InstrumentLinkContract, ReopenAfterRestartClosesPausesAndOpensAgain) {
  ASSERT_EQ(bus.Link().Open(bus, 0), kResultOk);
  const size_t before = model.CommandIds().size();
  const size_t pausesBefore = platform.Pauses().size();
  EXPECT_EQ(bus.Link().ReopenAfterRestart(bus, 0, std::chrono::milliseconds(1500)), kResultOk);
  // One pause, the settle, between the close and the open.
  const std::vector<std::chrono::milliseconds> pauses = platform.Pauses();
  ASSERT_EQ(pauses.size(), pausesBefore + 1);
  EXPECT_EQ(pauses.back(), std::chrono::milliseconds(1500));
  switch (GetParam()) {
    case BusInterface::ETH:  // goodbye on the old connection, greeting on a new one
      EXPECT_EQ(CommandsSince(before), (Ids{kClose, kHandshake}));
      EXPECT_EQ(model.Connections(), 2);
      break;
    case BusInterface::USB:  // the device released and opened again
      EXPECT_EQ(CommandsSince(before), Ids{});
      EXPECT_EQ(host.OpenHandles, 1);
      break;
    default:
      EXPECT_NE(platform.OutText().find("Virtual bus is closed!\n"), std::string::npos);
  }
  EXPECT_EQ(bus.Link().Close(bus), kResultOk);
}

INSTANTIATE_TEST_SUITE_P(LinkKinds, InstrumentLinkContract,
                         testing::Values(BusInterface::USB, BusInterface::ETH,
                                         BusInterface::VIRTUAL),
                         [](const testing::TestParamInfo<BusInterface>& info) {
                           switch (info.param) {
                             case BusInterface::USB:
                               return std::string("Usb");
                             case BusInterface::ETH:
                               return std::string("Ethernet");
                             default:
                               return std::string("Virtual");
                           }
                         });

TEST(NeverOpeningLink, EveryOperationFailsWithoutSending) {
  for (BusInterface kind : {BusInterface::QSFP, BusInterface::HLVDS}) {
    test::RecordingPlatform platform;
    Bus bus(platform);
    bus.Interface = kind;
    EXPECT_EQ(OpenBus(bus, 0), kResultNoLink);
    DeviceInfo info;
    EXPECT_EQ(ReadDeviceInfo(bus, info), kResultNoInstructionPath);
    uint8_t status = 0;
    EXPECT_EQ(ReadStatusByte(bus, status), kResultNoLink);
    EXPECT_EQ(bus.Link().StartFpgaDownload(bus), kResultNotAcknowledged);
    EXPECT_EQ(bus.Link().EndFpgaDownload(bus), kResultFpgaEndFailed);
    bool fitted = false;
    EXPECT_EQ(bus.Link().ProbeGnssReceiver(bus, fitted), kResultNoInstructionPath);
    EXPECT_TRUE(fitted);
    EXPECT_EQ(CloseBus(bus), kResultNoLink);
    EXPECT_EQ(platform.OutText(), "");
  }
}

}  // namespace
}  // namespace vesk
