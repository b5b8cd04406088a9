// Background input: the curve through the background points (with points smoothed from
// the observed pattern) against Lagrange interpolation done by hand, its listing and its
// stops; the per-point background file with excluded regions.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "control/dispatch.hpp"
#include "control/sections.hpp"
#include "pattern/background.hpp"
#include "pattern/model.hpp"
#include "pattern/rdint.hpp"
#include "shared/controls.hpp"
#include "shared/pattern_data.hpp"
#include "shared/platform.hpp"
#include "shared/vec1.hpp"
#include "tests/crystal/xtal_support.hpp"
#include "tests/pattern/reader_support.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using shared::ix;

using pattern_test::blank_stop_after;
using pattern_test::kData;
using pattern_test::kFactor;


// Lagrange interpolation through the points (xs, ys) at x.
double lagrange(const std::vector<double>& xs, const std::vector<double>& ys, double x) {
  double sum = 0.0;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    double l = 1.0;
    for (std::size_t j = 0; j < xs.size(); ++j)
      if (j != i) l *= (x - xs[j]) / (xs[i] - xs[j]);
    sum += l * ys[i];
  }
  return sum;
}

class Smint : public ::testing::Test {
 protected:
  // 21 observed points from 10.00 to 10.40 degrees with y = 100 + i**2 at point i.
  void SetUp() override {
    for (int i = 1; i <= n; ++i) {
      const auto u = static_cast<std::size_t>(i);
      x[u] = (10.0 + 0.02 * (i - 1)) * kFactor;
      y[u] = 100.0 + i * i;
    }
  }
  void table(const std::vector<std::array<double, 2>>& points) {
    auto& d = tm().pattern_data();
    d.TB.fill(-1.0);
    for (std::size_t i = 0; i < points.size(); ++i) {
      d.TB[i + 1] = points[i][0];
      d.BB[i + 1] = points[i][1];
    }
    d.NBP = static_cast<int>(points.size());
  }
  void run() {
    auto& d = tm().pattern_data();
    pattern::smint(tm(), d.TB, d.BB, x, y, d.NBP, n);
  }
  std::optional<std::string> stop() { return xtal_test::stop_message([&] { run(); }, &listing); }

  const int n = 21;
  std::vector<double> x = std::vector<double>(shared::kMaxPoints + 1, 0.0);
  std::vector<double> y = std::vector<double>(shared::kMaxPoints + 1, 0.0);
  std::string listing;
};

TEST_F(Smint, CubicThroughTheTableWithASmoothedPoint) {
  table({{10.0, 50.0}, {10.1, 0.0}, {10.2, 70.0}, {10.3, 80.0}});
  ASSERT_EQ(stop(), std::nullopt);
  const auto& d = tm().pattern_data();
  // 10.1 degrees is point 6; the quadratic smoothing (-3, 12, 17, 12, -3)/35 reproduces
  // the quadratic y = 100 + i**2 there: 136 (times 35 x 0.028571429 = 1.000000015).
  EXPECT_NEAR(d.BB[2], 136.0, 136.0 * 2e-8);
  EXPECT_NEAR(d.TB[2], 10.1 * kFactor, 1e-15);
  const std::vector<double> tx = {10.0, 10.1, 10.2, 10.3};
  const std::vector<double> ty = {50.0, d.BB[2], 70.0, 80.0};
  for (int i = 1; i <= n; ++i) {
    const double deg = 10.0 + 0.02 * (i - 1);
    // Beyond the last table point the curve is the quadratic through the last three.
    const double expected = deg <= 10.3 + 1e-9 ? lagrange(tx, ty, deg)
                                                : lagrange({10.1, 10.2, 10.3}, {ty[1], 70.0, 80.0}, deg);
    EXPECT_NEAR(d.BKG[ix(i)], expected, 1e-6 * std::abs(expected)) << deg;
  }
  // The table as read, under its heading.
  const std::string head = "\n\n" + std::string(11, ' ') + "Two-theta versus background (zero for smoothing)\n";
  EXPECT_NE(listing.find(head + std::string(13, ' ') + " 10.000      50.0\n" + std::string(13, ' ') +
                         " 10.100       0.0\n"),
            std::string::npos)
      << listing;
}

TEST_F(Smint, TwoPointsGiveAStraightLine) {
  // The main program counts only the points before the first negative 2-theta.
  table({{10.0, 40.0}, {10.4, 80.0}});
  ASSERT_EQ(stop(), std::nullopt);
  for (int i = 1; i <= n; ++i)
    EXPECT_NEAR(tm().pattern_data().BKG[ix(i)], 40.0 + 2.0 * (i - 1), 1e-9);
}

TEST_F(Smint, Stops) {
  // A smoothing point needs two observed points on each side: 10.02 is point 2.
  // The line is written before the error stop, whose message is blank.
  const std::string line = "A bad background point or zero background in an excluded region: ";
  table({{10.0, 50.0}, {10.02, 0.0}, {10.3, 80.0}});
  stop();
  EXPECT_TRUE(blank_stop_after(listing, line + " 10.020")) << listing;
  // A smoothing point between two observed points.
  table({{10.0, 50.0}, {10.11, -1.0}, {10.3, 80.0}});
  stop();
  EXPECT_TRUE(blank_stop_after(listing, line + " 10.110")) << listing;

  tm().set_command_line({"job.ins", "x.int", "x.bkg"});
  table({});
  EXPECT_EQ(stop(), "No background point has been found in the background file x.bkg");
  table({{10.0, 50.0}, {10.2, 60.0}, {10.1, 70.0}});
  EXPECT_EQ(stop(), "The background points are not in order of 2-theta at 10.100");
  table({{10.0, 50.0}, {10.0, 60.0}});
  EXPECT_EQ(stop(), "All background points stand at the same 2-theta: 10.000");
  tm().set_command_line({});
}

class Rdbkgd : public ::testing::Test {
 protected:
  void SetUp() override {
    tm().set_command_line({"job.ins", kData + "int_free_pairs.int", kData + "bkg_per_point.bkg"});
  }
  void TearDown() override { tm().set_command_line({}); }
  static std::optional<std::string> stop(int nstep, int nexc) {
    return xtal_test::stop_message([&] { pattern::rdbkgd(tm(), nstep, nexc); });
  }
};

TEST_F(Rdbkgd, OneValuePerPointInBkgAndBkgf) {
  pattern::rdbkgd(tm(), 5, 0);
  const auto& d = tm().pattern_data();
  const double expected[] = {5.0, 5.5, 6.0, 6.5, 7.0};
  for (std::size_t i = 1; i <= 5; ++i) {
    EXPECT_EQ(d.BKG[i], expected[i - 1]);
    EXPECT_EQ(d.BKGF[i], expected[i - 1]);
  }
}

TEST_F(Rdbkgd, ExcludedRegionsLineUpWithTheKeptPoints) {
  auto& d = tm().pattern_data();
  d.NEXREG = 1;
  d.EXREG[1] = {10.02, 10.04};
  double start = 0.0, dstep = 0.0;
  std::vector<double> x(shared::kMaxPoints + 1), y(shared::kMaxPoints + 1);
  const int nstep = pattern::rdint(tm(), start, dstep, 1, x, y);
  ASSERT_EQ(nstep, 3);
  pattern::rdbkgd(tm(), nstep, 1);
  EXPECT_EQ(d.BKG[1], 5.0);
  EXPECT_EQ(d.BKG[2], 6.5);
  EXPECT_EQ(d.BKGF[3], 7.0);
  // The regions apply only with NEXC = 1: otherwise all five pairs count. The message
  // names the file and both counts.
  const std::string msg = "The total number of backgrounds is not equal to that of diffraction intensities: the "
                          "background file " + kData + "bkg_per_point.bkg (command-line position 3) gives 5 pairs of "
                          "2-theta and background";
  const std::string layout = "; the file holds one line \"2-theta background\" per point of the intensity data";
  EXPECT_EQ(stop(3, 2), msg + " where the intensity data give 3 points" + layout);
  EXPECT_EQ(stop(5, 1),
            msg + ", 3 of them outside the excluded regions, where the intensity data give 5 points outside them" +
                layout);
}

TEST_F(Rdbkgd, CountMustMatchAndValuesMustRead) {
  const std::string msg = "The total number of backgrounds is not equal to that of diffraction intensities: the "
                          "background file " + kData + "bkg_per_point.bkg (command-line position 3) gives 5 pairs of "
                          "2-theta and background where the intensity data give ";
  const std::string layout = " points; the file holds one line \"2-theta background\" per point of the intensity data";
  EXPECT_EQ(stop(4, 0), msg + "4" + layout);  // one pair more than points
  EXPECT_EQ(stop(6, 0), msg + "6" + layout);  // one pair fewer
  xtal_test::TempDir dir("rdbkgd");
  dir.write("bad.bkg", {"10.0 5", "10.1 5..5"});
  tm().set_command_line({"job.ins", "x.int", dir.path() + "/bad.bkg"});
  EXPECT_EQ(stop(2, 0), "Error in line 2 of " + dir.path() + "/bad.bkg: invalid real value '5..5'");
  tm().set_command_line({"job.ins", "x.int", dir.path() + "/none.bkg"});
  EXPECT_EQ(stop(2, 0), "Cannot open the background file (command-line position 3): " + dir.path() + "/none.bkg");
}

// A file of one value per line (a background without its 2-theta) reads each pair from
// two lines: the count that then fails names the first such line.
TEST_F(Rdbkgd, OneValuePerLineIsNamedWithTheCounts) {
  xtal_test::TempDir dir("rdbkgd_one");
  dir.write("one.bkg", {"5.0", "5.5", "6.0", "6.5", "7.0"});
  tm().set_command_line({"job.ins", "x.int", dir.path() + "/one.bkg"});
  EXPECT_EQ(stop(5, 0), "The total number of backgrounds is not equal to that of diffraction intensities: the "
                        "background file " + dir.path() + "/one.bkg (command-line position 3) gives 2 pairs of "
                        "2-theta and background where the intensity data give 5 points; the file holds one line "
                        "\"2-theta background\" per point of the intensity data (line 1 holds fewer than two values, "
                        "so its pair ran on into line 2)");
}

TEST_F(Rdbkgd, FileLongerThanThePointArraysIsRefused) {
  // 80,001 pairs for 80,000 points: the extra pair is not cut off silently.
  xtal_test::TempDir dir("rdbkgd_long");
  std::vector<std::string> lines(80001, "10.0 5.0");
  dir.write("long.bkg", lines);
  tm().set_command_line({"job.ins", "x.int", dir.path() + "/long.bkg"});
  shared::hold_points(tm(), shared::kMaxPoints);  // a job of as many points as the arrays may hold
  EXPECT_EQ(stop(shared::kMaxPoints, 0),
            "The total number of backgrounds is not equal to that of diffraction intensities: the background file " +
                dir.path() + "/long.bkg (command-line position 3) gives 80001 pairs of 2-theta and background where "
                "the intensity data give 80000 points; the file holds one line \"2-theta background\" per point of "
                "the intensity data");
}

// The readers as the main program calls them through its driver table: excluded
// regions, the intensity data, NBKGD and the background points read by the main program.
TEST(BackgroundInJob, PointTableThroughTheMainProgram) {
  auto& drv = tm().drivers();
  drv.rdint = [](const control::Model&) -> int {
    auto& J = tm().job_arrays();
    double start = 0.0;
    return pattern::rdint(tm(), start, tm().pattern_data().DSTEP, tm().controls().NEXC,
                          J.XOBS, J.YOBS);
  };
  drv.smint = [](const control::Model&) {
    auto& d = tm().pattern_data();
    const auto& J = tm().job_arrays();
    pattern::smint(tm(), d.TB, d.BB, J.XOBS, J.YOBS, d.NBP, J.NSTEP);
  };
  tm().set_command_line({"job.ins", kData + "int_free_pairs.int", kData + "bkg_points.bkg"});
  xtal_test::set_ins({"1", "10.02 10.04", "}", "1"});
  std::optional<std::string> stopped;
  {
    xtal_test::ListingCapture cap;
    try {
      control::read_observed_pattern(tm());
    } catch (const shared::JobStop& stop) {
    (void)shared::finish_stop(tm(), stop);
      stopped = cap.out.str();
    }
  }
  control::reset_drivers(tm());
  tm().set_command_line({});
  ASSERT_EQ(stopped, std::nullopt);
  const auto& J = tm().job_arrays();
  ASSERT_EQ(J.NSTEP, 3);
  // The straight line from (10.00, 50) to (10.08, 90) at the kept 10.00, 10.06, 10.08.
  const double expected[] = {50.0, 80.0, 90.0};
  for (std::size_t i = 1; i <= 3; ++i) EXPECT_NEAR(tm().pattern_data().BKG[i], expected[i - 1], 1e-9);
}

}  // namespace
