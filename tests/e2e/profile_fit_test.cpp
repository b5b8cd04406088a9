// Profile fitting without a structure end to end: the four lowest-angle reflections of
// the noisy forsterite pattern (tests/e2e/data/refine/forsterite_xray.int, simulated by
// VORNIK from forsterite_sim.ins), each fitted as an individual peak with its own width,
// intensity and position, come back to the simulation's; the expected counts without
// the noise give them to the rounding of the simulated pattern.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "final_table.hpp"
#include "listing_text.hpp"
#include "profile_window.hpp"

namespace {

constexpr double kDeg = 3.14159265358979323846 / 180.0;

// Lorentz-polarisation factor of a Bragg-Brentano pattern with a monochromator,
// (1 + CTHM cos^2 2theta) / (sin^2 theta cos theta), up to a constant.
double lp(double theta) {
  const double cthm = 0.7998;
  const double c2 = std::cos(2.0 * theta);
  return (1.0 + cthm * c2 * c2) / (std::sin(theta) * std::sin(theta) * std::cos(theta));
}

// The simulation: cell 10.190 5.978 4.754, Cu K-alpha1 1.540593, zero shift t0 = 0.02
// degrees (the profile is centred at the Bragg angle minus t0), FWHM^2 = U tan^2 +
// V tan + W with U, V, W = 0.004, -0.002, 0.003, scale 1e-4 times the pattern's factor
// (fixed at that value in the fit). |F| at K-alpha1 from tools/profile_fit_fc.py.
struct Peak {
  int h, k, l;
  double F;
};
const Peak kPeaks[] = {{2, 0, 0, 29.6171}, {1, 0, 1, 8.8413}, {2, 1, 0, 47.2042}, {0, 1, 1, 28.6592}};

struct PeakTruth {
  double position, fwhm, intensity;
};

// The simulation's position and FWHM of a peak (degrees), and its intensity parameter
// at the fitted position `pos`. A peak's intensity is scale x multiplicity x LP x
// (const*|Fc|)^2, the same as a reflection of the structure's, but its LP factor is
// taken at the peak's own position and is four times the structure reflections' (which
// carry the constant 1/4), so that const*|Fc| = |F| / 2 corrected from the Bragg angle
// to the peak position.
PeakTruth truth(const Peak& pk, double pos) {
  const double q = std::pow(pk.h / 10.190, 2) + std::pow(pk.k / 5.978, 2) + std::pow(pk.l / 4.754, 2);
  const double theta = std::asin(0.5 * 1.540593 * std::sqrt(q));
  const double t = std::tan(theta);
  return {2.0 * theta / kDeg - 0.02, std::sqrt(0.004 * t * t - 0.002 * t + 0.003),
          0.5 * pk.F * std::sqrt(lp(theta) / lp(0.5 * pos * kDeg))};
}

// One fitted peak of the final table: value and e.s.d. of its FWHM, its intensity
// parameter const*|Fc| and its position.
struct Fitted {
  double w, sw, a, sa, pos, spos;
};

// The four peaks of the final table of `listing`, in input order; empty when any of
// their refined rows is missing.
std::vector<Fitted> fitted_peaks(const std::string& listing) {
  const auto rows = e2e::final_table(listing);
  std::vector<Fitted> peaks;
  for (int n = 0; n < 4; ++n) {
    const int j = 21 + 6 * n;  // FWHM, As, eta_L, eta_H, const*|Fc|, 2-theta(peak)
    if (!rows.count(j) || !rows.count(j + 4) || !rows.count(j + 5)) return {};
    const auto w = rows.at(j), a = rows.at(j + 4), pos = rows.at(j + 5);
    peaks.push_back({w.first, w.second, a.first, a.second, pos.first, pos.second});
  }
  return peaks;
}

std::string hkl(const Peak& pk) {
  return std::to_string(pk.h) + " " + std::to_string(pk.k) + " " + std::to_string(pk.l);
}

// The job's end, for a failure message.
using e2e::tail_of;

TEST(ProfileFitEndToEnd, FourForsteritePeaksRecoverPositionsWidthsAndIntensities) {
  const auto job = e2e::fit_profile_window(false);
  ASSERT_EQ(job.status, 0) << tail_of(job.out);
  const auto fits = fitted_peaks(job.out);
  ASSERT_EQ(fits.size(), 4u) << job.out;
  for (int n = 0; n < 4; ++n) {
    SCOPED_TRACE(hkl(kPeaks[n]));
    const Fitted& f = fits[n];
    ASSERT_GT(f.sw, 0.0);
    ASSERT_GT(f.sa, 0.0);
    ASSERT_GT(f.spos, 0.0);
    const PeakTruth tr = truth(kPeaks[n], f.pos);
    EXPECT_LE(std::abs(f.pos - tr.position), 3.0 * f.spos)
        << f.pos << " +- " << f.spos << " (true " << tr.position << ")";
    EXPECT_LE(std::abs(f.w - tr.fwhm), 3.0 * f.sw) << f.w << " +- " << f.sw << " (true " << tr.fwhm << ")";
    EXPECT_LE(std::abs(f.a - tr.intensity), 3.0 * f.sa)
        << f.a << " +- " << f.sa << " (true " << tr.intensity << ")";
  }
  EXPECT_GT(e2e::last_factor(job.out, "S"), 0.9);
  EXPECT_LT(e2e::last_factor(job.out, "S"), 1.3);
}

// The same fit of the expected counts: the peak model is the simulation's own, so the
// fit lands on it up to the rounding of the simulated pattern file (six digits on a
// scale of 100): positions to 1e-4 degrees, widths and intensities to 1e-3 relative.
TEST(ProfileFitEndToEnd, ExpectedCountsGiveTheSimulationsPeaks) {
  const auto job = e2e::fit_profile_window(true);
  ASSERT_EQ(job.status, 0) << tail_of(job.out);
  const auto fits = fitted_peaks(job.out);
  ASSERT_EQ(fits.size(), 4u) << job.out;
  for (int n = 0; n < 4; ++n) {
    SCOPED_TRACE(hkl(kPeaks[n]));
    const Fitted& f = fits[n];
    const PeakTruth tr = truth(kPeaks[n], f.pos);
    EXPECT_NEAR(f.pos, tr.position, 1e-4);
    EXPECT_NEAR(f.w, tr.fwhm, 1e-3 * tr.fwhm);
    EXPECT_NEAR(f.a, tr.intensity, 1e-3 * tr.intensity);
  }
  EXPECT_LT(e2e::last_factor(job.out, "Rwp"), 0.2);
}

}  // namespace
