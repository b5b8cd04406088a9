// Value(s.u.) texts through the converter's rounding against a table that
// tools/su_rounding_table.py computed from the rounding rule alone with Python's
// decimal arithmetic (tests/cifconv/data/su_rounding.txt): the value and the s.u. read
// as the final parameter table prints them, rounded once. The table holds the pairs
// that the structure report's digits rounded wrongly (B 1.44530(1546) gave 1.45(1),
// y 0.02620(85) gave 0.0262(8), B 1.94458 gave 1.95(3)), the same pairs as the report
// printed them, edge cases of the rule and pseudo-random pairs of every width code.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "cifconv/final_table.hpp"
#include "cifconv/su.hpp"
#include "shared/fortio/text.hpp"

namespace {

TEST(SuRounding, FinalTableValuesRoundedOnceAgreeWithTheIndependentTable) {
  std::ifstream in(std::string(VORNIK_TEST_DIR) + "/cifconv/data/su_rounding.txt");
  ASSERT_TRUE(in) << "su_rounding.txt";
  int rows = 0;
  bool saw_issue_cases[3] = {false, false, false};
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string value_text, su_text, expected;
    int code = 0;
    ASSERT_TRUE(words >> value_text >> su_text >> code >> expected) << line;
    const auto value = cifconv::printed(value_text);
    const auto su = cifconv::printed(su_text);
    ASSERT_TRUE(value && su) << line;
    EXPECT_EQ(shared::stripped(cifconv::upde(value->value, su->value, code).text), expected) << line;
    if (expected == "1.45(2)" && value_text == "1.44530") saw_issue_cases[0] = true;
    if (expected == "0.0262(9)") saw_issue_cases[1] = true;
    if (expected == "1.94(3)" && value_text == "1.94458") saw_issue_cases[2] = true;
    ++rows;
  }
  EXPECT_GT(rows, 300);
  for (bool seen : saw_issue_cases) EXPECT_TRUE(seen);
}

}  // namespace
