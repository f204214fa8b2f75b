// The Ethernet transport against the simulated instrument on 127.0.0.1.
//
// The link's deadlines are the procedures' own (10 s per read), passed on
// the recording platform's clock, which runs kFastTimeRate times as fast as
// real time where a deadline must pass. What a test checks about time is
// read from that clock: how long the link waited at least, and how far
// ahead any of its waits reached, never how long the test took. Replies the
// instrument sends late wait on a clock the test moves, so they are late
// whatever the machine's load. Every port dialled is one the test holds.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <vector>

#include "bus/bus.h"
#include "bus/ethernet_commands.h"
#include "bus/instructions.h"
#include "bus/instrument_link.h"
#include "net/instrument_on_loopback.h"
#include "support/fast_clock.h"
#include "support/manual_clock.h"
#include "support/recording_platform.h"

namespace vesk {
namespace {

using std::chrono::milliseconds;

// The procedures' reply deadline.
constexpr int32_t kTimeoutMs = 10000;
constexpr milliseconds kTimeout{kTimeoutMs};
// A whole deadline after the link gave up.
constexpr milliseconds kLate = 2 * kTimeout;

class EthernetTransport : public testing::Test {
 protected:
  // The instrument on `clock` (real time unless the test passes another),
  // with the link's deadlines passing fast.
  void StartInstrument(const sim::InstrumentOptions& options = {}, Clock* clock = nullptr) {
    model_ = std::make_unique<sim::InstrumentModel>(clock ? *clock : test::RealTime(), options);
    instrument_ = std::make_unique<sim::EthernetInstrument>(*model_);
    ASSERT_TRUE(instrument_->Start("127.0.0.1", 0));
    test::AimAtLoopback(bus, instrument_->Port(), kTimeoutMs);
  }
  sim::InstrumentModel& model() { return *model_; }
  uint16_t Port() const { return instrument_->Port(); }

  test::RecordingPlatform platform;
  Bus bus{platform};

 private:
  std::unique_ptr<sim::InstrumentModel> model_;
  std::unique_ptr<sim::EthernetInstrument> instrument_;
};

// One simulated instrument on 127.0.0.1 on `instrumentTime`, and a bus of
// a recording platform aimed at it, with its deadlines passing fast or not.
struct LoopbackInstrument {
  LoopbackInstrument(Clock& instrumentTime, const sim::InstrumentOptions& options, bool fast)
      : model(instrumentTime, options), instrument(model) {
    EXPECT_TRUE(instrument.Start("127.0.0.1", 0));
    if (fast) platform.RunFaster();
    test::AimAtLoopback(bus, instrument.Port(), kTimeoutMs);
  }
  sim::InstrumentModel model;
  sim::EthernetInstrument instrument;
  test::RecordingPlatform platform;
  Bus bus{platform};
};

// A TCP port on 127.0.0.1 that this test holds for its life. Bound without
// listening, it refuses every connection; listening with a backlog of none
// and one connection already waiting to be accepted, it answers no further
// connection attempt at all (the kernel drops their SYNs).
class HeldPort {
 public:
  explicit HeldPort(bool listening) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
    if (!listening) return;
    EXPECT_EQ(listen(fd_, 0), 0);
    waiting_ = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(connect(waiting_, reinterpret_cast<sockaddr*>(&address), length), 0);
  }
  ~HeldPort() {
    if (waiting_ >= 0) close(waiting_);
    close(fd_);
  }
  uint16_t Port() const { return port_; }

 private:
  int fd_ = -1;
  int waiting_ = -1;
  uint16_t port_ = 0;
};

TEST_F(EthernetTransport, OpenConnectsAndHandshakesWithCommandOneWithoutPayload) {
  StartInstrument();
  ASSERT_EQ(OpenBus(bus, 0), kResultOk);
  auto commands = model().Commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].Id, 1);
  EXPECT_TRUE(commands[0].Payload.empty());
  EXPECT_EQ(model().Connections(), 1);
  // No data frame came: the 36 MiB receive area is not taken.
  EXPECT_FALSE(bus.Ethernet->HoldsReceiveArea());
}

TEST(EthernetHandshake, HandshakeStatusDecidesTheOpenResult) {
  struct Case {
    int32_t status;
    ResultCode open;
  };
  for (Case c : {Case{0, kResultOk}, Case{10062, kResultEthLinkLoop}, Case{10060, 10060},
                 Case{-21, kResultNoLink}, Case{5, kResultNoLink}}) {
    sim::InstrumentOptions options;
    options.Faults[1].Status = c.status;
    LoopbackInstrument link(test::RealTime(), options, false);
    EXPECT_EQ(OpenBus(link.bus, 0), c.open) << "handshake status " << c.status;
  }
}

TEST_F(EthernetTransport, DataFramesBeforeAReplyAreDroppedAndTheReplyIsRead) {
  sim::InstrumentOptions options;
  options.FramesBeforeReply = 2;
  options.Ident.Uid = 0x1122334455667788;
  options.Ident.McuVersion = 0x00373D;
  StartInstrument(options);
  ASSERT_EQ(OpenBus(bus, 0), kResultOk);
  DeviceInfo info;
  ASSERT_EQ(ReadDeviceInfo(bus, info), kResultOk);
  EXPECT_EQ(info.Uid, 0x1122334455667788u);
  EXPECT_EQ(info.McuVersion, 0x00373Du);
  // The next exchange is still in step with the instrument.
  uint8_t status = 0;
  EXPECT_EQ(ReadStatusByte(bus, status), kResultOk);
  EXPECT_EQ(status, 0x55);
  // The frames were received (into the area taken for them) and dropped.
  EXPECT_TRUE(bus.Ethernet->HoldsReceiveArea());
}

TEST_F(EthernetTransport, MissingLateOrShortReplyTimesOutAndTheConnectionIsGivenUp) {
  struct Case {
    const char* name;
    sim::CommandFault fault;
  };
  sim::CommandFault silent;
  silent.Silent = true;
  sim::CommandFault shortReply;
  shortReply.ShortReply = 100;
  sim::CommandFault flagOnly;
  flagOnly.ShortReply = 1;
  sim::CommandFault late;
  late.Late = kLate;
  for (const Case& c : {Case{"silent", silent}, Case{"100 bytes", shortReply},
                        Case{"flag byte only", flagOnly}, Case{"late", late}}) {
    SCOPED_TRACE(c.name);
    sim::InstrumentOptions options;
    options.Faults[21] = c.fault;
    test::ManualClock instrumentTime;  // the late reply leaves when the test says
    LoopbackInstrument link(instrumentTime, options, true);
    sim::InstrumentModel& model = link.model;
    test::RecordingPlatform& platform = link.platform;
    Bus& bus = link.bus;
    ASSERT_EQ(OpenBus(bus, 0), kResultOk);

    uint8_t status = 0;
    const auto start = platform.Now();
    EXPECT_EQ(ReadStatusByte(bus, status), kResultEthReplyTimeout);
    EXPECT_GE(platform.Now() - start, kTimeout);
    EXPECT_LE(platform.LongestWait(), ReplyBound(kTimeoutMs));
    EXPECT_EQ(bus.Ethernet->ReceivingReply(), c.fault.ShortReply.has_value());

    // The rest of that reply could still come and answer the next command:
    // the connection is closed without the close command, and every later
    // command fails at once (waiting for nothing) without reaching the
    // instrument, also once the late reply has gone out.
    instrumentTime.Advance(kLate);
    EXPECT_FALSE(bus.Ethernet->InStep());
    EXPECT_FALSE(bus.Ethernet->IsOpen());
    EXPECT_TRUE(test::Eventually([&] { return model.OpenConnections() == 0; }));
    DeviceInfo info;
    info.Uid = 0xFEED;
    const size_t deadlines = platform.DeadlinesAsked();
    EXPECT_EQ(ReadDeviceInfo(bus, info), kResultEthReplyTimeout);
    EXPECT_EQ(ReadStatusByte(bus, status), kResultEthReplyTimeout);
    EXPECT_EQ(platform.DeadlinesAsked(), deadlines);
    EXPECT_EQ(info.Uid, 0xFEEDu);  // nothing was read into it
    EXPECT_NE(CloseBus(bus), kResultOk);
    EXPECT_EQ(model.CommandIds(), (std::vector<int32_t>{1, 21}));

    // Connecting again (handshake included) puts the link back in step.
    ASSERT_EQ(OpenBus(bus, 0), kResultOk);
    EXPECT_EQ(ReadDeviceInfo(bus, info), kResultOk);
    EXPECT_EQ(info.Uid, sim::Identity{}.Uid);
    EXPECT_EQ(model.Connections(), 2);
    auto commands = model.Commands();
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(commands[2].Id, 1);
    EXPECT_EQ(commands[2].Connection, 2);
  }
}

TEST_F(EthernetTransport, LateHandshakeFailsTheOpenAndCloseSendsNothing) {
  sim::InstrumentOptions options;
  options.Faults[1].Late = kLate;
  test::ManualClock instrumentTime;
  StartInstrument(options, &instrumentTime);
  platform.RunFaster();
  EXPECT_EQ(OpenBus(bus, 0), kResultEthReplyTimeout);
  instrumentTime.Advance(kLate);
  EXPECT_FALSE(bus.Ethernet->InStep());
  EXPECT_NE(CloseBus(bus), kResultOk);
  DeviceInfo info;
  EXPECT_EQ(ReadDeviceInfo(bus, info), kResultEthReplyTimeout);
  EXPECT_EQ(model().CommandIds(), (std::vector<int32_t>{1}));
}

TEST_F(EthernetTransport, EndlessDataFramesEndIn10060WithinTheReplyBound) {
  // Frames every third of the timeout: no single read ever waits it out.
  sim::InstrumentOptions options;
  options.Faults[21].EndlessFrames = kTimeout / 3;
  test::FastClock instrumentTime;
  StartInstrument(options, &instrumentTime);
  platform.RunFaster();
  ASSERT_EQ(OpenBus(bus, 0), kResultOk);
  uint8_t status = 0;
  const auto start = platform.Now();
  EXPECT_EQ(ReadStatusByte(bus, status), kResultEthReplyTimeout);
  const milliseconds bound = ReplyBound(kTimeoutMs);
  EXPECT_EQ(bound, milliseconds(20000));
  EXPECT_GE(platform.Now() - start, bound);
  EXPECT_LE(platform.LongestWait(), bound);
  EXPECT_TRUE(bus.Ethernet->MetDataFrame());  // frames were coming all along
  EXPECT_FALSE(bus.Ethernet->InStep());
  EXPECT_TRUE(test::Eventually([&] { return model().OpenConnections() == 0; }));
}

// A reply that arrives in pieces is read whole when its last piece comes
// within the read's deadline, and given up like a late one otherwise.
TEST_F(EthernetTransport, ReplyInSmallPiecesIsReadWholeWithinItsDeadline) {
  struct Case {
    const char* name;
    sim::ReplyPieces pieces;
    ResultCode result;
  };
  const Case cases[] = {
      {"one byte at a time", {1, milliseconds(0)}, kResultOk},
      {"100 bytes at a time", {100, milliseconds(0)}, kResultOk},
      // Nine pieces over 1.6 s of the ten-second deadline.
      {"1000 bytes every fifth of a second", {1000, milliseconds(200)}, kResultOk},
      // The last of nine pieces would come 16 s after the first.
      {"1000 bytes every two seconds", {1000, milliseconds(2000)}, kResultEthReplyTimeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::InstrumentOptions options;
    options.Ident.Uid = 0x0102030405060708;
    options.Faults[5].Pieces = c.pieces;
    test::FastClock instrumentTime;
    LoopbackInstrument link(instrumentTime, options, true);
    Bus& bus = link.bus;
    ASSERT_EQ(OpenBus(bus, 0), kResultOk);
    DeviceInfo info;
    EXPECT_EQ(ReadDeviceInfo(bus, info), c.result);
    EXPECT_EQ(bus.Ethernet->InStep(), c.result == kResultOk);
    if (c.result != kResultOk) continue;
    EXPECT_EQ(info.Uid, 0x0102030405060708u);
    uint8_t status = 0;
    EXPECT_EQ(ReadStatusByte(bus, status), kResultOk);  // the next one is in step
    EXPECT_EQ(status, 0x55);
  }
}

TEST_F(EthernetTransport, SlowReaderCannotStretchALargeWritePastItsBound) {
  // Each 64 KiB piece is taken within the deadline, but the whole 8 MiB
  // would take over six minutes at this pace (the half of it that the
  // sockets' buffers may hold still over three).
  sim::InstrumentOptions options;
  options.SlowReader = sim::SlowReading{65536, milliseconds(3000)};
  test::FastClock instrumentTime;
  StartInstrument(options, &instrumentTime);
  platform.RunFaster();
  ASSERT_EQ(OpenBus(bus, 0), kResultOk);
  const std::vector<uint8_t> region(8u << 20, 0x5A);
  const milliseconds bound = WriteBound(sizeof(uint32_t) + region.size(), kTimeoutMs);
  EXPECT_EQ(bound, milliseconds(9 * kTimeoutMs));  // nine started MiB
  const auto start = platform.Now();
  EXPECT_EQ(bus.Link().EraseFlash(bus, region), kResultEthReplyTimeout);
  // The instrument kept taking pieces until the bound passed; no single
  // wait reached further than one piece's deadline.
  EXPECT_GE(platform.Now() - start, bound);
  EXPECT_LE(platform.LongestWait(), kTimeout);
  EXPECT_FALSE(bus.Ethernet->InStep());
  // The instrument never received the whole command.
  EXPECT_TRUE(test::Eventually([&] { return model().OpenConnections() == 0; }));
  EXPECT_EQ(model().CommandIds(), (std::vector<int32_t>{1}));
}

TEST_F(EthernetTransport, InstrumentThatStopsReadingFailsTheWriteAfterOnePiecesDeadline) {
  // It takes the first bytes of the command and then nothing for an hour.
  sim::InstrumentOptions options;
  options.SlowReader = sim::SlowReading{65536, std::chrono::hours(1)};
  test::ManualClock instrumentTime;
  StartInstrument(options, &instrumentTime);
  platform.RunFaster();
  ASSERT_EQ(OpenBus(bus, 0), kResultOk);
  const std::vector<uint8_t> region(8u << 20, 0xA5);
  const auto start = platform.Now();
  EXPECT_EQ(bus.Link().EraseFlash(bus, region), kResultEthReplyTimeout);
  // The piece that found no room waited its own deadline, not the whole
  // write's bound of nine deadlines.
  EXPECT_GE(platform.Now() - start, kTimeout);
  EXPECT_LE(platform.LongestWait(), kTimeout);
  EXPECT_EQ(bus.Ethernet->NetError, 995);  // the write was abandoned at its deadline
  EXPECT_FALSE(bus.Ethernet->InStep());
  // Each hour it reads again, until it finds the link gone.
  EXPECT_TRUE(test::Eventually([&] {
    instrumentTime.Advance(std::chrono::hours(1));
    return model().OpenConnections() == 0;
  }));
  EXPECT_EQ(model().CommandIds(), (std::vector<int32_t>{1}));
}

TEST_F(EthernetTransport, ConnectToAClosedPortFailsWith10054AndCloseReportsTheRefusal) {
  HeldPort closed(false);
  test::AimAtLoopback(bus, closed.Port(), kTimeoutMs);
  EXPECT_EQ(OpenBus(bus, 0), kResultEthConnectFailed);
  // Closing returns the last attempt's socket error (refused, not timed
  // out) and sends nothing.
  EXPECT_EQ(CloseBus(bus), 10061);
  EXPECT_EQ(CloseBus(bus), 10061);
}

TEST_F(EthernetTransport, UnansweredConnectGetsFiveAttemptsOfAFifthOfTheTimeoutEach) {
  HeldPort silent(true);
  platform.RunFaster();
  test::AimAtLoopback(bus, silent.Port(), kTimeoutMs);
  const auto start = platform.Now();
  EXPECT_EQ(OpenBus(bus, 0), kResultEthConnectFailed);
  EXPECT_EQ(platform.DeadlinesAsked(), 5u);
  EXPECT_LE(platform.LongestWait(), kTimeout / 5);
  EXPECT_GE(platform.Now() - start, kTimeout);
  EXPECT_EQ(CloseBus(bus), 995);  // the last attempt was abandoned at its deadline
}

TEST(EthernetClose, CloseSendsCommandTwoReturnsItsStatusAndEndsTheConnection) {
  for (int32_t status : {0, 7}) {
    sim::InstrumentOptions options;
    options.Faults[2].Status = status;
    LoopbackInstrument link(test::RealTime(), options, false);
    ASSERT_EQ(OpenBus(link.bus, 0), kResultOk);
    EXPECT_EQ(CloseBus(link.bus), status);
    EXPECT_EQ(link.model.CommandIds(), (std::vector<int32_t>{1, 2}));
    EXPECT_FALSE(link.bus.Ethernet->IsOpen());
    EXPECT_TRUE(test::Eventually([&] { return link.model.OpenConnections() == 0; }));
  }
}

TEST_F(EthernetTransport, CloseWithAPendingSocketErrorReturnsItWithoutSendingAnything) {
  sim::InstrumentOptions options;
  options.Faults[21].Silent = true;
  StartInstrument(options);
  platform.RunFaster();
  ASSERT_EQ(OpenBus(bus, 0), kResultOk);
  uint8_t status = 0;
  ASSERT_EQ(ReadStatusByte(bus, status), kResultEthReplyTimeout);
  const int32_t pending = bus.Ethernet->NetError;
  EXPECT_EQ(pending, 995);  // the abandoned read
  EXPECT_EQ(CloseBus(bus), pending);
  EXPECT_EQ(model().CommandIds(), (std::vector<int32_t>{1, 21}));
  EXPECT_FALSE(bus.Ethernet->IsOpen());  // closed when the reply was given up
}

TEST_F(EthernetTransport, ConnectionDroppedByTheInstrumentFailsTheWaitAtOnce) {
  sim::InstrumentOptions options;
  options.CloseAfterCommands = 1;  // only the handshake is answered
  StartInstrument(options);
  ASSERT_EQ(OpenBus(bus, 0), kResultOk);
  DeviceInfo info;
  EXPECT_EQ(ReadDeviceInfo(bus, info), kResultEthReplyTimeout);
  // It ended with the connection, not with its deadline.
  EXPECT_NE(bus.Ethernet->NetError, 0);
  EXPECT_NE(bus.Ethernet->NetError, 995);
  // A second command on the ended connection fails without waiting.
  const size_t deadlines = platform.DeadlinesAsked();
  EXPECT_EQ(ReadDeviceInfo(bus, info), kResultEthReplyTimeout);
  EXPECT_EQ(platform.DeadlinesAsked(), deadlines);
  EXPECT_NE(CloseBus(bus), kResultOk);
}

TEST_F(EthernetTransport, ReopeningReplacesTheConnection) {
  StartInstrument();
  ASSERT_EQ(OpenBus(bus, 0), kResultOk);
  ASSERT_EQ(CloseBus(bus), kResultOk);
  ASSERT_EQ(OpenBus(bus, 0), kResultOk);
  ASSERT_EQ(OpenBus(bus, 0), kResultOk);  // without closing: the old socket is released
  EXPECT_EQ(model().Connections(), 3);
  EXPECT_TRUE(test::Eventually([&] { return model().OpenConnections() == 1; }));
  EXPECT_EQ(CloseBus(bus), kResultOk);
}

TEST_F(EthernetTransport, InstrumentRestartingIntoIapRefusesConnectionsForAWhile) {
  sim::InstrumentOptions options;
  options.RefuseAfterRestart = milliseconds(1500);
  test::ManualClock instrumentTime;  // the restart ends when the test says
  StartInstrument(options, &instrumentTime);
  ASSERT_EQ(OpenBus(bus, 0), kResultOk);
  ASSERT_EQ(bus.Link().RestartIntoIap(bus, 0), kResultOk);
  // The connection in use stays up; new ones are refused until it is back.
  DeviceInfo info;
  EXPECT_EQ(ReadDeviceInfo(bus, info), kResultOk);
  Bus other(platform);
  test::AimAtLoopback(other, Port(), kTimeoutMs);
  EXPECT_EQ(OpenBus(other, 0), kResultEthConnectFailed);
  EXPECT_EQ(CloseBus(other), 10061);  // refused, not timed out
  EXPECT_EQ(model().Connections(), 1);
  instrumentTime.Advance(milliseconds(1500));
  EXPECT_TRUE(test::Eventually([&] { return OpenBus(other, 0) == kResultOk; }));
  EXPECT_EQ(model().Connections(), 2);
}

TEST_F(EthernetTransport, ManySequentialCommandsEachGetTheirOwnReply) {
  StartInstrument();
  ASSERT_EQ(OpenBus(bus, 0), kResultOk);
  constexpr int kBlocks = 2000;
  for (int i = 0; i < kBlocks; ++i) {
    const uint8_t data[2] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
    ASSERT_EQ(WriteFlashBlock(bus, data, static_cast<uint8_t>(i + 1), 2), kResultOk);
  }
  auto downloads = model().FlashDownloads();
  ASSERT_EQ(downloads.size(), 1u);
  ASSERT_EQ(downloads[0].Blocks.size(), static_cast<size_t>(kBlocks));
  for (int i = 0; i < kBlocks; ++i) {
    EXPECT_EQ(downloads[0].Blocks[i].Sequence, static_cast<uint8_t>(i + 1));
    EXPECT_EQ(downloads[0].Blocks[i].Data,
              (std::vector<uint8_t>{static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)}));
  }
  EXPECT_EQ(CloseBus(bus), kResultOk);
}

}  // namespace
}  // namespace vesk
