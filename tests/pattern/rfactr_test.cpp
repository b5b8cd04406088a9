// Reliability factors on a four-point pattern whose sums are computed by hand, with
// the 1/yobs weights and with given weights, and the full report's per-phase R factors
// on a pattern observed 10 % above the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pattern/model.hpp"
#include "pattern/profval.hpp"
#include "pattern/rfactr.hpp"
#include "shared/files.hpp"
#include "shared/platform.hpp"
#include "shared/vec1.hpp"
#include "tests/pattern/integ_fixture.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using shared::ix;
using integ_test::Pattern;

// yobs = 100 200 150 50, ycal = 90 210 150 60 (d = 10 -10 0 -10), background 40.
void four_points(Pattern& p) {
  p.points(4, 0.1, 0.01);
  const double yo[] = {100, 200, 150, 50};
  const double yc[] = {90, 210, 150, 60};
  for (int i = 1; i <= 4; ++i) {
    p.yobs[ix(i)] = yo[i - 1];
    p.ycal[ix(i)] = yc[i - 1];
    tm().pattern_data().BKG[ix(i)] = 40.0;
  }
  tm().params().NVAR = 1;
}

TEST(ReliabilityFactors, UnitWeightsOverYobsByHand) {
  Pattern p;
  four_points(p);
  // w = 1/yobs: S1 = 1 + 0.5 + 0 + 2 = 3.5, S2 = S5 = 500, S3 = 30, S4 = 60+160+110+10 = 340.
  // sqrt(w) d = 1, -10/sqrt(200), 0, -10/sqrt(50): S6 = (1 + 1/sqrt2)^2 + 1/2 + 2, S9 = 2.5.
  // S7 = 400 + 100 + 100, S8 = 200.
  const auto r = pattern::point_indices(tm(), p.ycal, p.yobs, p.n);
  EXPECT_NEAR(r.Rwp, std::sqrt(3.5 / 500.0), 1e-15);
  EXPECT_NEAR(r.Rp, 30.0 / 500.0, 1e-15);
  EXPECT_NEAR(r.RR, 30.0 / 340.0, 1e-15);
  EXPECT_NEAR(r.Re, std::sqrt(3.0 / 500.0), 1e-15);
  EXPECT_NEAR(r.S, std::sqrt(3.5 / 3.0), 1e-14);
  const double s6 = std::pow(1.0 + 1.0 / std::sqrt(2.0), 2) + 0.5 + 2.0;
  EXPECT_NEAR(r.d1, s6 / 2.5, 1e-14);
  EXPECT_NEAR(r.d2, 3.0, 1e-14);

  pattern::rfactr(tm(), p.A, p.x, p.ycal, p.yobs, p.n, 0);
  EXPECT_EQ(p.out.str(),
            "           Rwp =  8.37     Rp =  6.00     RR =  8.82     Re =  7.75     S = 1.0801     "
            "d1 = 2.1657     d2 = 3.0000\n");
}

TEST(ReliabilityFactors, GivenWeightsByHand) {
  Pattern p;
  four_points(p);
  auto& w = tm().pattern_data().WEIGHT;
  w[1] = 0.5;
  w[2] = 0.25;
  w[3] = 1.0;
  w[4] = 2.0;
  // S1 = 50 + 25 + 0 + 200 = 275; S2 = 5000 + 10000 + 22500 + 5000 = 42500; Rp = S3/S5.
  // sqrt(w) d = 10/sqrt2, -5, 0, -10 sqrt2: S6 = (5 + 5 sqrt2)^2 + 25 + 200, S9 = 25 + 0 + 200.
  const auto r = pattern::point_indices(tm(), p.ycal, p.yobs, p.n);
  EXPECT_NEAR(r.Rwp, std::sqrt(275.0 / 42500.0), 1e-15);
  EXPECT_NEAR(r.Rp, 30.0 / 500.0, 1e-15);
  EXPECT_NEAR(r.RR, 30.0 / 340.0, 1e-15);
  EXPECT_NEAR(r.Re, std::sqrt(3.0 / 42500.0), 1e-15);
  EXPECT_NEAR(r.S, std::sqrt(275.0 / 3.0), 1e-12);
  EXPECT_NEAR(r.d1, (std::pow(5.0 + 5.0 * std::sqrt(2.0), 2) + 225.0) / 225.0, 1e-14);
  EXPECT_NEAR(r.d2, 3.0, 1e-14);
}

// Strong data fitted badly: S = sqrt(S1 / (N - P)) passes 100, and its field widens
// instead of printing asterisks (tarsino then could not read the listing).
TEST(ReliabilityFactors, AGoodnessOfFitTooWideForItsFieldWidensIt) {
  Pattern p;
  four_points(p);
  for (int i = 1; i <= 4; ++i) tm().pattern_data().WEIGHT[ix(i)] = 1000.0;
  // S1 = 1000 (100 + 100 + 0 + 100) = 3E5, S2 = 1000 (10000 + 40000 + 22500 + 2500) = 7.5E7:
  // Rwp = sqrt(0.004) = 6.32 %, Re = sqrt(3 / 7.5E7) = 0.02 %, S = sqrt(1E5) = 316.2278;
  // S6 = 1000 (400 + 100 + 100), S9 = 1000 (100 + 0 + 100): d1 = 3.
  pattern::rfactr(tm(), p.A, p.x, p.ycal, p.yobs, p.n, 0);
  EXPECT_EQ(p.out.str(),
            "           Rwp =  6.32     Rp =  6.00     RR =  8.82     Re =  0.02     S =316.2278     "
            "d1 = 3.0000     d2 = 3.0000\n");
}

TEST(ReliabilityFactors, PerfectFitAndTwoPoints) {
  Pattern p;
  p.points(2, 0.1, 0.01);
  p.yobs[1] = 100;
  p.yobs[2] = 300;
  p.ycal[1] = 90;
  p.ycal[2] = 330;
  // Two points: one term in S6..S9 each. d = 10, -30; w = 1/yobs.
  auto r = pattern::point_indices(tm(), p.ycal, p.yobs, p.n);
  EXPECT_NEAR(r.d2, 1600.0 / 900.0, 1e-14);
  EXPECT_NEAR(r.d1, std::pow(-30.0 / std::sqrt(300.0) - 1.0, 2) / 3.0, 1e-14);
  p.ycal = p.yobs;
  r = pattern::point_indices(tm(), p.ycal, p.yobs, p.n);
  EXPECT_EQ(r.Rwp, 0.0);
  EXPECT_EQ(r.Rp, 0.0);
  EXPECT_EQ(r.RR, 0.0);
  EXPECT_EQ(r.S, 0.0);
  // The Durbin-Watson quotients are 0/0 here: printed as 0, never NaN.
  EXPECT_EQ(r.d1, 0.0);
  EXPECT_EQ(r.d2, 0.0);
}

// Zero denominators give 0 in the line, never NaN: all observed counts on the
// background (RR), no degrees of freedom left (Re, S).
TEST(ReliabilityFactors, ZeroDenominatorsPrintZeros) {
  Pattern p;
  p.points(3, 0.1, 0.01);
  for (int i = 1; i <= 3; ++i) {
    p.yobs[ix(i)] = 50.0;
    p.ycal[ix(i)] = 40.0 + i;
    tm().pattern_data().BKG[ix(i)] = 50.0;
  }
  tm().params().NVAR = 3;
  pattern::rfactr(tm(), p.A, p.x, p.ycal, p.yobs, p.n, 0);
  const auto r = pattern::point_indices(tm(), p.ycal, p.yobs, p.n);
  EXPECT_EQ(r.RR, 0.0);
  EXPECT_EQ(r.Re, 0.0);
  EXPECT_EQ(r.S, 0.0);
  EXPECT_GT(r.Rwp, 0.0);
  EXPECT_EQ(p.out.str().find("NaN"), std::string::npos) << p.out.str();
  EXPECT_NE(p.out.str().find("RR =  0.00     Re =  0.00     S = 0.0000"), std::string::npos) << p.out.str();
}

// Full report: two reflections of phase 1 observed 10 % above the model, background 5.
// IOBS = 1.1 ICAL, so RI = 0.1/1.1 and RF = 1 - 1/sqrt(1.1) whatever FSFF and YINC are.
struct FullReport : Pattern {
  int k1 = 0, k2 = 0;
  FullReport() {
    points(400, 0.30, 0.0005);
    auto& pd = tm().pattern_data();
    for (int i = 1; i <= n; ++i) pd.BKG[ix(i)] = 5.0;
    k1 = reflection(0.35, 0.004, 100.0);
    k2 = reflection(0.42, 0.004, 40.0);
    tm().reflcols().FSFF[ix(k1)] = 9.0;
    tm().reflcols().FSFF[ix(k2)] = 4.0;
    tm().phases()[1].PHNAME = "Corundum";
    calculate();
    for (int i = 1; i <= n; ++i) yobs[ix(i)] = 5.0 + 1.1 * (ycal[ix(i)] - 5.0);
  }
};

std::string line_after(const std::string& text, const std::string& head) {
  const auto pos = text.find(head);
  if (pos == std::string::npos) return "";
  const auto end = text.find('\n', pos);
  return text.substr(pos, end - pos);
}

TEST(ReliabilityFactors, FullReportPerPhaseLines) {
  for (int nmode : {1, 4}) {
    SCOPED_TRACE(nmode);
    FullReport p;
    tm().controls().NMODE = nmode;
    pattern::rfactr(tm(), p.A, p.x, p.ycal, p.yobs, p.n, 1);
    const std::string text = p.out.str();
    EXPECT_EQ(text.rfind("\n\n           Reliability factors, goodness-of-fit indicator,"
                         "and Durbin-Watson statistic\n\n\n"
                         "           Rwp =",
                         0),
              0U);
    EXPECT_NE(text.find("\n           Corundum                 \n"), std::string::npos);
    const auto& c = tm().reflcols();
    EXPECT_NEAR(c.IOBS[ix(p.k1)], 1.1 * c.ICAL[ix(p.k1)], 1e-9 * c.ICAL[ix(p.k1)]);
    // E(SCIO): SUMP/IOBS with SUMP the contribution summed over the points, the sum of
    // a well-sampled normalised peak being YINC/h: YINC/(1.1 ICAL h), the same for both
    // reflections (same width).
    const std::string ri = line_after(text, "RI =");
    if (nmode == 1) {
      EXPECT_EQ(ri.substr(0, 35), "RI =  9.09     RF =  4.65     E(SCI");
    } else {
      EXPECT_EQ(ri.substr(0, 25), "RI =  9.09     E(SCIO) = ");
    }
    const double scio = std::stod(ri.substr(ri.find("= ", ri.find("E(SCIO)")) + 2));
    EXPECT_NEAR(scio, 100.0 / (1.1 * c.ICAL[ix(p.k1)] * 0.0005), 0.01);
  }
}

// Quotients without a denominator (a phase with no apportioned reflection) print 0,
// never NaN.
TEST(ReliabilityFactors, PhaseWithoutApportionedReflectionsPrintsZeros) {
  FullReport p;
  tm().controls().NMODE = 1;
  tm().controls().NPHASE = 2;
  tm().phases()[2].PHNAME = "Empty";
  pattern::rfactr(tm(), p.A, p.x, p.ycal, p.yobs, p.n, 1);
  EXPECT_NE(p.out.str().find("\n           Empty                    \n"
                             "           RI =  0.00     RF =  0.00     E(SCIO) =   0.00000    \n"),
            std::string::npos)
      << p.out.str();
  EXPECT_EQ(p.out.str().find("NaN"), std::string::npos);
}

TEST(ReliabilityFactors, TheBuildsProfileRoutineIsTheDefault) {
  EXPECT_EQ(tm().profile_function(), &pattern::profval);
}

TEST(ReliabilityFactors, IgorPlotFileHeadCurvesAndEnd) {
  const std::string path = ::testing::TempDir() + "integ_rfactr_plot.txt";
  tm().set_command_line({"job.ins", "job.int", "job.bkg", path});
  for (int markop : {1, 0}) {
    SCOPED_TRACE(markop);
    FullReport p;
    tm().controls().NPAT = 5;
    tm().pattern_data().PLTOPT[27] = markop;
    // The line-only call leaves the plot file alone.
    pattern::rfactr(tm(), p.A, p.x, p.ycal, p.yobs, p.n, 0);
    EXPECT_FALSE(tm().plot_text().has_value());
    EXPECT_EQ(tm().plot_file(), nullptr);
    const std::string listed = p.out.str();
    EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 1);

    pattern::rfactr(tm(), p.A, p.x, p.ycal, p.yobs, p.n, 1);
    // The file is open; its text so far waits for the pattern-file writer.
    ASSERT_NE(tm().plot_file(), nullptr);
    ASSERT_TRUE(tm().plot_text().has_value());
    const std::string text = tm().plot_text()->str();
    tm().plot_text().reset();
    (void)shared::finish_outputs(tm(), false);
    tm().plot_file().reset();
    if (markop == 0) {
      EXPECT_EQ(text, "IGOR\n");
      continue;
    }
    EXPECT_EQ(text.rfind("IGOR\nWAVES/O xrefl, yrefl\nBEGIN\n", 0), 0U);
    EXPECT_EQ(text.substr(text.size() - 12), "NaN NaN\nEND\n");
    // One curve block per reflection, each point a 19-character record.
    std::istringstream lines(text);
    std::string line;
    int separators = 0, points = 0;
    while (std::getline(lines, line)) {
      if (line == "NaN NaN") ++separators;
      if (line.size() == 19) ++points;
    }
    EXPECT_EQ(separators, 2);
    EXPECT_GT(points, 20);
  }
  tm().set_command_line({});
}

}  // namespace
