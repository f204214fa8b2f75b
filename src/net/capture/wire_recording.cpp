/*
 * Rebuilds the host's connections, writes, reads and datagrams from a pcapng capture of raw IP
 * packets. ReadWireRecording parses each captured packet and passes it to Reassembly, which tracks
 * each open TCP flow's expected sequence numbers per side and collects payload until a PSH
 * segment. Then it appends a Send or Receive event timed at that write's first segment. Flows are
 * kept in a vector, found by their address pair and erased once both ends have sent FIN or either
 * has sent RST. Whatever is still pending is flushed by Finish at the end.
 */
#include "net/capture/wire_recording.h"

#include <algorithm>
#include <array>
#include <fstream>

#include "net/capture/ip_packet.h"
#include "net/capture/pcapng_reader.h"

namespace vesk {

namespace {

// Connections open at one time; a capture of this program has one or two.
constexpr size_t kMostOpenConnections = 4096;

// Index 0 is the client and 1 the server, in every per-side array of Flow.
size_t SideIndex(WireSide side) { return side == WireSide::Client ? 0 : 1; }

// One connection being reassembled.
struct Flow {
  size_t Index = 0;  // into WireRecording::Connections
  WireConnection Ends;
  bool ServerSynSeen = false;
  bool CloseReported = false;
  // Expected sequence number of each side's next payload byte. It is ISN + 1, because the SYN uses
  // one number.
  std::array<uint32_t, 2> NextSequence{};
  std::array<bool, 2> Finished{};
  // A write or read whose last segment (the one with PSH) has not come yet.
  std::array<std::vector<uint8_t>, 2> Pending;
  // Timestamp of the first segment of the pending bytes, which becomes the event's time.
  std::array<uint64_t, 2> PendingSince{};
};

class Reassembly {
 public:
  explicit Reassembly(WireRecording& recording) : recording_(recording) {}

  // False with `error_` set when the packet does not fit a connection.
  bool Take(uint64_t timestampUs, const IpPacket& packet) {
    // A UDP datagram becomes an event at once, without any flow lookup, and its Connection stays
    // 0.
    if (packet.Protocol == kIpProtocolUdp) {
      WireEvent& event = Add(WireEventKind::Datagram, timestampUs, 0);
      event.From = packet.From;
      event.To = packet.To;
      event.Bytes.assign(packet.Payload.begin(), packet.Payload.end());
      return true;
    }
    const TcpHeader& tcp = packet.Tcp;
    if ((tcp.Flags & kTcpSyn) != 0 && (tcp.Flags & kTcpAck) == 0) return Open(timestampUs, packet);

    Flow* flow = Find(packet);
    if (flow == nullptr) {
      // The last ACK of a FIN exchange comes after both ends have finished.
      if (tcp.Flags == kTcpAck && packet.Payload.empty()) return true;
      return Fail("segment outside any open connection");
    }
    // The side is chosen by source endpoint alone; Find already matched the pair in one direction
    // or the other.
    const WireSide side = packet.From == flow->Ends.Client ? WireSide::Client : WireSide::Server;
    const size_t s = SideIndex(side);

    if ((tcp.Flags & kTcpSyn) != 0) {
      if (side != WireSide::Server || flow->ServerSynSeen) return Fail("unexpected SYN-ACK");
      flow->ServerSynSeen = true;
      flow->NextSequence[s] = tcp.Sequence + 1;
      return true;
    }
    if (!flow->ServerSynSeen) return Fail("segment before the connection was accepted");
    // RST delivers any pending bytes, reports a close if none was reported yet, and drops the
    // flow.
    if ((tcp.Flags & kTcpRst) != 0) {
      End(*flow, side, timestampUs);
      Forget(*flow);
      return true;
    }
    if (!packet.Payload.empty()) {
      if (flow->Finished[s]) return Fail("data after FIN");
      // An exact match is required. With NextSequence 1001, a 500-byte segment at 1001 moves it to
      // 1501, while a segment at 1200 fails.
      if (tcp.Sequence != flow->NextSequence[s]) return Fail("sequence gap or overlap");
      if (flow->Pending[s].empty()) flow->PendingSince[s] = timestampUs;
      flow->Pending[s].insert(flow->Pending[s].end(), packet.Payload.begin(), packet.Payload.end());
      flow->NextSequence[s] += static_cast<uint32_t>(packet.Payload.size());
      if ((tcp.Flags & kTcpPsh) != 0) Deliver(*flow, side);
    }
    if ((tcp.Flags & kTcpFin) != 0 && !flow->Finished[s]) {
      // The payload has already advanced NextSequence, so a bare FIN at 1501 passes when
      // NextSequence is 1501 and then moves it to 1502.
      if (tcp.Sequence + packet.Payload.size() != flow->NextSequence[s]) {
        return Fail("FIN out of sequence");
      }
      flow->NextSequence[s] += 1;
      flow->Finished[s] = true;
      End(*flow, side, timestampUs);
      // Forget invalidates `flow`, so nothing may use it after this line.
      if (flow->Finished[0] && flow->Finished[1]) Forget(*flow);
    }
    return true;
  }

  // A capture cut short: writes and reads still waiting for their last
  // segment are kept as they are.
  void Finish() {
    // These bytes never got a PSH but are still reported.
    for (Flow& flow : open_) {
      Deliver(flow, WireSide::Client);
      Deliver(flow, WireSide::Server);
    }
  }

  const std::string& Error() const { return error_; }

 private:
  bool Open(uint64_t timestampUs, const IpPacket& packet) {
    if (Find(packet) != nullptr) return Fail("SYN inside an open connection");
    if (open_.size() >= kMostOpenConnections) return Fail("too many open connections");
    Flow flow;
    flow.Index = recording_.Connections.size();
    flow.Ends = WireConnection{packet.From, packet.To};
    // Only the client's side is set here; the server's comes from its SYN-ACK.
    flow.NextSequence[SideIndex(WireSide::Client)] = packet.Tcp.Sequence + 1;
    // Index is the position this push gives the connection.
    recording_.Connections.push_back(flow.Ends);
    Add(WireEventKind::Connect, timestampUs, flow.Index);
    open_.push_back(std::move(flow));
    return true;
  }

  Flow* Find(const IpPacket& packet) {
    for (Flow& flow : open_) {
      const WireConnection& ends = flow.Ends;
      if ((packet.From == ends.Client && packet.To == ends.Server) ||
          (packet.From == ends.Server && packet.To == ends.Client)) {
        return &flow;
      }
    }
    return nullptr;
  }

  void Deliver(Flow& flow, WireSide side) {
    const size_t s = SideIndex(side);
    if (flow.Pending[s].empty()) return;
    WireEvent& event = Add(side == WireSide::Client ? WireEventKind::Send : WireEventKind::Receive,
                           flow.PendingSince[s], flow.Index);
    // Clearing after the move guarantees an empty buffer, so the next segment records a fresh
    // PendingSince.
    event.Bytes = std::move(flow.Pending[s]);
    flow.Pending[s].clear();
  }

  // The first FIN or RST ends the connection for the host.
  void End(Flow& flow, WireSide closedBy, uint64_t timestampUs) {
    Deliver(flow, WireSide::Client);
    Deliver(flow, WireSide::Server);
    if (flow.CloseReported) return;
    flow.CloseReported = true;
    Add(WireEventKind::Close, timestampUs, flow.Index).ClosedBy = closedBy;
  }

  // Erasing shifts later flows, invalidating pointers to them.
  void Forget(Flow& flow) { open_.erase(open_.begin() + (&flow - open_.data())); }

  WireEvent& Add(WireEventKind kind, uint64_t timestampUs, size_t connection) {
    // The returned reference stays valid only until the next Add grows Events.
    WireEvent& event = recording_.Events.emplace_back();
    event.Kind = kind;
    event.TimestampUs = timestampUs;
    event.Connection = connection;
    return event;
  }

  bool Fail(const std::string& why) {
    error_ = why;
    return false;
  }

  WireRecording& recording_;
  std::vector<Flow> open_;
  std::string error_;
};

const char* Describe(IpParse outcome) {
  switch (outcome) {
    case IpParse::Malformed:
      return "malformed IP packet";
    case IpParse::BadChecksum:
      return "IP, TCP or UDP checksum does not match";
    // Unsupported never reaches here, because the caller skips it.
    default:
      return "unreadable IP packet";
  }
}

}  // namespace

std::vector<uint8_t> WireRecording::Stream(size_t connection, WireSide from) const {
  const WireEventKind kind =
      from == WireSide::Client ? WireEventKind::Send : WireEventKind::Receive;
  std::vector<uint8_t> bytes;
  for (const WireEvent& event : Events) {
    // Client bytes are Send events and server bytes are Receive events; concatenating them in
    // event order gives the stream.
    if (event.Kind == kind && event.Connection == connection) {
      bytes.insert(bytes.end(), event.Bytes.begin(), event.Bytes.end());
    }
  }
  return bytes;
}

bool ReadWireRecording(std::istream& input, WireRecording& recording, std::string& error) {
  // On failure the recording keeps whatever was built before the offending packet.
  recording = WireRecording{};
  PcapngReader reader(input);
  Reassembly reassembly(recording);
  CapturedPacket captured;
  // Skipped packets are counted too, so `number` is the packet's position in the capture.
  for (uint64_t number = 1; reader.Next(captured); ++number) {
    IpPacket packet;
    const IpParse outcome = ParseIpPacket(captured.Bytes, packet);
    if (outcome == IpParse::Unsupported) continue;
    if (outcome != IpParse::Ok) {
      error = "packet " + std::to_string(number) + ": " + Describe(outcome);
      return false;
    }
    if (!reassembly.Take(captured.TimestampUs, packet)) {
      error = "packet " + std::to_string(number) + ": " + reassembly.Error();
      return false;
    }
  }
  // An empty reader error means the stream ended cleanly.
  if (!reader.Error().empty()) {
    error = reader.Error();
    return false;
  }
  // Reached only when every packet fitted, so pending bytes are flushed just on success.
  reassembly.Finish();
  return true;
}

bool ReadWireRecording(const std::string& path, WireRecording& recording, std::string& error) {
  std::ifstream input(path, std::ios::binary);
  if (!input) {
    error = "cannot open " + path;
    return false;
  }
  return ReadWireRecording(input, recording, error);
}

}  // namespace vesk
