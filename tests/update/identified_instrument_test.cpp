// Two simulated instruments attached at once, one of them the instrument the
// update run identified: on USB beside one on Ethernet, or two on USB whose
// order changed when one restarted. Each component procedure and the
// controller step must open only the run's kind of link, and must refuse an
// instrument that answers with another UID or model code before anything is
// written to it. Runs inside a private network namespace that owns the
// procedures' Ethernet address; the USB instruments sit on an in-memory host.

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "catalog/firmware_version.h"
#include "sim/ethernet_front_end.h"
#include "sim/instrument_commands.h"
#include "sim/instrument_model.h"
#include "sim/usb_front_end.h"
#include "support/controller_image.h"
#include "support/fast_clock.h"
#include "support/recording_platform.h"
#include "support/temp_folder.h"
#include "support/test_pattern.h"
#include "support/text_count.h"
#include "update/component_sequence.h"
#include "update/controller/controller_update.h"
#include "update/fpga_update.h"
#include "usb/fake_usb_host.h"

namespace vesk {
namespace {

using test::RecordingPlatform;
using test::TempFolder;

constexpr size_t kEmbeddedBoot = 16384;

// Where an instrument is attached: first or second on USB, or at the
// procedures' Ethernet address.
enum class Place { Usb0, Usb1, Eth };

// The identified instrument (A, a T70_R4) and the other one (B, a T90_R5).
sim::Identity IdentityOf(char which) {
  sim::Identity identity;  // MCU 0.55.61, FPGA 0.55.32: new enough for fast mode
  identity.Uid = which == 'A' ? 0xA0A0A0A0A0ull : 0xB0B0B0B0B0ull;
  identity.ModelCode = which == 'A' ? 54 : 56;
  identity.ControllerVersion = PackVersion(0, 55, 10);
  return identity;
}

DeviceInfo AsDeviceInfo(const sim::Identity& identity) {
  DeviceInfo info;
  info.Uid = identity.Uid;
  info.ModelCode = identity.ModelCode;
  info.McuVersion = identity.McuVersion;
  info.FpgaVersion = identity.FpgaVersion;
  return info;
}

const char kOtherInstrumentLine[] =
    "Another instrument answers on this link: T90_R5 UID b0b0b0b0b0 instead of the identified "
    "T70_R4 UID a0a0a0a0a0; nothing is written to it\n";

using test::Pattern;

// One simulated instrument on either kind of link.
struct Attached {
  Attached(char which, Place place) : Which(which), Where(place) {
    sim::InstrumentOptions options;
    options.Ident = IdentityOf(which);
    Model = std::make_unique<sim::InstrumentModel>(test::RealTime(), options);
    if (place == Place::Eth) {
      Ethernet = std::make_unique<sim::EthernetInstrument>(*Model);
      std::string why;
      EXPECT_TRUE(Ethernet->Start("192.168.1.100", 5000, &why)) << why;
    } else {
      Usb = std::make_unique<sim::UsbInstrument>(*Model);
    }
  }

  // Nothing at all reached it: no connection, no request beyond the
  // descriptors that any enumeration reads.
  bool Untouched() const {
    if (Ethernet) return Model->Connections() == 0;
    return Usb->Controller().ControlRequests().empty() && Usb->Controller().Instructions().empty();
  }

  // It was asked who it is, and nothing else: no image, no restart.
  bool OnlyAsked() const {
    const std::set<int32_t> questions = {sim::kHandshake, sim::kClose, sim::kDeviceInfo,
                                         11 /* reply timeout */};
    for (const sim::ReceivedCommand& c : Model->Commands()) {
      const bool prelude =
          c.Id == sim::kRxInstruction && !c.Payload.empty() && c.Payload[0] == 0x0B;
      if (!prelude && questions.count(c.Id) == 0) return false;
    }
    return Model->CommandIds().size() > 0 && Model->FlashDownloads().empty() &&
           Model->FpgaStarts() == 0 && Model->GnssBody().empty();
  }

  // The instruction codes that reached its USB controller, in order.
  std::string UsbTrace() const {
    std::string trace;
    const auto requests = Usb->Controller().Instructions();
    const auto fast = Usb->Controller().FastInstructions();
    for (size_t i = 0; i < requests.size() && i < 4; ++i) {
      char item[8];
      std::snprintf(item, sizeof(item), "%s%02X%s", i == 0 ? "" : " ", requests[i][0],
                    fast[i] ? "*" : "");
      trace += item;
    }
    return trace;
  }

  char Which;
  Place Where;
  std::unique_ptr<sim::InstrumentModel> Model;
  std::unique_ptr<sim::EthernetInstrument> Ethernet;
  std::unique_ptr<sim::UsbInstrument> Usb;
};

struct ChoiceCase {
  const char* Name;
  Place A;              // where the identified instrument sits now
  Place B;              // where the other one sits
  Place Run;            // the link (and USB index) the run identified A on
  bool RunHasIdentity;  // false: the operator named the model
  char Written;         // the instrument that must receive the image, or 0
};

// Every component with every arrangement.
struct ProcedureChoiceCase {
  ChoiceCase Choice;
  UpdateComponent Component;
};

class IdentifiedInstrumentTest : public testing::TestWithParam<ProcedureChoiceCase> {};

TEST_P(IdentifiedInstrumentTest, OnlyTheIdentifiedInstrumentIsWritten) {
  const ChoiceCase& c = GetParam().Choice;
  const UpdateComponent component = GetParam().Component;
  test::FakeUsbHost host;
  ScopedUsbHost scope(host);
  Attached a('A', c.A);
  Attached b('B', c.B);
  // The first USB instrument has the lower address.
  for (Attached* attached : {&a, &b}) {
    if (attached->Usb) {
      host.Add({1, static_cast<uint8_t>(attached->Where == Place::Usb0 ? 4 : 5), 0x04B4, 0x00F0},
               attached->Usb->Controller());
    }
  }
  TempFolder folder;
  std::string path;
  switch (component) {
    case UpdateComponent::MCU:
      path = folder.Write("T70_R4_0.55.61.bin", Pattern(kEmbeddedBoot + 256, 1));
      break;
    case UpdateComponent::FPGA:
      path = folder.Write("T70_R4_0.55.30.rpd", Pattern(1000, 2));
      break;
    case UpdateComponent::GNSS:
      path = folder.Write("GNSS_1.14.bin", Pattern(300, 3));
      break;
  }
  ExpectedInstrument expected{c.Run == Place::Eth ? BusInterface::ETH : BusInterface::USB,
                              c.Run == Place::Usb1 ? 1 : 0, std::nullopt};
  if (c.RunHasIdentity) expected.Identity = AsDeviceInfo(IdentityOf('A'));
  RecordingPlatform platform;

  const ResultCode result = ProgramProcedures(platform, expected)(component, path);

  const std::string out = platform.OutText();
  EXPECT_EQ(result, c.Written != 0 ? kResultOk : kResultNotAllowed) << out;
  EXPECT_EQ(host.OpenHandles, 0);
  for (const Attached* attached : {&a, &b}) {
    SCOPED_TRACE(std::string("instrument ") + attached->Which);
    const sim::InstrumentModel& model = *attached->Model;
    if (attached->Which == c.Written) {
      switch (component) {
        case UpdateComponent::MCU:
          ASSERT_EQ(model.FlashDownloads().size(), 1u);
          EXPECT_TRUE(model.FlashDownloads()[0].Finished);
          break;
        case UpdateComponent::FPGA:
          EXPECT_EQ(model.FpgaImage().size(), kFpgaImageSize);
          // The identity is read once, and over USB in control requests
          // only: the blocks travel as they do without the read.
          if (attached->Usb) {
            EXPECT_EQ(attached->UsbTrace(), c.RunHasIdentity ? "09 FF FE FF" : "FF FE FF FE");
          } else {
            const std::vector<int32_t> ids = model.CommandIds();
            const std::vector<int32_t> first =
                c.RunHasIdentity
                    ? std::vector<int32_t>{sim::kHandshake, sim::kDeviceInfo, sim::kFpgaStart}
                    : std::vector<int32_t>{sim::kHandshake, sim::kFpgaStart, sim::kStatusByte};
            EXPECT_EQ(std::vector<int32_t>(ids.begin(), ids.begin() + 3), first);
          }
          break;
        case UpdateComponent::GNSS:
          EXPECT_EQ(model.GnssBody(), Pattern(300, 3));
          break;
      }
    } else if (attached->Where == c.Run) {
      // Found where the identified instrument was: asked, then refused.
      EXPECT_TRUE(attached->OnlyAsked()) << testing::PrintToString(model.CommandIds());
    } else {
      EXPECT_TRUE(attached->Untouched()) << testing::PrintToString(model.CommandIds());
    }
  }
  EXPECT_EQ(test::CountOccurrences(out, kOtherInstrumentLine), c.Written != 0 ? 0u : 1u) << out;
}

const ChoiceCase kChoices[] = {
    {"UsbRunBesideAnEthernetInstrument", Place::Usb0, Place::Eth, Place::Usb0, true, 'A'},
    {"EthernetRunBesideAUsbInstrument", Place::Eth, Place::Usb0, Place::Eth, true, 'A'},
    {"SecondOfTwoUsbInstruments", Place::Usb1, Place::Usb0, Place::Usb1, true, 'A'},
    // A restart changed the order: the run's index now leads to the other one.
    {"UsbOrderChangedSinceTheRun", Place::Usb1, Place::Usb0, Place::Usb0, true, 0},
    {"AnotherInstrumentAtTheEthernetAddress", Place::Usb0, Place::Eth, Place::Eth, true, 0},
    // The manual model entry has no identity to compare with.
    {"ManualModelEntryComparesNothing", Place::Usb1, Place::Usb0, Place::Usb0, false, 'B'},
    {"ManualModelEntryOnEthernet", Place::Eth, Place::Usb0, Place::Eth, false, 'A'},
};

std::vector<ProcedureChoiceCase> AllCases() {
  std::vector<ProcedureChoiceCase> cases;
  for (UpdateComponent component :
       {UpdateComponent::MCU, UpdateComponent::FPGA, UpdateComponent::GNSS}) {
    for (const ChoiceCase& choice : kChoices) cases.push_back({choice, component});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Arrangements, IdentifiedInstrumentTest, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<ProcedureChoiceCase>& info) {
                           return std::string(DisplayName(info.param.Component)) +
                                  info.param.Choice.Name;
                         });

std::vector<uint8_t> ControllerImage() { return test::ControllerImage(300, 0); }

struct ControllerChoiceCase {
  const char* Name;
  std::vector<Place> Others;  // B and, for two other instruments, C
  Place Run;                  // the USB index the run used
  bool AWritten;              // A is attached at the run's index and written
  ResultCode Result;
};

class ControllerChoiceTest : public testing::TestWithParam<ControllerChoiceCase> {};

TEST_P(ControllerChoiceTest, ControllerStepWritesOnlyTheRunsUsbInstrument) {
  const ControllerChoiceCase& c = GetParam();
  test::FakeUsbHost host;
  ScopedUsbHost scope(host);
  std::vector<std::unique_ptr<Attached>> attached;
  if (c.AWritten) attached.push_back(std::make_unique<Attached>('A', c.Run));
  for (Place place : c.Others) attached.push_back(std::make_unique<Attached>('B', place));
  for (const auto& instrument : attached) {
    if (instrument->Usb) {
      host.Add({1, static_cast<uint8_t>(instrument->Where == Place::Usb0 ? 4 : 5), 0x04B4, 0x00F0},
               instrument->Usb->Controller());
    }
  }
  TempFolder folder;
  folder.Write("data/Firmware/FX3_vesk_0.55.62.img", ControllerImage());
  RecordingPlatform platform(folder.Path());
  Bus programBus(platform);
  programBus.Interface = BusInterface::USB;  // the run reached the instrument on USB
  programBus.IpAddress = {192, 168, 1, 100};
  programBus.Port = 5000;
  programBus.NetTimeoutMs = 10000;
  ControllerUpdateSettings settings;
  settings.DeviceIndex = c.Run == Place::Usb1 ? 1 : 0;

  EXPECT_EQ(UpdateControllerFirmware(programBus, settings), c.Result) << platform.OutText();

  for (const auto& instrument : attached) {
    SCOPED_TRACE(std::string("instrument ") + instrument->Which);
    if (instrument->Which == 'A') {
      EXPECT_EQ(instrument->Usb->Controller().Image(), ControllerImage());
    } else {
      EXPECT_TRUE(instrument->Untouched());
    }
  }
  EXPECT_EQ(host.OpenHandles, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Arrangements, ControllerChoiceTest,
    testing::Values(
        ControllerChoiceCase{"SecondOfTwoUsbBesideEthernet",
                             {Place::Usb0, Place::Eth},
                             Place::Usb1,
                             true,
                             kResultOk},
        ControllerChoiceCase{"FirstUsbBesideEthernet", {Place::Eth}, Place::Usb0, true, kResultOk},
        // The run's USB instrument is gone: no instrument on Ethernet is
        // taken in its place.
        ControllerChoiceCase{
            "UsbGoneEthernetLeftAlone", {Place::Eth}, Place::Usb0, false, kResultNoLink}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace vesk
