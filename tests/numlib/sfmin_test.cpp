#include "numlib/sfmin.hpp"

#include <gtest/gtest.h>

#include "numlib/machine.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "shared/model.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

struct SfminTest : ::testing::Test {
  std::ostringstream out;
  void SetUp() override {
    // The first machine-constant request of a run writes its one-time line; make it
    // before the listing is captured, so every test sees only its own lines.
    numlib::r1mach(4);
    tm().set_listing(&out);
  }
  void TearDown() override { tm().set_listing(nullptr); }
};

// These sequences of probes were computed by hand with the relative tolerance that
// single-precision arithmetic allows (the square root of 2^-23). The state keeps a
// preset value, so these tests set it to reproduce those points exactly; the program
// itself uses the double-precision spacing (tests further down).
struct SfminSingleSpacingTest : SfminTest {
  void SetUp() override {
    SfminTest::SetUp();
    tm().sfmin_state().sqeps = std::sqrt(std::ldexp(1.0, -23));
  }
  void TearDown() override {
    tm().sfmin_state().sqeps = 0.0;  // the next start takes the program's own value
    SfminTest::TearDown();
  }
};

struct Search {
  std::vector<double> points;  // where the function was asked for, in order
  double x = 0.0;
  double f = 0.0;
  int mode = 0;
};

// Drives one search to its end as the program's callers do.
Search run(const std::function<double(double)>& f, double end1, double end2, double xtol) {
  Search s;
  double x = end1;
  double xorf = end2;
  int mode = 0;
  numlib::sfmin(tm(), x, xorf, mode, xtol);
  while (mode == 1 && s.points.size() < 200) {
    s.points.push_back(x);
    xorf = f(x);
    numlib::sfmin(tm(), x, xorf, mode, xtol);
  }
  s.x = x;
  s.f = xorf;
  s.mode = mode;
  return s;
}

// Reference points known to 7 significant digits (single-precision printing).
void expect_points(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_NEAR(got[i], want[i], 5e-7) << "evaluation " << i + 1;
}

const auto parabola = [](double t) { return (t - 0.3) * (t - 0.3); };

// After the parabola lands on 0.3 the next step is a rounding-noise multiple of zero, and
// its sign sends the minimum step of 0.95 x 2 tol1 to one side of 0.3 and the step after
// it, tol1, to the other. Which side first is set by the noise of the arithmetic, so the
// last two points are checked as that pair on either side.
// tol1 at 0.3 is sqrt(2^-23) x 0.3 plus XTOL/3 (1.0358e-4 + 3.333e-5 for XTOL 1e-4).
void expect_parabola_points(const std::vector<double>& got, double tol1) {
  expect_points(std::vector<double>(got.begin(), got.begin() + std::min<std::size_t>(4, got.size())),
                {0.381966, 0.618034, 0.236068, 0.3});
  ASSERT_EQ(got.size(), 6u);
  EXPECT_NEAR(std::fabs(got[4] - 0.3), 0.95 * 2.0 * tol1, 5e-8);
  EXPECT_NEAR(std::fabs(got[5] - 0.3), tol1, 5e-8);
  EXPECT_LT((got[4] - 0.3) * (got[5] - 0.3), 0.0);
}

TEST_F(SfminSingleSpacingTest, ParabolaPointsToSevenDigitsLastPairSideByRoundingNoiseStatusFromTolerance) {
  const Search s = run(parabola, 0.0, 1.0, 1e-4);
  expect_parabola_points(s.points, 1.3691e-4);
  // The pair as given to 7 digits, on whichever side the noise chose.
  EXPECT_NEAR(std::fabs(s.points[4] - 0.3), 0.3 - 0.2997399, 5e-7);
  EXPECT_NEAR(std::fabs(s.points[5] - 0.3), 0.3001369 - 0.3, 5e-7);
  EXPECT_EQ(s.mode, 3);  // final bracket about 4e-4, wider than 3e-4
  EXPECT_NEAR(s.x, 0.3, 1e-7);
  EXPECT_EQ(s.f, parabola(s.x));
  // Without XTOL the absolute part of tol1 is negligible, so the last pair moves in.
  for (double xtol : {0.0, -1.0}) {
    const Search z = run(parabola, 0.0, 1.0, xtol);
    expect_parabola_points(z.points, 1.0358e-4);
    EXPECT_EQ(z.mode, 2) << "XTOL " << xtol;
  }
}

TEST_F(SfminSingleSpacingTest, EndsInEitherOrderGiveTheSameSearch) {
  const Search fwd = run(parabola, 0.0, 1.0, 1e-4);
  const Search rev = run(parabola, 1.0, 0.0, 1e-4);
  EXPECT_EQ(fwd.points, rev.points);
  EXPECT_EQ(fwd.x, rev.x);
  EXPECT_EQ(fwd.mode, rev.mode);
}

TEST_F(SfminSingleSpacingTest, UpperEndIsProbedOneToleranceInsideThenTakenItself) {
  const Search s = run([](double t) { return -t; }, 0.0, 1.0, 1e-4);
  expect_points(s.points, {0.381966, 0.618034, 0.763932, 0.854102, 0.9996214, 1.0});
  EXPECT_EQ(s.points.back(), 1.0);
  EXPECT_EQ(s.mode, 3);
  EXPECT_EQ(s.x, 1.0);
  EXPECT_EQ(s.f, -1.0);
}

TEST_F(SfminSingleSpacingTest, LowerEndAtZeroIsProbedTheAbsoluteToleranceAboveIt) {
  const Search s = run([](double t) { return t; }, 0.0, 1.0, 1e-4);
  expect_points(s.points, {0.381966, 0.618034, 0.236068, 0.145898, 3.33333e-5, 0.0});
  EXPECT_EQ(s.points.back(), 0.0);
  EXPECT_EQ(s.mode, 2);
  EXPECT_EQ(s.x, 0.0);
}

TEST_F(SfminSingleSpacingTest, ConstantFunctionGivesUpTheProbesOnceBothEndsHaveMoved) {
  const Search s = run([](double) { return 2.0; }, 0.0, 1.0, 1e-4);
  EXPECT_EQ(s.points.size(), 10u);
  EXPECT_EQ(s.mode, 2);
  EXPECT_NEAR(s.x, 0.447291, 5e-7);
  EXPECT_EQ(s.f, 2.0);
  EXPECT_LT(tm().sfmin_state().IC, 0);  // -99 and counting
}

const double kDeg = std::numbers::pi / 180.0;
const double kProfileXtol = 8.726646e-6;  // the profile callers' 0.0005 degree

// A pseudo-Voigt peak of height 1 at c, full width h at half maximum, Lorentzian part eta.
double pseudo_voigt(double t, double c, double h, double eta) {
  const double z = 2.0 * (t - c) / h;
  return eta / (1.0 + z * z) + (1.0 - eta) * std::exp(-std::numbers::ln2 * z * z);
}

// A profile caller's search for the maximum: minus the profile, on the expected
// position (start) +- 0.8 degree.
Search peak_search(double c, double h, double eta, double start) {
  return run([&](double t) { return -pseudo_voigt(t, c, h, eta); }, start - 0.8 * kDeg,
             start + 0.8 * kDeg, kProfileXtol);
}

// The profile callers' use: the maximum of a peak, by minimising its negative, on the
// expected position +- 0.8 degree with a tolerance of 0.0005 degree. The relative part
// of the tolerance (sqrt of the single-precision spacing times the angle in radians)
// dominates, so the promise is: the peak lies within 2 tol1 of the answer.
TEST_F(SfminSingleSpacingTest, FindsThePositionOfAPseudoVoigtMaximumWithinItsTolerance) {
  const double deg = kDeg;
  const double xtol = kProfileXtol;
  const double sqeps = std::sqrt(std::ldexp(1.0, -23));
  for (double centre_deg : {12.3456, 47.1, 121.77}) {
    for (double eta : {0.0, 0.4, 1.0}) {
      for (double shift_deg : {0.0, 0.1, -0.37}) {
        const double c = centre_deg * deg;
        const double h = 0.12 * deg;  // full width at half maximum
        auto pv = [&](double t) { return pseudo_voigt(t, c, h, eta); };
        // The search is centred on the expected position, off the peak by the shift.
        const Search s = peak_search(c, h, eta, c + shift_deg * deg);
        SCOPED_TRACE(::testing::Message() << centre_deg << " deg, eta " << eta << ", shift " << shift_deg);
        ASSERT_TRUE(s.mode == 2 || s.mode == 3) << s.mode;
        const double tol2 = 2.0 * (sqeps * std::fabs(s.x) + xtol / 3.0);
        EXPECT_LE(std::fabs(s.x - c), tol2);
        EXPECT_EQ(s.f, -pv(s.x));
        for (double p : s.points) EXPECT_LE(s.f, -pv(p)) << "a better point was seen at " << p;
        EXPECT_LT(s.points.size(), 30u);
      }
    }
  }
}

// The program's own tolerance: the relative part is the square root of the double
// spacing, so the callers' XTOL of 0.0005 degree holds even for a narrow peak at a high
// angle. (With the single-precision spacing the answer strayed up to 0.04 degree, and a
// peak 0.02 degree wide was missed altogether.)
TEST_F(SfminTest, NarrowHighAnglePeakFoundWithinTheCallersTolerance) {
  tm().sfmin_state().sqeps = 0.0;  // as at the start of a run
  for (double centre_deg : {100.0, 131.31, 159.9}) {
    for (double fwhm_deg : {0.02, 0.05, 0.1}) {
      for (double eta : {0.0, 0.5, 1.0}) {
        for (double shift_deg : {0.0, 0.13, -0.5}) {
          const double c = centre_deg * kDeg;
          const Search s = peak_search(c, fwhm_deg * kDeg, eta, c + shift_deg * kDeg);
          SCOPED_TRACE(::testing::Message() << centre_deg << " deg, FWHM " << fwhm_deg << ", eta "
                                            << eta << ", shift " << shift_deg);
          EXPECT_EQ(s.mode, 2);
          EXPECT_LE(std::fabs(s.x - c), kProfileXtol);
          EXPECT_GT(-s.f, 0.999);  // the height, 1 at the maximum
          EXPECT_LT(s.points.size(), 40u);
        }
      }
    }
  }
}

TEST_F(SfminTest, EndProbesWithTheDoubleSpacing) {
  tm().sfmin_state().sqeps = 0.0;
  const double sqeps = std::sqrt(std::ldexp(1.0, -52));
  // -t: the probe lies one tolerance (now almost all XTOL / 3) inside the upper end.
  const Search up = run([](double t) { return -t; }, 0.0, 1.0, 1e-4);
  expect_points(up.points, {0.381966, 0.618034, 0.763932, 0.854102, 1.0 - sqeps - 1e-4 / 3.0, 1.0});
  EXPECT_EQ(up.x, 1.0);
  EXPECT_EQ(up.mode, 2);  // the final bracket is now within 3 XTOL
  // t: the probe ABSTOL above a = 0 does not depend on the spacing.
  const Search low = run([](double t) { return t; }, 0.0, 1.0, 1e-4);
  expect_points(low.points, {0.381966, 0.618034, 0.236068, 0.145898, 3.33333e-5, 0.0});
  EXPECT_EQ(low.mode, 2);
  // The parabola: found to the tolerance, with status 2.
  const Search par = run(parabola, 0.0, 1.0, 1e-4);
  EXPECT_EQ(par.mode, 2);
  EXPECT_NEAR(par.x, 0.3, 1e-4);
}

TEST_F(SfminTest, NonFiniteArgumentsEndTheSearch) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Ends that are not finite, or too far apart to halve: refused at the start.
  const double ends[][2] = {{nan, 1.0}, {0.0, nan}, {-inf, 1.0}, {0.0, inf}, {-1e308, 1e308}};
  for (const auto& e : ends) {
    out.str("");
    double x = e[0], xorf = e[1];
    int mode = 0;
    numlib::sfmin(tm(), x, xorf, mode, 1e-4);
    EXPECT_EQ(mode, 4) << e[0] << " " << e[1];
    EXPECT_NE(out.str().find(" SUBPROGRAM SFMIN REPORTS ERROR NO.    0\n X or XORF not finite\n"),
              std::string::npos)
        << out.str();
  }
  out.str("");
  // A NaN tolerance counts as none, and NaN or infinite function values still let the
  // bracket close.
  const Search t = run(parabola, 0.0, 1.0, nan);
  EXPECT_EQ(t.mode, 2);
  EXPECT_NEAR(t.x, 0.3, 1e-6);
  for (double bad : {nan, inf, -inf}) {
    const Search s = run([&](double) { return bad; }, 0.0, 1.0, 1e-4);
    EXPECT_TRUE(s.mode == 2 || s.mode == 3) << bad;
    EXPECT_LT(s.points.size(), 200u) << bad;
  }
  const Search mixed = run([&](double u) { return u > 0.5 ? nan : parabola(u); }, 0.0, 1.0, 1e-4);
  EXPECT_TRUE(mixed.mode == 2 || mixed.mode == 3);
  EXPECT_LT(mixed.points.size(), 200u);
  EXPECT_EQ(out.str(), "");
}

TEST_F(SfminTest, MisuseIsReportedWithTheModeAndReturnsStatusFour) {
  tm().sfmin_state() = numlib::SfminState{};  // as at the start of a run
  double x = 0.25;
  double xorf = 1.5;
  int mode = 1;
  numlib::sfmin(tm(), x, xorf, mode, 1e-4);
  EXPECT_EQ(mode, 4);
  EXPECT_EQ(x, 0.25);
  EXPECT_EQ(xorf, 1.5);
  const std::string frame = std::string(72, '$');
  EXPECT_EQ(out.str(), "0" + frame + "\n SUBPROGRAM SFMIN REPORTS ERROR NO.    1\n"
                       " MODE not in the range [0:1]\n   MODE =     1\n " + frame + "\n \n");
  out.str("");
  mode = 7;
  numlib::sfmin(tm(), x, xorf, mode, 1e-4);
  EXPECT_EQ(mode, 4);
  EXPECT_NE(out.str().find(" SUBPROGRAM SFMIN REPORTS ERROR NO.    7\n"), std::string::npos);
  EXPECT_NE(out.str().find("   MODE =     7\n"), std::string::npos);
  EXPECT_EQ(tm().sfmin_state().phase, 0);
}

TEST_F(SfminTest, MisuseInTheMiddleOfASearchLeavesItToContinue) {
  Search whole = run(parabola, 0.0, 1.0, 1e-4);
  // The same search with a misuse after the third point.
  double x = 0.0, xorf = 1.0;
  int mode = 0;
  std::vector<double> points;
  numlib::sfmin(tm(), x, xorf, mode, 1e-4);
  while (mode == 1) {
    points.push_back(x);
    if (points.size() == 3) {
      double bx = 5.0, bf = 5.0;
      int bad = 2;
      numlib::sfmin(tm(), bx, bf, bad, 1e-4);
      EXPECT_EQ(bad, 4);
    }
    xorf = parabola(x);
    numlib::sfmin(tm(), x, xorf, mode, 1e-4);
  }
  EXPECT_EQ(points, whole.points);
  EXPECT_EQ(x, whole.x);
}

TEST_F(SfminTest, NegativeModeSetsTheTraceForTheNextCalls) {
  double x = 0.0, xorf = 1.0;
  int mode = -3;
  numlib::sfmin(tm(), x, xorf, mode, 1e-4);
  EXPECT_EQ(mode, -3);
  EXPECT_EQ(out.str(), "");
  mode = 0;
  numlib::sfmin(tm(), x, xorf, mode, 1e-4);  // X, XORF as passed, IC before the start
  xorf = parabola(x);
  numlib::sfmin(tm(), x, xorf, mode, 1e-4);
  const std::string first = out.str();
  xorf = parabola(x);
  numlib::sfmin(tm(), x, xorf, mode, 1e-4);  // trace used up
  EXPECT_EQ(out.str(), first);
  const std::string::size_type n = first.find('\n');
  ASSERT_NE(n, std::string::npos);
  EXPECT_EQ(first.substr(n + 1),
            " In SFMIN -- X= 3.81966011E-01 XORF= 6.71842700E-03 IC=  0\n");
  EXPECT_EQ(first.substr(0, 17), " In SFMIN -- X= 0");
}

}  // namespace
