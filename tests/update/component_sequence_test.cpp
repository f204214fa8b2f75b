/*
 * Tests RunComponentSequence, which runs the MCU, GNSS and FPGA updates of an UpdatePlan through a
 * ComponentDispatcher and folds their outcomes into one result. ScriptedProcedures builds that
 * dispatcher around a callback that logs each call as "NAME:path" and answers from a per-component
 * script. RecordingPlatform captures the printed text and the pauses. Together they check the
 * order of components, how often each is retried, which failures skip later steps, and the result
 * code when components fail.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "support/recording_platform.h"
#include "update/component_sequence.h"

namespace vesk {
namespace {

using test::RecordingPlatform;

// Procedures that answer from a script: each component's results in order
// (the last one repeats), recording the order of the calls.
struct ScriptedProcedures {
  std::map<UpdateComponent, std::vector<ResultCode>> Results;
  std::vector<std::string> Calls;

  ComponentDispatcher Dispatcher(Platform& platform) {
    return ComponentDispatcher(platform, [this](UpdateComponent c, const std::string& path) {
      Calls.push_back(std::string(DisplayName(c)) + ":" + path);
      auto& script = Results[c];
      // Counts earlier calls whose text starts with this component's name, including the one just
      // pushed, so the count is at least 1. With script {-8}, the third MCU call gives 3, and
      // min(3, 1) - 1 = 0 selects -8 again.
      size_t attempt = std::count_if(Calls.begin(), Calls.end(), [&](const std::string& call) {
        return call.rfind(DisplayName(c), 0) == 0;
      });
      // Results[c] inserts an empty script for an unscripted component, so every call to it
      // succeeds.
      if (script.empty()) return kResultOk;
      return script[std::min(attempt, script.size()) - 1];
    });
  }
};

// Sets paths for all three images. The default new MCU version is numerically above the installed
// 0x3714 that most tests pass, so MCU is updated before GNSS.
UpdatePlan FullPlan(uint32_t newMcuVersion = 0x373D) {
  UpdatePlan plan;
  plan.UpdateMcu = true;
  plan.UpdateFpga = true;
  plan.McuImagePath = "mcu.bin";
  plan.FpgaImagePath = "fpga.rpd";
  plan.GnssImagePath = "gnss.bin";
  plan.NewMcuVersion = newMcuVersion;
  return plan;
}

// When every component succeeds, the planning result passed in comes back unchanged. Each
// component prints its completion line plus a blank line and is followed by one 100 ms pause.
TEST(ComponentSequenceTest, AllSucceedingReturnsThePlanningResult) {
  RecordingPlatform platform;
  ScriptedProcedures procedures;
  ResultCode result =
      RunComponentSequence(FullPlan(), kResultNoGnssImage, 0x3714, procedures.Dispatcher(platform));
  EXPECT_EQ(result, kResultNoGnssImage);
  EXPECT_EQ(procedures.Calls,
            (std::vector<std::string>{"MCU:mcu.bin", "GNSS:gnss.bin", "FPGA:fpga.rpd"}));
  EXPECT_EQ(platform.OutText(),
            "MCU firmware update completed\n\n"
            "GNSS firmware update completed\n\n"
            "FPGA firmware update completed\n\n");
  EXPECT_EQ(platform.Pauses(),
            std::vector<std::chrono::milliseconds>(3, std::chrono::milliseconds(100)));
}

// The new MCU image (0x3714) is below the installed 0x3728, so GNSS goes first. Its three failures
// give the GNSS failure code, and GNSS is not run again after MCU.
TEST(ComponentSequenceTest, OlderMcuImageSendsTheGnssImageFirstAndOnlyOnce) {
  RecordingPlatform platform;
  ScriptedProcedures procedures;
  procedures.Results[UpdateComponent::GNSS] = {-23};
  // Installed MCU 0.55.40, new image 0.55.20.
  ResultCode result =
      RunComponentSequence(FullPlan(0x3714), kResultOk, 0x3728, procedures.Dispatcher(platform));
  EXPECT_EQ(result, ComponentFailureCode(kComponentBitGnss));
  EXPECT_EQ(procedures.Calls,
            (std::vector<std::string>{"GNSS:gnss.bin", "GNSS:gnss.bin", "GNSS:gnss.bin",
                                      "MCU:mcu.bin", "FPGA:fpga.rpd"}));
  EXPECT_EQ(platform.OutText(),
            "GNSS firmware update failed: -23\n"
            "GNSS firmware update failed: -23\n"
            "GNSS firmware update failed: -23\n\n"
            "MCU firmware update completed\n\n"
            "FPGA firmware update completed\n\n");
}

// Three MCU failures end MCU and skip GNSS, but FPGA still runs. Only the last failure line is
// followed by a blank line.
TEST(ComponentSequenceTest, FailingMcuIsRetriedThriceSkipsGnssButNotFpga) {
  RecordingPlatform platform;
  ScriptedProcedures procedures;
  procedures.Results[UpdateComponent::MCU] = {-8};
  ResultCode result =
      RunComponentSequence(FullPlan(), kResultOk, 0x3714, procedures.Dispatcher(platform));
  EXPECT_EQ(result, -10016);
  EXPECT_EQ(procedures.Calls, (std::vector<std::string>{"MCU:mcu.bin", "MCU:mcu.bin", "MCU:mcu.bin",
                                                        "FPGA:fpga.rpd"}));
  EXPECT_EQ(platform.OutText(),
            "MCU firmware update failed: -8\n"
            "MCU firmware update failed: -8\n"
            "MCU firmware update failed: -8\n\n"
            "FPGA firmware update completed\n\n");
}

// Both refusal codes stop after one attempt, although the second scripted answer would have
// succeeded.
TEST(ComponentSequenceTest, RefusalsAreNotRetried) {
  for (ResultCode refusal : {kResultNotAllowed, kResultNoReturnAfterRestart}) {
    RecordingPlatform platform;
    ScriptedProcedures procedures;
    procedures.Results[UpdateComponent::MCU] = {refusal, kResultOk};
    UpdatePlan plan = FullPlan();
    plan.UpdateFpga = false;
    EXPECT_EQ(RunComponentSequence(plan, kResultOk, 0x3714, procedures.Dispatcher(platform)),
              -10016);
    EXPECT_EQ(procedures.Calls, std::vector<std::string>{"MCU:mcu.bin"});
    EXPECT_EQ(platform.OutText(),
              "MCU firmware update failed: " + std::to_string(refusal) + "\n\n");
  }
  // RunComponentUpdate on its own also returns a refusal after a single call.
  RecordingPlatform platform;
  ScriptedProcedures procedures;
  procedures.Results[UpdateComponent::GNSS] = {kResultNotAllowed, kResultOk};
  EXPECT_EQ(RunComponentUpdate(procedures.Dispatcher(platform), UpdateComponent::GNSS, "g"),
            kResultNotAllowed);
  EXPECT_EQ(procedures.Calls.size(), 1u);
}

// Only FPGA is planned, with installed version 0. One failure gives no retry even though the next
// answer is OK, and the reconnection request follows it.
TEST(ComponentSequenceTest, FpgaFailureAsksForReconnectionWithoutRetry) {
  RecordingPlatform platform;
  ScriptedProcedures procedures;
  procedures.Results[UpdateComponent::FPGA] = {-21, kResultOk};
  UpdatePlan plan;
  plan.UpdateFpga = true;
  plan.FpgaImagePath = "f.jic";
  EXPECT_EQ(RunComponentSequence(plan, kResultOk, 0, procedures.Dispatcher(platform)), -10017);
  EXPECT_EQ(procedures.Calls.size(), 1u);
  EXPECT_EQ(platform.OutText(),
            "\n\nFPGA firmware update failed: -21\n"
            "Please reconnect the data cable of the device and restart Updater.\n\n");
}

// Each of the three components fails, and their failure codes combine into this single result.
TEST(ComponentSequenceTest, FailureMaskCombinesAllThreeComponents) {
  RecordingPlatform platform;
  ScriptedProcedures procedures;
  procedures.Results[UpdateComponent::GNSS] = {-1};
  procedures.Results[UpdateComponent::MCU] = {-20};
  procedures.Results[UpdateComponent::FPGA] = {-8};
  EXPECT_EQ(
      RunComponentSequence(FullPlan(0x3714), kResultOk, 0x3728, procedures.Dispatcher(platform)),
      -10022);
}

}  // namespace
}  // namespace vesk
