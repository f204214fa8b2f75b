// The options for the bench and the production line on the command line:
// taken out wherever they stand, the two positional arguments left as they
// were, and a value that is missing or wrong refused with one line.

#include "app/run_options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "app/command_line.h"
#include "app/program_entry.h"
#include "support/recording_platform.h"

namespace vesk {
namespace {

// One command line and what ParseRunOptions must make of it: the switches and values it takes out,
// and in Left the arguments after the program name that stay for the positional reading, in their
// original order.
struct OptionsCase {
  const char* Name;
  std::vector<const char*> Args;
  std::vector<std::string> Left;  // what stays for the positional reading
  // Expected values of the four switches; a switch that is not on the command line must stay
  // false.
  bool List, Plan, Yes, Verify;
  // Index and Model stay empty unless given; Model holds the code a name is turned into, as T70_R4
  // becomes 54 in the ModelByName case.
  std::optional<int32_t> Index;
  std::optional<uint16_t> Model;
  std::optional<std::string> Report;
  // Defaulted so that every case but Capture can end its initializer after Report.
  std::optional<std::string> Capture = {};
};

class RunOptionsTest : public testing::TestWithParam<OptionsCase> {};

// The program name is put in front of the case's arguments as argv[0], the way main receives them,
// and a successful parse must write nothing to err.
TEST_P(RunOptionsTest, AreTakenOutAndTheRestKeepsItsOrder) {
  const OptionsCase& c = GetParam();
  std::vector<const char*> argv = {"vesk-updater"};
  argv.insert(argv.end(), c.Args.begin(), c.Args.end());
  RunOptions options;
  std::vector<const char*> positional;
  std::ostringstream err;
  ASSERT_TRUE(ParseRunOptions(static_cast<int>(argv.size()), argv.data(), options, positional, err))
      << err.str();
  EXPECT_EQ(err.str(), "");
  // positional keeps argv[0] at index 0, which is checked on its own below; only the entries after
  // it are compared with Left.
  std::vector<std::string> left(positional.begin() + 1, positional.end());
  EXPECT_EQ(left, c.Left);
  EXPECT_EQ(std::string(positional[0]), "vesk-updater");
  EXPECT_EQ(options.List, c.List);
  EXPECT_EQ(options.Plan, c.Plan);
  EXPECT_EQ(options.Yes, c.Yes);
  EXPECT_EQ(options.Verify, c.Verify);
  EXPECT_EQ(options.Index, c.Index);
  EXPECT_EQ(options.Model, c.Model);
  EXPECT_EQ(options.ReportPath, c.Report);
  EXPECT_EQ(options.CapturePath, c.Capture);
}

// Both spellings, --name value and --name=value, are covered, and options may stand before,
// between or after the positional arguments. Report "-" stands for standard output, and the later
// of two --capture values wins even when it begins with a dash.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunOptionsTest,
    testing::Values(
        OptionsCase{"None", {}, {}, false, false, false, false, {}, {}, {}},
        // A plain command line is left exactly as it was, unknown words included.
        OptionsCase{"PositionalOnly",
                    {"-f", "1", "--other"},
                    {"-f", "1", "--other"},
                    false,
                    false,
                    false,
                    false,
                    {},
                    {},
                    {}},
        OptionsCase{"ProductionLine",
                    {"--yes", "--verify", "--report", "result.json"},
                    {},
                    false,
                    false,
                    true,
                    true,
                    {},
                    {},
                    "result.json"},
        OptionsCase{"OptionsAroundThePositionalArguments",
                    {"--index", "2", "-f", "--plan", "1", "--report=-"},
                    {"-f", "1"},
                    false,
                    true,
                    false,
                    false,
                    2,
                    {},
                    "-"},
        OptionsCase{"ModelByName",
                    {"--model", "T70_R4", "--yes"},
                    {},
                    false,
                    false,
                    true,
                    false,
                    {},
                    54,
                    {}},
        OptionsCase{"ModelByCode", {"--model=94"}, {}, false, false, false, false, {}, 94, {}},
        OptionsCase{"List", {"--list"}, {}, true, false, false, false, {}, {}, {}},
        OptionsCase{"HighestIndex", {"--index=255"}, {}, false, false, false, false, 255, {}, {}},
        OptionsCase{"Capture",
                    {"-f", "--capture", "field.pcapng", "--capture=-x"},
                    {"-f"},
                    false,
                    false,
                    false,
                    false,
                    {},
                    {},
                    {},
                    "-x"}),
    [](const testing::TestParamInfo<OptionsCase>& info) { return std::string(info.param.Name); });

// A command line that must be refused, with the exact message for it; Line holds no newline, and
// the test adds the one the message must end with.
struct BadCase {
  const char* Name;
  std::vector<const char*> Args;
  const char* Line;
};

class RunOptionsRefusal : public testing::TestWithParam<BadCase> {};

// A refusal returns false and writes that one line and nothing more to err, so a second message or
// a missing newline fails the comparison.
TEST_P(RunOptionsRefusal, IsOneLineOnStandardError) {
  const BadCase& c = GetParam();
  std::vector<const char*> argv = {"vesk-updater"};
  argv.insert(argv.end(), c.Args.begin(), c.Args.end());
  RunOptions options;
  std::vector<const char*> positional;
  std::ostringstream err;
  EXPECT_FALSE(
      ParseRunOptions(static_cast<int>(argv.size()), argv.data(), options, positional, err));
  EXPECT_EQ(err.str(), std::string(c.Line) + "\n");
}

// --index=-1 is read as the value -1 and refused for its range, not as a missing value. --report=
// and --capture= carry a value that is present but empty, which gets its own message. A switch
// such as --yes refuses any value attached with =.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunOptionsRefusal,
    testing::Values(
        BadCase{"IndexWithoutValue", {"--index"}, "vesk-updater: --index needs a value"},
        BadCase{"IndexTooLarge",
                {"--index", "256"},
                "vesk-updater: --index takes a USB instrument index from 0 to 255, not \"256\""},
        BadCase{"IndexNotANumber",
                {"--index=-1"},
                "vesk-updater: --index takes a USB instrument index from 0 to 255, not \"-1\""},
        // Model answers as the manual entry takes them: exact names, plain codes.
        BadCase{"ModelInLowerCase",
                {"--model", "t70_r4"},
                "vesk-updater: --model takes a model name or code of the model table (e.g. "
                "T70_R4 or 54), not \"t70_r4\""},
        BadCase{"ModelCodeWithLeadingZero",
                {"--model", "054"},
                "vesk-updater: --model takes a model name or code of the model table (e.g. "
                "T70_R4 or 54), not \"054\""},
        BadCase{
            "ReportWithoutValue", {"--yes", "--report"}, "vesk-updater: --report needs a value"},
        BadCase{"EmptyReportName",
                {"--report="},
                "vesk-updater: --report needs a file name, or - for standard output"},
        BadCase{"SwitchWithValue", {"--yes=1"}, "vesk-updater: --yes takes no value"},
        BadCase{"CaptureWithoutValue", {"--capture"}, "vesk-updater: --capture needs a value"},
        BadCase{"EmptyCaptureName", {"--capture="}, "vesk-updater: --capture needs a file name"}),
    [](const testing::TestParamInfo<BadCase>& info) { return std::string(info.param.Name); });

// A report path alone turns on StrictStatus and ReadsBack but not Unattended, while --plan alone
// makes the run Unattended without StrictStatus; ReadsBack is not checked for --plan.
TEST(RunOptions, StrictStatusAndReadBackFollowTheOptions) {
  RunOptions plain;
  EXPECT_FALSE(plain.StrictStatus());
  EXPECT_FALSE(plain.ReadsBack());
  EXPECT_FALSE(plain.Unattended());
  RunOptions report;
  report.ReportPath = "r.json";
  EXPECT_TRUE(report.StrictStatus());
  EXPECT_TRUE(report.ReadsBack());
  EXPECT_FALSE(report.Unattended());
  RunOptions plan;
  plan.Plan = true;
  EXPECT_FALSE(plan.StrictStatus());
  EXPECT_TRUE(plan.Unattended());
}

// Runs the whole Program on a recording platform with --help, which must return 0 and print each
// example on standard output. An example ending in a newline must end its line; the one without a
// newline only has to begin one.
TEST(RunOptions, HelpShowsEveryOptionWithAProductionLineExample) {
  test::RecordingPlatform platform;
  Program program(platform);
  const char* args[] = {"vesk-updater", "--help"};
  EXPECT_EQ(RunProgram(program, 2, args), 0);
  const std::string help = platform.OutText();
  for (const char* example :
       {"    vesk-updater --list\n", "    vesk-updater --index 1 --yes --verify --report",
        "    vesk-updater --plan --report plan.json\n",
        "    vesk-updater --yes --verify --report result.json < /dev/null\n",
        "    vesk-updater --yes --model T70_R4\n", "    vesk-updater --yes --verify\n",
        "    vesk-updater --yes --verify --report result.json\n"}) {
    EXPECT_NE(help.find(example), std::string::npos) << example << "\n" << help;
  }
}

// The parse failure on --index must stop the run before anything reaches standard output, so not
// even the banner is printed, and the refusal line is the only text on standard error; the -f in
// front shows that positional arguments do not change this.
TEST(RunOptions, CommandLineThatCannotBeReadEndsWithStatusTwoBeforeTheBanner) {
  test::RecordingPlatform platform;
  Program program(platform);
  const char* args[] = {"vesk-updater", "-f", "--index"};
  // RunProgram turns the refusal into kUsageStatus, not into a result code of the update.
  EXPECT_EQ(RunProgram(program, 3, args), kUsageStatus);
  EXPECT_EQ(platform.OutText(), "");
  EXPECT_EQ(platform.ErrText(), "vesk-updater: --index needs a value\n");
}

}  // namespace
}  // namespace vesk
