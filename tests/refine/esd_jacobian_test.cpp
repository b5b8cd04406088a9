// The e.s.d.s of whole refinements of noisy patterns against a second computation made
// here at the refined parameters: the Jacobian of the calculated pattern by central
// differences in double precision through the pattern model's own refresh and point
// sum, taken in the units of the listing (the cell as a, b, c), the covariance
// (J^T W J)^-1 chi2 / (N - P) by Gauss-Jordan inversion in extended precision, and its
// diagonal compared with the final table's SIGMA for every refined parameter. The
// jobs: the Rietveld refinement of forsterite (Pnma, 6 sites, one anisotropic; zero
// shift, background, scale, U, V, W, cell, coordinates and displacements refined) from
// Cu K-alpha1+2 and from neutron data, the same fitted only over the points that the
// reflection ranges cover (N is then their number), a mixture with a cubic phase, a Le
// Bail fit (the extracted squared structure factors held, as the least squares hold
// them) and a profile fit of individual peaks (their widths and positions in degrees).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "control/job.hpp"
#include "pattern/reflcols.hpp"
#include "pattern/model.hpp"
#include "pattern/update.hpp"
#include "pattern/ycalpt.hpp"
#include "refine/aoffn.hpp"
#include "refine/model.hpp"
#include "refine/tables.hpp"
#include "shared/controls.hpp"
#include "shared/jobend.hpp"
#include "shared/job_arrays.hpp"
#include "shared/model.hpp"
#include "shared/params.hpp"
#include "shared/pattern_data.hpp"
#include "shared/phases.hpp"
#include "shared/platform.hpp"
#include "shared/reflections.hpp"
#include "shared/fortio/text.hpp"
#include "shared/vec1.hpp"
#include "shared/weights.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using shared::ix;

const std::string kRefineDir = std::string(VORNIK_TEST_DIR) + "/e2e/data/refine/";

// Runs one job in the test's tables and returns its listing.
std::string run_job(const std::vector<std::string>& args) {
  setenv("VORNIK", (std::string(VORNIK_SOURCE_DIR) + "/data").c_str(), 1);
  tm().set_command_line(args);
  std::ostringstream sink;
  tm().set_listing(&sink);
  try {
    (void)control::run_job(tm());
  } catch (const shared::JobStop& stop) {
    (void)shared::finish_stop(tm(), stop);
  }
  tm().set_listing(nullptr);
  return sink.str();
}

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

// The Laue classes whose cell has right angles and is held as the reciprocal-metric
// diagonal alone: orthorhombic, tetragonal, cubic.
bool orthogonal_axes(int laueg) { return laueg == 5 || laueg == 6 || laueg == 7 || laueg == 14 || laueg == 15; }

struct EsdCase {
  const char* name;
  const char* ins;
  const char* intensities;
  bool background_file;  // a flat background file as the third argument
  // A line of the control input replaced for this case (none when empty).
  std::string line = {}, replacement = {};
};
// The case's name stands for it in the test's name.
void PrintTo(const EsdCase& c, std::ostream* os) { *os << c.name; }

class EsdJacobian : public testing::TestWithParam<EsdCase> {};

TEST_P(EsdJacobian, EveryRefinedParameterAgreesWithTheCovarianceOfAFiniteDifferenceJacobian) {
  const EsdCase& tc = GetParam();
  const std::string temp = testing::TempDir() + "vornik_esd_" + std::to_string(::getpid());
  std::vector<std::string> args{kRefineDir + tc.ins, kRefineDir + tc.intensities};
  if (!tc.line.empty()) {
    std::ifstream in(args[0]);
    std::ofstream out(temp + ".ins");
    int replaced = 0;
    for (std::string l; std::getline(in, l);) {
      if (l == tc.line) {
        l = tc.replacement;
        ++replaced;
      }
      out << l << "\n";
    }
    ASSERT_EQ(replaced, 1) << tc.line;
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
  const std::string listing = run_job(args);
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
  for (int p = 1; p <= c.NPHASE; ++p) ASSERT_TRUE(orthogonal_axes(tm().phases()[ix(p)].LAUEG)) << p;
  const double deg = std::numbers::pi / 180.0;

  // A value of the listing (input units) as the parameter vector holds it: the peak
  // shift in radians, the squared widths in squared radians, a cell with right angles
  // as the reciprocal-metric diagonal 1 / a**2; and back.
  enum class Unit { none, degree, squared_degree, inverse_square };
  auto unit = [&](int i) {
    if (i < K.KBKG) return Unit::degree;
    // An individual peak: its FWHM, and in profile fitting its 2-theta, in degrees.
    if (K.NPPPAR > 0 && i >= K.KPH1 && i < K.KPH1 + K.NPPP * K.NPPPAR) {
      const int off = (i - K.KPH1) % K.NPPPAR;
      return off == 0 || (c.NMODE == 6 && off == 5) ? Unit::degree : Unit::none;
    }
    for (int p = 1; p <= c.NPHASE; ++p) {
      const int k0 = K.KPHBEG[ix(p)];
      if (i >= k0 + 1 && i <= k0 + 4) return Unit::squared_degree;
      for (int m = 1; m <= 3; ++m)
        if (i == k0 + K.KCELL[ix(m)]) return Unit::inverse_square;
    }
    return Unit::none;
  };
  auto internal = [&](int i, double x) {
    switch (unit(i)) {
      case Unit::degree: return x * deg;
      case Unit::squared_degree: return x * deg * deg;
      case Unit::inverse_square: return 1.0 / (x * x);
      case Unit::none: break;
    }
    return x;
  };
  auto listing_value = [&](int i, double a) {
    switch (unit(i)) {
      case Unit::degree: return a / deg;
      case Unit::squared_degree: return a / (deg * deg);
      case Unit::inverse_square: return 1.0 / std::sqrt(a);
      case Unit::none: break;
    }
    return a;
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
    const double x = std::fabs(listing_value(i, A0[ix(i)]));
    switch (unit(i)) {
      case Unit::degree: return 1e-5;
      case Unit::squared_degree: return 1e-6;
      case Unit::inverse_square: return 1e-6 * x;
      case Unit::none: break;
    }
    return 1e-5 * std::max(x, i < K.KPHBEG[1] ? 10.0 : 1e-1);  // background, scale, sites
  };
  auto column = [&](int i, double h) {
    const double x = listing_value(i, A0[ix(i)]);
    auto Ap = A0, Am = A0;
    Ap[ix(i)] = internal(i, x + h);
    Am[ix(i)] = internal(i, x - h);
    const auto yp = at(Ap), ym = at(Am);
    std::vector<double> col(ix(n) + 1, 0.0);
    for (int t = 1; t <= n; ++t) col[ix(t)] = (yp[ix(t)] - ym[ix(t)]) / (2.0 * h);
    return col;
  };
  std::vector<std::vector<double>> jac;
  for (int i : refined) {
    SCOPED_TRACE("parameter " + std::to_string(i) + " " + std::string(shared::trimmed(P.PARNAM[ix(i)])));
    // The conversion above reproduces the listing's values.
    EXPECT_NEAR(listing_value(i, A0[ix(i)]), P.AUSER[ix(i)], 1e-6 * std::fabs(P.AUSER[ix(i)]));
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
