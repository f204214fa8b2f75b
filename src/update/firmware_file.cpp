#include "update/firmware_file.h"

#include "common/regular_file.h"

namespace vesk {

std::optional<std::vector<uint8_t>> LoadImageFile(Platform& host, const std::string& path,
                                                  uint64_t limit, const char* holder,
                                                  const ImageReadNotice& notice) {
  FileRead read = ReadFileToSend(host.Err(), path, limit, holder);
  if (read.Status != FileReadStatus::Read) return std::nullopt;
  if (notice) notice(path, read.Bytes);
  return std::move(read.Bytes);
}

}  // namespace vesk
