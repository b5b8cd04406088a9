// Estimated standard deviations: every parameter in the units of its value, the SI**2
// correction of the structure parameters, a fit without degrees of freedom, and the
// cell constants propagated from the reciprocal metric, checked against numerical
// derivatives (tools/gen_refine_fixtures.py).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "crystal/metric.hpp"
#include "crystal/sites.hpp"
#include "refine/cholesky.hpp"
#include "refine/model.hpp"
#include "refine/stdev.hpp"
#include "refine/tables.hpp"
#include "refine/usrpar.hpp"
#include "shared/controls.hpp"
#include "shared/params.hpp"
#include "shared/phases.hpp"
#include "shared/reflections.hpp"
#include "shared/vec1.hpp"
#include "tests/refine/refine_fixture.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using refine_test::Fresh;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr double kDegPerRad = 180.0 / std::numbers::pi;
constexpr int kCellOffset = 17;

using shared::ix;

// Codes as read become the map: NVARNO and NVAR counted in parameter order.
void refine_params(const std::vector<int>& refined) {
  auto& P = tm().params();
  for (int k : refined) P.ID[ix(k)] = shared::kRefined;
  P.NVAR = 0;
  for (int k = 1; k <= shared::kMaxPar; ++k)
    if (P.ID[ix(k)] == shared::kRefined) P.NVARNO[ix(k)] = ++P.NVAR;
}

// N^-1 with the given diagonal over the variables (1-based) and off-diagonal elements
// `off`: by default a value that only a wrong index would read (no cell element is
// refined); 0 for independent cell elements.
void covariance(const std::vector<double>& diagonal, double off = 1e3) {
  const int n = static_cast<int>(diagonal.size()) - 1;
  auto& C = tm().tables().COVMAT;
  C.assign(refine::packed_size(n), 0.0);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= j; ++i) C[refine::packed_index(i, j)] = i == j ? diagonal[ix(j)] : off;
}

// A cubic cell of edge a in A (reciprocal metric) at phase block b.
void cubic_cell(std::vector<double>& A, int b, double a) {
  for (int m = 0; m < 3; ++m) A[ix(b + kCellOffset + m)] = 1.0 / (a * a);
}

struct UnitCase {
  const char* what;
  int nprfn, nasym, nmode, laueg, angles;  // angles: moment directions that end the block
};

// Every parameter but the cell refined with A = 1 and variance 1 (RCHI2 = 1): its e.s.d.
// is then the factor of its unit, the same as usrpar shows for the value 1.
TEST(Stdev, EveryParameterInTheUnitsOfItsValue) {
  const std::vector<UnitCase> cases = {
      {"pseudo-Voigt of NPRFN 0 without asymmetry, monoclinic magnetic phase", 0, 0, 0, 3, 3},
      {"NPRFN 0 with asymmetry, hexagonal magnetic phase", 0, 1, 0, 12, 1},
      {"NPRFN 2 profile fitting, cubic magnetic phase", 2, 0, 6, 14, 0},
      {"NPRFN 1 profile fitting, m3m magnetic phase", 1, 0, 6, 15, 0},
      {"NPRFN 3, magnetic phase of a monoclinic setting without angles", 3, 0, 0, 2, 0},
      {"NPRFN 2, tetragonal magnetic phase", 2, 0, 0, 6, 1},
  };
  for (const auto& c : cases) {
    Fresh f;
    auto& ctl = tm().controls();
    ctl.NPRFN = c.nprfn;
    ctl.NASYM = c.nasym;
    ctl.NMODE = c.nmode;
    ctl.NPHASE = 1;
    auto& K = tm().param_index();
    K.KPH1 = 21;
    K.NPPP = 1;
    K.NPPPAR = 7;  // 21..27
    const int b = 28;
    K.KPHBEG[1] = b;
    // One magnetic site g x y z B mu at b + 24 .. b + 29, then the direction angles.
    K.KPHEND[1] = b + 29 + c.angles;
    tm().sites().MAGPH[1] = 1;
    tm().phases()[1].LAUEG = c.laueg;
    const int npar = K.KPHEND[1];
    auto& P = tm().params();
    P.NPAR = npar;

    std::vector<double> A(shared::kMaxPar + 1, 0.0);
    std::vector<int> refined;
    for (int k = 1; k <= npar; ++k) {
      if (k >= b + kCellOffset && k <= b + kCellOffset + 5) continue;
      A[ix(k)] = 1.0;
      refined.push_back(k);
    }
    cubic_cell(A, b, 4.0);
    refine_params(refined);
    covariance(std::vector<double>(ix(P.NVAR) + 1, 1.0));
    refine::usrpar(tm(), A, npar);
    auto& sigma = tm().job_arrays().SIGMA;
    refine::stdev(tm(), P.AUSER, sigma, npar, P.NVAR + 100, 100.0, 0);
    ASSERT_DOUBLE_EQ(tm().tables().RCHI2, 1.0) << c.what;

    // The unit of each parameter, by hand.
    std::vector<double> unit(ix(npar) + 1, 1.0);
    for (int k = 1; k <= 8; ++k) unit[ix(k)] = kDegPerRad;  // Z, Ds, Ts, spare or t0..t3; q0..q3
    unit[21] = kDegPerRad;                                       // the peak's FWHM
    if (c.nprfn == 2) unit[22] = kDegPerRad;
    if (c.nmode == 6) unit[ix(c.nprfn == 2 ? 27 : 26)] = kDegPerRad;  // its position
    for (int o = 1; o <= 4; ++o) unit[ix(b + o)] = kDegPerRad * kDegPerRad;
    if (c.nprfn == 0) {
      for (int o = 5; o <= 8; ++o) unit[ix(b + o)] = kDegPerRad;
      if (c.nasym != 0) unit[ix(b + 9)] = kDegPerRad;
    }
    for (int k = npar - c.angles + 1; k <= npar; ++k) unit[ix(k)] = kDegPerRad;

    for (int k = 1; k <= npar; ++k) {
      if (k >= b + kCellOffset && k <= b + kCellOffset + 5) continue;
      EXPECT_NEAR(sigma[ix(k)], unit[ix(k)], 1e-12 * unit[ix(k)]) << c.what << ": parameter " << k;
      EXPECT_NEAR(P.AUSER[ix(k)], unit[ix(k)], 1e-12 * unit[ix(k)]) << c.what << ": parameter " << k;
    }
  }
}

// One cubic phase at 21 with one site g x y z B at 45..49. Refined: Z (1), the scale
// (21), U (22), a (38), the overall Q (44), x (46) and B (49); 45 is constrained.
struct Model {
  std::vector<double> v{0.0, 4e-8, 1e-4, 9e-10, 2.5e-9, 1e-3, 4e-6, 1e-2};  // N^-1(k, k)
  Model() {
    auto& ctl = tm().controls();
    ctl.NPHASE = 1;
    auto& K = tm().param_index();
    K.KPHBEG[1] = 21;
    K.KPHEND[1] = 49;
    tm().phases()[1].LAUEG = 14;
    auto& P = tm().params();
    P.NPAR = 49;
    P.ID[45] = shared::kConstrained;
    refine_params({1, 21, 22, 38, 44, 46, 49});
    covariance(v);
    std::vector<double> A(shared::kMaxPar + 1, 0.5);
    cubic_cell(A, 21, 4.0);
    for (int m = 3; m < 6; ++m) A[ix(21 + kCellOffset + m)] = 0.0;
    refine::usrpar(tm(), A, 49);
  }
  // NPTS 1000, OF 1986: RCHI2 = 1986 / (1000 - 7) = 2.
  std::vector<double>& run(int NESD, double OF = 1986.0) {
    auto& sigma = tm().job_arrays().SIGMA;
    refine::stdev(tm(), tm().params().AUSER, sigma, 49, 1000, OF, NESD);
    return sigma;
  }
};

const char* const kSisqLines =
    "\n\n           The value of SI**2 is negative or its denominator is zero.\n"
    "           The standard deviations of structural parameters are calculated according to the "
    "conventional method.\n";

TEST(Stdev, ConventionalEsdsByHand) {
  Fresh f;
  Model m;
  const auto& s = m.run(0);
  EXPECT_DOUBLE_EQ(tm().tables().RCHI2, 2.0);
  EXPECT_DOUBLE_EQ(s[1], std::sqrt(2 * m.v[1]) * kDegPerRad);
  EXPECT_DOUBLE_EQ(s[21], std::sqrt(2 * m.v[2]));
  EXPECT_DOUBLE_EQ(s[22], std::sqrt(2 * m.v[3]) * kDegPerRad * kDegPerRad);
  // Cubic a = 4: sigma(a) = a^3/2 sigma(a*^2); b and c equal to it, the angles fixed.
  for (int k = 38; k <= 40; ++k) EXPECT_DOUBLE_EQ(s[ix(k)], 32.0 * std::sqrt(2 * m.v[4])) << k;
  for (int k = 41; k <= 43; ++k) EXPECT_EQ(s[ix(k)], 0.0) << k;
  EXPECT_DOUBLE_EQ(s[44], std::sqrt(2 * m.v[5]));
  EXPECT_DOUBLE_EQ(s[46], std::sqrt(2 * m.v[6]));
  EXPECT_DOUBLE_EQ(s[49], std::sqrt(2 * m.v[7]));
  for (int k : {2, 9, 23, 45, 47, 48}) EXPECT_EQ(s[ix(k)], 0.0) << k;  // fixed or constrained
  EXPECT_EQ(tm().tables().SISQ, 0.0);  // untouched with NESD 0
  EXPECT_THAT(f.out.str(), Not(HasSubstr("SI**2")));
}

TEST(Stdev, StructureEsdsCorrectedByTheNumberOfReflections) {
  struct Case {
    const char* what;
    int nrefl;
    double of;
    double sisq;  // expected SI**2; negative: the conventional e.s.d.s
  };
  // 4 refined parameters outside the structure, 3 in it: SI**2 = 1 + (OF - 996)/(NREFL - 3).
  const std::vector<Case> cases = {
      {"SI**2 from 53 reflections", 53, 1986.0, 1.0 + 990.0 / 50.0},
      {"as many reflections as structure parameters", 3, 1986.0, -1.0},
      {"SI**2 negative", 53, 10.0, 1.0 + (10.0 - 996.0) / 50.0},
  };
  for (const auto& c : cases) {
    Fresh f;
    Model m;
    tm().reflections().NREFL = c.nrefl;
    const auto& s = m.run(1, c.of);
    const double rchi2 = c.of / 993.0;
    EXPECT_DOUBLE_EQ(tm().tables().SISQ, c.sisq) << c.what;
    const double factor = c.sisq >= 0.0 ? c.sisq : rchi2;
    EXPECT_DOUBLE_EQ(s[44], std::sqrt(factor * m.v[5])) << c.what;
    EXPECT_DOUBLE_EQ(s[49], std::sqrt(factor * m.v[7])) << c.what;
    EXPECT_DOUBLE_EQ(s[21], std::sqrt(rchi2 * m.v[2])) << c.what;  // not a structure parameter
    EXPECT_EQ(f.out.str().find(kSisqLines) != std::string::npos, c.sisq < 0.0) << c.what << "\n" << f.out.str();
  }
}

// As many points as variables: no residual, so no variance factor and no e.s.d.s.
TEST(Stdev, NoDegreesOfFreedomLeavesNoEsds) {
  for (int npts : {7, 5}) {
    Fresh f;
    Model m;
    auto& sigma = tm().job_arrays().SIGMA;
    sigma.hold(49);
    std::fill(sigma.begin(), sigma.end(), 9.0);  // whatever an earlier call left
    refine::stdev(tm(), tm().params().AUSER, sigma, 49, npts, 12.0, 1);
    const auto& T = tm().tables();
    EXPECT_EQ(T.NOESD, 1);
    EXPECT_EQ(T.RCHI2, 0.0);
    EXPECT_EQ(T.SISQ, -1.0);
    for (int k = 1; k <= 49; ++k) EXPECT_EQ(sigma[ix(k)], 0.0) << k;
    const std::string count = npts == 7 ? "     7" : "     5";  // I6
    EXPECT_THAT(f.out.str(), HasSubstr("No degrees of freedom are left: NPTS =" + count +
                                       "  NVAR =   7\n           The standard deviations of the parameters are "
                                       "not available.\n"));
  }
}

TEST(Stdev, CellDerivativesAgreeWithCentralDifferences) {
  const auto v = refine_test::numbers("cell_esd.txt");
  refine_test::Cursor in{v};
  std::array<double, 6> cell{};
  for (auto& x : cell) x = in.next();
  const auto d = refine::cell_derivatives(cell);
  for (std::size_t x = 0; x < 6; ++x)
    for (std::size_t k = 0; k < 6; ++k) {
      const double ref = in.next();
      EXPECT_NEAR(d[x][k], ref, 1e-6 * std::abs(ref) + 1e-12) << "constant " << x << " element g" << k + 1;
    }
}

// One phase of Laue class laueg at parameter 21 (44 parameters) with the cell `cell`
// and the codes `code` of its six reciprocal-metric slots, refined in slot order.
void one_cell_phase(int laueg, const std::array<double, 6>& cell, const std::array<int, 6>& code) {
  tm().controls().NPHASE = 1;
  auto& K = tm().param_index();
  K.KPHBEG[1] = 21;
  K.KPHEND[1] = 44;
  tm().phases()[1].LAUEG = laueg;
  auto& P = tm().params();
  P.NPAR = 44;
  std::vector<int> refined;
  for (int m = 0; m < 6; ++m) {
    const int k = 21 + kCellOffset + m;
    P.AUSER[ix(k)] = cell[ix(m)];
    if (code[ix(m)] == 1) refined.push_back(k);
    if (code[ix(m)] == 2) P.ID[ix(k)] = shared::kConstrained;
  }
  refine_params(refined);
}

// One case per crystal system: the free reciprocal elements refined, the tied ones
// constrained. Tied cell constants get exactly equal e.s.d.s.
TEST(Stdev, CellEsdsOfEveryCrystalSystemThroughItsTies) {
  const auto v = refine_test::numbers("cell_esd.txt");
  refine_test::Cursor in{v};
  in.at = 6 + 36;
  const int ncases = static_cast<int>(in.next());
  ASSERT_EQ(ncases, 7);
  for (int n = 0; n < ncases; ++n) {
    Fresh f;
    const int laueg = static_cast<int>(in.next());
    std::array<double, 6> cell{}, sg{}, expected{};
    std::array<int, 6> code{};
    for (auto& x : cell) x = in.next();
    for (auto& x : code) x = static_cast<int>(in.next());
    for (auto& x : sg) x = in.next();
    for (auto& x : expected) x = in.next();

    one_cell_phase(laueg, cell, code);
    auto& P = tm().params();
    std::vector<double> diagonal{0.0};
    for (int m = 0; m < 6; ++m)
      if (code[ix(m)] == 1) diagonal.push_back(sg[ix(m)] * sg[ix(m)]);
    covariance(diagonal, 0.0);
    auto& s = tm().job_arrays().SIGMA;
    refine::stdev(tm(), P.AUSER, s, 44, 100 + P.NVAR, 100.0, 0);  // RCHI2 = 1
    for (int m = 0; m < 6; ++m)
      EXPECT_NEAR(s[ix(21 + kCellOffset + m)], expected[ix(m)], 1e-6 * expected[ix(m)] + 1e-15)
          << "LAUEG " << laueg << " constant " << m;
    auto sig = [&s](int m) { return s[ix(21 + kCellOffset + m)]; };
    if (laueg >= 6) {
      EXPECT_EQ(sig(1), sig(0)) << "LAUEG " << laueg;
    }
    if (laueg == 8 || laueg >= 14) {
      EXPECT_EQ(sig(2), sig(0)) << "LAUEG " << laueg;
    }
    if (laueg == 8) {
      EXPECT_EQ(sig(4), sig(3));
      EXPECT_EQ(sig(5), sig(3));
    }
  }
}

// The same systems with their free elements correlated (r = 0.5): the e.s.d. of a
// cell constant that depends on several of them (every constant of the triclinic and
// monoclinic cells, the rhombohedral angle and edge) takes their covariances.
TEST(Stdev, CellEsdsFromTheFullCovarianceOfTheReciprocalMetric) {
  const auto v = refine_test::numbers("cell_esd_correlated.txt");
  refine_test::Cursor in{v};
  const int ncases = static_cast<int>(in.next());
  ASSERT_EQ(ncases, 7);
  for (int n = 0; n < ncases; ++n) {
    Fresh f;
    const int laueg = static_cast<int>(in.next());
    std::array<double, 6> cell{}, expected{};
    std::array<int, 6> code{};
    for (auto& x : cell) x = in.next();
    for (auto& x : code) x = static_cast<int>(in.next());
    one_cell_phase(laueg, cell, code);
    auto& P = tm().params();
    const int nv = P.NVAR;
    auto& C = tm().tables().COVMAT;
    C.assign(refine::packed_size(nv), 0.0);
    for (int i = 1; i <= nv; ++i)
      for (int j = i; j <= nv; ++j) C[refine::packed_index(i, j)] = in.next();
    for (auto& x : expected) x = in.next();
    auto& s = tm().job_arrays().SIGMA;
    refine::stdev(tm(), P.AUSER, s, 44, 100 + nv, 100.0, 0);  // RCHI2 = 1
    for (int m = 0; m < 6; ++m)
      EXPECT_NEAR(s[ix(21 + kCellOffset + m)], expected[ix(m)], 1e-6 * expected[ix(m)] + 1e-15)
          << "LAUEG " << laueg << " constant " << m;
  }
}

// A hexagonal cell's a depends on a*^2 through a*^2, b*^2 and a*b* cos gamma*, all tied
// to it: sigma(a) = 3/8 a^3 sigma(a*^2), since a = 2 / sqrt(3 a*^2).
TEST(Stdev, HexagonalEdgeByHand) {
  Fresh f;
  tm().controls().NPHASE = 1;
  auto& K = tm().param_index();
  K.KPHBEG[1] = 21;
  K.KPHEND[1] = 44;
  tm().phases()[1].LAUEG = 12;
  auto& P = tm().params();
  const std::array<double, 6> cell{3.0, 3.0, 5.0, 90.0, 90.0, 120.0};
  for (int m = 0; m < 6; ++m) P.AUSER[ix(21 + kCellOffset + m)] = cell[ix(m)];
  P.ID[ix(21 + kCellOffset + 1)] = P.ID[ix(21 + kCellOffset + 5)] = shared::kConstrained;
  refine_params({21 + kCellOffset});
  covariance({0.0, 1e-8}, 0.0);
  auto& s = tm().job_arrays().SIGMA;
  refine::stdev(tm(), P.AUSER, s, 44, 101, 100.0, 0);
  EXPECT_NEAR(s[ix(21 + kCellOffset)], 0.375 * 27.0 * 1e-4, 1e-15);
  EXPECT_EQ(s[ix(21 + kCellOffset + 1)], s[ix(21 + kCellOffset)]);
  EXPECT_EQ(s[ix(21 + kCellOffset + 5)], 0.0);  // gamma stays 120
}

}  // namespace
