/*
 * Checks each Ethernet instruction against a simulated instrument served on loopback. The Rows
 * table pairs every operation with the command number and payload bytes the instrument model must
 * record, and with whether the instruction layer maps the instrument's other status words. Before
 * its rows run, the EthInstructions fixture sets the model's options, starts the server on a free
 * port, aims the bus at it and opens the bus. The in-step test builds its own instrument on a
 * manual clock, so a reply can be held back past the link's deadline, and then checks that the
 * connection is abandoned rather than read again.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "bus/instructions.h"
#include "bus/instrument_link.h"
#include "net/instrument_on_loopback.h"
#include "support/fast_clock.h"
#include "support/manual_clock.h"
#include "support/recording_platform.h"

namespace vesk {
namespace {

using Bytes = std::vector<uint8_t>;
using Operation = std::function<ResultCode(Bus&)>;

// A generous deadline for the fixture's bus, so only the tests that lower NetTimeoutMs see
// timeouts.
constexpr int32_t kTimeoutMs = 2000;

// Joins byte vectors in order. Used for expected payloads where a short fixed head comes before a
// 184-byte body.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Marks the first and last byte (0x11, 0x22) so the payload check catches a body that is cut short
// or shifted. markedBody in Rows is the byte image the instrument must record for it.
RxBody MarkedBody() {
  RxBody body{};
  body[0] = 0x11;
  body[183] = 0x22;
  return body;
}

// Three distinct bytes, so a reordered or truncated copy shows up in the recorded payload.
const uint8_t kData[] = {0xA1, 0xA2, 0xA3};

// Every Ethernet operation, the command it sends and whether the instruction
// layer folds the instrument's other status words into -8.
struct Row {
  const char* name;
  Operation run;
  int32_t id;
  Bytes payload;
  bool passThroughRule;
};

// Built fresh on each call because every lambda declares its own output locals. Where a 32-bit
// value is sent, the expected payload gives its bytes lowest first.
std::vector<Row> Rows() {
  Bytes markedBody(184, 0);
  markedBody[0] = 0x11;
  markedBody[183] = 0x22;
  return {
      {"ReadStatusByte",
       [](Bus& b) {
         uint8_t s;
         return ReadStatusByte(b, s);
       },
       21,
       {0x01, 0, 0, 0},
       false},
      {"SendDataBlock",
       [](Bus& b) {
         uint8_t e;
         return SendDataBlock(b, kData, 3, e);
       },
       23,
       {0x03, 0xA1, 0xA2, 0xA3, 0x01, 0, 0, 0},
       true},
      {"SendRxInstruction", [](Bus& b) { return SendRxInstruction(b, 0xF7, 0x0102, MarkedBody()); },
       4, Concat({{0xF7, 0x02, 0x01}, markedBody}), true},
      {"ReadDeviceInfo",
       [](Bus& b) {
         DeviceInfo i;
         return ReadDeviceInfo(b, i);
       },
       5,
       {},
       true},
      {"ApplyReplyTimeout",
       [](Bus& b) {
         // Four distinct bytes make the byte order visible: 0x01020304 must arrive as 04 03 02 01.
         b.ReplyTimeoutMs = 0x01020304;
         return ApplyReplyTimeout(b);
       },
       11,
       {0x04, 0x03, 0x02, 0x01},
       false},
      {"EnterIapMode", [](Bus& b) { return EnterIapMode(b); }, 24, {0x0C, 0x31}, false},
      {"WriteFlashBlock",
       [](Bus& b) { return WriteFlashBlock(b, kData, 255, 2); },
       26,
       {0xFF, 0x02, 0xA1, 0xA2},
       false},
      {"EraseFlash",
       [](Bus& b) { return b.Link().EraseFlash(b, kData); },
       25,
       {0x03, 0, 0, 0, 0xA1, 0xA2, 0xA3},
       false},
      {"FinishFlash", [](Bus& b) { return b.Link().FinishFlash(b); }, 27, {0x33}, false},
      {"RestartIntoIap", [](Bus& b) { return b.Link().RestartIntoIap(b, 7); }, 28,
       Concat({{0x07, 0, 0, 0}, Bytes(184, 0)}), false},
      {"StartFpgaDownload",
       [](Bus& b) { return b.Link().StartFpgaDownload(b); },
       22,
       {0xFF, 0x01, 0x01, 0x01, 0, 0, 0},
       false},
      {"EndFpgaDownload",
       [](Bus& b) { return b.Link().EndFpgaDownload(b); },
       20,
       {0xFF, 0x01, 0x05},
       false},
      {"ProbeGnssReceiver",
       [](Bus& b) {
         bool fitted;
         return b.Link().ProbeGnssReceiver(b, fitted);
       },
       29,
       {0x24},
       false},
      {"SendGnssPacket",
       [](Bus& b) { return b.Link().SendGnssPacket(b, 2, 3, kData); },
       30,
       {0x02, 0x03, 0xA1, 0xA2, 0xA3},
       false},
      {"ReadControllerVersion",
       [](Bus& b) {
         uint32_t v;
         return b.Link().ReadControllerVersion(b, v);
       },
       3,
       {},
       false},
  };
}

class EthInstructions : public testing::Test {
 protected:
  // Port 0 lets the server pick a free port, which is read back through Port() when aiming the
  // bus.
  void Open(const sim::InstrumentOptions& options = {}) {
    model.SetOptions(options);
    ASSERT_TRUE(instrument.Start("127.0.0.1", 0));
    test::AimAtLoopback(bus, instrument.Port(), kTimeoutMs);
    ASSERT_EQ(OpenBus(bus, 0), kResultOk);
  }

  test::RecordingPlatform platform;
  Bus bus{platform};
  sim::InstrumentModel model{test::RealTime()};
  sim::EthernetInstrument instrument{model};
};

// Commands pile up across rows, so each row checks only the command recorded last.
TEST_F(EthInstructions, EachOperationSendsItsCommandAndPayloadBytes) {
  Open();
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.run(bus), kResultOk);
    auto commands = model.Commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back().Id, row.id);
    EXPECT_EQ(commands.back().Payload, row.payload);
  }
}

// Every row runs against every injected status. Rows under the rule must return the mapped code,
// for example 10060 gives kResultEthReplyTimeout. The other rows must return the raw value, so
// 10060 comes back as 10060.
TEST_F(EthInstructions, StatusWordsAreFoldedOnlyWhereThePassThroughRuleApplies) {
  struct Status {
    int32_t instrument;
    ResultCode folded;
  };
  const Status statuses[] = {{5, kResultTransferFailed},
                             {-21, kResultTransferFailed},
                             {10054, kResultEthConnectFailed},
                             {10060, kResultEthReplyTimeout},
                             {10062, kResultEthLinkLoop}};
  sim::InstrumentOptions options;
  Open(options);
  for (const Row& row : Rows()) {
    for (const Status& s : statuses) {
      SCOPED_TRACE(std::string(row.name) + " status " + std::to_string(s.instrument));
      // The row's fault is overwritten for each status and erased after the row, so the next row
      // starts from a well-behaved instrument.
      options.Faults[row.id].Status = s.instrument;
      model.SetOptions(options);
      EXPECT_EQ(row.run(bus), row.passThroughRule ? s.folded : s.instrument);
    }
    options.Faults.erase(row.id);
  }
}

TEST_F(EthInstructions, ReplyPayloadsReachTheCaller) {
  sim::InstrumentOptions options;
  options.Ident = {0x0102030405060708, 0x3344, 0x5566, 0x00373D, 0x003716, 0xCAFEBABE, 0x004EEB};
  options.StatusByte = 0x42;
  options.Faults[5].Status = 9;  // the record is read whatever the status says
  Open(options);

  DeviceInfo info;
  // The injected status makes the call report a transfer failure, yet the fields checked below
  // show the record was still decoded into info.
  EXPECT_EQ(ReadDeviceInfo(bus, info), kResultTransferFailed);
  EXPECT_EQ(info.Uid, 0x0102030405060708u);
  EXPECT_EQ(info.ModelCode, 0x3344);
  EXPECT_EQ(info.HardwareCode, 0x5566);
  EXPECT_EQ(info.McuVersion, 0x00373Du);
  EXPECT_EQ(info.FpgaVersion, 0x003716u);
  EXPECT_EQ(info.Reserved, 0xCAFEBABEu);

  uint8_t status = 0;
  EXPECT_EQ(ReadStatusByte(bus, status), kResultOk);
  EXPECT_EQ(status, 0x42);
  uint8_t echo = 0;
  EXPECT_EQ(SendDataBlock(bus, kData, 3, echo), kResultOk);
  EXPECT_EQ(echo, 3);
  uint32_t version = 0;
  EXPECT_EQ(bus.Link().ReadControllerVersion(bus, version), kResultOk);
  EXPECT_EQ(version, 0x004EEBu);
}

// Every command is made silent and the deadline is cut to 50 ms, so each form must end with the
// reply timeout and not hang or return some other code.
TEST_F(EthInstructions, TransportTimeoutPassesThroughEveryForm) {
  sim::InstrumentOptions options;
  for (const Row& row : Rows()) options.Faults[row.id].Silent = true;
  Open(options);
  bus.NetTimeoutMs = 50;
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.run(bus), kResultEthReplyTimeout);
  }
}

TEST(EthInstructionsInStep, LateOrShortReplyToAnyFormIsNeverTakenForALaterAnswer) {
  // Replies carry no command number: once one is given up, nothing more is
  // read or sent on that connection, so the identity read that follows can
  // neither take the late reply (a zero-filled record, 0.0.0) nor a piece of it.
  constexpr int32_t kDeadlineMs = 60;
  constexpr std::chrono::milliseconds kLate{150};  // on the instrument's clock, moved by the test
  for (const Row& row : Rows()) {
    for (bool late : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + (late ? " late" : " short"));
      sim::InstrumentOptions options;
      if (late) {
        options.Faults[row.id].Late = kLate;
      } else {
        options.Faults[row.id].ShortReply = 100;
      }
      // Each case gets its own clock, instrument and bus, so a connection given up in one case
      // cannot carry over into the next.
      test::ManualClock instrumentTime;
      sim::InstrumentModel model(instrumentTime, options);
      sim::EthernetInstrument instrument(model);
      ASSERT_TRUE(instrument.Start("127.0.0.1", 0));
      test::RecordingPlatform platform;
      Bus bus(platform);
      test::AimAtLoopback(bus, instrument.Port(), kTimeoutMs);
      ASSERT_EQ(OpenBus(bus, 0), kResultOk);
      // The short deadline is set only after opening, so the handshake still runs under the long
      // timeout.
      bus.NetTimeoutMs = kDeadlineMs;

      EXPECT_EQ(row.run(bus), kResultEthReplyTimeout);
      // The late reply goes out only now, after the link gave up, and the
      // instrument has ended the connection by the time the next read starts.
      if (late) instrumentTime.Advance(kLate);
      // Polls until the instrument has dropped the connection, so the read below cannot race a
      // socket that is still open.
      EXPECT_TRUE(test::Eventually([&] { return model.OpenConnections() == 0; }));
      DeviceInfo info;
      info.McuVersion = 0x00371C;  // 0.55.28, as before the read
      // The follow-up read must fail without touching the connection. The unchanged McuVersion
      // proves no reply data, late or partial, was written into info.
      EXPECT_EQ(ReadDeviceInfo(bus, info), kResultEthReplyTimeout);
      EXPECT_EQ(info.McuVersion, 0x00371Cu);
      EXPECT_NE(CloseBus(bus), kResultOk);
      // Only the handshake (1) and the row's own command reached the instrument; the identity read
      // sent nothing.
      EXPECT_EQ(model.CommandIds(), (std::vector<int32_t>{1, row.id}));
    }
  }
}

TEST(EthInstructionsUnopened, CommandsOnABusNeverOpenedFailWithoutCrashing) {
  test::RecordingPlatform platform;
  Bus bus(platform);
  // The interface is set without OpenBus, so no connection exists. The read must then fail with
  // the reply timeout and the close must report a failure.
  bus.Interface = BusInterface::ETH;
  bus.NetTimeoutMs = 50;
  DeviceInfo info;
  EXPECT_EQ(ReadDeviceInfo(bus, info), kResultEthReplyTimeout);
  EXPECT_NE(CloseBus(bus), kResultOk);
}

}  // namespace
}  // namespace vesk
