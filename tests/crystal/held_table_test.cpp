// The job-sized 1-based tables: they grow with what is written, reading never grows
// them, entries never move, and an index beyond the extent is refused.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "shared/held.hpp"
#include "shared/params.hpp"
#include "shared/reflections.hpp"
#include "shared/scoped.hpp"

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

// The reflections' rows of equivalent indices: as wide as the job's operations, their
// values kept when the width changes (up to the narrower width), copied row by row,
// new rows zero, and an entry beyond the length refused.
TEST(ReflectionRows, KeepTheirValuesAcrossWidthsAndCopies) {
  shared::Reflections R;
  EXPECT_EQ(R.operations(), shared::kMaxOperations);
  R.set_operations(3);
  R.hold(4);
  for (std::size_t k = 1; k <= 4; ++k)
    for (std::size_t i = 1; i <= 3; ++i) {
      R.IHEQ[k][i] = static_cast<int>(10 * k + i);
      R.PHSHFT[k][i] = 0.25 * static_cast<double>(i);
    }
  R.IKEQ.copy_row(4, 2);
  R.IHEQ.copy_row(3, 1);
  EXPECT_EQ(R.IHEQ(3)[2], 12);
  EXPECT_EQ(R.IHEQ(4)[3], 43);
  R.set_operations(8);
  R.hold(6);
  EXPECT_EQ(R.operations(), 8);
  for (std::size_t i = 1; i <= 3; ++i) {
    EXPECT_EQ(R.IHEQ[2][i], static_cast<int>(20 + i));
    EXPECT_EQ(R.PHSHFT[4][i], 0.25 * static_cast<double>(i));
  }
  EXPECT_EQ(R.IHEQ[2][4], 0);
  EXPECT_EQ(R.IHEQ[6][1], 0);
  R.set_operations(2);
  EXPECT_EQ(R.IHEQ[4][2], 42);
  EXPECT_EQ(R.IHEQ[4][1], 41);
  EXPECT_THROW(R.IHEQ(7), std::out_of_range);
  EXPECT_THROW(R.PHSHFT(-1), std::out_of_range);
}

// The arguments of the Legendre peak shifts: 2-theta and tan theta mapped from the ends
// of the data's range onto [-1, 1], the same map wherever an entry's angles are set.
// A range without width (one reflection and no pattern) maps every angle to 0, the
// Legendre series' centre, whether the generator sets the entry or a later refresh of its
// angles does.
TEST(ReflectionMap, MapsTheRangeOntoMinusOneToOneAndAnEmptyRangeToZero) {
  const struct {
    std::array<double, 2> ends;
    double x, mapped;
  } cases[] = {
      {{20.0, 100.0}, 20.0, -1.0}, {{20.0, 100.0}, 100.0, 1.0}, {{20.0, 100.0}, 60.0, 0.0},
      {{20.0, 100.0}, 120.0, 1.5}, {{0.5, 0.5}, 0.5, 0.0},      {{0.5, 0.5}, 0.7, 0.0},
  };
  for (const auto& c : cases) EXPECT_EQ(shared::Reflections::on_ends(c.ends, c.x), c.mapped) << c.x;

  shared::Reflections R;
  R.hold(1);
  R.TWOTH[1] = 0.5;
  R.THETA[1] = 0.25;
  R.X2TH[1] = R.XTANT[1] = 0.7;  // set by hand
  R.map_angles(1);               // no ends yet: the table's own values stay
  EXPECT_EQ(R.X2TH[1], 0.7);
  EXPECT_EQ(R.XTANT[1], 0.7);
  R.X2TH_ENDS = {0.5, 0.5};
  R.XTANT_ENDS = {std::tan(0.25), std::tan(0.25)};
  R.map_angles(1);
  EXPECT_EQ(R.X2TH[1], 0.0);
  EXPECT_EQ(R.XTANT[1], 0.0);
}

// A value set for a scope is put back as it was found, however the scope ends: a guard
// nested in another (the fit-check mode of the generator, set by a check that calls
// another check) leaves the outer one's value, not a value of its own choosing.
TEST(ScopedValue, PutsBackWhatItFoundAlsoWhenNestedOrLeftByAnException) {
  bool fit_check = false;
  {
    const shared::ScopedValue outer(fit_check, true);
    {
      const shared::ScopedValue inner(fit_check, true);
      EXPECT_TRUE(fit_check);
    }
    EXPECT_TRUE(fit_check);
  }
  EXPECT_FALSE(fit_check);
  std::string text = "kept";
  try {
    const shared::ScopedValue<std::string> saved(text);
    text = "changed";
    throw std::runtime_error("stop");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(text, "kept");
}

TEST(HeldTable, ParameterNamesAreBlankToTheirFullWidthUntilNamed) {
  shared::Parameters P;
  const auto& names = P.PARNAM;
  EXPECT_EQ(names[1999], std::string(shared::kLenParnam, ' '));
  P.PARNAM[3] = "Scale";
  EXPECT_EQ(names[2], std::string(shared::kLenParnam, ' '));
  EXPECT_EQ(names[3], "Scale");
}

// The per-parameter vectors: job-sized like the tables above, but contiguous, since the
// routines take them as std::vector.
using Slots = shared::ParamVector<double, 16>;

TEST(ParamVector, WritingGrowsReadingDoesNotAndRoutinesSeeTheHeldSlots) {
  Slots v;
  const Slots& r = v;
  EXPECT_EQ(r[9], 0.0);  // a slot not held reads zero
  EXPECT_EQ(v.size(), 0u);
  v[5] = 2.5;
  EXPECT_EQ(v.size(), 6u);
  const std::vector<double>& raw = v;  // what a routine taking the vector receives
  EXPECT_EQ(raw, (std::vector<double>{0, 0, 0, 0, 0, 2.5}));
  std::vector<double>& writable = v;
  writable[2] = -1.0;
  EXPECT_EQ(r[2], -1.0);
  v.hold(3);  // never shrinks
  EXPECT_EQ(v.size(), 6u);
  v.hold(10);
  EXPECT_EQ(raw.size(), 11u);
  EXPECT_EQ(raw[5], 2.5);
  EXPECT_EQ(raw[10], 0.0);
}

TEST(ParamVector, ASlotBeyondTheExtentIsRefused) {
  Slots v;
  EXPECT_NO_THROW(v[16] = 1.0);
  EXPECT_THROW(v[17], std::out_of_range);
  const Slots& r = v;
  EXPECT_THROW((void)r[17], std::out_of_range);
  EXPECT_THROW(v = std::vector<double>(18, 0.0), std::out_of_range);
  EXPECT_EQ(v.size(), 17u);  // left as it was
}

TEST(ParamVector, EqualWhenEverySlotReadsTheSame) {
  Slots a, b;
  a[2] = 1.5;
  b[2] = 1.5;
  b.hold(12);
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(a == (std::vector<double>{0, 0, 1.5, 0, 0}));
  EXPECT_TRUE(a == (std::vector<double>{0, 0, 1.5}));
  b[12] = 3.0;
  EXPECT_FALSE(a == b);
  EXPECT_FALSE(b == a);
  EXPECT_FALSE(a == (std::vector<double>{0, 0, 1.5, 0, 3.0}));
  a = std::vector<double>{0, 0, 1.5};
  EXPECT_EQ(a.size(), 3u);
}

}  // namespace
