#pragma once

// The whole program in-process, as the bench and the production line run
// it, against the simulated instrument: over Ethernet at the instruments'
// fixed address (the test runs inside its own private network namespace),
// or over USB on an in-memory host. The console is recorded and no wait
// sleeps; what the instrument received is compared with the images.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/program_entry.h"
#include "bench_images.h"
#include "catalog/firmware_version.h"
#include "sim/ethernet_front_end.h"
#include "sim/instrument_model.h"
#include "sim/usb_front_end.h"
#include "support/fast_clock.h"
#include "support/recording_platform.h"
#include "support/temp_folder.h"
#include "usb/fake_usb_host.h"

namespace vesk::test {

// Commands after which the instrument is no longer what it was (or restarts).
inline const std::set<int32_t> kChangingCommands = {4,  20, 22, 23, 24,  25,
                                                    26, 27, 28, 30, 101, 103};

class BenchRun : public testing::Test {
 protected:
  void SetUp() override {
    options_.Ident.ModelCode = 54;  // T70_R4
    options_.Ident.Uid = 0xABCDEF0123ull;
    options_.Ident.McuVersion = PackVersion(0, 55, 56);
    options_.Ident.FpgaVersion = PackVersion(0, 55, 22);
    options_.ServerType = 1;  // a VQ unit in a permitted combination
    folder_.MakeFolder("data/Firmware");
  }

  void WriteImages(bool gnss = true) {
    folder_.Write(std::string("data/Firmware/") + kMcuName, kMcu);
    folder_.Write(std::string("data/Firmware/") + kFpgaName, kFpga);
    if (gnss) folder_.Write(std::string("data/Firmware/") + kGnssName, kGnss);
  }
  void WriteControllerImage() {
    folder_.Write(std::string("data/Firmware/") + kControllerName, kController);
  }

  // Runs the whole program over `link` ("ETH" or "USB") with `args` and the
  // operator's `input` (empty: standard input is closed).
  int Run(const std::string& link, std::vector<const char*> args, const std::string& input = "") {
    folder_.Write("Settings.ini",
                  "Interface=" + link + "\nIndex=0\nIP=192.168.1.100\nPort=5000\nTimeOut=10000\n");
    model_.SetOptions(options_);
    sim::EthernetInstrument ethernet(model_);
    if (link == "ETH") {
      std::string why;
      EXPECT_TRUE(ethernet.Start("192.168.1.100", 5000, &why)) << why;
    }
    sim::UsbInstrument usb(model_);
    std::vector<std::unique_ptr<sim::UsbInstrument>> more;
    FakeUsbHost host;
    ScopedUsbHost scope(host);
    UsbDeviceEntry entry{1, 4, 0x04B4, 0x00F0};
    entry.PortNumbers = {2};
    entry.PortCount = 1;
    if (attachUsb_) host.Add(entry, usb.Controller());
    for (auto& [added, model] : moreUsb_) {
      sim::Fx3Options identity;
      identity.ProductId = added.ProductId;
      more.push_back(std::make_unique<sim::UsbInstrument>(*model, identity));
      host.Add(added, more.back()->Controller());
    }

    platform_ = std::make_unique<RecordingPlatform>(folder_.Path(), input);
    platform_->OnPause = onPause_;
    Program program(*platform_);
    program.HistoryFile = folder_.Path() + "/state/history.jsonl";
    args.insert(args.begin(), "vesk-updater");
    const int status = RunProgram(program, static_cast<int>(args.size()), args.data());
    if (link == "ETH") ethernet.Stop();
    controllerWritten_ = usb.Controller().Image();
    opened_ = host.Opened;
    EXPECT_EQ(host.OpenHandles, 0);
    return status;
  }

  std::string Out() const { return platform_->OutText(); }
  // The end of the console, enough to tell what went wrong without the
  // progress lines of a whole image.
  std::string OutTail() const {
    const std::string out = Out();
    return out.size() <= 1500 ? out : "..." + out.substr(out.size() - 1500);
  }
  std::string Err() const { return platform_->ErrText(); }

  // The commands the instrument received that change it, in order.
  std::vector<int32_t> ChangingCommands() const {
    std::vector<int32_t> changing;
    for (int32_t id : model_.CommandIds()) {
      if (kChangingCommands.count(id) != 0) changing.push_back(id);
    }
    return changing;
  }

  // The MCU application the instrument must hold after a write of kMcu: its
  // part after the 16 KiB boot loader, in whole 128-byte blocks over USB.
  static std::vector<uint8_t> McuApplication(bool overUsb) {
    std::vector<uint8_t> application(kMcu.begin() + 16384, kMcu.end());
    if (overUsb) application.resize((application.size() + 127) / 128 * 128, 0);
    return application;
  }

  sim::InstrumentOptions options_;
  sim::InstrumentModel model_{RealTime()};
  TempFolder folder_;
  std::unique_ptr<RecordingPlatform> platform_;
  std::function<void(std::chrono::milliseconds)> onPause_;  // at every wait of the run
  bool attachUsb_ = true;  // the instrument is on the USB host (whatever the link)
  // Further USB devices beside the first instrument, with their instrument.
  std::vector<std::pair<UsbDeviceEntry, sim::InstrumentModel*>> moreUsb_;
  std::vector<uint8_t> controllerWritten_;
  std::vector<UsbDeviceEntry> opened_;
};

}  // namespace vesk::test
