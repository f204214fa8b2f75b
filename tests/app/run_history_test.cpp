// The run history file: one whole JSON line per run, appended only to a
// regular file of the user's own that is reached without a symbolic link.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>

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
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(AppendHistoryLine(path, "{\"run\":1}", why));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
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

}  // namespace
}  // namespace vesk
