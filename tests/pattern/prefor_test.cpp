// The preferred-orientation factor against its closed forms: March-Dollase
// P = ((1 - c2)/r + r2 c2)^(-3/2) with the cosine c computed from the cell by hand,
// the exponential functions of the angle to the vector (NPROR 1) or to its normal
// plane (NPROR 2); derivatives against central differences; the average over the
// distinct equivalent index triples.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "pattern/model.hpp"
#include "shared/jobend.hpp"
#include "crystal/metric.hpp"
#include "pattern/prefor.hpp"
#include "pattern/reflcols.hpp"
#include "shared/model.hpp"
#include "shared/params.hpp"
#include "shared/phases.hpp"
#include "shared/reflections.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using Triple = std::array<int, 3>;
constexpr double kA = 4.0, kC = 6.0;  // tetragonal cell, angstroms

// Phase 1, tetragonal a = 4, c = 6, with the given operations (rotation rows) and
// preferred-orientation set-up, in a job of its own (a test may build several in turn:
// each is used before the next is built); reflection 1 is the current one.
struct Texture {
  std::vector<double> A = std::vector<double>(shared::kMaxPar + 1, 0.0);

  Texture(int npror, const Triple& vec, int lsum, std::vector<std::array<std::array<int, 3>, 3>> ops = {}) {
    test_support::renew_job();
    tm().param_index().KPHBEG[1] = 21;
    auto& ph = tm().phases()[1];
    ph.NPROR = npror;
    ph.IPOV = vec;
    ph.LSUM = lsum;
    if (ops.empty()) ops.push_back({{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}});
    ph.NS = static_cast<int>(ops.size());
    for (std::size_t i = 0; i < ops.size(); ++i) ph.ops[i + 1].IROT = ops[i];
    auto& G = tm().metric().GREC[1];
    G = {1 / (kA * kA), 1 / (kA * kA), 1 / (kC * kC), 0, 0, 0};
    tm().phase_refresh().POVSQ[1] =
        vec[0] * vec[0] * G[0] + vec[1] * vec[1] * G[1] + vec[2] * vec[2] * G[2];
  }
  void params(double p1, double p2) {
    A[21 + 15] = p1;
    A[21 + 16] = p2;
  }
  void reflection(const Triple& h) {
    auto& R = tm().reflections();
    R.NREFL = 1;
    R.IH[1] = h[0];
    R.IK[1] = h[1];
    R.IL[1] = h[2];
    R.IPHASE[1] = 1;
    R.DSPAC[1] = 1.0 / len(h);
  }
  static double len(const Triple& h) {
    return std::sqrt((h[0] * h[0] + h[1] * h[1]) / (kA * kA) + h[2] * h[2] / (kC * kC));
  }
  // Cosine of the angle between two reciprocal vectors of the orthogonal cell.
  static double cosine(const Triple& h, const Triple& v) {
    const double dot = (h[0] * v[0] + h[1] * v[1]) / (kA * kA) + h[2] * v[2] / (kC * kC);
    return dot / (len(h) * len(v));
  }
  double pof() {
    pattern::prefor(tm(), 1, A);
    return tm().reflcols().POF[1];
  }
};

double march_dollase(double r, double c) { return std::pow(r * r * c * c + (1 - c * c) / r, -1.5); }

TEST(PreforMarchDollase, ClosedFormAndDerivative) {
  const std::vector<Triple> refl{{0, 0, 2}, {1, 0, 0}, {1, 1, 1}, {2, 1, 3}, {-1, 2, -2}, {3, 0, 1}};
  for (const Triple& vec : {Triple{0, 0, 1}, Triple{1, 1, 0}, Triple{1, 0, 2}}) {
    for (double r : {0.55, 1.0, 1.35}) {
      for (const auto& h : refl) {
        SCOPED_TRACE(::testing::Message() << "vec " << vec[0] << vec[1] << vec[2] << " r " << r << " h " << h[0]
                                          << h[1] << h[2]);
        Texture t(3, vec, 0);
        t.reflection(h);
        const double c = Texture::cosine(h, vec);
        EXPECT_NEAR(pattern::hgh(tm(), 1, 1, h[0], h[1], h[2]), c, 1e-14);
        t.params(r, 0.0);
        const double P = t.pof();
        const double dP = tm().reflcols().DPOF1[1];
        EXPECT_NEAR(P, march_dollase(r, c), 1e-12 * P);
        const double e = 1e-6;
        t.params(r + e, 0.0);
        const double Pp = t.pof();
        t.params(r - e, 0.0);
        const double Pm = t.pof();
        EXPECT_NEAR(dP, (Pp - Pm) / (2 * e), 1e-6 * (std::abs(dP) + 1));
        if (r == 1.0) {
          EXPECT_NEAR(P, 1.0, 1e-14);
          EXPECT_NEAR(dP, -1.5 * (3 * c * c - 1), 1e-12);
        }
      }
    }
  }
}

TEST(PreforMarchDollase, NonPositiveParameterStopsTheJob) {
  for (double r : {0.0, -0.2}) {
    Texture t(3, {0, 0, 1}, 0);
    t.reflection({1, 0, 1});
    t.params(r, 0.0);
    std::ostringstream out;
    tm().set_listing(&out);
    EXPECT_NE(test_support::stop_status(tm(), [&] { pattern::prefor(tm(), 1, t.A); }), -1);
    tm().set_listing(nullptr);
    EXPECT_NE(out.str().find("March-Dollase parameter r of phase 1 is not positive:"), std::string::npos) << out.str();
  }
}

// P = p1 + (1 - p1) exp(-p2 alpha2), alpha the angle to the vector folded into
// [0, pi/2] (NPROR 1) or its complement (NPROR 2).
TEST(PreforExponential, ClosedFormFoldingAndDerivatives) {
  const double p1 = 0.3, p2 = 0.8;
  for (int npror : {1, 2}) {
    for (const Triple& h : {Triple{1, 0, 0}, Triple{0, 0, 2}, Triple{0, 0, -3}, Triple{1, 1, 1}, Triple{2, -1, -3}}) {
      SCOPED_TRACE(::testing::Message() << "NPROR " << npror << " h " << h[0] << h[1] << h[2]);
      Texture t(npror, {0, 0, 1}, 0);
      t.reflection(h);
      t.params(p1, p2);
      double alpha = std::acos(std::min(1.0, std::abs(Texture::cosine(h, {0, 0, 1}))));
      if (npror == 2) alpha = std::numbers::pi / 2 - alpha;
      const double P = t.pof();
      EXPECT_NEAR(P, p1 + (1 - p1) * std::exp(-p2 * alpha * alpha), 1e-12);
      const double d1 = tm().reflcols().DPOF1[1], d2 = tm().reflcols().DPOF2[1];
      const double e = 1e-6;
      t.params(p1 + e, p2);
      const double P1p = t.pof();
      t.params(p1 - e, p2);
      const double P1m = t.pof();
      t.params(p1, p2 + e);
      const double P2p = t.pof();
      t.params(p1, p2 - e);
      const double P2m = t.pof();
      EXPECT_NEAR(d1, (P1p - P1m) / (2 * e), 1e-8);
      EXPECT_NEAR(d2, (P2p - P2m) / (2 * e), 1e-8);
    }
  }
  // A reflection normal to the vector: alpha = pi/2 for NPROR 1, 0 (P = 1) for NPROR 2.
  Texture t1(1, {0, 0, 1}, 0);
  t1.reflection({2, 0, 0});
  t1.params(p1, p2);
  EXPECT_NEAR(t1.pof(), p1 + (1 - p1) * std::exp(-p2 * std::pow(std::numbers::pi / 2, 2)), 1e-12);
  Texture t2(2, {0, 0, 1}, 0);
  t2.reflection({2, 0, 0});
  t2.params(p1, p2);
  EXPECT_NEAR(t2.pof(), 1.0, 1e-12);
}

// A reflection parallel to the vector whose computed cosine may round past 1: the
// angle is 0, never a failed arccos.
TEST(PreforExponential, ParallelReflectionGivesZeroAngle) {
  for (const Triple& vec : {Triple{1, 1, 1}, Triple{1, 2, 3}, Triple{3, 3, 1}}) {
    for (int m : {1, 2, 3, -5}) {
      Texture t(1, vec, 0);
      t.reflection({m * vec[0], m * vec[1], m * vec[2]});
      t.params(0.4, 2.0);
      const double P = t.pof();
      EXPECT_TRUE(std::isfinite(P));
      EXPECT_NEAR(P, 1.0, 1e-6);
    }
  }
}

TEST(PreforNone, FactorOneAndDerivativesKept) {
  Texture t(0, {0, 0, 1}, 0);
  t.reflection({1, 1, 1});
  tm().reflcols().DPOF1[1] = 5.0;
  tm().reflcols().DPOF2[1] = 6.0;
  EXPECT_EQ(t.pof(), 1.0);
  EXPECT_EQ(tm().reflcols().DPOF1[1], 5.0);
  EXPECT_EQ(tm().reflcols().DPOF2[1], 6.0);
}

// LSUM 1: the mean over the distinct index triples that the rotations give. With the
// 4-fold about c (x,y,z; -y,x,z; -x,-y,z; y,-x,z) and the vector (1 0 0), the
// reflection 1 0 1 has four distinct equivalents; 0 0 l one (the same as LSUM 0);
// with the inversion added both h and -h count.
TEST(PreforAverage, MeanOverDistinctEquivalents) {
  using Rot = std::array<std::array<int, 3>, 3>;
  const Rot e{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, r4{{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}},
      r2{{{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}}, r43{{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}},
      inv{{{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};
  const double r = 0.7;
  {
    Texture t(3, {1, 0, 0}, 1, {e, r4, r2, r43});
    t.reflection({1, 0, 1});
    t.params(r, 0.0);
    const double mean = (march_dollase(r, Texture::cosine({1, 0, 1}, {1, 0, 0})) * 2 +
                         march_dollase(r, Texture::cosine({0, 1, 1}, {1, 0, 0})) * 2) /
                        4;
    EXPECT_NEAR(t.pof(), mean, 1e-12);
  }
  {
    // 2 0 0 under the same rotations: 2 0 0, 0 2 0, -2 0 0, 0 -2 0.
    Texture t(1, {1, 0, 0}, 1, {e, r4, r2, r43});
    t.reflection({2, 0, 0});
    t.params(0.2, 1.5);
    const double mean = (1.0 + 1.0 + 2 * (0.2 + 0.8 * std::exp(-1.5 * std::pow(std::numbers::pi / 2, 2)))) / 4;
    EXPECT_NEAR(t.pof(), mean, 1e-12);
  }
  for (const Triple& h : {Triple{0, 0, 2}, Triple{0, 0, 3}}) {
    Texture a(3, {1, 0, 1}, 1, {e, r4, r2, r43});
    a.reflection(h);
    a.params(r, 0.0);
    const double averaged = a.pof();
    Texture b(3, {1, 0, 1}, 0, {e, r4, r2, r43});
    b.reflection(h);
    b.params(r, 0.0);
    EXPECT_NEAR(averaged, b.pof(), 1e-14);
  }
  {
    // A repeated triple counts once: the rotations e, e, 4 give 1 0 1 and 0 1 1, so
    // the mean is over two triples, not (2 P(1 0 1) + P(0 1 1)) / 3.
    Texture t(3, {1, 0, 0}, 1, {e, e, r4});
    t.reflection({1, 0, 1});
    t.params(r, 0.0);
    const double mean =
        (march_dollase(r, Texture::cosine({1, 0, 1}, {1, 0, 0})) + march_dollase(r, Texture::cosine({0, 1, 1}, {1, 0, 0}))) / 2;
    EXPECT_NEAR(t.pof(), mean, 1e-12);
  }
  {
    // The inversion gives -h, a distinct triple with the same factor: N = 2.
    Texture t(1, {1, 1, 1}, 1, {e, inv});
    t.reflection({1, 2, 0});
    t.params(0.3, 0.9);
    const double P = t.pof();
    Texture s(1, {1, 1, 1}, 0);
    s.reflection({1, 2, 0});
    s.params(0.3, 0.9);
    EXPECT_NEAR(P, s.pof(), 1e-14);
  }
}

}  // namespace
