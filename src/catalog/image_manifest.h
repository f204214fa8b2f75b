#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// data/SHA256SUMS: the SHA-256 digest of every file the updater may send to
// an instrument, in the form that
//   cd data && sha256sum Firmware/* KT/ZIVidize.zip KT/TempVersion/* VQ/* > SHA256SUMS
// writes: per line 64 hexadecimal digits, two spaces (or a space and "*"),
// and the file's path relative to data/. A line that begins with "\" holds
// a path with "\\", "\n" or "\r" escapes, as sha256sum writes for such
// names. Nothing on the instrument's side checks an image, so this list is
// the only guard against a corrupted or truncated one.
class ImageManifest {
 public:
  // What the list says of one file's digest.
  enum class Verdict {
    NotChecked,  // there is no list: the file was not checked
    Matches,
    Differs,
    Unlisted,
  };

  // Reads the text of the list. A leading UTF-8 byte-order mark, CR LF line
  // ends and empty lines are accepted; any other line that is not a digest
  // and a path, or that lists a path a second time with another digest, is
  // an error: nothing then, with that line's number (from 1) and why.
  static std::optional<ImageManifest> Parse(std::string_view text, size_t& badLine,
                                            std::string& why);

  // The verdict on a file below data/ (`relativePath`, "./" in front is
  // ignored) whose bytes have this digest (64 hexadecimal digits, either
  // case). `listed` receives the digest the list holds for it, if any.
  Verdict Check(const std::string& relativePath, const std::string& sha256Hex,
                std::string* listed = nullptr) const;

  size_t Size() const { return digests_.size(); }

 private:
  std::map<std::string, std::string> digests_;  // by path without "./", lower-case digest
};

// "matches", "differs", "unlisted" or "not_checked", as the run report
// writes a verdict.
const char* VerdictName(ImageManifest::Verdict verdict);

}  // namespace vesk
