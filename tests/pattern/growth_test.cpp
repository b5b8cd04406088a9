// The tables of a job grow with it: the pattern model's per-reflection columns follow
// the reflection table, and the point tables follow the pattern, each new entry as a
// fresh table holds it.
#include <gtest/gtest.h>

#include <stdexcept>

#include "pattern/memfile.hpp"
#include "pattern/reflcols.hpp"
#include "shared/controls.hpp"
#include "shared/job_arrays.hpp"
#include "shared/pattern_data.hpp"
#include "shared/reflections.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

TEST(TableGrowth, ReflectionColumnsFollowTheReflectionTable) {
  auto& R = tm().reflections();
  auto& C = tm().reflcols();
  const int n = static_cast<int>(R.IH.size()) + 1000;
  // Reading the columns never grows them: they follow the table as it grows.
  EXPECT_LT(C.FWHM.last(), n);
  EXPECT_EQ(C.FWHM.last(), R.IH.last());
  R.hold(n);
  for (const auto* col : {&C.FWHM, &C.YINC, &C.FSFF, &C.ICAL, &C.TFAC2}) EXPECT_GE(col->last(), n);
  EXPECT_GE(C.TTLIM.last(), n);
  EXPECT_GE(C.IRSTAT.last(), n);
  EXPECT_GE(C.PRFSIDE.last(), n);
  EXPECT_EQ(C.FWHM(n), 0.0);
  C.FWHM(n) = 2.5;
  C.PRFSIDE(n)[2][16] = 1.5;
  R.hold(2 * n);  // growth keeps what was written
  EXPECT_EQ(tm().reflcols().FWHM(n), 2.5);
  EXPECT_EQ(tm().reflcols().PRFSIDE(n)[2][16], 1.5);
  EXPECT_GE(tm().reflcols().PRFSIDE.last(), 2 * n);
  EXPECT_GE(tm().read_reflections().FSFF.last(), 2 * n);
  EXPECT_GE(tm().read_reflections().AMEM.last(), 2 * n);
}

TEST(TableGrowth, PointTablesFollowThePattern) {
  auto& d = tm().pattern_data();
  auto& J = tm().job_arrays();
  const int n = d.WEIGHT.last() + 500;
  d.BKG(1) = 3.0;
  d.ABSFAC(1) = 0.5;
  shared::hold_points(tm(), n);
  for (const auto* t : {&d.WEIGHT, &d.BKG, &d.BKGF, &d.BKGX, &d.ABSFAC, &d.WIDFAC, &d.SRFAC, &J.XOBS, &J.YOBS, &J.YCAL})
    EXPECT_GE(t->last(), n);
  EXPECT_EQ(d.BKG(1), 3.0);
  EXPECT_EQ(d.ABSFAC(1), 0.5);
  // New points: no background yet, correction factors 1.
  EXPECT_EQ(d.BKG(n), 0.0);
  EXPECT_EQ(d.WEIGHT(n), 0.0);
  EXPECT_EQ(d.ABSFAC(n), 1.0);
  EXPECT_EQ(d.WIDFAC(n), 1.0);
  EXPECT_EQ(d.SRFAC(n), 1.0);
  EXPECT_THROW(d.BKG(n + 1000000), std::out_of_range);
}

TEST(TableGrowth, FreshPatternTableStartsWithPointOne) {
  const shared::PatternData d;
  EXPECT_EQ(d.WEIGHT.last(), 1);  // WEIGHT(1) = 0: weights 1/yobs
  EXPECT_EQ(d.WEIGHT(1), 0.0);
  EXPECT_EQ(d.ABSFAC(1), 1.0);
}

}  // namespace
