// What the operator's Ctrl-C and a terminal hang-up mean while an image is
// being written, and what a procedure does when the write is aborted.

#include <gtest/gtest.h>

#include <vector>

#include "support/recording_platform.h"
#include "update/image_write_scope.h"
#include "update/mcu_update.h"

namespace vesk {
namespace {

// Every InterruptedWrite handed to the hook lands here, in order, so a test can check both how
// many ends were reported and how each write ended.
std::vector<InterruptedWrite> ended;
void RecordEnd(InterruptedWrite write) { ended.push_back(write); }

class ImageWriteScopeTest : public testing::Test {
 protected:
  void SetUp() override {
    ended.clear();
    // Installs RecordEnd as the hook, so a test can see when an interrupted or hung-up write is
    // reported as over and with which flags.
    SetAfterInterruptedWrite(RecordEnd);
  }
  // Removes the hook, so later tests in the same binary cannot push into ended.
  void TearDown() override { SetAfterInterruptedWrite(nullptr); }
};

TEST_F(ImageWriteScopeTest, OutsideWritesEverySignalTakesItsUsualEffect) {
  // With no ImageWriteScope alive, both signals report NotWriting and leave them to take their
  // usual effect.
  EXPECT_EQ(OperatorInterrupted(), SignalVerdict::NotWriting);
  EXPECT_EQ(TerminalHungUp(), SignalVerdict::NotWriting);
  EXPECT_FALSE(WriteAbortRequested());
  { ImageWriteScope writing; }
  EXPECT_TRUE(ended.empty()) << "a write nobody interrupted ends quietly";
}

TEST_F(ImageWriteScopeTest, FirstCtrlCWarnsSecondAbortsAndTheEndComesWithTheLastScope) {
  {
    ImageWriteScope writing;
    EXPECT_EQ(OperatorInterrupted(), SignalVerdict::Warn);
    EXPECT_FALSE(WriteAbortRequested());
    {
      ImageWriteScope inner;  // the controller writer inside the program's run
      // The Ctrl-C count spans nested scopes: the first press under the outer scope warned, so
      // this second press under the inner one aborts.
      EXPECT_EQ(OperatorInterrupted(), SignalVerdict::Abort);
      EXPECT_TRUE(WriteAbortRequested());
    }
    EXPECT_TRUE(ended.empty()) << "not before the outer write has closed its link";
    // After an abort, further presses are only held while a scope is still open.
    EXPECT_EQ(OperatorInterrupted(), SignalVerdict::Held);
  }
  // The end is reported once, when the outermost scope closes, and the abort request and the
  // Ctrl-C count are cleared with it.
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_TRUE(ended[0].Aborted);
  EXPECT_FALSE(ended[0].HungUp);
  EXPECT_FALSE(WriteAbortRequested());
  EXPECT_EQ(OperatorInterrupted(), SignalVerdict::NotWriting);
}

TEST_F(ImageWriteScopeTest, HangUpIsHeldUntilTheWriteIsOverAndAWarningIsPerWrite) {
  {
    ImageWriteScope writing;
    EXPECT_EQ(OperatorInterrupted(), SignalVerdict::Warn);
    EXPECT_EQ(TerminalHungUp(), SignalVerdict::Held);
    EXPECT_FALSE(WriteAbortRequested()) << "a hang-up never breaks the write off";
  }
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_TRUE(ended[0].HungUp);
  EXPECT_FALSE(ended[0].Aborted);
  ImageWriteScope next;
  // The warning is counted per write, so the first press in a new scope warns again.
  EXPECT_EQ(OperatorInterrupted(), SignalVerdict::Warn) << "the next write warns anew";
}

TEST_F(ImageWriteScopeTest, AbortedDownloadStopsBeforeTheNextBlock) {
  test::RecordingPlatform platform;
  Bus bus(platform);
  bus.Interface = BusInterface::VIRTUAL;
  const std::vector<uint8_t> region(128 * 4, 0x11);
  ImageWriteScope writing;
  OperatorInterrupted();
  // Two presses inside the scope raise the abort request before the download starts.
  OperatorInterrupted();
  FlashBlockCount blocks;
  // FlashDownload checks the abort request before erasing, so it returns kResultWriteAborted with
  // no block sent and nothing printed.
  EXPECT_EQ(FlashDownload(bus, region, blocks), kResultWriteAborted);
  EXPECT_EQ(blocks.Sent, 0u);
  EXPECT_EQ(platform.OutText(), "") << "not even the erase is begun";
}

}  // namespace
}  // namespace vesk
