#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "catalog/image_manifest.h"
#include "common/content_check.h"
#include "common/platform.h"

namespace vesk {

// The check of every file the run sends against data/SHA256SUMS beside the
// executable. Without that file nothing is checked and nothing changes. With
// it, a file whose SHA-256 differs from the listed one, or that the list
// does not name, is refused with one line on standard error naming the file,
// its digest and the list, and from then on nothing more is written.
// Checks may come from the controller writer's thread.
class ImageIntegrity {
 public:
  // The list's name below the executable's folder.
  static constexpr const char* kListName = "data/SHA256SUMS";

  // Reads the list when it exists. False, with one line on standard error,
  // when something is there that cannot be read as a regular file of at
  // most 1 MiB, or that holds a malformed line (the line is named).
  bool Load(Platform& host);
  bool Active() const { return manifest_.has_value(); }

  // What the check found for one file.
  struct Finding {
    std::string Sha256;
    ImageManifest::Verdict Verdict = ImageManifest::Verdict::NotChecked;
  };

  // The digest of `bytes` read from `path` and the list's verdict on it
  // (NotChecked without a list). A file the list refuses gets its line on
  // standard error and makes Refused() true. Every finding is kept by path.
  Finding Check(const std::string& path, std::span<const uint8_t> bytes);

  // The check as the procedures, the controller writer and the server update
  // take it: empty without a list; otherwise true only for a file the list
  // names with its digest.
  ContentCheck AsCheck();
  // The same, but letting every file go after its finding was noted (a plan
  // that writes nothing still shows each file's verdict).
  ContentCheck AsNote();

  // A file has been refused: the run writes nothing more.
  bool Refused() const { return refused_.load(); }

  // The finding for a path checked earlier, if any.
  std::optional<Finding> FindingFor(const std::string& path) const;

 private:
  Platform* host_ = nullptr;
  std::string dataFolder_;  // "<executable folder>/data/"
  std::string listPath_;
  std::optional<ImageManifest> manifest_;
  std::atomic<bool> refused_{false};
  mutable std::mutex mutex_;
  std::map<std::string, Finding> findings_;
};

}  // namespace vesk
