#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace vesk {

// One packet of a capture: its bytes from the IP header on, and when it was
// taken, in microseconds after 1970-01-01 00:00 UTC.
struct CapturedPacket {
  uint64_t TimestampUs = 0;
  std::vector<uint8_t> Bytes;
};

// Reads the packets of raw-IP interfaces from a pcapng stream, block by
// block. Made for captures of this program, and safe on any other bytes:
// every length is checked against its block before it is used, a block
// larger than kLargestBlock is refused before anything is allocated for
// it, and a file that breaks the format ends the reading with an error
// naming the byte offset of the offending block.
class PcapngReader {
 public:
  // Far above the largest block a capture of this program holds (one IP
  // packet of at most 65535 bytes with its block fields).
  static constexpr size_t kLargestBlock = 1 << 20;
  // Interfaces one section may describe.
  static constexpr size_t kMostInterfaces = 1024;

  explicit PcapngReader(std::istream& input) : input_(input) {}

  // The next packet of an interface whose link type is raw IP (the link
  // type this program writes; packets of other interfaces are skipped).
  // False at the end of the stream, or on an error (Error() not empty).
  bool Next(CapturedPacket& packet);

  const std::string& Error() const { return error_; }

 private:
  struct Interface {
    bool RawIp = false;
    // Timestamp units: 10^-Power seconds, or 2^-Power when PowerOfTwo.
    uint8_t Power = 6;
    bool PowerOfTwo = false;
  };

  bool ReadSectionHeader(const std::vector<uint8_t>& body);
  bool ReadInterface(const std::vector<uint8_t>& body);
  bool ReadPacket(const std::vector<uint8_t>& body, CapturedPacket& packet, bool& isRawIp);
  bool Fail(const std::string& why);

  std::istream& input_;
  uint64_t offset_ = 0;       // of the next block
  uint64_t blockOffset_ = 0;  // of the block being read
  bool inSection_ = false;
  std::vector<Interface> interfaces_;
  std::string error_;
};

}  // namespace vesk
