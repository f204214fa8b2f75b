#include "net/capture/pcapng_capture.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "net/capture/ip_packet.h"

namespace vesk {

namespace {

// The name the capture gives its one interface.
constexpr std::string_view kInterfaceName = "vesk host";

}  // namespace

uint64_t SystemClockMicroseconds() {
  using std::chrono::duration_cast;
  using std::chrono::microseconds;
  using std::chrono::system_clock;
  return static_cast<uint64_t>(
      duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

PcapngCapture::PcapngCapture(CaptureClock clock) : clock_(std::move(clock)) {}

PcapngCapture::~PcapngCapture() { Close(); }

std::error_code PcapngCapture::Open(const std::string& path, std::string_view application) {
  std::lock_guard lock(mutex_);
  sessions_.clear();
  connectionCount_ = 0;
  dropped_.clear();
  return writer_.Open(path, application, kInterfaceName);
}

std::error_code PcapngCapture::Close() {
  std::lock_guard lock(mutex_);
  if (!writer_.IsOpen()) return writer_.Failure();
  try {
    const uint64_t now = clock_();
    for (TcpSession& session : sessions_) session.Close(WireSide::Client, SinkAt(now));
  } catch (const std::bad_alloc&) {
    // The file then ends without those FIN exchanges; it is still readable.
    if (!dropped_) dropped_ = std::make_error_code(std::errc::not_enough_memory);
  }
  sessions_.clear();
  std::error_code failure = writer_.Close();
  return failure ? failure : dropped_;
}

std::error_code PcapngCapture::Failure() const {
  std::lock_guard lock(mutex_);
  return writer_.Failure() ? writer_.Failure() : dropped_;
}

void PcapngCapture::OnConnect(const WireConnection& connection) noexcept {
  Record([&] { StartSession(connection, clock_()); });
}

void PcapngCapture::OnSend(const WireConnection& connection,
                           std::span<const uint8_t> bytes) noexcept {
  Record([&] {
    const uint64_t now = clock_();
    SessionOf(connection, now).Transfer(WireSide::Client, bytes, SinkAt(now));
  });
}

void PcapngCapture::OnReceive(const WireConnection& connection,
                              std::span<const uint8_t> bytes) noexcept {
  Record([&] {
    const uint64_t now = clock_();
    SessionOf(connection, now).Transfer(WireSide::Server, bytes, SinkAt(now));
  });
}

void PcapngCapture::OnClose(const WireConnection& connection, WireSide closedBy) noexcept {
  Record([&] {
    auto it = std::find_if(sessions_.begin(), sessions_.end(), [&](const TcpSession& session) {
      return session.Connection() == connection;
    });
    if (it == sessions_.end()) return;  // never seen open: nothing crossed the wire
    it->Close(closedBy, SinkAt(clock_()));
    sessions_.erase(it);
  });
}

void PcapngCapture::OnDatagram(const WireEndpoint& from, const WireEndpoint& to,
                               std::span<const uint8_t> bytes) noexcept {
  Record([&] { SinkAt(clock_())(BuildUdpPacket(from, to, datagramIdentification_++, bytes)); });
}

TcpSession& PcapngCapture::SessionOf(const WireConnection& connection, uint64_t timestampUs) {
  auto it = std::find_if(sessions_.begin(), sessions_.end(), [&](const TcpSession& session) {
    return session.Connection() == connection;
  });
  if (it != sessions_.end()) return *it;
  return StartSession(connection, timestampUs);
}

TcpSession& PcapngCapture::StartSession(const WireConnection& connection, uint64_t timestampUs) {
  // A connect on the ends of a connection still open: the old one is over.
  auto it = std::find_if(sessions_.begin(), sessions_.end(), [&](const TcpSession& session) {
    return session.Connection() == connection;
  });
  if (it != sessions_.end()) {
    it->Close(WireSide::Client, SinkAt(timestampUs));
    sessions_.erase(it);
  }
  TcpSession& session = sessions_.emplace_back(connection, connectionCount_++);
  session.Open(SinkAt(timestampUs));
  return session;
}

TcpSession::PacketSink PcapngCapture::SinkAt(uint64_t timestampUs) {
  return [this, timestampUs](std::span<const uint8_t> packet) {
    // An empty packet: what happened cannot be carried by one IP packet
    // (mixed IPv4 and IPv6 ends, or a datagram over 65507 bytes). The rest
    // is still recorded; the capture reports itself incomplete.
    if (packet.empty()) {
      if (!dropped_) dropped_ = std::make_error_code(std::errc::message_size);
      return;
    }
    writer_.WritePacket(timestampUs, packet);
  };
}

void PcapngCapture::Record(const std::function<void()>& work) noexcept {
  std::lock_guard lock(mutex_);
  if (!writer_.IsOpen() || writer_.Failure()) return;
  try {
    work();
  } catch (const std::bad_alloc&) {
    // Out of memory while building packets: the run goes on without them.
    if (!dropped_) dropped_ = std::make_error_code(std::errc::not_enough_memory);
  }
}

}  // namespace vesk
