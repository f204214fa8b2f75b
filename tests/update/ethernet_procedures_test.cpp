// The MCU, FPGA and GNSS procedures against the simulated Ethernet
// instrument at its fixed address 192.168.1.100:5000 (inside a private
// network namespace). What the instrument recorded is compared byte for
// byte; the console and the waits are recorded instead of shown and slept.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

#include "bus/instructions.h"
#include "catalog/firmware_version.h"
#include "sim/ethernet_front_end.h"
#include "sim/instrument_model.h"
#include "support/fast_clock.h"
#include "support/recording_platform.h"
#include "support/temp_folder.h"
#include "support/test_pattern.h"
#include "update/component_sequence.h"
#include "update/fpga_update.h"
#include "update/gnss_update.h"
#include "update/mcu_update.h"

namespace vesk {
namespace {

using std::chrono::milliseconds;
using Pauses = std::vector<milliseconds>;
using test::RecordingPlatform;
using test::TempFolder;

// Model code applied by SetUp to every test, so any case that sets no model runs against this one.
constexpr uint16_t kKModel = 40;  // boots from the K-series loader
constexpr uint16_t kTModel = 54;  // T70_R4: boots from the T-series loader
// The embedded layout keeps its boot image in the first 16384 bytes of the MCU file. The expected
// downloads split the file at this offset, and a file shorter than this is refused.
constexpr size_t kEmbeddedBoot = 16384;
// FPGA data blocks (command 23) expected for every FPGA image, whatever the file's length. With
// the last block at image offset 3932120, the 19960 blocks before it carry 197 bytes each.
constexpr uint32_t kFpgaBlocks = 19961;
// Byte at which the FPGA image starts inside a .jic file. Bytes before it are never sent, and a
// .jic of this length or shorter holds no image.
constexpr uint64_t kJicImageOffset = 4194464;
// The run identified the instrument on Ethernet; these tests compare no
// identity.
const ExpectedInstrument kOnEthernet{BusInterface::ETH, 0, std::nullopt};

using test::Pattern;

// Copies bytes [from, to) into a new vector; callers keep from <= to <= bytes.size().
std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
  return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                              bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

// The percentages an operator sees on a progress line of N steps, written
// out: every step of the short lines, and the first, middle and last steps
// of the long ones (1/128 and 127/128 are exact halves and round to even).
const std::map<uint32_t, std::map<uint32_t, std::string>> kShownAtStep = {
    {1, {{0, "  0.00%"}, {1, "100.00%"}}},
    {2, {{0, "  0.00%"}, {1, " 50.00%"}, {2, "100.00%"}}},
    {3, {{0, "  0.00%"}, {1, " 33.33%"}, {2, " 66.67%"}, {3, "100.00%"}}},
    {4, {{0, "  0.00%"}, {1, " 25.00%"}, {2, " 50.00%"}, {3, " 75.00%"}, {4, "100.00%"}}},
    {8,
     {{0, "  0.00%"},
      {1, " 12.50%"},
      {2, " 25.00%"},
      {3, " 37.50%"},
      {4, " 50.00%"},
      {5, " 62.50%"},
      {6, " 75.00%"},
      {7, " 87.50%"},
      {8, "100.00%"}}},
    {128,
     {{0, "  0.00%"},
      {1, "  0.78%"},
      {2, "  1.56%"},
      {64, " 50.00%"},
      {127, " 99.22%"},
      {128, "100.00%"}}},
    {302,
     {{0, "  0.00%"},
      {1, "  0.33%"},
      {2, "  0.66%"},
      {151, " 50.00%"},
      {301, " 99.67%"},
      {302, "100.00%"}}},
    {19961,
     {{0, "  0.00%"}, {1, "  0.01%"}, {9981, " 50.00%"}, {19960, " 99.99%"}, {19961, "100.00%"}}},
};

// A progress line as the expected texts write it: its label and its number
// of steps; the percentages are checked apart (ShownProgress).
std::string Progress(const std::string& label, uint32_t steps) {
  // Only the label and the count survive in the expected text, e.g. Progress("Updating...", 302)
  // gives "Updating...[302 steps]".
  return label + "[" + std::to_string(steps) + " steps]";
}

// The console text with each progress line that starts with `label` (the
// label, then seven-character percentages each redrawn over the last with
// seven backspaces) cut down to Progress(label, steps), after its
// percentages were compared with kShownAtStep.
std::string ShownProgress(std::string out, const std::string& label) {
  // One redraw is seven backspaces followed by a new seven-character percentage, so each redraw
  // spans 14 characters.
  const std::string back(7, '\b');
  // The next search starts one past the last match, so each drawn line is found once even after it
  // has been shortened in place.
  for (size_t at = out.find(label); at != std::string::npos; at = out.find(label, at + 1)) {
    size_t end = at + label.size();
    // The first percentage follows the label directly and is step 0.
    std::vector<std::string> shown{out.substr(end, 7)};
    // Counts redraws. For "L  0.00%" + 7 backspaces + " 50.00%" + 7 backspaces + "100.00%", shown
    // gets three entries and the loop stops at the first position not followed by seven
    // backspaces.
    for (end += 7; out.compare(end, back.size(), back) == 0; end += 14) {
      shown.push_back(out.substr(end + 7, 7));
    }
    // Steps are redraws, not drawn values: a line drawn once has 0 steps, which has no table and
    // so fails the check below.
    const uint32_t steps = static_cast<uint32_t>(shown.size() - 1);
    const auto table = kShownAtStep.find(steps);
    // A line whose step count has no row in kShownAtStep fails here, so every step count a test
    // produces needs its own row.
    EXPECT_NE(table, kShownAtStep.end()) << label << " drawn in " << steps << " steps";
    if (table != kShownAtStep.end()) {
      // Only the steps the table lists are compared; the other percentages of a long line are only
      // counted.
      for (const auto& [step, text] : table->second) {
        EXPECT_EQ(shown[step], text) << label << " step " << step << " of " << steps;
      }
    }
    // Replaces the label and all its percentages with the compact form, so the rest of the console
    // text can be compared verbatim.
    out.replace(at, end - at, Progress(label, steps));
  }
  return out;
}

// One MCU flash download as the operator sees it.
std::string FlashText(uint32_t blocks) {
  // Erase messages, then the progress line with one step per 128-byte block, as ShownProgress
  // leaves it.
  return "Erase Flash, please wait...\nErase completed!\n" + Progress("Updating...", blocks) + "\n";
}

// The commands the instrument received, runs of one identifier folded
// ("26x8"), instructions with their code and parameter ("4:F7.1").
std::string CommandTrace(const sim::InstrumentModel& model) {
  // Builds one item per received command, in order of arrival, before folding runs.
  std::vector<std::string> items;
  for (const sim::ReceivedCommand& c : model.Commands()) {
    std::string item = std::to_string(c.Id);
    // Only command 4 with at least three payload bytes gets its code and parameter; a shorter one
    // stays a bare "4".
    if (c.Id == 4 && c.Payload.size() >= 3) {
      char text[16];
      // Code as two uppercase hex digits and the parameter as a little-endian 16-bit value from
      // payload bytes 1 and 2: payload {0xF7, 0x01, 0x00} gives ":F7.1".
      std::snprintf(text, sizeof(text), ":%02X.%u", c.Payload[0],
                    unsigned(c.Payload[1] | c.Payload[2] << 8));
      item += text;
    }
    items.push_back(item);
  }
  std::ostringstream trace;
  // Folds runs of identical items. Whole strings are compared, so "4:F7.0" followed by "4:F7.1"
  // stays two items, while three 26s become "26x3".
  for (size_t i = 0; i < items.size();) {
    size_t run = 1;
    while (i + run < items.size() && items[i + run] == items[i]) ++run;
    // Items are joined with single spaces and the trace has no leading space.
    trace << (i == 0 ? "" : " ") << items[i];
    if (run > 1) trace << "x" << run;
    i += run;
  }
  return trace.str();
}

// Number of occurrences of part in text; overlapping ones count too, because each search resumes
// one character after the last match.
size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Lets a test act on the instrument at a wait, as the real instrument
// changes while the updater pauses.
using HookedPlatform = RecordingPlatform;

// Base fixture: each test fills options_, runs one procedure through Run, then reads what the
// model and the recording platform kept.
class ProcedureTest : public testing::Test {
 protected:
  // The K-series model is the default; MCU cases override it per case.
  void SetUp() override { options_.Ident.ModelCode = kKModel; }

  // Runs `procedure` while the simulated instrument listens at the address
  // the procedures dial.
  ResultCode Run(const std::function<ResultCode(Platform&)>& procedure) {
    // The options are copied into the model here, so a test must set options_ before calling Run.
    // An OnPause hook can still change the model's options mid-run.
    model_.SetOptions(options_);
    // The instrument exists only for the length of one procedure; the model keeps its records
    // after the instrument stops.
    sim::EthernetInstrument instrument(model_);
    std::string why;
    // A failed start is reported but the procedure still runs, and then fails to connect.
    EXPECT_TRUE(instrument.Start("192.168.1.100", 5000, &why)) << why;
    ResultCode result = procedure(platform_);
    // Stopped before returning, so the next Run in the same test can listen on the same address
    // again.
    instrument.Stop();
    return result;
  }
  ResultCode RunMcu(const std::string& path) {
    // Runs the MCU procedure on the file at path, expecting an instrument on Ethernet with no
    // identity check.
    return Run([&](Platform& host) { return RunMcuUpdate(host, kOnEthernet, path); });
  }
  ResultCode RunFpga(const std::string& path) {
    return Run([&](Platform& host) { return RunFpgaUpdate(host, kOnEthernet, path); });
  }
  ResultCode RunGnss(const std::string& path) {
    return Run([&](Platform& host) { return RunGnssUpdate(host, kOnEthernet, path); });
  }

  // Filled by each test before Run; OnPause hooks copy it and change one field to simulate a later
  // reading.
  sim::InstrumentOptions options_;
  // Holds everything the instrument received: commands, flash downloads, the FPGA image and the
  // GNSS body.
  sim::InstrumentModel model_{test::RealTime()};
  // Files written here live for one test; Write returns the path that is handed to the procedure.
  TempFolder folder_;
  // Records standard output, standard error and every requested pause instead of sleeping; OnPause
  // runs at each pause.
  HookedPlatform platform_;
};

// ---------------------------------------------------------------- MCU

enum class BootSource { None, Embedded, KFile, TFile };

// One MCU update that must succeed, with the boot image it must write first, if any.
struct McuCase {
  const char* Name;
  // The MCU version the instrument reports at the first identification.
  uint32_t Installed;
  std::optional<uint32_t> SecondReading;  // the identity after the first restart instruction
  uint16_t Model;
  const char* File;
  size_t Size;
  // Which bytes the boot download must carry: none, the file's own first 16 KiB, or one of the two
  // loader files beside it.
  BootSource Boot;
};

class McuUpdateTest : public ProcedureTest, public testing::WithParamInterface<McuCase> {};

// Checks that every block of each download is sent and numbered, and checks the console, the
// command trace and the waits.
TEST_P(McuUpdateTest, WritesBootWhenNeededThenApplicationWithNumberedBlocks) {
  const McuCase& c = GetParam();
  options_.Ident.McuVersion = c.Installed;
  options_.Ident.ModelCode = c.Model;
  // Different pattern seeds for the file and the two loaders, so a download with the wrong source
  // is caught.
  const std::vector<uint8_t> file = Pattern(c.Size, 1);
  const std::vector<uint8_t> kBoot = Pattern(300, 2);
  const std::vector<uint8_t> tBoot = Pattern(200, 3);
  std::string path = folder_.Write(c.File, file);
  // Both loader files are always beside the firmware file; only the model and installed version
  // decide which one, if any, gets written.
  folder_.Write("IAP_BOOT_RBK.bin", kBoot);
  folder_.Write("IAP_BOOT_RBT.bin", tBoot);
  if (c.SecondReading) {
    // The 10 ms pause is the settle after the first restart. Changing the reported version there
    // makes the identification that follows see SecondReading. Other waits are ignored.
    platform_.OnPause = [&](milliseconds wait) {
      if (wait != milliseconds(10)) return;
      sim::InstrumentOptions changed = options_;
      changed.Ident.McuVersion = *c.SecondReading;
      model_.SetOptions(changed);
    };
  }

  // On failure both console streams are printed, since they tell where the procedure stopped.
  ASSERT_EQ(RunMcu(path), kResultOk) << platform_.OutText() << platform_.ErrText();

  std::vector<std::vector<uint8_t>> regions;
  // The boot download, when expected, comes before the application download.
  switch (c.Boot) {
    case BootSource::None:
      break;
    case BootSource::Embedded:
      regions.push_back(Slice(file, 0, kEmbeddedBoot));
      break;
    case BootSource::KFile:
      regions.push_back(kBoot);
      break;
    case BootSource::TFile:
      regions.push_back(tBoot);
      break;
  }
  // With the embedded layout, or no boot update, the application is the file after its first 16
  // KiB. With a loader file the whole file is the application.
  const bool embeddedLayout = c.Boot == BootSource::Embedded || c.Boot == BootSource::None;
  regions.push_back(embeddedLayout ? Slice(file, kEmbeddedBoot, file.size()) : file);

  const std::vector<sim::FlashDownload> downloads = model_.FlashDownloads();
  // One download per expected region, so a boot written when not needed, or missing when needed,
  // fails here.
  ASSERT_EQ(downloads.size(), regions.size());
  std::string expectedOut = "Ready to update MCU firmware, please wait...\n";
  std::string expectedTrace = "1 11 4:0B.0 5 4:F7.0 5 4:F7.1 2 1";
  for (size_t d = 0; d < regions.size(); ++d) {
    // Every download but the last is a boot download.
    const bool boot = d + 1 < regions.size();
    // Rounds up to 128-byte blocks: a 1000-byte application takes 8 blocks (7 full, one of 104),
    // and the 300-byte K loader takes 3.
    const uint32_t blocks = static_cast<uint32_t>((regions[d].size() + 127) / 128);
    // Both the region the download held and the bytes it wrote must equal the expected region.
    EXPECT_EQ(downloads[d].Region, regions[d]) << "download " << d;
    EXPECT_EQ(downloads[d].Written(), regions[d]) << "download " << d;
    EXPECT_TRUE(downloads[d].Finished);
    ASSERT_EQ(downloads[d].Blocks.size(), blocks);
    for (uint32_t i = 0; i < blocks; ++i) {
      // Numbered from 1, wrapping from 255 to 0; full 128-byte blocks but the last.
      ASSERT_EQ(downloads[d].Blocks[i].Sequence, (i + 1) % 256) << "block " << i;
      // In the 302-block case the last block holds 128*301+5 - 128*301 = 5 bytes.
      ASSERT_EQ(downloads[d].Blocks[i].Data.size(),
                std::min<size_t>(128, regions[d].size() - 128 * i));
    }
    // Each download is command 25, one 26 per block, then 27. A boot download is preceded by 24;
    // the application download is preceded by 28 and followed by 5 and 2.
    std::string flash = " 25 26x" + std::to_string(blocks) + " 27";
    if (boot) {
      expectedOut +=
          "The boot needs to be updated\n" + FlashText(blocks) + "MCU new boot is ready\n";
      expectedTrace += " 24" + flash;
    } else {
      expectedOut += FlashText(blocks);
      expectedTrace += " 28" + flash + " 5 2";
    }
  }
  EXPECT_EQ(ShownProgress(platform_.OutText(), "Updating..."), expectedOut);
  EXPECT_EQ(CommandTrace(model_), expectedTrace);
  // Restart settle, then (boot) the wait before the boot download, the pause
  // after each download, and the wait for the restarted application.
  Pauses pauses{milliseconds(10), milliseconds(1500)};
  // A boot download adds the 5000 ms and 100 ms waits, e.g. the K-loader case expects 10, 1500,
  // 5000, 100, 100 and 5000 ms.
  if (regions.size() == 2) pauses.insert(pauses.end(), {milliseconds(5000), milliseconds(100)});
  pauses.insert(pauses.end(), {milliseconds(100), milliseconds(5000)});
  EXPECT_EQ(platform_.Pauses(), pauses);
}

// The sizes give block counts of 302, 3+8, 2+8, 8 and 4, each of which has a row in kShownAtStep.
INSTANTIATE_TEST_SUITE_P(
    Instruments, McuUpdateTest,
    testing::Values(
        // 302 blocks: the sequence numbers wrap to 0 and go on from 1.
        McuCase{"CurrentBootMoreThan255Blocks",
                PackVersion(1, 0, 0),
                {},
                kKModel,
                "T70_R4_0.55.61.bin",
                kEmbeddedBoot + 128 * 301 + 5,
                BootSource::None},
        McuCase{"OldBootFromKLoaderBesideFile",
                PackVersion(0, 30, 5),
                {},
                kKModel,
                "K_0.55.40.bin",
                1000,
                BootSource::KFile},
        McuCase{"OldBootFromTLoaderBesideFile",
                PackVersion(0, 30, 5),
                {},
                kTModel,
                "T70_R4_0.55.40.bin",
                1000,
                BootSource::TFile},
        McuCase{"OldBootFromFileOwnFirst16KiB",
                PackVersion(0, 30, 5),
                {},
                kKModel,
                "K_0.55.61.bin",
                kEmbeddedBoot + 1000,
                BootSource::Embedded},
        // Only the second reading counts for the power board: 0.55.35 first
        // and 0.56.0 second is accepted.
        McuCase{"PowerBoardJudgedBySecondReading", PackVersion(0, 55, 35), PackVersion(0, 56, 0),
                kKModel, "K_0.55.61.bin", kEmbeddedBoot + 500, BootSource::None}),
    [](const testing::TestParamInfo<McuCase>& info) { return std::string(info.param.Name); });

// One MCU update that must be refused before any flash download starts.
struct McuRefusalCase {
  const char* Name;
  uint32_t Installed;
  std::optional<uint32_t> SecondReading;
  const char* File;
  size_t Size;
  // Whether the K loader file is written beside the firmware file; the T loader is never written
  // here.
  bool WithBootFiles;
  ResultCode Result;
  // Compared exactly; an empty text means nothing more is printed.
  const char* Out;  // after the "Ready" line
  const char* Err;  // a part of standard error, or empty
  // Expected CommandTrace; the earlier the refusal, the shorter the trace.
  const char* Trace;
};

class McuRefusalTest : public ProcedureTest, public testing::WithParamInterface<McuRefusalCase> {};

// Runs with the default K model, so a boot update would need the K loader.
TEST_P(McuRefusalTest, WritesNothingAndClosesTheLink) {
  const McuRefusalCase& c = GetParam();
  options_.Ident.McuVersion = c.Installed;
  std::string path = folder_.Write(c.File, Pattern(c.Size, 1));
  if (c.WithBootFiles) folder_.Write("IAP_BOOT_RBK.bin", Pattern(300, 2));
  if (c.SecondReading) {
    // Same hook as the success test: the reading after the 10 ms restart settle reports
    // SecondReading.
    platform_.OnPause = [&](milliseconds wait) {
      if (wait != milliseconds(10)) return;
      sim::InstrumentOptions changed = options_;
      changed.Ident.McuVersion = *c.SecondReading;
      model_.SetOptions(changed);
    };
  }

  EXPECT_EQ(RunMcu(path), c.Result);
  EXPECT_EQ(platform_.OutText(),
            std::string("Ready to update MCU firmware, please wait...\n") + c.Out);
  // An empty Err requires standard error to stay empty. Otherwise Err need only appear somewhere
  // in it, and the file's path must appear too.
  if (*c.Err == '\0') {
    EXPECT_EQ(platform_.ErrText(), "");
  } else {
    EXPECT_NE(platform_.ErrText().find(c.Err), std::string::npos) << platform_.ErrText();
    EXPECT_NE(platform_.ErrText().find(path), std::string::npos) << "names the file";
  }
  EXPECT_EQ(CommandTrace(model_), c.Trace);
  // A refusal must stop before the first flash download starts.
  EXPECT_TRUE(model_.FlashDownloads().empty());
}

// Console lines compared exactly, spelling included, as the procedures print them.
constexpr char kNotAllowed[] = "Upgrade is not allowed\n";
constexpr char kPowerBoard[] = "Powerboad needs to change, 200ohm resistor should be removed\n";

// Cases that end after the identity readings show "5 2": the link is closed without the restart
// instruction 4:F7.1 that successful runs send.
INSTANTIATE_TEST_SUITE_P(Refusals, McuRefusalTest,
                         testing::Values(
                             // Refused by its name before the instrument is asked anything.
                             McuRefusalCase{"FileTooOld",
                                            PackVersion(1, 0, 0),
                                            {},
                                            "K_0.55.25.bin",
                                            1000,
                                            true,
                                            kResultNotAllowed,
                                            kNotAllowed,
                                            "",
                                            "1 2"},
                             McuRefusalCase{"InstalledVersionBarred",
                                            PackVersion(0, 55, 28),
                                            {},
                                            "K_0.55.40.bin",
                                            1000,
                                            true,
                                            kResultNotAllowed,
                                            kNotAllowed,
                                            "",
                                            "1 11 4:0B.0 5 2"},
                             McuRefusalCase{"PowerBoardOnSecondReading", PackVersion(0, 30, 5),
                                            PackVersion(0, 55, 35), "K_0.55.40.bin", 1000, true,
                                            kResultNotAllowed, kPowerBoard, "",
                                            "1 11 4:0B.0 5 4:F7.0 5 2"},
                             McuRefusalCase{"PowerBoardOldMinor",
                                            PackVersion(0, 40, 1),
                                            {},
                                            "K_0.55.61.bin",
                                            kEmbeddedBoot + 100,
                                            true,
                                            kResultNotAllowed,
                                            kPowerBoard,
                                            "",
                                            "1 11 4:0B.0 5 4:F7.0 5 2"},
                             // The boot loader would be needed but is not beside the file: found
                             // out before the instrument is restarted.
                             McuRefusalCase{"MissingBootFile",
                                            PackVersion(0, 30, 5),
                                            {},
                                            "K_0.55.40.bin",
                                            1000,
                                            false,
                                            kResultFileUnreadable,
                                            "",
                                            "",
                                            "1 11 4:0B.0 5 2"},
                             // Shorter than the boot image it must carry: nothing sane to write.
                             McuRefusalCase{"EmbeddedLayoutFileTooShort",
                                            PackVersion(1, 0, 0),
                                            {},
                                            "K_0.55.61.bin",
                                            kEmbeddedBoot - 1,
                                            true,
                                            kResultFileUnreadable,
                                            "",
                                            "(-20)",
                                            "1 2"}),
                         [](const testing::TestParamInfo<McuRefusalCase>& info) {
                           // Test names come from the Name fields, which gtest requires to be
                           // unique and made only of letters, digits and underscores.
                           return std::string(info.param.Name);
                         });

// ---------------------------------------------------------------- FPGA

struct FpgaCase {
  // Names the instantiated test.
  const char* Name;
  // A path relative to the folder; only the part after its last '/' decides raw or .jic layout.
  const char* File;
  size_t Size;
  uint8_t StatusByte;  // 0x55: erased at once; anything else: never
  // Expected trace for the status polls (command 21) between the start (22) and the first data
  // block.
  const char* StatusPolls;
};

class FpgaUpdateTest : public ProcedureTest, public testing::WithParamInterface<FpgaCase> {};

// Compares the full image the model received, then the trace, the console and the waits.
TEST_P(FpgaUpdateTest, StreamsTheWholeImageInBlocksThenRestarts) {
  const FpgaCase& c = GetParam();
  // The status byte the model answers to each poll; with anything but 0x55 the poll count reaches
  // 300.
  options_.StatusByte = c.StatusByte;
  const std::vector<uint8_t> file = Pattern(c.Size, 9);
  std::string path = folder_.Write(c.File, file);

  ASSERT_EQ(RunFpga(path), kResultOk) << platform_.ErrText();

  std::vector<uint8_t> image;
  // The name after the last '/'. "old.rpd/K_0.55.30.jic" gives "K_0.55.30.jic"; without a '/',
  // rfind gives npos and npos + 1 wraps to 0, keeping the whole string.
  const std::string name = std::string(c.File).substr(std::string(c.File).rfind('/') + 1);
  if (name.find(".rpd") != std::string::npos) {
    image = file;
    // Even a one-byte raw file becomes a full-size image, so all 19961 blocks are still streamed.
    image.resize(kFpgaImageSize, 0xFF);  // a raw image is padded with erased flash
  } else {
    // The .jic bytes from the image offset onward; with kJicImageOffset + 1 bytes this is one byte
    // and the rest is zero padding.
    image = Slice(file, kJicImageOffset, file.size());
    image.resize(kFpgaImageSize, 0x00);  // bytes the file lacks stay zero
  }
  // Compared with == inside EXPECT_TRUE, so a mismatch fails without printing megabytes of image.
  EXPECT_TRUE(model_.FpgaImage() == image);
  const std::vector<sim::ReceivedCommand> commands = model_.Commands();
  ASSERT_GE(commands.size(), 4u);
  // The last data block carries the 40 bytes from image offset 3932120.
  const sim::ReceivedCommand& last = commands[commands.size() - 5];
  ASSERT_EQ(last.Id, 23);
  // The first payload byte of the last block is 40, the size of that short last block.
  EXPECT_EQ(last.Payload[0], 40);
  EXPECT_EQ(CommandTrace(model_), std::string("1 22 ") + c.StatusPolls + " 23x" +
                                      std::to_string(kFpgaBlocks) + " 20 4:F7.0 4:F7.1 2");
  EXPECT_EQ(ShownProgress(platform_.OutText(), "Downloading..."),
            "Ready to update FPGA firmware, please wait for about 10 minutes\n"
            "Application 1 Hardware upgrade in progress...\n"
            "Erase Flash, please wait...\n"
            "Erase completed!\n"
            "Data packet number is 19961\n" +
                Progress("Downloading...", kFpgaBlocks) + "\n");
  // With no MCU version set, the FPGA run expects just these three waits.
  EXPECT_EQ(platform_.Pauses(),
            (Pauses{milliseconds(2000), milliseconds(100), milliseconds(2000)}));
}

// All cases stream the same 19961 blocks; they differ in how the image is taken from the file and
// in how many status polls come first.
INSTANTIATE_TEST_SUITE_P(
    Images, FpgaUpdateTest,
    testing::Values(FpgaCase{"RawImagePadded", "K_0.55.30.rpd", 1000000, 0x55, "21"},
                    FpgaCase{"OneByteRawImagePadded", "K_0.55.30.rpd", 1, 0x55, "21"},
                    // Never reports erased: 300 polls, then streams anyway.
                    FpgaCase{"JicImageFromItsOffset", "K_0.55.30.jic", kJicImageOffset + 1000000,
                             0x00, "21x300"},
                    // One byte of the region is there: the rest stays zero.
                    FpgaCase{"JicWithOneImageByte", "K_0.55.30.jic", kJicImageOffset + 1, 0x55,
                             "21"},
                    // Only the file's own name tells its layout.
                    FpgaCase{"JicInAFolderNamedLikeARawImage", "old.rpd/K_0.55.30.jic",
                             kJicImageOffset + 1000, 0x55, "21"}),
    [](const testing::TestParamInfo<FpgaCase>& info) { return std::string(info.param.Name); });

// One FPGA update that must fail with a given code and a given trace.
struct FpgaFailureCase {
  const char* Name;
  size_t Size;
  int32_t FaultCommand;  // answered with status -3; 0: none
  ResultCode Result;
  // Expected CommandTrace; it shows at which command the procedure stopped.
  const char* Trace;
  // Default name, a raw image, for cases that leave it unset.
  const char* File = "K_0.55.30.rpd";
  // The one line on standard error after the path; empty: not checked.
  const char* Err = "";
};

class FpgaFailureTest : public ProcedureTest,
                        public testing::WithParamInterface<FpgaFailureCase> {};

TEST_P(FpgaFailureTest, EndsWithItsCodeAndNoRestart) {
  const FpgaFailureCase& c = GetParam();
  // Only the chosen command is answered with status -3; all others are answered normally.
  if (c.FaultCommand != 0) options_.Faults[c.FaultCommand].Status = -3;
  std::string path = folder_.Write(c.File, Pattern(c.Size, 4));
  EXPECT_EQ(RunFpga(path), c.Result);
  EXPECT_EQ(CommandTrace(model_), c.Trace);
  // No pause at all: the failures stop before any wait, and no restart follows.
  EXPECT_TRUE(platform_.Pauses().empty());
  if (c.Result == kResultFileUnreadable) {
    const std::string err = platform_.ErrText();
    EXPECT_NE(err.find(path), std::string::npos) << "names the file";
    // An unreadable file is reported in exactly one line of standard error.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    if (*c.Err != 0) {
      // The full line must match: the fixed prefix, the path, then the case's text.
      EXPECT_EQ(err, "FPGA firmware file " + path + c.Err + "\n");
    }
  }
}

// A .jic exactly kJicImageOffset bytes long holds zero image bytes and is refused, while one byte
// more is accepted. The traces show the start refused after 22, a block after the first 23, and
// the end after all blocks and 20.
INSTANTIATE_TEST_SUITE_P(
    Failures, FpgaFailureTest,
    testing::Values(
        // Longer than the FPGA image: sending a part would leave a broken configuration.
        FpgaFailureCase{"RawImageTooLong", kFpgaImageSize + 1, 0, kResultFileUnreadable, "1 2"},
        // Nothing but padding would be flashed: refused like an unreadable file.
        FpgaFailureCase{"EmptyRawImage", 0, 0, kResultFileUnreadable, "1 2", "K_0.55.30.rpd",
                        " is empty; refused (-20)"},
        FpgaFailureCase{"JicEndingBeforeItsImage", 1000, 0, kResultFileUnreadable, "1 2",
                        "K_0.55.30.jic",
                        " is 1000 bytes and holds no image (it would start at byte 4194464); "
                        "refused (-20)"},
        FpgaFailureCase{"JicEndingAtItsImageOffset", kJicImageOffset, 0, kResultFileUnreadable,
                        "1 2", "K_0.55.30.jic",
                        " is 4194464 bytes and holds no image (it would start at byte 4194464); "
                        "refused (-20)"},
        FpgaFailureCase{"StartRefused", 1000, 22, kResultNotAcknowledged, "1 22 2"},
        FpgaFailureCase{"DataBlockRefused", 1000, 23, kResultTransferFailed, "1 22 21 23 2"},
        FpgaFailureCase{"EndRefused", 1000, 20, kResultFpgaEndFailed, "1 22 21 23x19961 20 2"}),
    [](const testing::TestParamInfo<FpgaFailureCase>& info) {
      // Same name rule as the other suites: unique names of letters, digits and underscores.
      return std::string(info.param.Name);
    });

// ---------------------------------------------------------------- GNSS

struct GnssCase {
  // Names the instantiated test.
  const char* Name;
  // The MCU version reported at identification; some versions refuse GNSS updates.
  uint32_t Installed;
  const char* File;
  size_t Size;
  // Leading header bytes that must not be sent; the model's body must equal the file after them.
  size_t Skip;
  // Flag byte of each packet as the model recorded it. In these cases 2 marks the last packet and
  // 1 every earlier one.
  std::vector<uint8_t> Flags;
  // Byte count of the last packet. Packets hold up to 196 bytes, so a 500-byte body gives 196, 196
  // and 108 (500 - 392).
  uint8_t LastCount;
  // Z-family runs also wait for the power to return and print two extra lines.
  bool ZFamily;
};

class GnssUpdateTest : public ProcedureTest, public testing::WithParamInterface<GnssCase> {};

// Checks the body sent, the packet flags, the last packet's length, the trace, the console and the
// waits.
TEST_P(GnssUpdateTest, SendsTheBodyAfterItsHeaderInFlaggedPackets) {
  const GnssCase& c = GetParam();
  options_.Ident.McuVersion = c.Installed;
  const std::vector<uint8_t> file = Pattern(c.Size, 6);
  std::string path = folder_.Write(c.File, file);

  ASSERT_EQ(RunGnss(path), kResultOk) << platform_.OutText() << platform_.ErrText();

  EXPECT_EQ(model_.GnssBody(), Slice(file, c.Skip, file.size()));
  EXPECT_EQ(model_.GnssFlags(), c.Flags);
  const std::vector<sim::ReceivedCommand> commands = model_.Commands();
  ASSERT_GE(commands.size(), 2u);
  // The trace ends with the last packet (30) and then 2, so that packet is second from the end,
  // and its payload byte 1 holds the count.
  EXPECT_EQ(commands[commands.size() - 2].Payload[1], c.LastCount);
  EXPECT_EQ(
      CommandTrace(model_),
      "1 11 5 29" + (c.Flags.size() == 1 ? " 30" : " 30x" + std::to_string(c.Flags.size())) + " 2");
  std::string out = "Ready to update GNSS firmware, please wait...\n" +
                    Progress("Updating GNSS Firmware...", static_cast<uint32_t>(c.Flags.size())) +
                    "\n";
  // Two 200 ms waits for every GNSS run. The Z family adds 3000 ms before them and 2000, 4000 and
  // 2000 ms after them.
  Pauses pauses{milliseconds(200), milliseconds(200)};
  if (c.ZFamily) {
    out += "Wait for the power to be ready\nThe power is ready\n";
    pauses.insert(pauses.begin(), milliseconds(3000));
    pauses.insert(pauses.end(), {milliseconds(2000), milliseconds(4000), milliseconds(2000)});
  }
  EXPECT_EQ(ShownProgress(platform_.OutText(), "Updating GNSS Firmware..."), out);
  EXPECT_EQ(platform_.Pauses(), pauses);
}

// Body sizes of 500, 197 and 196 bytes give three packets, two packets and one packet of up to 196
// bytes.
INSTANTIATE_TEST_SUITE_P(Images, GnssUpdateTest,
                         testing::Values(GnssCase{"Version114SendsWholeFile",
                                                  PackVersion(0, 55, 49),
                                                  "GNSS_1.14.bin",
                                                  500,
                                                  0,
                                                  {1, 1, 2},
                                                  500 - 392,
                                                  false},
                                         GnssCase{"Version115SkipsHeader",
                                                  PackVersion(0, 55, 51),
                                                  "GNSS_1.15.bin",
                                                  10240 + 197,
                                                  10240,
                                                  {1, 2},
                                                  1,
                                                  false},
                                         GnssCase{"ZFamilySkipsLongerHeaderAndWaitsForPower",
                                                  PackVersion(1, 0, 0),
                                                  "GNSSZ_1.0.bin",
                                                  12288 + 196,
                                                  12288,
                                                  {2},
                                                  196,
                                                  true}),
                         [](const testing::TestParamInfo<GnssCase>& info) {
                           return std::string(info.param.Name);
                         });

// One GNSS update that must end before any firmware is sent.
struct GnssRefusalCase {
  const char* Name;
  uint32_t Installed;
  size_t Size;           // of GNSS_2.0.bin (header 10240)
  int32_t FaultCommand;  // answered with status -21; 0: none
  ResultCode Result;
  // Compared exactly; an empty text means nothing more is printed.
  const char* Out;  // after the "Ready" line
  const char* Trace;
};

class GnssRefusalTest : public ProcedureTest,
                        public testing::WithParamInterface<GnssRefusalCase> {};

TEST_P(GnssRefusalTest, SendsNoFirmware) {
  const GnssRefusalCase& c = GetParam();
  options_.Ident.McuVersion = c.Installed;
  // The fault hits only the chosen command: 5 leaves the identity unreadable, 29 makes the
  // instrument report no receiver.
  if (c.FaultCommand != 0) options_.Faults[c.FaultCommand].Status = -21;
  std::string path = folder_.Write("GNSS_2.0.bin", Pattern(c.Size, 6));
  EXPECT_EQ(RunGnss(path), c.Result);
  EXPECT_EQ(platform_.OutText(),
            std::string("Ready to update GNSS firmware, please wait...\n") + c.Out);
  EXPECT_EQ(CommandTrace(model_), c.Trace);
  // Whatever the reason, no byte of the body may reach the instrument.
  EXPECT_TRUE(model_.GnssBody().empty());
  if (c.Result == kResultFileUnreadable) {
    EXPECT_NE(platform_.ErrText().find(path), std::string::npos) << "names the file";
  }
}

// MCU 0.55.50 is refused here, although 0.55.49 and 0.55.51 are accepted in the image cases. A
// file exactly as long as its 10240-byte header is unreadable.
INSTANTIATE_TEST_SUITE_P(
    Refusals, GnssRefusalTest,
    testing::Values(GnssRefusalCase{"McuBefore05532", PackVersion(0, 55, 31), 20000, 0,
                                    kResultNotAllowed, kNotAllowed, "1 11 5 2"},
                    GnssRefusalCase{"Mcu05550", PackVersion(0, 55, 50), 20000, 0, kResultNotAllowed,
                                    kNotAllowed, "1 11 5 2"},
                    GnssRefusalCase{"IdentityUnreadable", PackVersion(0, 55, 61), 20000, 5,
                                    kResultNotAllowed, kNotAllowed, "1 11 5 2"},
                    GnssRefusalCase{"NoReceiver", PackVersion(0, 55, 61), 20000, 29,
                                    kResultNotAllowed, "No gnss, upgrade is not allowed\n",
                                    "1 11 5 29 2"},
                    // Nothing but the header: no firmware in it to send.
                    GnssRefusalCase{"FileNoLongerThanHeader", PackVersion(0, 55, 61), 10240, 0,
                                    kResultFileUnreadable, "", "1 11 5 2"}),
    [](const testing::TestParamInfo<GnssRefusalCase>& info) {
      // Same name rule as the other suites.
      return std::string(info.param.Name);
    });

// ------------------------------------------- retries through the orchestration

struct RetryCase {
  // Names the instantiated test.
  const char* Name;
  UpdateComponent Component;
  const char* File;
  size_t Size;
  // Applied to options_ before the run, so the model is given the fault together with all other
  // options.
  std::function<void(sim::InstrumentOptions&)> Fault;
  ResultCode Result;
  // Final result of the whole component update after all attempts.
  const char* FailureLine;
  // How many times the procedure runs, counted by its "Ready to update" lines.
  int Attempts;
};

class ComponentRetryTest : public ProcedureTest, public testing::WithParamInterface<RetryCase> {};

// Runs through the component dispatcher, which repeats failed attempts, and checks the console
// after all attempts end.
TEST_P(ComponentRetryTest, FailureIsReportedPerAttemptAndNeverAsCompleted) {
  const RetryCase& c = GetParam();
  // The fault stays in the model's options for every attempt, so a retried attempt fails the same
  // way.
  c.Fault(options_);
  std::string path = folder_.Write(c.File, Pattern(c.Size, 8));
  ResultCode result = Run([&](Platform& host) {
    ComponentDispatcher dispatcher(host, kOnEthernet);
    return RunComponentUpdate(dispatcher, c.Component, path);
  });
  EXPECT_EQ(result, c.Result);
  const std::string out = platform_.OutText();
  // Each attempt prints its own failure line, so the line appears once per attempt.
  EXPECT_EQ(Count(out, c.FailureLine), static_cast<size_t>(c.Attempts)) << out;
  EXPECT_EQ(Count(out, "Ready to update"), static_cast<size_t>(c.Attempts));
  // No failed run may report completion, not even after its last attempt.
  EXPECT_EQ(out.find("firmware update completed"), std::string::npos);
  EXPECT_EQ(out.find("The power is ready"), std::string::npos);
  // The reconnect request is printed once, and only for the FPGA, which is never retried.
  EXPECT_EQ(Count(out, "Please reconnect the data cable of the device and restart Updater."),
            c.Component == UpdateComponent::FPGA ? 1u : 0u);
}

// Attempts are 3 for failures that are retried. They are 1 for refusals, for an instrument that
// does not return after its restart, and for the FPGA.
INSTANTIATE_TEST_SUITE_P(
    Faults, ComponentRetryTest,
    testing::Values(
        // The instrument ends the connection at the 18th flash block.
        RetryCase{"McuConnectionDroppedMidStream", UpdateComponent::MCU, "K_0.55.61.bin",
                  kEmbeddedBoot + 128 * 40,
                  [](sim::InstrumentOptions& o) { o.CloseAfterCommands = 20; }, kResultMcuFailed,
                  "MCU firmware update failed: 10060\n", 3},
        RetryCase{"McuBlockRefused", UpdateComponent::MCU, "K_0.55.61.bin", kEmbeddedBoot + 1000,
                  [](sim::InstrumentOptions& o) { o.Faults[26].Status = -5; }, kResultMcuFailed,
                  "MCU firmware update failed: -5\n", 3},
        // The instrument does not come back after its restart: not retried.
        RetryCase{"McuNotBackAfterRestart", UpdateComponent::MCU, "K_0.55.61.bin",
                  kEmbeddedBoot + 1000,
                  [](sim::InstrumentOptions& o) { o.RefuseAfterRestart = milliseconds(60000); },
                  kResultNoReturnAfterRestart, "MCU firmware update failed: -302\n", 1},
        // Without an identity the checks and the first restart are skipped;
        // the application is still written, but the final identification fails.
        RetryCase{"McuIdentityUnreadable", UpdateComponent::MCU, "K_0.55.61.bin",
                  kEmbeddedBoot + 1000, [](sim::InstrumentOptions& o) { o.Faults[5].Status = -3; },
                  kResultMcuFailed, "MCU firmware update failed: -8\n", 3},
        RetryCase{"McuRefusedOnce", UpdateComponent::MCU, "K_0.55.25.bin", 1000,
                  [](sim::InstrumentOptions&) {}, kResultNotAllowed,
                  "MCU firmware update failed: -301\n", 1},
        RetryCase{"GnssWithoutReceiverOnce", UpdateComponent::GNSS, "GNSS_2.0.bin", 20000,
                  [](sim::InstrumentOptions& o) { o.Faults[29].Status = -21; }, kResultNotAllowed,
                  "GNSS firmware update failed: -301\n", 1},
        // A failed transfer skips the power messages even for the Z family.
        RetryCase{"GnssZPacketRefused", UpdateComponent::GNSS, "GNSSZ_1.0.bin", 13000,
                  [](sim::InstrumentOptions& o) { o.Faults[30].Status = -5; }, kResultGnssFailed,
                  "GNSS firmware update failed: -5\n", 3},
        RetryCase{"GnssConnectionDroppedMidStream", UpdateComponent::GNSS, "GNSS_2.0.bin", 20000,
                  [](sim::InstrumentOptions& o) { o.CloseAfterCommands = 10; }, kResultGnssFailed,
                  "GNSS firmware update failed: 10060\n", 3},
        // The FPGA is never retried: the operator must reconnect.
        RetryCase{"FpgaConnectionDroppedMidStream", UpdateComponent::FPGA, "K_0.55.30.rpd", 1000,
                  [](sim::InstrumentOptions& o) { o.CloseAfterCommands = 500; }, kResultFpgaFailed,
                  "\n\nFPGA firmware update failed: -8\n", 1}),
    [](const testing::TestParamInfo<RetryCase>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace vesk
