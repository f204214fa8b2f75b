/*
 * Tests three parts of USB driver selection: parsing a comma-separated list of vendor:product
 * pairs, deciding which driver class a pair belongs to, and checking that the udev rules file has
 * an access rule for every built-in pair plus the Cypress identity.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "usb/driver_class.h"
#include "usb/fake_usb_host.h"
#include "usb/usb_device.h"

namespace vesk {
namespace {

// Whitespace and letter case do not matter, and empty items are skipped; a pair is dropped when it
// has a third field, a non-hex digit or more than four digits, while short pairs such as "1:2" are
// kept as 0001:0002.
TEST(DriverClass, UsbIdListsKeepWellFormedPairsOnly) {
  struct Case {
    const char* text;
    std::vector<UsbId> expected;
  };
  const Case cases[] = {
      {"04b4:00f0", {{0x04B4, 0x00F0}}},
      {" 04B4:00F1 , 1234:abcd", {{0x04B4, 0x00F1}, {0x1234, 0xABCD}}},
      {"", {}},
      {"04b4", {}},
      {"04b4:00f0:1,zzzz:0001,12345:0001,1:2", {{0x0001, 0x0002}}},
      {",,04b4:00f0,", {{0x04B4, 0x00F0}}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseUsbIds(c.text), c.expected) << c.text;
}

TEST(DriverClass, InstrumentPairsBelongToTheInstrumentDriverAndNotToCypress) {
  const std::vector<UsbId> instruments = {{0x04B4, 0x00F0}, {0x1D50, 0x6000}};
  const std::vector<UsbId> otherInstruments = {{0x1D50, 0x6000}};
  struct Case {
    uint16_t vendor, product;
    bool instrument, cypress;
    // The fifth case shows that 04b4:00f0 goes to the Cypress driver once the instrument table no
    // longer lists it.
    const std::vector<UsbId>& table;
  };
  // Only the FX3's own identities 04b4:00f0 and 04b4:00f1 are the Cypress
  // driver's; other devices of the vendor (serial adapters, hubs, HID) are
  // nobody's and are never opened.
  const Case cases[] = {
      {0x04B4, 0x00F0, true, false, instruments},      {0x1D50, 0x6000, true, false, instruments},
      {0x04B4, 0x00F1, false, true, instruments},      {0x04B4, 0x00F3, false, false, instruments},
      {0x04B4, 0x00F0, false, true, otherInstruments}, {0x04B4, 0x6001, false, false, instruments},
      {0x1234, 0x00F1, false, false, instruments},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DriverClassSelects(InstrumentDriverGuid, c.vendor, c.product, c.table), c.instrument);
    EXPECT_EQ(DriverClassSelects(CypressDriverGuid, c.vendor, c.product, c.table), c.cypress);
  }
  // A guid that is neither of the two classes selects nothing, even for a pair the table lists.
  DriverGuid other{};
  EXPECT_FALSE(DriverClassSelects(other, 0x04B4, 0x00F0, instruments));
}

// VESK_UDEV_RULES_PATH names the rules file and VESK_BUILT_IN_USB_IDS the built-in list; the whole
// file is read into one string.
TEST(DriverClass, UdevRulesGrantAccessToEveryBuiltInPairAndTheCypressIdentity) {
  std::ifstream file(VESK_UDEV_RULES_PATH);
  ASSERT_TRUE(file) << VESK_UDEV_RULES_PATH;
  std::stringstream text;
  text << file.rdbuf();
  std::vector<UsbId> ids = ParseUsbIds(VESK_BUILT_IN_USB_IDS);
  // Beside the built-in pairs, the rules must also cover the FX3 identity that the test above
  // gives to the Cypress driver.
  ids.push_back({0x04B4, 0x00F1});
  for (const UsbId& id : ids) {
    char line[128];
    // The expected rule uses lower-case four-digit hex and a trailing newline, so it must match
    // one whole line of the file exactly.
    std::snprintf(line, sizeof line,
                  "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"%04x\", ATTR{idProduct}==\"%04x\", "
                  "TAG+=\"uaccess\"\n",
                  unsigned{id.VendorId}, unsigned{id.ProductId});
    EXPECT_NE(text.str().find(line), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace vesk
