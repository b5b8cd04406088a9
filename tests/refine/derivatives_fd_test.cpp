// Every analytic derivative of the calculated pattern against central differences of
// the pattern recomputed through the pattern model: one harness (derivatives_fixture
// .hpp), a table of jobs and the parameters each refines.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "shared/constraints.hpp"
#include "tests/refine/derivatives_fixture.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using fd_test::Check;
using fd_test::Harness;
using fd_test::JobSpec;
using fd_test::kDeg;
using fd_test::p212121;
using fd_test::PhaseSpec;
using fd_test::Route;
using fd_test::SiteSpec;
using shared::ix;

// A step for parameter j: a fraction of its value, or `floor` for a small one.
double step(int j, double rel, double floor) {
  const double a = std::fabs(tm().params().A[ix(j)]);
  return rel * std::max(a, floor);
}

Check chk(int j, const char* name, double rel = 1e-5, double floor = 1e-3, Route r = Route::refresh) {
  return Check{j, step(j, rel, floor), r, name};
}

// Thompson-Cox-Hastings parameters in radians: U V W P X Xe Y Ye and rs rd (or As).
void tch(PhaseSpec& ph, double asym1, double asym2) {
  const double r2 = kDeg * kDeg;
  ph.prof = {0, 0.02 * r2, -0.01 * r2, 0.01 * r2, 0.002 * r2, 0.02 * kDeg, 0.01 * kDeg, 0.03 * kDeg, 0.005 * kDeg,
             asym1, asym2, 0, 0, 0, 0};
  ph.ianax = {0, 0, 1};
}

// Split-profile parameters: U V W (FWHM**2, radians**2), a0 a1 a2, then the mixing
// (or decay) values and their slopes, Ue and Pe.
void split(PhaseSpec& ph, bool pearson) {
  const double r2 = kDeg * kDeg;
  if (pearson)
    ph.prof = {0, 0.03 * r2, -0.01 * r2, 0.02 * r2, 0, 1.15, 0.02, 0.01, 0, 2.2, 0.3, 2.6, -0.2, 0.004 * r2, 0.001 * r2};
  else
    ph.prof = {0, 0.03 * r2, -0.01 * r2, 0.02 * r2, 0, 1.15, 0.02, 0.01, 0, 0.4, 0.1, 0.6, -0.1, 0.004 * r2, 0.001 * r2};
}

JobSpec base_job(int nprfn) {
  JobSpec js;
  js.NPRFN = nprfn;
  js.species = {{20.0, 4.0, 2.0, 0.0}, {8.0, 2.0, 0.5, 0.6}};
  js.phases = {p212121()};
  if (nprfn == 0)
    tch(js.phases[0], 0.02, 0.015);
  else
    split(js.phases[0], nprfn == 3);
  return js;
}

// ---------------------------------------------------------------------------------
// Profiles and peak shifts

// Peak shifts Z Ds Ts, background, scale and the widths U..Ye of the TCH profile with
// axial divergence rs, rd (which are then checked too when non-zero).
void check_tch_all_parameters(double rs, double rd) {
  JobSpec js = base_job(0);
  tch(js.phases[0], rs, rd);
  js.globals[1] = 0.01 * kDeg;
  js.globals[2] = 0.02 * kDeg;
  js.globals[3] = -0.01 * kDeg;
  Harness h(js);
  const int b = Harness::par(1, 0);
  const int nprof = rs != 0.0 || rd != 0.0 ? 10 : 8;
  std::vector<int> refined{1, 2, 3, 9, 10, 11, b};
  for (int o = 1; o <= nprof; ++o) refined.push_back(b + o);
  h.codes(refined);
  std::vector<Check> c{chk(1, "Z", 1e-4, 1e-5), chk(2, "Ds", 1e-4, 1e-5), chk(3, "Ts", 1e-4, 1e-5),
                       chk(9, "b0", 1e-2, 1.0), chk(10, "b1", 1e-2, 1.0), chk(11, "b2", 1e-2, 1.0),
                       chk(b, "scale", 1e-2, 1e-3)};
  const char* names[] = {"U", "V", "W", "P", "X", "Xe", "Y", "Ye"};
  for (int o = 1; o <= 8; ++o) c.push_back(chk(b + o, names[o - 1], 1e-4, 1e-8));
  // A zero rs or rd sits at the edge of its range, where the profile has a kink (the
  // narrower of the two widths changes over): difference only the non-zero ones.
  if (rs != 0.0) c.push_back(chk(b + 9, "rs", 1e-4, 1e-3));
  if (rd != 0.0) c.push_back(chk(b + 10, "rd", 1e-4, 1e-3));
  h.expect_all(c);
}

// The symmetric pseudo-Voigt (no asymmetry).
TEST(DerivativesByDifferences, TchWithoutAsymmetry) { check_tch_all_parameters(0.0, 0.0); }

// The axial-divergence profile: its weight function moves with the peak, so every
// parameter that moves or widens the peak is checked with rs and rd non-zero, in both
// regions of the weight (rd > rs and rd < rs) and with one of them zero.
TEST(DerivativesByDifferences, TchWithAxialDivergence) {
  for (auto [rs, rd] : {std::pair{0.02, 0.015}, std::pair{0.01, 0.03}, std::pair{0.0, 0.02}}) {
    SCOPED_TRACE("rs " + std::to_string(rs) + " rd " + std::to_string(rd));
    check_tch_all_parameters(rs, rd);
  }
}

TEST(DerivativesByDifferences, TchWithSimpsonAsymmetry) {
  for (int ntran : {0, 2}) {
    SCOPED_TRACE(ntran);
    JobSpec js = base_job(0);
    js.NASYM = 1;
    js.NTRAN = ntran;
    js.globals[2] = 0.02 * kDeg;
    tch(js.phases[0], 0.01, 0.0);
    Harness h(js);
    const int b = Harness::par(1, 0);
    std::vector<int> refined{2};
    for (int o = 1; o <= 9; ++o) refined.push_back(b + o);
    h.codes(refined);
    std::vector<Check> c{chk(2, "Ds", 1e-4, 1e-5)};
    const char* names[] = {"U", "V", "W", "P", "X", "Xe", "Y", "Ye", "As"};
    for (int o = 1; o <= 9; ++o) c.push_back(chk(b + o, names[o - 1], 1e-4, 1e-8));
    h.expect_all(c);
  }
}

// Every shift function of the split profiles, with every profile parameter of the
// split pseudo-Voigt (NPRFN 1, 2) and the split Pearson VII (3).
TEST(DerivativesByDifferences, SplitProfilesAndShiftFunctions) {
  for (int nprfn : {1, 2, 3})
    for (int nshift = 0; nshift <= 5; ++nshift) {
      SCOPED_TRACE("NPRFN " + std::to_string(nprfn) + " NSHIFT " + std::to_string(nshift));
      JobSpec js = base_job(nprfn);
      js.NSHIFT = nshift;
      js.globals = {0, 0.01 * kDeg, 0.004 * kDeg, -0.003 * kDeg, 0.002 * kDeg, 0, 0, 0, 0};
      Harness h(js);
      const int b = Harness::par(1, 0);
      std::vector<int> refined{1};
      if (nshift > 0) refined.insert(refined.end(), {2, 3, 4});
      for (int o : {1, 2, 3, 5, 6, 7, 9, 10, 11, 12, 13, 14}) refined.push_back(b + o);
      h.codes(refined);
      std::vector<Check> c;
      for (int j : refined) c.push_back(chk(j, j <= 4 ? "shift" : "profile", 1e-4, j <= 4 ? 1e-5 : 1e-8));
      h.expect_all(c);
    }
}

// ---------------------------------------------------------------------------------
// Background, scale, roughness, preferred orientation

TEST(DerivativesByDifferences, BackgroundCarriesTheFactorsOfItsValue) {
  for (int nbkgd : {0, 3}) {
    SCOPED_TRACE(nbkgd);
    JobSpec js = base_job(1);
    js.NBKGD = nbkgd;
    js.bkg = {40.0, -4.0, 2.0, 1.0, -0.5};
    // All coefficients refined, and with b1 and b3 fixed between refined ones.
    for (const std::vector<int>& bs : {std::vector<int>{9, 10, 11, 12, 13}, std::vector<int>{9, 11, 13}}) {
      Harness h(js);
      std::vector<int> refined = bs;
      refined.push_back(Harness::par(1, 0));
      h.codes(refined);
      std::vector<Check> c;
      for (int j : bs) c.push_back(chk(j, "background", 1e-2, 1.0));
      c.push_back(chk(Harness::par(1, 0), "scale", 1e-2, 1e-3));
      h.expect_all(c);
    }
  }
}

TEST(DerivativesByDifferences, SurfaceRoughnessModels) {
  for (int model = 1; model <= 4; ++model) {
    SCOPED_TRACE(model);
    JobSpec js = base_job(1);
    js.NSURFR = model;
    js.globals = {0, 0, 0, 0, 0, 0.3, 0.8, 0.4, 0.2};
    if (model == 4) js.globals = {0, 0, 0, 0, 0, 0.2, 0.05, 0, 0};
    Harness h(js);
    std::vector<int> q;
    if (model == 1) q = {5, 6, 7, 8};
    if (model == 2) q = {8};
    if (model == 3 || model == 4) q = {5, 6};
    h.codes(q);
    std::vector<Check> c;
    for (int j : q) c.push_back(chk(j, "q", 1e-5, 1e-3));
    h.expect_all(c);
  }
}

TEST(DerivativesByDifferences, PreferredOrientation) {
  struct Case {
    int npror, lsum;
    double p1, p2;
  };
  for (const Case& pc : {Case{1, 0, 0.7, 0.5}, Case{2, 1, 0.8, 0.3}, Case{3, 0, 0.8, 0.0}, Case{3, 1, 1.2, 0.0}}) {
    SCOPED_TRACE(pc.npror * 10 + pc.lsum);
    JobSpec js = base_job(1);
    js.phases[0].npror = pc.npror;
    js.phases[0].lsum = pc.lsum;
    js.phases[0].ipov = {1, 1, 0};
    js.phases[0].po1 = pc.p1;
    js.phases[0].po2 = pc.p2;
    Harness h(js);
    const int j1 = Harness::par(1, 15), j2 = Harness::par(1, 16);
    if (pc.npror == 3) {
      h.codes({j1});
      h.expect_all({chk(j1, "r")});
    } else {
      h.codes({j1, j2});
      h.expect_all({chk(j1, "p1"), chk(j2, "p2")});
    }
  }
}

// ---------------------------------------------------------------------------------
// Lattice parameters through the ties of the crystal system: the peak-position term.

TEST(DerivativesByDifferences, LatticeThroughTheLaueTies) {
  struct Case {
    const char* name;
    int laueg;
    std::array<double, 6> cell;
    std::vector<int> free;  // refined reciprocal-metric elements 1..6
  };
  const std::vector<Case> cases{{"cubic", 15, {5.4, 5.4, 5.4, 90, 90, 90}, {1}},
                                {"tetragonal", 7, {4.9, 4.9, 6.8, 90, 90, 90}, {1, 3}},
                                {"hexagonal", 12, {4.7, 4.7, 7.5, 90, 90, 120}, {1, 3}},
                                {"rhombohedral", 10, {5.3, 5.3, 5.3, 77, 77, 77}, {1, 4}},
                                {"triclinic", 1, {5.1, 6.0, 6.9, 84, 97, 102}, {1, 2, 3, 4, 5, 6}}};
  // NPRFN 0 with the Simpson asymmetry (NASYM 1) and with axial divergence (NASYM 0,
  // rs and rd non-zero), and NPRFN 1.
  for (auto [nprfn, nasym] : {std::pair{0, 1}, std::pair{0, 0}, std::pair{1, 0}})
    for (const Case& lc : cases) {
      SCOPED_TRACE(std::string(lc.name) + " NPRFN " + std::to_string(nprfn) + " NASYM " + std::to_string(nasym));
      JobSpec js = base_job(nprfn);
      if (nprfn == 0 && nasym == 1) {
        js.NASYM = 1;
        tch(js.phases[0], 0.01, 0.0);
      }
      js.ka2 = true;
      js.phases[0].laueg = lc.laueg;
      js.phases[0].ops = {"x,y,z"};
      js.phases[0].cell = lc.cell;
      Harness h(js);
      std::vector<int> refined;
      std::vector<Check> c;
      for (int m : lc.free) refined.push_back(Harness::par(1, tm().param_index().KCELL[ix(m)]));
      h.codes(refined);
      for (int j : refined) c.push_back(chk(j, lc.name, 1e-7, 1e-3, Route::position));
      h.expect_all(c);
    }
}

// ---------------------------------------------------------------------------------
// Structure parameters

// g, x, y, z and the displacement parameters of every site of phase 1.
std::vector<Check> site_checks(const Harness& h, std::vector<int>& refined) {
  std::vector<Check> c;
  const auto& st = tm().sites();
  for (int s = 1; s <= st.NSITE[1]; ++s) {
    const int q = h.site(ix(s - 1));
    const int n = st.NPSITE[1][ix(s)];
    for (int i = 0; i < n; ++i) {
      refined.push_back(q + i);
      const char* name = i == 0 ? "g" : i <= 3 ? "xyz" : "displacement or moment";
      // A coordinate fixed by the site symmetry may have no derivative at all.
      c.push_back(chk(q + i, name, i == 0 ? 1e-5 : 1e-6, 1e-2));
      c.back().zero = i >= 1 && i <= 3;
    }
  }
  return c;
}

struct StructureCase {
  const char* name;
  PhaseSpec phase;
  bool ka2 = false;
};

PhaseSpec centrosymmetric() {
  // P 1 21/c 1 with its centre at the origin: the two operations without the inversion,
  // one site on the centre (a special position) and two general ones, one anisotropic.
  PhaseSpec ph;
  ph.laueg = 3;
  ph.ncentr = 1;
  ph.ops = {"x,y,z", "-x,y+1/2,-z+1/2"};
  ph.cell = {5.2, 6.1, 7.3, 90, 103, 90};
  ph.sites = {SiteSpec{1, 1.0, {0.0, 0.0, 0.0}, 1, {0.6}}, SiteSpec{2, 1.0, {0.21, 0.33, 0.14}, 1, {0.9}},
              SiteSpec{2, 0.8, {0.41, 0.08, 0.29}, 6, {0.004, 0.003, 0.002, 0.0005, 0.0004, -0.0003}}};
  ph.scale = 1e-3;
  return ph;
}

PhaseSpec anisotropic_acentric() {
  PhaseSpec ph = p212121();
  ph.sites.push_back(SiteSpec{2, 0.7, {0.42, 0.36, 0.21}, 6, {0.005, 0.004, 0.003, 0.0006, -0.0004, 0.0002}});
  return ph;
}

PhaseSpec special_acentric() {
  // P 4: sites on the fourfold axis and on the twofold axis, and one general site.
  PhaseSpec ph;
  ph.laueg = 6;
  ph.ops = {"x,y,z", "-x,-y,z", "-y,x,z", "y,-x,z"};
  ph.cell = {5.5, 5.5, 4.1, 90, 90, 90};
  ph.sites = {SiteSpec{1, 1.0, {0.0, 0.0, 0.1}, 1, {0.5}}, SiteSpec{2, 1.0, {0.5, 0.0, 0.3}, 1, {0.9}},
              SiteSpec{2, 1.0, {0.2, 0.35, 0.6}, 1, {1.1}}};
  ph.scale = 1e-3;
  return ph;
}

PhaseSpec overall_q() {
  PhaseSpec ph = p212121();
  ph.isfmod = 3;
  ph.Q = 0.7;
  ph.sites = {SiteSpec{1, 1.0, {0.11, 0.23, 0.37}, 0, {}}, SiteSpec{2, 0.9, {0.31, 0.12, 0.07}, 0, {}}};
  return ph;
}

TEST(DerivativesByDifferences, StructureParameters) {
  std::vector<StructureCase> cases{{"acentric, anomalous", p212121()},
                                   {"acentric, anomalous, K-alpha2", p212121(), true},
                                   {"acentric, anisotropic", anisotropic_acentric()},
                                   {"acentric, Bijvoet entries", p212121()},
                                   {"centrosymmetric, special position", centrosymmetric()},
                                   {"acentric, special positions", special_acentric()},
                                   {"overall Q", overall_q()}};
  cases[3].phase.lpair = 1;
  for (const auto& sc : cases) {
    SCOPED_TRACE(sc.name);
    JobSpec js = base_job(1);
    js.ka2 = sc.ka2;
    js.phases = {sc.phase};
    split(js.phases[0], false);
    Harness h(js);
    std::vector<int> refined;
    auto c = site_checks(h, refined);
    if (sc.phase.isfmod >= 3) {
      refined.push_back(Harness::par(1, tm().param_index().KOVB));
      c.push_back(chk(refined.back(), "Q", 1e-5, 1e-2));
    }
    h.codes(refined);
    h.expect_all(c);
  }
}

TEST(DerivativesByDifferences, StructureWithoutAnomalousDispersion) {
  JobSpec js = base_job(0);
  js.species[1].f2 = 0.0;
  js.phases = {anisotropic_acentric()};
  tch(js.phases[0], 0.02, 0.015);
  Harness h(js);
  std::vector<int> refined;
  auto c = site_checks(h, refined);
  h.codes(refined);
  h.expect_all(c);
}

// A magnetic phase: a magnetic species with its moment, and the moment-direction
// angles, for one angle (tetragonal) and three (orthorhombic).
TEST(DerivativesByDifferences, MagneticSites) {
  struct Case {
    int laueg;
    std::vector<std::string> ops;
    std::array<double, 6> cell;
    std::vector<double> angles;
  };
  for (const Case& mc : {Case{7, {"x,y,z", "-x,-y,z", "-y,x,z", "y,-x,z"}, {4.2, 4.2, 6.1, 90, 90, 90}, {0.6}},
                         Case{5, {"x,y,z", "-x+1/2,-y,z+1/2", "-x,y+1/2,-z+1/2", "x+1/2,-y+1/2,-z"},
                              {5.1, 6.3, 7.2, 90, 90, 90}, {0.5, 0.9, 1.2}}}) {
    SCOPED_TRACE(mc.laueg);
    JobSpec js = base_job(1);
    js.species = {{20.0, 4.0, 2.0, 0.0, true, 3.0}, {8.0, 2.0, 0.5, 0.6}};
    PhaseSpec ph;
    ph.laueg = mc.laueg;
    ph.ops = mc.ops;
    ph.cell = mc.cell;
    ph.sites = {SiteSpec{1, 1.0, {0.12, 0.27, 0.31}, 1, {0.7}, 2.5}, SiteSpec{2, 1.0, {0.33, 0.18, 0.06}, 1, {0.9}}};
    ph.magnetic = true;
    ph.angles = mc.angles;
    ph.scale = 1e-3;
    split(ph, false);
    js.phases = {ph};
    Harness h(js);
    std::vector<int> refined;
    auto c = site_checks(h, refined);
    for (std::size_t i = 0; i < mc.angles.size(); ++i) {
      refined.push_back(h.angle(1) + static_cast<int>(i));
      c.push_back(chk(refined.back(), "moment angle", 1e-6, 1.0));
    }
    h.codes(refined);
    h.expect_all(c);
  }
}

// A magnetic species in a phase without a magnetic structure: its moment does not enter
// the structure factor, so it gets no derivative.
TEST(DerivativesByDifferences, MagneticSpeciesOutsideAMagneticPhase) {
  JobSpec js = base_job(1);
  js.species = {{20.0, 4.0, 2.0, 0.0, true, 3.0}, {8.0, 2.0, 0.5, 0.6}};
  js.phases[0].sites = {SiteSpec{1, 1.0, {0.12, 0.27, 0.31}, 1, {0.7}, 2.5},
                        SiteSpec{2, 1.0, {0.33, 0.18, 0.06}, 1, {0.9}}};
  Harness h(js);
  std::vector<int> refined;
  auto c = site_checks(h, refined);
  for (auto& ck : c)
    if (ck.j == h.site(0) + 5) ck.zero = true;  // the moment
  h.codes(refined);
  h.expect_all(c);
}

// All sites empty: every intensity 0 and so every |F|**2; the derivatives are 0, not
// a division by zero.
TEST(DerivativesByDifferences, ZeroStructureFactor) {
  JobSpec js = base_job(1);
  for (auto& s : js.phases[0].sites) s.g = 0.0;
  Harness h(js);
  const int g1 = h.site(0), x1 = h.site(0) + 1;
  h.codes({g1, x1});
  Check cg = chk(g1, "g", 1e-5, 1e-2);
  Check cx = chk(x1, "x", 1e-6, 1e-2);
  cg.zero = cx.zero = true;
  h.expect_all({cg, cx});
}

// ---------------------------------------------------------------------------------
// Constraints

// x(2) = 0.5 - x(1) and g(2) = g(1): the free parameters take the derivatives of the
// constrained ones by the chain rule.
TEST(DerivativesByDifferences, ChainRuleThroughLinearConstraints) {
  JobSpec js = base_job(1);
  Harness h(js);
  const int s1 = h.site(0), s2 = h.site(1);
  auto& T = tm().linear_constraints();
  T.LCTGT[1] = s2;  // g(2) = g(1)
  T.LCNTRM[1] = 1;
  T.LCPAR[1][1] = s1;
  T.LCCOEF[1][1] = 1.0;
  T.LCTGT[2] = s2 + 1;  // x(2) = 0.5 - x(1)
  T.LCCON[2] = 0.5;
  T.LCNTRM[2] = 1;
  T.LCPAR[2][1] = s1 + 1;
  T.LCCOEF[2][1] = -1.0;
  h.codes({s1, s1 + 1, s1 + 2}, {s2, s2 + 1});
  h.expect_all({chk(s1, "g(1)", 1e-5, 1e-2), chk(s1 + 1, "x(1)", 1e-6, 1e-2), chk(s1 + 2, "y(1)", 1e-6, 1e-2)});
}

// Constraints evaluated in parameter order: z(2) = x(2) + 2 x(1) reads the x(2) just
// evaluated (so z(2) = 0.5 + x(1)), while y(1) = 0.1 + x(2), evaluated before x(2),
// reads its old value and does not move with x(1) within one refresh.
TEST(DerivativesByDifferences, ConstraintOrderRule) {
  JobSpec js = base_job(1);
  Harness h(js);
  const int s1 = h.site(0), s2 = h.site(1);
  auto& T = tm().linear_constraints();
  T.LCTGT[1] = s1 + 2;  // y(1) = 0.1 + x(2)
  T.LCCON[1] = 0.1;
  T.LCNTRM[1] = 1;
  T.LCPAR[1][1] = s2 + 1;
  T.LCCOEF[1][1] = 1.0;
  T.LCTGT[2] = s2 + 1;  // x(2) = 0.5 - x(1)
  T.LCCON[2] = 0.5;
  T.LCNTRM[2] = 1;
  T.LCPAR[2][1] = s1 + 1;
  T.LCCOEF[2][1] = -1.0;
  T.LCTGT[3] = s2 + 3;  // z(2) = x(2) + 2 x(1)
  T.LCNTRM[3] = 2;
  T.LCPAR[3][1] = s2 + 1;
  T.LCCOEF[3][1] = 1.0;
  T.LCPAR[3][2] = s1 + 1;
  T.LCCOEF[3][2] = 2.0;
  h.codes({s1 + 1, s1 + 3}, {s1 + 2, s2 + 1, s2 + 3});
  h.expect_all({chk(s1 + 1, "x(1)", 1e-6, 1e-2), chk(s1 + 3, "z(1)", 1e-6, 1e-2)});
}

// A constraint across phases: a site of phase 2 follows a site of phase 1; and phase
// 2's profile widths follow phase 1's through constraints with coefficients.
TEST(DerivativesByDifferences, ConstraintsAcrossPhases) {
  JobSpec js = base_job(1);
  PhaseSpec second = p212121();
  second.cell = {5.6, 6.6, 7.9, 90, 90, 90};
  split(second, false);
  js.phases.push_back(second);
  Harness h(js);
  const int a1 = h.site(0), a2 = h.site(2);
  const int u1 = Harness::par(1, 1), u2 = Harness::par(2, 1), w1 = Harness::par(1, 3), w2 = Harness::par(2, 3);
  auto& T = tm().linear_constraints();
  T.LCTGT[1] = u2;  // U(2) = 2 U(1) - 1e-7
  T.LCCON[1] = -1e-7;
  T.LCNTRM[1] = 1;
  T.LCPAR[1][1] = u1;
  T.LCCOEF[1][1] = 2.0;
  T.LCTGT[2] = w2;  // W(2) = 0.5 W(1)
  T.LCNTRM[2] = 1;
  T.LCPAR[2][1] = w1;
  T.LCCOEF[2][1] = 0.5;
  T.LCTGT[3] = a2 + 1;  // x of phase 2's first site = x(1) + 0.1
  T.LCCON[3] = 0.1;
  T.LCNTRM[3] = 1;
  T.LCPAR[3][1] = a1 + 1;
  T.LCCOEF[3][1] = 1.0;
  h.codes({u1, w1, a1 + 1}, {u2, w2, a2 + 1});
  h.expect_all({chk(u1, "U(1)", 1e-4, 1e-8), chk(w1, "W(1)", 1e-4, 1e-8), chk(a1 + 1, "x(1)", 1e-6, 1e-2)});
}

// ---------------------------------------------------------------------------------
// Individual peaks

TEST(DerivativesByDifferences, IndividualPeaks) {
  struct Case {
    int nmode, nprfn;
    bool ka2;
  };
  for (const Case& pc : {Case{6, 1, false}, Case{6, 2, false}, Case{6, 3, false}, Case{6, 1, true},
                         Case{3, 1, false}, Case{3, 2, true}}) {
    SCOPED_TRACE("NMODE " + std::to_string(pc.nmode) + " NPRFN " + std::to_string(pc.nprfn) +
                 (pc.ka2 ? " K-alpha2" : ""));
    JobSpec js = base_job(pc.nprfn);
    js.NMODE = pc.nmode;
    js.ka2 = pc.ka2;
    js.phases[0].hmax = 2;
    // The peak (1 1 1) of the phase: its 2-theta from the cell.
    const auto& cell = js.phases[0].cell;
    const double d = 1.0 / std::sqrt(1 / (cell[0] * cell[0]) + 1 / (cell[1] * cell[1]) + 1 / (cell[2] * cell[2]));
    const double tt = 2.0 * std::asin(1.540562 / (2.0 * d));
    fd_test::PeakSpec pk{1, {1, 1, 1}, {}, {}};
    if (pc.nprfn == 2)
      pk.own = {0.12 * kDeg, 0.1 * kDeg, 1.2, 0.4, 0.5, 30.0, tt + 0.02 * kDeg};
    else if (pc.nprfn == 3)
      pk.own = {0.12 * kDeg, 1.2, 1.6, 2.1, 30.0, tt + 0.02 * kDeg};
    else
      pk.own = {0.12 * kDeg, 1.2, 0.4, 0.5, 30.0, tt + 0.02 * kDeg};
    if (pc.nmode == 3) pk.own.pop_back();
    // Every own parameter refined but one taken from the phase (code 3).
    pk.idin.assign(pk.own.size(), shared::kRefined);
    pk.idin[1] = shared::kFromProfile;
    js.peaks = {pk};
    Harness h(js);
    const int j0 = tm().relaxed_reflections().JPK[1];
    std::vector<int> refined;
    for (std::size_t i = 0; i < pk.own.size(); ++i)
      if (pk.idin[i] == shared::kRefined) refined.push_back(j0 + static_cast<int>(i));
    // The phase's parameters that the code-3 column follows.
    const int b = Harness::par(1, 0);
    const std::vector<int> follow = pc.nprfn == 2 ? std::vector<int>{b + 1, b + 2, b + 3, b + 13}
                                                  : std::vector<int>{b + 5, b + 6, b + 7};
    refined.insert(refined.end(), follow.begin(), follow.end());
    h.codes(refined);
    std::vector<Check> c;
    for (std::size_t i = 0; i < pk.own.size(); ++i) {
      if (pk.idin[i] != shared::kRefined) continue;
      const int j = j0 + static_cast<int>(i);
      const bool position = pc.nmode == 6 && i + 1 == pk.own.size();
      c.push_back(chk(j, position ? "position" : "own", position ? 1e-8 : 1e-5, 1e-3,
                      position ? Route::position : Route::refresh));
    }
    for (int j : follow) c.push_back(chk(j, "phase", 1e-4, 1e-8));
    h.expect_all(c);
  }
}

}  // namespace

namespace {

// An individual peak's parameter of code 2 takes its constraint's value, coefficient and
// constant included (eta_L = 0.5 eta_H + 0.1), and passes its derivative to the
// constraint's refined term.
TEST(DerivativesByDifferences, ConstrainedIndividualPeakParameter) {
  JobSpec js = base_job(1);
  js.NMODE = 6;
  js.phases[0].hmax = 2;
  const auto& cell = js.phases[0].cell;
  const double d = 1.0 / std::sqrt(1 / (cell[0] * cell[0]) + 1 / (cell[1] * cell[1]) + 1 / (cell[2] * cell[2]));
  const double tt = 2.0 * std::asin(1.540562 / (2.0 * d));
  fd_test::PeakSpec pk{1, {1, 1, 1}, {0.12 * kDeg, 1.2, 9.0, 0.5, 30.0, tt}, {}};
  pk.idin = {shared::kRefined, shared::kRefined, shared::kConstrained, shared::kRefined, shared::kRefined, 0};
  js.peaks = {pk};
  Harness h(js);
  const int j0 = tm().relaxed_reflections().JPK[1];
  auto& T = tm().linear_constraints();
  T.LCTGT[1] = j0 + 2;
  T.LCCON[1] = 0.1;
  T.LCNTRM[1] = 1;
  T.LCPAR[1][1] = j0 + 3;
  T.LCCOEF[1][1] = 0.5;
  h.codes({j0 + 3});
  h.expect_all({chk(j0 + 3, "eta_H", 1e-5, 1e-3)});
  EXPECT_DOUBLE_EQ(tm().params().A[ix(j0 + 2)], 0.35);
}

}  // namespace
