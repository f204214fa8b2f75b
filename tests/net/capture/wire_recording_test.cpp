// Reading captures back: files that are not what the capture writes end
// with an error naming the place, never with a crash or a huge allocation.

#include "net/capture/wire_recording.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "net/capture/capture_session.h"
#include "net/capture/pcapng_capture.h"
#include "support/temp_folder.h"

namespace vesk {
namespace {

// The bytes of a small capture: one connection with a command, a reply and
// the host's close, and one datagram.
std::string SmallCapture() {
  test::TempFolder folder;
  const std::string path = folder.Path() + "/small.pcapng";
  test::SteppingClock clock;
  PcapngCapture capture(std::ref(clock));
  const WireConnection link = test::InstrumentConnection();
  EXPECT_FALSE(capture.Open(path, "vesk-test"));
  capture.OnConnect(link);
  const std::vector<uint8_t> handshake = {1, 0, 0, 0};
  capture.OnSend(link, handshake);
  capture.OnReceive(link, test::CountingBytes(1600));
  capture.OnClose(link, WireSide::Client);
  capture.OnDatagram(link.Server, link.Client, test::CountingBytes(9));
  EXPECT_FALSE(capture.Close());
  return test::ReadWholeFile(path);
}

// Offsets in SmallCapture(): section header (48 bytes), interface (48),
// then one Enhanced Packet Block per packet.
constexpr size_t kFirstPacketBlock = 96;

// The start of the n-th packet block (from 0).
size_t PacketBlockOffset(const std::string& file, size_t n) {
  size_t at = kFirstPacketBlock;
  for (size_t i = 0; i < n; ++i)
    at += GetLe32(reinterpret_cast<const uint8_t*>(file.data()) + at + 4);
  return at;
}

std::string Read(const std::string& bytes, WireRecording& recording) {
  std::istringstream input(bytes);
  std::string error;
  if (ReadWireRecording(input, recording, error)) return "";
  return error.empty() ? "failed without a reason" : error;
}

void PutLe32At(std::string& bytes, size_t at, uint32_t value) {
  PutLe32(reinterpret_cast<uint8_t*>(bytes.data()) + at, value);
}

TEST(WireRecording, SmallCaptureReadsBack) {
  WireRecording recording;
  ASSERT_EQ(Read(SmallCapture(), recording), "");
  ASSERT_EQ(recording.Events.size(), 5u);
  EXPECT_EQ(recording.Stream(0, WireSide::Server), test::CountingBytes(1600));
}

TEST(WireRecording, DamagedCapturesEndWithAnErrorNamingThePlace) {
  const std::string good = SmallCapture();
  const size_t syn = PacketBlockOffset(good, 0);
  const size_t command = PacketBlockOffset(good, 3);
  const size_t firstReplySegment = PacketBlockOffset(good, 4);
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;
  };
  std::vector<Case> cases;
  cases.push_back(
      {"empty stream", "", "capture block at byte 0: no section header: not a pcapng capture"});
  cases.push_back({"not a capture", std::string(64, 'x'),
                   "capture block at byte 0: no section header: not a pcapng capture"});
  {
    std::string big = good;
    PutLe32At(big, 4, 0x7FFFFFF0);  // refused before anything is allocated
    cases.push_back({"block claims 2 GiB", big,
                     "capture block at byte 0: block of 2147483632 bytes is larger than any "
                     "packet block"});
  }
  {
    std::string endian = good;
    PutLe32At(endian, 8, 0x4D3C2B1A);
    cases.push_back({"big-endian section", endian,
                     "capture block at byte 0: section is not in little-endian byte order"});
  }
  {
    std::string odd = good;
    PutLe32At(odd, syn + 4, 30);
    cases.push_back({"block length not a multiple of 4", odd,
                     "capture block at byte 96: block length 30 is not a valid block length"});
  }
  {
    std::string trailer = good;
    PutLe32At(trailer, firstReplySegment - 4, 8);  // the command block's trailer
    cases.push_back({"trailing length differs", trailer,
                     "capture block at byte " + std::to_string(command) +
                         ": block length and trailing length differ"});
  }
  {
    std::string captured = good;
    PutLe32At(captured, syn + 8 + 12, 4096);
    cases.push_back({"captured length past its block", captured,
                     "capture block at byte 96: packet runs past its block"});
  }
  {
    std::string interface = good;
    PutLe32At(interface, syn + 8, 1);
    cases.push_back({"undescribed interface", interface,
                     "capture block at byte 96: packet of an undescribed interface"});
  }
  cases.push_back(
      {"cut inside a block", good.substr(0, command + 10),
       "capture block at byte " + std::to_string(command) + ": the stream ends inside a block"});
  {
    std::string payload = good;
    payload[command + 28 + 40 + 1] ^= 0x20;  // a byte of the command identifier
    cases.push_back(
        {"payload changed", payload, "packet 4: IP, TCP or UDP checksum does not match"});
  }
  {
    std::string gap = good;
    gap.erase(firstReplySegment, PacketBlockOffset(good, 5) - firstReplySegment);
    cases.push_back({"reply segment missing", gap, "packet 5: sequence gap or overlap"});
  }
  {
    std::string orphan = good;
    orphan.erase(syn, command - syn);  // no handshake before the command
    cases.push_back({"no handshake", orphan, "packet 1: segment outside any open connection"});
  }

  for (const Case& c : cases) {
    WireRecording recording;
    EXPECT_EQ(Read(c.bytes, recording), c.error) << c.what;
  }
}

TEST(WireRecording, EveryFlippedBitIsReadOrRefusedSafely) {
  // Run under the sanitizers, this shows that no damage of a real capture
  // reads outside its buffers.
  const std::string good = SmallCapture();
  size_t refused = 0;
  for (size_t at = 0; at < good.size(); ++at) {
    for (uint8_t bit : {0x01, 0x80}) {
      std::string bad = good;
      bad[at] = static_cast<char>(bad[at] ^ bit);
      WireRecording recording;
      if (!Read(bad, recording).empty()) ++refused;
    }
  }
  // Every byte of headers and payload is covered by a length or a checksum,
  // except timestamps, option and padding bytes and a few header fields.
  EXPECT_GT(refused, good.size());
}

TEST(WireRecording, MissingFileIsAnError) {
  WireRecording recording;
  std::string error;
  EXPECT_FALSE(ReadWireRecording("/nonexistent-folder/x.pcapng", recording, error));
  EXPECT_EQ(error, "cannot open /nonexistent-folder/x.pcapng");
}

}  // namespace
}  // namespace vesk
