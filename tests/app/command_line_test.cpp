/*
 * Each case's arguments go, after the program name, through ApplyArguments into a fresh
 * ProgramState, and the test compares the resulting ForceUpdate, NoLimit and TargetDriverType. The
 * cases show that matching is exact: "NOLIMIT" and "-F " with a trailing space set nothing. They
 * also show the second argument picking the driver type ("1" gives "cypress", "0" gives "vesk",
 * any other value leaves it empty).
 */
#include <gtest/gtest.h>

#include <vector>

#include "app/command_line.h"
#include "support/case_name.h"

namespace vesk {
namespace {

struct ArgumentCase {
  std::vector<const char*> Args;
  bool Force;
  bool NoLimit;
  std::string DriverType;
};

class CommandLineTest : public testing::TestWithParam<ArgumentCase> {};

TEST_P(CommandLineTest, SetsOnlyTheFlagsItsArgumentsNameExactly) {
  const ArgumentCase& c = GetParam();
  // argv[0] is the program name, so each case's arguments start at index 1, as on a real command
  // line.
  std::vector<const char*> argv = {"vesk-updater"};
  argv.insert(argv.end(), c.Args.begin(), c.Args.end());
  ProgramState state;
  ApplyArguments(static_cast<int>(argv.size()), argv.data(), state);
  EXPECT_EQ(state.ForceUpdate, c.Force);
  EXPECT_EQ(state.NoLimit, c.NoLimit);
  EXPECT_EQ(state.TargetDriverType, c.DriverType);
}

// In {"nolimit", "-F"} the "-F" in second place forces nothing and leaves the driver type empty.
// In {"whatever", "0"} the unknown first word still lets "0" select "vesk".
INSTANTIATE_TEST_SUITE_P(Arguments, CommandLineTest,
                         testing::Values(ArgumentCase{{}, false, false, ""},
                                         ArgumentCase{{"-f", "1"}, true, false, "cypress"},
                                         ArgumentCase{{"-F"}, true, false, ""},
                                         ArgumentCase{{"nolimit", "0"}, false, true, "vesk"},
                                         ArgumentCase{{"NOLIMIT"}, false, false, ""},
                                         ArgumentCase{{"-F "}, false, false, ""},
                                         ArgumentCase{{"whatever", "0"}, false, false, "vesk"},
                                         ArgumentCase{{"nolimit", "-F"}, false, true, ""},
                                         ArgumentCase{{"-f", "2"}, true, false, ""}),
                         [](const testing::TestParamInfo<ArgumentCase>& info) {
                           // Each argument becomes part of the test name, joined by "_". The empty
                           // case needs its own name because the loop would otherwise leave the
                           // name empty.
                           std::string name = info.param.Args.empty() ? "NoArguments" : "";
                           for (const char* arg : info.param.Args) {
                             if (!name.empty()) name += "_";
                             name += test::CaseName(arg);
                           }
                           return name;
                         });

}  // namespace
}  // namespace vesk
