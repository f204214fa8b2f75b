/*
 * Records what one update run did to an instrument and turns it into one JSON line appended to a
 * per-user history file. The RunHistory recorders are called as the run goes on. ImageRead stores
 * the SHA-256 of each image's bytes by path. A later Attempted for the same path picks that hash
 * up, and repeated attempts of one component and image name are folded into one entry. JsonLine
 * serialises whatever was recorded, and AppendHistoryLine writes it under an exclusive lock, so
 * records from two runs do not interleave. LinkName, UtcTimestamp, FileName and Sha256Hex supply
 * wording the run report also uses.
 */
#include "app/run_history.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <sstream>

#include "catalog/firmware_version.h"

namespace vesk {

namespace {

// Writes each byte as exactly two lower-case hex digits, zero-padded, so 0x0a becomes "0a" and a
// 32-byte digest gives 64 characters.
std::string Hex(const unsigned char* bytes, unsigned int length) {
  std::ostringstream out;
  for (unsigned int i = 0; i < length; ++i) {
    out << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(bytes[i]);
  }
  return out.str();
}

}  // namespace

// Any enumerator or value outside the three named links maps to "other", so the returned text is
// always a valid string literal.
const char* LinkName(BusInterface link) {
  switch (link) {
    case BusInterface::USB:
      return "USB";
    case BusInterface::ETH:
      return "ETH";
    case BusInterface::VIRTUAL:
      return "VIRTUAL";
    default:
      return "other";
  }
}

// Formats in UTC through gmtime_r, the reentrant form, so the text ends in Z whatever the local
// time zone is. The 32-byte buffer easily holds the 20 characters of a stamp such as
// 2025-01-31T10:00:00Z.
std::string UtcTimestamp(std::chrono::system_clock::time_point when) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Only '/' separates folders. "data/Firmware/a.bin" gives "a.bin", a path ending in '/' gives an
// empty name, and a path with no slash is returned unchanged.
std::string FileName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The VIRTUAL walk-through never sets the link, so ReachedInstrument stays false for it and no
// history line is owed. A later real link overwrites an earlier one.
void RunHistory::Reached(BusInterface link) {
  if (link != BusInterface::VIRTUAL) link_ = link;
}

void RunHistory::Identified(const DeviceInfo& info, const std::string& modelName) {
  identity_ = info;
  modelName_ = modelName;
}

// Keyed by full path and overwritten on each read, so the stored hash is that of the newest bytes
// even if the file changed between attempts.
void RunHistory::ImageRead(const std::string& imagePath, const std::vector<uint8_t>& bytes) {
  imageSha256_[imagePath] = Sha256Hex(bytes);
}

// Attempts are merged by component plus file name, not full path. A retry of the same image raises
// Attempts and keeps the newest result, and the hash is replaced only when one was recorded for
// this path. Example: MCU tried twice with data/x.bin, first failing and then succeeding, leaves
// one entry with Attempts 2 and the success code.
void RunHistory::Attempted(const std::string& component, const std::string& imagePath,
                           ResultCode result) {
  auto read = imageSha256_.find(imagePath);
  const std::string sha256 = read == imageSha256_.end() ? "" : read->second;
  for (Attempt& known : components_) {
    if (known.Component == component && known.ImageName == FileName(imagePath)) {
      known.Result = result;
      if (!sha256.empty()) known.ImageSha256 = sha256;
      ++known.Attempts;
      return;
    }
  }
  // First attempt of this pair: appended with Attempts 1, so entries keep the order in which
  // components were first tried.
  components_.push_back({component, FileName(imagePath), sha256, result, 1});
}

void RunHistory::ControllerStep(ResultCode result) { controller_ = result; }

void RunHistory::VersionsAfter(uint32_t mcuVersion, uint32_t fpgaVersion) {
  versionsAfter_ = std::pair{mcuVersion, fpgaVersion};
}

// A missing link or controller step becomes null. Model and before-versions appear only with an
// identity, and after-versions only once VersionsAfter was called.
std::string RunHistory::JsonLine(ResultCode finalResult) const {
  using nlohmann::json;
  json line;
  line["time"] = UtcTimestamp(started_);
  line["link"] = link_ ? LinkName(*link_) : nullptr;
  if (identity_) {
    std::ostringstream uid;
    // The UID is written as bare hex, with no 0x prefix and no padding.
    uid << std::hex << identity_->Uid;
    line["uid"] = uid.str();
    line["model"] = modelName_;
    line["model_code"] = identity_->ModelCode;
    line["mcu_version_before"] = FormatVersion(FirmwareVersion::FromPacked(identity_->McuVersion));
    line["fpga_version_before"] =
        FormatVersion(FirmwareVersion::FromPacked(identity_->FpgaVersion));
  } else {
    line["uid"] = nullptr;  // the identity could not be read
  }
  json components = json::array();
  for (const Attempt& attempt : components_) {
    components.push_back({{"component", attempt.Component},
                          {"image", attempt.ImageName},
                          {"sha256", attempt.ImageSha256},
                          {"attempts", attempt.Attempts},
                          {"result", attempt.Result}});
  }
  line["components"] = components;
  if (versionsAfter_) {
    line["mcu_version_after"] = FormatVersion(FirmwareVersion::FromPacked(versionsAfter_->first));
    line["fpga_version_after"] = FormatVersion(FirmwareVersion::FromPacked(versionsAfter_->second));
  }
  line["controller_result"] = controller_ ? json(*controller_) : json(nullptr);
  line["result"] = finalResult;
  // Replace invalid UTF-8 (names come from the file system) instead of failing.
  return line.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Only absolute values are taken, so a relative or empty XDG_STATE_HOME falls back to HOME, and an
// empty or relative HOME leaves no default at all.
std::optional<std::string> DefaultHistoryPath() {
  const char* state = std::getenv("XDG_STATE_HOME");
  std::string base;
  if (state != nullptr && state[0] == '/') {
    base = state;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    base = std::string(home) + "/.local/state";
  } else {
    return std::nullopt;
  }
  return base + "/vesk-updater/history.jsonl";
}

namespace {

// Closes the history file on every way out.
class OpenFile {
 public:
  // Takes the descriptor as given, including -1 from a failed open; the destructor skips negative
  // values.
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Copying is deleted so that the descriptor is closed exactly once.
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int Fd() const { return fd_; }

 private:
  int fd_;
};

// Loops because write may accept fewer bytes than asked. An interrupted call is retried, and a
// write of zero bytes is reported as ENOSPC so that the caller's strerror still names a reason.
bool WriteWhole(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool AppendHistoryLine(const std::string& path, const std::string& line, std::string& why) {
  std::error_code error;
  // create_directories reports no error when the folders already exist. A real error, such as a
  // parent that is a plain file, stops before any open.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  if (error) {
    why = error.message();
    return false;
  }
  // A symbolic link in the history's place is never followed: under sudo the
  // program would otherwise append to whatever it points at. A FIFO there
  // must not hold the program either.
  OpenFile file(::open(path.c_str(),
                       O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                       0600));
  if (file.Fd() < 0) {
    // O_NOFOLLOW makes open fail with ELOOP when the last path component is a symbolic link; that
    // case gets its own readable reason.
    why = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
    return false;
  }
  struct stat info {};
  // The checks run on the opened descriptor, not the path, so they describe the very file that
  // will be written.
  if (::fstat(file.Fd(), &info) != 0) {
    why = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    why = "it is not a regular file";
    return false;
  }
  // A file created above belongs to the effective user. One left by another user is refused rather
  // than appended to.
  if (info.st_uid != ::geteuid()) {
    why = "it belongs to another user";
    return false;
  }
  // Two runs at once append one after the other; the end is taken under the
  // lock so that a failed record can be cut back to it.
  ::flock(file.Fd(), LOCK_EX);
  // end is the file size while the lock is held; with O_APPEND the record lands right after it.
  const off_t end = ::lseek(file.Fd(), 0, SEEK_END);
  std::string record = line + '\n';
  char last = '\n';
  // Reads the last byte. When it is not a line end, a newline is put in front of the record so
  // that the record starts on its own line: a file ending in "...}" gets "\n{...}\n".
  if (end > 0 && ::pread(file.Fd(), &last, 1, end - 1) == 1 && last != '\n') {
    record.insert(record.begin(), '\n');  // an older record was left unfinished
  }
  if (!WriteWhole(file.Fd(), record)) {
    why = std::strerror(errno);
    // Truncating back to end removes a partly written record. If lseek failed, end is -1 and
    // nothing is cut.
    if (end >= 0 && ::ftruncate(file.Fd(), end) != 0) why += "; the partial record remains";
    return false;
  }
  return true;
}

// EVP_Digest fills at most EVP_MAX_MD_SIZE bytes and sets length to 32 for SHA-256, which gives 64
// hex characters. A failed digest returns the empty string instead of throwing.
std::string Sha256Hex(std::span<const uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    return "";
  }
  return Hex(digest, length);
}

}  // namespace vesk
