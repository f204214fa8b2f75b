// vesk-netdev: lists the Ethernet instruments on the host's networks and
// assigns address settings to one of them through the exported functions.

#include <arpa/inet.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/capture/pcapng_capture.h"
#include "net/services/datagram_observer.h"
#include "vesk/netdev.h"

namespace {

// The exit statuses the usage text promises: a failing result code gives 1, and a malformed
// command line gives 2.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "Usage:\n"
    "  vesk-netdev list\n"
    "      Listens 2 seconds for instruments and prints their records.\n"
    "  vesk-netdev assign --id LOW:HIGH --first N --second N\n"
    "  vesk-netdev assign --current A.B.C.D --first N --second N\n"
    "      Sends the two settings words to the instrument with that identifier\n"
    "      or that current address.\n"
    "  vesk-netdev --help\n"
    "Both commands take --capture FILE: every datagram sent and accepted is\n"
    "recorded in FILE (pcapng, for Wireshark and tcpdump).\n"
    "Exit status: 0 on success, 1 when the result is a failure, 2 on bad usage.\n";

std::string DottedBytes(const uint8_t* bytes) {
  return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
         std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
}

// Little-endian: the bytes {0x01, 0x02, 0x00, 0x00} give 0x0201, which is 513.
uint32_t Le32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
         (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

// Whole-text number in any base strtoll accepts (decimal, 0x hex).
bool ParseNumber(const char* text, long long low, long long high, long long& value) {
  // An empty text is refused here because strtoll leaves `end` at the start of "" and returns 0,
  // which would pass the end check below.
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  // Base 0 lets strtoll read "0x10" as 16 and also makes a leading 0 octal, so "010" is 8.
  value = std::strtoll(text, &end, 0);
  // errno catches values outside long long, and the bounds then narrow the value to the caller's
  // range.
  return errno == 0 && *end == '\0' && value >= low && value <= high;
}

int Finish(int32_t result) {
  std::printf("Result: %d\n", result);
  // The raw code is printed whatever it is, and only VESK_NETDEV_OK maps to exit status 0.
  return result == VESK_NETDEV_OK ? kExitSuccess : kExitFailure;
}

int RunList() {
  uint8_t count = 0;
  std::vector<uint8_t> records(VESK_NETDEV_LIST_BYTES);
  uint8_t localAddress[4] = {};
  uint8_t subnetMask[4] = {};
  int32_t result = Device_GetNetworkDeviceList(&count, records.data(), localAddress, subnetMask);
  // Records are printed even after a failing result, as many as the count says. The count starts
  // at 0, so a call that never writes it prints no records.
  for (unsigned i = 0; i < count; ++i) {
    // Each record is VESK_NETDEV_RECORD_BYTES long. Its first two little-endian words are printed
    // as the identifier low:high, and the four bytes at offset 20 as the dotted address.
    const uint8_t* record = records.data() + i * VESK_NETDEV_RECORD_BYTES;
    std::printf("Device %u: id %u:%u address %s\n", i + 1, Le32(record), Le32(record + 4),
                DottedBytes(record + 20).c_str());
  }
  // The host address and mask are written only with an accepted list, so they are printed only for
  // a good result with at least one device.
  if (result == VESK_NETDEV_OK && count > 0) {
    std::printf("Host address: %s mask %s\n", DottedBytes(localAddress).c_str(),
                DottedBytes(subnetMask).c_str());
  }
  std::printf("Devices: %u\n", count);
  return Finish(result);
}

int RunAssign(int argc, char** argv) {
  bool haveId = false, haveCurrent = false, haveFirst = false, haveSecond = false;
  uint32_t idLow = 0, idHigh = 0;
  uint8_t current[4] = {};
  int32_t first = 0, second = 0;
  // Options come in pairs: the option, then its value.
  for (int i = 2; i < argc; i += 2) {
    std::string option = argv[i];
    // An option with no value after it gets nullptr and falls through to the unknown-or-incomplete
    // branch.
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    long long number = 0;
    if (option == "--id" && value != nullptr) {
      std::string text = value;
      size_t colon = text.find(':');
      long long low = 0, high = 0;
      // For example, "--id 5:0x10" gives low 5 and high 16. A missing colon, or either part
      // outside 0..UINT32_MAX, is a usage error.
      if (colon == std::string::npos ||
          !ParseNumber(text.substr(0, colon).c_str(), 0, UINT32_MAX, low) ||
          !ParseNumber(text.substr(colon + 1).c_str(), 0, UINT32_MAX, high)) {
        std::fprintf(stderr, "vesk-netdev: --id needs LOW:HIGH\n");
        return kExitUsage;
      }
      idLow = static_cast<uint32_t>(low);
      idHigh = static_cast<uint32_t>(high);
      haveId = true;
    } else if (option == "--current" && value != nullptr) {
      in_addr parsed{};
      if (inet_pton(AF_INET, value, &parsed) != 1) {
        std::fprintf(stderr, "vesk-netdev: --current needs A.B.C.D\n");
        return kExitUsage;
      }
      // inet_pton stores s_addr in network byte order, so the bytes are already in dotted order.
      std::memcpy(current, &parsed.s_addr, 4);  // network order: first part first
      haveCurrent = true;
    } else if ((option == "--first" || option == "--second") && value != nullptr) {
      // The range INT32_MIN..UINT32_MAX accepts both signed and unsigned spellings. The cast
      // through uint32_t keeps the bit pattern, so "-1" and "4294967295" both become 0xFFFFFFFF.
      if (!ParseNumber(value, INT32_MIN, UINT32_MAX, number)) {
        std::fprintf(stderr, "vesk-netdev: %s needs a 32-bit number\n", option.c_str());
        return kExitUsage;
      }
      (option == "--first" ? first : second) = static_cast<int32_t>(static_cast<uint32_t>(number));
      (option == "--first" ? haveFirst : haveSecond) = true;
    } else {
      std::fprintf(stderr, "vesk-netdev: unknown or incomplete option %s\n%s", option.c_str(),
                   kUsage);
      return kExitUsage;
    }
  }
  // Exactly one of --id and --current must be given: equal flags mean both or neither was given.
  if (haveId == haveCurrent || !haveFirst || !haveSecond) {
    std::fprintf(stderr, "%s", kUsage);
    return kExitUsage;
  }
  int32_t result = haveId ? Device_SetNetworkDeviceIP(idLow, idHigh, &first, &second)
                          : Device_SetNetworkDeviceIP_PM1(current, &first, &second);
  return Finish(result);
}

// Records the datagrams of the call while it lives (--capture FILE). A file
// that cannot be written costs one line on standard error, nothing else.
class DatagramCapture {
 public:
  // A null path, meaning no --capture was given, leaves path_ empty, and nothing is opened or
  // recorded.
  explicit DatagramCapture(const char* path) : path_(path == nullptr ? "" : path) {
    if (path_.empty()) return;
    if (std::error_code failure = capture_.Open(path_, "vesk-netdev")) {
      Complain(failure);
      return;
    }
    // The observer is registered only after Open succeeds, and recording_ tells the destructor
    // that there is something to unregister and close.
    vesk::SetDatagramObserver(&capture_);
    recording_ = true;
  }
  ~DatagramCapture() {
    if (!recording_) return;
    // The observer is cleared before Close, so no datagram is handed to the capture once its file
    // is being closed.
    vesk::SetDatagramObserver(nullptr);
    if (std::error_code failure = capture_.Close()) Complain(failure);
  }
  DatagramCapture(const DatagramCapture&) = delete;
  DatagramCapture& operator=(const DatagramCapture&) = delete;

 private:
  void Complain(const std::error_code& failure) {
    // Flushing standard output first keeps the complaint after the command's own output when both
    // streams go to the same terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "Capture not written to %s: %s\n", path_.c_str(),
                 failure.message().c_str());
  }

  std::string path_;
  vesk::PcapngCapture capture_;
  bool recording_ = false;
};

// Takes "--capture FILE" (or "--capture=FILE") out of the arguments; false
// when it has no file name.
bool TakeCaptureOption(std::vector<char*>& arguments, const char*& path) {
  // The scan starts at 1 to skip the program name, so --capture may stand before or after the
  // command. Only the first occurrence is taken.
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string argument = arguments[i];
    if (argument.rfind("--capture=", 0) == 0) {
      path = arguments[i] + std::strlen("--capture=");
      arguments.erase(arguments.begin() + static_cast<std::ptrdiff_t>(i));
      // "--capture=" with nothing after it is still removed, but it is reported as having no file
      // name.
      return *path != '\0';
    }
    if (argument == "--capture") {
      if (i + 1 >= arguments.size() || *arguments[i + 1] == '\0') return false;
      path = arguments[i + 1];
      // Both the option and its file name are removed, so the command parsers, which read options
      // in pairs, never see them.
      arguments.erase(arguments.begin() + static_cast<std::ptrdiff_t>(i),
                      arguments.begin() + static_cast<std::ptrdiff_t>(i) + 2);
      return true;
    }
  }
  // Having no --capture at all is not an error; `path` stays null.
  return true;
}

int RunCommand(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "--help" || command == "-h") {
    std::printf("%s", kUsage);
    return kExitSuccess;
  }
  // "list" takes no further arguments, so "list x" falls through to the usage text.
  if (command == "list" && argc == 2) return RunList();
  if (command == "assign") return RunAssign(argc, argv);
  std::fprintf(stderr, "%s", kUsage);
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  // The arguments are copied so that the capture option can be erased without touching argv.
  std::vector<char*> arguments(argv, argv + argc);
  const char* capturePath = nullptr;
  if (!TakeCaptureOption(arguments, capturePath)) {
    std::fprintf(stderr, "vesk-netdev: --capture needs a file name\n");
    return kExitUsage;
  }
  // The capture lives until main returns, so its destructor closes the file after RunCommand has
  // sent and received its last datagram.
  DatagramCapture capture(capturePath);
  return RunCommand(static_cast<int>(arguments.size()), arguments.data());
}
