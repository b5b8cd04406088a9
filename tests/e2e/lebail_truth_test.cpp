// Le Bail fitting and profile fitting of the noisy forsterite pattern
// (tests/e2e/data/refine/forsterite_xray.int) against the true intensities and widths of
// the simulation, computed independently with cctbx and numpy by tools/lebail_truth.py
// (tests/e2e/data/refine/forsterite_xray.truth): |F|^2 x multiplicity x
// Lorentz-polarisation x scale for every reflection, the FWHM from U, V, W, and what the
// counts allow for each intensity.
//
// Tolerances. A reflection's intensity is measured by its net counts over its profile
// range (+-8 FWHM around both lines); their Poisson standard deviation relative to the
// intensity, sqrt(sum of the expected counts in the range) / (the reflection's expected
// net counts), is the fixture's "s.d./I". The Le Bail re-estimation shares each point's
// counts out in proportion to the calculated contributions (an EM step of the Poisson
// likelihood), whose fixed point is the maximum-likelihood intensity: for a reflection
// that no other line comes near, no less precise than the plain sum of its net counts.
// So a well-resolved reflection (every other line at least 2 FWHM away) must come back
// within 3 of those standard deviations; reflections closer than one FWHM can only be
// measured together, and their sum is compared with the s.d. of the sum of its counts.
// The strong resolved reflections (s.d./I below 2 %, 19 of them) come back within 3 s.d.
// each; every group measured to better than 10 % (116 groups, single reflections
// included) within 3.5 s.d., the bound that 116 normal deviates all keep with 95 %
// probability (two-sided 4.7e-4 each).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "final_table.hpp"
#include "listing_text.hpp"
#include "profile_window.hpp"
#include "vornik_run.hpp"

namespace {

using Hkl = std::tuple<int, int, int>;

std::string name(const Hkl& h) {
  return std::to_string(std::get<0>(h)) + " " + std::to_string(std::get<1>(h)) + " " + std::to_string(std::get<2>(h));
}

struct True {
  int mult = 0;
  double twotheta = 0.0, fwhm = 0.0, intensity = 0.0, sd = 0.0, separation = 0.0;
  int group = 0;
  double group_sd = 0.0;
};

struct Truth {
  double U = 0.0, V = 0.0, W = 0.0;
  std::map<Hkl, True> refl;
  std::vector<Hkl> order;  // ascending angle
};

Truth read_truth() {
  Truth t;
  std::ifstream in(e2e::refine_dir() + "forsterite_xray.truth");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line[0] == '#') {
      const auto p = line.find("U V W =");
      if (p != std::string::npos) std::istringstream(line.substr(p + 7)) >> t.U >> t.V >> t.W;
      continue;
    }
    std::istringstream f(line);
    int h = 0, k = 0, l = 0;
    True r;
    double f2 = 0.0;
    f >> h >> k >> l >> r.mult >> r.twotheta >> r.fwhm >> f2 >> r.intensity >> r.sd >> r.separation >> r.group >>
        r.group_sd;
    if (!f) continue;
    t.refl[{h, k, l}] = r;
    t.order.push_back({h, k, l});
  }
  return t;
}

// The Le Bail job's intensities: the structure-factor list it writes (column "I", the
// intensity factor of each K-alpha1 line).
std::map<Hkl, double> read_sff(const std::string& path) {
  std::map<Hkl, double> I;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '>') continue;
    std::istringstream f(line);
    int h = 0, k = 0, l = 0;
    double fwhm = 0.0, f2 = 0.0, d = 0.0, tt = 0.0, yinc = 0.0;
    if (f >> h >> k >> l >> fwhm >> f2 >> d >> tt >> yinc) I[{h, k, l}] = yinc;
  }
  return I;
}

using e2e::tail_of;

// The two fits run once for all the comparisons below.
class LeBailTruth : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    truth_ = read_truth();
    setenv("VORNIK", (std::string(VORNIK_SOURCE_DIR) + "/data").c_str(), 1);
    const std::string sff = ::testing::TempDir() + "vornik_lebail_truth_" + std::to_string(::getpid()) + ".sff";
    lebail_ = e2e::run_vornik_args("'" + e2e::refine_dir() + "forsterite_lebail.ins' '" + e2e::refine_dir() +
                                   "forsterite_xray.int' b3 p4 f5 d6 m7 l8 m9 s10 '" + sff + "'");
    extracted_ = read_sff(sff);
    std::remove(sff.c_str());
    profile_ = e2e::fit_profile_window(false);
  }
  static inline Truth truth_;
  static inline e2e::Job lebail_, profile_;
  static inline std::map<Hkl, double> extracted_;
};

TEST_F(LeBailTruth, FixtureHoldsEveryReflectionOfThePattern) {
  // The fixture's reflections are those cctbx generates for Pnma up to 110 degrees; the
  // Le Bail job lists the same ones.
  ASSERT_EQ(lebail_.status, 0) << tail_of(lebail_.out);
  ASSERT_GT(truth_.refl.size(), 150u);
  EXPECT_EQ(extracted_.size(), truth_.refl.size());
  for (const auto& [h, t] : truth_.refl) EXPECT_TRUE(extracted_.count(h)) << name(h);
}

// The refined U, V, W within three e.s.d.s of the simulation's, and the fit at the
// noise: the true pattern itself gives S = 1.01 on these counts, and the ~200 free
// intensities take about 200 of the 4740 degrees of freedom, so S = 0.99 is expected.
// The intensities of the last few tenths of a degree used to drop out of the
// re-estimation, leaving their peaks to the background: S = 1.17 and U 3 e.s.d.s off.
TEST_F(LeBailTruth, WidthsWithinThreeEsdsAndTheFitAtTheNoise) {
  ASSERT_EQ(lebail_.status, 0) << tail_of(lebail_.out);
  const auto rows = e2e::final_table(lebail_.out);
  const std::pair<int, double> widths[] = {{22, truth_.U}, {23, truth_.V}, {24, truth_.W}};
  for (const auto& [i, t] : widths) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(rows.count(i));
    const auto [a, s] = rows.at(i);
    ASSERT_GT(s, 0.0);
    EXPECT_LE(std::abs(a - t), 3.0 * s) << a << " +- " << s << " (true " << t << ")";
  }
  const double S = e2e::last_factor(lebail_.out, "S");
  EXPECT_GT(S, 0.96);
  EXPECT_LT(S, 1.03);
}

TEST_F(LeBailTruth, ResolvedStrongReflectionsWithinThreeCountingSds) {
  ASSERT_EQ(lebail_.status, 0) << tail_of(lebail_.out);
  int compared = 0;
  for (const Hkl& h : truth_.order) {
    const True& t = truth_.refl.at(h);
    if (t.sd >= 0.02 || t.separation < 2.0) continue;
    SCOPED_TRACE(name(h) + " at " + std::to_string(t.twotheta));
    ASSERT_TRUE(extracted_.count(h));
    const double I = extracted_.at(h);
    EXPECT_LE(std::abs(I - t.intensity), 3.0 * t.sd * t.intensity)
        << I << " (true " << t.intensity << " +- " << t.sd * t.intensity << ")";
    ++compared;
  }
  EXPECT_GE(compared, 15);  // from 17 to 95 degrees
}

// Every stretch of the pattern: the groups up to the last tenths of a degree, whose
// intensities used to fall to the floor (8 2 3 at 109.7 degrees 16 s.d. low).
TEST_F(LeBailTruth, GroupsBySumUpToTheEndOfThePattern) {
  ASSERT_EQ(lebail_.status, 0) << tail_of(lebail_.out);
  struct Sum {
    double truth = 0.0, fitted = 0.0, sd = 0.0;
    int members = 0;
    std::string names;
  };
  std::map<int, Sum> groups;
  for (const Hkl& h : truth_.order) {
    const True& t = truth_.refl.at(h);
    ASSERT_TRUE(extracted_.count(h)) << name(h);
    Sum& g = groups[t.group];
    g.truth += t.intensity;
    g.fitted += extracted_.at(h);
    g.sd = t.group_sd;
    ++g.members;
    g.names += (g.names.empty() ? "" : ", ") + name(h);
  }
  int compared = 0, overlapped = 0;
  for (const auto& [n, g] : groups) {
    if (g.sd >= 0.1) continue;
    SCOPED_TRACE(g.names);
    EXPECT_LE(std::abs(g.fitted - g.truth), 3.5 * g.sd * g.truth)
        << g.fitted << " (true " << g.truth << " +- " << g.sd * g.truth << ")";
    ++compared;
    if (g.members > 1) ++overlapped;
  }
  EXPECT_GE(compared, 100);
  EXPECT_GE(overlapped, 10);
}

// Profile fitting of the same counts (the four reflections below 24 degrees, each with its
// own width, intensity and position, the scale fixed at the simulation's 3.0629E-4): the
// integrated intensity of a peak is scale x multiplicity x (1 + CTHM cos^2 2theta) /
// (sin^2 theta cos theta) x (const*|Fc|)^2 at the fitted position; it and the FWHM come
// back within three e.s.d.s of the truth, and the intensity agrees with the Le Bail
// extraction of the same peak within three counting s.d.s.
TEST_F(LeBailTruth, ProfileFitRecoversTheSameIntensitiesAndWidths) {
  ASSERT_EQ(profile_.status, 0) << tail_of(profile_.out);
  ASSERT_EQ(lebail_.status, 0) << tail_of(lebail_.out);
  const auto rows = e2e::final_table(profile_.out);
  const double scale = 3.0629e-4, cthm = 0.7998, deg = 3.14159265358979323846 / 180.0;
  const Hkl peaks[] = {{2, 0, 0}, {1, 0, 1}, {2, 1, 0}, {0, 1, 1}};
  for (int n = 0; n < 4; ++n) {
    const Hkl& h = peaks[n];
    SCOPED_TRACE(name(h));
    const True& t = truth_.refl.at(h);
    const int j = 21 + 6 * n;  // FWHM, As, eta_L, eta_H, const*|Fc|, 2-theta(peak)
    ASSERT_TRUE(rows.count(j) && rows.count(j + 4) && rows.count(j + 5));
    const auto [w, sw] = rows.at(j);
    const auto [a, sa] = rows.at(j + 4);
    const double theta = 0.5 * rows.at(j + 5).first * deg;
    ASSERT_GT(sw, 0.0);
    ASSERT_GT(sa, 0.0);
    const double c2 = std::cos(2.0 * theta) * std::cos(2.0 * theta);
    const double lp = (1.0 + cthm * c2) / (std::sin(theta) * std::sin(theta) * std::cos(theta));
    const double I = scale * t.mult * lp * a * a;
    const double sI = 2.0 * I * sa / a;
    EXPECT_LE(std::abs(w - t.fwhm), 3.0 * sw) << w << " +- " << sw << " (true " << t.fwhm << ")";
    EXPECT_LE(std::abs(I - t.intensity), 3.0 * sI) << I << " +- " << sI << " (true " << t.intensity << ")";
    EXPECT_LE(std::abs(I - extracted_.at(h)), 3.0 * t.sd * t.intensity)
        << I << " (Le Bail " << extracted_.at(h) << ")";
  }
}

}  // namespace
