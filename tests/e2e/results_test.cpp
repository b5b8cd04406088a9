// Results of real refinements end to end: VORNIK refines forsterite (and a forsterite +
// periclase mixture) from the noisy patterns under tests/e2e/data/refine/, and the
// listing's final report, reflection list, correlation matrix and pattern table, the plot
// file in layouts 2, 4 and 5, the CIF tarsino makes of the listing, the rewritten control
// input and the files for other programs must all carry the refined values. The checks
// recompute from the final parameter table (values and e.s.d.s) what each report prints:
// the reports are never compared with themselves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "run_in_folder.hpp"
#include "volume_su.hpp"
#include "shared/fortio/text.hpp"
#include "shared/units.hpp"
#include "tests/support/read_file.hpp"
#include "folders.hpp"
#include "listing_text.hpp"
#include "tests/support/lines_of.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;

using e2e::kRefineDir;
using e2e::kResultsDir;
using e2e::kDatabases;
using shared::kPi;

// ---- text helpers ------------------------------------------------------------------

using test_support::lines_of;

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> v;
  std::istringstream in(line);
  for (std::string w; in >> w;) v.push_back(w);
  return v;
}

bool number(const std::string& w, double& x) {
  char* end = nullptr;
  x = std::strtod(w.c_str(), &end);
  return !w.empty() && end != w.c_str() && *end == '\0';
}

double num(const std::string& w) {
  double x = 0.0;
  return number(w, x) ? x : std::nan("");
}

// Half a unit of the last printed digit of a fixed-point word ("0.00011" -> 5E-6).
double half_unit(const std::string& w) {
  const auto dot = w.find('.');
  if (dot == std::string::npos) return 0.5;
  return 0.5 * std::pow(10.0, -static_cast<int>(w.size() - dot - 1));
}

// The printed word `w` is `x` rounded to its digits.
// `slack` is the uncertainty of `x` itself (in the units of `x`).
::testing::AssertionResult prints(const std::string& w, double x, double scale = 1.0, double slack = 0.0) {
  double v = 0.0;
  if (!number(w, v)) return ::testing::AssertionFailure() << "'" << w << "' is not a number (expected " << x << ")";
  if (std::abs(v - x * scale) <= half_unit(w) * 1.0001 + 1e-9 * std::abs(x * scale) + slack * std::abs(scale))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "'" << w << "' does not print " << x * scale;
}

// The printed word `w` is the s.u. `s` of a refined value (times `scale`) rounded to
// its digits, or one unit of its last digit where it rounds below that: a zero would
// read as a value without an s.u.
::testing::AssertionResult prints_su(const std::string& w, double s, double scale = 1.0) {
  if (!(s > 0.0)) return ::testing::AssertionFailure() << "no s.u. to print in '" << w << "'";
  return prints(w, std::max(s * scale, 2.0 * half_unit(w)) / scale, scale);
}

// The text from `from` to the next occurrence of any of `ends` (or the end).
std::string section(const std::string& text, std::size_t from, const std::vector<std::string>& ends) {
  std::size_t to = text.size();
  for (const auto& e : ends) to = std::min(to, text.find(e, from + 1));
  return text.substr(from, to - from);
}

// Replaces the whole line `nth` lines after the first line that starts with `marker`.
std::string set_line(std::string text, const std::string& marker, int nth, const std::string& line) {
  auto p = text.find(marker);
  if (p == std::string::npos) return "?marker " + marker;
  for (int i = 0; i < nth; ++i) p = text.find('\n', p) + 1;
  const auto e = text.find('\n', p);
  return text.replace(p, e - p, line);
}

std::string replace_once(std::string text, const std::string& from, const std::string& to) {
  const auto p = text.find(from);
  if (p == std::string::npos) return "?missing " + from;
  return text.replace(p, from.size(), to);
}

// ---- the listing ------------------------------------------------------------------

// Half a unit of the last digit of a printed number, fixed or with an exponent.
double half_unit_any(const std::string& w) {
  const auto e = w.find_first_of("Ee");
  if (e == std::string::npos) return half_unit(w);
  return half_unit(w.substr(0, e)) * std::pow(10.0, num(w.substr(e + 1)));
}

// One row of the final parameter table: the value, its e.s.d. (-1 when not refined) and
// half a unit of the value's last printed digit (the table prints 6 significant digits,
// the reports sometimes more).
struct Final {
  double first = 0.0, second = -1.0, ulp = 0.0;
};

// The final parameter table: number -> value, e.s.d.
std::map<int, Final> final_parameters(const std::string& listing) {
  std::map<int, Final> rows;
  const auto head = listing.find("*** R factors, final parameters, and their estimated standard deviations ***");
  if (head == std::string::npos) return rows;
  bool inside = false;
  for (const auto& line : lines_of(listing.substr(head))) {
    if (line.rfind("            No.        A            SIGMA", 0) == 0) {
      inside = true;
      continue;
    }
    if (!inside) continue;
    if (line.empty()) break;
    const auto w = words(line);
    double i = 0.0, a = 0.0, s = -1.0;
    if (w.size() < 2 || !number(w[0], i) || !number(w[1], a)) break;
    if (line.size() > 31) {
      const auto rest = words(line.substr(31, 15));
      if (!rest.empty() && !number(rest[0], s)) s = -1.0;
    }
    rows[static_cast<int>(i)] = {a, s, half_unit_any(w[1])};
  }
  return rows;
}

struct Factors {
  double Rwp = 0, Rp = 0, RR = 0, Re = 0, S = 0;
};

// The last reliability-factor line of the listing.
Factors final_factors(const std::string& listing) {
  const auto p = listing.rfind("           Rwp =");
  const auto w = words(listing.substr(p, listing.find('\n', p) - p));
  // Rwp = x Rp = x RR = x Re = x S =x (S may run into its "=").
  std::map<std::string, double> f;
  for (std::size_t i = 0; i + 1 < w.size(); ++i) {
    if (w[i + 1] == "=" && i + 2 < w.size()) f[w[i]] = num(w[i + 2]);
    if (w[i + 1].rfind("=", 0) == 0 && w[i + 1].size() > 1) f[w[i]] = num(w[i + 1].substr(1));
  }
  return {f["Rwp"], f["Rp"], f["RR"], f["Re"], f["S"]};
}

// One row of a report table and the s.u. line below it.
struct Row {
  std::vector<std::string> value, su;
};

// The final report of one phase: the last one in the listing.
// The correlation matrix of an NPRINT 2 listing, in per cent by pair of parameter
// numbers: blocks of columns, each a heading of parameter numbers and one row per
// refined parameter. Empty when a row does not hold a value for every column.
std::map<std::pair<int, int>, int> correlation_matrix(const std::string& listing) {
  std::map<std::pair<int, int>, int> r;
  const auto cm = listing.find("\n           Correlation matrix\n");
  if (cm == std::string::npos) return r;
  std::vector<int> columns;
  for (const auto& line : lines_of(listing.substr(cm + 30))) {
    const auto w = words(line);
    if (w.empty()) continue;
    if (w[0] == "1" && line.size() == 1) break;  // the next page
    if (line.rfind(std::string(15, ' '), 0) == 0) {
      columns.clear();
      for (const auto& x : w) columns.push_back(static_cast<int>(num(x)));
      continue;
    }
    if (w.size() != columns.size() + 1) return {};
    for (std::size_t j = 0; j < columns.size(); ++j)
      r[{static_cast<int>(num(w[0])), columns[j]}] = static_cast<int>(num(w[j + 1]));
  }
  return r;
}

struct PhaseReport {
  std::vector<std::string> cell, cell_su;  // a b c alpha beta gamma V
  std::map<std::string, Row> sites, aniso;
  std::string total_mass, density;
  bool found = false;
};

std::map<std::string, Row> table_rows(const std::string& text, const std::string& heading, const std::string& columns) {
  std::map<std::string, Row> rows;
  const auto h = text.find(heading);
  if (h == std::string::npos) return rows;
  const auto c = text.find(columns, h);
  if (c == std::string::npos) return rows;
  const auto ls = lines_of(text.substr(text.find('\n', c) + 1));
  for (std::size_t i = 0; i + 1 < ls.size(); i += 2) {
    const auto v = words(ls[i]);
    if (v.empty()) break;
    rows[v[0]] = {v, words(ls[i + 1])};
  }
  return rows;
}

PhaseReport phase_report(const std::string& listing, const std::string& phase) {
  PhaseReport r;
  const auto p =
      listing.rfind("Lattice parameters (Angstrom or degree) and unit-cell volume (Angstrom**3) in " + phase);
  if (p == std::string::npos) return r;
  const std::string text = section(listing, p, {"Lattice parameters (Angstrom", "***"});
  const auto ls = lines_of(text);
  for (std::size_t i = 0; i + 2 < ls.size(); ++i)
    if (ls[i].find("alpha     beta      gamma        V") != std::string::npos) {
      r.cell = words(ls[i + 1]);
      r.cell_su = words(ls[i + 2]);
      break;
    }
  r.sites = table_rows(text, "Structure parameters, g, x, y, z", "neq  *   g    =   n");
  // A phase without per-site displacement parameters: the short table, same columns.
  if (r.sites.empty()) r.sites = table_rows(text, "g, x, y, and z in " + phase, "neq  *  g    =    n");
  r.aniso = table_rows(text, "Atomic displacement parameters, 10**6*betaij", "beta11  beta22");
  const auto t = text.find("Total = ");
  if (t != std::string::npos) r.total_mass = words(text.substr(t + 8, 20))[0];
  const auto d = text.find(" g/cm**3");
  if (d != std::string::npos) r.density = words(text.substr(text.rfind('=', d) + 1, d - text.rfind('=', d)))[0];
  r.found = r.cell.size() == 7 && r.cell_su.size() == 7;
  return r;
}

// The rows of the final reflection list (16 words each: No. Phase h k l Code 2-theta d
// Iobs Ical |F(nucl)| |F(magn)| POF FWHM m Dd/d). Iobs is a number, a status code ("H"
// past the end of the range, "W", "-"), or "G" and the number of a grouped reflection,
// in its nine columns: the word keeps what they hold, inner blanks and all.
std::vector<std::vector<std::string>> reflection_list(const std::string& listing) {
  std::vector<std::vector<std::string>> rows;
  const auto p = listing.find("*** Summary of possible reflections (based on the refined parameters) ***");
  if (p == std::string::npos) return rows;
  const auto h = listing.find("Code   2-theta        d       Iobs     Ical", p);
  if (h == std::string::npos) return rows;
  for (const auto& line : lines_of(listing.substr(listing.find('\n', h) + 1))) {
    if (line.size() < 80) break;
    auto w = words(line.substr(0, 66));
    const auto iobs = line.substr(66, 9);
    const auto b = iobs.find_first_not_of(' ');
    if (b == std::string::npos) break;
    w.push_back(iobs.substr(b, iobs.find_last_not_of(' ') - b + 1));
    for (const auto& x : words(line.substr(75))) w.push_back(x);
    if (w.size() != 16) break;
    rows.push_back(w);
  }
  return rows;
}

struct Point {
  double twoth, yobs, ycal;
};

// The pattern table that NPRINT = 2 prints: five (2-theta, Yobs, Ycalc) columns a line,
// pages headed "2O      Yobs   Ycalc"; in 2-theta order.
std::vector<Point> pattern_table(const std::string& listing) {
  std::vector<Point> pts;
  auto p = listing.find("       2O      Yobs   Ycalc");
  if (p == std::string::npos) return pts;
  for (const auto& line : lines_of(listing.substr(p))) {
    const auto w = words(line);
    if (w.empty() || w[0] == "2O" || w[0] == "+" || w[0] == "1") continue;
    if (w.size() % 3 != 0) break;
    bool all = true;
    for (const auto& x : w) all = all && !std::isnan(num(x));
    if (!all) break;
    for (std::size_t i = 0; i < w.size(); i += 3) pts.push_back({num(w[i]), num(w[i + 1]), num(w[i + 2])});
  }
  std::sort(pts.begin(), pts.end(), [](const Point& a, const Point& b) { return a.twoth < b.twoth; });
  return pts;
}

// A text blank-padded to the 70 characters of a title record.
std::string shared_title(const std::string& t) { return t + std::string(70 - t.size(), ' '); }

// An integer right-justified in four columns, as I4 writes it.
std::string fortio_i4(int v) {
  std::string t = std::to_string(v);
  return std::string(t.size() < 4 ? 4 - t.size() : 0, ' ') + t;
}

// ---- running the programs ---------------------------------------------------------

class Scratch {
 public:
  Scratch() {
    static int counter = 0;
    dir_ = fs::temp_directory_path() / ("results_e2e_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~Scratch() { fs::remove_all(dir_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

struct Outputs {
  e2e::FolderRun run;
  std::string plot, fourier, drawing, ins_after;
};

// VORNIK on the control text `ins` (written to x.ins in `dir`) and the intensity file
// `intensities`, with every output position named in the folder.
Outputs run_vornik(const fs::path& dir, const std::string& ins, const std::string& intensities) {
  std::ofstream(dir / "x.ins") << ins;
  Outputs o;
  o.run = e2e::run_in_folder(dir, kDatabases, "x.ins '" + intensities + "' x.bkg x.plt x.fou x.drw");
  o.plot = read_file(dir / "x.plt");
  o.fourier = read_file(dir / "x.fou");
  o.drawing = read_file(dir / "x.drw");
  o.ins_after = read_file(dir / "x.ins");
  return o;
}

// NPAT = 5 is followed by its plot options: width, height, the intensity axis (0 0:
// automatic), background shown, difference kind 0 (yobs - ycal), its offset, marker
// size, font size, axis labels, no reflection markers, and no offsets for the phases.
std::string forsterite_ins(int nprint, int npat) {
  std::string s = read_file(kRefineDir + "forsterite_rietveld.ins");
  s = replace_once(s, "NPRINT = 0", "NPRINT = " + std::to_string(nprint));
  return set_line(s, "# ---- NEXC, NBKGD, NPAT, profile cut-off ----", 3,
                  npat == 5 ? "5\n500 300 0 0 1 0 -2000 3 12 0 0 /" : std::to_string(npat));
}

// ---- Forsterite parameter numbers ---------------------------------------------------

// First parameter (g) of each site; x, y, z, B (or beta11..beta23) follow.
const std::map<std::string, int> kForsteriteSites = {{"Mg1", 45}, {"Mg2", 50}, {"Si", 55},
                                                     {"O1", 60},  {"O2", 65},  {"O3", 70}};
constexpr int kCellA = 38;

// The final report of a phase against the final parameter table: values, and an s.u.
// under exactly the refined ones and those `ties` binds to a refined one with the
// coefficient 1 (tied parameter -> its partner), which carry their partner's s.u.;
// `anisotropic` names the sites with betas.
void check_report(const PhaseReport& r, const std::map<int, Final>& A, const std::map<std::string, int>& sites,
                  int cell_a, const std::set<std::string>& anisotropic_sites, const e2e::VolumeSu& volume_su,
                  const std::map<int, int>& ties = {}) {
  const auto su_of = [&](int n) { return ties.count(n) ? A.at(ties.at(n)).second : A.at(n).second; };
  ASSERT_TRUE(r.found);
  // Cell lengths, then V = abc with its s.u. propagated through the covariance of the
  // refined lengths (numpy, tools/check_volume_su.py): for independent lengths it would
  // be V sqrt(sum (s(a)/a)**2); a cubic cell refines a alone and V = a**3 gives
  // s(V) = 3 V s(a)/a.
  const double a = A.at(cell_a).first, b = A.at(cell_a + 1).first, c = A.at(cell_a + 2).first;
  double vslack = 0.0;
  for (int k = 0; k < 3; ++k) {
    const auto [v, s, ulp] = A.at(cell_a + k);
    EXPECT_TRUE(prints(r.cell[k], v, 1.0, ulp));
    vslack += ulp / v;
    if (s > 0) {
      EXPECT_TRUE(prints_su(r.cell_su[k], s));
    }
  }
  const double V = a * b * c;
  EXPECT_TRUE(prints(r.cell[6], V, 1.0, V * vslack));
  double rel2 = 0.0;
  const bool cubic = A.at(cell_a + 1).second < 0;
  if (cubic) {
    rel2 = std::pow(3.0 * A.at(cell_a).second / a, 2);
  } else {
    for (int k = 0; k < 3; ++k) rel2 += std::pow(A.at(cell_a + k).second / A.at(cell_a + k).first, 2);
  }
  EXPECT_NEAR(volume_su.independent, V * std::sqrt(rel2), 2e-6);  // the fixture is of this refinement
  EXPECT_TRUE(e2e::agrees_within_two_percent(num(r.cell_su[6]), volume_su.covariance))
      << r.cell_su[6] << " against " << volume_su.covariance;

  for (const auto& [label, first] : sites) {
    SCOPED_TRACE(label);
    ASSERT_TRUE(r.sites.count(label));
    const Row& row = r.sites.at(label);
    ASSERT_EQ(row.value.size(), 9u);
    ASSERT_EQ(row.su.size(), 8u);
    const bool anisotropic = anisotropic_sites.count(label) != 0;
    // g x y z (B) in words 2, 4, 5, 6 (7) of the value line, one less in the s.u. line.
    const std::pair<int, int> columns[] = {{0, 2}, {1, 4}, {2, 5}, {3, 6}, {4, 7}};
    for (const auto& [offset, w] : columns) {
      if (offset == 4 && anisotropic) continue;
      [[maybe_unused]] const auto [v, own_su, ulp] = A.at(first + offset);
      const double s = su_of(first + offset);
      EXPECT_TRUE(prints(row.value[w], v, 1.0, ulp)) << "parameter " << first + offset;
      if (s > 0) {
        EXPECT_TRUE(prints_su(row.su[w - 1], s)) << "parameter " << first + offset;
      } else {
        EXPECT_EQ(row.su[w - 1], "-") << "parameter " << first + offset;
      }
    }
    if (!anisotropic) {
      [[maybe_unused]] const auto [B, own_sB, ulp] = A.at(first + 4);
      const double sB = su_of(first + 4);
      EXPECT_TRUE(prints(row.value[8], B / (8.0 * kPi * kPi), 1.0, ulp / (8.0 * kPi * kPi)));
      if (sB > 0) {
        EXPECT_TRUE(prints_su(row.su[7], sB / (8.0 * kPi * kPi)));
      }
      continue;
    }
    EXPECT_EQ(row.value[7], "-");
    // The displacement table: betas and their e.s.d.s times 10**6; U_ij = beta_ij /
    // (2 pi**2 a*_i a*_j) and Beq = 4/3 sum beta_ii a_i**2 (orthogonal axes).
    const Row& an = r.aniso.at(label);
    ASSERT_EQ(an.value.size(), 15u);
    ASSERT_EQ(an.su.size(), 14u);
    const double inv[3] = {1 / a, 1 / b, 1 / c};
    const std::pair<int, int> ij[6] = {{0, 0}, {1, 1}, {2, 2}, {0, 1}, {0, 2}, {1, 2}};
    double beq = 0.0;
    for (int k = 0; k < 6; ++k) {
      const auto [beta, s, ulp] = A.at(first + 4 + k);
      ASSERT_GT(s, 0.0);
      const double f = 1.0 / (2.0 * kPi * kPi * inv[ij[k].first] * inv[ij[k].second]);
      EXPECT_TRUE(prints(an.value[1 + k], beta, 1e6, ulp)) << "beta " << k;
      EXPECT_TRUE(prints_su(an.su[k], s, 1e6)) << "beta s.u. " << k;
      EXPECT_TRUE(prints(an.value[7 + k], beta * f, 1e6, ulp * f)) << "U " << k;
      EXPECT_TRUE(prints_su(an.su[6 + k], s * f, 1e6)) << "U s.u. " << k;
      if (k < 3) beq += 4.0 / 3.0 * beta / (inv[k] * inv[k]);
    }
    EXPECT_TRUE(prints(an.value[13], beq));
    EXPECT_TRUE(prints(an.value[14], beq / (8.0 * kPi * kPi)));
  }
}

// ---- Reports and plot files after a refinement ------------------------------------

class ForsteriteResults : public ::testing::Test {
 protected:
  // One refinement with NPRINT = 2 and the plot file in layout 4, and the same
  // refinement writing layouts 2 and 5; the first is the listing every test reads.
  static void SetUpTestSuite() {
    runs_ = new std::map<int, Outputs>;
    for (int npat : {4, 2, 5}) {
      Scratch s;
      (*runs_)[npat] = run_vornik(s.dir(), forsterite_ins(2, npat), kRefineDir + "forsterite_xray.int");
    }
  }
  static void TearDownTestSuite() {
    delete runs_;
    runs_ = nullptr;
  }
  static const Outputs& run(int npat) { return runs_->at(npat); }
  static const std::string& listing() { return run(4).run.out; }

  static std::map<int, Outputs>* runs_;
};
std::map<int, Outputs>* ForsteriteResults::runs_ = nullptr;

TEST_F(ForsteriteResults, EveryRunEndsNormally) {
  for (int npat : {4, 2, 5}) {
    SCOPED_TRACE(npat);
    EXPECT_EQ(run(npat).run.status, 0) << run(npat).run.err;
    EXPECT_NE(run(npat).run.out.find("\n       *** End of job ***\n"), std::string::npos);
    EXPECT_FALSE(run(npat).plot.empty());
  }
}

TEST_F(ForsteriteResults, FinalReportPrintsTheRefinedValuesWithAnSuUnderEachRefinedOne) {
  const auto A = final_parameters(listing());
  ASSERT_FALSE(A.empty());
  check_report(phase_report(listing(), "Forsterite"), A, kForsteriteSites, kCellA, {"O3"},
               e2e::volume_su_fixture().at({"forsterite_xray", "Forsterite"}));
}

TEST_F(ForsteriteResults, CompositionAndDensityFromStandardAtomicWeights) {
  const auto r = phase_report(listing(), "Forsterite");
  ASSERT_TRUE(r.found);
  // Mg2SiO4, Z = 4; standard atomic weights (IUPAC, Pure Appl. Chem. 2016): Mg 24.305,
  // Si 28.0855, O 15.9994; Avogadro's number 6.02214E23.
  const double cell_mass = 4.0 * (2 * 24.305 + 28.0855 + 4 * 15.9994) / 6.02214e23;
  EXPECT_NEAR(num(r.total_mass), cell_mass, 1e-6 * cell_mass);
  const double V = num(r.cell[6]);
  EXPECT_NEAR(num(r.density), cell_mass / (V * 1e-24), 2e-6 * 3.2);
}

TEST_F(ForsteriteResults, ReflectionListCarriesIobsCodesAndRelativeWidthsOfTheRefinedCell) {
  const auto rows = reflection_list(listing());
  ASSERT_GT(rows.size(), 400u);
  const auto A = final_parameters(listing());
  const double a = A.at(kCellA).first, b = A.at(kCellA + 1).first, c = A.at(kCellA + 2).first;
  double sum_obs = 0.0, sum_cal = 0.0;
  int code1 = 0, code2 = 0, high = 0;
  double last = 0.0;
  for (const auto& w : rows) {
    SCOPED_TRACE(w[0]);
    EXPECT_EQ(w[1], "1");
    // Code 1: K-alpha1, 2: its K-alpha2 copy right after it, same h k l.
    ASSERT_TRUE(w[5] == "1" || w[5] == "2") << w[5];
    (w[5] == "1" ? code1 : code2) += 1;
    const double h = num(w[2]), k = num(w[3]), l = num(w[4]);
    const double d = 1.0 / std::sqrt(h * h / (a * a) + k * k / (b * b) + l * l / (c * c));
    EXPECT_TRUE(prints(w[7], d, 1.0, d * (A.at(kCellA).ulp / a + A.at(kCellA + 1).ulp / b + A.at(kCellA + 2).ulp / c)));
    const double twoth = num(w[6]);
    EXPECT_GE(twoth, last);
    last = twoth;
    // Delta d / d = FWHM / (2 tan theta), FWHM in radians.
    const double fwhm = num(w[13]) * kPi / 180.0, tan_theta = std::tan(twoth * kPi / 360.0);
    EXPECT_NEAR(num(w[15]), fwhm / (2.0 * tan_theta), half_unit(w[15]) + half_unit(w[13]) * kPi / 180.0 / tan_theta);
    // Iobs, or the status code H of the reflections from the first one whose profile
    // range (8 FWHM each side) passes the last point on.
    if (w[8] == "H") {
      ++high;
      EXPECT_GT(twoth + 8.0 * num(w[13]), 110.0);
      continue;
    }
    EXPECT_EQ(high, 0) << "a measured reflection after one beyond the range";
    EXPECT_GE(num(w[8]), 0.0);
    sum_obs += num(w[8]);
    sum_cal += num(w[9]);
  }
  EXPECT_GT(high, 0);
  EXPECT_EQ(code1, code2);
  // The fit reaches the noise: observed and calculated integrated intensities agree.
  EXPECT_NEAR(sum_obs / sum_cal, 1.0, 0.01);
}

TEST_F(ForsteriteResults, CorrelationMatrixAndPatternTableWithNprintTwoOnly) {
  // The matrix in blocks of columns (a heading of parameter numbers, then one row per
  // refined parameter, in per cent): every refined parameter, symmetric, 100 on the
  // diagonal.
  ASSERT_NE(listing().find("\n           Correlation matrix\n"), std::string::npos);
  const std::map<std::pair<int, int>, int> r = correlation_matrix(listing());
  ASSERT_FALSE(r.empty());
  std::set<int> refined, shown;
  for (const auto& [i, row] : final_parameters(listing()))
    if (row.second > 0) refined.insert(i);
  for (const auto& [ij, v] : r) {
    shown.insert(ij.first);
    ASSERT_TRUE(r.count({ij.second, ij.first}));
    EXPECT_EQ(r.at({ij.second, ij.first}), v);
    EXPECT_LE(std::abs(v), 100);
    if (ij.first == ij.second) {
      EXPECT_EQ(v, 100);
    }
  }
  EXPECT_EQ(shown, refined);
  EXPECT_EQ(r.size(), refined.size() * refined.size());
  const auto table = pattern_table(listing());
  // The points of the intensity file, in order, with their counts.
  std::ifstream in(kRefineDir + "forsterite_xray.int");
  std::string kind;
  double count = 0, t = 0, y = 0;
  in >> kind >> count;
  std::vector<Point> file;
  while (in >> t >> y) file.push_back({t, y, 0});
  ASSERT_EQ(table.size(), 4751u);
  ASSERT_EQ(table.size(), file.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    ASSERT_NEAR(table[i].twoth, file[i].twoth, 6e-4) << i;
    ASSERT_EQ(table[i].yobs, file[i].yobs) << i;
  }
  // The brief listing prints neither.
  Scratch s;
  const auto brief = run_vornik(s.dir(), forsterite_ins(0, 0), kRefineDir + "forsterite_xray.int");
  ASSERT_EQ(brief.run.status, 0);
  EXPECT_EQ(brief.run.out.find("Correlation matrix"), std::string::npos);
  EXPECT_EQ(brief.run.out.find("2O      Yobs   Ycalc"), std::string::npos);
  EXPECT_TRUE(brief.plot.empty());
}

// Ycalc of the table is the nearest integer of the plot file's calculated value.
void expect_same_pattern(const std::vector<Point>& table, const std::vector<Point>& plot) {
  ASSERT_EQ(plot.size(), table.size());
  for (std::size_t i = 0; i < plot.size(); ++i) {
    ASSERT_NEAR(plot[i].twoth, table[i].twoth, 6e-4) << i;
    ASSERT_NEAR(plot[i].yobs, table[i].yobs, 1e-9 + 1e-5 * table[i].yobs) << i;
    ASSERT_NEAR(plot[i].ycal, table[i].ycal, 0.5 + 1e-5 * table[i].ycal) << i;
  }
}

TEST_F(ForsteriteResults, Layout4HasThePatternTableAndTheReflectionListPerPhase) {
  const auto table = pattern_table(listing());
  const auto refl = reflection_list(listing());
  std::vector<Point> plot;
  std::vector<std::string> listed, plotted;
  for (const auto& w : refl) listed.push_back(w[6] + " " + w[2] + " " + w[3] + " " + w[4]);
  for (const auto& line : lines_of(run(4).plot)) {
    const auto w = words(line);
    ASSERT_GE(w.size(), 4u) << line;
    plot.push_back({num(w[0]), num(w[1]), num(w[2])});
    if (w.size() == 4) continue;
    // h k l, 2-theta less the peak shift, 2-theta, d of the next reflection of phase 1.
    ASSERT_EQ(w.size(), 10u) << line;
    plotted.push_back(w[8] + " " + w[4] + " " + w[5] + " " + w[6]);
    EXPECT_NEAR(num(w[8]) - num(w[7]), final_parameters(listing()).at(1).first, 1.5e-3) << line;
  }
  // The same reflections (the file keeps the table's order, the list sorts by the
  // refined 2-theta: near coincidences may swap).
  std::sort(listed.begin(), listed.end());
  std::sort(plotted.begin(), plotted.end());
  EXPECT_EQ(plotted, listed);
  expect_same_pattern(table, plot);
}

TEST_F(ForsteriteResults, Layout2HasOneRunOfObservedCalculatedAndBackgroundCounts) {
  const auto table = pattern_table(listing());
  const auto refl = reflection_list(listing());
  const auto ls = lines_of(run(2).plot);
  ASSERT_GT(ls.size(), 3u);
  const auto head = words(ls[1]);  // runs, step, reflections, phases
  ASSERT_EQ(head.size(), 4u);
  EXPECT_EQ(head[0], "1");
  EXPECT_EQ(head[1], "0.0200");
  EXPECT_EQ(num(head[2]), static_cast<double>(refl.size()));
  EXPECT_EQ(head[3], "1");
  const auto run_head = words(ls[2]);
  ASSERT_EQ(run_head.size(), 2u);
  EXPECT_EQ(run_head[0], "4751");
  EXPECT_EQ(run_head[1], "15.000");
  // (7(2I7,I6)): twenty columns per point.
  std::vector<Point> plot;
  std::size_t i = 3;
  for (; i < ls.size() && plot.size() < 4751; ++i)
    for (std::size_t c = 0; c + 20 <= ls[i].size(); c += 20)
      plot.push_back({table.at(plot.size()).twoth, num(words(ls[i].substr(c, 7))[0]),
                      num(words(ls[i].substr(c + 7, 7))[0])});
  expect_same_pattern(table, plot);
  // The reflections' 2-theta values (17F8.3) and phases (140I1).
  std::vector<std::string> positions;
  for (; i < ls.size() && positions.size() < refl.size(); ++i)
    for (const auto& w : words(ls[i])) positions.push_back(w);
  ASSERT_EQ(positions.size(), refl.size());
  std::vector<std::string> listed;
  for (const auto& w : refl) listed.push_back(w[6]);
  std::sort(listed.begin(), listed.end());
  std::sort(positions.begin(), positions.end());
  EXPECT_EQ(positions, listed);
  std::string phases;
  for (; i < ls.size(); ++i) phases += ls[i];
  EXPECT_EQ(phases, std::string(refl.size(), '1'));
}

TEST_F(ForsteriteResults, Layout5WavesHoldThePatternDifferenceAndReflections) {
  const auto table = pattern_table(listing());
  const auto refl = reflection_list(listing());
  const std::string& f = run(5).plot;
  ASSERT_EQ(f.rfind("IGOR\n", 0), 0u);
  const auto b = f.find("WAVES/O twoth, yobs, ycal, delta, bg\nBEGIN\n");
  ASSERT_NE(b, std::string::npos);
  const auto e = f.find("END\n", b);
  std::vector<Point> plot;
  for (const auto& line : lines_of(f.substr(f.find("BEGIN\n", b) + 6, e - f.find("BEGIN\n", b) - 6))) {
    const auto w = words(line);
    ASSERT_EQ(w.size(), 5u) << line;
    plot.push_back({num(w[0]), num(w[1]), num(w[2])});
    EXPECT_NEAR(num(w[3]), num(w[1]) - num(w[2]), 1e-4 * std::max(1.0, num(w[1]))) << line;
  }
  expect_same_pattern(table, plot);
  // Phase 1's reflections: 2-theta less the shift, 2-theta, 0, d; and their indices.
  const auto x = f.find("WAVES/O xphase_1, x0phase_1, yphase_1, d_1\nBEGIN\n");
  ASSERT_NE(x, std::string::npos);
  const auto xl = lines_of(f.substr(x, f.find("END\n", x) - x));
  ASSERT_EQ(xl.size(), refl.size() + 2);
  std::vector<std::string> listed, plotted;
  for (std::size_t k = 0; k < refl.size(); ++k) {
    const auto w = words(xl[k + 2]);
    ASSERT_EQ(w.size(), 4u);
    plotted.push_back(w[1]);
    listed.push_back(refl[k][6]);
    EXPECT_EQ(w[2], "0");
  }
  std::sort(listed.begin(), listed.end());
  std::sort(plotted.begin(), plotted.end());
  EXPECT_EQ(plotted, listed);
  EXPECT_NE(f.find("WAVES/B/O h_1, k_1, l_1\nBEGIN\n"), std::string::npos);
  EXPECT_NE(f.find("X Display ycal,delta vs twoth\n"), std::string::npos);
}

// ---- The two-phase refinement with a constraint, converted by tarsino ------------------

std::string mixture_ins(int nprint, int indiv_periclase) {
  std::string s = read_file(kResultsDir + "mixture_constrained.ins");
  s = replace_once(s, "NPRINT = 0", "NPRINT = " + std::to_string(nprint));
  if (indiv_periclase == 0) {
    // Periclase's sites without displacement parameters: the phase's overall Q, refined.
    s = replace_once(s, "'Periclase' 'A-225' 0 0 1 0", "'Periclase' 'A-225' 0 0 0 0");
    s = replace_once(s, "4.2100 4.2100 4.2100 90.0 90.0 90.0 0.0  1000000", "4.2100 4.2100 4.2100 90.0 90.0 90.0 0.3  1000001");
    s = replace_once(s, "Mg/Mg  1.0 0.0 0.0 0.0 0.30  00000", "Mg/Mg  1.0 0.0 0.0 0.0  0000");
    s = replace_once(s, "O/O    1.0 0.5 0.5 0.5 0.45  00000", "O/O    1.0 0.5 0.5 0.5  0000");
  }
  return s;
}

// Periclase's parameters in the mixture: cell a, and the first (g) of each site.
constexpr int kPericlaseCellA = 97;
const std::map<std::string, int> kPericlaseSites = {{"Mg", 104}, {"O", 109}};

TEST(MixtureResults, FinalReportsAndQuantitativeAnalysisOfBothPhases) {
  Scratch s;
  const auto o = run_vornik(s.dir(), mixture_ins(1, 1), kRefineDir + "mixture_xray.int");
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  const auto A = final_parameters(o.run.out);
  ASSERT_FALSE(A.empty());
  // O1's B is bound to O2's: it has the same value, and the report gives it O2's s.u.
  EXPECT_EQ(A.at(64).first, A.at(69).first);
  const auto volume_su = e2e::volume_su_fixture();
  check_report(phase_report(o.run.out, "Forsterite"), A, kForsteriteSites, kCellA, {"O3"},
               volume_su.at({"mixture_xray", "Forsterite"}), {{64, 69}});
  check_report(phase_report(o.run.out, "Periclase"), A, kPericlaseSites, kPericlaseCellA, {},
               volume_su.at({"mixture_xray", "Periclase"}));

  // Weight fractions w_p = s_p (ZM)_p V_p / sum (Hill and Howard, J. Appl. Cryst. 20
  // (1987) 467); no microabsorption correction with zero particle radii.
  const auto fo = phase_report(o.run.out, "Forsterite"), pe = phase_report(o.run.out, "Periclase");
  const double zmv_fo = A.at(21).first * num(fo.total_mass) * num(fo.cell[6]);
  const double zmv_pe = A.at(80).first * num(pe.total_mass) * num(pe.cell[6]);
  const auto q = o.run.out.find("*** Quantitative analysis of the multiphase sample ***");
  ASSERT_NE(q, std::string::npos);
  const auto t = o.run.out.find("w       w(cor)", q);
  ASSERT_NE(t, std::string::npos);
  const auto ls = lines_of(o.run.out.substr(o.run.out.find('\n', t) + 1));
  const double expected[2] = {zmv_fo / (zmv_fo + zmv_pe), zmv_pe / (zmv_fo + zmv_pe)};
  for (int p = 0; p < 2; ++p) {
    const auto w = words(ls[p]);
    ASSERT_EQ(w.size(), 8u) << ls[p];
    EXPECT_TRUE(prints(w[6], expected[p])) << ls[p];
    EXPECT_EQ(w[7], w[6]);
  }
}

// ---- CIF ----------------------------------------------------------------------------

struct CifBlock {
  std::string name;
  std::map<std::string, std::string> items;                   // name -> value
  std::map<std::string, std::vector<std::string>> loops;      // name -> column
};

// A small CIF 1.1 reader: blocks, items and loops; text fields and quoted values are
// single values.
std::vector<CifBlock> read_cif(const std::string& text) {
  std::vector<std::string> tokens;
  const auto ls = lines_of(text);
  for (std::size_t i = 0; i < ls.size(); ++i) {
    if (!ls[i].empty() && ls[i][0] == ';') {
      std::string field = ls[i].substr(1);
      while (++i < ls.size() && (ls[i].empty() || ls[i][0] != ';')) field += "\n" + ls[i];
      tokens.push_back("\x01" + field);
      continue;
    }
    const std::string& l = ls[i];
    std::size_t p = 0;
    while (p < l.size()) {
      if (std::isspace(static_cast<unsigned char>(l[p]))) {
        ++p;
        continue;
      }
      if (l[p] == '#') break;
      if (l[p] == '\'' || l[p] == '"') {
        auto q = p + 1;
        while (q < l.size() && !(l[q] == l[p] && (q + 1 == l.size() || std::isspace(static_cast<unsigned char>(l[q + 1])))))
          ++q;
        tokens.push_back("\x01" + l.substr(p + 1, q - p - 1));
        p = q + 1;
        continue;
      }
      auto q = p;
      while (q < l.size() && !std::isspace(static_cast<unsigned char>(l[q]))) ++q;
      tokens.push_back(l.substr(p, q - p));
      p = q;
    }
  }
  std::vector<CifBlock> blocks;
  for (std::size_t i = 0; i < tokens.size();) {
    const std::string& t = tokens[i];
    if (t.rfind("data_", 0) == 0) {
      blocks.push_back({t.substr(5), {}, {}});
      ++i;
    } else if (t == "loop_") {
      std::vector<std::string> names;
      while (++i < tokens.size() && tokens[i][0] == '_') names.push_back(tokens[i]);
      std::size_t n = 0;
      while (i < tokens.size() && tokens[i][0] != '_' && tokens[i] != "loop_" && tokens[i].rfind("data_", 0) != 0)
        blocks.back().loops[names[n++ % names.size()]].push_back(tokens[i++]);
      for (const auto& nm : names) blocks.back().loops[nm];
    } else if (t[0] == '_' && i + 1 < tokens.size()) {
      blocks.back().items[t] = tokens[i + 1];
      i += 2;
    } else {
      ++i;
    }
  }
  return blocks;
}

// A CIF number "0.2774(5)": its value, s.u. (0 when none) and last-digit unit.
struct SuValue {
  double value = std::nan(""), su = 0.0, unit = 0.0;
};

SuValue su_value(const std::string& w) {
  SuValue r;
  const auto p = w.find('(');
  const std::string v = w.substr(0, p);
  r.value = num(v);
  const auto dot = v.find('.');
  r.unit = dot == std::string::npos ? 1.0 : std::pow(10.0, -static_cast<int>(v.size() - dot - 1));
  if (p != std::string::npos) r.su = num(w.substr(p + 1, w.size() - p - 2)) * r.unit;
  return r;
}

// The CIF word equals a listing value and its s.u. line word ("-" for none) to the
// digits of both.
::testing::AssertionResult same(const std::string& cif, const std::string& value, const std::string& su,
                                double scale = 1.0) {
  // What the listing does not give is unknown.
  if (value == "-") {
    return cif == "?" ? ::testing::AssertionSuccess()
                      : ::testing::AssertionFailure() << "CIF " << cif << " where the listing gives no value";
  }
  const SuValue c = su_value(cif);
  const double v = num(value) * scale, lunit = 2.0 * half_unit(value) * scale;
  if (std::isnan(c.value) || std::abs(c.value - v) > 0.5 * c.unit + 0.5 * lunit + 1e-12)
    return ::testing::AssertionFailure() << "CIF " << cif << " against listing " << value;
  const double s = su == "-" ? 0.0 : num(su) * scale;
  const double sunit = su == "-" ? 0.0 : 2.0 * half_unit(su) * scale;
  // "-" (fixed) gives none. An s.u. that prints as zero is below half the listing's
  // last unit: the CIF keeps it, at worst as 1 in its own last decimal (periclase's
  // 4.21170 with s.u. 0.00000 is 4.21170(1)). Else the CIF's rounds it.
  const bool bad = su == "-"    ? c.su != 0.0
                   : s == 0.0   ? !(c.su > 0.0 && c.su <= std::max(c.unit, 0.5 * sunit) + 1e-15)
                                : std::abs(c.su - s) > c.unit + 0.5 * sunit;
  if (bad) return ::testing::AssertionFailure() << "CIF " << cif << " against listing s.u. " << su;
  return ::testing::AssertionSuccess();
}

std::set<std::string> dictionary_names() {
  std::set<std::string> names;
  std::ifstream in(std::string(VORNIK_TEST_DIR) + "/cifconv/data/data-names.txt");
  for (std::string l; std::getline(in, l);) {
    std::transform(l.begin(), l.end(), l.begin(), [](unsigned char ch) { return std::tolower(ch); });
    names.insert(l);
  }
  return names;
}

struct TarsinoCase {
  const char* name;
  int nprint;
  int indiv;
};
// The case's name stands for it in the test's name.
void PrintTo(const TarsinoCase& c, std::ostream* os) { *os << c.name; }

class MixtureCif : public ::testing::TestWithParam<TarsinoCase> {};

TEST_P(MixtureCif, CifHoldsTheFinalReportAndTheFinalReliabilityFactors) {
  Scratch s;
  const auto o = run_vornik(s.dir(), mixture_ins(GetParam().nprint, GetParam().indiv), kRefineDir + "mixture_xray.int");
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  std::ofstream(s.dir() / "x.lst") << o.run.out;
  const std::string cmd = "cd '" + s.dir().string() + "' && DATABASE='" + kDatabases.string() + "/' '" + VORNIK_BIN_DIR +
                          "/tarsino' x.lst </dev/null >tarsino.out 2>&1";
  const int st = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << read_file(s.dir() / "tarsino.out");
  const std::string cif = read_file(s.dir() / "x.cif");
  const auto blocks = read_cif(cif);
  ASSERT_EQ(blocks.size(), 4u);  // publication, two phases, the diffractogram

  const auto dict = dictionary_names();
  for (const auto& b : blocks) {
    for (const auto& [n, v] : b.items) {
      std::string l = n;
      std::transform(l.begin(), l.end(), l.begin(), [](unsigned char ch) { return std::tolower(ch); });
      EXPECT_TRUE(dict.count(l)) << n;
      EXPECT_NE(v, "\x01?") << n << ": a quoted unknown value";
    }
    for (const auto& [n, v] : b.loops) {
      std::string l = n;
      std::transform(l.begin(), l.end(), l.begin(), [](unsigned char ch) { return std::tolower(ch); });
      EXPECT_TRUE(dict.count(l)) << n;
    }
  }

  const std::string phases[2] = {"Forsterite", "Periclase"};
  for (int p = 0; p < 2; ++p) {
    SCOPED_TRACE(phases[p]);
    const CifBlock& b = blocks[1 + p];
    ASSERT_EQ(b.items.at("_pd_phase_name"), phases[p]);
    const auto r = phase_report(o.run.out, phases[p]);
    ASSERT_TRUE(r.found);
    const char* cell[] = {"_cell_length_a", "_cell_length_b", "_cell_length_c", "_cell_angle_alpha",
                          "_cell_angle_beta", "_cell_angle_gamma", "_cell_volume"};
    for (int k = 0; k < 7; ++k) {
      // Periclase's b and c are tied to a: the listing prints no s.u. for them, the CIF
      // carries a's.
      std::string su = r.cell_su[k];
      for (int m = k < 3 ? 0 : 3; k < 6 && su == "-" && m < k; ++m)
        if (r.cell[m] == r.cell[k] && r.cell_su[m] != "-") su = r.cell_su[m];
      EXPECT_TRUE(same(b.items.at(cell[k]), r.cell[k], su)) << cell[k];
    }

    const auto& labels = b.loops.at("_atom_site_label");
    const auto& type = b.loops.at("_atom_site_thermal_displace_type");
    ASSERT_EQ(labels.size(), p == 0 ? 6u : 2u);
    for (std::size_t i = 0; i < labels.size(); ++i) {
      SCOPED_TRACE(labels[i]);
      ASSERT_TRUE(r.sites.count(labels[i]));
      const Row& row = r.sites.at(labels[i]);
      EXPECT_TRUE(same(b.loops.at("_atom_site_occupancy")[i], row.value[2], row.su[1]));
      EXPECT_TRUE(same(b.loops.at("_atom_site_fract_x")[i], row.value[4], row.su[3]));
      EXPECT_TRUE(same(b.loops.at("_atom_site_fract_y")[i], row.value[5], row.su[4]));
      EXPECT_TRUE(same(b.loops.at("_atom_site_fract_z")[i], row.value[6], row.su[5]));
      if (type[i] == "Biso" || type[i] == "?") {
        // B(O1) is tied to B(O2) by the job's constraint: the listing prints no s.u. for
        // it, the CIF carries O2's.
        const std::string& b_su = p == 0 && labels[i] == "O1" ? r.sites.at("O2").su[6] : row.su[6];
        EXPECT_TRUE(same(b.loops.at("_atom_site_B_iso_or_equiv")[i], row.value[7], b_su));
      } else {
        ASSERT_EQ(type[i], "Uani");
        const Row& an = r.aniso.at(labels[i]);
        // Beq, with the s.u. propagated from those of the betas (orthogonal axes:
        // Beq = 4/3 sum beta_ii a_i**2; the cell's s.u.s add nothing at these digits).
        const SuValue beq = su_value(b.loops.at("_atom_site_B_iso_or_equiv")[i]);
        EXPECT_NEAR(beq.value, num(an.value[13]), 0.5 * beq.unit + 5e-4);
        double var = 0.0;
        for (int k = 0; k < 3; ++k) var += std::pow(4.0 / 3.0 * num(an.su[k]) * 1e-6 * std::pow(num(r.cell[k]), 2), 2);
        EXPECT_NEAR(beq.su, std::sqrt(var), beq.unit) << b.loops.at("_atom_site_B_iso_or_equiv")[i];
        const auto& aniso = b.loops.at("_atom_site_aniso_label");
        const auto at = std::find(aniso.begin(), aniso.end(), labels[i]) - aniso.begin();
        ASSERT_LT(static_cast<std::size_t>(at), aniso.size());
        const char* u[] = {"_atom_site_aniso_U_11", "_atom_site_aniso_U_22", "_atom_site_aniso_U_33",
                           "_atom_site_aniso_U_12", "_atom_site_aniso_U_13", "_atom_site_aniso_U_23"};
        for (int k = 0; k < 6; ++k)
          EXPECT_TRUE(same(b.loops.at(u[k])[static_cast<std::size_t>(at)], an.value[7 + k], an.su[6 + k], 1e-6)) << u[k];
      }
    }
  }
  // The diffractogram block: the factors of the final reliability-factor block.
  const CifBlock& d = blocks[3];
  const Factors f = final_factors(o.run.out);
  EXPECT_DOUBLE_EQ(num(d.items.at("_pd_proc_ls_prof_R_factor")), f.Rp / 100.0);
  EXPECT_DOUBLE_EQ(num(d.items.at("_pd_proc_ls_prof_wR_factor")), f.Rwp / 100.0);
  EXPECT_DOUBLE_EQ(num(d.items.at("_pd_proc_ls_prof_wR_expected")), f.Re / 100.0);
  EXPECT_DOUBLE_EQ(num(d.items.at("_refine_ls_goodness_of_fit_all")), f.S);
  EXPECT_EQ(d.items.at("_refine_ls_number_constraints"), "1");
  // The phase blocks are linked to the diffractogram.
  const auto& linked = d.loops.at("_pd_phase_block_id");
  ASSERT_EQ(linked.size(), 2u);
  for (int p = 0; p < 2; ++p) {
    EXPECT_EQ(blocks[1 + p].items.at("_pd_block_id"), linked[static_cast<std::size_t>(p)]);
    EXPECT_EQ(blocks[1 + p].items.at("_pd_block_diffractogram_id"), d.items.at("_pd_block_id"));
  }
}

INSTANTIATE_TEST_SUITE_P(Listings, MixtureCif,
                         ::testing::Values(TarsinoCase{"brief", 0, 1}, TarsinoCase{"normal", 1, 1},
                                           TarsinoCase{"full", 2, 1}, TarsinoCase{"indiv0", 1, 0}),
                         [](const auto& c) { return std::string(c.param.name); });

// A neutron refinement converts too: its cell, sites and reliability factors are those
// of the final report and the final reliability-factor block.
TEST(NeutronCif, CifHoldsTheFinalReportOfANeutronRefinement) {
  Scratch s;
  const auto o = run_vornik(s.dir(), read_file(kRefineDir + "forsterite_neutron.ins"), kRefineDir + "forsterite_neutron.int");
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  std::ofstream(s.dir() / "n.lst") << o.run.out;
  const std::string cmd = "cd '" + s.dir().string() + "' && DATABASE='" + kDatabases.string() + "/' '" + VORNIK_BIN_DIR +
                          "/tarsino' n.lst </dev/null >tarsino.out 2>&1";
  const int st = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << read_file(s.dir() / "tarsino.out");
  const auto blocks = read_cif(read_file(s.dir() / "n.cif"));
  ASSERT_EQ(blocks.size(), 3u);  // publication, the phase, the diffractogram
  const auto dict = dictionary_names();
  for (const auto& b : blocks)
    for (const auto& [n, v] : b.items) {
      std::string l = n;
      std::transform(l.begin(), l.end(), l.begin(), [](unsigned char ch) { return std::tolower(ch); });
      EXPECT_TRUE(dict.count(l)) << n;
    }
  const CifBlock& b = blocks[1];
  ASSERT_EQ(b.items.at("_pd_phase_name"), "Forsterite");
  const auto r = phase_report(o.run.out, "Forsterite");
  ASSERT_TRUE(r.found);
  const char* cell[] = {"_cell_length_a", "_cell_length_b", "_cell_length_c", "_cell_volume"};
  const int at[] = {0, 1, 2, 6};
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(same(b.items.at(cell[k]), r.cell[at[k]], r.cell_su[at[k]])) << cell[k];
  const auto& labels = b.loops.at("_atom_site_label");
  ASSERT_EQ(labels.size(), 6u);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    SCOPED_TRACE(labels[i]);
    ASSERT_TRUE(r.sites.count(labels[i]));
    const Row& row = r.sites.at(labels[i]);
    EXPECT_TRUE(same(b.loops.at("_atom_site_fract_x")[i], row.value[4], row.su[3]));
    EXPECT_TRUE(same(b.loops.at("_atom_site_fract_y")[i], row.value[5], row.su[4]));
    EXPECT_TRUE(same(b.loops.at("_atom_site_fract_z")[i], row.value[6], row.su[5]));
  }
  const CifBlock& d = blocks[2];
  const Factors f = final_factors(o.run.out);
  EXPECT_DOUBLE_EQ(num(d.items.at("_pd_proc_ls_prof_wR_factor")), f.Rwp / 100.0);
  EXPECT_DOUBLE_EQ(num(d.items.at("_refine_ls_goodness_of_fit_all")), f.S);
}

// ---- Files for other programs ---------------------------------------------------------

std::string forsterite_files_ins() {
  return replace_once(read_file(kRefineDir + "forsterite_rietveld.ins"), "# ---- NUPDT NFR NMEM NDA ----\n0 0 0 0",
                      "# ---- NUPDT NFR NMEM NDA; Fourier grid NFPX(1..3) and TSCAT ----\n1 1 0 1\n40 24 20 0.0");
}

// The labelled lines of a control input: label -> the values and the code string.
std::map<std::string, std::vector<std::string>> parameter_lines(const std::string& ins) {
  std::map<std::string, std::vector<std::string>> rows;
  const auto b = ins.find("Parameters {");
  const auto e = ins.find("\n}", b);
  std::string label;
  for (const auto& line : lines_of(ins.substr(b, e - b))) {
    const auto w = words(line);
    if (w.empty() || w[0] == "Parameters") continue;
    std::size_t i = 0;
    if (!std::isspace(static_cast<unsigned char>(line[0]))) label = w[i++];
    for (; i < w.size(); ++i) rows[label].push_back(w[i]);
  }
  return rows;
}

TEST(RefinementFiles, RewrittenControlInputGivesTheRefinedValuesAndStartsTheNextRunAtTheFit) {
  Scratch s;
  const std::string ins = forsterite_files_ins();
  const auto first = run_vornik(s.dir(), ins, kRefineDir + "forsterite_xray.int");
  ASSERT_EQ(first.run.status, 0) << first.run.err;
  const auto A = final_parameters(first.run.out);
  ASSERT_FALSE(A.empty());
  const auto before = parameter_lines(ins), after = parameter_lines(first.ins_after);
  ASSERT_EQ(before.size(), after.size());
  // Parameter numbers of the labelled lines' values, in order of the block.
  int n = 0;
  const std::vector<std::string> order = {"SHIFT", "ROUGH", "BKGD",  "SCALE", "FWHM", "ASYM", "ETA",    "ANISO", "PREF",
                                          "CELLQ", "Mg1/Mg", "Mg2/Mg", "Si/Si", "O1/O", "O2/O", "O3/O"};
  const std::map<std::string, int> first_number = {{"SHIFT", 1},     {"ROUGH", 5},     {"BKGD", 9},  {"SCALE", 21},
                                                   {"FWHM", 22},     {"ASYM", 26},     {"ETA", 30},  {"ANISO", 34},
                                                   {"PREF", 36},     {"CELLQ", 38},    {"Mg1/Mg", 45}, {"Mg2/Mg", 50},
                                                   {"Si/Si", 55},    {"O1/O", 60},     {"O2/O", 65}, {"O3/O", 70}};
  for (const auto& label : order) {
    SCOPED_TRACE(label);
    ASSERT_TRUE(after.count(label));
    const auto& v0 = before.at(label);
    const auto& v1 = after.at(label);
    ASSERT_EQ(v1.size(), v0.size());
    EXPECT_EQ(v1.back(), v0.back());  // the refinement codes
    for (std::size_t i = 0; i + 1 < v1.size(); ++i) {
      int k = first_number.at(label) + static_cast<int>(i);
      // Angles are read in degrees and the cell has a seventh slot: same numbering.
      const double a = A.at(k).first;
      EXPECT_NEAR(num(v1[i]), a, 5e-6 * std::abs(a) + 1e-12) << "parameter " << k << ": " << v1[i];
      ++n;
    }
  }
  EXPECT_GT(n, 60);
  // Every other line is as it was.
  auto strip = [](const std::string& t) {
    const auto b = t.find("Parameters {"), e = t.find("\n}", b);
    return t.substr(0, b) + t.substr(e);
  };
  EXPECT_EQ(strip(first.ins_after), strip(ins));

  // A second run on the rewritten input starts where the first ended: every value is
  // written to seven significant digits or more (forsterite's b of 10.2 Angstrom with
  // six lost its fifth decimal, and the rerun began 1e-4 above the final objective).
  const auto second = run_vornik(s.dir(), first.ins_after, kRefineDir + "forsterite_xray.int");
  ASSERT_EQ(second.run.status, 0) << second.run.err;
  const double of_final = e2e::final_objective(first.run.out);
  EXPECT_NEAR(e2e::starting_objective(second.run.out), of_final, 1e-5 * of_final);
  EXPECT_NEAR(final_factors(second.run.out).Rwp, final_factors(first.run.out).Rwp, 0.011);
}

// Remarks of every kind on the labelled lines stay on the rewritten input, and the next
// run reads it as the same job, starting where the first ended: a remark beyond column 80
// goes onto the line that completes its label, numbers and all, however the refined
// values wrap (the rewritten cell once kept "from ICSD 12345" on its first line, where
// the next run refused it); a remark after "#" stays on its line, the first label's line
// included (the section's start was once looked for past a line with a remark, and the
// rewrite stopped the job after the whole refinement); an empty line stays empty.
TEST(RefinementFiles, RemarksOnTheLabelledLinesStayOnTheRewrittenInputAndTheRerunStartsAtTheFit) {
  // `line` with `remark` from column 85 on.
  const auto beyond = [](const std::string& line, const std::string& remark) {
    return line + std::string(84 - line.size(), ' ') + remark;
  };
  const std::string shift = "SHIFT  0.0 0.0 0.0 0.0  1000";
  const std::string bkgd = "BKGD   115.0 -12.0 4.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0  111100000000";
  const std::string bkgd_first = "BKGD   115.0 -12.0 4.0 0.0 0.0 0.0";
  const std::string bkgd_second = "       0.0 0.0 0.0 0.0 0.0 0.0  111100000000";
  const std::string scale = "SCALE  0.00033  1";
  const std::string cell = "CELLQ  10.184 5.982 4.751 90.0 90.0 90.0 0.0  1110000";
  const std::string o3 = "O3/O    1.0 0.1650 0.0310 0.2800 0.0025 0.0055 0.0100 0.0 0.0 0.0  0111111111";
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> edits;
    std::vector<std::string> remarks;  // each beyond column 80 on the line of its label's codes
  } cases[] = {
      {"after \"#\" on the first label's line and another",
       {{shift, shift + "   # zero point from the silicon run"}, {scale, scale + "  # scale"}},
       {"# zero point from the silicon run", "# scale"}},
      {"a number beyond column 80 of a line that wraps", {{cell, beyond(cell, "from ICSD 12345")}}, {"from ICSD 12345"}},
      {"a fraction beyond column 80 of a site line that wraps", {{o3, beyond(o3, "site occupancy 1/2")}},
       {"site occupancy 1/2"}},
      {"a number beyond column 80 of a line that stays one line", {{scale, beyond(scale, "from run 12")}},
       {"from run 12"}},
      {"after \"#\" on a label's first line and beyond column 80 on its second",
       {{bkgd, bkgd_first + "  # b0 to b5\n" + beyond(bkgd_second, "from run 12")}}, {"# b0 to b5", "from run 12"}},
      {"words beyond column 80 of a label's first line", {{bkgd, beyond(bkgd_first, "Legendre terms") + "\n" + bkgd_second}},
       {"Legendre terms"}},
      {"an empty line among the labelled lines", {{scale + "\n", scale + "\n\n"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s;
    std::string ins = forsterite_files_ins();
    for (const auto& [from, to] : c.edits) {
      EXPECT_NE(ins.find(from), std::string::npos) << from;
      ins = replace_once(ins, from, to);
    }
    const auto first = run_vornik(s.dir(), ins, kRefineDir + "forsterite_xray.int");
    EXPECT_EQ(first.run.status, 0) << first.run.err;
    for (const auto& remark : c.remarks) {
      int found = 0;
      for (const auto& line : lines_of(first.ins_after)) {
        if (line.find(remark) == std::string::npos) continue;
        ++found;
        if (remark.front() == '#') continue;
        // The line ends its label: the last word before column 81 is the code string.
        const auto w = words(line.substr(0, 80));
        EXPECT_TRUE(!w.empty() && w.back().find_first_not_of("0123") == std::string::npos) << line;
        EXPECT_GT(line.find(remark), 80u) << line;
      }
      EXPECT_EQ(found, 1) << remark << "\n" << first.ins_after;
    }
    if (c.remarks.empty()) {
      EXPECT_NE(first.ins_after.find("  1\n\nFWHM"), std::string::npos) << first.ins_after;
    }
    // The rewritten input runs again, from the first run's end, and keeps every remark.
    const auto second = run_vornik(s.dir(), first.ins_after, kRefineDir + "forsterite_xray.int");
    EXPECT_EQ(second.run.status, 0) << second.run.err;
    const double of_final = e2e::final_objective(first.run.out);
    EXPECT_NEAR(e2e::starting_objective(second.run.out), of_final, 1e-5 * of_final);
    for (const auto& remark : c.remarks) EXPECT_NE(second.ins_after.find(remark), std::string::npos) << remark;
  }
}

TEST(RefinementFiles, FourierAndDrawingFilesCarryTheRefinedCellAndStructure) {
  Scratch s;
  const auto o = run_vornik(s.dir(), forsterite_files_ins(), kRefineDir + "forsterite_xray.int");
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  const auto A = final_parameters(o.run.out);
  const auto r = phase_report(o.run.out, "Forsterite");
  ASSERT_TRUE(r.found);
  // Fourier file: the cell of the report, the grid and group, then h k l and Fo, Fc
  // (real and imaginary parts) of reflections of the refined cell.
  const auto fl = lines_of(o.fourier);
  ASSERT_GT(fl.size(), 100u);
  const auto cell = words(fl[3]);
  ASSERT_EQ(cell.size(), 6u);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(num(cell[k]), num(r.cell[k])) << k;
  EXPECT_EQ(words(fl[5])[0] + " " + words(fl[5])[1] + " " + words(fl[5])[2] + " " + words(fl[5])[3], "40 24 20 62");
  std::set<std::string> hkl;
  double num_ = 0.0, den = 0.0;
  for (std::size_t i = 9; i < fl.size(); ++i) {
    const auto w = words(fl[i]);
    ASSERT_EQ(w.size(), 7u) << fl[i];
    EXPECT_TRUE(hkl.insert(w[0] + " " + w[1] + " " + w[2]).second) << "twice: " << fl[i];
    // Centrosymmetric: the imaginary parts are zero.
    EXPECT_EQ(num(w[4]), 0.0);
    EXPECT_EQ(num(w[6]), 0.0);
    num_ += std::abs(std::abs(num(w[3])) - std::abs(num(w[5])));
    den += std::abs(num(w[3]));
  }
  // Fo and Fc agree as well as the fit: RF of the listing (in per cent).
  EXPECT_LT(100.0 * num_ / den, 2.0);

  // Drawing file: the sites with the refined coordinates, the cell and its e.s.d.s.
  const auto dr = o.drawing;
  ASSERT_FALSE(dr.empty());
  for (const auto& [label, first] : kForsteriteSites) {
    SCOPED_TRACE(label);
    const auto p = dr.find("\n" + label + " ");
    ASSERT_NE(p, std::string::npos);
    const auto w = words(dr.substr(p + 1, dr.find('\n', p + 1) - p - 1));
    ASSERT_GE(w.size(), 6u);
    for (int k = 1; k <= 3; ++k) EXPECT_NEAR(num(w[1 + static_cast<std::size_t>(k)]), A.at(first + k).first, 1e-6);
  }
  // After the sites: one refinement flag per site parameter, the number of refined ones
  // and their covariances (upper triangle by rows), whose diagonal holds the squared
  // e.s.d.s of the final table (coordinates, B and betas are refined in input units).
  std::vector<int> refined;
  for (int i = 45; i <= 79; ++i)
    if (A.at(i).second > 0) refined.push_back(i);
  const auto dl = lines_of(dr);
  const auto o3 = std::find_if(dl.begin(), dl.end(), [](const std::string& l) { return l.rfind("O3 ", 0) == 0; });
  ASSERT_LT(o3 + 2, dl.end());
  const std::string flags = *(o3 + 1);
  EXPECT_EQ(static_cast<std::size_t>(std::count(flags.begin(), flags.end(), '1')), refined.size()) << flags;
  const auto ncov = static_cast<std::size_t>(num(words(*(o3 + 2)).at(0)));
  ASSERT_EQ(ncov, refined.size());
  std::vector<double> cov;
  auto line = o3 + 3;
  for (; line != dl.end() && cov.size() < ncov * (ncov + 1) / 2; ++line)
    for (const auto& w : words(*line)) cov.push_back(num(w));
  ASSERT_EQ(cov.size(), ncov * (ncov + 1) / 2);
  for (std::size_t row = 0, at = 0; row < ncov; at += ncov - row, ++row) {
    const double sigma = A.at(refined[row]).second;
    EXPECT_NEAR(std::sqrt(cov[at]), sigma, 1e-5 * sigma) << "parameter " << refined[row];
  }
  // Then the cell: a, b, c and the cosines of the angles, and their e.s.d.s.
  ASSERT_NE(line, dl.end());
  const auto cw = words(*line);
  ASSERT_EQ(cw.size(), 6u);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(num(cw[k]), A.at(kCellA + static_cast<int>(k)).first, 1e-4);
  for (std::size_t k = 3; k < 6; ++k) EXPECT_EQ(num(cw[k]), 0.0) << cw[k];  // cos(90 degrees), exactly
}

// The structure-factor list of a Le Bail fit (position 11) read back at position 10 by a
// second fit that keeps those intensities fixed (NSFF = 1, NCONST = 1): every h k l is
// matched to its reflection, so the second fit reaches the first one's Rwp, and the
// intensities it writes again are those it read.
std::map<std::string, double> structure_factor_list(const std::string& text) {
  std::map<std::string, double> fo2;
  const auto ls = lines_of(text);
  for (std::size_t i = 1; i < ls.size(); ++i) {
    // (3I4,2F15.4) is what the reader takes: h k l, a dropped value, |Fo|**2.
    if (ls[i].size() < 42) continue;
    fo2[ls[i].substr(0, 12)] = num(words(ls[i].substr(27, 15))[0]);
  }
  return fo2;
}

TEST(RefinementFiles, LeBailStructureFactorListReadBackAtPositionTen) {
  Scratch s;
  const std::string ins = read_file(kRefineDir + "forsterite_lebail.ins");
  std::ofstream(s.dir() / "x.ins") << ins;
  const std::string data = "'" + kRefineDir + "forsterite_xray.int'";
  const auto first = e2e::run_in_folder(s.dir(), kDatabases, "x.ins " + data + " b3 p4 f5 d6 m7 l8 m9 s10 one.sff");
  ASSERT_EQ(first.status, 0) << first.err;
  const auto fo1 = structure_factor_list(read_file(s.dir() / "one.sff"));
  ASSERT_GT(fo1.size(), 150u);
  std::ofstream(s.dir() / "y.ins") << replace_once(ins, "# ---- Le Bail start values: NSFF; INCMULT CHGPC ----\n0\n0 1.0",
                                                   "# ---- NSFF; NCONST ----\n1\n1");
  const auto second = e2e::run_in_folder(s.dir(), kDatabases, "y.ins " + data + " b3 p4 f5 d6 m7 l8 m9 one.sff two.sff");
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.out.find("NSFF = 1"), std::string::npos);
  EXPECT_NEAR(final_factors(second.out).Rwp, final_factors(first.out).Rwp, 0.02);
  const auto fo2 = structure_factor_list(read_file(s.dir() / "two.sff"));
  ASSERT_EQ(fo2.size(), fo1.size());
  double diff = 0.0, sum = 0.0;
  for (const auto& [hkl, v] : fo1) {
    ASSERT_TRUE(fo2.count(hkl)) << hkl;
    diff += std::abs(fo2.at(hkl) - v);
    sum += v;
  }
  EXPECT_LT(diff / sum, 0.005);
}

// The maximum-entropy file: framed binary records (a 4-byte length before and after
// each), little-endian on this platform.
std::vector<std::string> framed_records(const std::string& bytes) {
  std::vector<std::string> recs;
  std::size_t p = 0;
  while (p + 4 <= bytes.size()) {
    std::int32_t n = 0, m = -1;
    std::memcpy(&n, bytes.data() + p, 4);
    if (n < 0 || p + 8 + static_cast<std::size_t>(n) > bytes.size()) return {};
    std::memcpy(&m, bytes.data() + p + 4 + n, 4);
    if (m != n) return {};
    recs.push_back(bytes.substr(p + 4, static_cast<std::size_t>(n)));
    p += 8 + static_cast<std::size_t>(n);
  }
  return p == bytes.size() ? recs : std::vector<std::string>{};
}

template <class T>
T field_at(const std::string& rec, std::size_t i) {
  T v{};
  std::memcpy(&v, rec.data() + i * 4, 4);
  return v;
}

// Observed reflections of forsterite, overlapped ones grouped (EPSD = 0.0006 Angstrom,
// no printed difference of neighbouring d spacings within 4E-5 of it):
// the file announces exactly the records that follow, and its groups are the chains of
// measured K-alpha1 reflections of the listing whose d spacings lie within EPSD.
TEST(RefinementFiles, MaximumEntropyFileRecordsAsAnnouncedWithTheOverlappedGroups) {
  Scratch s;
  std::string ins = read_file(kRefineDir + "forsterite_rietveld.ins");
  ins = replace_once(ins, "NPRINT = 0", "NPRINT = 1");
  ins = replace_once(ins, "# ---- NUPDT NFR NMEM NDA ----\n0 0 0 0",
                     "# ---- NUPDT NFR NMEM NDA; MEM title, MEED(1) MEED(4..8) EPSD TSCAT1 TSCAT2 ----\n0 0 1 0\n"
                     "'Forsterite MEM' 0 64 40 32 1 0 0.0006 0.0 0.0");
  std::ofstream(s.dir() / "x.ins") << ins;
  const auto run = e2e::run_in_folder(s.dir(), kDatabases,
                                      "x.ins '" + kRefineDir + "forsterite_xray.int' b3 p4 f5 d6 x.mem");
  ASSERT_EQ(run.status, 0) << run.err;
  const auto recs = framed_records(read_file(s.dir() / "x.mem"));
  ASSERT_GT(recs.size(), 7u);
  EXPECT_EQ(recs[0], shared_title("Forsterite MEM"));
  const auto A = final_parameters(run.out);
  ASSERT_EQ(recs[1].size(), 24u);
  for (std::size_t k = 0; k < 3; ++k)
    EXPECT_NEAR(field_at<float>(recs[1], k), A.at(kCellA + static_cast<int>(k)).first, 1e-4);
  ASSERT_EQ(recs[2].size(), 12u);
  EXPECT_EQ(field_at<std::int32_t>(recs[2], 0), 64);
  EXPECT_EQ(field_at<std::int32_t>(recs[2], 2), 32);
  EXPECT_EQ(field_at<std::int32_t>(recs[3], 0), 62);
  ASSERT_EQ(recs[4].size(), 8u);
  EXPECT_NEAR(field_at<float>(recs[4], 0), A.at(21).first, 1e-6 * A.at(21).first + A.at(21).ulp);
  EXPECT_NEAR(field_at<float>(recs[4], 1), A.at(21).second, 1e-3 * A.at(21).second);

  // The listing's reflections of forsterite, K-alpha1 only: measured ones (Iobs a
  // number) chained by d, and those past the end of the range.
  std::vector<std::pair<double, std::string>> measured;
  std::set<std::string> high, marked;
  for (const auto& w : reflection_list(run.out)) {
    if (w[5] != "1") continue;
    const std::string hkl = w[2] + " " + w[3] + " " + w[4];
    if (w[8] == "H") {
      high.insert(hkl);
      continue;
    }
    measured.emplace_back(num(w[7]), hkl);
    if (w[8][0] == 'G') {
      marked.insert(hkl);
      EXPECT_GE(num(words(w[8].substr(1))[0]), 0.0) << w[8];
    }
  }
  ASSERT_GT(measured.size(), 150u);
  std::sort(measured.begin(), measured.end());
  std::vector<std::set<std::string>> chains;
  std::set<std::string> single;
  for (std::size_t i = 0; i < measured.size();) {
    std::size_t j = i;
    while (j + 1 < measured.size() && measured[j + 1].first - measured[j].first <= 0.0006) ++j;
    std::set<std::string> chain;
    for (std::size_t q = i; q <= j; ++q) chain.insert(measured[q].second);
    if (chain.size() > 1)
      chains.push_back(chain);
    else
      single.insert(measured[i].second);
    i = j + 1;
  }
  auto hkl_of = [](const std::string& rec) {
    return std::to_string(field_at<std::int32_t>(rec, 0)) + " " + std::to_string(field_at<std::int32_t>(rec, 1)) + " " +
           std::to_string(field_at<std::int32_t>(rec, 2));
  };
  const auto nobs = static_cast<std::size_t>(field_at<std::int32_t>(recs[6], 0));
  std::size_t i = 7;
  std::set<std::string> observed;
  for (; i < 7 + nobs && i < recs.size(); ++i) {
    ASSERT_EQ(recs[i].size(), 28u);
    observed.insert(hkl_of(recs[i]));
  }
  EXPECT_EQ(observed, single);
  ASSERT_LT(i, recs.size());
  const auto ngrp = static_cast<std::size_t>(field_at<std::int32_t>(recs[i++], 0));
  EXPECT_EQ(ngrp, chains.size());
  EXPECT_NE(run.out.find("NGRP =" + fortio_i4(static_cast<int>(ngrp))), std::string::npos);
  std::vector<std::set<std::string>> groups;
  for (std::size_t g = 0; g < ngrp && i < recs.size(); ++g) {
    const auto count = static_cast<std::size_t>(field_at<std::int32_t>(recs[i++], 0));
    std::set<std::string> members;
    for (std::size_t q = 0; q < count && i < recs.size(); ++q, ++i) {
      // The first member carries the group's |F| and intensity sum.
      ASSERT_EQ(recs[i].size(), q == 0 ? 24u : 16u);
      members.insert(hkl_of(recs[i]));
    }
    groups.push_back(members);
  }
  std::sort(groups.begin(), groups.end());
  std::sort(chains.begin(), chains.end());
  EXPECT_EQ(groups, chains);
  // The listing marks the grouped reflections "G".
  std::set<std::string> grouped;
  for (const auto& g : chains) grouped.insert(g.begin(), g.end());
  EXPECT_EQ(marked, grouped);
  ASSERT_LT(i, recs.size());
  const auto nunobs = static_cast<std::size_t>(field_at<std::int32_t>(recs[i++], 0));
  std::set<std::string> unobserved;
  for (; i < recs.size(); ++i) {
    ASSERT_EQ(recs[i].size(), 12u);
    unobserved.insert(hkl_of(recs[i]));
  }
  EXPECT_EQ(unobserved.size(), nunobs);
  EXPECT_EQ(unobserved, high);
}

// The visualisation file (position 12): phase 1's CELLP and STRUC lines carry the
// refined cell, coordinates and their e.s.d.s; every other line is as it was. A refined
// value's e.s.d. is never written as 0.00000, the mark of a fixed one: the neutron job's
// s(c) of 4e-6 is written 0.00001.
struct PqdCase {
  const char* name;
  const char* ins;
  const char* intensities;
};
void PrintTo(const PqdCase& c, std::ostream* os) { *os << c.name; }
class VisualisationFile : public ::testing::TestWithParam<PqdCase> {};

TEST_P(VisualisationFile, BlockTakesTheRefinedStructure) {
  Scratch s;
  const std::string before = read_file(kResultsDir + "forsterite.pqd");
  std::ofstream(s.dir() / "x.pqd") << before;
  std::ofstream(s.dir() / "x.ins") << read_file(kRefineDir + GetParam().ins);
  const auto run = e2e::run_in_folder(s.dir(), kDatabases,
                                      "x.ins '" + kRefineDir + GetParam().intensities +
                                          "' b3 p4 f5 d6 m7 l8 m9 s10 s11 x.pqd");
  ASSERT_EQ(run.status, 0) << run.err;
  const auto A = final_parameters(run.out);
  const auto old_lines = lines_of(before), new_lines = lines_of(read_file(s.dir() / "x.pqd"));
  ASSERT_EQ(new_lines.size(), old_lines.size());
  for (std::size_t i = 0; i < old_lines.size(); ++i) {
    SCOPED_TRACE(new_lines[i]);
    const auto w = words(new_lines[i]);
    if (i == 3 || i == 4) {  // the cell and its e.s.d.s
      ASSERT_EQ(w.size(), 6u);
      for (int k = 0; k < 3; ++k) {
        const auto& [a, sa, ulp] = A.at(kCellA + k);
        const auto& word = w[static_cast<std::size_t>(k)];
        EXPECT_TRUE(i == 3 ? prints(word, a, 1.0, ulp) : prints_su(word, sa));
      }
      for (std::size_t k = 3; k < 6; ++k) EXPECT_EQ(w[k], i == 3 ? "90.00000" : "0.00000");
    } else if (i >= 6 && i < 18) {  // a site: its name columns kept, g x y z; then e.s.d.s of x y z
      const int site = static_cast<int>(i - 6) / 2;
      const int first = 45 + 5 * site;
      if ((i - 6) % 2 == 0) {
        EXPECT_EQ(new_lines[i].substr(0, 14), old_lines[i].substr(0, 14));
        ASSERT_EQ(w.size(), 6u);
        for (int k = 0; k < 4; ++k)
          EXPECT_TRUE(prints(w[static_cast<std::size_t>(2 + k)], A.at(first + k).first, 1.0, A.at(first + k).ulp));
      } else {
        ASSERT_EQ(w.size(), 3u);
        for (int k = 0; k < 3; ++k) {
          const double su = A.at(first + 1 + k).second;
          if (su > 0.0)
            EXPECT_TRUE(prints_su(w[static_cast<std::size_t>(k)], su));
          else
            EXPECT_EQ(w[static_cast<std::size_t>(k)], "0.00000");
        }
      }
    } else {
      EXPECT_EQ(new_lines[i], old_lines[i]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(RefinementFiles, VisualisationFile,
                         ::testing::Values(PqdCase{"xray", "forsterite_rietveld.ins", "forsterite_xray.int"},
                                           PqdCase{"neutron", "forsterite_neutron.ins", "forsterite_neutron.int"}),
                         [](const auto& c) { return std::string(c.param.name); });

}  // namespace

namespace {

// Whether `line` is UTF-8 text: every lead byte followed by exactly the continuation
// bytes (10xxxxxx) it announces (RFC 3629), none standing alone.
bool is_utf8(const std::string& line) {
  for (std::size_t i = 0; i < line.size();) {
    const auto b = static_cast<unsigned char>(line[i]);
    const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > line.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(line[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// The forsterite refinement with a site label of letters outside ASCII, "Mg2xéééé" (12
// bytes), and every text output asked for: the listing with every table (NPRINT 2),
// the rewritten control input, the Fourier and drawing files and the
// visualisation file (whose own site name is "Mg2xé").
TEST(OutputText, EveryLineOfEveryOutputOfALabelOutsideAsciiIsText) {
  Scratch s;
  std::string ins = read_file(kRefineDir + "forsterite_rietveld.ins");
  ins = replace_once(ins, "Mg2/Mg ", "Mg2xéééé/Mg ");
  ins = replace_once(ins, "NPRINT = 0", "NPRINT = 2");
  ins = replace_once(ins, "# ---- NUPDT NFR NMEM NDA ----\n0 0 0 0",
                     "# ---- NUPDT NFR NMEM NDA, the Fourier and MEM records, drawing settings ----\n1 1 1 1\n"
                     "40 24 20 280.0\n'Forstérite' 0 0 0 0 1 0 0.0001 283.0 3.3\n  101    6  ball sizes");
  std::ofstream(s.dir() / "x.ins") << ins;
  std::string pqd = read_file(kResultsDir + "forsterite.pqd");
  pqd = replace_once(pqd, "Mg2      Mg ", "Mg2xé    Mg ");
  std::ofstream(s.dir() / "x.pqd") << pqd;
  const auto run = e2e::run_in_folder(s.dir(), kDatabases,
                                      "x.ins '" + kRefineDir + "forsterite_xray.int' b3 p4 f5 d6 m7 l8 m9 s10 s11 x.pqd");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::map<std::string, std::string> outputs = {
      {"listing", run.out},          {"standard error", run.err},       {"x.ins", read_file(s.dir() / "x.ins")},
      {"f5", read_file(s.dir() / "f5")}, {"d6", read_file(s.dir() / "d6")},
      {"x.pqd", read_file(s.dir() / "x.pqd")}};
  for (const auto& [name, text] : outputs) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(text.empty());
    int bad = 0;
    for (const auto& line : lines_of(text))
      if (!is_utf8(line) && ++bad <= 5) ADD_FAILURE() << "not UTF-8: " << line;
    EXPECT_EQ(bad, 0);
  }
  // The nine bytes of the site name keep "Mg2xéé" (8 bytes) and a blank in the
  // drawing file; the site table pads the six letters to its nine columns, so that the
  // row stands in the columns of the others (Mg1, all ASCII, is on 4a as well).
  const std::string cut = "Mg2xéé ";
  const std::string row = "             Mg2xéé       4   1.0000   4.0000";
  EXPECT_NE(run.out.find(row), std::string::npos);
  const std::string ascii_row = "             Mg1          4   1.0000   4.0000";
  EXPECT_NE(run.out.find(ascii_row), std::string::npos);
  EXPECT_EQ(shared::char_count(row), ascii_row.size());
  EXPECT_NE(outputs.at("d6").find("\n" + cut + "  "), std::string::npos);
  EXPECT_NE(run.out.find("Mg2xéééé/Mg:"), std::string::npos);  // the label itself, whole
  // The displacement table (the start values: B 0.35 and 0.6 on the cell 10.184 5.982
  // 4.751 give 10**6*beta11 = 10**6*B/(4a**2) = 844 and 1446) pads the cut label to nine
  // columns as well: the row has the text of an ASCII row with the label in its place, so
  // a number run into the label or a label column short of nine fails. (The drawing file
  // keeps nine bytes: the drawing programs that read it count columns in bytes.)
  struct CutRow {
    const char* output;
    std::string cut, ascii;
  } const cut_rows[] = {
      {"listing",
       "             Mg2xéé        844    2445    3876       0       0       0    4433    4433    4433       0       0"
       "       0       -         -",
       "             Mg1          1446    4192    6645       0       0       0    7599    7599    7599       0       0"
       "       0       -         -"},
  };
  for (const auto& r : cut_rows) {
    SCOPED_TRACE(r.output);
    const std::string& text = outputs.at(r.output);
    EXPECT_EQ(shared::char_count(r.cut), r.ascii.size());
    if (text.find("\n" + r.cut) == std::string::npos || text.find("\n" + r.ascii) == std::string::npos) {
      ADD_FAILURE() << "no row begins \"" << r.cut << "\" or \"" << r.ascii << "\"";
      continue;
    }
    // The whole row, to its end, is as wide in characters as the ASCII row.
    const auto row_of = [&](const std::string& start) {
      const auto b = text.find("\n" + start) + 1;
      return text.substr(b, text.find('\n', b) - b);
    };
    EXPECT_EQ(shared::char_count(row_of(r.cut)), row_of(r.ascii).size());
  }
}

// The words of `label`'s row of the CIF tarsino makes of `listing` in `dir`.
std::vector<std::string> cif_row(const fs::path& dir, const std::string& listing, const std::string& label) {
  std::ofstream(dir / "x.lst") << listing;
  const std::string cmd = "cd '" + dir.string() + "' && DATABASE='" + kDatabases.string() + "/' '" +
                          VORNIK_BIN_DIR + "/tarsino' x.lst </dev/null >tarsino.out 2>&1";
  const int st = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << read_file(dir / "tarsino.out");
  const std::string cif = read_file(dir / "x.cif");
  const auto row = cif.find("\n   " + label + " ");
  EXPECT_NE(row, std::string::npos) << cif;
  if (row == std::string::npos) return {};
  return words(cif.substr(row + 1, cif.find('\n', row + 1) - row - 1));
}

// The s.u. a CIF value gives in the digits of its last decimal: 0.0002 of "0.2339(2)";
// -1 where it gives none.
double cif_su(const std::string& value) {
  const auto open = value.find('('), dot = value.find('.');
  if (open == std::string::npos || dot == std::string::npos || dot > open) return -1.0;
  return std::stod(value.substr(open + 1)) * std::pow(10.0, -static_cast<int>(open - dot - 1));
}

// Bismuth on (x, x, x) of R-3m, y and z tied to the refined x by constraints: the site
// report and the visualisation file give y and z the s.u. of x (a tie to one parameter
// carries its coefficient x its s.u., here 1 x s(x)), as the CIF does: 0.2339(2) three
// times.
// The cell lengths b and c, which the rhombohedral system makes equal to a, carry s(a),
// and beta and gamma s(alpha).
TEST(TiedValues, CarryTheSuOfTheirTieInTheSiteReportTheVisualisationFileAndTheCif) {
  Scratch s;
  std::ofstream(s.dir() / "x.ins") << read_file(kRefineDir + "bismuth_neutron.ins");
  std::ofstream(s.dir() / "x.pqd") << "TITLE Bismuth\nCELLP\n"
                                      "   4.74400    4.74400    4.74400   57.25000   57.25000   57.25000\n"
                                      "   0.00000    0.00000    0.00000    0.00000    0.00000    0.00000\n"
                                      "STRUC\n"
                                      "Bi       Bi     1.0000    0.23300    0.23300    0.23300\n"
                                      "                          0.00000    0.00000    0.00000\n"
                                      "END\n";
  const auto run = e2e::run_in_folder(s.dir(), kDatabases,
                                      "x.ins '" + kRefineDir + "bismuth_neutron.int' b3 p4 f5 d6 m7 l8 m9 s10 s11 x.pqd");
  ASSERT_EQ(run.status, 0) << run.err;
  const auto A = final_parameters(run.out);
  const double sx = A.at(46).second;  // x of Bi, refined
  ASSERT_GT(sx, 0.0);
  EXPECT_LT(A.at(47).second, 0.0);  // y and z have no s.u. of their own in the table
  EXPECT_LT(A.at(48).second, 0.0);

  const auto site = run.out.find("\n             Bi ", run.out.rfind("Structure parameters, g, x, y, z"));
  ASSERT_NE(site, std::string::npos);
  const auto report = lines_of(run.out.substr(site + 1));
  ASSERT_GE(report.size(), 2u);
  const auto su = words(report[1]);  // "-" of neq, g, n, x, y, z, B, U
  ASSERT_EQ(su.size(), 8u) << report[1];
  for (std::size_t k : {3u, 4u, 5u}) EXPECT_TRUE(prints_su(su[k], sx)) << report[1];

  const auto pqd = lines_of(read_file(s.dir() / "x.pqd"));
  ASSERT_GE(pqd.size(), 8u);
  const auto cell_su = words(pqd[3]);
  ASSERT_EQ(cell_su.size(), 6u);
  EXPECT_TRUE(prints_su(cell_su[0], A.at(38).second));
  EXPECT_EQ(cell_su[1], cell_su[0]);
  EXPECT_EQ(cell_su[2], cell_su[0]);
  EXPECT_NE(cell_su[3], "0.00000");
  EXPECT_EQ(cell_su[4], cell_su[3]);
  EXPECT_EQ(cell_su[5], cell_su[3]);
  const auto site_su = words(pqd[6]);
  ASSERT_EQ(site_su.size(), 3u) << pqd[6];
  for (const auto& w : site_su) EXPECT_TRUE(prints_su(w, sx)) << pqd[6];

  // The CIF tarsino makes of the listing: x, y and z with one s.u., that of x rounded.
  const auto w = cif_row(s.dir(), run.out, "Bi");
  ASSERT_GE(w.size(), 6u);
  const std::string xyz = w[3];
  EXPECT_EQ(w[4], xyz);
  EXPECT_EQ(w[5], xyz);
  // "0.2339(2)": the s.u. in the last decimal is that of the report and the file.
  const double xyz_su = cif_su(xyz);
  ASSERT_GT(xyz_su, 0.0) << xyz;
  for (const auto& v : site_su) EXPECT_NEAR(num(v), xyz_su, 0.5 * xyz_su + 1e-12) << v << " against " << xyz;
}

// Forsterite with Si's g refined beside its B, which the fit correlates, and a dummy
// site of occupancy 0 whose B is tied to both: B(Dum) = -8.5 + B(Si) + 9 g(Si) (its B
// does not change the pattern, so the fit is that of the stored job with g free). The
// tie's s.u. is sqrt(c' V c) over the two, with V from their s.u.s in the final table
// and their correlation in the listing's matrix (in per cent: its rounding is allowed).
// The coefficients make the two terms about equal, so that the root of the sum of their
// squares and the sum of their magnitudes each print another digit. The site report
// prints it under B and U, and the CIF takes the listing's figure.
TEST(TiedValues, ATieToCorrelatedParametersCarriesTheSuOfTheirCovariance) {
  Scratch s;
  std::string ins = forsterite_ins(2, 0);
  ins = replace_once(ins, "Si/Si   1.0 0.0960 0.25 0.4240 0.45  01011", "Si/Si   1.0 0.0960 0.25 0.4240 0.45  11011");
  ins = replace_once(ins, "0.0 0.0 0.0  0111111111\n", "0.0 0.0 0.0  0111111111\nDum/Mg  0.0 0.1 0.1 0.1 0.5  00002\n");
  ins = replace_once(ins, "Constraints {\n", "Constraints {\nA(Dum,B)=-8.5+A(Si,B)+9*A(Si,g)\n");
  std::ofstream(s.dir() / "x.ins") << ins;
  const auto run = e2e::run_in_folder(s.dir(), kDatabases, "x.ins '" + kRefineDir + "forsterite_xray.int'");
  ASSERT_EQ(run.status, 0) << run.err << run.out.substr(0, 3000);
  const auto A = final_parameters(run.out);
  const int g_si = kForsteriteSites.at("Si"), b_si = g_si + 4;
  const double sg = A.at(g_si).second, sb = A.at(b_si).second;
  ASSERT_GT(sg, 0.0);
  ASSERT_GT(sb, 0.0);
  const auto corr = correlation_matrix(run.out);
  ASSERT_TRUE(corr.count({g_si, b_si}));
  const double r = corr.at({g_si, b_si}) / 100.0;
  const double a = 1.0 * sb, b = 9.0 * sg;
  const double want = std::sqrt(a * a + b * b + 2.0 * r * a * b);
  const double slack = a * b * 0.005 / want;  // the correlation's rounding to per cent
  const auto fixed3 = [](double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    return std::string(buf);
  };
  // The case tells the forms apart at the report's three decimals.
  ASSERT_GT(std::abs(r), 0.2);
  ASSERT_EQ(fixed3(want - slack), fixed3(want + slack));
  ASSERT_NE(fixed3(std::sqrt(a * a + b * b)), fixed3(want));
  ASSERT_NE(fixed3(a + b), fixed3(want));

  const PhaseReport report = phase_report(run.out, "Forsterite");
  ASSERT_TRUE(report.sites.count("Dum"));
  const Row& dum = report.sites.at("Dum");
  ASSERT_EQ(dum.su.size(), 8u);  // "-" of neq, g, n, x, y, z, B, U
  EXPECT_TRUE(prints(dum.su[6], want, 1.0, slack)) << dum.su[6];
  EXPECT_TRUE(prints(dum.su[7], want / (8.0 * kPi * kPi), 1.0, slack / (8.0 * kPi * kPi))) << dum.su[7];

  const auto w = cif_row(s.dir(), run.out, "Dum");
  ASSERT_GE(w.size(), 8u);
  // B with its s.u. in the digits of its last decimal: "0.95(2)".
  const std::string bt = w[7];
  const double su = cif_su(bt);
  ASSERT_GT(su, 0.0) << bt;
  const double unit = std::pow(10.0, -static_cast<int>(bt.find('(') - bt.find('.') - 1));
  EXPECT_NEAR(su, want, 0.5 * unit + slack) << bt;
}

}  // namespace
