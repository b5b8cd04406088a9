// A small pattern for the integration and reliability-factor tests: equally spaced
// points, a normalised Gaussian standing in for the profile routine (its integral is
// known), unit correction factors and zero background unless a test sets them.
#pragma once

#include <cmath>
#include <numbers>
#include <sstream>
#include <vector>

#include "pattern/integ.hpp"
#include "pattern/reflcols.hpp"
#include "shared/controls.hpp"
#include "shared/model.hpp"
#include "shared/params.hpp"
#include "shared/pattern_data.hpp"
#include "shared/phases.hpp"
#include "shared/radiation.hpp"
#include "shared/reflections.hpp"
#include "shared/vec1.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace integ_test {

using shared::ix;

// Normalised Gaussian of FWHM tm().reflcols().FWHM[k] centred at TWOTH - PSHIFT0 - PSHIFT1.
inline double gauss(pattern::Model&, double x, int k, const std::vector<double>&) {
  const auto& c = tm().reflcols();
  const double centre = tm().reflections().TWOTH[ix(k)] - c.PSHIFT0[ix(k)] - c.PSHIFT1[ix(k)];
  const double sigma = c.FWHM[ix(k)] / (2.0 * std::sqrt(2.0 * std::log(2.0)));
  const double u = (x - centre) / sigma;
  return std::exp(-0.5 * u * u) / (sigma * std::sqrt(2.0 * std::numbers::pi));
}
// The same as the job's profile routine.
inline double gauss_profile(const pattern::Model&, double x, int k, const std::vector<double>& A,
                            pattern::ProfileDerivatives&) {
  return gauss(tm(), x, k, A);  // gauss reads the test's job, which this is
}

struct Pattern {
  std::ostringstream out;
  std::vector<double> A = std::vector<double>(shared::kMaxPar + 1, 0.0);
  std::vector<double> x, yobs, ycal;
  int n = 0;
  // The points as the integrators read them.
  pattern::MeasuredView view() const { return {x, yobs, ycal, n, n}; }
  // A job of its own (a test may build several patterns in turn), with room for the
  // reflections the tests fill by hand.
  Pattern() {
    test_support::renew_job();
    tm().reflections().hold(4000);
    tm().set_listing(&out);
    tm().profile_function() = gauss_profile;
    tm().controls().NPHASE = 1;
  }
  ~Pattern() { tm().set_listing(nullptr); }
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // n points x0, x0 + h, ... (radians); all intensities 0.
  void points(int count, double x0, double h) {
    n = count;
    x.assign(ix(n) + 1, 0.0);
    yobs.assign(ix(n) + 1, 0.0);
    ycal.assign(ix(n) + 1, 0.0);
    for (int i = 1; i <= n; ++i) x[ix(i)] = x0 + (i - 1) * h;
  }

  // Appends a reflection; the table's sorted order is the order of the calls.
  int reflection(double twoth, double fwhm, double yinc, int phase = 1, double lo = 0.0, double hi = 0.0) {
    auto& r = tm().reflections();
    auto& c = tm().reflcols();
    const int k = ++r.NREFL;
    r.TWOTH[ix(k)] = twoth;
    r.IPHASE[ix(k)] = phase;
    r.MULT[ix(k)] = 1.0;
    r.XLP[ix(k)] = 1.0;
    r.IORDER[ix(k)] = k;
    c.FWHM[ix(k)] = fwhm;
    c.YINC[ix(k)] = yinc;
    c.TTLIM[ix(k)][1] = lo != hi ? lo : twoth - 4.0 * fwhm;
    c.TTLIM[ix(k)][2] = lo != hi ? hi : twoth + 4.0 * fwhm;
    return k;
  }

  // ycal = background + sum of every reflection's contribution.
  void calculate() {
    const auto& r = tm().reflections();
    const auto& pd = tm().pattern_data();
    for (int i = 1; i <= n; ++i) {
      double y = pd.BKG[ix(i)];
      for (int k = 1; k <= r.NREFL; ++k) y += gauss(tm(), x[ix(i)], k, A) * tm().reflcols().YINC[ix(k)];
      ycal[ix(i)] = y;
    }
  }
};

}  // namespace integ_test
