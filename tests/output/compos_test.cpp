// The structure report on a hand-made two-phase fixture: a cubic phase with an
// isotropic and an anisotropic site, and a monoclinic centrosymmetric phase without
// individual displacement parameters.
#include "output/compos.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <cstring>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>

#include "shared/jobend.hpp"
#include "crystal/metric.hpp"
#include "crystal/sitsym.hpp"
#include "output/model.hpp"
#include "refine/cholesky.hpp"
#include "refine/tables.hpp"
#include "shared/constraints.hpp"
#include "shared/controls.hpp"
#include "shared/model.hpp"
#include "shared/params.hpp"
#include "shared/species.hpp"
#include "shared/fortio/text.hpp"
#include "shared/units.hpp"
#include "shared/vec1.hpp"
#include "tests/support/test_job.hpp"
#include "tests/support/lines_of.hpp"

using test_support::tm;

namespace {

using shared::ix;

class ComposTest : public ::testing::Test {
 protected:
  std::ostringstream out;
  shared::SigmaVector SIGMA;  // slots not written read zero
  output::QuantInputs q;

  void SetUp() override {
    tm().set_listing(&out);

    auto& c = tm().controls();
    c.NPHASE = 2;
    c.NMODE = 0;
    c.NBEAM = 1;
    auto& sp = tm().species();
    sp.NPURE = sp.NSPEC = 4;
    const char* names[] = {"Na+  ", "Cl-  ", "O    ", "Si   "};
    const double wts[] = {22.98977, 35.453, 15.9994, 28.0855};
    for (int i = 1; i <= 4; ++i) {
      sp.SPNAME[ix(i)] = names[i - 1];
      sp.ATWT[ix(i)] = wts[i - 1];
    }
    auto& X = tm().param_index();
    auto& P = tm().params();
    auto& S = tm().sites();
    auto& T = tm().site_symmetry();
    T.hold(2);

    // Phase 1: cubic a = 4, centrosymmetric primitive (24 listed operations).
    auto& p1 = tm().phases()[1];
    p1.PHNAME = "Rock salt";
    p1.LAUEG = 14;  // m-3m: a = b = c
    p1.INDIV = 1;
    p1.NCENTR = 1;
    p1.NS = 24;
    p1.CENFAC = 2.0;
    X.KPHBEG[1] = 21;
    set_cell(1, {4.0, 4.0, 4.0, 90.0, 90.0, 90.0});
    P.A[21] = 2.0;  // scale factor
    S.NSITE[1] = 2;
    add_site(1, 1, 45, "Na", 1, 1, {1.0, 0.0, 0.0, 0.0, 1.0});
    add_site(1, 2, 50, "Cl", 2, 6, {1.0, 0.5, 0.5, 0.5, 0.004, 0.004, 0.004, 0.0, 0.0, 0.0});
    T.IEQFLG[1][1][1] = T.IEQFLG[1][2][1] = 1;  // one position each
    T.ICENTS[1][1] = T.ICENTS[1][2] = 1;

    // Phase 2: monoclinic a = 5, b = 6, c = 7, beta = 100, two listed operations.
    auto& p2 = tm().phases()[2];
    p2.PHNAME = "Monoclinic silica";
    p2.LAUEG = 2;  // 2/m: no ties
    p2.INDIV = 0;
    p2.NCENTR = 1;
    p2.NS = 2;
    p2.CENFAC = 2.0;
    X.KPHBEG[2] = 60;
    set_cell(2, {5.0, 6.0, 7.0, 90.0, 100.0, 90.0});
    P.A[60] = 1.0;
    S.NSITE[2] = 2;
    add_site(2, 1, 84, "O1", 3, 0, {0.5, 0.1, 0.2, 0.3});
    add_site(2, 2, 88, "Si", 4, 0, {1.0, 0.0, 0.0, 0.0});
    T.IEQFLG[2][1][1] = T.IEQFLG[2][1][2] = 1;  // general position: two, inversion new
    T.ICENTS[2][1] = 2;
    T.IEQFLG[2][2][1] = 1;  // at the origin
    T.ICENTS[2][2] = 1;
    P.NPAR = 91;

    q.NELEM = 4;
    q.ABSMAS = {0.0, 30.0, 100.0, 11.0, 60.0};
    q.THMEAN = 0.5;
  }
  void TearDown() override { tm().set_listing(nullptr); }

  void set_cell(int p, const std::array<double, 6>& cell) {
    auto& P = tm().params();
    const int k0 = tm().param_index().KPHBEG[ix(p)] + tm().param_index().KCELL[1];
    for (int j = 0; j < 6; ++j) P.AUSER[ix(k0 + j)] = cell[ix(j)];
    tm().metric().GMET[ix(p)] = crystal::cell_metric(cell);
  }
  void add_site(int p, int s, int first, const std::string& label, int species, int ndisp,
                const std::vector<double>& values) {
    auto& P = tm().params();
    auto& S = tm().sites();
    S.ISPEC[ix(p)][ix(s)] = species;
    S.IDISP[ix(p)][ix(s)] = ndisp;
    S.NPSITE[ix(p)][ix(s)] = 4 + ndisp;
    for (std::size_t i = 0; i < values.size(); ++i) {
      P.A[first + i] = values[i];
      P.PARNAM[first + i] = shared::padded(label, 9) + std::string(51, ' ');
    }
  }
  std::string run(int IFINAL) {
    output::compos(tm(), tm().params().A, SIGMA, IFINAL, q);
    return out.str();
  }
  // Refines the reciprocal-metric slots `slots` (1..6) of phase p as the variables
  // first, first + 1, ... with the covariance `tri` (upper triangle by rows) and RCHI2
  // 1; the variables of other phases keep theirs.
  void cell_covariance(int p, const std::vector<int>& slots, const std::vector<double>& tri, int first) {
    auto& P = tm().params();
    auto& T = tm().tables();
    T.RCHI2 = 1.0;
    const int k0 = tm().param_index().KPHBEG[ix(p)] + tm().param_index().KCELL[1];
    const int n = first + static_cast<int>(slots.size()) - 1;
    if (T.COVMAT.size() < refine::packed_size(n)) T.COVMAT.resize(refine::packed_size(n), 0.0);
    std::size_t at = 0;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      P.ID[ix(k0 + slots[i] - 1)] = shared::kRefined;
      P.NVARNO[ix(k0 + slots[i] - 1)] = first + static_cast<int>(i);
      for (std::size_t j = i; j < slots.size(); ++j)
        T.COVMAT[refine::packed_index(first + static_cast<int>(i), first + static_cast<int>(j))] = tri[at++];
    }
  }
  // The same from independent cell constants of phase p: `cell_of` makes the cell of
  // the constants `x`, whose s.u.s are `su`; the covariance of the slots is J diag(su²)
  // J' with J the derivatives of the reciprocal metric by central differences.
  void cell_covariance_of_constants(int p, const std::vector<int>& slots,
                                    const std::function<std::array<double, 6>(const std::vector<double>&)>& cell_of,
                                    const std::vector<double>& x, const std::vector<double>& su, int first) {
    auto reciprocal = [&](const std::vector<double>& y) {
      double det = 0.0;
      return crystal::syminv(crystal::cell_metric(cell_of(y)), det);
    };
    std::vector<std::vector<double>> J(slots.size(), std::vector<double>(x.size(), 0.0));
    for (std::size_t c = 0; c < x.size(); ++c) {
      const double h = 1e-6 * std::max(1.0, std::abs(x[c]));
      auto up = x, dn = x;
      up[c] += h;
      dn[c] -= h;
      const auto gu = reciprocal(up), gd = reciprocal(dn);
      for (std::size_t i = 0; i < slots.size(); ++i)
        J[i][c] = (gu.v[ix(slots[i] - 1)] - gd.v[ix(slots[i] - 1)]) / (2.0 * h);
    }
    std::vector<double> tri;
    for (std::size_t i = 0; i < slots.size(); ++i)
      for (std::size_t j = i; j < slots.size(); ++j) {
        double v = 0.0;
        for (std::size_t c = 0; c < x.size(); ++c) v += J[i][c] * su[c] * su[c] * J[j][c];
        tri.push_back(v);
      }
    cell_covariance(p, slots, tri, first);
  }
};

bool has(const std::string& text, const std::string& excerpt) { return text.find(excerpt) != std::string::npos; }

TEST_F(ComposTest, LatticeSectionPrintsCellAndVolumeAndRecomputesGrec) {
  const std::string s = run(0);
  // Cubic: V = 64; monoclinic: V = abc sin(beta) = 210 sin 100 deg = 206.8096.
  EXPECT_TRUE(has(s, "\n0          Lattice parameters (Angstrom or degree) and unit-cell volume (Angstrom**3) in "
                     "Rock salt                \n\n"
                     "                 a         b         c       alpha     beta      gamma        V\n"
                     "              4.00000   4.00000   4.00000   90.0000   90.0000   90.0000     64.0000\n"))
      << s;
  EXPECT_TRUE(has(s, "              5.00000   6.00000   7.00000   90.0000  100.0000   90.0000    206.8096\n")) << s;
  // GREC is the inverse of GMET: a* = 1/(a sin beta) for the monoclinic cell.
  const auto& gr = tm().metric().GREC[2];
  const double sb = std::sin(100.0 * shared::kDegToRad);
  EXPECT_NEAR(gr[0], 1.0 / (25.0 * sb * sb), 1e-12);
  EXPECT_NEAR(gr[1], 1.0 / 36.0, 1e-12);
  EXPECT_NEAR(gr[4], -std::cos(100.0 * shared::kDegToRad) / (35.0 * sb * sb), 1e-12);
  EXPECT_NEAR(tm().metric().GREC[1][0], 1.0 / 16.0, 1e-15);
}

TEST_F(ComposTest, StructureTablesBeforeRefinement) {
  const std::string s = run(0);
  EXPECT_TRUE(has(s, "\n\n           Structure parameters, g, x, y, z, B/Angstrom**2, and U/Angstrom**2, in Rock salt"
                     "                \n"
                     "                                             100*B/nm**2        100*U/nm**2\n\n"
                     "                        neq  *   g    =   n        x         y         z        B        U\n"
                     "             Na           1   1.0000   1.0000   0.00000   0.00000   0.00000   1.000   0.01267\n"
                     "             Cl           1   1.0000   1.0000   0.50000   0.50000   0.50000       -         -\n"
                     "\n             neq: multiplicity"))
      << s;
  // Phase 2: short heading; general site neq = 2 x 2 (inversion) x 1 lattice point = 4.
  EXPECT_TRUE(has(s, "\n\n           g, x, y, and z in Monoclinic silica        \n\n"
                     "                        neq  *  g    =    n        x         y         z\n"
                     "             O1           4   0.5000   2.0000   0.10000   0.20000   0.30000       -         -\n"
                     "             Si           1   1.0000   1.0000   0.00000   0.00000   0.00000       -         -\n"))
      << s;
  EXPECT_FALSE(has(s, "g, x, y, and z in Rock salt"));
  // No uncertainty lines before the refinement, and only phase 1 has the
  // displacement table.
  EXPECT_EQ(s.find("Atomic displacement parameters"), s.rfind("Atomic displacement parameters"));
}

TEST_F(ComposTest, DisplacementTableForIsotropicAndAnisotropicSites) {
  const std::string s = run(0);
  // Na: B = 1 in a = 4: beta_ii = B/4 a*^2 = 1/64 = 15625e-6, U = B/(8 pi^2) = 12665e-6.
  // Cl: beta = 0.004: U = 0.004/(2 pi^2 / 16) = 3242e-6; Beq = 4 b a^2 = 0.256.
  EXPECT_TRUE(has(s, "             Na          15625   15625   15625       0       0       0   12665   12665   12665"
                     "       0       0       0       -         -\n"
                     "             Cl           4000    4000    4000       0       0       0    3242    3242    3242"
                     "       0       0       0   0.256   0.00324\n"))
      << s;
}

TEST_F(ComposTest, CompositionAndDensity) {
  const std::string s = run(0);
  // Rock salt: 22.98977 + 35.453 = 58.44277 u in 64 A^3: d = 1.516352 g/cm^3.
  EXPECT_TRUE(has(s, "\n\n           Number and mass of each species in the unit cell, and density for Rock salt"
                     "                \n\n"
                     "             Atom       N     *    At.wt.  /  6.02214E23  =     Mass\n"
                     "             Na+      1.00000     22.98977                  3.817541E-23 g\n"
                     "             Cl-      1.00000     35.45300                  5.887109E-23 g\n"
                     "             -------------------------------------------------------------\n"
                     "                                                    Total = 9.704650E-23 g\n"
                     "             d = Total/V = 9.704650E-23 / 6.400000E-23 =  1.516352 g/cm**3\n"))
      << s;
  // Monoclinic: 2 O (g = 0.5 on 4 positions) + 1 Si = 60.0843 u in 206.8096 A^3.
  EXPECT_TRUE(has(s, "             O        2.00000     15.99940                  5.313526E-23 g\n"
                     "             Si       1.00000     28.08550                  4.663707E-23 g\n"))
      << s;
  EXPECT_TRUE(has(s, "d = Total/V = 9.977232E-23 / 2.068096E-22 =  0.482436 g/cm**3\n")) << s;
}
}  // namespace

namespace {

class ComposFinalTest : public ComposTest {
 protected:
  void SetUp() override {
    ComposTest::SetUp();
    auto& P = tm().params();
    // Cubic: a refined, b and c bound to it (their SIGMA propagated), angles fixed.
    P.ID[38] = shared::kRefined;
    P.ID[39] = P.ID[40] = shared::kConstrained;
    SIGMA[38] = SIGMA[39] = SIGMA[40] = 0.0002;
    cell_covariance_of_constants(
        1, {1}, [](const std::vector<double>& x) { return std::array<double, 6>{x[0], x[0], x[0], 90.0, 90.0, 90.0}; },
        {4.0}, {0.0002}, 1);
    // Monoclinic: a, b, c, beta refined, independent of each other.
    for (int k : {77, 78, 79, 81}) P.ID[ix(k)] = shared::kRefined;
    SIGMA[77] = 0.0002;
    SIGMA[78] = 0.0003;
    SIGMA[79] = 0.0004;
    SIGMA[81] = 0.01;
    cell_covariance_of_constants(
        2, {1, 2, 3, 5},
        [](const std::vector<double>& x) { return std::array<double, 6>{x[0], x[1], x[2], 90.0, x[3], 90.0}; },
        {5.0, 6.0, 7.0, 100.0}, {0.0002, 0.0003, 0.0004, 0.01}, 2);
    // Na: g fixed, x refined, B refined; Cl: beta11 refined.
    SIGMA[46] = 0.00012;
    SIGMA[49] = 0.05;
    SIGMA[54] = 0.00003;
    SIGMA[85] = 0.0011;  // O1 x
  }
};

TEST_F(ComposFinalTest, UncertaintyLinesUnderLatticeAndSites) {
  const std::string s = run(1);
  // sigma(V) cubic: V = a**3 with one refined length, so 3 V s_a / a = 0.0096, not the
  // V sqrt(3) s_a / a = 0.0055 of three independent lengths; fixed and constrained
  // fields show "-" in their last column.
  EXPECT_TRUE(has(s, "     64.0000\n"
                     "              0.00020         -         -         -         -         -      0.0096\n"))
      << s;
  // Monoclinic: the angle term of beta is abc cos(beta) s_beta (radians): 0.0189.
  EXPECT_TRUE(has(s, "    206.8096\n"
                     "              0.00020   0.00030   0.00040         -    0.0100         -      0.0189\n"))
      << s;
  EXPECT_TRUE(has(s, "   1.000   0.01267\n"
                     "                          -        -        -   0.00012         -         -   0.050   0.00063\n"))
      << s;
  EXPECT_TRUE(has(s, "       -         -\n"
                     "                          -        -        -         -         -         -       -         -\n"
                     "\n             neq"))
      << s;
  EXPECT_TRUE(has(s, "   0.10000   0.20000   0.30000       -         -\n"
                     "                          -        -        -   0.00110         -         -       -         -\n"))
      << s;
  // Displacement table: Cl beta11 s.u. 30e-6 -> U11 s.u. 30/(2 pi^2/16) = 24; the
  // isotropic Na row has dashes throughout.
  EXPECT_TRUE(has(s, "   0.256   0.00324\n"
                     "                            30       -       -       -       -       -      24       -       -"
                     "       -       -       -       -         -\n"))
      << s;
  EXPECT_TRUE(has(s, "       -         -\n"
                     "                             -       -       -       -       -       -       -       -       -"
                     "       -       -       -       -         -\n"))
      << s;
}

// A refined parameter's s.u. that rounds below the last decimal of its field shows one
// unit of it: a field of zero, or its "-", marks a parameter without one. The cubic a's
// 2e-6 as 0.00001, the monoclinic beta's 1e-5 degrees as 0.0001, Na's s(x) 3e-6 as
// 0.00001, its s(B) 2e-4 as 0.001 and s(U) = 2e-4 / (8 pi^2) = 2.5e-6 as 0.00001, Cl's
// s(beta11) 1e-7 as 1 (times 10**6) and so its s(U11) 0.08 (times 10**6) as 1.
TEST_F(ComposFinalTest, RefinedUncertaintiesBelowTheLastDecimalShowOneUnitOfIt) {
  SIGMA[38] = SIGMA[39] = SIGMA[40] = 2e-6;
  SIGMA[81] = 1e-5;
  SIGMA[46] = 3e-6;
  SIGMA[49] = 2e-4;
  SIGMA[54] = 1e-7;
  const std::string s = run(1);
  EXPECT_TRUE(has(s, "     64.0000\n"
                     "              0.00001         -         -         -         -         -      0.0096\n"))
      << s;
  EXPECT_TRUE(has(s, "    206.8096\n"
                     "              0.00020   0.00030   0.00040         -    0.0001         -      0.0189\n"))
      << s;
  EXPECT_TRUE(has(s, "   1.000   0.01267\n"
                     "                          -        -        -   0.00001         -         -   0.001   0.00001\n"))
      << s;
  EXPECT_TRUE(has(s, "   0.256   0.00324\n"
                     "                             1       -       -       -       -       -       1       -       -"
                     "       -       -       -       -         -\n"))
      << s;
}

// A value a linear constraint ties to others shows the s.u. of its tie, written as one
// sum over the refined parameters it reaches: z(Na) = 3 x(Na) gives 3 x 0.00012 =
// 0.00036; y(Na) = 0.5 x(Na) - 2 z(Na) is y = 0.5 x - 6 x = -5.5 x(Na), so 5.5 x 0.00012
// = 0.00066 (adding the two paths' s.u.s apart, 0.00006 + 0.00072, would give 0.00078
// for a value that moves with x alone). A tie to fixed values only has none ("-").
TEST_F(ComposFinalTest, ATiedValueShowsTheSuOfItsTie) {
  auto& P = tm().params();
  auto& L = tm().linear_constraints();
  P.ID[46] = shared::kRefined;  // x(Na), whose s.u. the ties carry
  P.ID[47] = P.ID[48] = P.ID[45] = shared::kConstrained;
  L.LCTGT[1] = 47;
  L.LCNTRM[1] = 2;
  L.LCCOEF[1][1] = 0.5;
  L.LCPAR[1][1] = 46;
  L.LCCOEF[1][2] = -2.0;
  L.LCPAR[1][2] = 48;
  L.LCTGT[2] = 48;
  L.LCNTRM[2] = 1;
  L.LCCOEF[2][1] = 3.0;
  L.LCPAR[2][1] = 46;
  L.LCTGT[3] = 45;  // g(Na) tied to the fixed g(Cl)
  L.LCNTRM[3] = 1;
  L.LCCOEF[3][1] = 1.0;
  L.LCPAR[3][1] = 50;
  const std::string s = run(1);
  EXPECT_TRUE(has(s, "   1.000   0.01267\n"
                     "                          -        -        -   0.00012   0.00066   0.00036   0.050   0.00063\n"))
      << s;
}

// A number that fills its field, or needs more, widens it by one blank and all its
// digits: a diverging fit's s.u. of B, 1316.579 in F8.3, stood glued to the s.u. of z
// before it ("10.508521316.579"), and a B of 12345.678 gave asterisks. Every number
// stays a word of its own; numbers that fit keep their columns (the other tests).
TEST_F(ComposFinalTest, ANumberTooWideForItsFieldWidensIt) {
  struct Case {
    double z, B, sz, sB;
    const char* values;  // the end of Na's value line: y, z, B, U
    const char* sus;     // the end of its s.u. line: s(z), s(B), s(U)
  };
  const Case cases[] = {
      {0.0, 1.0, 10.50852, 1316.579, "   0.00000   0.00000   1.000   0.01267", "  10.50852 1316.579  16.67467"},
      {-100.0, 12345.678, 0.5, 999.9994, "   0.00000 -100.00000 12345.678 156.35986", "   0.50000 999.999  12.66514"},
      {-99.5, -999.5, 0.00001, 9999.9996, "   0.00000 -99.50000 -999.500 -12.65882", "   0.00001 10000.000 126.65149"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values);
    out.str("");
    tm().params().A[48] = c.z;
    tm().params().A[49] = c.B;
    SIGMA[48] = c.sz;
    SIGMA[49] = c.sB;
    const auto lines = test_support::lines_of(run(1));
    const auto na = std::find_if(lines.begin(), lines.end(),
                                 [](const std::string& l) { return l.rfind("             Na ", 0) == 0; });
    ASSERT_NE(na, lines.end());
    ASSERT_NE(na + 1, lines.end());
    const std::string& value = *na;
    const std::string& su = *(na + 1);
    EXPECT_EQ(value.substr(value.size() - std::min(value.size(), std::strlen(c.values))), c.values) << value;
    EXPECT_EQ(su.substr(su.size() - std::min(su.size(), std::strlen(c.sus))), c.sus) << su;
    // Label, neq, g, n, x, y, z, B, U; under them "-" for neq and eight s.u.s or dashes.
    std::istringstream vw(value), sw(su);
    EXPECT_EQ(std::distance(std::istream_iterator<std::string>(vw), std::istream_iterator<std::string>()), 9);
    EXPECT_EQ(std::distance(std::istream_iterator<std::string>(sw), std::istream_iterator<std::string>()), 8);
  }
}

// Hill-Howard: w_p = S_p (Z M)_p V_p / sum. With S = 2, 1 the cell masses 58.44277 u
// and 60.0843 u and volumes 64 and 206.8096 A^3 give w = 0.3758 and 0.6242.
TEST_F(ComposFinalTest, QuantitativeAnalysisWithoutMicroabsorption) {
  const std::string s = run(1);
  EXPECT_TRUE(has(s, "\n\n\n0      *** Quantitative analysis of the multiphase sample ***\n\n\n"
                     "           Mass attenuation coefficients of the elements\n\n"
                     "             Na    30.000 cm**2/g\n"
                     "             Cl   100.000 cm**2/g\n"
                     "             O     11.000 cm**2/g\n"
                     "             Si    60.000 cm**2/g\n\n\n"
                     // mu(mean) = sum MUD T / sum T/DENS = 31.390 cm**-1
                     "           Mean linear attenuation coefficient of the solid matrix\n\n"
                     "             Cycle 0     mu(mean) =  31.390 cm**(-1)\n"
                     "             Cycle 1     mu(mean) =  31.390 cm**(-1)     RDIF =   0.000000 %\n\n\n"
                     "           Effective radii (R), particle absorption factors (tau), and mass fractions "
                     "uncorrected and corrected for microabsorption\n\n"
                     "              Phase                      R       mu/d      mu      [mu-mu(mean)]R    tau  "
                     "     w       w(cor)\n"
                     "             Rock salt                 0.000    72.464   109.881       0.00000      1.000"
                     "    0.3758    0.3758\n"
                     "             Monoclinic silica         0.000    33.904    16.357       0.00000      1.000"
                     "    0.6242    0.6242\n"))
      << s;
}

TEST_F(ComposFinalTest, MicroabsorptionIteratesToConsistentFractions) {
  q.PRAD[1] = 2.0;
  q.PRAD[2] = 5.0;
  const std::string s = run(1);
  ASSERT_TRUE(has(s, "Cycle 1")) << s;
  // The corrected fractions are (w/tau) / sum(w/tau) with tau from the final mu(mean):
  // the strongly absorbing rock salt (tau < 1 would need XR > 0) gains weight.
  const auto row = s.find("             Rock salt                 2.000");
  ASSERT_NE(row, std::string::npos) << s;
  std::istringstream r1(s.substr(row + 38));
  double R = 0, mud = 0, mu = 0, xr = 0, tau1 = 0, w1 = 0, wc1 = 0;
  r1 >> R >> mud >> mu >> xr >> tau1 >> w1 >> wc1;
  const auto row2 = s.find("             Monoclinic silica         5.000");
  ASSERT_NE(row2, std::string::npos) << s;
  std::istringstream r2(s.substr(row2 + 38));
  double tau2 = 0, w2 = 0, wc2 = 0;
  r2 >> R >> mud >> mu >> xr >> tau2 >> w2 >> wc2;
  EXPECT_GT(xr, -0.5);
  EXPECT_LT(tau1, 1.0);
  EXPECT_GT(tau2, 1.0);
  EXPECT_NEAR(wc1 + wc2, 1.0, 2e-4);
  EXPECT_NEAR(wc1, (w1 / tau1) / (w1 / tau1 + w2 / tau2), 2e-3);
  EXPECT_GT(wc1, w1);
}

// A radius of 10 micrometres or more fills the six columns of R: after a phase name of
// the full 25 characters it widens the column by a blank ("...25 characters 12.500"),
// and the seven numbers stay seven words.
TEST_F(ComposFinalTest, AWideRadiusStaysApartFromAFullPhaseName) {
  tm().phases()[1].PHNAME = "Rock salt, 25 characters";
  tm().phases()[1].PHNAME += "x";
  q.PRAD[1] = 12.5;
  q.PRAD[2] = 5.0;
  const std::string s = run(1);
  const auto row = s.find("\n             Rock salt, 25 charactersx 12.500 ");
  ASSERT_NE(row, std::string::npos) << s;
  std::istringstream words(s.substr(row + 39, s.find('\n', row + 1) - row - 39));
  std::vector<double> v;
  for (double x; words >> x;) v.push_back(x);
  EXPECT_EQ(v.size(), 7u);
  EXPECT_NE(s.find("\n             Monoclinic silica         5.000 "), std::string::npos) << s;
}

TEST_F(ComposFinalTest, NeutronsPrintMassFractionsAtBothCalls) {
  tm().controls().NBEAM = 0;
  for (int IFINAL : {0, 1}) {
    out.str("");
    const std::string s = run(IFINAL);
    EXPECT_TRUE(has(s, "0      *** Quantitative analysis of the multiphase sample ***\n\n\n"
                       "           Mass fractions of the phases contained in the sample\n\n"
                       "             Rock salt                 0.3758\n"
                       "             Monoclinic silica         0.6242\n"))
        << s;
    EXPECT_FALSE(has(s, "Mass attenuation"));
  }
}

TEST_F(ComposFinalTest, XraysBeforeRefinementPrintOnlyTheTitle) {
  const std::string s = run(0);
  EXPECT_TRUE(s.ends_with("0      *** Quantitative analysis of the multiphase sample ***\n")) << s;
}

TEST_F(ComposFinalTest, SinglePhaseAndLeBailHaveNoAnalysisAndSkipEmptyPhases) {
  tm().controls().NPHASE = 1;
  EXPECT_FALSE(has(run(1), "Quantitative"));
  out.str("");
  tm().controls().NPHASE = 2;
  tm().controls().NMODE = 4;
  tm().sites().NSITE[1] = 0;
  const std::string s = run(1);
  EXPECT_FALSE(has(s, "Quantitative"));
  EXPECT_FALSE(has(s, "Rock salt"));
  EXPECT_TRUE(has(s, "Monoclinic silica"));
}

TEST_F(ComposFinalTest, DrawingPhaseOccupanciesAndSpeciesGrouping) {
  tm().controls().NDA = 2;
  // A second O site: one composition row with the summed N, in the order of first sites.
  tm().sites().ISPEC[2][2] = 3;
  const std::string s = run(0);
  EXPECT_TRUE(has(s, "             O        3.00000     15.99940")) << s;
  EXPECT_FALSE(has(s, "             Si       1.00000"));
  const auto& occ = tm().drawing_occupancy().OCCDA;
  EXPECT_DOUBLE_EQ(occ[1], 0.5 * 2 / 2 * 2 * 0.5);  // g count / NS, x ICENTS / 2
  EXPECT_DOUBLE_EQ(occ[2], 1.0 * 1 / 2 * 1 * 0.5);
}

}  // namespace

namespace {

// Independent values written by tools/output/gen_report_checks.py (numpy, cctbx,
// periodictable, xraylib): one record per line, the key first.
std::vector<std::vector<std::string>> checks(const std::string& key) {
  std::ifstream in(VORNIK_TEST_DIR "/output/data/report_checks.txt");
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    if (!w.empty() && w[0] == key) rows.push_back(w);
  }
  return rows;
}

// The lines of the report, and the one that follows the first line holding `text`.
using test_support::lines_of;

// sigma(V) of every crystal system against numerical derivatives with respect to its
// independent cell constants, tied lengths and angles moving together, with the
// constants independent and correlated (r = 0.6): the report propagates the covariance
// of the refined reciprocal-metric elements that those constants give.
TEST_F(ComposFinalTest, VolumeUncertaintyMatchesNumericalPropagation) {
  const auto rows = checks("volume");
  ASSERT_EQ(rows.size(), 12u);
  for (const auto& r : rows) {
    SCOPED_TRACE(r[1] + " r = " + r[2]);
    out.str("");
    tm().controls().NPHASE = 1;
    tm().phases()[1].LAUEG = std::stoi(r[3]);
    std::array<double, 6> cell{};
    for (int j = 0; j < 6; ++j) cell[ix(j)] = std::stod(r[ix(4 + j)]);
    set_cell(1, cell);
    for (int j = 0; j < 6; ++j) tm().params().ID[ix(38 + j)] = shared::kFixed;
    std::size_t w = 10;
    std::vector<int> slots;
    while (r[w].find('.') == std::string::npos) slots.push_back(std::stoi(r[w++]));
    std::vector<double> tri;
    for (std::size_t k = 0; k < slots.size() * (slots.size() + 1) / 2; ++k) tri.push_back(std::stod(r[w++]));
    cell_covariance(1, slots, tri, 1);
    const auto v = lines_of(run(1));
    const auto head = std::find_if(v.begin(), v.end(), [](const std::string& l) { return has(l, "Lattice parameters"); });
    ASSERT_LT(head + 4, v.end());
    const std::string& values = *(head + 3);
    const std::string& su = *(head + 4);
    EXPECT_NEAR(std::stod(values.substr(71, 12)), std::stod(r[w]), 1e-4);
    EXPECT_NEAR(std::stod(su.substr(71, 12)), std::stod(r[w + 1]), 1.0001e-4) << su;
  }
}

// The same volumes when the ties are linear constraints of the control input on a
// cell without them (triclinic): b*^2 = a*^2 for the tetragonal cell, and also
// a*b* cos gamma* = 0.5 a*^2 for the hexagonal one. The constrained elements follow the
// refined a*^2, whose variance counts once for all of them.
TEST_F(ComposFinalTest, VolumeUncertaintyThroughLinearConstraintsOnTheCell) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, double>> bound;  // slot bound to slot 1, coefficient
  };
  const Case cases[] = {{"tetragonal", {{2, 1.0}}}, {"hexagonal", {{2, 1.0}, {6, 0.5}}}};
  int checked = 0;
  for (const auto& c : cases) {
    for (const auto& r : checks("volume")) {
      if (r[1] != c.name || r[2] != "0.6") continue;
      SCOPED_TRACE(r[1]);
      ++checked;
      out.str("");
      tm().controls().NPHASE = 1;
      tm().phases()[1].LAUEG = 1;
      std::array<double, 6> cell{};
      for (int j = 0; j < 6; ++j) cell[ix(j)] = std::stod(r[ix(4 + j)]);
      set_cell(1, cell);
      auto& P = tm().params();
      auto& L = tm().linear_constraints();
      for (int j = 0; j < 6; ++j) P.ID[ix(38 + j)] = shared::kFixed;
      int e = 0;
      for (const auto& [slot, coef] : c.bound) {
        P.ID[ix(37 + slot)] = shared::kConstrained;
        ++e;
        L.LCTGT[ix(e)] = 37 + slot;
        L.LCNTRM[ix(e)] = 1;
        L.LCCON[ix(e)] = 0.0;
        L.LCCOEF[ix(e)][1] = coef;
        L.LCPAR[ix(e)][1] = 38;
      }
      // The refined slots 1 and 3 with the covariance of the row.
      cell_covariance(1, {1, 3}, {std::stod(r[12]), std::stod(r[13]), std::stod(r[14])}, 1);
      const auto v = lines_of(run(1));
      const auto head =
          std::find_if(v.begin(), v.end(), [](const std::string& l) { return has(l, "Lattice parameters"); });
      ASSERT_LT(head + 4, v.end());
      EXPECT_NEAR(std::stod((head + 4)->substr(71, 12)), std::stod(r[16]), 1.0001e-4) << *(head + 4);
    }
  }
  EXPECT_EQ(checked, 2);
}

// U_ij, Beq and Ueq of an anisotropic site against cctbx adptbx.
TEST_F(ComposFinalTest, DisplacementParametersMatchCctbx) {
  for (const auto& r : checks("adp")) {
    SCOPED_TRACE(r[1]);
    out.str("");
    std::array<double, 6> cell{};
    for (int j = 0; j < 6; ++j) cell[ix(j)] = std::stod(r[ix(2 + j)]);
    set_cell(1, cell);
    for (int j = 0; j < 6; ++j) tm().params().A[ix(54 + j)] = std::stod(r[ix(8 + j)]);
    const auto v = lines_of(run(0));
    const auto row = std::find_if(v.begin(), v.end(), [](const std::string& l) {
      return l.starts_with("             Cl   ") && l.size() > 120;
    });
    ASSERT_NE(row, v.end());
    for (int j = 0; j < 6; ++j) {
      const double expected = 1e6 * std::stod(r[ix(14 + j)]);
      EXPECT_NEAR(std::stod(row->substr(ix(70 + 8 * j), 8)), expected, 0.5 + 1e-6) << j;
    }
    EXPECT_NEAR(std::stod(row->substr(118, 8)), std::stod(r[20]), 0.0005 + 1e-9);
    EXPECT_NEAR(std::stod(row->substr(126, 10)), std::stod(r[21]), 0.000005 + 1e-12);
  }
}

// Densities, mass fractions and the Brindley-corrected fractions of the two-phase
// sample with atomic masses from periodictable and Cu K-alpha attenuation from xraylib.
TEST_F(ComposFinalTest, QuantitativeAnalysisMatchesIndependentScript) {
  const auto sp = checks("species");
  ASSERT_EQ(sp.size(), 4u);
  for (int i = 1; i <= 4; ++i) {
    tm().species().ATWT[ix(i)] = std::stod(sp[ix(i - 1)][2]);
    q.ABSMAS[ix(i)] = std::stod(sp[ix(i - 1)][3]);
  }
  q.PRAD[1] = 2.0;
  q.PRAD[2] = 5.0;
  const std::string s = run(1);
  const auto v = lines_of(s);
  // The last cycle printed carries the final mu(mean).
  const auto last = std::find_if(v.rbegin(), v.rend(), [](const std::string& l) { return has(l, "mu(mean) ="); });
  ASSERT_NE(last, v.rend());
  EXPECT_NEAR(std::stod(last->substr(last->find("mu(mean) =") + 10, 8)), std::stod(checks("mumean")[0][1]),
              0.0005 + 1e-9);
  const auto phases = checks("phase");
  ASSERT_EQ(phases.size(), 2u);
  for (const auto& p : phases) {
    std::string joined;
    for (std::size_t i = 1; i < p.size(); ++i) joined += (i > 1 ? " " : "") + p[i];
    const std::string name = joined.substr(0, joined.find('|'));
    std::istringstream nums(joined.substr(joined.find('|') + 1));
    double dens = 0, mud = 0, mu = 0, xr = 0, tau = 0, w = 0, wcor = 0;
    nums >> dens >> mud >> mu >> xr >> tau >> w >> wcor;
    SCOPED_TRACE(name);
    const auto d = s.find("and density for " + name);
    ASSERT_NE(d, std::string::npos);
    const auto dl = s.find(" = ", s.find("d = Total/V =", d) + 14);
    EXPECT_NEAR(std::stod(s.substr(dl + 3, 9)), dens, 0.0000005 + 1e-12);
    const auto row = std::find_if(v.begin(), v.end(), [&](const std::string& l) {
      return l.starts_with("             " + name) && l.size() > 100;
    });
    ASSERT_NE(row, v.end());
    EXPECT_NEAR(std::stod(row->substr(44, 10)), mud, 0.0005 + 1e-9);
    EXPECT_NEAR(std::stod(row->substr(54, 10)), mu, 0.0005 + 1e-9);
    EXPECT_NEAR(std::stod(row->substr(64, 14)), xr, 0.000005 + 1e-12);
    EXPECT_NEAR(std::stod(row->substr(78, 11)), tau, 0.0005 + 1e-9);
    EXPECT_NEAR(std::stod(row->substr(89, 10)), w, 0.00005 + 1e-12);
    EXPECT_NEAR(std::stod(row->substr(99, 10)), wcor, 0.00005 + 1e-12);
  }
}

// Undefined quotients print defined values: a phase without sites has no density and
// no mass, takes no part in mu(mean) and keeps tau = 1; zero scales give zero fractions;
// zero attenuation coefficients give mu(mean) = 0 and RDIF = 0.
TEST_F(ComposFinalTest, EmptyPhasesZeroScalesAndZeroAttenuationPrintNumbers) {
  q.PRAD[1] = q.PRAD[2] = 3.0;
  tm().sites().NSITE[2] = 0;
  std::string s = run(1);
  EXPECT_TRUE(has(s, "             Monoclinic silica         3.000     0.000     0.000       0.00000      1.000"
                     "    0.0000    0.0000\n"))
      << s;
  EXPECT_TRUE(has(s, "    1.0000    1.0000\n")) << s;
  out.str("");
  tm().sites().NSITE[2] = 2;
  tm().params().A[21] = tm().params().A[60] = 0.0;
  q.ABSMAS = {};
  s = run(1);
  EXPECT_TRUE(has(s, "Cycle 1     mu(mean) =   0.000 cm**(-1)     RDIF =   0.000000 %\n")) << s;
  EXPECT_TRUE(has(s, "    0.0000    0.0000\n")) << s;
  for (const char* bad : {"nan", "NaN", "inf", "Inf", "******"}) EXPECT_FALSE(has(s, bad)) << bad;
}

}  // namespace

namespace {

// A final cycle without degrees of freedom leaves no standard uncertainties: the
// lattice line shows "-" in every field, the volume's included, instead of zeros.
TEST_F(ComposFinalTest, NoDegreesOfFreedomShowDashesUnderTheLattice) {
  tm().tables().NOESD = 1;
  const std::string s = run(1);
  EXPECT_TRUE(has(s, "     64.0000\n"
                     "                    -         -         -         -         -         -           -\n"))
      << s;
}

}  // namespace

namespace {

// The composition and density lines of the periclase simulation's listing (the end-to-
// end golden) against periodictable masses and the cell volume a**3.
TEST(ComposGolden, PericlaseDensityHasAnIndependentDerivation) {
  const auto r = checks("periclase");
  ASSERT_EQ(r.size(), 1u);
  std::ifstream in(VORNIK_TEST_DIR "/e2e/data/mgo_simulation_full.lst");
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  EXPECT_TRUE(has(s, "             Mg       4.00000     24.30500                  " + r[0][1] + " g\n")) << r[0][1];
  EXPECT_TRUE(has(s, "             O        4.00000     15.99940                  " + r[0][2] + " g\n")) << r[0][2];
  EXPECT_TRUE(has(s, "             d = Total/V = " + r[0][3] + " / " + r[0][4] + " =  " + r[0][5] + " g/cm**3\n"))
      << r[0][5];
}

}  // namespace
