#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

// A file the program reads, opened once and judged on the open file, so that
// what was checked is what is read. Opening never blocks: a FIFO, a device
// node or a folder in place of a file is found out at once and never read.
//
// Contract of each operation:
// - the constructor opens `path` for reading without blocking (a symbolic
//   link leads to its target, as for any file name). Opened() tells whether
//   anything opened; IsRegular() whether that is a regular file. A missing
//   file, a dangling link or a file this user may not read does not open; a
//   folder, a FIFO, a socket or a device opens but is not regular.
// - Size() is the length the open file reported when it was opened.
// - ReadAll() reads the whole file from its start, exactly Size() bytes;
//   nothing when fewer arrived or more remained (the file changed while it
//   was being read), when the file is not regular, or when the memory for it
//   cannot be had. ReadRegion() reads `size` bytes from `offset`, fewer when
//   the file ends first.
class RegularFile {
 public:
  explicit RegularFile(const std::string& path);
  ~RegularFile();
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  bool Opened() const { return opened_; }
  bool IsRegular() const { return regular_; }
  uint64_t Size() const { return size_; }

  std::optional<std::vector<uint8_t>> ReadAll();
  std::optional<std::vector<uint8_t>> ReadRegion(uint64_t offset, uint64_t size);

 private:
  int fd_ = -1;
  bool opened_ = false;
  bool regular_ = false;
  uint64_t size_ = 0;
};

// How reading a whole file within a size limit ended.
enum class FileReadStatus {
  Read,        // Bytes hold the whole file
  NotFound,    // cannot be opened: missing, a dangling link, or not readable
  NotRegular,  // a folder, FIFO, socket or device in place of a file
  TooLarge,    // Size is above the limit; nothing was read and no memory taken
  ShortRead,   // the file did not give exactly Size bytes (it changed meanwhile)
};

struct FileRead {
  FileReadStatus Status = FileReadStatus::NotFound;
  uint64_t Size = 0;  // as the open file reported it (0 when it did not open)
  std::vector<uint8_t> Bytes;
};

// Opens `path` once, checks on the open file that it is a regular file of at
// most `limit` bytes, and only then reads it whole.
FileRead ReadWholeFile(const std::string& path, uint64_t limit);

// The line for a file that was refused (not regular, too large, changed
// while read; nothing for a file read or not found), as ReadFileToSend
// prints it.
void ReportFileRefusal(std::ostream& err, const std::string& path, const FileRead& read,
                       uint64_t limit, const char* holder);

// ReadWholeFile for a file whose bytes go to the instrument. A file that is
// not regular, is larger than `limit` (all that `holder` can hold) or changes
// while it is read is refused with one line on `err` naming it and its size:
//   Error opening file: PATH (not a regular file)
//   File PATH is SIZE bytes, more than the LIMIT bytes HOLDER can hold; not sent
//   Error reading file: PATH (SIZE bytes expected; the file changed while it was read)
// A missing file gets no line: each caller reports that its own way.
FileRead ReadFileToSend(std::ostream& err, const std::string& path, uint64_t limit,
                        const char* holder);

// The same for `size` bytes from `offset` of a file that wraps an image
// (fewer when the file ends first; the caller pads what the format says).
// The bytes read must be all the file had there when it was opened.
FileRead ReadRegionToSend(std::ostream& err, const std::string& path, uint64_t offset,
                          uint64_t size);

}  // namespace vesk
