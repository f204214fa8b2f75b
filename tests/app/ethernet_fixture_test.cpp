// The regression fixtures under tests/fixtures/ethernet/: complete sessions
// of the built updater against the simulated instrument, recorded with
// --capture (scripts/record-fixtures.sh). Each capture's instrument is played
// again by the built simulator (eth --replay) at 192.168.1.100:5000 inside
// the test's private network namespace, to the built updater in a copy of
// the fixture's folder: the console text and the exit status must be those
// of the recording, and the replay must find every request as recorded.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

#include "support/child_process.h"
#include "support/temp_folder.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

const fs::path kFixtures = fs::path(VESK_SOURCE_DIR) / "tests/fixtures/ethernet";

std::string ReadGzipFile(const fs::path& path) {
  std::string text;
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) return text;
  char piece[65536];
  int got = 0;
  while ((got = gzread(file, piece, sizeof piece)) > 0) text.append(piece, got);
  gzclose(file);
  return text;
}

class EthernetFixtureTest : public testing::TestWithParam<const char*> {};

TEST_P(EthernetFixtureTest, ReplaysToTheRecordedConsoleAndStatus) {
  const fs::path fixture = kFixtures / GetParam();
  ASSERT_TRUE(fs::exists(fixture / "capture.pcapng.gz")) << fixture;
  test::TempFolder folder;
  fs::copy(fixture / "folder", folder.Path(), fs::copy_options::recursive);
  fs::copy_file(VESK_UPDATER_PATH, folder.Path() + "/vesk-updater");
  std::string arguments;
  if (fs::exists(fixture / "arguments")) arguments = test::ReadWholeFile(fixture / "arguments");
  while (!arguments.empty() && arguments.back() == '\n') arguments.pop_back();

  test::ChildProcess instrument(
      {VESK_SIM_PATH, "eth", "--replay", (fixture / "capture.pcapng.gz").string()}, folder.Path());
  ASSERT_TRUE(instrument.WaitForOut(" port 5000\n", seconds(60)))
      << instrument.Out() << instrument.Err();

  const std::string command =
      "cd '" + folder.Path() + "' && " + test::OwnHomeForShell(folder.Path()) + "./vesk-updater " +
      arguments + " < '" + (fixture / "input.txt").string() + "' > stdout.txt 2> stderr.txt";
  const int raw = std::system(command.c_str());
  const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;

  const std::optional<int> replayed = instrument.Wait(seconds(60));
  ASSERT_TRUE(replayed.has_value());
  EXPECT_TRUE(WIFEXITED(*replayed) && WEXITSTATUS(*replayed) == 0) << instrument.Err();
  EXPECT_NE(instrument.Out().find("Replay complete: "), std::string::npos) << instrument.Out();
  EXPECT_EQ(instrument.Err(), "");

  EXPECT_EQ(status, std::stoi(test::ReadWholeFile(fixture / "status")));
  EXPECT_TRUE(test::ReadWholeFile(folder.Path() + "/stdout.txt") ==
              ReadGzipFile(fixture / "stdout.txt.gz"))
      << "the console text differs from the recorded one; it is in " << folder.Path();
  EXPECT_EQ(test::ReadWholeFile(folder.Path() + "/stderr.txt"), "");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EthernetFixtureTest,
                         testing::Values("full-update", "mcu-erase-fails", "device-server-update"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           for (char& c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

}  // namespace
}  // namespace vesk
