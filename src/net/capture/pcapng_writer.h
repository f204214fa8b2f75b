#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace vesk {

// Writes a pcapng capture file of raw IP packets: one section, one
// interface (raw IP, microsecond timestamps), then one Enhanced Packet Block
// per packet. Nothing here throws for a file that cannot be written: the
// first failure is kept, returned by that call and by every later one, and
// the writer writes nothing more.
class PcapngWriter {
 public:
  PcapngWriter() = default;
  ~PcapngWriter();
  PcapngWriter(const PcapngWriter&) = delete;
  PcapngWriter& operator=(const PcapngWriter&) = delete;

  // Creates (or truncates) the file and writes the section header, naming
  // `application` as the program that wrote it, and the interface
  // description, named `interfaceName`.
  std::error_code Open(const std::string& path, std::string_view application,
                       std::string_view interfaceName);

  // One packet, starting with its IP header, taken at `timestampUs`
  // microseconds after 1970-01-01 00:00 UTC; `comment` (when not empty)
  // travels with it and tools show it beside the packet.
  std::error_code WritePacket(uint64_t timestampUs, std::span<const uint8_t> ipPacket,
                              std::string_view comment = {});

  // Hands everything written so far to the operating system, so that the
  // file is complete up to here if the program ends abruptly.
  std::error_code Flush();

  // Flushes and closes the file; the first failure of the whole capture.
  std::error_code Close();

  bool IsOpen() const { return file_ != nullptr; }
  std::error_code Failure() const { return failure_; }

 private:
  std::error_code Write(std::span<const uint8_t> block);
  std::error_code Fail(std::error_code error);

  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<std::FILE, FileCloser> file_;
  std::error_code failure_;
};

}  // namespace vesk
