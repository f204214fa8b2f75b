// The run history file: one whole JSON line per run, appended only to a
// regular file of the user's own that is reached without a symbolic link.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/run_history.h"
#include "support/temp_folder.h"

namespace vesk {
namespace {

using test::ReadWholeFile;
using test::TempFolder;

TEST(RunHistoryFile, IsCreatedWithItsFoldersForTheUserAlone) {
  TempFolder folder;
  const std::string path = folder.Path() + "/state/vesk-updater/history.jsonl";
  std::string why;
  ASSERT_TRUE(AppendHistoryLine(path, "{\"run\":1}", why)) << why;
  ASSERT_TRUE(AppendHistoryLine(path, "{\"run\":2}", why)) << why;
  EXPECT_EQ(ReadWholeFile(path), "{\"run\":1}\n{\"run\":2}\n");
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(RunHistoryFile, SymbolicLinkInItsPlaceIsNeverFollowed) {
  TempFolder folder;
  const std::string target = folder.Write("etc/passwd", "root:x:0:0\n");
  const std::string path = folder.Path() + "/history.jsonl";
  std::filesystem::create_symlink(target, path);
  std::string why;
  EXPECT_FALSE(AppendHistoryLine(path, "{\"run\":1}", why));
  EXPECT_EQ(why, "it is a symbolic link");
  EXPECT_EQ(ReadWholeFile(target), "root:x:0:0\n");
}

TEST(RunHistoryFile, AnythingButARegularFileIsLeftAloneAtOnce) {
  for (auto kind : {TempFolder::Kind::Fifo, TempFolder::Kind::Folder}) {
    SCOPED_TRACE(test::KindName(kind));
    TempFolder folder;
    const std::string path = folder.Place("history.jsonl", kind);
    std::string why;
    // Opening the fifo for writing would wait for a reader, and the test
    // with it: it must be refused before it is opened.
    EXPECT_FALSE(AppendHistoryLine(path, "{\"run\":1}", why));
    EXPECT_FALSE(why.empty());
  }
}

TEST(RunHistoryFile, FileOfAnotherUserIsNotWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  TempFolder folder;
  const std::string path = folder.Write("history.jsonl", "{\"run\":1}\n");
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  std::string why;
  EXPECT_FALSE(AppendHistoryLine(path, "{\"run\":2}", why));
  EXPECT_EQ(why, "it belongs to another user");
  EXPECT_EQ(ReadWholeFile(path), "{\"run\":1}\n");
}

TEST(RunHistoryFile, RecordThatDoesNotFitIsCutBackSoTheNextStartsOnItsOwnLine) {
  TempFolder folder;
  const std::string path = folder.Write("history.jsonl", "{\"run\":1}\n");
  const std::string record = "{\"run\":2,\"padding\":\"" + std::string(200, 'x') + "\"}";
  // A child process whose files may not grow more than 20 bytes past the
  // history's end: the record's write stops part-way, as on a full disk.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{20 + 10, 20 + 10};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::string why;
    _exit(AppendHistoryLine(path, record, why) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write is reported";
  EXPECT_EQ(ReadWholeFile(path), "{\"run\":1}\n") << "no partial record stays";

  std::string why;
  ASSERT_TRUE(AppendHistoryLine(path, "{\"run\":3}", why)) << why;
  EXPECT_EQ(ReadWholeFile(path), "{\"run\":1}\n{\"run\":3}\n");
}

TEST(RunHistoryFile, UnfinishedRecordLeftBeforeIsEndedBeforeTheNextOne) {
  TempFolder folder;
  const std::string path = folder.Write("history.jsonl", "{\"run\":1}\n{\"ru");
  std::string why;
  ASSERT_TRUE(AppendHistoryLine(path, "{\"run\":2}", why)) << why;
  EXPECT_EQ(ReadWholeFile(path), "{\"run\":1}\n{\"ru\n{\"run\":2}\n");
}

TEST(RunHistory, ImageIsRecordedWithTheHashOfTheBytesReadNotOfTheFileNow) {
  RunHistory history;
  history.Reached(BusInterface::ETH);
  const std::vector<uint8_t> bytes = {'a', 'b', 'c'};
  history.ImageRead("/x/data/Firmware/T70_R4_0.55.61.bin", bytes);
  history.Attempted("MCU", "/x/data/Firmware/T70_R4_0.55.61.bin", kResultOk);
  history.Attempted("FPGA", "/x/data/Firmware/never_read.rpd", kResultNoLink);
  const std::string line = history.JsonLine(kResultOk);
  EXPECT_NE(line.find("\"image\":\"T70_R4_0.55.61.bin\",\"result\":0,\"sha256\":"
                      "\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\""),
            std::string::npos)
      << line;
  EXPECT_NE(line.find("\"image\":\"never_read.rpd\",\"result\":-1,\"sha256\":\"\""),
            std::string::npos)
      << line;
}

// Each component's entry counts the attempts the orchestration made with its
// image and keeps the last attempt's result.
TEST(RunHistory, RepeatedAttemptsOfAComponentAreCountedInOneEntry) {
  RunHistory history;
  history.Reached(BusInterface::USB);
  history.ImageRead("/x/data/Firmware/T70_R4_0.55.61.bin", {'a', 'b', 'c'});
  history.Attempted("MCU", "/x/data/Firmware/T70_R4_0.55.61.bin", kResultTransferFailed);
  history.Attempted("MCU", "/x/data/Firmware/T70_R4_0.55.61.bin", kResultTransferFailed);
  history.Attempted("MCU", "/x/data/Firmware/T70_R4_0.55.61.bin", kResultOk);
  history.Attempted("GNSS", "/x/data/Firmware/GNSS_2.1.bin", kResultNoLink);
  const auto line = nlohmann::json::parse(history.JsonLine(kResultOk));
  ASSERT_EQ(line["components"].size(), 2u);
  struct Entry {
    const char* component;
    int attempts;
    ResultCode result;
  };
  const Entry expected[] = {{"MCU", 3, kResultOk}, {"GNSS", 1, kResultNoLink}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(expected[i].component);
    EXPECT_EQ(line["components"][i]["component"], expected[i].component);
    EXPECT_EQ(line["components"][i]["attempts"], expected[i].attempts);
    EXPECT_EQ(line["components"][i]["result"], expected[i].result);
  }
}

// Where a run's record goes without a path given: the state folder the
// environment names, when it names it absolutely, else below the home
// folder, else nowhere.
TEST(RunHistoryPath, FollowsTheStateFolderThenTheHomeFolder) {
  struct Case {
    const char* state;  // XDG_STATE_HOME; nullptr: unset
    const char* home;   // HOME; nullptr: unset
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"/var/state", "/home/op", "/var/state/vesk-updater/history.jsonl"},
      {nullptr, "/home/op", "/home/op/.local/state/vesk-updater/history.jsonl"},
      {"", "/home/op", "/home/op/.local/state/vesk-updater/history.jsonl"},
      {"state", "/home/op", "/home/op/.local/state/vesk-updater/history.jsonl"},
      {"/var/state", nullptr, "/var/state/vesk-updater/history.jsonl"},
      {nullptr, nullptr, std::nullopt},
      {"state", nullptr, std::nullopt},
      {nullptr, "home/op", std::nullopt},
  };
  auto set = [](const char* name, const char* value) {
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  };
  // The process's own values come back when the test ends.
  struct Restore {
    std::optional<std::string> state, home;
    ~Restore() {
      for (auto [name, value] : {std::pair{"XDG_STATE_HOME", &state}, std::pair{"HOME", &home}}) {
        if (*value) {
          setenv(name, (*value)->c_str(), 1);
        } else {
          unsetenv(name);
        }
      }
    }
  } restore;
  if (const char* v = std::getenv("XDG_STATE_HOME")) restore.state = v;
  if (const char* v = std::getenv("HOME")) restore.home = v;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("XDG_STATE_HOME=") + (c.state ? c.state : "(unset)") +
                 " HOME=" + (c.home ? c.home : "(unset)"));
    set("XDG_STATE_HOME", c.state);
    set("HOME", c.home);
    EXPECT_EQ(DefaultHistoryPath(), c.path);
  }
}

}  // namespace
}  // namespace vesk
