// The e.s.d.s and correlations of whole refinements of noisy patterns against a second
// computation made here at the refined parameters: the Jacobian of the calculated
// pattern by central differences in double precision through the pattern model's own
// refresh and point sum, taken in the units of the listing (the cell as a, b, c, alpha,
// beta, gamma, each moved with the constants its crystal system ties to it), the
// covariance (J^T W J)^-1 chi2 / (N - P) by Gauss-Jordan inversion in extended
// precision, its diagonal compared with the final table's SIGMA for every refined
// parameter and its correlations with those the correlation matrix prints. The jobs:
// the Rietveld refinement of forsterite (Pnma, 6 sites, one anisotropic; zero shift,
// background, scale, U, V, W, cell, coordinates and displacements refined) from Cu
// K-alpha1+2 and from neutron data, the same fitted only over the points that the
// reflection ranges cover (N is then their number), a mixture with a cubic phase,
// hexagonal zincite and bismuth on rhombohedral axes (a and alpha both set by the
// refined elements a*^2 and b*c* cos alpha*), a Le Bail fit (the extracted squared
// structure factors held, as the least squares hold them) and a profile fit of
// individual peaks (their widths and positions in degrees).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "control/job.hpp"
#include "pattern/model.hpp"
#include "pattern/reflcols.hpp"
#include "pattern/update.hpp"
#include "pattern/ycalpt.hpp"
#include "refine/aoffn.hpp"
#include "refine/model.hpp"
#include "refine/tables.hpp"
#include "shared/controls.hpp"
#include "shared/fortio/text.hpp"
#include "shared/job_arrays.hpp"
#include "shared/jobend.hpp"
#include "shared/model.hpp"
#include "shared/params.hpp"
#include "shared/pattern_data.hpp"
#include "shared/phases.hpp"
#include "shared/platform.hpp"
#include "shared/reflections.hpp"
#include "shared/vec1.hpp"
#include "shared/weights.hpp"
#include "tests/support/job_in_tables.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using shared::ix;

const std::string kRefineDir = std::string(VORNIK_TEST_DIR) + "/e2e/data/refine/";

// Inverse of a symmetric positive definite matrix by Gauss-Jordan elimination with
// partial pivoting, in extended precision.
std::vector<std::vector<long double>> invert(std::vector<std::vector<long double>> m) {
  const std::size_t n = m.size();
  std::vector<std::vector<long double>> inv(n, std::vector<long double>(n, 0.0L));
  for (std::size_t i = 0; i < n; ++i) inv[i][i] = 1.0L;
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t piv = c;
    for (std::size_t r = c + 1; r < n; ++r)
      if (std::fabs(m[r][c]) > std::fabs(m[piv][c])) piv = r;
    std::swap(m[c], m[piv]);
    std::swap(inv[c], inv[piv]);
    const long double d = m[c][c];
    for (std::size_t k = 0; k < n; ++k) {
      m[c][k] /= d;
      inv[c][k] /= d;
    }
    for (std::size_t r = 0; r < n; ++r) {
      if (r == c || m[r][c] == 0.0L) continue;
      const long double f = m[r][c];
      for (std::size_t k = 0; k < n; ++k) {
        m[r][k] -= f * m[c][k];
        inv[r][k] -= f * inv[c][k];
      }
    }
  }
  return inv;
}

// The refined job's pattern at parameters moved from the refined ones, over the points
// in use at the refined parameters, with the reflections' profile ranges held where the
// refined parameters put them: the cut-off is a step in the pattern (a range that moves
// with its peak drops a tail of a per cent of the peak at its edge), and the
// least-squares derivatives sum over the reflections that cover each point at the
// refined parameters.
class PatternAt {
 public:
  // Evaluates the objective at the refined parameters, which restores and (with a
  // trimmed pattern) compacts the points, and holds the ranges.
  PatternAt() : A0_(tm().params().A) {
    auto& J = tm().job_arrays();
    auto A = A0_;
    flags();
    int iok = 0;
    of_ = refine::aoffn(tm(), pattern::Measured{J.XOBS, J.YOBS, J.YCAL, J.NSTEP, npts_}, A, 1, iok);
    EXPECT_EQ(iok, 1);
    const auto& C = tm().reflcols();
    ttlim_.assign(C.TTLIM.begin(), C.TTLIM.begin() + tm().reflections().NREFL + 1);
  }
  PatternAt(const PatternAt&) = delete;
  PatternAt& operator=(const PatternAt&) = delete;

  const std::vector<double>& refined() const { return A0_; }
  int points() const { return npts_; }
  double objective() const { return of_; }
  const std::vector<std::array<double, 3>>& ranges() const { return ttlim_; }

  std::vector<double> operator()(std::vector<double> A) {
    flags();
    EXPECT_EQ(pattern::update(tm(), A, 1), pattern::kRefreshDone);
    auto& C = tm().reflcols();
    std::copy(ttlim_.begin(), ttlim_.end(), C.TTLIM.begin());
    std::vector<double> y(ix(npts_) + 1, 0.0);
    pattern::ycalc_pass(tm(), tm().job_arrays().XOBS, npts_, A, y);
    return y;
  }

 private:
  static void flags() {
    auto& F = tm().phase_refresh();
    for (int p = 1; p <= tm().controls().NPHASE; ++p) {
      F.NEWLAT[ix(p)] = F.NEWPRF[ix(p)] = F.NEWPO[ix(p)] = 1;
      // Only a structure refinement forms structure factors.
      F.NEWSF[ix(p)] = tm().controls().NMODE == 0 ? 1 : 0;
    }
  }
  std::vector<double> A0_;
  int npts_ = 0;
  double of_ = 0.0;
  std::vector<std::array<double, 3>> ttlim_;
};

// The cell constants (0-5: a, b, c, alpha, beta, gamma) that the crystal system of Laue
// class laueg holds equal to constant x, x included: a moves b in a tetragonal or
// hexagonal cell, b and c in a cubic or rhombohedral one; alpha moves beta and gamma on
// rhombohedral axes.
std::vector<int> tied_constants(int laueg, int x) {
  const bool rhombohedral = laueg == 8 || laueg == 10;
  const bool cubic = laueg == 14 || laueg == 15;
  const bool a_is_b = laueg == 6 || laueg == 7 || (laueg >= 9 && laueg <= 13);
  if (x == 0 && (rhombohedral || cubic)) return {0, 1, 2};
  if (x == 0 && a_is_b) return {0, 1};
  if (x == 3 && rhombohedral) return {3, 4, 5};
  return {x};
}

// The reciprocal metric (a*^2, b*^2, c*^2, b*c* cos alpha*, a*c* cos beta*, a*b* cos
// gamma*) of the cell a, b, c (Angstrom), alpha, beta, gamma (degrees): the direct metric
// inverted by its cofactors.
std::array<double, 6> reciprocal_metric(const std::array<double, 6>& cell) {
  const double deg = std::numbers::pi / 180.0;
  const double a = cell[0], b = cell[1], c = cell[2];
  const double ca = std::cos(cell[3] * deg), cb = std::cos(cell[4] * deg), cg = std::cos(cell[5] * deg);
  const double g11 = a * a, g22 = b * b, g33 = c * c, g23 = b * c * ca, g13 = a * c * cb, g12 = a * b * cg;
  const double c11 = g22 * g33 - g23 * g23, c22 = g11 * g33 - g13 * g13, c33 = g11 * g22 - g12 * g12;
  const double c23 = g12 * g13 - g11 * g23, c13 = g12 * g23 - g22 * g13, c12 = g13 * g23 - g33 * g12;
  const double det = g11 * c11 + g12 * c12 + g13 * c13;
  return {c11 / det, c22 / det, c33 / det, c23 / det, c13 / det, c12 / det};
}

// The cell constants of a reciprocal metric in the order above: the inverse again.
std::array<double, 6> cell_of(const std::array<double, 6>& g) {
  const double c11 = g[1] * g[2] - g[3] * g[3], c22 = g[0] * g[2] - g[4] * g[4], c33 = g[0] * g[1] - g[5] * g[5];
  const double c23 = g[5] * g[4] - g[0] * g[3], c13 = g[5] * g[3] - g[1] * g[4], c12 = g[4] * g[3] - g[2] * g[5];
  const double det = g[0] * c11 + g[5] * c12 + g[4] * c13;
  const double a = std::sqrt(c11 / det), b = std::sqrt(c22 / det), c = std::sqrt(c33 / det);
  const double deg = 180.0 / std::numbers::pi;
  return {a, b, c, std::acos(c23 / det / (b * c)) * deg, std::acos(c13 / det / (a * c)) * deg,
          std::acos(c12 / det / (a * b)) * deg};
}

// The correlations the listing prints: (row, column) parameter numbers -> whole percent.
std::map<std::pair<int, int>, int> printed_correlations(const std::string& listing) {
  std::map<std::pair<int, int>, int> r;
  const auto head = listing.find("\n           Correlation matrix\n");
  if (head == std::string::npos) return r;
  std::istringstream in(listing.substr(head + 1));
  std::string line;
  std::getline(in, line);
  std::vector<int> columns;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line.size() < 13 || line.compare(0, 8, std::string(8, ' ')) != 0) break;  // the pattern table
    if (line.compare(0, 13, std::string(13, ' ')) == 0) {
      columns.clear();
      for (std::size_t k = 13; k + 6 <= line.size(); k += 6) columns.push_back(std::stoi(line.substr(k, 6)));
      continue;
    }
    const int row = std::stoi(line.substr(8, 5));
    for (std::size_t k = 0; k < columns.size(); ++k) r[{row, columns[k]}] = std::stoi(line.substr(13 + 6 * k, 6));
  }
  return r;
}

struct EsdCase {
  const char* name;
  const char* ins;
  const char* intensities;
  bool background_file;  // a flat background file as the third argument
  // A line of the control input replaced for this case (none when empty).
  std::string line = {}, replacement = {};
};
// Every case prints its correlation matrix.
constexpr const char* kBrief = "NPRINT = 0";
constexpr const char* kFull = "NPRINT = 2";
// The case's name stands for it in the test's name.
void PrintTo(const EsdCase& c, std::ostream* os) { *os << c.name; }

class EsdJacobian : public testing::TestWithParam<EsdCase> {};

TEST_P(EsdJacobian, EveryRefinedParameterAgreesWithTheCovarianceOfAFiniteDifferenceJacobian) {
  const EsdCase& tc = GetParam();
  const std::string temp = testing::TempDir() + "vornik_esd_" + std::to_string(::getpid());
  std::vector<std::string> args{kRefineDir + tc.ins, kRefineDir + tc.intensities};
  {
    std::ifstream in(args[0]);
    std::ofstream out(temp + ".ins");
    int replaced = 0, full = 0;
    for (std::string l; std::getline(in, l);) {
      if (!tc.line.empty() && l == tc.line) {
        l = tc.replacement;
        ++replaced;
      }
      if (l == kBrief) {
        l = kFull;
        ++full;
      }
      out << l << "\n";
    }
    ASSERT_EQ(replaced, tc.line.empty() ? 0 : 1) << tc.line;
    ASSERT_EQ(full, 1);
    args[0] = temp + ".ins";
  }
  if (tc.background_file) {
    std::ofstream b(temp + ".bkg");
    for (int i = 0; i < 4751; ++i) b << 15.0 + 0.02 * i << " 150.0\n";
    args.push_back(temp + ".bkg");
  }
  // Le Bail fitting writes its structure-factor list at position 11, which must be
  // named before the fit starts; the positions between are not used.
  if (std::string_view(tc.ins).find("lebail") != std::string_view::npos) {
    while (args.size() < 10) args.push_back("-");
    args.push_back(temp + ".sff");
  }
  const std::string listing = test_support::run_job_in_tables(args);
  std::remove((temp + ".ins").c_str());
  std::remove((temp + ".bkg").c_str());
  std::remove((temp + ".sff").c_str());
  ASSERT_NE(listing.find("*** R factors, final parameters"), std::string::npos)
      << listing.substr(listing.size() > 3000 ? listing.size() - 3000 : 0);

  const auto& P = tm().params();
  const auto& K = tm().param_index();
  const auto& c = tm().controls();
  const auto& J = tm().job_arrays();
  const auto& d = tm().pattern_data();
  ASSERT_EQ(c.NPRFN, 1);  // split profiles: only U, V, W (and P) carry a unit
  const double deg = std::numbers::pi / 180.0;

  // A value of the listing (input units) as the parameter vector holds it: the peak
  // shift in radians, the squared widths in squared radians; and back. A cell constant
  // is the listing's own, the cell that the six reciprocal-metric slots give.
  enum class Unit { none, degree, squared_degree, cell };
  // The phase and constant (0-5) of a cell slot; phase 0 for any other parameter.
  auto cell_slot = [&](int i) {
    for (int p = 1; p <= c.NPHASE; ++p)
      for (int x = 0; x < 6; ++x)
        if (i == K.KPHBEG[ix(p)] + K.KCELL[ix(x + 1)]) return std::pair{p, x};
    return std::pair{0, 0};
  };
  auto metric_of = [&](const std::vector<double>& A, int p) {
    std::array<double, 6> g{};
    for (int k = 0; k < 6; ++k) g[ix(k)] = A[ix(K.KPHBEG[ix(p)] + K.KCELL[ix(k + 1)])];
    return g;
  };
  auto unit = [&](int i) {
    if (i < K.KBKG) return Unit::degree;
    // An individual peak: its FWHM, and in profile fitting its 2-theta, in degrees.
    if (K.NPPPAR > 0 && i >= K.KPH1 && i < K.KPH1 + K.NPPP * K.NPPPAR) {
      const int off = (i - K.KPH1) % K.NPPPAR;
      return off == 0 || (c.NMODE == 6 && off == 5) ? Unit::degree : Unit::none;
    }
    if (cell_slot(i).first > 0) return Unit::cell;
    for (int p = 1; p <= c.NPHASE; ++p) {
      const int k0 = K.KPHBEG[ix(p)];
      if (i >= k0 + 1 && i <= k0 + 4) return Unit::squared_degree;
    }
    return Unit::none;
  };
  // A with parameter i at listing value x: a cell constant moves the constants its
  // crystal system ties to it, and the whole reciprocal metric follows.
  auto moved = [&](std::vector<double> A, int i, double x) {
    switch (unit(i)) {
      case Unit::degree: A[ix(i)] = x * deg; break;
      case Unit::squared_degree: A[ix(i)] = x * deg * deg; break;
      case Unit::none: A[ix(i)] = x; break;
      case Unit::cell: {
        const auto [p, constant] = cell_slot(i);
        auto cell = cell_of(metric_of(A, p));
        for (int t : tied_constants(tm().phases()[ix(p)].LAUEG, constant)) cell[ix(t)] = x;
        const auto g = reciprocal_metric(cell);
        for (int k = 0; k < 6; ++k) A[ix(K.KPHBEG[ix(p)] + K.KCELL[ix(k + 1)])] = g[ix(k)];
        break;
      }
    }
    return A;
  };
  auto listing_value = [&](int i, const std::vector<double>& A) {
    switch (unit(i)) {
      case Unit::degree: return A[ix(i)] / deg;
      case Unit::squared_degree: return A[ix(i)] / (deg * deg);
      case Unit::cell: return cell_of(metric_of(A, cell_slot(i).first))[ix(cell_slot(i).second)];
      case Unit::none: break;
    }
    return A[ix(i)];
  };

  std::vector<int> refined;
  for (int i = 1; i <= P.NPAR; ++i)
    if (P.ID[ix(i)] == shared::kRefined) refined.push_back(i);
  const int np = static_cast<int>(refined.size());
  ASSERT_EQ(np, P.NVAR);

  PatternAt at;
  const auto& A0 = at.refined();
  const int n = at.points();

  const auto y0 = at(A0);
  const bool given = shared::weights_given(d);
  std::vector<double> w(ix(n) + 1, 0.0);
  long double chi2 = 0.0L;
  for (int i = 1; i <= n; ++i) {
    w[ix(i)] = shared::point_weight(given, d.WEIGHT[ix(i)], J.YOBS[ix(i)]);
    const long double r = J.YOBS[ix(i)] - y0[ix(i)];
    chi2 += w[ix(i)] * r * r;
  }
  EXPECT_NEAR(static_cast<double>(chi2), at.objective(), 1e-9 * at.objective());

  // Central differences with steps h and 2h in listing units; h is a small fraction of
  // the parameter's own scale (its value, or a typical size for a value near 0). The
  // peak positions (zero shift, cell) take smaller steps: the differences of the
  // narrow split profiles converge more slowly in them.
  auto step = [&](int i) {
    const double x = std::fabs(listing_value(i, A0));
    switch (unit(i)) {
      case Unit::degree: return 1e-5;
      case Unit::squared_degree: return 1e-6;
      case Unit::cell: return cell_slot(i).second < 3 ? 1e-6 * x : 1e-5;
      case Unit::none: break;
    }
    return 1e-5 * std::max(x, i < K.KPHBEG[1] ? 10.0 : 1e-1);  // background, scale, sites
  };
  auto column = [&](int i, double h) {
    const double x = listing_value(i, A0);
    const auto yp = at(moved(A0, i, x + h)), ym = at(moved(A0, i, x - h));
    std::vector<double> col(ix(n) + 1, 0.0);
    for (int t = 1; t <= n; ++t) col[ix(t)] = (yp[ix(t)] - ym[ix(t)]) / (2.0 * h);
    return col;
  };
  std::vector<std::vector<double>> jac;
  for (int i : refined) {
    SCOPED_TRACE("parameter " + std::to_string(i) + " " + std::string(shared::trimmed(P.PARNAM[ix(i)])));
    // The conversion above reproduces the listing's values.
    EXPECT_NEAR(listing_value(i, A0), P.AUSER[ix(i)], 1e-6 * std::fabs(P.AUSER[ix(i)]));
    const double h = step(i);
    auto c1 = column(i, h);
    const auto c2 = column(i, 2.0 * h);
    // Converged: the step and twice it agree far below the accuracy asked of the e.s.d.s.
    double big = 0.0, diff = 0.0;
    for (int t = 1; t <= n; ++t) {
      big = std::max(big, std::fabs(c1[ix(t)]));
      diff = std::max(diff, std::fabs(c1[ix(t)] - c2[ix(t)]));
    }
    EXPECT_GT(big, 0.0);
    EXPECT_LT(diff, 5e-5 * big);
    jac.push_back(std::move(c1));
  }

  std::vector<std::vector<long double>> N(ix(np), std::vector<long double>(ix(np), 0.0L));
  for (std::size_t a = 0; a < ix(np); ++a)
    for (std::size_t b = 0; b <= a; ++b) {
      long double s = 0.0L;
      for (int t = 1; t <= n; ++t) s += w[ix(t)] * static_cast<long double>(jac[a][ix(t)]) * jac[b][ix(t)];
      N[a][b] = N[b][a] = s;
    }
  const auto C = invert(N);
  // chi2 / (N - P) of the printed parameters, with P the refined count.
  const long double scale = chi2 / static_cast<long double>(n - np);
  EXPECT_NEAR(static_cast<double>(scale), tm().tables().RCHI2, 1e-6 * tm().tables().RCHI2);
  // The final cycle inverts the normal matrix of the last refining cycle, formed before
  // its (last, smallest) step: its e.s.d.s differ from those at the printed parameters
  // by up to 2.5e-4 in these jobs.
  for (std::size_t a = 0; a < ix(np); ++a) {
    const int i = refined[a];
    SCOPED_TRACE("parameter " + std::to_string(i) + " " + std::string(shared::trimmed(P.PARNAM[ix(i)])));
    const double expected = static_cast<double>(std::sqrt(C[a][a] * scale));
    EXPECT_NEAR(J.SIGMA[ix(i)], expected, 1e-3 * expected);
  }
  // The correlation matrix labels each row with its parameter's number: the cell's rows
  // are the cell constants, whatever the refinement varies. Its percentages are those
  // of the covariance here, rounded: half a percent, and as much again for the matrix
  // of the last cycle against the one at the printed parameters (up to 0.2 % here).
  const auto printed = printed_correlations(listing);
  ASSERT_EQ(printed.size(), ix(np) * ix(np));
  for (std::size_t a = 0; a < ix(np); ++a)
    for (std::size_t b = 0; b < ix(np); ++b) {
      const double r = static_cast<double>(C[a][b] / std::sqrt(C[a][a] * C[b][b]));
      const auto at_ab = printed.find({refined[a], refined[b]});
      ASSERT_NE(at_ab, printed.end());
      EXPECT_LE(std::fabs(at_ab->second - 100.0 * r), 1.0)
          << "parameters " << refined[a] << " and " << refined[b] << ": "
          << shared::trimmed(P.PARNAM[ix(refined[a])]) << ", " << shared::trimmed(P.PARNAM[ix(refined[b])]);
    }
  // N: every point, or with a trimmed pattern the points that the held ranges cover,
  // counted here from the whole pattern (restored last: it overwrites the per-point
  // tables of the compacted one).
  if (c.NBKGD == 0 || c.NBKGD == 3) {
    EXPECT_EQ(n, J.NSTEP);
  } else {
    auto x = J.XOBS, y = J.YOBS;
    ASSERT_TRUE(shared::read_point_record(tm(), x, y));
    int covered = 0;
    for (int t = 1; t <= J.NSTEP; ++t)
      for (int k = 1; k <= tm().reflections().NREFL; ++k)
        if (x[ix(t)] >= at.ranges()[ix(k)][1] && x[ix(t)] <= at.ranges()[ix(k)][2]) {
          ++covered;
          break;
        }
    EXPECT_EQ(n, covered);
    EXPECT_LT(n, J.NSTEP);
  }
}

INSTANTIATE_TEST_SUITE_P(
    RefinedJobs, EsdJacobian,
    testing::Values(EsdCase{"xray", "forsterite_rietveld.ins", "forsterite_xray.int", false},
                    EsdCase{"neutron", "forsterite_neutron.ins", "forsterite_neutron.int", false},
                    EsdCase{"trimmed", "forsterite_trimmed.ins", "forsterite_xray.int", true},
                    EsdCase{"mixture", "mixture_rietveld.ins", "mixture_xray.int", false},
                    EsdCase{"zincite", "zincite_neutron.ins", "zincite_neutron.int", false},
                    EsdCase{"rhombohedral", "bismuth_neutron.ins", "bismuth_neutron.int", false},
                    EsdCase{"lebail", "forsterite_lebail.ins", "forsterite_xray.int", false},
                    // Four peaks fitted in a pattern of many (chi2 / (N - P) about 330): at
                    // the job's own limit of 1e-5 on the objective's change the last cycle
                    // still moves two of them by a fair part of an e.s.d., and the final
                    // cycle's reused matrix of that cycle puts their e.s.d.s 2e-3 off those
                    // at the printed parameters; hence a tighter limit.
                    EsdCase{"profile", "forsterite_profile.ins", "forsterite_xray.int", false,
                            "0 50 0.00001 2 0 0.0 0.0", "0 50 0.000000001 2 0 0.0 0.0"}),
    [](const testing::TestParamInfo<EsdCase>& p) { return std::string(p.param.name); });

}  // namespace
