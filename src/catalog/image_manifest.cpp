/*
 * Turns a sha256sum listing into a map from path to lower-case digest, then judges a file's
 * computed digest against it. Parse reads the text line by line, finds the digest and separator at
 * fixed offsets 64 and 65, unescapes the path only on lines that begin with "\", and stops at the
 * first bad line, giving its number and a reason. Both Parse and Check strip a leading "./" from
 * paths and lower-case digests, so neither the case of a digest nor a "./" prefix changes a
 * verdict.
 */
#include "catalog/image_manifest.h"

#include <algorithm>
#include <cctype>

#include "common/byte_order_mark.h"

namespace vesk {

namespace {

// SHA-256 gives 32 bytes, written as two hexadecimal digits each.
constexpr size_t kDigestDigits = 64;

bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

std::string Lower(std::string text) {
  // The lambda takes unsigned char, so bytes above 0x7F reach std::tolower as non-negative values.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Paths given as "./Firmware/x" and "Firmware/x" name the same file.
std::string WithoutDotSlash(std::string path) {
  while (path.compare(0, 2, "./") == 0) path.erase(0, 2);
  return path;
}

// Undoes sha256sum's escapes of a path; false for an escape it never writes.
bool Unescape(const std::string& escaped, std::string& path) {
  // On false the partly built path stays in `path`; Parse clears it so that the line is rejected.
  path.clear();
  for (size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '\\') {
      path += escaped[i];
      continue;
    }
    // A backslash that ends the text has no escape letter after it, so the line is rejected.
    if (++i == escaped.size()) return false;
    switch (escaped[i]) {
      case '\\':
        path += '\\';
        break;
      case 'n':
        path += '\n';
        break;
      case 'r':
        path += '\r';
        break;
      // Any other letter, such as "\t", is rejected: only "\\", "\n" and "\r" are decoded, so
      // "a\nb" gives "a", a line feed and "b".
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

std::optional<ImageManifest> ImageManifest::Parse(std::string_view text, size_t& badLine,
                                                  std::string& why) {
  ImageManifest manifest;
  size_t number = 0;
  size_t start = 0;
  // A last line without "\n" is still read, because `end` becomes the text's size; a trailing "\n"
  // ends the loop without adding an empty line.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    start = end + 1;
    ++number;
    if (number == 1) DropByteOrderMark(line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;

    // The marking backslash is removed before the offsets are measured, so the digest always
    // starts at index 0.
    const bool escaped = line[0] == '\\';
    if (escaped) line.erase(0, 1);
    // At least 67 characters are needed: 64 digits, two separator characters and one path
    // character.
    const bool digestThere = line.size() > kDigestDigits + 2 &&
                             std::all_of(line.begin(), line.begin() + kDigestDigits, IsHexDigit);
    const bool separatorThere = digestThere && line[kDigestDigits] == ' ' &&
                                (line[kDigestDigits + 1] == ' ' || line[kDigestDigits + 1] == '*');
    // Only a line marked with a leading "\" carries escapes; elsewhere a "\"
    // is a character of the path.
    std::string path;
    if (separatorThere) {
      path = line.substr(kDigestDigits + 2);
      if (escaped && !Unescape(line.substr(kDigestDigits + 2), path)) path.clear();
    }
    // This catches short lines, non-hex digests, a wrong separator and failed unescapes.
    if (path.empty()) {
      badLine = number;
      why = "it is not a 64-digit SHA-256 digest, two spaces (or a space and \"*\") and a path";
      return std::nullopt;
    }
    path = WithoutDotSlash(path);
    const std::string digest = Lower(line.substr(0, kDigestDigits));
    // emplace keeps the first entry, so a repeat with the same digest is accepted without change.
    auto [known, added] = manifest.digests_.emplace(path, digest);
    if (!added && known->second != digest) {
      badLine = number;
      why = "it lists " + path + " a second time with another digest";
      return std::nullopt;
    }
  }
  return manifest;
}

ImageManifest::Verdict ImageManifest::Check(const std::string& relativePath,
                                            const std::string& sha256Hex,
                                            std::string* listed) const {
  // Normalised as in Parse, so "./Firmware/a.bin" finds the entry stored for "Firmware/a.bin".
  auto found = digests_.find(WithoutDotSlash(relativePath));
  if (found == digests_.end()) return Verdict::Unlisted;
  // `listed` is filled for both Matches and Differs, so a caller can report both digests; it is
  // left untouched for Unlisted.
  if (listed != nullptr) *listed = found->second;
  return found->second == Lower(sha256Hex) ? Verdict::Matches : Verdict::Differs;
}

const char* VerdictName(ImageManifest::Verdict verdict) {
  switch (verdict) {
    case ImageManifest::Verdict::Matches:
      return "matches";
    case ImageManifest::Verdict::Differs:
      return "differs";
    case ImageManifest::Verdict::Unlisted:
      return "unlisted";
    default:
      return "not_checked";
  }
}

}  // namespace vesk
