/*
 * Tests the fixed name-to-code model table and its two lookups. BuildModelTable gives a map that
 * iterates in byte-wise name order. ModelCodeOf gives 0 for an unknown name without inserting it.
 * ModelNameOf gives the first name in that order that carries a code, or "" when none does.
 */
#include "catalog/model_table.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace vesk {
namespace {

// Byte-wise order puts "W500_R2V2" before "W55_R4", because '0' sorts below '5'; likewise "K15_R3"
// comes before "K250_R2".
TEST(ModelTable, HoldsTheFourteenModelsInByteWiseNameOrder) {
  const std::vector<std::pair<std::string, uint16_t>> expected = {
      {"K15_R2", 12}, {"K15_R3", 13}, {"K250_R2", 22}, {"K250_R3", 23}, {"K250_R4", 24},
      {"T70_R4", 54}, {"T70_R5", 57}, {"T90_R5", 56},  {"W500_R1", 91}, {"W500_R2V2", 94},
      {"W55_R4", 55}, {"W55_R5", 59}, {"W70_R4", 53},  {"W70_R5", 58},
  };
  ModelCodeMap table = BuildModelTable();
  std::vector<std::pair<std::string, uint16_t>> rows(table.begin(), table.end());
  EXPECT_EQ(rows, expected);
}

// Lookups are exact and case-sensitive: a lower-case name, a partial name and the empty name all
// give 0. The size check shows none of them was inserted.
TEST(ModelCodeOf, GivesZeroForANameThatIsNoModelWithoutAddingIt) {
  ModelCodeMap table = BuildModelTable();
  EXPECT_EQ(ModelCodeOf(table, "W500_R2V2"), 94);
  EXPECT_EQ(ModelCodeOf(table, "t70_r4"), 0);
  EXPECT_EQ(ModelCodeOf(table, "T70"), 0);
  EXPECT_EQ(ModelCodeOf(table, ""), 0);
  EXPECT_EQ(table.size(), 14u);
}

TEST(ModelNameOf, GivesTheFirstNameInNameOrderOrNothingForAnUnknownCode) {
  ModelCodeMap table = BuildModelTable();
  // "A_TWIN" sorts before the existing name for 54, so it becomes the answer; in the untouched
  // table the existing name wins.
  table["A_TWIN"] = 54;  // a second name for a code: the first by name wins
  EXPECT_EQ(ModelNameOf(table, 54), "A_TWIN");
  EXPECT_EQ(ModelNameOf(BuildModelTable(), 54), "T70_R4");
  EXPECT_EQ(ModelNameOf(BuildModelTable(), 56), "T90_R5");
  EXPECT_EQ(ModelNameOf(BuildModelTable(), 0), "");
  EXPECT_EQ(ModelNameOf(BuildModelTable(), 77), "");
}

}  // namespace
}  // namespace vesk
