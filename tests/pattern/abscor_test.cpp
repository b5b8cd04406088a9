// Per-point absorption and irradiated-width factors: each radiation and geometry model
// at a few angles against the formulas written out independently (in the rearranged
// forms), and the neutron mu R against a hand calculation.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "pattern/model.hpp"
#include "shared/jobend.hpp"
#include "pattern/abscor.hpp"
#include "shared/controls.hpp"
#include "shared/model.hpp"
#include "shared/job_arrays.hpp"
#include "shared/pattern_data.hpp"
#include "shared/radiation.hpp"
#include "shared/species.hpp"
#include "tests/support/test_job.hpp"
#include "tests/support/degree.hpp"

using test_support::tm;

namespace {

using test_support::kDeg;
const std::vector<double> kTwoTheta = {20.0, 90.0, 150.0};  // degrees

// A job of its own for each case of a test (the test's first case already has one).
struct Fresh {
  std::ostringstream out;
  std::vector<double> x = std::vector<double>(kTwoTheta.size() + 1, 0.0);
  Fresh() {
    test_support::renew_job();
    shared::hold_points(tm(), static_cast<int>(kTwoTheta.size()));
    tm().set_listing(&out);
    for (std::size_t i = 1; i <= kTwoTheta.size(); ++i) x[i] = kTwoTheta[i - 1] * kDeg;
  }
  ~Fresh() { tm().set_listing(nullptr); }
  Fresh(const Fresh&) = delete;
  Fresh& operator=(const Fresh&) = delete;
  void run() { pattern::abscor(tm(), static_cast<int>(kTwoTheta.size()), x); }
};

// Two-term cylinder absorption: exp[-(1.7133 - 0.0368 sin²θ) µR + (0.0927 + 0.375 sin²θ) (µR)²].
double cylinder(double mur, double theta) {
  const double s2 = std::sin(theta) * std::sin(theta);
  return std::exp(-(1.7133 - 0.0368 * s2) * mur + (0.0927 + 0.375 * s2) * mur * mur);
}

// Irradiated width of a fixed slit on a sample of finite width, sqrt(q²+1) - q written
// as 1 / (sqrt(q²+1) + q).
double width(double dsang, double rgon, double swidth, double theta) {
  const double q = rgon / (swidth * std::cos(theta));
  return 2.0 * std::tan(theta) / dsang / (std::sqrt(q * q + 1.0) + q);
}

struct AbsorptionCase {
  const char* name;
  int nbeam, ntran;
  double mur, sabs, dsang, rgon, swidth;
  std::function<double(double)> absfac;  // of theta
  std::function<double(double)> widfac;
};

double one(double) { return 1.0; }

TEST(Abscor, EachModelAtSeveralAngles) {
  const double slit = 0.5 * kDeg;
  const std::vector<AbsorptionCase> cases = {
      {"tube, no correction", 1, 0, 0.7, 0.3, slit, 185.0, 20.0, one, one},
      {"tube, fixed slit", 1, 1, 0.0, 0.0, slit, 185.0, 20.0, one,
       [&](double t) { return width(slit, 185.0, 20.0, t); }},
      {"tube, transmission", 1, 2, 0.0, 0.3, 0.0, 0.0, 0.0,
       [](double t) { return std::exp(-0.3 / std::cos(t)) / std::cos(t); }, one},
      {"tube, cylinder", 1, 3, 0.5, 0.0, 0.0, 0.0, 0.0, [](double t) { return cylinder(0.5, t); }, one},
      {"tube, cylinder without mu R", 1, 3, 0.0, 0.0, 0.0, 0.0, 0.0, one, one},
      {"synchrotron without mu R", 2, 0, 0.0, 0.3, slit, 185.0, 20.0, one, one},
      {"synchrotron, cylinder", 2, 0, 0.8, 0.0, 0.0, 0.0, 0.0, [](double t) { return cylinder(0.8, t); }, one},
      {"neutrons, mu R given", 0, 0, 0.35, 0.0, 0.0, 0.0, 0.0, [](double t) { return cylinder(0.35, t); }, one},
  };
  for (const auto& c : cases) {
    Fresh f;
    tm().controls().NBEAM = c.nbeam;
    auto& r = tm().radiation();
    r.NTRAN = c.ntran;
    r.MUR = c.mur;
    r.SABS = c.sabs;
    r.DSANG = c.dsang;
    r.RGON = c.rgon;
    r.SWIDTH = c.swidth;
    r.WLEN1 = 1.54;
    f.run();
    const auto& d = tm().pattern_data();
    for (std::size_t i = 1; i <= kTwoTheta.size(); ++i) {
      const double theta = 0.5 * f.x[i];
      EXPECT_NEAR(d.ABSFAC[i], c.absfac(theta), 1e-13) << c.name << " at " << kTwoTheta[i - 1];
      EXPECT_NEAR(d.WIDFAC[i], c.widfac(theta), 1e-12 * c.widfac(theta)) << c.name << " at " << kTwoTheta[i - 1];
    }
    EXPECT_EQ(r.MUR, c.mur) << c.name;  // only a neutron job without mu R forms it
  }
}

TEST(Abscor, FixedSlitWidthExceedsOneAndTendsToTheFarGoniometerLimit) {
  Fresh f;
  tm().controls().NBEAM = 1;
  auto& r = tm().radiation();
  r.NTRAN = 1;
  r.DSANG = 1.0 * kDeg;
  r.RGON = 1.0e6;  // q large: width -> SWIDTH sin(theta) / (DSANG RGON)
  r.SWIDTH = 1.0e3;
  f.run();
  const auto& d = tm().pattern_data();
  for (std::size_t i = 1; i <= kTwoTheta.size(); ++i) {
    const double limit = r.SWIDTH * std::sin(0.5 * f.x[i]) / (r.DSANG * r.RGON);
    EXPECT_NEAR(d.WIDFAC[i], limit, 1e-6 * limit) << kTwoTheta[i - 1];
  }
  // A 0.5 degree slit on a 20 mm sample at 185 mm: the factor is not limited to 1.
  r.DSANG = 0.5 * kDeg;
  r.RGON = 185.0;
  r.SWIDTH = 20.0;
  f.run();
  EXPECT_NEAR(d.WIDFAC[1], 2.14514003, 1e-8);  // by hand
  EXPECT_NEAR(d.WIDFAC[3], 11.96381519, 1e-7);
}

TEST(Abscor, NeutronMuRFromTheSpeciesOnceForAllPoints) {
  Fresh f;
  tm().controls().NBEAM = 0;
  auto& r = tm().radiation();
  r.WLEN1 = 1.5;
  r.RADIUS = 0.0025;  // metres
  r.MUR = 0.0;
  auto& sp = tm().species();
  sp.NPURE = 2;
  // absorption and incoherent cross sections (m²), coherent length (fm), atoms per m³
  sp.SIGMAA[1] = 4.49e-28, sp.SIGMAI[1] = 5.2e-28, sp.CSF[1] = 10.3, sp.ATOMNO[1] = 9.14e28;
  sp.SIGMAA[2] = 0.23e-28, sp.SIGMAI[2] = 0.0008e-28, sp.CSF[2] = 5.803, sp.ATOMNO[2] = 4.0e28;
  f.run();
  // R sum n (sigma_a lambda / 1.79817 A + sigma_i + 4 pi b²), by hand
  EXPECT_NEAR(r.MUR, 0.5532762228, 1e-6 * 0.5532762228);
  const std::vector<double> expected = {0.4003260442, 0.4265718060, 0.4522811094};
  const auto& d = tm().pattern_data();
  for (std::size_t i = 1; i <= expected.size(); ++i) {
    EXPECT_NEAR(d.ABSFAC[i], expected[i - 1], 1e-6 * expected[i - 1]) << kTwoTheta[i - 1];
    EXPECT_EQ(d.WIDFAC[i], 1.0);
  }
  // The stored mu R serves a later call unchanged, whatever the species say then.
  sp.ATOMNO[1] = 0.0;
  f.run();
  EXPECT_NEAR(d.ABSFAC[2], expected[1], 1e-6 * expected[1]);
}

TEST(Abscor, FixedSlitWithoutSlitAngleOrSampleWidthStops) {
  struct Bad {
    double dsang, swidth;
    const char* message;
  };
  for (const Bad& b : {Bad{0.0, 20.0, "DSANG should be positive when NTRAN = 1"},
                       Bad{-0.01, 20.0, "DSANG should be positive when NTRAN = 1"},
                       Bad{0.01, 0.0, "SWIDTH should be positive when NTRAN = 1"}}) {
    Fresh f;
    tm().controls().NBEAM = 1;
    auto& r = tm().radiation();
    r.NTRAN = 1;
    r.DSANG = b.dsang;
    r.RGON = 185.0;
    r.SWIDTH = b.swidth;
    EXPECT_NE(test_support::stop_status(tm(), [&] { f.run(); }), -1);
    EXPECT_NE(f.out.str().find("\n\n           " + std::string(b.message) + "\n"), std::string::npos) << f.out.str();
  }
}

}  // namespace
