// The controller update's progress display: a timed line that follows the
// clock, not the writer, and ends with the success line only when the
// writer finished well.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/recording_platform.h"
#include "update/controller/controller_update.h"

namespace vesk {
namespace {

using std::chrono::milliseconds;
using test::RecordingPlatform;

constexpr char kLabel[] = "Updating FX3 Driver... ";

std::shared_future<ResultCode> Finished(ResultCode result) {
  std::promise<ResultCode> promise;
  promise.set_value(result);
  return promise.get_future().share();
}

// The percentages the line showed, in order: the text after the label up to
// each "%", for every redraw (each begins with a carriage return but the
// first).
std::vector<std::string> ShownPercentages(const std::string& out) {
  std::vector<std::string> shown;
  for (size_t at = out.find(kLabel); at != std::string::npos; at = out.find(kLabel, at + 1)) {
    const size_t from = at + sizeof(kLabel) - 1;
    shown.push_back(out.substr(from, out.find('%', from) - from));
  }
  return shown;
}

TEST(ControllerProgressTest, SuccessfulWriterGetsTheFullDisplayAndTheSuccessLine) {
  RecordingPlatform platform;
  ShowControllerProgress(platform, Finished(kResultOk));
  const std::string out = platform.OutText();

  // Redraw n shows n / 3 percent, two decimals, at least five characters
  // wide; the first line and the last two are written without that width.
  const std::map<size_t, std::string> expected = {
      {0, "0.00"},    {1, " 0.00"},   {2, " 0.33"},   {3, " 0.67"},    {4, " 1.00"},
      {5, " 1.33"},   {31, "10.00"},  {32, "10.33"},  {150, "49.67"},  {151, "50.00"},
      {152, "50.33"}, {299, "99.33"}, {300, "99.67"}, {301, "100.00"}, {302, "100.00"},
  };
  const std::vector<std::string> shown = ShownPercentages(out);
  ASSERT_EQ(shown.size(), 303u) << out.substr(0, 200);
  for (const auto& [redraw, text] : expected) EXPECT_EQ(shown[redraw], text) << "redraw " << redraw;
  EXPECT_EQ(out.substr(0, 28), "Updating FX3 Driver... 0.00%");
  const std::string ending =
      "\rUpdating FX3 Driver... 100.00%\rUpdating FX3 Driver... 100.00%\n"
      "Update completed successfully!\n";
  EXPECT_EQ(out.substr(out.size() - ending.size()), ending);

  // 1.5 s before the first line, then a tenth of a second after each of the
  // 301 redraws: 31.6 s in all.
  const std::vector<milliseconds> pauses = platform.Pauses();
  ASSERT_EQ(pauses.size(), 302u);
  EXPECT_EQ(pauses.front(), milliseconds(1500));
  EXPECT_EQ(std::count(pauses.begin(), pauses.end(), milliseconds(100)), 301);
  EXPECT_EQ(platform.TotalPaused(), milliseconds(31600));
}

TEST(ControllerProgressTest, FailedWriterEndsTheDisplayWithoutTheSuccessLine) {
  std::promise<ResultCode> promise;
  std::shared_future<ResultCode> writer = promise.get_future().share();
  struct FailingMidway : RecordingPlatform {
    std::promise<ResultCode>* Writer;
    int Steps = 0;
    void Pause(std::chrono::milliseconds d) override {
      RecordingPlatform::Pause(d);
      if (++Steps == 10) Writer->set_value(kResultFileUnreadable);
    }
  } platform;
  platform.Writer = &promise;
  ShowControllerProgress(platform, writer);
  const std::string out = platform.OutText();
  EXPECT_EQ(out.find("Update completed successfully!"), std::string::npos);
  EXPECT_EQ(out.back(), '\n');
  EXPECT_EQ(platform.Pauses().size(), 10u) << "the display must stop as soon as the writer failed";
  // The last redraw before the writer failed: step 8 of 300.
  const std::vector<std::string> shown = ShownPercentages(out);
  ASSERT_EQ(shown.size(), 10u);
  EXPECT_EQ(shown.back(), " 2.67");
}

}  // namespace
}  // namespace vesk
