#include "pattern/asym.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/pattern/fixture_lines.hpp"
#include "tests/pattern/simpson.hpp"
#include "tests/support/axial_reference.hpp"

namespace {

using pattern::fcjasym;

using pattern_test::simpson;

TEST(GaussLegendre, RulesIntegratePolynomialsExactlyAndMatchPublishedSixPointRule) {
  const auto& six = pattern::legendre_rule_of(1);
  // Abramowitz & Stegun table 25.4, n = 6.
  EXPECT_NEAR(six.node[0], 0.2386191861, 1e-9);
  EXPECT_NEAR(six.node[1], 0.6612093865, 1e-9);
  EXPECT_NEAR(six.node[2], 0.9324695142, 1e-9);
  EXPECT_NEAR(six.weight[0], 0.4679139346, 1e-9);
  EXPECT_NEAR(six.weight[2], 0.1713244924, 1e-9);
  const auto& GLORD = pattern::GaussLegendre::GLORD;
  for (int k = 1; k <= pattern::GaussLegendre::kOrders; ++k) {
    const auto& g = pattern::legendre_rule_of(k);
    const std::size_t half = static_cast<std::size_t>(GLORD[k] / 2);
    ASSERT_EQ(g.node.size(), half) << "order " << GLORD[k];
    ASSERT_EQ(g.weight.size(), half) << "order " << GLORD[k];
    double w = 0.0, x2 = 0.0, x10 = 0.0;
    for (std::size_t i = 0; i < half; ++i) {
      const double x = g.node[i], wt = g.weight[i];
      if (i > 0) {
        EXPECT_GT(x, g.node[i - 1]) << "order " << GLORD[k];
      }
      w += wt;
      x2 += wt * x * x;
      x10 += wt * std::pow(x, 10);
    }
    // Half of the integrals over [-1, 1] of 1, x^2 and x^10.
    EXPECT_NEAR(w, 1.0, 1e-12) << "order " << GLORD[k];
    EXPECT_NEAR(x2, 1.0 / 3.0, 1e-12) << "order " << GLORD[k];
    EXPECT_NEAR(x10, 1.0 / 11.0, 1e-12) << "order " << GLORD[k];
  }
}

TEST(PseudoVoigtParts, UnitAreaAndHalfHeightAtHalfWidth) {
  const double gam = 0.3, tp = 40.0;
  double a = 0, b = 0;
  const double g0 = pattern::gaupart(tp, tp, gam, a, b);
  const double l0 = pattern::lorpart(tp, tp, gam, a, b);
  EXPECT_NEAR(pattern::gaupart(tp + gam / 2, tp, gam, a, b), g0 / 2, 1e-6 * g0);
  EXPECT_NEAR(pattern::lorpart(tp - gam / 2, tp, gam, a, b), l0 / 2, 1e-12);
  EXPECT_NEAR(simpson([&](double t) { return pattern::gaupart(t, tp, gam, a, b); }, tp - 6 * gam, tp + 6 * gam, 2000),
              1.0, 1e-6);
  // Lorentzian tails beyond +-X hold 1 - (2/pi) atan(2X/gam).
  const double X = 50 * gam;
  EXPECT_NEAR(simpson([&](double t) { return pattern::lorpart(t, tp, gam, a, b); }, tp - X, tp + X, 20000),
              2.0 / M_PI * std::atan(2 * X / gam), 3e-7);  // 2/pi held to 7 digits
  // Gaussian cut beyond six FWHM.
  EXPECT_EQ(pattern::gaupart(tp + 6.01 * gam, tp, gam, a, b), 0.0);
  EXPECT_EQ(a, 0.0);
  EXPECT_EQ(b, 0.0);
}

TEST(PseudoVoigtParts, DerivativesAgreeWithCentralDifferences) {
  const double gam = 0.25, tp = 30.0, eta = 0.4, h = 1e-6;
  for (double t : {29.7, 29.95, 30.0, 30.08, 30.4}) {
    double dtp = 0, dg = 0, de = 0, a = 0, b = 0, c = 0;
    pattern::pvmix(t, tp, eta, gam, dtp, dg, de);
    auto P = [&](double tp_, double g_, double e_) { return pattern::pvmix(t, tp_, e_, g_, a, b, c); };
    EXPECT_NEAR(dtp, (P(tp + h, gam, eta) - P(tp - h, gam, eta)) / (2 * h), 1e-5) << t;
    EXPECT_NEAR(dg, (P(tp, gam + h, eta) - P(tp, gam - h, eta)) / (2 * h), 1e-5) << t;
    EXPECT_NEAR(de, (P(tp, gam, eta + h) - P(tp, gam, eta - h)) / (2 * h), 1e-6) << t;
  }
}

TEST(Fcjasym, NoAsymmetryGivesThePlainPseudoVoigt) {
  double e[3];
  for (auto [rs, rd, iasy] : {std::tuple{0.0, 0.0, 1}, std::tuple{0.02, 0.03, 0}}) {
    const pattern::AsymProfile d = fcjasym(0.3, 0.2, rs, rd, 20.1, 20.0, iasy);
    EXPECT_EQ(d.P, pattern::pvmix(20.1, 20.0, 0.3, 0.2, e[0], e[1], e[2]));
    EXPECT_EQ(d.DPDTP, e[0]);
    EXPECT_EQ(d.DPDGAM, e[1]);
    EXPECT_EQ(d.DPDETA, e[2]);
    EXPECT_EQ(d.DPDRS, 0.0);
    EXPECT_EQ(d.DPDRD, 0.0);
  }
}

// The convolution keeps unit area, moves the centroid to lower angles below 90 degrees
// and to higher angles above, and gives a tail on that side.
TEST(Fcjasym, KeepsUnitAreaAndShiftsTowardsTheCone) {
  struct Case {
    double ttp, rs, rd;
  };
  for (auto c : {Case{10.0, 0.02, 0.02}, Case{20.0, 0.01, 0.03}, Case{30.0, 0.0, 0.02}, Case{150.0, 0.02, 0.03}}) {
    auto P = [&](double t) { return fcjasym(0.5, 0.1, c.rs, c.rd, t, c.ttp, 1).P; };
    const double lo = c.ttp - 8.0, hi = c.ttp + 8.0;
    const double area = simpson(P, lo, hi, 16000);
    // The Lorentzian part loses the tails beyond +-8 degrees: about (2/pi) eta gam / 8.
    EXPECT_NEAR(area, 1.0 - 0.5 * 2 / M_PI * 0.1 / 8.0, 2e-3) << c.ttp;
    const double mean = simpson([&](double t) { return t * P(t); }, lo, hi, 16000) / area;
    if (c.ttp < 90) {
      EXPECT_LT(mean, c.ttp - 1e-3) << c.ttp;
      EXPECT_GT(P(c.ttp - 0.3), P(c.ttp + 0.3)) << c.ttp;
    } else {
      EXPECT_GT(mean, c.ttp + 1e-3) << c.ttp;
    }
  }
}

TEST(Fcjasym, DerivativesAgreeWithCentralDifferences) {
  struct Case {
    double ttp, rs, rd;
  };
  // Both regions of the weight, RS = 0, RD < RS, and a back-reflection peak.
  for (auto c : {Case{15.0, 0.015, 0.025}, Case{25.0, 0.03, 0.01}, Case{12.0, 0.0, 0.02}, Case{140.0, 0.02, 0.03}}) {
    const double gam = 0.12, eta = 0.35;
    for (double off : {-0.4, -0.15, -0.05, 0.0, 0.06, 0.2}) {
      const double tt = c.ttp + off;
      const auto [p, dtp, dg, de, drs, drd] = fcjasym(eta, gam, c.rs, c.rd, tt, c.ttp, 1);
      auto P = [&](double ttp, double gm, double et, double rs, double rd) {
        return fcjasym(et, gm, rs, rd, tt, ttp, 1).P;
      };
      // The derivatives by rs and rd as closely as the others: the differences agree with
      // them to 1e-7 of the scale, and the accuracy test below holds them to 1e-5 of their
      // kind's largest against the converged integral.
      const double h = 1e-6, hr = 1e-7;
      const double scale = 1.0 + std::abs(P(c.ttp, gam, eta, c.rs, c.rd));
      // The weight function moves with the peak (its shape depends on cos 2theta_k), so
      // the position derivative is not minus the slope in 2-theta: difference by the
      // peak position itself.
      const double ht = 1e-5;
      EXPECT_NEAR(dtp, (P(c.ttp + ht, gam, eta, c.rs, c.rd) - P(c.ttp - ht, gam, eta, c.rs, c.rd)) / (2 * ht),
                  1e-6 * (scale + std::abs(dtp)))
          << c.ttp << " " << off;
      EXPECT_NEAR(dg, (P(c.ttp, gam + h, eta, c.rs, c.rd) - P(c.ttp, gam - h, eta, c.rs, c.rd)) / (2 * h),
                  1e-6 * (scale + std::abs(dg)))
          << c.ttp << " " << off;
      EXPECT_NEAR(de, (P(c.ttp, gam, eta + h, c.rs, c.rd) - P(c.ttp, gam, eta - h, c.rs, c.rd)) / (2 * h),
                  1e-5 * scale)
          << c.ttp << " " << off;
      if (c.rs > 0) {
        EXPECT_NEAR(drs, (P(c.ttp, gam, eta, c.rs + hr, c.rd) - P(c.ttp, gam, eta, c.rs - hr, c.rd)) / (2 * hr),
                    1e-6 * (scale + std::abs(drs)))
            << c.ttp << " " << off;
      }
      EXPECT_NEAR(drd, (P(c.ttp, gam, eta, c.rs, c.rd + hr) - P(c.ttp, gam, eta, c.rs, c.rd - hr)) / (2 * hr),
                  1e-6 * (scale + std::abs(drd)))
          << c.ttp << " " << off;
    }
  }
}

// The kernel's sums over a peak's nodes are those of the plain quadrature, pvmix at every
// node (the library's exponential, the Gaussian to its cut-off of six widths), to within
// the rounding of the sums: its own exponential and the Gaussian taken only within 3.5
// widths of the point change nothing that shows. Peaks narrow and broad, at low, middle
// and high angles, points from the far tail on the side of the asymmetry through the
// peak to ten widths beyond.
TEST(Fcjasym, KernelSumsArePlainQuadratureToRounding) {
  struct Peak {
    double ttp, gam, rs, rd;
  };
  const Peak peaks[] = {{8.0, 0.02, 0.02, 0.03},   {10.0, 0.5, 0.05, 0.01}, {45.0, 0.1, 0.018, 0.015},
                        {90.0, 0.02, 0.03, 0.0},   {150.0, 0.05, 0.02, 0.02}, {160.0, 0.5, 0.005, 0.03}};
  for (const Peak& k : peaks) {
    pattern::AxialPeak peak;
    pattern::axial_peak(k.rs, k.rd, k.ttp, k.gam, peak);
    ASSERT_GT(peak.count, 0);
    const auto n = static_cast<std::size_t>(peak.count);
    double lo = peak.phi2[0], hi = peak.phi2[0];
    for (std::size_t i = 0; i < n; ++i) {
      lo = std::min(lo, peak.phi2[i]);
      hi = std::max(hi, peak.phi2[i]);
    }
    for (const double eta : {0.0, 0.4, 1.0}) {
      double worst = 0.0, top = 0.0;
      for (int j = 0; j <= 300; ++j) {
        const double tt = lo - 10.0 * k.gam + (hi - lo + 20.0 * k.gam) * j / 300.0;
        double sum = 0.0, weights = 0.0, a = 0.0, b = 0.0, c = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
          sum += peak.wWG[i] * pattern::pvmix(tt, peak.phi2[i], eta, k.gam, a, b, c);
          weights += peak.wWG[i];
        }
        const double want = sum / weights, got = pattern::fcjasym_value(peak, eta, tt);
        top = std::max(top, want);
        worst = std::max(worst, std::abs(got - want));
      }
      EXPECT_LE(worst, 1e-13 * top) << k.ttp << " " << k.gam << " eta " << eta;
    }
  }
}

// A peak's set-up, made once, gives every point the bits of the direct evaluation, with
// all five derivatives, and the value alone (without the derivative sums) the same bits
// as the value with them; a cache entry follows its peak when the peak moves or rs, rd
// change, and a released entry's room serves another reflection.
TEST(Fcjasym, PeakSetUpGivesTheDirectBitsAtEveryPoint) {
  struct Peak {
    double ttp, rs, rd;
  };
  const Peak peaks[] = {{15.0, 0.015, 0.025}, {25.0, 0.03, 0.01}, {12.0, 0.0, 0.02}, {140.0, 0.02, 0.03},
                        {3.0, 0.04, 0.04},    {60.0, 0.0, 0.0}};
  auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  pattern::PeakCache cache;
  int compared = 0;
  for (int round = 0; round < 2; ++round) {
    for (int k = 1; k <= 6; ++k) {
      Peak p = peaks[k - 1];
      if (round == 1) p.rd *= 1.5;  // the same entry, a new rd
      if (round == 1 && k == 2) p.ttp += 0.01;
      pattern::AxialPeak& peak = cache.of(k);
      for (const double off : {-0.6, -0.2, -0.03, 0.0, 0.04, 0.3}) {
        for (const auto& [eta, gam] : {std::pair{0.35, 0.12}, std::pair{0.8, 0.05}}) {
          pattern::axial_peak(p.rs, p.rd, p.ttp, gam, peak);
          const pattern::AsymProfile a = fcjasym(eta, gam, p.rs, p.rd, p.ttp + off, p.ttp, 1);
          const pattern::AsymProfile b = pattern::fcjasym_at(cache.of(k), eta, p.ttp + off);
          const double value = pattern::fcjasym_value(cache.of(k), eta, p.ttp + off);
          const bool equal = same(a.P, b.P) && same(value, b.P) && same(a.DPDTP, b.DPDTP) &&
                             same(a.DPDGAM, b.DPDGAM) && same(a.DPDETA, b.DPDETA) && same(a.DPDRS, b.DPDRS) &&
                             same(a.DPDRD, b.DPDRD);
          EXPECT_TRUE(equal) << "peak " << k << " round " << round << " at " << off;
          ++compared;
        }
      }
    }
    for (int k = 1; k <= 6; k += 2) cache.release(k);
  }
  EXPECT_EQ(compared, 2 * 6 * 6 * 2);
  // Released room taken by new entries: each still the set-up of its own peak.
  pattern::AxialPeak& other = cache.of(7);
  pattern::axial_peak(0.01, 0.02, 33.0, 0.1, other);
  EXPECT_EQ(fcjasym(0.5, 0.1, 0.01, 0.02, 33.1, 33.0, 1).P, pattern::fcjasym_at(cache.of(7), 0.5, 33.1).P);
  EXPECT_EQ(cache.of(7).TTP, 33.0);
  EXPECT_EQ(cache.of(2).TTP, 25.01);
}

// The room reserve_axial_peak takes holds the set-up make_axial_peak then makes, every
// column in place, and that of a narrower peak (more nodes) made next: no column moves.
// The symmetric profile takes none.
TEST(Fcjasym, ReservedRoomHoldsTheSetUp) {
  struct Peak {
    double ttp, gam, rs, rd;
  };
  for (const Peak k : {Peak{5.0, 0.02, 0.05, 0.05}, Peak{30.0, 0.1, 0.018, 0.015}, Peak{150.0, 0.5, 0.0, 0.03}}) {
    pattern::AxialPeak peak;
    pattern::reserve_axial_peak(k.rs, k.rd, k.ttp, k.gam, peak);
    const std::vector<double>* columns[] = {&peak.phi2, &peak.wWG,     &peak.wS,      &peak.wD,
                                            &peak.wT,   &peak.wWGdphT, &peak.wWGddS, &peak.wWGddD};
    std::vector<const double*> at;
    for (const auto* c : columns) {
      ASSERT_GT(c->capacity(), 0u) << k.ttp;
      at.push_back(c->data());
    }
    EXPECT_FALSE(peak.ready);
    for (const double gam : {k.gam, 0.8 * k.gam}) {
      pattern::make_axial_peak(k.rs, k.rd, k.ttp, gam, peak);
      ASSERT_GE(peak.phi2.size(), static_cast<std::size_t>(peak.count)) << k.ttp;
      for (std::size_t c = 0; c < at.size(); ++c) EXPECT_EQ(columns[c]->data(), at[c]) << k.ttp << " " << gam << " " << c;
    }
  }
  pattern::AxialPeak none;
  pattern::reserve_axial_peak(0.0, 0.0, 30.0, 0.1, none);
  EXPECT_EQ(none.phi2.capacity(), 0u);
}

// The converged reference itself, against an adaptive quadrature of the weight function
// written independently (tools/gen_pattern_fixtures.py, relative error 1e-10): they
// differ by the program's constants, held to seven or eight digits (57.29578 degrees
// per radian, 1.6651092 for 2 sqrt(ln 2)), a few 1e-7 of the peak.
TEST(AxialReference, ConvergedIntegralAgreesWithTheFixtureOfAnAdaptiveQuadrature) {
  int rows = 0;
  double worst = 0.0, top = 0.0;
  for (const auto& line : pattern_test::fixture_lines("fcj_profiles.txt")) {
    const std::vector<double> t = pattern_test::numbers(line);  // 2t' gam eta rs rd 2t P
    ASSERT_EQ(t.size(), 7u);
    const test_support::AxialReference ref(t[3], t[4], t[0], t[1], test_support::AxialReference::Rule::kConverged);
    std::array<double, 5> d{};
    worst = std::max(worst, std::abs(ref.at(t[2], t[1], t[5], d) - t[6]));
    top = std::max(top, t[6]);
    ++rows;
  }
  EXPECT_EQ(rows, 305);
  EXPECT_LT(worst, 1e-6 * top);
}

// Every value and derivative of the profile within 1e-5 of the peak's maximum, against
// the converged integral: peaks from 5 to 160 degrees, narrow (FWHM 0.02 degree) and
// broad (0.5 degree), source and detector widths from none to 0.05 of the distance (one
// of them zero, equal, either larger), at points from the far tail on the side of the
// asymmetry through the peak to the other side. A derivative is held to 1e-5 of the
// largest of its kind over the peak, or of the peak's maximum (per unit of rs, rd,
// degree) where that is larger: at 90 degrees the derivatives by rs and rd all but
// vanish, and 1e-5 of their largest would ask for rounding-level agreement.
TEST(Fcjasym, ValuesAndDerivativesWithinTheStatedAccuracyOfTheConvergedIntegral) {
  struct Widths {
    double rs, rd;
  };
  const Widths widths[] = {{0.0, 0.03}, {0.03, 0.0}, {0.02, 0.02}, {0.005, 0.03}, {0.05, 0.01}, {0.05, 0.05}};
  const char* names[] = {"value", "d/d2theta", "d/dgamma", "d/deta", "d/drs", "d/drd"};
  double worstOfAll = 0.0;
  for (const double ttp : {5.0, 10.0, 20.0, 45.0, 90.0, 135.0, 160.0}) {
    for (const double gam : {0.02, 0.5}) {
      for (const Widths w : widths) {
        const double eta = 0.4;
        const test_support::AxialReference ref(w.rs, w.rd, ttp, gam, test_support::AxialReference::Rule::kConverged);
        // The asymmetry's extent: from the smallest contributing angle to the peak.
        const double cosP = std::cos(ttp / 57.29578);
        const double B = cosP * std::sqrt((w.rs + w.rd) * (w.rs + w.rd) + 1.0);
        const double tmin = std::abs(B) <= 1.0 ? std::acos(B) * 57.29578 : (B > 0 ? 0.0 : 180.0);
        const double lo = std::min(tmin, ttp) - 10.0 * gam, hi = std::max(tmin, ttp) + 10.0 * gam;
        std::array<std::vector<double>, 6> got, want;
        for (int i = 0; i <= 400; ++i) {
          const double tt = lo + (hi - lo) * i / 400.0;
          std::array<double, 5> r{};
          const pattern::AsymProfile a = fcjasym(eta, gam, w.rs, w.rd, tt, ttp, 1);
          const std::array<double, 5> p{a.DPDTP, a.DPDGAM, a.DPDETA, a.DPDRS, a.DPDRD};
          want[0].push_back(ref.at(eta, gam, tt, r));
          got[0].push_back(a.P);
          for (int j = 0; j < 5; ++j) {
            want[static_cast<std::size_t>(j + 1)].push_back(r[static_cast<std::size_t>(j)]);
            got[static_cast<std::size_t>(j + 1)].push_back(p[static_cast<std::size_t>(j)]);
          }
        }
        double peak = 0.0;
        for (const double v : want[0]) peak = std::max(peak, v);
        for (std::size_t q = 0; q < 6; ++q) {
          double top = peak, worst = 0.0;
          for (std::size_t i = 0; i < want[q].size(); ++i) {
            top = std::max(top, std::abs(want[q][i]));
            worst = std::max(worst, std::abs(got[q][i] - want[q][i]));
          }
          EXPECT_LE(worst, 1e-5 * top) << names[q] << " at " << ttp << " FWHM " << gam << " rs " << w.rs << " rd "
                                       << w.rd;
          worstOfAll = std::max(worstOfAll, worst / top);
        }
      }
    }
  }
  RecordProperty("worst_relative_error", std::to_string(worstOfAll));
  std::printf("worst error / largest value of its kind: %.3g\n", worstOfAll);
}

}  // namespace
