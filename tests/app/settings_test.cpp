/*
 * Checks the two readers of the bus settings. ParseIpv4 turns dotted text into the first four
 * bytes of an address buffer. LoadSettings resets a Bus to its defaults and then overrides them
 * from a Settings.ini in the platform's folder. Each case writes the file into a temporary folder,
 * hands the folder to a RecordingPlatform, and compares the Bus fields, the device index and every
 * line printed on the console. A value that cannot be used is replaced by its default with one
 * printed line, and a file that was read ends the output with one empty line. A missing file, or
 * anything that is not a regular file, prints nothing at all.
 */
#include <gtest/gtest.h>

#include "app/settings.h"
#include "support/case_name.h"
#include "support/recording_platform.h"
#include "support/temp_folder.h"

namespace vesk {
namespace {

using test::RecordingPlatform;
using test::TempFolder;

// One text for ParseIpv4, whether it must be accepted, and the four bytes expected when it is;
// Bytes is empty and unused for the refused cases.
struct AddressCase {
  std::string Text;
  bool Valid;
  std::array<uint8_t, 4> Bytes;
};

class ParseIpv4Test : public testing::TestWithParam<AddressCase> {};

TEST_P(ParseIpv4Test, AcceptsOnlyFourNumbersFrom0To255) {
  const AddressCase& c = GetParam();
  // The buffer is 16 bytes filled with 0xEE so that a write on a refused text would show; an
  // accepted text fills only its first four bytes.
  std::array<uint8_t, 16> destination{};
  destination.fill(0xEE);
  EXPECT_EQ(ParseIpv4(c.Text, destination), c.Valid) << c.Text;
  if (c.Valid) {
    EXPECT_EQ(std::vector<uint8_t>(destination.begin(), destination.begin() + 4),
              std::vector<uint8_t>(c.Bytes.begin(), c.Bytes.end()));
  } else {
    EXPECT_EQ(destination[0], 0xEE) << "an invalid text must leave the destination unchanged";
  }
}

// Spaces before or after the address and text after the fourth number are accepted. Refused are:
// fewer or more than four numbers, an empty part, a trailing dot, a negative number, a number
// above 255 and a number too long to fit.
INSTANTIATE_TEST_SUITE_P(
    Addresses, ParseIpv4Test,
    testing::Values(AddressCase{"10.0.0.7", true, {10, 0, 0, 7}},
                    AddressCase{" 192.168.1.7", true, {192, 168, 1, 7}},
                    AddressCase{"192.168.1.7 ", true, {192, 168, 1, 7}},
                    AddressCase{"192.168.1.7x", true, {192, 168, 1, 7}},
                    AddressCase{"192.168.1", false, {}}, AddressCase{"192.168.1.256", false, {}},
                    AddressCase{"192.168..1", false, {}}, AddressCase{"192.168.1.1.5", false, {}},
                    AddressCase{"192.168.1.1.", false, {}}, AddressCase{"1.2.-1.4", false, {}},
                    AddressCase{"", false, {}}, AddressCase{"99999999999.1.1.1", false, {}}),
    [](const testing::TestParamInfo<AddressCase>& info) {
      // The texts hold dots and spaces and one is empty, none of which gtest allows in a parameter
      // name, so test::CaseName builds the name instead.
      return test::CaseName(info.param.Text);
    });

// One Settings.ini with the Bus fields, device index and console text LoadSettings must leave; an
// empty File means the file is not written at all.
struct SettingsCase {
  std::string Name;
  std::string File;  // empty: no Settings.ini at all
  BusInterface Interface;
  int32_t DeviceIndex;
  std::array<uint8_t, 4> Address;
  uint16_t Port;
  int32_t TimeoutMs;
  std::string Output;
};

class LoadSettingsTest : public testing::TestWithParam<SettingsCase> {};

TEST_P(LoadSettingsTest, StoresPositionalValuesAndPrintsEachCorrection) {
  const SettingsCase& c = GetParam();
  TempFolder folder;
  if (!c.File.empty()) folder.Write("Settings.ini", c.File);
  RecordingPlatform platform(folder.Path());
  Bus bus(platform);
  // Interface and NetTimeoutMs start away from their defaults, so the NoFile case shows that
  // LoadSettings resets them even without a file; deviceIndex starts at 3 to show when Index is
  // left untouched.
  bus.Interface = BusInterface::HLVDS;  // must be reset to the default first
  bus.NetTimeoutMs = 1;
  int32_t deviceIndex = 3;
  LoadSettings(bus, deviceIndex);
  EXPECT_EQ(bus.Interface, c.Interface);
  EXPECT_EQ(deviceIndex, c.DeviceIndex);
  EXPECT_EQ(std::vector<uint8_t>(bus.IpAddress.begin(), bus.IpAddress.begin() + 4),
            std::vector<uint8_t>(c.Address.begin(), c.Address.end()));
  EXPECT_EQ(bus.Port, c.Port);
  EXPECT_EQ(bus.NetTimeoutMs, c.TimeoutMs);
  // Only an IPv4 address is read from the file, so IsIpv6 must be 0 in every case.
  EXPECT_EQ(bus.IsIpv6, 0);
  EXPECT_EQ(platform.OutText(), c.Output);
}

// The printed corrections; each appears once per bad value, in the order of the keys in the file,
// as the Corrections case shows.
const std::string kInterfaceMessage =
    "The Interface in Settings.ini is invalid, the default USB interface will be used.\n";
const std::string kAddressMessage =
    "The IP Address format in Settings.ini is incorrect, it has been changed to the default IP "
    "address 192.168.1.100.\n";
const std::string kTimeoutMessage =
    "The TimeOut in Settings.ini must be greater than 10000ms, it has been changed to the "
    "default 10000ms.\n";

// Port is not range-checked: 70000 is kept as 4464 (70000 − 65536) and -1 as 65535, both without a
// message. A TimeOut below 10000, such as 9999 or -5, becomes 10000 with a message. Values are
// neither trimmed nor case-folded, so " USB", "usb" and "QSFP=x" are invalid interfaces, and only
// the first = splits key from value. A missing key leaves its field as it was, and an unknown key
// is ignored.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadSettingsTest,
    testing::Values(
        SettingsCase{"NoFile", "", BusInterface::USB, 3, {192, 168, 1, 100}, 5000, 10000, ""},
        SettingsCase{"Ethernet",
                     "Interface=ETH\nIndex=0\nIP=10.0.0.7\nPort=5000\nTimeOut=20000\n",
                     BusInterface::ETH,
                     0,
                     {10, 0, 0, 7},
                     5000,
                     20000,
                     "\n"},
        SettingsCase{"CommentsAndCrLf",
                     "[Bus]\r\n# comment\r\nInterface=VIRTUAL\r\n\r\nIndex=1\r\nIP=10.1.2.3\r\n"
                     "Port=6000\r\nTimeOut=10000",
                     BusInterface::VIRTUAL,
                     1,
                     {10, 1, 2, 3},
                     6000,
                     10000,
                     "\n"},
        SettingsCase{"Corrections",
                     "Interface= USB\nIndex=2\nIP=192.168.1.256\nPort=70000\nTimeOut=9999\n",
                     BusInterface::USB,
                     2,
                     {192, 168, 1, 100},
                     4464,
                     10000,
                     kInterfaceMessage + kAddressMessage + kTimeoutMessage + "\n"},
        SettingsCase{"LowerCaseAndNegatives",
                     "Interface=usb\nIndex=0\nIP=1.2.3.4\nPort=-1\nTimeOut=-5\nExtra=ignored\n",
                     BusInterface::USB,
                     0,
                     {1, 2, 3, 4},
                     65535,
                     10000,
                     kInterfaceMessage + kTimeoutMessage + "\n"},
        SettingsCase{"SecondEqualsBelongsToTheValue",
                     "Interface=QSFP=x\nIndex=0\n",
                     BusInterface::USB,
                     0,
                     {192, 168, 1, 100},
                     5000,
                     10000,
                     kInterfaceMessage + "\n"},
        // A Windows editor's byte-order mark belongs to no line; inside a
        // value it is part of the value.
        SettingsCase{"ByteOrderMarkInFrontOfTheFile",
                     "\xEF\xBB\xBFInterface=ETH\r\nIndex=1\r\n",
                     BusInterface::ETH,
                     1,
                     {192, 168, 1, 100},
                     5000,
                     10000,
                     "\n"},
        SettingsCase{"ByteOrderMarkInsideAValue",
                     "Interface=\xEF\xBB\xBF"
                     "ETH\nIndex=1\n",
                     BusInterface::USB,
                     1,
                     {192, 168, 1, 100},
                     5000,
                     10000,
                     kInterfaceMessage + "\n"},
        SettingsCase{"MissingValuesKeepDefaults",
                     "Interface=HLVDS\n",
                     BusInterface::HLVDS,
                     3,
                     {192, 168, 1, 100},
                     5000,
                     10000,
                     "\n"},
        SettingsCase{"UnreadableNumbers",
                     "Interface=ETH\nIndex=x\nIP=1.1.1.1\nPort=\nTimeOut=abc\n",
                     BusInterface::ETH,
                     0,
                     {1, 1, 1, 1},
                     5000,
                     10000,
                     "The Index in Settings.ini is invalid, the default index 0 will be used.\n"
                     "The Port in Settings.ini is invalid, the default port 5000 will be used.\n" +
                         kTimeoutMessage + "\n"}),
    [](const testing::TestParamInfo<SettingsCase>& info) { return info.param.Name; });

// Places something other than a regular file at the Settings.ini path: a fifo, a folder, a
// dangling link or a device.
class SettingsFileKindTest : public testing::TestWithParam<TempFolder::Kind> {};

TEST_P(SettingsFileKindTest, AnythingButARegularFileCountsAsMissingAtOnce) {
  TempFolder folder;
  folder.Place("Settings.ini", GetParam());
  RecordingPlatform platform(folder.Path());
  Bus bus(platform);
  int32_t deviceIndex = 3;
  // (Opening the fifo or reading the device would hang the test here.)
  LoadSettings(bus, deviceIndex);
  // The result must equal the no-file case: default Bus values, and deviceIndex left at its
  // starting 3.
  EXPECT_EQ(bus.Interface, BusInterface::USB);
  EXPECT_EQ(deviceIndex, 3);
  EXPECT_EQ(bus.NetTimeoutMs, 10000);
  EXPECT_EQ(platform.OutText(), "") << "as without the file: no empty line either";
}

INSTANTIATE_TEST_SUITE_P(Kinds, SettingsFileKindTest,
                         testing::Values(TempFolder::Kind::Fifo, TempFolder::Kind::Folder,
                                         TempFolder::Kind::DanglingLink, TempFolder::Kind::Device),
                         [](const testing::TestParamInfo<TempFolder::Kind>& info) {
                           return test::KindName(info.param);
                         });

}  // namespace
}  // namespace vesk
