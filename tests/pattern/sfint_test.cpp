// The structure factor of one reflection against hand calculations: rock salt
// (F = 4 (f1 +- f2) with the displacement factors) in its centred, centrosymmetric
// description and as eight explicit atoms; a polar structure with anomalous dispersion
// against the complex sum over the atoms of the cell (Friedel's law broken); special
// positions counted once; the maximum-entropy replacement; the magnetic part.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <sstream>
#include <algorithm>
#include <string>
#include <vector>

#include "pattern/model.hpp"
#include "shared/jobend.hpp"
#include "crystal/metric.hpp"
#include "crystal/scatf.hpp"
#include "crystal/sites.hpp"
#include "crystal/sitsym.hpp"
#include "pattern/memfile.hpp"
#include "pattern/reflcols.hpp"
#include "pattern/sfint.hpp"
#include "shared/controls.hpp"
#include "shared/model.hpp"
#include "shared/params.hpp"
#include "shared/phases.hpp"
#include "shared/reflections.hpp"
#include "shared/species.hpp"
#include "shared/vec1.hpp"
#include "tests/pattern/fixture_lines.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using shared::ix;

using Triple = std::array<int, 3>;
using Vec = std::array<double, 3>;
using cplx = std::complex<double>;

constexpr double kTwoPi = 2.0 * std::numbers::pi;

struct Op {
  std::array<std::array<int, 3>, 3> R;
  Vec t;
};

// One phase (phase 1) with its operations, sites and species, in a job of its own (a
// test may build one per case); reflections are added one at a time with their
// equivalent indices and phase shifts formed from the operations (h' = h R, shift = h.t).
class Structure {
 public:
  explicit Structure(std::vector<Op> ops, int ncentr, double cenfac, int isfmod, int laueg = 5) {
    test_support::renew_job();
    tm().controls().NPHASE = 1;
    tm().controls().NBEAM = 1;
    tm().reflections().hold(4000);  // entries the tests fill by hand
    tm().param_index().KPHBEG[1] = 21;
    A.assign(shared::kMaxPar + 1, 0.0);
    auto& ph = tm().phases()[1];
    ph.NS = static_cast<int>(ops.size());
    ph.NCENTR = ncentr;
    ph.CENFAC = cenfac;
    ph.LAUEG = laueg;
    for (std::size_t i = 0; i < ops.size(); ++i) {
      ph.ops[i + 1].IROT = ops[i].R;
      ph.ops[i + 1].TRANS = ops[i].t;
    }
    tm().sites().ISFMOD[1] = isfmod;
    next_ = 21 + tm().param_index().KSITE;
  }

  // Adds a site of species t: occupancy, coordinates, then `extra` parameters
  // (B, or six betas, and the moment of a magnetic species).
  void site(int t, double g, const Vec& x, const std::vector<double>& extra, int idisp) {
    auto& st = tm().sites();
    const int s = ++st.NSITE[1];
    st.ISPEC[1][ix(s)] = t;
    st.IDISP[1][ix(s)] = idisp;
    const int n = 4 + static_cast<int>(extra.size());
    st.NPSITE[1][ix(s)] = n;
    A[ix(next_)] = g;
    for (std::size_t j = 0; j < 3; ++j) A[static_cast<std::size_t>(next_ + 1) + j] = x[j];
    for (std::size_t j = 0; j < extra.size(); ++j) A[static_cast<std::size_t>(next_ + 4) + j] = extra[j];
    next_ += n;
  }
  int after_last_site() const { return next_; }

  // Site symmetry from the coordinates, as at start-up.
  void symmetry() { crystal::sitsym(tm(), A); }

  // Reflection entry k with (sin theta / lambda)**2 = s2.
  void reflection(int k, const Triple& h, double s2, double d = 0.0) {
    auto& R = tm().reflections();
    const auto uk = static_cast<std::size_t>(k);
    R.NREFL = std::max(R.NREFL, k);
    R.IH[uk] = h[0];
    R.IK[uk] = h[1];
    R.IL[uk] = h[2];
    R.IPHASE[uk] = 1;
    R.SINTL2[uk] = s2;
    R.DSPAC[uk] = d > 0.0 ? d : 0.5 / std::sqrt(s2);
    const auto& ph = tm().phases()[1];
    for (int i = 1; i <= ph.NS; ++i) {
      const auto& op = ph.ops[static_cast<std::size_t>(i)];
      R.IHEQ[uk][static_cast<std::size_t>(i)] = h[0] * op.IROT[0][0] + h[1] * op.IROT[1][0] + h[2] * op.IROT[2][0];
      R.IKEQ[uk][static_cast<std::size_t>(i)] = h[0] * op.IROT[0][1] + h[1] * op.IROT[1][1] + h[2] * op.IROT[2][1];
      R.ILEQ[uk][static_cast<std::size_t>(i)] = h[0] * op.IROT[0][2] + h[1] * op.IROT[1][2] + h[2] * op.IROT[2][2];
      R.PHSHFT[uk][static_cast<std::size_t>(i)] = h[0] * op.TRANS[0] + h[1] * op.TRANS[1] + h[2] * op.TRANS[2];
    }
  }

  std::vector<double> A;

 private:
  int next_ = 0;
};

// Species t at reflection k: f (with f'), f0, and f''.
void species_at(int t, int k, double f, double f0, double f2) {
  tm().scattering_factors().FATOM(t, k) = f;
  tm().scattering_factors().FZERO(t, k) = f0;
  tm().species().DELTF2[ix(t)] = f2;
}

// The 24 rotations of the cubic group 432: signed permutation matrices of determinant 1.
std::vector<Op> rotations432() {
  std::vector<Op> ops;
  const std::array<std::array<int, 3>, 6> perms{{{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {2, 1, 0}, {1, 0, 2}}};
  for (std::size_t pi = 0; pi < perms.size(); ++pi) {
    const int parity = pi < 3 ? 1 : -1;
    for (int signs = 0; signs < 8; ++signs) {
      const int sx = signs & 1 ? -1 : 1, sy = signs & 2 ? -1 : 1, sz = signs & 4 ? -1 : 1;
      if (sx * sy * sz * parity != 1) continue;
      Op op{};
      const std::array<int, 3> sg{sx, sy, sz};
      for (std::size_t r = 0; r < 3; ++r) op.R[r][static_cast<std::size_t>(perms[pi][r])] = sg[r];
      ops.push_back(op);
    }
  }
  return ops;
}

Op identity() { return Op{{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {0, 0, 0}}; }

const pattern::ReflColumns& C() { return tm().reflcols(); }

// Rock salt: cation at 0,0,0 and anion at 1/2,1/2,1/2, cubic a = 5.64 A. For the
// allowed reflections (all even or all odd) F = 4 (f1 T1 +- f2 T2), + when h+k+l is
// even; the imaginary part is 4 (f1'' T1 +- f2'' T2).
struct RockSaltCase {
  Triple h;
};
// Its indices stand for the case in the test's name.
void PrintTo(const RockSaltCase& c, std::ostream* os) { *os << c.h[0] << " " << c.h[1] << " " << c.h[2]; }

class RockSalt : public ::testing::TestWithParam<RockSaltCase> {
 protected:
  static constexpr double kA = 5.64;
  static double s2(const Triple& h) { return (h[0] * h[0] + h[1] * h[1] + h[2] * h[2]) / (4.0 * kA * kA); }
  // Made-up scattering factors falling with angle, different per reflection.
  static void scattering(int k, const Triple& h) {
    const double q = s2(h);
    species_at(1, k, 10.0 - 20.0 * q, 9.8 - 20.0 * q, 0.12);
    species_at(2, k, 17.0 - 30.0 * q, 16.7 - 30.0 * q, 0.70);
  }
  struct Hand {
    double re, im, re0;
  };
  static Hand hand(const Triple& h, double T1, double T2) {
    const double sign = (h[0] + h[1] + h[2]) % 2 == 0 ? 1.0 : -1.0;
    const double q = s2(h);
    return {4.0 * ((10.0 - 20.0 * q) * T1 + sign * (17.0 - 30.0 * q) * T2), 4.0 * (0.12 * T1 + sign * 0.70 * T2),
            4.0 * ((9.8 - 20.0 * q) * T1 + sign * (16.7 - 30.0 * q) * T2)};
  }
};

// Fm-3m as the database stores it: the 24 rotations, centring and inversion left to
// CENFAC = 8; both sites are special positions (one distinct position, inversion adds
// nothing, so the cosine sum is halved). Individual B (mode 2).
TEST_P(RockSalt, CentredCentrosymmetricDescriptionWithIndividualB) {
  const Triple h = GetParam().h;
  Structure x(rotations432(), 1, 8.0, 2, 14);
  tm().phases()[1].ICOND[7] = 7;
  x.site(1, 1.0, {0, 0, 0}, {0.6}, 1);
  x.site(2, 1.0, {0.5, 0.5, 0.5}, {0.9}, 1);
  x.symmetry();
  ASSERT_EQ(crystal::site_multiplicity(tm(), 1, 1), 4);
  ASSERT_EQ(crystal::site_multiplicity(tm(), 1, 2), 4);
  x.reflection(1, h, s2(h));
  scattering(1, h);
  tm().reflcols().TFAC2[1] = -7.0;
  pattern::sfcalc(tm(), x.A, 1);
  const auto e = hand(h, std::exp(-0.6 * s2(h)), std::exp(-0.9 * s2(h)));
  EXPECT_NEAR(C().FCR[1], e.re, 1e-10);
  EXPECT_NEAR(C().FCI[1], e.im, 1e-10);
  EXPECT_NEAR(C().FSFF[1], e.re * e.re + e.im * e.im, 1e-8);
  EXPECT_NEAR(tm().read_reflections().FCR0[1], e.re0, 1e-10);
  EXPECT_EQ(tm().read_reflections().FCI0[1], 0.0);
  EXPECT_EQ(C().TFAC2[1], -7.0) << "individual displacement modes leave TFAC2 alone";
  EXPECT_EQ(C().FMR[1], 0.0);
  EXPECT_EQ(C().FMI[1], 0.0);
}

// The same crystal (MgO-like) with the overall Q only (mode 4): F = 4 (f1 +- f2) T0.
TEST_P(RockSalt, OverallDisplacementFactorAndTfac2) {
  const Triple h = GetParam().h;
  Structure x(rotations432(), 1, 8.0, 4, 14);
  tm().phases()[1].ICOND[7] = 7;
  x.A[21 + 23] = 0.45;  // Q
  x.site(1, 1.0, {0, 0, 0}, {}, 0);
  x.site(2, 1.0, {0.5, 0.5, 0.5}, {}, 0);
  x.symmetry();
  x.reflection(1, h, s2(h));
  scattering(1, h);
  pattern::sfcalc(tm(), x.A, 1);
  const double T0 = std::exp(-0.45 * s2(h));
  const auto e = hand(h, T0, T0);
  EXPECT_NEAR(C().FCR[1], e.re, 1e-10);
  EXPECT_NEAR(C().FCI[1], e.im, 1e-10);
  EXPECT_NEAR(C().TFAC2[1], T0 * T0, 1e-14);
}

// Eight explicit atoms in P1 (no symmetry, no centring, acentric sums): the same hand
// values, and the sine sums vanish because the arrangement is centrosymmetric.
TEST_P(RockSalt, EightAtomsInP1) {
  const Triple h = GetParam().h;
  Structure x({identity()}, 0, 1.0, 1, 1);
  const std::array<Vec, 4> fcc{{{0, 0, 0}, {0, 0.5, 0.5}, {0.5, 0, 0.5}, {0.5, 0.5, 0}}};
  for (const auto& v : fcc) x.site(1, 1.0, v, {0.6}, 1);
  for (const auto& v : fcc) x.site(2, 1.0, {v[0] + 0.5, v[1] + 0.5, v[2] + 0.5}, {0.9}, 1);
  x.symmetry();
  x.reflection(1, h, s2(h));
  scattering(1, h);
  pattern::sfcalc(tm(), x.A, 1);
  const auto e = hand(h, std::exp(-0.6 * s2(h)), std::exp(-0.9 * s2(h)));
  EXPECT_NEAR(C().FCR[1], e.re, 1e-10);
  EXPECT_NEAR(C().FCI[1], e.im, 1e-10);
  EXPECT_NEAR(tm().read_reflections().FCI0[1], 0.0, 1e-10);
}

INSTANTIATE_TEST_SUITE_P(AllowedReflections, RockSalt,
                         ::testing::Values(RockSaltCase{{1, 1, 1}}, RockSaltCase{{2, 0, 0}}, RockSaltCase{{2, 2, 0}},
                                           RockSaltCase{{3, 1, 1}}, RockSaltCase{{2, 2, 2}}, RockSaltCase{{3, 3, 1}},
                                           RockSaltCase{{-4, 2, 0}}, RockSaltCase{{5, 1, -3}}));

// A polar structure (P2_1: x,y,z and -x,y+1/2,-z) with two general sites and anomalous
// dispersion, against the complex sum over the four atoms of the cell:
// F = sum (f + i f'') T exp(2 pi i h.r). Bijvoet mates differ in |F|**2; without f''
// they agree; the parts without dispersion are the sums with f0.
TEST(SfcalcPolar, DispersionBreaksFriedelsLaw) {
  const std::vector<Op> ops{identity(), Op{{{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}}, {0, 0.5, 0}}};
  struct Atom {
    int t;
    double g;
    Vec x;
    double B;
  };
  const std::vector<Atom> atoms{{1, 1.0, {0.11, 0.23, 0.37}, 0.5}, {2, 0.8, {0.41, 0.07, 0.82}, 1.1}};
  const std::array<double, 3> f{26.0, 8.0, 0.0}, f0{25.6, 7.95, 0.0}, f2{3.2, 0.03, 0.0};

  auto hand = [&](const Triple& h, double s2, bool dispersion) {
    cplx F = 0.0;
    for (const auto& a : atoms) {
      const auto t = static_cast<std::size_t>(a.t - 1);
      const double T = a.g * std::exp(-a.B * s2);
      for (const auto& op : ops) {
        double ph = 0.0;
        for (std::size_t j = 0; j < 3; ++j) {
          double r = op.t[j];
          for (std::size_t m = 0; m < 3; ++m) r += op.R[j][m] * a.x[m];
          ph += h[j] * r;
        }
        F += T * cplx(dispersion ? f[t] : f0[t], dispersion ? f2[t] : 0.0) * std::exp(cplx(0.0, kTwoPi * ph));
      }
    }
    return F;
  };

  for (const Triple& h : {Triple{1, 2, 3}, Triple{2, 2, -1}, Triple{0, 3, 2}, Triple{3, 1, 4}}) {
    SCOPED_TRACE(std::to_string(h[0]) + " " + std::to_string(h[1]) + " " + std::to_string(h[2]));
    Structure x(ops, 0, 1.0, 1, 3);
    for (const auto& a : atoms) x.site(a.t, a.g, a.x, {a.B}, 1);
    x.symmetry();
    const double s2 = 0.0123 * (h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
    const Triple mh{-h[0], -h[1], -h[2]};
    x.reflection(1, h, s2);
    x.reflection(2, mh, s2);
    for (int k = 1; k <= 2; ++k)
      for (int t = 1; t <= 2; ++t)
        species_at(t, k, f[static_cast<std::size_t>(t - 1)], f0[static_cast<std::size_t>(t - 1)],
                   f2[static_cast<std::size_t>(t - 1)]);
    auto compute = [&] {
      for (int k = 1; k <= 2; ++k) pattern::sfcalc(tm(), x.A, k);
    };
    const cplx Fp = hand(h, s2, true), Fm = hand(mh, s2, true);
    // Merged Friedel mates (no Bijvoet entries): each entry holds the mean intensity.
    compute();
    const double mean = 0.5 * (std::norm(Fp) + std::norm(Fm));
    EXPECT_NEAR(C().FSFF[1], mean, 1e-7);
    EXPECT_NEAR(C().FSFF[2], mean, 1e-7);
    // Bijvoet mates as entries of their own: each its own intensity.
    tm().phases()[1].LPAIR = 1;
    compute();
    EXPECT_NEAR(C().FCR[1], Fp.real(), 1e-9);
    EXPECT_NEAR(C().FCI[1], Fp.imag(), 1e-9);
    EXPECT_NEAR(C().FCR[2], Fm.real(), 1e-9);
    EXPECT_NEAR(C().FCI[2], Fm.imag(), 1e-9);
    EXPECT_NEAR(C().FSFF[1], std::norm(Fp), 1e-7);
    EXPECT_NEAR(C().FSFF[2], std::norm(Fm), 1e-7);
    EXPECT_GT(std::abs(C().FSFF[1] - C().FSFF[2]), 1e-3 * C().FSFF[1]) << "Bijvoet mates must differ";

    const cplx F0 = hand(h, s2, false);
    EXPECT_NEAR(tm().read_reflections().FCR0[1], F0.real(), 1e-9);
    EXPECT_NEAR(tm().read_reflections().FCI0[1], F0.imag(), 1e-9);
    // Friedel's law holds for the parts without dispersion.
    EXPECT_NEAR(tm().read_reflections().FCR0[2], F0.real(), 1e-9);
    EXPECT_NEAR(tm().read_reflections().FCI0[2], -F0.imag(), 1e-9);
  }
}

// An anisotropic site in P1 (no symmetry): T = exp(-(h2 b11 + k2 b22 + l2 b33 +
// 2hk b12 + 2hl b13 + 2kl b23)), with the betas in the order b11 b22 b33 b12 b13 b23.
TEST(SfcalcPolar, AnisotropicDisplacementOrder) {
  Structure x({identity()}, 0, 1.0, 1, 1);
  const std::vector<double> beta{0.010, 0.020, 0.030, 0.004, -0.003, 0.002};
  x.site(1, 0.9, {0.1, 0.2, 0.3}, beta, 6);
  x.symmetry();
  const Triple h{2, -1, 3};
  x.reflection(1, h, 0.05);
  species_at(1, 1, 12.0, 11.5, 1.5);
  pattern::sfcalc(tm(), x.A, 1);
  const double q = 4 * beta[0] + 1 * beta[1] + 9 * beta[2] + 2 * (-2 * beta[3] + 6 * beta[4] - 3 * beta[5]);
  const cplx F = 0.9 * std::exp(-q) * cplx(12.0, 1.5) * std::exp(cplx(0.0, kTwoPi * (0.2 - 0.2 + 0.9)));
  EXPECT_NEAR(C().FCR[1], F.real(), 1e-10);
  EXPECT_NEAR(C().FCI[1], F.imag(), 1e-10);
}

// Special positions: each distinct position of the cell counts once, so a site on a
// symmetry element contributes with its reduced number of atoms at full occupancy.
struct SpecialCase {
  std::string name;
  std::vector<Op> ops;
  int ncentr;
  double cenfac;
  int isfmod;
  Vec x;
  int atoms_in_cell;  // distinct positions of the site in the cell (hand count)
};

TEST(SfcalcSpecialPositions, EachDistinctPositionCountsOnce) {
  const Op two{{{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}}, {0, 0, 0}};
  const std::vector<SpecialCase> cases{
      {"P2 site on the 2-fold axis", {identity(), two}, 0, 1.0, 1, {0.0, 0.3, 0.0}, 1},
      {"P2 general site", {identity(), two}, 0, 1.0, 1, {0.2, 0.3, 0.1}, 2},
      {"P-1 site at the inversion centre", {identity()}, 1, 2.0, 2, {0.0, 0.0, 0.0}, 1},
      {"P-1 site at 1/2,1/2,1/2", {identity()}, 1, 2.0, 2, {0.5, 0.5, 0.5}, 1},
      {"P-1 general site", {identity()}, 1, 2.0, 2, {0.2, 0.3, 0.1}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Structure x(c.ops, c.ncentr, c.cenfac, c.isfmod, 3);
    x.site(1, 0.7, c.x, {0.0}, 1);
    x.symmetry();
    EXPECT_EQ(crystal::site_multiplicity(tm(), 1, 1), c.atoms_in_cell);
    // Distinct positions of the cell, from the operations and, for NCENTR = 1, the
    // inversion (positions equal modulo lattice translations counted once).
    std::vector<Vec> pos;
    auto add = [&](Vec v) {
      for (auto& e : v) e -= std::floor(e + 1e-9);
      for (const auto& q : pos)
        if (std::abs(q[0] - v[0]) < 1e-6 && std::abs(q[1] - v[1]) < 1e-6 && std::abs(q[2] - v[2]) < 1e-6) return;
      pos.push_back(v);
    };
    for (const auto& op : c.ops) {
      Vec r{};
      for (std::size_t j = 0; j < 3; ++j) {
        r[j] = op.t[j];
        for (std::size_t m = 0; m < 3; ++m) r[j] += op.R[j][m] * c.x[m];
      }
      add(r);
      if (c.ncentr == 1) add({-r[0], -r[1], -r[2]});
    }
    ASSERT_EQ(static_cast<int>(pos.size()), c.atoms_in_cell);
    for (const Triple& h : {Triple{1, 0, 0}, Triple{1, 2, 1}, Triple{0, 1, 3}, Triple{2, 1, -2}}) {
      x.reflection(1, h, 0.04);
      species_at(1, 1, 5.0, 5.0, 0.0);
      pattern::sfcalc(tm(), x.A, 1);
      cplx F = 0.0;
      for (const auto& r : pos) F += 0.7 * 5.0 * std::exp(cplx(0.0, kTwoPi * (h[0] * r[0] + h[1] * r[1] + h[2] * r[2])));
      EXPECT_NEAR(C().FCR[1], F.real(), 1e-10) << h[0] << h[1] << h[2];
      EXPECT_NEAR(C().FCI[1], F.imag(), 1e-10) << h[0] << h[1] << h[2];
    }
  }
}

// Pattern fitting on a maximum-entropy density: phase 1 takes A, B of the file;
// neutrons as they are, X-rays with the model's dispersion contribution added.
TEST(SfcalcMaximumEntropy, Phase1TakesTheFileValues) {
  for (int nbeam : {0, 1, 2}) {
    SCOPED_TRACE(nbeam);
    Structure x({identity()}, 0, 1.0, 1, 1);
    tm().controls().NMODE = 2;
    tm().controls().NBEAM = nbeam;
    x.site(1, 1.0, {0.1, 0.2, 0.3}, {0.0}, 1);
    x.symmetry();
    x.reflection(1, {1, 1, 0}, 0.02);
    species_at(1, 1, 6.0, 5.5, 0.8);
    tm().read_reflections().AMEM[1] = 3.25;
    tm().read_reflections().BMEM[1] = -1.5;
    pattern::sfcalc(tm(), x.A, 1);
    const cplx e = std::exp(cplx(0.0, kTwoPi * 0.3));
    const cplx model = cplx(6.0, 0.8) * e, model0 = 5.5 * e;
    const cplx expect = nbeam == 0 ? cplx(3.25, -1.5) : cplx(3.25, -1.5) + model - model0;
    EXPECT_NEAR(C().FCR[1], expect.real(), 1e-12);
    EXPECT_NEAR(C().FCI[1], expect.imag(), 1e-12);
    // The Friedel mate -h: the density's conjugate with the model's dispersion at -h;
    // one entry for both (no centre, no Bijvoet entries) holds the mean intensity.
    const cplx emh = std::conj(e);
    const cplx mate = nbeam == 0 ? std::conj(cplx(3.25, -1.5))
                                 : std::conj(cplx(3.25, -1.5)) + cplx(6.0, 0.8) * emh - 5.5 * emh;
    EXPECT_NEAR(C().FSFF[1], 0.5 * (std::norm(expect) + std::norm(mate)), 1e-11);
  }
}

// Magnetic phases: QSQ by Laue class, the magnetic term added to |F|**2, and the
// refusal of a monoclinic principal axis other than b.
TEST(SfcalcMagnetic, InteractionFactorAndMagneticIntensity) {
  // Tetragonal, moment along c (phi1 = 0): QSQ = 1 - d2 l2 c*2, zero for 0 0 l.
  Structure x({identity()}, 0, 1.0, 1, 6);
  auto m = tm();  // the structure's own job
  auto& sp = tm().species();
  sp.MAGSP[1] = 1;
  tm().sites().MAGPH[1] = 1;
  tm().metric().GREC[1] = {1.0 / 16, 1.0 / 16, 1.0 / 36, 0, 0, 0};
  x.site(1, 1.0, {0.0, 0.0, 0.0}, {0.0, 2.5}, 1);  // B, then the moment
  x.symmetry();
  x.A[ix(x.after_last_site())] = 0.0;  // phi1
  tm().scattering_factors().FMFORM(1, 1) = 0.8;
  species_at(1, 1, 0.95, 0.0, 0.0);  // neutron scattering length
  struct Case {
    Triple h;
    double qsq;
  };
  for (const auto& c : {Case{{0, 0, 2}, 0.0}, Case{{1, 0, 0}, 1.0}, Case{{1, 0, 1}, 1.0 - (1.0 / 36) / (1.0 / 16 + 1.0 / 36)}}) {
    const double s2 = (c.h[0] * c.h[0] + c.h[1] * c.h[1]) / 64.0 + c.h[2] * c.h[2] / 144.0;
    x.reflection(1, c.h, s2);
    pattern::sfcalc(m, x.A, 1);
    EXPECT_NEAR(C().QSQ[1], c.qsq, 1e-12);
    EXPECT_NEAR(C().FMR[1], 2.5 * 0.8, 1e-12);
    EXPECT_NEAR(C().FSFF[1], 0.95 * 0.95 + 2.0 * 2.0 * 7.266087 * c.qsq, 1e-10);
  }
  // Cubic: 2/3 whatever the angles.
  tm().phases()[1].LAUEG = 15;
  x.A[ix(x.after_last_site())] = 0.7;
  x.reflection(1, {1, 2, 3}, 0.1);
  pattern::sfcalc(m, x.A, 1);
  EXPECT_NEAR(C().QSQ[1], 2.0 / 3.0, 1e-15);
  // Orthorhombic with the moment along a: 1 - d2 h2 a*2.
  tm().phases()[1].LAUEG = 5;
  tm().metric().GREC[1] = {1.0 / 9, 1.0 / 16, 1.0 / 25, 0, 0, 0};
  for (std::size_t j = 0; j < 3; ++j)
    x.A[static_cast<std::size_t>(x.after_last_site()) + j] = j == 0 ? 0.0 : std::numbers::pi / 2;
  x.reflection(1, {1, 1, 0}, 0.25 * (1.0 / 9 + 1.0 / 16));
  pattern::sfcalc(m, x.A, 1);
  EXPECT_NEAR(C().QSQ[1], 1.0 - (1.0 / 9) / (1.0 / 9 + 1.0 / 16), 1e-12);

  for (int laueg : {2, 4}) {
    tm().phases()[1].LAUEG = laueg;
    std::ostringstream out;
    tm().set_listing(&out);
    EXPECT_NE(test_support::stop_status(tm(), [&] { pattern::sfcalc(m, x.A, 1); }), -1);
    tm().set_listing(nullptr);
    EXPECT_NE(out.str().find("Use the b-axis as the principal axis in magnetic materials"), std::string::npos);
  }
}

}  // namespace

// Sphalerite ZnS (F -4 3 m, no centre of symmetry) with Cu K-alpha dispersion: one
// entry stands for both Friedel mates and holds the mean of |F(h)|^2 and |F(-h)|^2,
// which cctbx computes by direct summation over the cell (tools/gen_pattern_fixtures.py).
TEST(SfcalcFriedel, SphaleriteMeanIntensityAgainstCctbx) {
  std::vector<Op> ops;
  std::vector<std::vector<double>> refl;
  for (const auto& line : pattern_test::fixture_lines("zns_friedel.txt")) {
    if (line.rfind("op ", 0) != 0) {
      refl.push_back(pattern_test::numbers(line));
      continue;
    }
    const auto v = pattern_test::numbers(line, 1);
    Op op{};
    for (std::size_t i = 0; i < 9; ++i) op.R[i / 3][i % 3] = static_cast<int>(v[i]);
    for (std::size_t i = 0; i < 3; ++i) op.t[i] = v[9 + i];
    ops.push_back(op);
  }
  ASSERT_EQ(ops.size(), 24u);
  ASSERT_GE(refl.size(), 8u);

  Structure x(ops, 0, 4.0, 1, 14);
  tm().phases()[1].ICOND[7] = 7;  // all-face centring: positions a centring apart coincide
  x.site(1, 1.0, {0.0, 0.0, 0.0}, {0.5}, 1);
  x.site(2, 1.0, {0.25, 0.25, 0.25}, {0.6}, 1);
  x.symmetry();
  int k = 0;
  for (const auto& r : refl) {
    ++k;
    const Triple h{static_cast<int>(r[0]), static_cast<int>(r[1]), static_cast<int>(r[2])};
    SCOPED_TRACE(std::to_string(h[0]) + " " + std::to_string(h[1]) + " " + std::to_string(h[2]));
    x.reflection(k, h, r[3]);
    species_at(1, k, r[4] + r[6], r[4], r[7]);
    species_at(2, k, r[5] + r[8], r[5], r[9]);
    pattern::sfcalc(tm(), x.A, k);
    EXPECT_NEAR(C().FSFF[ix(k)], r[12], 1e-6 * r[12]);
  }
  // The mates differ by several per cent: the mean is not either one's intensity.
  EXPECT_GT(std::abs(refl[0][10] - refl[0][11]), 0.01 * refl[0][12]);
}
