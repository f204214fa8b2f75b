/*
 * Plays the instrument's TCP side of a recorded session against a live host. ReadCaptureFile
 * streams a compressed or plain capture into a recording. Listen must come before Play, because
 * Play accepts on listener_. Play walks the events in order. A Connect accepts a connection. A
 * Send reads what the host sends and compares it byte by byte with the record. A Receive sends
 * back the recorded reply. A Close checks that the host closed when the record says it did. Each
 * wait is bounded by the recorded gap plus Patience, and the first mismatch, timeout or stop ends
 * the replay with a message and closes every socket.
 */
#include "sim/capture_replay.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <istream>
#include <thread>
#include <vector>

namespace vesk::sim {

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks whether the replay was stopped.
constexpr std::chrono::milliseconds kStopCheck{100};
// The command identifier is the first four bytes of every request.
constexpr size_t kCommandIdBytes = 4;

// Formats one byte as, for example, "0x0a". Eight characters leave room for the terminator.
std::string Hex(uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", byte);
  return text;
}

// What the replay knows of one recorded connection while it plays it.
struct Played {
  // -1 before the connection is accepted and after it is closed.
  int Socket = -1;
  size_t Commands = 0;           // requests begun on it
  bool InRequest = false;        // the last event was a part of a request
  std::vector<uint8_t> Request;  // the recorded bytes of the request so far

  void Close() {
    if (Socket >= 0) ::close(Socket);
    Socket = -1;
  }
};

// Clamps timestamps that run backwards to zero. For example, from 5000 to 3000 gives 0 µs rather
// than a wrapped unsigned difference.
std::chrono::microseconds RecordedGap(uint64_t fromUs, uint64_t toUs) {
  return std::chrono::microseconds(toUs > fromUs ? toUs - fromUs : 0);
}

// A gzip-compressed (or plain) file as a stream, read a piece at a time:
// a full update's capture holds over a hundred megabytes of replies.
class GzipInput : public std::streambuf {
 public:
  explicit GzipInput(gzFile file) : file_(file) {}
  bool Damaged() const { return damaged_; }

 protected:
  // Refills the buffer with up to 64 KiB. A result of 0 is a clean end and a negative one marks
  // the data damaged. The first byte is returned without being consumed, because the get area
  // starts at it.
  int_type underflow() override {
    const int got = gzread(file_, piece_.data(), static_cast<unsigned>(piece_.size()));
    if (got <= 0) {
      damaged_ = got < 0;
      return traits_type::eof();
    }
    setg(piece_.data(), piece_.data(), piece_.data() + got);
    return traits_type::to_int_type(piece_[0]);
  }

 private:
  gzFile file_;
  std::array<char, 1 << 16> piece_{};
  bool damaged_ = false;
};

}  // namespace

bool ReadCaptureFile(const std::string& path, WireRecording& recording, std::string& why) {
  // gzread hands plain files through unchanged.
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) {
    why = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  GzipInput buffer(file);
  std::istream input(&buffer);
  // Damage is checked before the parse result, so a read cut short by corrupt compression is
  // reported as damage and not as a parse error.
  const bool read = ReadWireRecording(input, recording, why);
  const bool damaged = buffer.Damaged();
  gzclose(file);
  if (damaged) {
    why = "cannot read " + path + ": damaged compressed data";
    return false;
  }
  if (!read) {
    why = path + ": " + why;
    return false;
  }
  return true;
}

CaptureReplay::CaptureReplay(const WireRecording& recording, ReplayOptions options)
    : recording_(recording), options_(options) {}

CaptureReplay::~CaptureReplay() {
  if (listener_ >= 0) ::close(listener_);
}

// AI_NUMERICHOST means no name lookup takes place, and only the first result is used. A why of
// null is allowed and just gets no reason.
bool CaptureReplay::Listen(const std::string& address, uint16_t port, std::string* why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (int error = getaddrinfo(address.c_str(), service.c_str(), &hints, &found); error != 0) {
    if (why != nullptr) *why = gai_strerror(error);
    return false;
  }
  int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  bool ok = fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) == 0 &&
            ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, 16) == 0;
  freeaddrinfo(found);
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  // Reads back the bound address so that port_ holds the real port even when 0 was requested.
  ok = ok && ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0;
  if (!ok) {
    if (why != nullptr) *why = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                            : reinterpret_cast<sockaddr_in&>(bound).sin_port);
  listener_ = fd;
  return true;
}

ReplayOutcome CaptureReplay::Play() {
  ReplayOutcome outcome;
  // One entry per recorded connection, indexed by event.Connection.
  std::vector<Played> played(recording_.Connections.size());
  // The replay is over: its connections end and new ones are refused.
  auto closeAll = [&] {
    for (Played& connection : played) connection.Close();
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
  };

  // Waits until `fd` can be read or `until` has passed; false when it has
  // passed or the replay was stopped.
  auto readable = [&](int fd, Clock::time_point until) {
    while (!stop_) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) return false;
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(std::min(left, kStopCheck).count())) > 0) {
        return true;
      }
    }
    return false;
  };
  auto fail = [&](std::string message) {
    outcome.Message = std::move(message);
    closeAll();
    return outcome;
  };
  // Rounds up for messages. For example, a 1.2 s gap plus 2 s of patience prints "4".
  auto seconds = [&](std::chrono::microseconds gap) {
    return std::to_string(std::chrono::ceil<std::chrono::seconds>(gap + options_.Patience).count());
  };

  // Starting from the first event's timestamp makes the first gap zero.
  uint64_t previousUs = recording_.Events.empty() ? 0 : recording_.Events.front().TimestampUs;
  Clock::time_point previousDone = Clock::now();
  for (const WireEvent& event : recording_.Events) {
    if (stop_) return fail("Replay stopped");
    // The gap is measured from the last event that was not a datagram. Datagrams leave previousUs
    // untouched, so their time counts toward the next TCP event.
    const std::chrono::microseconds gap = RecordedGap(previousUs, event.TimestampUs);
    const Clock::time_point until = Clock::now() + gap + options_.Patience;
    if (event.Kind == WireEventKind::Datagram) continue;  // the instrument's TCP side only
    previousUs = event.TimestampUs;
    Played& connection = played[event.Connection];
    const std::string where = "connection " + std::to_string(event.Connection + 1);

    switch (event.Kind) {
      case WireEventKind::Connect: {
        // The listener becomes readable when a connection is waiting.
        if (!readable(listener_, until)) {
          return fail("Replay incomplete: the host did not open " + where + " within " +
                      seconds(gap) + " s");
        }
        connection.Socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection.Socket < 0)
          return fail(std::string("Replay failed: ") + std::strerror(errno));
        int yes = 1;
        ::setsockopt(connection.Socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        ++outcome.Connections;
        break;
      }
      case WireEventKind::Send: {
        // The first Send after a reply or close begins a new command. Further Sends append to it,
        // so mismatch offsets count from the start of the request.
        if (!connection.InRequest) {
          connection.InRequest = true;
          ++connection.Commands;
          connection.Request.clear();
        }
        const size_t start = connection.Request.size();
        connection.Request.insert(connection.Request.end(), event.Bytes.begin(), event.Bytes.end());
        auto mismatch = [&](size_t offset, const std::string& received) {
          std::string id = "?";
          // The identifier is read little-endian and shown as signed. For example, 01 00 00 00
          // gives 1 and FF FF FF FF gives -1.
          if (connection.Request.size() >= kCommandIdBytes) {
            const uint8_t* b = connection.Request.data();
            id = std::to_string(static_cast<int32_t>(b[0] | b[1] << 8 | b[2] << 16 |
                                                     static_cast<uint32_t>(b[3]) << 24));
          }
          return fail("Replay mismatch on " + where + ", command " +
                      std::to_string(connection.Commands) + " (id " + id + "), byte " +
                      std::to_string(offset) + ": recorded " + Hex(connection.Request[offset]) +
                      ", received " + received);
        };
        // Each recv asks for no more than the bytes left in this event, so it never consumes bytes
        // that belong to the next event.
        std::vector<uint8_t> buffer(std::min<size_t>(event.Bytes.size(), 1 << 16));
        for (size_t k = 0; k < event.Bytes.size();) {
          if (!readable(connection.Socket, until)) {
            return mismatch(start + k, "nothing within " + seconds(gap) + " s");
          }
          const ssize_t got = ::recv(connection.Socket, buffer.data(),
                                     std::min(buffer.size(), event.Bytes.size() - k), 0);
          // Zero means the host closed the connection. An error is reported the same way.
          if (got <= 0) return mismatch(start + k, "nothing: the host closed the connection");
          for (ssize_t i = 0; i < got; ++i) {
            if (buffer[static_cast<size_t>(i)] != event.Bytes[k + static_cast<size_t>(i)]) {
              return mismatch(start + k + static_cast<size_t>(i),
                              Hex(buffer[static_cast<size_t>(i)]));
            }
          }
          k += static_cast<size_t>(got);
        }
        break;
      }
      case WireEventKind::Receive: {
        // A reply ends the request. outcome.Commands counts requests that got a reply or were
        // closed.
        if (connection.InRequest) ++outcome.Commands;
        connection.InRequest = false;
        // With a positive Speed, the reply waits for the recorded gap divided by Speed, counted
        // from the end of the previous event. For example, Speed 2 and a 10 ms gap mean 5 ms.
        // Otherwise the reply goes out at once.
        if (options_.Speed > 0) {
          std::this_thread::sleep_until(
              previousDone + std::chrono::duration_cast<Clock::duration>(gap / options_.Speed));
        }
        for (size_t k = 0; k < event.Bytes.size();) {
          // MSG_NOSIGNAL turns a write to a closed host into an error instead of a SIGPIPE.
          const ssize_t sent = ::send(connection.Socket, event.Bytes.data() + k,
                                      event.Bytes.size() - k, MSG_NOSIGNAL);
          if (sent <= 0) {
            return fail("Replay incomplete: the host closed " + where + " before reading reply " +
                        std::to_string(connection.Commands));
          }
          k += static_cast<size_t>(sent);
        }
        break;
      }
      case WireEventKind::Close: {
        if (connection.InRequest) ++outcome.Commands;
        connection.InRequest = false;
        // Checked only where the record says the host closed. When the instrument closed, the
        // socket is just closed.
        if (event.ClosedBy == WireSide::Client && connection.Socket >= 0) {
          // The host ended the connection here: anything more it sends differs.
          uint8_t extra = 0;
          if (!readable(connection.Socket, until)) {
            return fail("Replay incomplete: the host did not close " + where + " within " +
                        seconds(gap) + " s");
          }
          // Any result other than one byte read counts as the host's close.
          if (::recv(connection.Socket, &extra, 1, 0) == 1) {
            return fail("Replay mismatch on " + where + " after command " +
                        std::to_string(connection.Commands) +
                        ": recorded the end of the connection, received " + Hex(extra));
          }
        }
        connection.Close();  // the instrument's own close, as recorded
        break;
      }
      case WireEventKind::Datagram:
        break;
    }
    // Sets the base that the next reply's pacing counts from.
    previousDone = Clock::now();
  }
  closeAll();
  // Set only when every event has played without failing.
  outcome.Complete = true;
  return outcome;
}

}  // namespace vesk::sim
