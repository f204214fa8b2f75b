#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "net/capture/pcapng_writer.h"
#include "net/capture/tcp_session.h"
#include "net/capture/wire_observer.h"

namespace vesk {

// Microseconds since 1970-01-01 00:00 UTC, the time base of capture files.
using CaptureClock = std::function<uint64_t()>;
uint64_t SystemClockMicroseconds();

// A flight recorder for the host's Ethernet traffic: every connection,
// write, read and datagram the observer is told about becomes packets in a
// pcapng file that Wireshark and tcpdump open, with real addresses, ports
// and timestamps and synthetic but consistent IP/TCP/UDP headers.
//
// Recording never changes the run: when the file cannot be created or a
// write fails, the capture keeps that first failure, stops writing, and
// the caller learns of it once, from Open or from Close (or Failure). Close
// also reports a capture that had to leave something out (a datagram too
// large for one IP packet; no memory to build packets) though it wrote the
// rest.
class PcapngCapture final : public WireObserver {
 public:
  explicit PcapngCapture(CaptureClock clock = SystemClockMicroseconds);
  ~PcapngCapture() override;

  // Creates the file; `application` names the recording program in it.
  std::error_code Open(const std::string& path, std::string_view application);
  // Ends open connections as the host would have seen them end (the host
  // closes), writes out and closes the file; the first failure, if any.
  std::error_code Close();
  std::error_code Failure() const;

  void OnConnect(const WireConnection& connection) noexcept override;
  void OnSend(const WireConnection& connection, std::span<const uint8_t> bytes) noexcept override;
  void OnReceive(const WireConnection& connection,
                 std::span<const uint8_t> bytes) noexcept override;
  void OnClose(const WireConnection& connection, WireSide closedBy) noexcept override;
  void OnDatagram(const WireEndpoint& from, const WireEndpoint& to,
                  std::span<const uint8_t> bytes) noexcept override;

 private:
  // The session of `connection`, opened (handshake written) when the
  // capture had not seen its connect.
  TcpSession& SessionOf(const WireConnection& connection, uint64_t timestampUs);
  TcpSession& StartSession(const WireConnection& connection, uint64_t timestampUs);
  TcpSession::PacketSink SinkAt(uint64_t timestampUs);
  void Record(const std::function<void()>& work) noexcept;

  mutable std::mutex mutex_;
  CaptureClock clock_;
  PcapngWriter writer_;
  std::vector<TcpSession> sessions_;  // open connections, few at a time
  uint32_t connectionCount_ = 0;
  uint16_t datagramIdentification_ = 0;
  // Something could not be recorded (the file itself is fine).
  std::error_code dropped_;
};

}  // namespace vesk
