// The job-sized 1-based tables: they grow with what is written, reading never grows
// them, entries never move, and an index beyond the extent is refused.
#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>

#include "shared/held.hpp"
#include "shared/params.hpp"

namespace {

using Table = shared::Held<std::array<int, 4>, 16>;

TEST(HeldTable, WritingGrowsReadingDoesNot) {
  Table t;
  EXPECT_EQ(t.held(), 0u);
  const Table& r = t;
  EXPECT_EQ(r[9][3], 0);  // an unheld entry reads as empty
  EXPECT_EQ(t.held(), 0u);
  t[11][1] = 7;
  EXPECT_EQ(t.held(), 12u);
  EXPECT_EQ(r[11][1], 7);
  EXPECT_EQ(r[5][2], 0);  // the entries grown on the way are empty
  t.hold(3);              // never shrinks
  EXPECT_EQ(t.held(), 12u);
}

TEST(HeldTable, EntriesStayPutWhileTheTableGrows) {
  Table t;
  auto& first = t[1];
  first[0] = 42;
  for (std::size_t p = 2; p <= 16; ++p) t[p][0] = static_cast<int>(p);
  EXPECT_EQ(first[0], 42);
  EXPECT_EQ(&first, &t[1]);
}

TEST(HeldTable, AnIndexBeyondTheExtentIsRefusedOnWriteAndRead) {
  Table t;
  EXPECT_NO_THROW(t[16][0] = 1);
  EXPECT_THROW(t[17], std::out_of_range);
  const Table& r = t;
  EXPECT_THROW((void)r[17], std::out_of_range);
}

TEST(HeldTable, ParameterNamesAreBlankToTheirFullWidthUntilNamed) {
  shared::Parameters P;
  const auto& names = P.PARNAM;
  EXPECT_EQ(names[1999], std::string(shared::kLenParnam, ' '));
  P.PARNAM[3] = "Scale";
  EXPECT_EQ(names[2], std::string(shared::kLenParnam, ' '));
  EXPECT_EQ(names[3], "Scale");
}

}  // namespace
