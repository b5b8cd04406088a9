// A pattern linear in its refined parameters, for the tests of the least-squares cycle
// and driver: two phases of Gaussian peaks at fixed positions with fixed intensities,
// their two scale factors and four Legendre background coefficients refined; Poisson
// counts and numpy's weighted least-squares solution from tools/linear_model_lsq.py.
//
// The exact derivatives of the model take the place of the pattern model's analytic
// ones; a factor on them (or a sign) gives steps of a chosen quality.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "pattern/integ.hpp"
#include "pattern/reflcols.hpp"
#include "refine/aoffn.hpp"
#include "refine/model.hpp"
#include "refine/setvar.hpp"
#include "refine/tables.hpp"
#include "shared/controls.hpp"
#include "shared/job_arrays.hpp"
#include "shared/jobend.hpp"
#include "shared/model.hpp"
#include "shared/params.hpp"
#include "shared/pattern_data.hpp"
#include "shared/reflections.hpp"
#include "shared/vec1.hpp"
#include "tests/refine/refine_fixture.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace lsq_test {

using shared::ix;

inline constexpr double kWidth = 0.008;
inline constexpr double kSqrtPi = 1.7724538509055160273;
// Parameters refined: b0..b3, the scale of phase 1 and of phase 2.
inline constexpr int kRefined[] = {9, 10, 11, 12, 21, 53};
inline constexpr int kNpar = 80;

inline double gauss(double d) {
  if (std::abs(d) > 4.0 * kWidth) return 0.0;
  return std::exp(-(d / kWidth) * (d / kWidth)) / (kWidth * kSqrtPi);
}

// The profile of reflection k: a Gaussian about its 2-theta.
inline double profile(const pattern::Model&, double x, int k, const std::vector<double>&,
                      pattern::ProfileDerivatives&) {
  const auto& R = tm().reflections();
  return gauss(x - R.TWOTH[ix(k)]);
}

struct Reference {
  int npts = 0, nrefl = 0;
  std::vector<int> phase;
  std::vector<double> tt, inten, x, xb, yobs;
  std::vector<double> start, solution, esd;  // by variable, 1-based
  double of = 0.0, chi2 = 0.0;
};

inline Reference read_reference() {
  const auto v = refine_test::numbers("linear_model.txt");
  refine_test::Cursor c{v};
  Reference r;
  r.npts = static_cast<int>(c.next());
  r.nrefl = static_cast<int>(c.next());
  EXPECT_DOUBLE_EQ(c.next(), kWidth);
  r.phase.assign(ix(r.nrefl) + 1, 0);
  r.tt.assign(ix(r.nrefl) + 1, 0.0);
  r.inten.assign(ix(r.nrefl) + 1, 0.0);
  for (int k = 1; k <= r.nrefl; ++k) {
    r.phase[ix(k)] = static_cast<int>(c.next());
    r.tt[ix(k)] = c.next();
    r.inten[ix(k)] = c.next();
  }
  r.x.assign(ix(r.npts) + 2, 0.0);
  r.xb = r.yobs = r.x;
  for (int i = 1; i <= r.npts; ++i) {
    r.x[ix(i)] = c.next();
    r.xb[ix(i)] = c.next();
    r.yobs[ix(i)] = c.next();
  }
  r.start = c.block(6);
  r.solution = c.block(6);
  r.of = c.next();
  r.chi2 = c.next();
  r.esd = c.block(6);
  return r;
}

class LinearModel : public ::testing::Test {
 protected:
  void SetUp() override {
    ref = read_reference();
    tm().set_listing(&out);
    tm().profile_function() = profile;

    auto& c = tm().controls();
    c.NMODE = 0;
    c.NBKGD = 0;
    c.NPHASE = 2;
    c.NPRFN = 1;
    c.PC = 4.0;
    c.NPREP = 1;
    c.CONV = 1.0e-4;
    c.NCONV = 1;
    auto& K = tm().param_index();
    K.KPHBEG[1] = 21;
    K.KPHEND[1] = 52;
    K.KPHBEG[2] = 53;
    K.KPHEND[2] = 80;
    auto& P = tm().params();
    P.NPAR = kNpar;
    P.hold(kNpar);  // as the reading of the block does
    P.NBGUSE = 3;
    for (const int i : kRefined) P.IDIN[ix(i)] = shared::kRefined;
    refine::setvar(tm(), 0, kNpar);
    for (int p = 1; p <= 2; ++p)
      for (int m = 1; m <= 3; ++m) P.A[ix(K.KPHBEG[ix(p)] + K.KCELL[ix(m)])] = 1.0 / 16.0;
    set_values(ref.start);
    for (int i = 1; i <= kNpar; ++i) {
      P.A0[ix(i)] = P.A[ix(i)];
      P.PARNAM[ix(i)] = "Parameter " + std::to_string(i);
    }

    auto& R = tm().reflections();
    auto& C = tm().reflcols();
    R.NREFL = ref.nrefl;
    for (int k = 1; k <= ref.nrefl; ++k) {
      R.IPHASE[ix(k)] = ref.phase[ix(k)];
      R.TWOTH[ix(k)] = ref.tt[ix(k)];
      R.THETA[ix(k)] = 0.5 * ref.tt[ix(k)];
      R.MULT[ix(k)] = 1.0;
      R.XLP[ix(k)] = 1.0;
      R.DSPAC[ix(k)] = 1.0;
      R.IORDER[ix(k)] = k;
      C.POF[ix(k)] = 1.0;
      C.FSFF[ix(k)] = ref.inten[ix(k)];
      C.TTLIM[ix(k)][1] = ref.tt[ix(k)] - 4.0 * kWidth;
      C.TTLIM[ix(k)][2] = ref.tt[ix(k)] + 4.0 * kWidth;
    }
    shared::hold_points(tm(), ref.npts);
    auto& d = tm().pattern_data();
    for (int i = 1; i <= ref.npts; ++i) d.BKGX[ix(i)] = ref.xb[ix(i)];
    X = ref.x;
    Y = ref.yobs;
    YCAL.assign(X.size(), 0.0);
    NSTEP = NPTS = ref.npts;
    inject(1.0);
    // The job refreshes the per-reflection quantities before it refines.
    evaluate();
  }
  void TearDown() override { tm().set_listing(nullptr); }

  // Values by variable (1-based) into the refined parameters.
  static void set_values(const std::vector<double>& v) {
    auto& A = tm().params().A;
    for (int j = 1; j <= 6; ++j) A[ix(kRefined[j - 1])] = v[ix(j)];
  }
  static double value(int j) { return tm().params().A[ix(kRefined[j - 1])]; }

  // The exact derivatives times `factor` as the cycle's derivative source, by the
  // variable numbers of the current map (a stage refines some of the six).
  void inject(double factor) {
    const Reference* r = &ref;
    tm().tables().derivatives = [r, factor](const std::vector<double>&, int) -> refine::PointDerivatives {
      const auto& P = tm().params();
      std::array<int, 6> var{};
      for (std::size_t j = 0; j < 6; ++j) {
        const auto i = ix(kRefined[j]);
        var[j] = P.ID[i] == shared::kRefined ? P.NVARNO[i] : 0;
      }
      return [r, factor, var](int i, const std::vector<double>&, const std::vector<double>& XOBS,
                              std::vector<double>& DERIV) {
        const double t = r->xb[ix(i)];
        double d[6] = {1.0, t, 0.5 * (3 * t * t - 1), 0.5 * (5 * t * t * t - 3 * t), 0.0, 0.0};
        for (int k = 1; k <= r->nrefl; ++k) d[3 + r->phase[ix(k)]] += r->inten[ix(k)] * gauss(XOBS[ix(i)] - r->tt[ix(k)]);
        for (std::size_t j = 0; j < 6; ++j)
          if (var[j] > 0) DERIV[ix(var[j])] = factor * d[j];
      };
    };
  }

  // The objective at the current parameters, with the refresh; YCAL filled.
  double evaluate() {
    int status = 0;
    const double of = refine::aoffn(tm(), pattern::Measured{X, Y, YCAL, NSTEP, NPTS}, tm().params().A, 1, status);
    EXPECT_EQ(status, 1);
    return of;
  }

  // The message of an error stop of f ("" when it returned).
  std::string stop_of(const std::function<void()>& f) {
    try {
      f();
    } catch (const shared::JobStop& stop) {
    (void)shared::finish_stop(tm(), stop);
      return out.str();
    }
    return "";
  }

  Reference ref;
  std::ostringstream out;
  std::vector<double> X, Y, YCAL;
  int NSTEP = 0, NPTS = 0;
};

}  // namespace lsq_test
