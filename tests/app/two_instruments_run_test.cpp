// The whole program in-process with two instruments attached: a T70_R4, the
// one Settings.ini leads the run to, and a T90_R5 on the other kind of link
// (USB on an in-memory host, Ethernet at the instruments' fixed address
// inside a private network namespace). The images planned for the T70_R4
// must reach it and nothing may reach the T90_R5, in any step of the run.

#include <gtest/gtest.h>

#include <memory>

#include "app/program_entry.h"
#include "catalog/firmware_version.h"
#include "sim/ethernet_front_end.h"
#include "sim/instrument_model.h"
#include "sim/usb_front_end.h"
#include "support/fast_clock.h"
#include "support/recording_platform.h"
#include "support/temp_folder.h"
#include "support/test_pattern.h"
#include "update/fpga_update.h"
#include "usb/fake_usb_host.h"

namespace vesk {
namespace {

using test::RecordingPlatform;
using test::TempFolder;

using test::Pattern;

sim::InstrumentOptions Instrument(uint64_t uid, uint16_t model) {
  sim::InstrumentOptions options;
  options.Ident.Uid = uid;
  options.Ident.ModelCode = model;
  options.Ident.McuVersion = PackVersion(0, 55, 56);
  options.Ident.FpgaVersion = PackVersion(0, 55, 22);
  options.ServerType = 1;  // a VQ unit in a permitted combination
  return options;
}

struct RunCase {
  const char* Name;
  const char* Link;   // the first value of Settings.ini
  const char* Tail;   // how the console ends
  ResultCode Status;  // what RunProgram gives
};

class TwoInstrumentsRunTest : public testing::TestWithParam<RunCase> {};

TEST_P(TwoInstrumentsRunTest, OnlyTheInstrumentTheRunIdentifiedReceivesAnything) {
  const RunCase& c = GetParam();
  const bool overUsb = std::string(c.Link) == "USB";
  sim::InstrumentModel identified(test::RealTime(), Instrument(0xABCDEF0123ull, 54));  // T70_R4
  sim::InstrumentModel other(test::RealTime(), Instrument(0x5555ull, 56));             // T90_R5
  sim::InstrumentModel& onUsb = overUsb ? identified : other;
  sim::InstrumentModel& onEthernet = overUsb ? other : identified;
  sim::UsbInstrument usb(onUsb);
  test::FakeUsbHost host;
  ScopedUsbHost scope(host);
  host.Add({1, 4, 0x04B4, 0x00F0}, usb.Controller());
  sim::EthernetInstrument ethernet(onEthernet);
  std::string why;
  ASSERT_TRUE(ethernet.Start("192.168.1.100", 5000, &why)) << why;

  TempFolder folder;
  folder.Write("Settings.ini", std::string("Interface=") + c.Link +
                                   "\nIndex=0\nIP=192.168.1.100\nPort=5000\nTimeOut=10000\n");
  const std::vector<uint8_t> mcu = Pattern(16384 + 1000, 1);
  const std::vector<uint8_t> fpga = Pattern(1000, 2);
  folder.Write("data/Firmware/T70_R4_0.55.61.bin", mcu);
  folder.Write("data/Firmware/T70_R4_0.55.30.rpd", fpga);
  folder.Write("data/Firmware/T90_R5_0.55.61.bin", Pattern(16384 + 500, 3));
  RecordingPlatform platform(folder.Path(), "\n");
  Program program(platform);
  const char* args[] = {"vesk-updater"};

  const int status = RunProgram(program, 1, args);
  ethernet.Stop();

  const std::string out = platform.OutText();
  EXPECT_EQ(status, c.Status) << out;
  for (const char* text : {"Device Model: T70_R4\nDevice UID: abcdef0123\n",
                           "MCU firmware update completed\n", "FPGA firmware update completed\n"}) {
    EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
  }
  EXPECT_EQ(out.substr(out.size() - std::string(c.Tail).size()), c.Tail) << out;

  std::vector<uint8_t> application(mcu.begin() + 16384, mcu.end());
  // USB blocks always carry 128 bytes; the last one is zero-filled.
  if (overUsb) application.resize((application.size() + 127) / 128 * 128, 0);
  ASSERT_EQ(identified.FlashDownloads().size(), 1u);
  EXPECT_EQ(identified.FlashDownloads()[0].Written(), application);
  std::vector<uint8_t> image = fpga;
  image.resize(kFpgaImageSize, 0xFF);
  EXPECT_EQ(identified.FpgaImage(), image);

  // The other instrument was not even asked who it is.
  EXPECT_TRUE(other.Commands().empty()) << testing::PrintToString(other.CommandIds());
  if (overUsb) {
    EXPECT_EQ(other.Connections(), 0);
  } else {
    EXPECT_TRUE(usb.Controller().ControlRequests().empty());
    EXPECT_TRUE(usb.Controller().Instructions().empty());
  }
  EXPECT_EQ(host.OpenHandles, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Links, TwoInstrumentsRunTest,
    testing::Values(
        // The controller step is not run for an Ethernet instrument.
        RunCase{"EthernetRunBesideAUsbInstrument", "ETH",
                "FPGA firmware update completed\n\nNo GNSS firmware is available\n\n"
                "Press Enter to end",
                kResultNoGnssImage},
        // The controller step reads the USB instrument's controller and finds
        // no image for it.
        RunCase{"UsbRunBesideAnEthernetInstrument", "USB",
                "No GNSS firmware is available\n\nFX3 driver version: 0.55.61\n"
                "FX3 driver type: vesk\nNo FX3 driver is available\n\nPress Enter to end",
                kResultNoControllerImage}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace vesk
