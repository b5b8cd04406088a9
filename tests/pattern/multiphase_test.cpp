// The calculated pattern of jobs that mix sharp and broad phases, with anisotropic
// broadening in one phase and peak asymmetry on, over 20 to 150 degrees: the refresh
// computes every profile and range, and the pattern must equal the brute-force sum
// over every reflection whose own range holds the point.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <tuple>
#include <vector>

#include "pattern/memfile.hpp"
#include "pattern/model.hpp"
#include "pattern/profval.hpp"
#include "pattern/update.hpp"
#include "pattern/walk.hpp"
#include "pattern/ycalpt.hpp"
#include "shared/vec1.hpp"
#include "tests/pattern/upd_fixture.hpp"
#include "tests/support/degree.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using shared::ix;

using test_support::kDeg;

// A tetragonal phase and its TCH profile parameters in degrees (squared for U, V, W).
struct PhaseSpec {
  double a, c, scale;
  double U, V, W, X, Xe, Y;
  double asym1, asym2;  // NASYM 1: As (and 0); NASYM 0: rs, rd
};

class MultiPhase : public upd_test::Tables {
 protected:
  // Fills the table with every reflection of the phases between 20 and 150 degrees
  // (Cu K-alpha1), sorted by 2-theta as the generator leaves them, and refreshes it.
  void job(const std::vector<PhaseSpec>& phases, int nasym) {
    auto& c = tm().controls();
    c.NMODE = 6;  // no structure: the squared structure factors are given
    c.NPRFN = 0;
    c.NASYM = nasym;
    c.PC = 0.005;
    c.NBKGD = 2;
    c.NPHASE = static_cast<int>(phases.size());
    auto& A = tm().params().A;
    std::vector<std::tuple<double, int, std::array<int, 3>, double>> refl;  // 2-theta, phase, hkl, d
    const double lambda = 1.5406;
    for (int p = 1; p <= c.NPHASE; ++p) {
      const PhaseSpec& s = phases[ix(p - 1)];
      const int first = 21 + 40 * (p - 1);
      set_phase(p, first, s.scale, {1 / (s.a * s.a), 1 / (s.a * s.a), 1 / (s.c * s.c), 0, 0, 0});
      const double r2 = kDeg * kDeg;
      const double prof[] = {s.U * r2, s.V * r2, s.W * r2, 0.0, s.X * kDeg, s.Xe * kDeg, s.Y * kDeg, 0.0,
                             s.asym1, s.asym2};
      for (int i = 1; i <= 10; ++i) A[ix(first + i)] = prof[i - 1];
      tm().phases()[ix(p)].IANAX = {0, 0, 1};
      for (int h = 0; h <= 20; ++h)
        for (int k = 0; k <= h; ++k)
          for (int l = 0; l <= 20; ++l) {
            if (h + k + l == 0) continue;
            const double d = 1.0 / std::sqrt((h * h + k * k) / (s.a * s.a) + l * l / (s.c * s.c));
            const double st = lambda / (2.0 * d);
            if (st >= 1.0) continue;
            const double tt = 2.0 * std::asin(st);
            if (tt < 20.0 * kDeg || tt > 150.0 * kDeg) continue;
            refl.emplace_back(tt, p, std::array<int, 3>{h, k, l}, d);
          }
    }
    std::stable_sort(refl.begin(), refl.end(), [](const auto& x, const auto& y) { return std::get<0>(x) < std::get<0>(y); });
    auto& R = tm().reflections();
    R.hold(static_cast<int>(refl.size()));
    R.NREFL = static_cast<int>(refl.size());
    for (int k = 1; k <= R.NREFL; ++k) {
      const auto& [tt, p, hkl, d] = refl[ix(k - 1)];
      // Intensities that vary from reflection to reflection but belong to the indices.
      const int key = hkl[0] + 3 * hkl[1] + 7 * hkl[2];
      set_reflection(k, p, tt, 1.0 + (key % 4), 1.0);
      R.IH[ix(k)] = hkl[0];
      R.IK[ix(k)] = hkl[1];
      R.IL[ix(k)] = hkl[2];
      R.DSPAC[ix(k)] = d;
      tm().reflcols().FSFF[ix(k)] = 50.0 + 40.0 * std::sin(key);
    }
    ASSERT_EQ(pattern::update(tm(), A, 0), pattern::kRefreshDone)
        << tm().profile_status().MSGTXT;
  }

  // The points 20..150 degrees in steps of `step` degrees (1-based).
  static std::vector<double> grid(double step) {
    std::vector<double> x{0.0};
    for (double t = 20.0; t <= 150.0 + 1e-9; t += step) x.push_back(t * kDeg);
    return x;
  }

  static std::vector<double> walk_pass(const std::vector<double>& x) {
    std::vector<double> y(x.size(), 0.0);
    pattern::ReflectionWalk walk;
    for (int i = 1; i < static_cast<int>(x.size()); ++i)
      y[ix(i)] = pattern::ycalpt(tm(), x, i, tm().params().A, walk);
    return y;
  }

  // Every reflection of the table, in table order, whose range holds the point.
  static std::vector<double> brute_force(const std::vector<double>& x) {
    auto& R = tm().reflections();
    const auto& C = tm().reflcols();
    std::vector<double> y(x.size(), 0.0);
    for (std::size_t i = 1; i < x.size(); ++i) {
      double s = 0.0;
      for (int k = 1; k <= R.NREFL; ++k) {
        if (x[i] < C.TTLIM[ix(k)][1] || x[i] > C.TTLIM[ix(k)][2]) continue;
        s += C.YINC[ix(k)] * pattern::profval(tm(), x[i], k, tm().params().A, tm().profile_derivatives());
      }
      y[i] = s;
    }
    return y;
  }

  static void expect_equal(const std::vector<double>& got, const std::vector<double>& want) {
    ASSERT_EQ(got.size(), want.size());
    int worst = 0;
    double rel = 0.0;
    for (std::size_t i = 1; i < got.size(); ++i) {
      const double r = std::abs(got[i] - want[i]) / std::max(std::abs(want[i]), 1e-300);
      if (r > rel) {
        rel = r;
        worst = static_cast<int>(i);
      }
    }
    EXPECT_LE(rel, 1e-12) << "point " << worst << ": " << got[ix(worst)] << " vs " << want[ix(worst)];
  }

  // Reflections of phase p.
  static int count(int p) {
    const auto& R = tm().reflections();
    return static_cast<int>(std::count(R.IPHASE.begin() + 1, R.IPHASE.begin() + R.NREFL + 1, p));
  }
};

const PhaseSpec kSharp{7.1, 9.3, 1.0, 0.004, -0.002, 0.002, 0.01, 0.0, 0.005, 0.010, 0.016};
const PhaseSpec kBroadAniso{5.3, 8.1, 2.0, 0.05, -0.02, 0.3, 0.25, 0.35, 0.3, 0.012, 0.020};
const PhaseSpec kMedium{6.2, 6.7, 0.5, 0.02, -0.01, 0.05, 0.08, 0.0, 0.05, 0.015, 0.015};

TEST_F(MultiPhase, TwoPhasesWithAxialDivergenceEqualTheBruteForceSum) {
  job({kSharp, kBroadAniso}, 0);
  ASSERT_GT(tm().reflections().NREFL, 200);
  ASSERT_GT(count(2), 70);  // the broad phase's ranges are sampled, not all computed
  const auto x = grid(0.02);
  const auto y = walk_pass(x);
  expect_equal(y, brute_force(x));
  // Broad ranges hold many sharp peaks: the sums must count both.
  EXPECT_GT(*std::max_element(y.begin(), y.end()), 0.0);
}

TEST_F(MultiPhase, ThreePhasesWithSimpsonAsymmetryEqualTheBruteForceSum) {
  PhaseSpec sharp = kSharp, broad = kBroadAniso, medium = kMedium;
  sharp.asym1 = 0.002;
  broad.asym1 = 0.02;
  medium.asym1 = -0.01;
  job({sharp, broad, medium}, 1);
  ASSERT_GT(tm().reflections().NREFL, 300);
  const auto x = grid(0.02);
  expect_equal(walk_pass(x), brute_force(x));
}

// A sharp phase at scale 0 adds nothing: the broad phase's ranges do not depend on the
// other phase's, and the pattern is exactly the broad phase's alone.
TEST_F(MultiPhase, BroadPhasePlusSharpPhaseAtScaleZeroIsTheBroadPhaseAlone) {
  PhaseSpec sharp = kSharp;
  sharp.scale = 0.0;
  const auto x = grid(0.02);
  job({kBroadAniso, sharp}, 0);
  const auto mixed = walk_pass(x);
  upd_test::new_job();
  job({kBroadAniso}, 0);
  const auto alone = walk_pass(x);
  EXPECT_EQ(mixed, alone);
  EXPECT_GT(*std::max_element(alone.begin(), alone.end()), 0.0);
}

// Every computed or interpolated range holds its peak's centre, in every phase.
TEST_F(MultiPhase, RangesHoldTheirCentres) {
  job({kSharp, kBroadAniso, kMedium}, 0);
  const auto& R = tm().reflections();
  const auto& C = tm().reflcols();
  for (int k = 1; k <= R.NREFL; ++k) {
    const double centre = R.TWOTH[ix(k)] - C.PSHIFT0[ix(k)];
    EXPECT_LE(C.TTLIM[ix(k)][1], centre) << k;
    EXPECT_GE(C.TTLIM[ix(k)][2], centre) << k;
  }
}

// A later refresh that recalculates only phase 2's profiles brings phase 2's ranges up
// to date too (and leaves phase 1's as they were).
TEST_F(MultiPhase, RangesFollowAProfileChangeOfAnyPhase) {
  job({kSharp, kBroadAniso}, 0);
  const auto& R = tm().reflections();
  const auto before = tm().reflcols().TTLIM;
  auto& F = tm().phase_refresh();
  F.NEWPRF[1] = 0;
  F.NEWPRF[2] = 1;
  tm().params().A[ix(21 + 40 + 3)] *= 4.0;  // phase 2's W
  ASSERT_EQ(pattern::update(tm(), tm().params().A, 1), pattern::kRefreshDone);
  const auto& after = tm().reflcols().TTLIM;
  int wider = 0;
  for (int k = 1; k <= R.NREFL; ++k) {
    if (R.IPHASE[ix(k)] == 1) {
      EXPECT_EQ(after[ix(k)], before[ix(k)]) << k;
    } else {
      // The broadest tails already reach the search bound of 10 degrees on each side.
      EXPECT_GE(after[ix(k)][2] - after[ix(k)][1], before[ix(k)][2] - before[ix(k)][1] - 1e-6) << k;
      if (after[ix(k)][2] - after[ix(k)][1] > before[ix(k)][2] - before[ix(k)][1]) ++wider;
    }
  }
  EXPECT_GT(wider, count(2) / 2);
}

}  // namespace
