/*
 * Decides which USB devices the program may open. It parses vendor:product lists and builds the
 * instrument table once, from a built-in list plus an environment variable. It then places each
 * device in at most one driver class, with Cypress pairs going to the Cypress class only when they
 * are not instrument pairs.
 */
#include "usb/driver_class.h"

#include <algorithm>
#include <cstdlib>

namespace vesk {

namespace {

// Four hex digits at most, so the result always fits 16 bits without overflow; e.g. "04b4" gives
// 0x04B4, while "" or "12345" is refused.
bool ParseHex16(const std::string& text, uint16_t& value) {
  if (text.empty() || text.size() > 4) return false;
  unsigned result = 0;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    result = result * 16 + digit;
  }
  value = static_cast<uint16_t>(result);
  return true;
}

std::string Trim(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

// Each comma-separated piece is trimmed and parsed, including the empty piece after a trailing
// comma or in empty text, and every piece that fails is skipped silently.
std::vector<UsbId> ParseUsbIds(const std::string& text) {
  std::vector<UsbId> ids;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string entry = Trim(text.substr(start, comma - start));
    size_t colon = entry.find(':');
    UsbId id;
    if (colon != std::string::npos && ParseHex16(entry.substr(0, colon), id.VendorId) &&
        ParseHex16(entry.substr(colon + 1), id.ProductId)) {
      ids.push_back(id);
    }
    start = comma + 1;
  }
  return ids;
}

const std::vector<UsbId>& InstrumentIdTable() {
  // Built once on the first call as a function-local static; environment pairs already in the
  // built-in list are not added a second time.
  static const std::vector<UsbId> table = [] {
    std::vector<UsbId> ids = ParseUsbIds(VESK_BUILT_IN_USB_IDS);
    if (const char* extra = std::getenv("VESK_USB_IDS")) {
      for (const UsbId& id : ParseUsbIds(extra)) {
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
      }
    }
    return ids;
  }();
  return table;
}

bool DriverClassSelects(const DriverGuid& driverClass, uint16_t vendorId, uint16_t productId,
                        const std::vector<UsbId>& instrumentIds) {
  bool instrument = std::find(instrumentIds.begin(), instrumentIds.end(),
                              UsbId{vendorId, productId}) != instrumentIds.end();
  if (driverClass == InstrumentDriverGuid) return instrument;
  // A pair found in the instrument table is never also a Cypress device, so one device matches at
  // most one class.
  if (driverClass == CypressDriverGuid) {
    return !instrument && vendorId == kCypressVendorId &&
           (productId == kCypressBootProductId || productId == kCypressProductId);
  }
  return false;
}

std::string UdevPermissionHint() {
  return std::string("install the udev rules file ") + kUdevRulesFile +
         ", then run \"udevadm control --reload\" and \"udevadm trigger\" as root, or plug the "
         "instrument in again";
}

}  // namespace vesk
