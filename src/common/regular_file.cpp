#include "common/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <ostream>
#include <stdexcept>

namespace vesk {

namespace {

// Reads up to `size` bytes at `offset` into `data`; the count read, which is
// smaller only where the file ends.
uint64_t ReadAt(int fd, uint8_t* data, uint64_t size, uint64_t offset) {
  uint64_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, data + done, static_cast<size_t>(size - done),
                        static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<uint64_t>(n);
  }
  return done;
}

// A buffer of `size` bytes, or nothing when that much memory cannot be had.
std::optional<std::vector<uint8_t>> Buffer(uint64_t size) {
  try {
    return std::vector<uint8_t>(size);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }
}

}  // namespace

RegularFile::RegularFile(const std::string& path) {
  // O_NONBLOCK: opening a FIFO without a writer, or a device, must not hold
  // the program; a regular file is never affected by it.
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) return;
  opened_ = true;
  struct stat info {};
  if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) return;
  regular_ = true;
  size_ = static_cast<uint64_t>(info.st_size);
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::vector<uint8_t>> RegularFile::ReadAll() {
  std::optional<std::vector<uint8_t>> bytes;
  if (!regular_ || !(bytes = Buffer(size_))) return std::nullopt;
  if (ReadAt(fd_, bytes->data(), size_, 0) != size_) return std::nullopt;
  // A byte past the end checked means the file grew while it was read: its
  // bytes may mix an old and a new version.
  uint8_t beyond = 0;
  if (ReadAt(fd_, &beyond, 1, size_) != 0) return std::nullopt;
  return bytes;
}

std::optional<std::vector<uint8_t>> RegularFile::ReadRegion(uint64_t offset, uint64_t size) {
  std::optional<std::vector<uint8_t>> bytes;
  if (!regular_ || !(bytes = Buffer(size))) return std::nullopt;
  bytes->resize(ReadAt(fd_, bytes->data(), size, offset));
  return bytes;
}

FileRead ReadWholeFile(const std::string& path, uint64_t limit) {
  FileRead read;
  RegularFile file(path);
  if (!file.Opened()) return read;
  if (!file.IsRegular()) {
    read.Status = FileReadStatus::NotRegular;
    return read;
  }
  read.Size = file.Size();
  if (read.Size > limit) {
    read.Status = FileReadStatus::TooLarge;
    return read;
  }
  std::optional<std::vector<uint8_t>> bytes = file.ReadAll();
  if (!bytes) {
    read.Status = FileReadStatus::ShortRead;
    return read;
  }
  read.Status = FileReadStatus::Read;
  read.Bytes = std::move(*bytes);
  return read;
}

void ReportFileRefusal(std::ostream& err, const std::string& path, const FileRead& read,
                       uint64_t limit, const char* holder) {
  switch (read.Status) {
    case FileReadStatus::NotRegular:
      err << "Error opening file: " << path << " (not a regular file)" << std::endl;
      break;
    case FileReadStatus::TooLarge:
      err << "File " << path << " is " << read.Size << " bytes, more than the " << limit
          << " bytes " << holder << " can hold; not sent" << std::endl;
      break;
    case FileReadStatus::ShortRead:
      err << "Error reading file: " << path << " (" << read.Size
          << " bytes expected; the file changed while it was read)" << std::endl;
      break;
    case FileReadStatus::Read:
    case FileReadStatus::NotFound:
      break;
  }
}

FileRead ReadFileToSend(std::ostream& err, const std::string& path, uint64_t limit,
                        const char* holder) {
  FileRead read = ReadWholeFile(path, limit);
  ReportFileRefusal(err, path, read, limit, holder);
  return read;
}

FileRead ReadRegionToSend(std::ostream& err, const std::string& path, uint64_t offset,
                          uint64_t size) {
  FileRead read;
  RegularFile file(path);
  if (file.Opened()) {
    read.Size = file.Size();
    const uint64_t expected = file.Size() > offset ? std::min(size, file.Size() - offset) : 0;
    std::optional<std::vector<uint8_t>> bytes = file.ReadRegion(offset, size);
    if (!file.IsRegular()) {
      read.Status = FileReadStatus::NotRegular;
    } else if (!bytes || bytes->size() != expected) {
      read.Status = FileReadStatus::ShortRead;
      read.Size = expected;
    } else {
      read.Status = FileReadStatus::Read;
      read.Bytes = std::move(*bytes);
    }
  }
  ReportFileRefusal(err, path, read, size, "");
  return read;
}

}  // namespace vesk
