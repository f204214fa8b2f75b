#include "net/ethernet_link.h"

#include <algorithm>
#include <asio.hpp>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>

#include <poll.h>

#include "common/byte_order.h"
#include "net/clock_timer.h"
#include "net/net_error.h"

namespace vesk {

namespace {

constexpr int kConnectAttempts = 5;
constexpr size_t kWritePieceSize = 65536;
// The instrument sends its replies in large bursts; a big receive buffer
// keeps the peer from stalling on a slow reader.
constexpr int kReceiveBufferSize = 33554432;

std::chrono::milliseconds Deadline(int32_t milliseconds) {
  return std::chrono::milliseconds(std::max<int32_t>(milliseconds, 0));
}

// An end of the connection as the observer names it.
WireEndpoint WireEndpointOf(const asio::ip::tcp::endpoint& endpoint) {
  WireEndpoint wire;
  wire.Port = endpoint.port();
  if (endpoint.address().is_v4()) {
    const auto bytes = endpoint.address().to_v4().to_bytes();
    std::copy(bytes.begin(), bytes.end(), wire.Address.begin());
  } else {
    wire.IsIpv6 = true;
    const auto bytes = endpoint.address().to_v6().to_bytes();
    std::copy(bytes.begin(), bytes.end(), wire.Address.begin());
  }
  return wire;
}

}  // namespace

std::chrono::milliseconds ReplyBound(int32_t netTimeoutMs) {
  return Deadline(netTimeoutMs) * kReplyBoundTimeouts;
}

std::chrono::milliseconds WriteBound(size_t size, int32_t deadlineMs) {
  const uint64_t started = (uint64_t{size} + kWriteBytesPerDeadline - 1) / kWriteBytesPerDeadline;
  return Deadline(deadlineMs) * static_cast<int64_t>(std::max<uint64_t>(started, 1));
}

struct EthernetLink::Io {
  explicit Io(Clock& clock) : timer(context, clock) {}

  asio::io_context context;
  ClockTimer timer;
  asio::ip::tcp::socket socket{context};

  struct Outcome {
    asio::error_code error;
    size_t bytes = 0;
  };

  // Starts one socket operation and runs the context until it has completed
  // or `deadline` has passed on the link's clock; in the latter case the
  // operation is cancelled and its completion collected, so nothing is left
  // pending on the socket.
  template <typename Start>
  Outcome RunWithDeadline(Start start, std::chrono::milliseconds deadline) {
    Outcome outcome;
    bool done = false;
    timer.AsyncWaitFor(deadline, [&](const asio::error_code& error) {
      if (!error && !done) {
        asio::error_code ignored;
        socket.cancel(ignored);
      }
    });
    start([&](const asio::error_code& error, size_t bytes) {
      outcome.error = error;
      outcome.bytes = bytes;
      done = true;
      timer.Cancel();
    });
    context.restart();
    context.run();
    return outcome;
  }

  // Moves bytes with `step` (one non-blocking read_some or write_some that
  // returns true once everything is moved) until it is done, the socket
  // fails, or `until` has passed. Each command costs four such transfers,
  // so the data is moved straight away whenever the socket is ready and the
  // thread sleeps in poll() only while it is not: no timer is armed and no
  // event loop is run per transfer. A deadline that passes reports the
  // transfer as cancelled, as an abandoned asynchronous operation would be.
  template <typename Step>
  asio::error_code Transfer(Step step, short readiness, Clock& clock, Clock::TimePoint until) {
    asio::error_code error;
    if (!socket.non_blocking()) {  // set once per connection: it costs a system call
      socket.non_blocking(true, error);
      if (error) return error;
    }
    for (;;) {
      error.clear();
      if (step(error) && !error) return {};
      if (error && error != asio::error::would_block && error != asio::error::try_again &&
          error != asio::error::interrupted) {
        return error;
      }
      if (!error) continue;  // partial progress: try again at once
      // Poll in whole milliseconds rounded up, and look at the clock again
      // after each wake-up, so the deadline is never cut short.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(clock.RealWaitUntil(until));
      if (left.count() <= 0) return asio::error::operation_aborted;
      pollfd ready{socket.native_handle(), readiness, 0};
      int polled = ::poll(&ready, 1, static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)));
      if (polled < 0 && errno != EINTR) return asio::error_code(errno, asio::system_category());
    }
  }
};

EthernetLink::EthernetLink(Clock& clock) : clock_(clock), io_(std::make_unique<Io>(clock)) {}

EthernetLink::~EthernetLink() { ReportClose(WireSide::Client); }

void EthernetLink::ReportClose(WireSide closedBy) {
  if (Observer == nullptr || !observed_) return;
  Observer->OnClose(*observed_, closedBy);
  observed_.reset();
}

bool EthernetLink::IsOpen() const { return io_->socket.is_open(); }

bool EthernetLink::RefusedOutOfStep() {
  if (inStep_) return false;
  if (NetError == 0) NetError = NetErrorCode(asio::error::not_connected);
  return true;
}

void EthernetLink::AbandonReply() {
  if (NetError == 0) NetError = NetErrorCode(asio::error::timed_out);
  inStep_ = false;
  // Reset rather than shut down: nothing more of a half-written command
  // reaches the instrument, and it learns at once that the connection is
  // gone instead of waiting for the rest of the command.
  asio::error_code ignored;
  io_->socket.set_option(asio::socket_base::linger(true, 0), ignored);
  io_->socket.close(ignored);
  ReportClose(WireSide::Client);
}

size_t EthernetLink::ReadBefore(uint8_t* buffer, size_t count, TimePoint until) {
  size_t received = 0;
  asio::error_code error = io_->Transfer(
      [&](asio::error_code& step) {
        received += io_->socket.read_some(asio::buffer(buffer + received, count - received), step);
        return received == count;
      },
      POLLIN, clock_, until);
  NetError = NetErrorCode(error);
  if (Observer != nullptr && observed_) {
    if (received != 0) Observer->OnReceive(*observed_, std::span(buffer, received));
    // The instrument closed the connection (or reset it) before all came.
    if (error == asio::error::eof || error == asio::error::connection_reset) {
      ReportClose(WireSide::Server);
    }
  }
  return received;
}

size_t EthernetLink::ReadExactly(uint8_t* buffer, size_t count, int32_t deadlineMs) {
  if (RefusedOutOfStep()) return 0;
  const size_t received = ReadBefore(buffer, count, clock_.Now() + Deadline(deadlineMs));
  if (received != count || NetError != 0) AbandonReply();
  return received;
}

size_t EthernetLink::ReadUntilDeadline(uint8_t* buffer, size_t count, int32_t deadlineMs) {
  if (RefusedOutOfStep()) return 0;
  const size_t received = ReadBefore(buffer, count, clock_.Now() + Deadline(deadlineMs));
  if (NetError == NetErrorCode(asio::error::operation_aborted)) {
    NetError = 0;  // only the deadline passed: the rest of the reply may still come
  } else if (NetError != 0) {
    AbandonReply();
  }
  return received;
}

void EthernetLink::Write(std::span<const uint8_t> bytes, int32_t deadlineMs) {
  if (RefusedOutOfStep()) return;
  NetError = 0;
  const TimePoint start = clock_.Now();
  const TimePoint whole = start + WriteBound(bytes.size(), deadlineMs);
  for (size_t sent = 0; sent < bytes.size();) {
    const size_t piece = std::min(kWritePieceSize, bytes.size() - sent);
    const TimePoint pieceStart = sent == 0 ? start : clock_.Now();
    size_t written = 0;
    asio::error_code error = io_->Transfer(
        [&](asio::error_code& step) {
          written += io_->socket.write_some(
              asio::buffer(bytes.data() + sent + written, piece - written), step);
          return written == piece;
        },
        POLLOUT, clock_, std::min(pieceStart + Deadline(deadlineMs), whole));
    NetError = NetErrorCode(error);
    sent += written;
    if (NetError != 0) {
      if (Observer != nullptr && observed_ && sent != 0) {
        Observer->OnSend(*observed_, bytes.first(sent));
      }
      AbandonReply();  // the instrument holds part of a command
      return;
    }
  }
  if (Observer != nullptr && observed_ && !bytes.empty()) Observer->OnSend(*observed_, bytes);
}

void EthernetLink::WriteCommandId(int32_t deadlineMs) {
  std::array<uint8_t, kEthCommandIdSize> id{};
  PutLe32(id.data(), static_cast<uint32_t>(CommandId));
  Write(id, deadlineMs);
}

void EthernetLink::SetDataFrames(uint32_t payloadSize) { frameSize_ = payloadSize; }

ResultCode EthernetLink::WaitReply(EthReply& reply, int32_t netTimeoutMs) {
  reply.Arrived = false;
  inFrame_ = false;
  if (RefusedOutOfStep()) return kResultEthReplyTimeout;
  // Each piece must arrive within the timeout, and the whole reply within
  // its bound, however many frames the instrument sends first.
  const TimePoint start = clock_.Now();
  const TimePoint bound = start + ReplyBound(netTimeoutMs);
  bool first = true;
  auto read = [&](uint8_t* buffer, size_t count) {
    const TimePoint readStart = first ? start : clock_.Now();
    first = false;
    const size_t received =
        ReadBefore(buffer, count, std::min(readStart + Deadline(netTimeoutMs), bound));
    if (received == count && NetError == 0) return true;
    AbandonReply();
    return false;
  };
  uint8_t flag = 0;
  if (!read(&flag, kEthFlagSize)) return kResultEthReplyTimeout;
  receiving_ = true;
  while (flag != 0) {
    inFrame_ = true;
    const size_t frameLength = kEthFrameFixedSize + frameSize_;
    // A frame beyond the receive area's bound, or one arriving when the
    // area cannot be taken, cannot be received.
    if (frameLength > kEthReceiveAreaSize ||
        (frames_.Size() == 0 && !frames_.Reset(kEthReceiveAreaSize))) {
      AbandonReply();
      return kResultEthReplyTimeout;
    }
    if (!read(frames_.Data(), frameLength)) return kResultEthReplyTimeout;  // dropped
    if (!read(&flag, kEthFlagSize)) return kResultEthReplyTimeout;
    receiving_ = true;
  }
  if (!read(reply.Bytes.data(), kEthReplySize)) return kResultEthReplyTimeout;
  receiving_ = false;
  reply.Arrived = true;
  return kResultOk;
}

ResultCode EthernetLink::SendCommand(int32_t identifier, std::span<const uint8_t> payload,
                                     EthReply& reply, int32_t netTimeoutMs) {
  CommandId = identifier;
  reply = EthReply{};
  // A failed write is not reported on its own: the reply wait then fails at
  // once, the connection being out of step.
  WriteCommandId(netTimeoutMs);
  if (!payload.empty()) Write(payload, netTimeoutMs);
  ResultCode waited = WaitReply(reply, netTimeoutMs);
  if (waited != kResultOk) return waited;
  return reply.Status();
}

ResultCode EthernetLink::ConnectBus(const EthernetEndpoint& endpoint, int32_t netTimeoutMs) {
  frames_.Reset(0);  // taken again by the first data frame of this connection
  CommandId = static_cast<int32_t>(EthCommand::Handshake);

  asio::ip::tcp::endpoint remote;
  if (!endpoint.IsIpv6) {
    asio::ip::address_v4::bytes_type v4;
    std::copy_n(endpoint.Address.begin(), v4.size(), v4.begin());
    remote = asio::ip::tcp::endpoint(asio::ip::address_v4(v4), endpoint.Port);
  } else {
    asio::ip::address_v6::bytes_type v6;
    std::copy_n(endpoint.Address.begin(), v6.size(), v6.begin());
    remote = asio::ip::tcp::endpoint(asio::ip::address_v6(v6), endpoint.Port);
  }

  // Each attempt gets a fifth of the timeout, rounded up.
  const auto attemptDeadline = Deadline(
      static_cast<int32_t>(std::ceil(static_cast<float>(netTimeoutMs) / kConnectAttempts)));
  inStep_ = false;
  ReportClose(WireSide::Client);  // the new socket ends the old connection
  io_->socket = asio::ip::tcp::socket(io_->context);
  bool connected = false;
  for (int attempt = 0; attempt < kConnectAttempts && !connected; ++attempt) {
    asio::error_code ignored;
    io_->socket.close(ignored);  // a failed attempt leaves the socket unusable
    Io::Outcome outcome = io_->RunWithDeadline(
        [&](auto handler) {
          io_->socket.async_connect(
              remote, [handler = std::move(handler)](const asio::error_code& error) mutable {
                handler(error, 0);
              });
        },
        attemptDeadline);
    NetError = NetErrorCode(outcome.error);
    connected = NetError == 0;
  }
  if (!connected) return kResultEthConnectFailed;

  asio::error_code optionError;
  io_->socket.set_option(asio::socket_base::receive_buffer_size(kReceiveBufferSize), optionError);
  if (!optionError) io_->socket.set_option(asio::ip::tcp::no_delay(true), optionError);
  if (optionError) {
    NetError = NetErrorCode(optionError);
    ShutdownAndClose();
    return kResultEthConnectFailed;
  }

  if (Observer != nullptr) {
    asio::error_code local, remoteError;
    const auto localEnd = io_->socket.local_endpoint(local);
    const auto remoteEnd = io_->socket.remote_endpoint(remoteError);
    if (!local && !remoteError) {
      observed_ = WireConnection{WireEndpointOf(localEnd), WireEndpointOf(remoteEnd)};
      Observer->OnConnect(*observed_);
    }
  }

  inStep_ = true;
  WriteCommandId(netTimeoutMs);
  EthReply reply;
  ResultCode waited = WaitReply(reply, netTimeoutMs);
  if (waited != kResultOk) return waited;
  return reply.Status();
}

ResultCode EthernetLink::Close(int32_t netTimeoutMs) {
  if (NetError != 0) return NetError;
  CommandId = static_cast<int32_t>(EthCommand::Close);
  WriteCommandId(netTimeoutMs);
  if (NetError != 0) return NetError;
  EthReply reply;
  ResultCode result = WaitReply(reply, netTimeoutMs);
  if (result == kResultOk) result = reply.Status();
  ShutdownAndClose();
  return result;
}

void EthernetLink::ShutdownAndClose() {
  inStep_ = false;
  asio::error_code ignored;
  io_->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  io_->socket.close(ignored);
  ReportClose(WireSide::Client);
}

}  // namespace vesk
