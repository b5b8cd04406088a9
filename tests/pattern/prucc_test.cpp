// The reciprocal-cell report: the listing of a monoclinic and a cubic phase against a
// golden excerpt, whose numbers come from the closed forms of a monoclinic cell
// (a* = 1/(a sin beta), b* = 1/b, c* = 1/(c sin beta), beta* = 180 - beta,
// V = abc sin beta) written with the report's format by a Fortran compiler; and the
// reciprocal metric brought up to date whether or not anything is printed.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "crystal/metric.hpp"
#include "pattern/prucc.hpp"
#include "pattern/model.hpp"
#include "shared/controls.hpp"
#include "shared/model.hpp"
#include "shared/phases.hpp"
#include "shared/units.hpp"
#include "tests/support/listing_capture.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using test_support::ListingCapture;

void phase(std::size_t p, const std::string& name, const std::array<double, 6>& cell) {
  tm().phases()[p].PHNAME = name;
  tm().metric().GMET[p] = crystal::cell_metric(cell);
  tm().metric().GREC[p] = {9, 9, 9, 9, 9, 9};  // stale
  tm().controls().NPHASE = static_cast<int>(p);
}

const char* const kGolden =
    "\n"
    "\n"
    "           Dimensions of the reciprocal cell for Monoclinic test phase    \n"
    "             a* = 0.20010     b* = 0.16129     c* = 0.13979     alpha* =  90.000     beta* =  78.500     "
    "gamma* =  90.000\n"
    "             V* =  4.421021E-03     (V =   226.192    )\n"
    "\n"
    "\n"
    "           Dimensions of the reciprocal cell for Cubic a=4                \n"
    "             a* = 0.25000     b* = 0.25000     c* = 0.25000     alpha* =  90.000     beta* =  90.000     "
    "gamma* =  90.000\n"
    "             V* =  1.562500E-02     (V =   64.0000    )\n";

TEST(Prucc, ReportOfTwoPhasesInPhaseOrder) {
  ListingCapture f;
  phase(1, "Monoclinic test phase", {5.1, 6.2, 7.3, 90.0, 101.5, 90.0});
  phase(2, "Cubic a=4", {4.0, 4.0, 4.0, 90.0, 90.0, 90.0});
  pattern::prucc(tm(), true);
  EXPECT_EQ(f.out.str(), kGolden);
}

TEST(Prucc, HexagonalReciprocalAngleIsSixty) {
  ListingCapture f;
  phase(1, "Hexagonal", {3.0, 3.0, 5.0, 90.0, 90.0, 120.0});
  pattern::prucc(tm());
  EXPECT_NE(f.out.str().find("alpha* =  90.000     beta* =  90.000     gamma* =  60.000"), std::string::npos)
      << f.out.str();
}

TEST(Prucc, ReciprocalMetricUpdatedAlsoWithoutReport) {
  ListingCapture f;
  const double sb = std::sin(101.5 * shared::kDegToRad);
  const double cb = std::cos(101.5 * shared::kDegToRad);
  phase(1, "Monoclinic test phase", {5.1, 6.2, 7.3, 90.0, 101.5, 90.0});
  pattern::prucc(tm(), false);
  EXPECT_EQ(f.out.str(), "");
  const auto& g = tm().metric().GREC[1];
  // a*², b*², c*², b*c* cos alpha*, a*c* cos beta*, a*b* cos gamma* of the closed forms
  EXPECT_NEAR(g[0], 1.0 / (5.1 * 5.1 * sb * sb), 1e-15);
  EXPECT_NEAR(g[1], 1.0 / (6.2 * 6.2), 1e-15);
  EXPECT_NEAR(g[2], 1.0 / (7.3 * 7.3 * sb * sb), 1e-15);
  EXPECT_NEAR(g[3], 0.0, 1e-15);
  EXPECT_NEAR(g[4], -cb / (5.1 * 7.3 * sb * sb), 1e-15);
  EXPECT_NEAR(g[5], 0.0, 1e-15);
}

}  // namespace
