#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/clock.h"
#include "common/result_code.h"
#include "net/capture/wire_observer.h"
#include "net/eth_reply.h"
#include "net/eth_wire.h"
#include "net/receive_area.h"

namespace vesk {

// Where an Ethernet instrument listens: an IPv4 address in the first four
// bytes of Address (network order) unless IsIpv6, then all sixteen.
struct EthernetEndpoint {
  bool IsIpv6 = false;
  std::array<uint8_t, 16> Address{};
  uint16_t Port = 0;
};

// How long the waits on an instrument may take in all.
//
// A reply, however many data frames come before it, must be complete within
// twice the network timeout: like every read of it, it must begin within one
// timeout, and the second is its margin to finish. The frames carry no
// payload in this system (517 bytes each) and the reply is 8191 bytes, which
// any working link moves in milliseconds; the margin is for an instrument
// that pauses between frames, not for one that sends frames without end.
inline constexpr int kReplyBoundTimeouts = 2;
std::chrono::milliseconds ReplyBound(int32_t netTimeoutMs);

// A write must be taken by the instrument at no less than one MiB per write
// deadline: it may last one deadline per started MiB, and at least one. At
// 100 Mbit/s a MiB needs under a tenth of a second, so an instrument that
// stores what it receives has ample room, while one that reads a few bytes
// now and then cannot stretch a large package without end (the server
// package's 5-second deadline gives a 64 MiB package at most 320 s).
inline constexpr size_t kWriteBytesPerDeadline = size_t{1} << 20;
std::chrono::milliseconds WriteBound(size_t size, int32_t deadlineMs);

// The TCP connection to one Ethernet instrument and its framing state. Every
// operation blocks the calling thread, running the link's own I/O context
// until the operation completes or its deadline passes. One command is in
// flight at a time.
//
// Replies carry no command number: a reply is the answer of the command just
// written only while every earlier reply was read whole. Once a reply is
// given up (its deadline or bound passed, it came up short, the connection
// failed, or a command could not be written whole) the rest of it may still
// come and would be read as the answer of the next command. The connection
// is then out of step: it is reset at once, without the close command, and
// every later command on this link fails with 10060 without sending anything
// until ConnectBus connects again.
//
// Every deadline is a point on the clock the link is made with (the Bus's
// platform): the link blocks in the kernel only for as long as that clock
// says may pass, then looks at the clock again.
class EthernetLink {
 public:
  explicit EthernetLink(Clock& clock);
  ~EthernetLink();
  EthernetLink(const EthernetLink&) = delete;
  EthernetLink& operator=(const EthernetLink&) = delete;

  // The outcome of the last connect, write or read as a socket error number
  // (see NetErrorCode); 0 when it succeeded. Closing refuses to talk to the
  // instrument while it is not 0.
  int32_t NetError = 0;
  // The command being sent; its four bytes are the first thing written.
  int32_t CommandId = 0;
  // Sees every connection, write, read and close of this link (--capture);
  // none by default. Set before the first connect.
  WireObserver* Observer = nullptr;

  // What the last reply wait went through, for a caller that must tell a
  // reply given up part-way from one that never began. ReceivingReply: from
  // the first flag byte until the reply has been read whole (a reply given
  // up part-way leaves it true). MetDataFrame: a data frame came before the
  // reply (cleared as the next wait starts).
  bool ReceivingReply() const { return receiving_; }
  bool MetDataFrame() const { return inFrame_; }

  // The data frames' layout: `payloadSize` bytes after each frame's tag and
  // header (the instruments this program updates send none). No command of
  // this program uses a frame's contents: every frame is read and dropped.
  void SetDataFrames(uint32_t payloadSize);

  // True once a data frame has been received on this connection: the 36 MiB
  // receive area is taken only then, and given back at the next connect.
  bool HoldsReceiveArea() const { return frames_.Size() != 0; }

  // Connects afresh (a new socket replaces any previous one): up to five
  // attempts, each bounded by a fifth of netTimeoutMs, then the handshake.
  // 0 or the handshake's status word; 10054 after five failed attempts;
  // 10060 when the handshake reply does not arrive. The new connection is in
  // step from the handshake on.
  ResultCode ConnectBus(const EthernetEndpoint& endpoint, int32_t netTimeoutMs);

  // Writes the command identifier, then the payload (when not empty), and
  // waits for the reply. The transport's failure code, or the reply's status
  // word when the reply arrived (reply.Arrived). On a link out of step:
  // 10060 at once, with nothing sent.
  ResultCode SendCommand(int32_t identifier, std::span<const uint8_t> payload, EthReply& reply,
                         int32_t netTimeoutMs);

  // Reads the flag bytes, any data frames and the reply: each read within
  // netTimeoutMs, the whole within ReplyBound(netTimeoutMs). 0, or 10060
  // when any piece did not arrive in time (the reply is then given up).
  ResultCode WaitReply(EthReply& reply, int32_t netTimeoutMs);

  // Reads exactly `count` bytes within `deadlineMs`. Returns the number of
  // bytes received; the read succeeded only when NetError is 0 and all
  // `count` bytes arrived. A read that fails gives the reply up
  // (AbandonReply); on a link out of step it fails at once.
  size_t ReadExactly(uint8_t* buffer, size_t count, int32_t deadlineMs);

  // Reads into `buffer` until `count` bytes have arrived or `deadlineMs` has
  // passed; returns how many arrived. Unlike ReadExactly, a deadline that
  // passes keeps the connection in step, for a caller that goes on waiting
  // for the rest of the same reply (and gives it up with AbandonReply when
  // it stops waiting); any other failure gives the reply up.
  size_t ReadUntilDeadline(uint8_t* buffer, size_t count, int32_t deadlineMs);

  // Writes CommandId's four bytes, then writes `bytes`; each write sends all
  // its bytes in pieces of at most 64 KiB, each piece accepted by the peer
  // within `deadlineMs` and the whole within WriteBound(size, deadlineMs).
  // A failure is recorded in NetError only, and leaves the connection out of
  // step (the instrument holds part of a command); on a link out of step
  // nothing is written.
  void WriteCommandId(int32_t deadlineMs);
  void Write(std::span<const uint8_t> bytes, int32_t deadlineMs);

  // Gives up the reply being waited for: the connection is reset (closed at
  // once, without the close command, dropping anything not yet sent) and the
  // link is out of step until the next ConnectBus. NetError keeps the
  // failure (the timed-out code when none was recorded).
  void AbandonReply();

  // True from a connect until the connection is closed or falls out of step.
  bool InStep() const { return inStep_; }

  // The closing exchange: with a pending NetError nothing is sent and
  // NetError is the result; otherwise the close command goes out, a write
  // failure ends there with NetError, else the reply is awaited, the socket
  // shut down and closed, and the result is the reply's status word (or
  // 10060).
  ResultCode Close(int32_t netTimeoutMs);

  // Shuts the connection down in both directions and closes the socket.
  // Harmless when the socket is not open.
  void ShutdownAndClose();

  bool IsOpen() const;

 private:
  using TimePoint = Clock::TimePoint;

  bool receiving_ = false;
  bool inFrame_ = false;
  uint32_t frameSize_ = 0;  // payload length of a data frame
  // Where data frames are received: empty from each connect until the first
  // frame arrives, then kEthReceiveAreaSize bytes, the bound of any frame.
  ReceiveArea frames_;

  // One read of up to `count` bytes that ends when all arrived, the socket
  // fails or `until` passes; NetError is set, nothing is given up.
  size_t ReadBefore(uint8_t* buffer, size_t count, TimePoint until);
  // Fails an operation on a link out of step: NetError keeps its failure
  // (not connected when none was recorded). False when the link is in step.
  bool RefusedOutOfStep();

  // Tells the observer that the connection it was told of has ended.
  void ReportClose(WireSide closedBy);

  struct Io;
  Clock& clock_;
  std::unique_ptr<Io> io_;
  bool inStep_ = false;
  // The connection the observer was told of, while it is open.
  std::optional<WireConnection> observed_;
};

}  // namespace vesk
