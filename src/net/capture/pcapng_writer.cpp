/*
 * Writes a pcapng capture file. Open creates the file and writes a section header and one raw-IP
 * interface description, so each packet block written later names interface 0. BlockBuilder
 * assembles every block whole in memory: header, zeroed fixed body, padded data and options, with
 * both length fields filled in by Finish. Write then hands the block to a single fwrite. The first
 * failure of any step is kept in failure_, after which no further block reaches the file. Close
 * flushes and closes the file and returns that first failure.
 */
#include "net/capture/pcapng_writer.h"

#include <cerrno>
#include <vector>

#include "common/byte_order.h"
#include "net/capture/pcapng_format.h"

namespace vesk {

namespace {

// Builds one block: header, body, trailer, with the lengths filled in.
class BlockBuilder {
 public:
  // The fixed body starts zeroed. The total length in bytes 4 to 7 is left for Finish.
  BlockBuilder(uint32_t type, size_t fixedBodyBytes) : bytes_(kBlockHeaderBytes + fixedBodyBytes) {
    PutLe32(bytes_.data(), type);
  }

  uint8_t* Body() { return bytes_.data() + kBlockHeaderBytes; }

  // Pads the whole block rather than the data alone. The header and every fixed body are multiples
  // of 4, so this equals padding the data: 41 bytes appended to 28 grow the block to 72.
  void Append(std::span<const uint8_t> data) {
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    bytes_.resize(PaddedToBlockAlignment(bytes_.size()));
  }

  void AddOption(uint16_t code, std::span<const uint8_t> value) {
    uint8_t header[kOptionHeaderBytes];
    PutLe16(header, code);
    PutLe16(header + 2, static_cast<uint16_t>(value.size()));
    bytes_.insert(bytes_.end(), header, header + kOptionHeaderBytes);
    Append(value);
    hasOptions_ = true;
  }

  void AddOption(uint16_t code, std::string_view text) {
    AddOption(code, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }

  std::vector<uint8_t>& Finish() {
    // The end-of-options marker is written only if some option was added.
    if (hasOptions_) bytes_.insert(bytes_.end(), kOptionHeaderBytes, 0);  // end of options
    bytes_.resize(bytes_.size() + kBlockTrailerBytes);
    // For example, a 41-byte IP packet gives a block of 8 header + 20 fixed + 44 padded data + 4
    // trailer = 76 bytes.
    const uint32_t total = static_cast<uint32_t>(bytes_.size());
    PutLe32(bytes_.data() + 4, total);
    PutLe32(bytes_.data() + bytes_.size() - kBlockTrailerBytes, total);
    return bytes_;
  }

 private:
  std::vector<uint8_t> bytes_;
  bool hasOptions_ = false;
};

// An option value is at most 65535 bytes; longer texts are cut.
std::string_view OptionText(std::string_view text) { return text.substr(0, 0xFFFF); }

}  // namespace

PcapngWriter::~PcapngWriter() { Close(); }

std::error_code PcapngWriter::Open(const std::string& path, std::string_view application,
                                   std::string_view interfaceName) {
  // Closing any open file and then clearing failure_ makes each Open start a fresh capture that
  // knows nothing of earlier failures.
  Close();
  failure_.clear();
  // errno is cleared so that a stale value is never reported. EIO is reported when fopen fails
  // without setting errno.
  errno = 0;
  file_.reset(std::fopen(path.c_str(), "wb"));
  if (!file_) {
    return Fail(std::error_code(errno != 0 ? errno : EIO, std::generic_category()));
  }

  BlockBuilder section(kSectionHeaderBlock, kShbFixedBytes);
  PutLe32(section.Body() + kShbMagicOffset, kByteOrderMagic);
  PutLe16(section.Body() + kShbMajorOffset, kPcapngMajorVersion);
  PutLe16(section.Body() + kShbMinorOffset, kPcapngMinorVersion);
  // The file is written straight through and this header is never revisited, so the length stays
  // unknown.
  PutLe64(section.Body() + kShbSectionLengthOffset, kSectionLengthUnknown);
  if (!application.empty()) section.AddOption(kShbOptionUserApplication, OptionText(application));
  if (std::error_code error = Write(section.Finish())) return error;

  BlockBuilder interface(kInterfaceDescriptionBlock, kIdbFixedBytes);
  PutLe16(interface.Body() + kIdbLinkTypeOffset, kLinkTypeRaw);
  PutLe32(interface.Body() + kIdbSnapLengthOffset, kSnapLengthWhole);
  if (!interfaceName.empty()) interface.AddOption(kIdbOptionName, OptionText(interfaceName));
  const uint8_t resolution[] = {kMicrosecondResolution};
  // Microseconds are also the format's default, but the resolution is written explicitly anyway.
  interface.AddOption(kIdbOptionTimestampResolution, resolution);
  return Write(interface.Finish());
}

std::error_code PcapngWriter::WritePacket(uint64_t timestampUs, std::span<const uint8_t> ipPacket,
                                          std::string_view comment) {
  // Once any step has failed, no further block is written.
  if (failure_) return failure_;
  if (!file_) return Fail(std::make_error_code(std::errc::bad_file_descriptor));
  BlockBuilder packet(kEnhancedPacketBlock, kEpbFixedBytes);
  uint8_t* body = packet.Body();
  // Interface 0 is the single description written by Open.
  PutLe32(body + kEpbInterfaceOffset, 0);
  PutLe32(body + kEpbTimestampHighOffset, static_cast<uint32_t>(timestampUs >> 32));
  PutLe32(body + kEpbTimestampLowOffset, static_cast<uint32_t>(timestampUs));
  // Captured and original lengths are always equal, matching snap length 0: packets are never cut.
  PutLe32(body + kEpbCapturedLengthOffset, static_cast<uint32_t>(ipPacket.size()));
  PutLe32(body + kEpbOriginalLengthOffset, static_cast<uint32_t>(ipPacket.size()));
  packet.Append(ipPacket);
  if (!comment.empty()) packet.AddOption(kOptionComment, OptionText(comment));
  return Write(packet.Finish());
}

std::error_code PcapngWriter::Flush() {
  if (failure_ || !file_) return failure_;
  errno = 0;
  if (std::fflush(file_.get()) != 0) {
    return Fail(std::error_code(errno != 0 ? errno : EIO, std::generic_category()));
  }
  return {};
}

std::error_code PcapngWriter::Close() {
  if (!file_) return failure_;
  // Any Flush failure is already kept in failure_ by Fail.
  Flush();
  errno = 0;
  // fclose reports a failure of the last buffered write too.
  if (std::fclose(file_.release()) != 0 && !failure_) {
    failure_ = std::error_code(errno != 0 ? errno : EIO, std::generic_category());
  }
  return failure_;
}

// Called only with an open file: from Open after fopen succeeded, and from WritePacket after its
// check.
std::error_code PcapngWriter::Write(std::span<const uint8_t> block) {
  if (failure_) return failure_;
  errno = 0;
  if (std::fwrite(block.data(), 1, block.size(), file_.get()) != block.size()) {
    return Fail(std::error_code(errno != 0 ? errno : EIO, std::generic_category()));
  }
  return {};
}

// Only the first failure is stored, and every later call returns that first one.
std::error_code PcapngWriter::Fail(std::error_code error) {
  if (!failure_) failure_ = error;
  return failure_;
}

}  // namespace vesk
