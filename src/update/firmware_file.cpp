/*
 * Reads the bytes of a firmware image before any of them is sent, either as a whole file or as a
 * region of a file that wraps the image, and gives nothing when any step fails. The reads report
 * their reasons on host.Err(). A notice, when given, hears of a whole file before the check judges
 * it.
 */
#include "update/firmware_file.h"

#include <algorithm>

namespace vesk {

std::optional<std::vector<uint8_t>> LoadImageFile(Platform& host, const std::string& path,
                                                  uint64_t limit, const char* holder,
                                                  const ImageReadNotice& notice,
                                                  const ContentCheck& check) {
  FileRead read = ReadFileToSend(host.Err(), path, limit, holder);
  if (read.Status != FileReadStatus::Read) return std::nullopt;
  if (notice) notice(path, read.Bytes);
  // The notice runs before the check, so a file the check then refuses has still been reported to
  // it.
  if (check && !check(path, read.Bytes)) return std::nullopt;
  return std::move(read.Bytes);
}

std::optional<FileRead> LoadImageRegion(Platform& host, const std::string& path, uint64_t offset,
                                        uint64_t size, uint64_t fileLimit, const char* holder,
                                        const ContentCheck& check) {
  if (!check) {
    FileRead region = ReadRegionToSend(host.Err(), path, offset, size);
    if (region.Status != FileReadStatus::Read) return std::nullopt;
    return region;
  }
  FileRead whole = ReadFileToSend(host.Err(), path, fileLimit, holder);
  if (whole.Status != FileReadStatus::Read || !check(path, whole.Bytes)) return std::nullopt;
  // The region is clamped to the file's bytes. With a 100-byte file, offset 40 and size 100 give
  // bytes 40 to 100, and offset 120 gives start 100 and an empty region.
  const uint64_t start = std::min<uint64_t>(offset, whole.Bytes.size());
  const uint64_t end = start + std::min<uint64_t>(size, whole.Bytes.size() - start);
  FileRead region;
  region.Status = FileReadStatus::Read;
  region.Size = whole.Size;
  region.Bytes.assign(whole.Bytes.begin() + static_cast<std::ptrdiff_t>(start),
                      whole.Bytes.begin() + static_cast<std::ptrdiff_t>(end));
  return region;
}

}  // namespace vesk
