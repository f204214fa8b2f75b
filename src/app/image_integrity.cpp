/*
 * Checks each file the run sends against a SHA-256 list beside the executable. Load must run
 * first: it keeps the host, the data folder and the list path, and parses the list when one is
 * there. Without a parsed list, Check still computes and records digests, and AsCheck and AsNote
 * return empty checks. Check stores every finding by path under a mutex, so FindingFor can be
 * asked from another thread. A single refusal sets an atomic flag that nothing clears.
 */
#include "app/image_integrity.h"

#include <filesystem>
#include <ostream>
#include <sstream>
#include <string_view>

#include "app/run_history.h"
#include "common/file_size_limits.h"
#include "common/regular_file.h"

namespace vesk {

namespace {

// Why a list that is there could not be read, in words.
std::string Unreadable(const FileRead& read) {
  // Any status not named here, a failed open among them, reads as "cannot be opened".
  switch (read.Status) {
    case FileReadStatus::NotRegular:
      return "it is not a regular file";
    case FileReadStatus::TooLarge:
      return "it is " + std::to_string(read.Size) + " bytes, more than " +
             std::to_string(kTextFileLimit) + " bytes";
    case FileReadStatus::ShortRead:
      return "it changed while it was read";
    default:
      return "it cannot be opened";
  }
}

}  // namespace

bool ImageIntegrity::Load(Platform& host) {
  host_ = &host;
  dataFolder_ = PathBesideExecutable(host, "data/");
  listPath_ = PathBesideExecutable(host, kListName);
  std::error_code error;
  // A list that is there but cannot be opened (a dangling link, no read
  // permission) is no reason to check nothing.
  if (std::filesystem::symlink_status(listPath_, error).type() ==
      std::filesystem::file_type::not_found) {
    // Only a path that is absent even as a link means no checking, because symlink_status does not
    // follow links.
    return true;
  }
  // A file above kTextFileLimit comes back as TooLarge, with its size, rather than being read.
  FileRead read = ReadWholeFile(listPath_, kTextFileLimit);
  if (read.Status != FileReadStatus::Read) {
    host.Err() << listPath_ << " cannot be read: " << Unreadable(read) << "; nothing is written"
               << std::endl;
    return false;
  }
  // Parse fills these only on failure; the line number and the reason go into the message.
  size_t badLine = 0;
  std::string why;
  manifest_ = ImageManifest::Parse(
      std::string_view(reinterpret_cast<const char*>(read.Bytes.data()), read.Bytes.size()),
      badLine, why);
  // A failed parse leaves manifest_ empty, so Active() is false, but Load returns false for the
  // caller to act on.
  if (!manifest_) {
    host.Err() << listPath_ << " line " << badLine << " is malformed: " << why
               << "; nothing is written" << std::endl;
    return false;
  }
  return true;
}

ImageIntegrity::Finding ImageIntegrity::Check(const std::string& path,
                                              std::span<const uint8_t> bytes) {
  Finding finding;
  finding.Sha256 = Sha256Hex(bytes);
  if (manifest_) {
    // The list names files by their path below data/.
    const bool below = path.compare(0, dataFolder_.size(), dataFolder_) == 0;
    std::string listed;
    finding.Verdict =
        below ? manifest_->Check(path.substr(dataFolder_.size()), finding.Sha256, &listed)
              : ImageManifest::Verdict::Unlisted;
    // Every verdict other than Matches, Unlisted included, sets the refusal and prints the line.
    if (finding.Verdict != ImageManifest::Verdict::Matches) {
      refused_.store(true);
      std::ostringstream line;
      line << "File " << path << " has SHA-256 " << finding.Sha256;
      if (finding.Verdict == ImageManifest::Verdict::Differs) {
        line << ", but " << listPath_ << " lists " << listed;
      } else {
        line << ", and " << listPath_ << " does not list it";
      }
      line << "; not sent";
      host_->Err() << line.str() << std::endl;
    }
  }
  // The lock covers only the map, since refused_ is atomic. A second check of the same path
  // replaces the earlier finding.
  std::lock_guard lock(mutex_);
  findings_[path] = finding;
  return finding;
}

ContentCheck ImageIntegrity::AsCheck() {
  if (!manifest_) return {};
  // The lambda keeps this, so the ImageIntegrity must outlive every check it hands out.
  return [this](const std::string& path, std::span<const uint8_t> bytes) {
    return Check(path, bytes).Verdict == ImageManifest::Verdict::Matches;
  };
}

ContentCheck ImageIntegrity::AsNote() {
  if (!manifest_) return {};
  return [this](const std::string& path, std::span<const uint8_t> bytes) {
    // The finding is still recorded and a refusal still sets Refused(); only the file itself is
    // let through.
    Check(path, bytes);
    return true;
  };
}

std::optional<ImageIntegrity::Finding> ImageIntegrity::FindingFor(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto found = findings_.find(path);
  if (found == findings_.end()) return std::nullopt;
  // A copy is returned, made while the lock is held.
  return found->second;
}

}  // namespace vesk
