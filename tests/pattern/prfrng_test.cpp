#include "pattern/prfrng.hpp"
#include "pattern/profval.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "numlib/sfmin.hpp"
#include "pattern/model.hpp"
#include "pattern/reflcols.hpp"
#include "shared/controls.hpp"
#include "shared/params.hpp"
#include "shared/pattern_data.hpp"
#include "shared/reflections.hpp"
#include "tests/pattern/simpson.hpp"
#include "tests/support/test_job.hpp"
#include "tests/support/thread_count.hpp"

using test_support::tm;

namespace {

constexpr double kRad = 0.01745329;
constexpr double kRootTol = 0.001 * kRad;  // the root search stops within this

// Reflections with a symmetric split pseudo-Voigt (NPRFN 1) whose FWHM is
// w0 + w1 * 2-theta and Lorentzian fraction eta: a pure Gaussian (eta 0) falls to PC of
// its peak at (W/2) sqrt(ln(1/PC) / ln 2) from the centre.
class PrfrngTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tm().reflections().hold(4000);  // entries the tests fill by hand
    tm().controls().NPRFN = 1;
    tm().controls().NCUT = 0;
    tm().controls().PC = 0.01;
    A.assign(shared::kMaxPar + 1, 0.0);
  }
  // A new job for the next case of a test, set up as the test's first.
  void renew() {
    test_support::renew_job();
    SetUp();
  }

  void add(double tth_deg, double w0, double w1, double eta, double shift = 0.0, int phase = 1,
           double cosani = 0.0) {
    auto& R = tm().reflections();
    const int k = ++R.NREFL;
    const auto K = static_cast<std::size_t>(k);
    R.TWOTH[K] = tth_deg * kRad;
    R.IPHASE[K] = phase;
    tm().reflcols().COSANI[K] = cosani;
    auto& C = tm().reflcols();
    const double W = w0 + w1 * R.TWOTH[K];
    C.PSHIFT1[K] = shift;
    C.FWHMSP[K] = W;
    C.ASYM[K] = 1.0;
    C.ETAL[K] = C.ETAH[K] = eta;
    for (int s = 1; s <= 2; ++s) {
      auto& B = C.PRFSIDE[K][static_cast<std::size_t>(s)];
      B[1] = 1.0;
      B[2] = 4.0 / (W * W);
      B[5] = eta * 0.6366198 / W;
      B[6] = (1 - eta) * 0.9394373 / W;
    }
  }
  // A pure Lorentzian (eta 1) falls to PC of its peak at (W/2) sqrt(1/PC - 1).
  double lorentz_reach(double W) const { return W / 2 * std::sqrt(1 / tm().controls().PC - 1); }
  double gauss_reach(double W) const { return W / 2 * std::sqrt(std::log(1 / tm().controls().PC) / std::log(2.0)); }

  std::vector<double> A;
};

TEST_F(PrfrngTest, SeventyReflectionsEachGetTheirOwnRange) {
  for (int i = 0; i < 70; ++i) add(10.0 + 0.5 * i, 0.002, 0.004, 0.0, 0.0003);
  pattern::prfrng(tm(), A);
  const auto& R = tm().reflections();
  for (int k = 1; k <= 70; ++k) {
    const auto K = static_cast<std::size_t>(k);
    const double c = R.TWOTH[K] - 0.0003, reach = gauss_reach(0.002 + 0.004 * R.TWOTH[K]);
    EXPECT_NEAR(tm().reflcols().TTLIM[K][1], c - reach, kRootTol) << k;
    EXPECT_NEAR(tm().reflcols().TTLIM[K][2], c + reach, kRootTol) << k;
  }
}

// With 71 reflections the ranges come from samples; a width linear in 2-theta makes the
// ranges linear too, so the quadratic interpolation reproduces them, the last
// reflection (a sample whatever its spacing) included.
TEST_F(PrfrngTest, SeventyOneReflectionsAreInterpolatedFromSamples) {
  for (int i = 0; i < 70; ++i) add(10.0 + 0.3 * i, 0.002, 0.004, 0.0);
  add(10.0 + 0.3 * 69 + 0.05, 0.002, 0.004, 0.0);
  pattern::prfrng(tm(), A);
  const auto& R = tm().reflections();
  for (int k = 1; k <= 71; ++k) {
    const auto K = static_cast<std::size_t>(k);
    const double reach = gauss_reach(0.002 + 0.004 * R.TWOTH[K]);
    EXPECT_NEAR(tm().reflcols().TTLIM[K][1], R.TWOTH[K] - reach, kRootTol) << k;
    EXPECT_NEAR(tm().reflcols().TTLIM[K][2], R.TWOTH[K] + reach, kRootTol) << k;
  }
}

// Samples: from 10.0 degrees the next is the first reflection beyond 12.0 (strictly),
// here 12.5; the last reflection is a sample even 1 degree after the one before it.
// The reflections that are not samples are made Lorentzian (the samples Gaussian, all
// of one FWHM): their ranges show whether they were sampled (their own shape) or
// interpolated (the samples' shape).
TEST_F(PrfrngTest, SamplesAreMoreThanTwoDegreesApartAndIncludeTheLast) {
  add(10.0, 0.002, 0.0, 0.0);
  add(11.5, 0.002, 0.0, 1.0);
  add(12.0, 0.002, 0.0, 1.0);
  add(12.5, 0.002, 0.0, 0.0);
  for (int i = 1; i <= 66; ++i) add(12.5 + 2.1 * i, 0.002, 0.0, 0.0);
  add(12.5 + 2.1 * 66 + 1.0, 0.002, 0.0, 1.0);
  const auto& R = tm().reflections();
  ASSERT_EQ(R.NREFL, 71);
  pattern::prfrng(tm(), A);
  const auto& T = tm().reflcols().TTLIM;
  for (int k : {2, 3}) {
    EXPECT_NEAR(T[static_cast<std::size_t>(k)][2] - R.TWOTH[static_cast<std::size_t>(k)], gauss_reach(0.002), kRootTol)
        << k;
  }
  EXPECT_NEAR(T[71][1], R.TWOTH[71] - lorentz_reach(0.002), kRootTol);
  EXPECT_NEAR(T[71][2], R.TWOTH[71] + lorentz_reach(0.002), kRootTol);
}

// Each phase is sampled on its own: a broad phase whose reflections lie between those
// of a sharp phase (more than 70 of each) keeps its own ranges.
TEST_F(PrfrngTest, EachPhaseIsSampledOnItsOwn) {
  for (int i = 0; i < 100; ++i) {
    add(10.0 + 0.5 * i, 0.002, 0.0, 0.0, 0.0, 1);
    add(10.25 + 0.5 * i, 0.02, 0.0, 0.0, 0.0, 2);
  }
  pattern::prfrng(tm(), A);
  const auto& R = tm().reflections();
  const auto& T = tm().reflcols().TTLIM;
  for (int k = 1; k <= R.NREFL; ++k) {
    const auto K = static_cast<std::size_t>(k);
    const double reach = gauss_reach(R.IPHASE[K] == 1 ? 0.002 : 0.02);
    EXPECT_NEAR(T[K][1], R.TWOTH[K] - reach, 2 * kRootTol) << k;
    EXPECT_NEAR(T[K][2], R.TWOTH[K] + reach, 2 * kRootTol) << k;
  }
}

// With anisotropic broadening the reflections at one angle differ by direction; each
// class of directions is sampled on its own. Along the axis the peaks are Lorentzian
// and five times as wide as the Gaussian ones across it.
TEST_F(PrfrngTest, AnisotropicBroadeningIsSampledByDirection) {
  tm().param_index().KPHBEG[1] = 21;
  A[21 + 13] = 0.1;  // Ue: anisotropic broadening in use
  for (int i = 0; i < 160; ++i) {
    const bool along = i % 2 == 1;
    add(10.0 + 0.3 * i, along ? 0.01 : 0.002, 0.0, along ? 1.0 : 0.0, 0.0, 1, along ? 1.0 : 0.0);
  }
  pattern::prfrng(tm(), A);
  const auto& R = tm().reflections();
  const auto& T = tm().reflcols().TTLIM;
  for (int k = 1; k <= R.NREFL; ++k) {
    const auto K = static_cast<std::size_t>(k);
    const double reach = k % 2 == 0 ? lorentz_reach(0.01) : gauss_reach(0.002);
    EXPECT_NEAR(T[K][1], R.TWOTH[K] - reach, 2 * kRootTol) << k;
    EXPECT_NEAR(T[K][2], R.TWOTH[K] + reach, 2 * kRootTol) << k;
  }
}

// A profile still above PC x peak 10 degrees away (a tiny PC on a Lorentzian) takes
// the search bound: peak +-10 degrees, but not below 0.001 nor above 178 degrees.
TEST_F(PrfrngTest, SearchBoundsAreTheLimitsOfABroadTail) {
  tm().controls().PC = 1e-7;
  add(5.0, 0.01, 0.0, 1.0);
  add(40.0, 0.01, 0.0, 1.0);
  add(172.0, 0.01, 0.0, 1.0);
  pattern::prfrng(tm(), A);
  const auto& T = tm().reflcols().TTLIM;
  EXPECT_NEAR(T[1][1], 0.001 * kRad, 1e-12);
  EXPECT_NEAR(T[1][2], 15.0 * kRad, 1e-12);
  EXPECT_NEAR(T[2][1], 30.0 * kRad, 1e-12);
  EXPECT_NEAR(T[2][2], 50.0 * kRad, 1e-12);
  EXPECT_NEAR(T[3][1], 162.0 * kRad, 1e-12);
  EXPECT_NEAR(T[3][2], 178.0 * kRad, 1e-12);
}

TEST_F(PrfrngTest, RelaxedReflectionsKeepTheirGivenRange) {
  for (int n : {3, 80}) {
    renew();
    tm().controls().NCUT = 1;
    tm().pattern_data().RLXRNG[2] = {0.30, 0.31};
    for (int i = 0; i < n; ++i) add(20.0 + 0.5 * i, 0.003, 0.0, 0.0);
    tm().reflections().IPK[2] = 2;
    pattern::prfrng(tm(), A);
    EXPECT_EQ(tm().reflcols().TTLIM[2][1], 0.30) << n;
    EXPECT_EQ(tm().reflcols().TTLIM[2][2], 0.31) << n;
    EXPECT_NEAR(tm().reflcols().TTLIM[1][2], 20.0 * kRad + gauss_reach(0.003), kRootTol) << n;
  }
}

// NPRFN 0: the maximum is searched; a symmetric TCH Gaussian has it at the centre.
TEST_F(PrfrngTest, TchProfileMaximumIsFoundBySearch) {
  auto& c = tm().controls();
  c.NPRFN = 0;
  c.NASYM = 0;
  auto& R = tm().reflections();
  R.NREFL = 1;
  R.TWOTH[1] = 0.6;
  R.IPHASE[1] = 1;
  tm().param_index().KPHBEG[1] = 21;
  auto& C = tm().reflcols();
  C.PSHIFT0[1] = 0.001;
  C.FWHM[1] = 0.004;
  C.ETA[1] = 0.0;
  pattern::prfrng(tm(), A);
  const double reach = gauss_reach(0.004);
  EXPECT_NEAR(C.TTLIM[1][1], 0.599 - reach, kRootTol);
  EXPECT_NEAR(C.TTLIM[1][2], 0.599 + reach, kRootTol);
}

// The searches run on several threads, each a chunk of its own with a minimiser of its
// own, the dearest first: the ranges are the same bits for any number of threads, for groups of each kind (a phase of 90
// reflections taken from samples, one of 40 each computed) and for the TCH profile,
// whose maximum is searched, without and with axial divergence (whose searches on the
// threads take the profile's value alone), and the same as one search after the other;
// the cursor ends past the table.
TEST_F(PrfrngTest, RangesAreTheSameBitsForAnyNumberOfThreads) {
  for (const auto& [nprfn, axial] : {std::pair{1, false}, std::pair{0, false}, std::pair{0, true}}) {
    SCOPED_TRACE(nprfn);
    SCOPED_TRACE(axial);
    std::vector<std::vector<std::array<double, 3>>> seen;
    // The last run with the minimiser tracing its steps: one search after the other,
    // on the job's own minimiser and profile scratch, as before the threads.
    for (const int threads : {1, 3, 8, 0}) {
      renew();
      test_support::Threads t(std::max(threads, 1));
      if (threads == 0) tm().sfmin_state().trace = 1000000;
      for (int i = 0; i < 90; ++i) add(10.0 + 1.3 * i, 0.002, 0.004, 0.3 * (i % 3), 0.0002 * (i % 5));
      for (int i = 0; i < 40; ++i) add(12.0 + 2.9 * i, 0.004, 0.002, 0.5, 0.0, 2);
      auto& R = tm().reflections();
      if (nprfn == 0) {
        tm().controls().NPRFN = 0;
        tm().controls().NASYM = 0;
        tm().param_index().KPHBEG[1] = 21;
        tm().param_index().KPHBEG[2] = 41;
        if (axial) {
          for (const int b : {21, 41}) {
            A[static_cast<std::size_t>(b + 9)] = 0.02;
            A[static_cast<std::size_t>(b + 10)] = 0.015;
          }
        }
        auto& C = tm().reflcols();
        for (int k = 1; k <= R.NREFL; ++k) {
          const auto K = static_cast<std::size_t>(k);
          C.PSHIFT0[K] = 0.0001 * (k % 7);
          C.FWHM[K] = 0.003 + 0.002 * R.TWOTH[K];
          C.ETA[K] = 0.1 * (k % 4);
        }
      }
      // The set-ups never made before get their room from the look for stale ones, on
      // this thread; the threads then make each in that room.
      std::vector<std::pair<int, const double*>> room;
      if (axial) {
        const auto& peaks = tm().profile_store().PEAKS;
        for (const int k : pattern::stale_peaks(tm(), A)) {
          const auto& p = peaks[static_cast<std::size_t>(k)];
          ASSERT_GT(p.phi2.capacity(), 0u) << k;
          ASSERT_EQ(p.wWGddD.capacity(), p.phi2.capacity()) << k;
          room.emplace_back(k, p.phi2.data());
        }
        ASSERT_EQ(room.size(), static_cast<std::size_t>(R.NREFL));
      }
      pattern::prfrng(tm(), A);
      // Beside the ranges, the set-up of every peak for the pattern pass that follows.
      if (axial) {
        EXPECT_TRUE(pattern::stale_peaks(tm(), A).empty()) << threads;
        for (const auto& [k, at] : room)
          ASSERT_EQ(tm().profile_store().PEAKS[static_cast<std::size_t>(k)].phi2.data(), at) << k << " " << threads;
      }
      const auto& T = tm().reflcols().TTLIM;
      seen.emplace_back(T.begin(), T.begin() + R.NREFL + 1);
      EXPECT_LT(seen.back()[1][1], seen.back()[1][2]);
    }
    EXPECT_EQ(seen[1], seen[0]);
    EXPECT_EQ(seen[2], seen[0]);
    EXPECT_EQ(seen[3], seen[0]);
  }
}

}  // namespace

namespace {

// The area a unit-area pseudo-Voigt of FWHM 2 and Lorentzian fraction eta leaves
// outside the range where it stays at or above PC times its maximum: the range's end by
// bisection, the area inside by Simpson's rule.
double area_outside_numerically(double eta, double PC) {
  const double ln2 = std::log(2.0);
  const auto profile = [&](double x) {
    return eta / (M_PI * (1.0 + x * x)) + (1.0 - eta) * std::sqrt(ln2 / M_PI) * std::exp(-ln2 * x * x);
  };
  const double level = PC * profile(0.0);
  double lo = 0.0, hi = 1.0;
  while (profile(hi) > level) hi *= 2.0;
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (lo + hi);
    (profile(mid) > level ? lo : hi) = mid;
  }
  return 1.0 - 2.0 * pattern_test::simpson(profile, 0.0, lo, 400000);
}

}  // namespace

// The listing's figure of what a cut-off costs: its Lorentzian and Gaussian limits
// against the areas integrated numerically, and a pseudo-Voigt between them.
TEST(CutoffLoss, AreaOutsideTheCutoffAgreesWithNumericalIntegration) {
  for (const double pc : {0.01, 0.002, 0.001, 0.0002}) {
    SCOPED_TRACE(pc);
    const auto loss = pattern::area_outside_cutoff(pc);
    EXPECT_NEAR(loss.lorentzian, area_outside_numerically(1.0, pc), 1e-9);
    EXPECT_NEAR(loss.gaussian, area_outside_numerically(0.0, pc), 1e-9);
    double before = loss.gaussian;
    for (const double eta : {0.1, 0.5, 0.9}) {
      const double mixed = area_outside_numerically(eta, pc);
      EXPECT_GT(mixed, before) << eta;
      EXPECT_LT(mixed, loss.lorentzian) << eta;
      before = mixed;
    }
  }
  // The values the documentation quotes.
  EXPECT_NEAR(pattern::area_outside_cutoff(0.002).lorentzian, 0.02848, 5e-6);
  EXPECT_NEAR(pattern::area_outside_cutoff(0.001).lorentzian, 0.02014, 5e-6);
}
