// One end-to-end job per option of the profile and of the data side: the TCH profile
// with axial divergence and with the simple asymmetry parameter, the split Pearson VII,
// the split pseudo-Voigt with a relaxed reflection of its own Lorentzian and Gaussian
// widths, preferred orientation (March-Dollase and the exponential function), the
// background files, every layout of the intensity file, the surface-roughness models,
// the integration over overlap regions (Le Bail fitting with trapezoid and with Simpson
// sums), excluded regions and the plot file resampled onto an outside grid. Each job
// refines a small rutile pattern that VORNIK simulated with the option and that carries
// Poisson noise (tools/make_option_fixtures.sh) from a perturbed start, with each
// least-squares method and, where the option's own parameters are refined, with
// conjugate directions.
//
// Every row must exit 0 and end with a line that tells the truth: a least-squares row
// ends converged or at the minimum and brings every refined parameter back to the
// simulated value within three e.s.d.s; a conjugate-direction row ends converged, at the
// truth the same way. Each fit reaches the noise. The excluded regions and the plot file
// on the outside grid are checked besides: the points left out of the sums, and the
// file's lines against hand-derived ones.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "final_table.hpp"
#include "folders.hpp"
#include "listing_text.hpp"
#include "option_jobs_structure.hpp"
#include "run_in_folder.hpp"
#include "tests/support/read_file.hpp"

namespace option_jobs_data {

namespace fs = std::filesystem;

const std::string kOptionsDir = e2e::kDataDir + "/options/";

enum class Method { kMarquardt, kGaussNewton, kConjugate };

// The method records (NLESQ NESD and what follows) of each method; `cycles` is the
// least-squares record (NAUTO NCYCL CONV NCONV NC T FINC).
std::string records(Method m, const std::string& cycles) {
  switch (m) {
    case Method::kMarquardt:
      return "0 0\n" + cycles + "\n";
    case Method::kGaussNewton:
      return "1 0\n" + cycles + "\n";
    case Method::kConjugate:
      return "2 0\n100 0.1 0.00001 0 0.0\n";
  }
  return {};
}

const char* method_name(Method m) {
  switch (m) {
    case Method::kMarquardt:
      return "Marquardt";
    case Method::kGaussNewton:
      return "GaussNewton";
    case Method::kConjugate:
      return "ConjugateDirections";
  }
  return "";
}

// The endings on standard error.
const std::string kConverged =
    "VORNIK: Refinement converged: the objective function changed by less than CONV in NCONV cycles.\n";
const std::string kAtMinimum =
    "VORNIK: Refinement ended at the minimum to within a relative change of the objective function of";
const std::string kConvergedAcc =
    "VORNIK: Refinement converged: no variable and not the objective function changed by more than ACC in an "
    "iteration.\n";

// What a row checks besides the ending, the truth and the noise.
enum class Check { kNone, kExcludedRegions, kGridPlot };

struct OptionJob {
  const char* name;
  const char* ins;         // the control input, under tests/e2e/data/options/
  const char* data;        // the intensity file
  const char* background;  // command-line file 3, "" for none
  // Parameter number and simulated value of every refined parameter, in input units.
  std::vector<std::pair<int, double>> truth;
  // The same for the parameters that scale with the counts (the scale factor and the
  // background), in units of K, the factor between the simulation and the expected
  // counts (tools/add_poisson_noise.py).
  std::vector<std::pair<int, double>> in_k;
  bool conjugate = false;  // the option's own parameters are refined: conjugate directions too
  const char* expected = "";  // the expected counts, when not those of `data`
  const char* files = "";     // the output files' names that the mode asks for on the command line
  const char* cycles = "0 30 0.00001 2 0 0.0 0.0";  // NAUTO NCYCL CONV NCONV NC T FINC
  Check check = Check::kNone;
  const char* grid = "";  // the outside grid file, put in the job's folder as fort.7
};

struct Row {
  OptionJob job;
  Method method;
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.job.name << " " << method_name(r.method); }

// The first number of a file.
double first_number(const std::string& path) {
  std::ifstream in(path);
  double x = std::nan("");
  in >> x;
  return x;
}

// The plot file's name on the command line, in the job's folder.
const char* const kPlot = "plot";

struct JobRun {
  e2e::FolderRun job;
  std::string plot;  // the plot file, "" when none was written
};

JobRun run(const Row& row) {
  std::string ins = test_support::read_file(kOptionsDir + row.job.ins);
  ins = e2e::edited(ins, e2e::kLeastSquares, records(row.method, row.job.cycles));
  const fs::path dir = fs::temp_directory_path() / ("vornik_option_" + std::string(row.job.name) + "_" +
                                                    method_name(row.method) + "_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "job.ins") << ins;
  if (*row.job.grid) fs::copy_file(kOptionsDir + row.job.grid, dir / "fort.7");
  std::string args = "job.ins '" + kOptionsDir + row.job.data + "'";
  if (*row.job.background) args += " '" + kOptionsDir + row.job.background + "'";
  if (*row.job.files) args += std::string(" ") + row.job.files;
  JobRun r{e2e::run_in_folder(dir, e2e::kDatabases, args), test_support::read_file(dir / kPlot)};
  fs::remove_all(dir);
  return r;
}

// The excluded regions of excluded.ins hold the impurity's two peaks: 24.8 to 25.8 and
// 47.5 to 48.6 degrees. Of the 1601 points from 20 to 100 degrees in steps of 0.05, the
// 21 from 24.80 to 25.80 and the 23 from 47.50 to 48.60 (the bounds included) are left
// out: 1557 are read, and every cycle sums over them. (With the peaks left in, S comes
// to about 1.65, above the bound that every row meets.)
void expect_excluded(const std::string& out) {
  EXPECT_NE(out.find("\n           Excluded regions in the diffraction data\n"
                     "              24.800- 25.800\n"
                     "              47.500- 48.600\n"),
            std::string::npos)
      << out.substr(0, 6000);
  EXPECT_NE(out.find("     NSTEP = 1557\n"), std::string::npos);
  int cycles = 0;
  for (auto p = out.find("NPTS = "); p != std::string::npos; p = out.find("NPTS = ", p + 1)) {
    ++cycles;
    EXPECT_EQ(std::atoi(out.c_str() + p + 7), 1557) << out.substr(p, 40);
  }
  EXPECT_GT(cycles, 0);
}

// Cu K-alpha1 and K-alpha2 (Angstroms), the wavelengths of NTARG 4.
constexpr double kCuKa1 = 1.540593;
constexpr double kCuKa2 = 1.544427;

// The Bragg positions (2-theta, degrees, no shift) of rutile with the cell a, c up to
// `max` for K-alpha1, each K-alpha1 position followed by its K-alpha2 one, in the order
// of K-alpha1; in this range no K-alpha2 position passes the next K-alpha1 one, so this
// is the reflection table's order too. P4_2/mnm allows 0kl with k + l even; among the
// indices h >= k >= 0, l >= 0 of the Laue class 4/mmm that is h0l with h + l even.
std::vector<double> rutile_positions(double a, double c, double max) {
  std::vector<std::pair<double, double>> both;
  for (int h = 0; h <= 8; ++h)
    for (int k = 0; k <= h; ++k)
      for (int l = 0; l <= 8; ++l) {
        if ((h == 0 && l == 0) || (k == 0 && (h + l) % 2 != 0)) continue;
        const double d = 1.0 / std::sqrt((h * h + k * k) / (a * a) + l * l / (c * c));
        const auto tt = [d](double lambda) { return 2.0 * std::asin(lambda / (2.0 * d)) * 180.0 / M_PI; };
        if (kCuKa1 / (2.0 * d) < 1.0 && tt(kCuKa1) <= max) both.emplace_back(tt(kCuKa1), tt(kCuKa2));
      }
  std::sort(both.begin(), both.end());
  std::vector<double> v;
  for (const auto& [t1, t2] : both) {
    v.push_back(t1);
    v.push_back(t2);
  }
  return v;
}

// The plot file of grid.ins (NPAT 3) against the layout's lines: the title in 80
// columns, the phase and reflection counts, the Bragg positions of the phase, the grid's
// head and one line of the observed and calculated value per grid point within the
// data. The grid (tools/make_option_fixtures.sh) has 808 points from 19.9 degrees in
// steps of 0.1 holding the counts of the data at their angles: the first lies below the
// data and the last six above them, so the 801 from 20.0 to 100.0 are written, and each
// observed value is the count of the data at its angle.
void expect_grid_plot(const std::string& plot, const Row& row, const std::map<int, std::pair<double, double>>& rows) {
  std::vector<std::string> lines;
  std::istringstream in(plot);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_FALSE(plot.empty());
  EXPECT_EQ(plot.back(), '\n');
  std::string title;
  std::getline(std::istringstream(test_support::read_file(kOptionsDir + row.job.ins)), title);
  title.resize(80, ' ');
  // The positions from the refined cell (printed to six digits: the positions to 2e-4
  // degrees), up to the end of the data; the first reflection beyond it lies at 105
  // degrees, far outside the reflections' window.
  const auto positions = rutile_positions(rows.at(38).first, rows.at(40).first, 100.0);
  ASSERT_EQ(positions.size(), 50U);
  const std::vector<std::string> head = {title,
                                         " NO. OF PHASESZ     1",
                                         "  NO. OF REFLECTIONS IN EACH PHASEQ    50",
                                         " BRAGG POSITIONSZ",
                                         "",
                                         " PHASE 1   Rutile                   "};
  constexpr int kPoints = 801;
  const std::size_t grid_head = head.size() + positions.size();
  ASSERT_EQ(lines.size(), grid_head + 4 + kPoints) << plot.substr(0, 3000);
  for (std::size_t i = 0; i < head.size(); ++i) EXPECT_EQ(lines[i], head[i]) << "line " << i + 1;
  for (std::size_t j = 0; j < positions.size(); ++j) {
    const std::string& l = lines[head.size() + j];
    EXPECT_EQ(l.size(), 9U) << l;
    EXPECT_NEAR(std::atof(l.c_str()), positions[j], 0.001) << "position " << j + 1 << ": " << l;
  }
  EXPECT_EQ(lines[grid_head], " NPTSZ  801");
  EXPECT_EQ(lines[grid_head + 1], " THMINZ  20.000");
  EXPECT_EQ(lines[grid_head + 2], " STEPZ   0.100");
  EXPECT_EQ(lines[grid_head + 3], " YOBS    YCALCZ");
  // The data: the count of points, then 2-theta and the count of each, every 0.05
  // degrees from 20; the grid takes every other point.
  const auto data = e2e::file_numbers(kOptionsDir + row.job.data);
  const auto expected = e2e::file_numbers(kOptionsDir + row.job.data + ".expected");
  ASSERT_EQ(data.size(), 1U + 2U * 1601U);
  ASSERT_EQ(expected.size(), 1601U);
  // The calculated value is the refined model at the grid point: within a fraction of
  // a count's standard deviation of the simulation's expected count (one and a half at
  // most, and 0.3 in root mean square, with the half count of F8.0's rounding).
  double sum2 = 0.0;
  for (int i = 0; i < kPoints; ++i) {
    const auto at = static_cast<std::size_t>(i);
    const std::string& l = lines[grid_head + 4 + at];
    ASSERT_EQ(l.size(), 17U) << l;
    EXPECT_EQ(l[0], ' ');
    EXPECT_EQ(l[8], '.');
    EXPECT_EQ(l[16], '.');
    const double yobs = std::atof(l.substr(1, 8).c_str()), ycal = std::atof(l.substr(9).c_str());
    EXPECT_NEAR(data[1 + 4 * at], 20.0 + 0.1 * i, 1e-9);
    EXPECT_EQ(yobs, data[2 + 4 * at]) << "grid point " << i + 1;
    const double e = expected[2 * at];
    EXPECT_LT(std::abs(ycal - e), 1.5 * std::sqrt(e) + 0.5) << "grid point " << i + 1 << ": " << l;
    sum2 += (ycal - e) * (ycal - e) / e;
  }
  EXPECT_LT(std::sqrt(sum2 / kPoints), 0.3);
}

class OptionJobs : public ::testing::TestWithParam<Row> {};

TEST_P(OptionJobs, EndTruthfullyAtTheSimulatedValues) {
  const Row& row = GetParam();
  const auto [job, plot] = run(row);
  ASSERT_EQ(job.status, 0) << job.err << e2e::tail_of(job.out);
  const auto rows = e2e::final_table(job.out);
  ASSERT_FALSE(rows.empty()) << e2e::tail_of(job.out);

  std::vector<std::pair<int, double>> truth = row.job.truth;
  if (!row.job.in_k.empty()) {
    // The counts are the simulation times K; at the first point, 20 degrees (11 for
    // the layout patterns) and far from any peak, the simulation holds its background
    // b0 - b1 = 40 + 6.
    const std::string expected = *row.job.expected ? row.job.expected : std::string(row.job.data) + ".expected";
    const double K = first_number(kOptionsDir + expected) / 46.0;
    ASSERT_GT(K, 0.0) << expected;
    // b0, the constant term of the background, comes out one count low: weighted by
    // 1/yobs, a least-squares level of Poisson counts is their harmonic mean, one count
    // below their mean to first order.
    for (const auto& [i, t] : row.job.in_k) truth.emplace_back(i, t * K - (i == 9 ? 1.0 : 0.0));
  }
  // Every parameter that misses its simulated value by more than three e.s.d.s.
  std::string misses;
  for (const auto& [i, t] : truth) {
    const auto at = rows.find(i);
    if (at == rows.end() || at->second.second <= 0.0) {
      misses += " no refined row " + std::to_string(i) + ";";
      continue;
    }
    const auto [a, s] = at->second;
    if (std::abs(a - t) > 3.0 * s)
      misses += " " + std::to_string(i) + ": " + std::to_string(a) + " +- " + std::to_string(s) + " (true " +
                std::to_string(t) + ");";
  }

  const std::string& err = job.err;
  const bool converged_acc = err == kConvergedAcc;
  const bool converged = err == kConverged || err.rfind(kAtMinimum, 0) == 0 || converged_acc;
  switch (row.method) {
    case Method::kMarquardt:
    case Method::kGaussNewton:
      // A stop at the minimum says so ("ended at the minimum"), not that it failed:
      // neither "stopped by too large a Marquardt parameter" nor "does not decrease".
      EXPECT_TRUE(converged && !converged_acc) << err;
      break;
    case Method::kConjugate:
      EXPECT_TRUE(converged_acc) << err;
      break;
  }
  EXPECT_EQ(misses, "");
  // The model of the simulation fits the noise.
  EXPECT_LT(e2e::last_factor(job.out, "S"), 1.2);
  switch (row.job.check) {
    case Check::kNone:
      break;
    case Check::kExcludedRegions:
      expect_excluded(job.out);
      break;
    case Check::kGridPlot:
      expect_grid_plot(plot, row, rows);
      break;
  }
}

// Parameter numbers. Global: 1 the zero shift (t0; Z for the TCH profile), 5-8 the
// roughness parameters q0-q3, 9 and 10 the background b0, b1. Phase (from 21, or from
// 26 behind the five parameters of a relaxed reflection): scale, then the profile block
// (22 U, 23 V, 24 W, 26-29 a0-a2 or X, Xe, Y, Ye, 30-33 eta, m or rs, rd or As), 36 and 37
// the preferred-orientation parameters, 38-40 a, b, c, and the sites: 49 B of Ti,
// 51 x of O.
using Truth = std::vector<std::pair<int, double>>;

// The zero shift, a, c and x of O (shifted by `offset` behind a relaxed reflection),
// refined in every Rietveld job, with the option's own parameters.
Truth with_cell(Truth own, int offset = 0) {
  for (const auto& [i, t] : Truth{{1, 0.02}, {38, 4.5937}, {40, 2.9587}, {51, 0.3049}})
    own.emplace_back(i == 1 ? 1 : i + offset, t);
  return own;
}

// The scale factor (at 21 + offset) and the background b0, b1 of the simulations.
Truth counts(int offset = 0) { return {{21 + offset, 1.0e-4}, {9, 40.0}, {10, -6.0}}; }

// The background alone, where the scale factor is not refined.
Truth background() { return {{9, 40.0}, {10, -6.0}}; }

std::vector<Row> rows(const std::vector<OptionJob>& jobs) {
  std::vector<Row> v;
  for (const auto& j : jobs) {
    v.push_back({j, Method::kMarquardt});
    v.push_back({j, Method::kGaussNewton});
    if (j.conjugate) v.push_back({j, Method::kConjugate});
  }
  return v;
}

std::string row_name(const ::testing::TestParamInfo<Row>& p) {
  return std::string(p.param.job.name) + "_" + method_name(p.param.method);
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, OptionJobs,
    ::testing::ValuesIn(rows({
        // TCH pseudo-Voigt with axial divergence: Gaussian W, Lorentzian X and the
        // source width rs.
        {"TchAxialDivergence", "tch_axial.ins", "tch_axial.int", "", with_cell({{24, 0.006}, {26, 0.04}, {30, 0.025}}),
         counts(), true},
        // TCH pseudo-Voigt with the simple asymmetry parameter (NASYM 1): W, X and As.
        {"TchSimpleAsymmetry", "tch_simpson.ins", "tch_simpson.int", "",
         with_cell({{24, 0.006}, {26, 0.04}, {30, 0.08}}), counts(), true},
        // Split Pearson VII: W, the asymmetry and both decay parameters.
        {"SplitPearsonVII", "pearson7.ins", "pearson7.int", "",
         with_cell({{24, 0.012}, {26, 1.2}, {30, 2.5}, {32, 4.0}}), counts(), true},
        // Split pseudo-Voigt with the 110 reflection relaxed, its Lorentzian and
        // Gaussian widths its own.
        {"RelaxedTwoWidths", "relaxed.ins", "relaxed.int", "", with_cell({{21, 0.30}, {22, 0.18}}, 5), counts(5),
         true},
    })),
    row_name);

INSTANTIATE_TEST_SUITE_P(
    PreferredOrientation, OptionJobs,
    ::testing::ValuesIn(rows({
        // March-Dollase along 001, averaged over the equivalent reflections: r.
        {"MarchDollase", "po_md.ins", "po_md.int", "", with_cell({{36, 0.8}}), counts(), true},
        // The exponential function of the angle to 110 with the reflection's own
        // indices: p1 and p2.
        {"Exponential", "po_exp.ins", "po_exp.int", "", with_cell({{36, 0.5}, {37, 1.5}}), counts(), true},
    })),
    row_name);

// The roughness parameters are read in degrees as the peak shifts are (times pi/180 they
// enter the factor). The scale factor is held at the simulated one: beside a free
// scale, these data tell the models' shapes apart from no roughness only weakly.
// Models 1 and 3 have a second minimum in q1 that least squares from a perturbed start
// can fall into; one parameter of each is refined.
INSTANTIATE_TEST_SUITE_P(
    SurfaceRoughness, OptionJobs,
    ::testing::ValuesIn(rows({
        {"Model1", "rough1.ins", "rough1.int", "", with_cell({{7, 30.0}}), background(), true},
        {"Model2", "rough2.ins", "rough2.int", "", with_cell({{8, 10.0}}), background(), true},
        {"Model3", "rough3.ins", "rough3.int", "", with_cell({{5, 20.0}}), background(), true},
        {"Model4", "rough4.ins", "rough4.int", "", with_cell({{5, 17.0}, {6, 6.0}}), background(), true},
    })),
    row_name);

// The background of the base pattern from command-line file 3, with W, the cell and the
// scale refined under it: a table of points laid through by cubics (NBKGD 1), a value
// at every point (2, which fits only the points inside reflection ranges), and a value
// at every point to which the refined b0 is added (3).
INSTANTIATE_TEST_SUITE_P(
    BackgroundFile, OptionJobs,
    ::testing::ValuesIn(rows({
        {"PointTable", "bkg_table.ins", "base.int", "base_table.bkg", with_cell({{24, 0.012}}), {{21, 1.0e-4}}},
        {"EveryPoint", "bkg_points.ins", "base.int", "base_points.bkg", with_cell({{24, 0.012}}), {{21, 1.0e-4}}},
        {"EveryPointPlusPolynomial", "bkg_part.ins", "base.int", "base_part.bkg", with_cell({{24, 0.012}}),
         {{21, 1.0e-4}, {9, 20.0}}},
    })),
    row_name);

// The same pattern in each layout of the intensity file (tools/write_intensity_layouts.py).
OptionJob layout(const char* name, const char* data, bool neutron = false) {
  return {name,
          neutron ? "layout_neutron.ins" : "layout.ins",
          data,
          "",
          with_cell({{24, 0.012}}),
          counts(),
          false,
          neutron ? "layout_neutron.int.expected" : "layout.int.expected"};
}

INSTANTIATE_TEST_SUITE_P(
    IntensityLayouts, OptionJobs,
    ::testing::ValuesIn(rows({
        layout("General", "layout.int"),
        layout("FreePairs", "layout_pairs.int"),
        layout("FreeHeader", "layout_header.int"),
        layout("Igor", "layout_igor.int"),
        layout("Class", "layout_class.int"),
        layout("Hb4", "layout_hb4.int"),
        layout("D1a", "layout_d1a.int"),
        layout("D2b", "layout_d2b.int"),
        layout("D20", "layout_d20.int"),
        layout("Vsct", "layout_vsct.int"),
        layout("Ovlp", "layout_ovlp.int"),
        layout("Fvfm", "layout_fvfm.int"),
        layout("Bt1", "layout_bt1.int"),
        layout("ExpnoBlock", "layout_neutron_expno_block.int", true),
        layout("ExpnoStpn", "layout_neutron_expno_stpn.int", true),
    })),
    row_name);

// Le Bail fitting names its background, plot, Fourier, drawing, MEM, listing and
// structure-factor files on the command line (none of them is read); they are written
// in the job's folder.
const char* const kLeBailFiles = "b3 p4 f5 d6 m7 l8 m9 s10 job.sff";
// The intensities change from cycle to cycle: the convergence test asks for less.
const char* const kLeBailCycles = "0 100 0.0001 2 0 0.0 0.0";
// The zero shift, W, a and c.
const Truth kLeBailTruth = {{1, 0.02}, {24, 0.012}, {38, 4.5937}, {40, 2.9587}};

// Le Bail fitting, whose intensities are apportioned over the overlap regions of the
// observed pattern in every cycle: by Simpson sums (GENERAL) and by trapezoid sums
// (GENERAL$). The zero shift, W, a and c come back.
INSTANTIATE_TEST_SUITE_P(
    OverlapIntegration, OptionJobs,
    ::testing::ValuesIn(rows({
        {"Simpson", "lebail.ins", "base.int", "", kLeBailTruth, background(), false, "", kLeBailFiles, kLeBailCycles},
        {"Trapezoid", "lebail.ins", "base_general_trapezoid.int", "", kLeBailTruth, background(), false,
         "base.int.expected", kLeBailFiles, kLeBailCycles},
    })),
    row_name);

// Excluded regions (NEXC 1) over two peaks of an impurity that the base pattern carries
// besides rutile; and the plot file of the base pattern resampled onto the grid of an
// outside file (NPAT 3, fort.7 in the job's folder). The zero shift, W, the cell and
// x of O, the scale and the background come back.
INSTANTIATE_TEST_SUITE_P(
    DataSide, OptionJobs,
    ::testing::ValuesIn(rows({
        {"ExcludedRegions", "excluded.ins", "impurity.int", "", with_cell({{24, 0.012}}), counts(), false, "", "",
         "0 30 0.00001 2 0 0.0 0.0", Check::kExcludedRegions},
        {"OutsideGridPlot", "grid.ins", "base.int", "", with_cell({{24, 0.012}}), counts(), false, "", "- plot",
         "0 30 0.00001 2 0 0.0 0.0", Check::kGridPlot, "base_grid.fort7"},
    })),
    row_name);

}  // namespace option_jobs_data

namespace option_jobs_data {

// The lines of a plot file of layout 4 as (2-theta, ycalc), its pattern columns.
std::vector<std::pair<double, double>> layout4_points(const std::string& plot) {
  std::vector<std::pair<double, double>> v;
  std::istringstream in(plot);
  for (std::string l; std::getline(in, l);) {
    std::istringstream f(l.substr(0, 46));
    double tt = 0.0, yobs = 0.0, ycal = 0.0;
    if (f >> tt >> yobs >> ycal) v.emplace_back(tt, ycal);
  }
  return v;
}

// The points of the pattern table of a listing (NPRINT 2): each line under a heading
// of "2O Yobs Ycalc" columns holds up to five points of three numbers.
int table_points(const std::string& listing) {
  int n = 0;
  const std::string heading = "2O      Yobs   Ycalc";
  // Five columns share a heading line: each line is read once.
  for (auto p = listing.find(heading); p != std::string::npos; p = listing.find(heading, listing.find('\n', p))) {
    std::istringstream in(listing.substr(p));
    std::string line;
    std::getline(in, line);  // the heading
    std::getline(in, line);  // the underlining
    while (std::getline(in, line) && line.find_first_not_of(" 0123456789.-") == std::string::npos &&
           line.find('.') != std::string::npos) {
      std::istringstream f(line);
      int numbers = 0;
      for (double v = 0.0; f >> v;) ++numbers;
      n += numbers / 3;
    }
  }
  return n;
}

// The base pattern with the background of every point from a file (NBKGD 2, which
// keeps only the points inside reflection ranges) and a fixed divergence slit (NTRAN
// 1, whose irradiated-width factor changes with the angle), written as one line per
// point in use (NPAT 4) and resampled onto the outside grid (NPAT 3) by the same
// refinement. Layout 4 and the listing's pattern table (NPRINT 2) hold the points in
// use and no other: as many as the last cycle's NPTS, in rising angle. Layout 3's
// calculated value at a grid point is the model at the grid's angle: where layout 4
// has a point at that angle, the two agree to F8.0's rounding.
TEST(PlotFiles, ThePointsInUseAndTheGridTheirOwnAngles) {
  std::string ins = test_support::read_file(kOptionsDir + "grid.ins");
  ins = e2e::edited(ins, "NTRAN = 0\n", "NTRAN = 1\n1.0 185.0 20.0\n");
  ins = e2e::edited(ins, "NPRINT = 0\n", "NPRINT = 2\n");
  ins = e2e::edited(ins, "44.6 -2.9 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0  110000000000",
                    "0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0  000000000000");
  std::map<int, std::string> plots;
  std::string listing;
  for (const int npat : {3, 4}) {
    const std::string job = e2e::edited(ins, "0\n0\n3\n8.0", "0\n2\n" + std::to_string(npat) + "\n8.0");
    const fs::path dir =
        fs::temp_directory_path() / ("vornik_plot_npat" + std::to_string(npat) + "_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "job.ins") << job;
    fs::copy_file(kOptionsDir + "base_grid.fort7", dir / "fort.7");
    const auto r = e2e::run_in_folder(
        dir, e2e::kDatabases, "job.ins '" + kOptionsDir + "base.int' '" + kOptionsDir + "base_points.bkg' plot");
    plots[npat] = test_support::read_file(dir / "plot");
    fs::remove_all(dir);
    ASSERT_EQ(r.status, 0) << r.err << e2e::tail_of(r.out);
    listing = r.out;
  }
  const auto at = listing.rfind("NPTS = ");
  ASSERT_NE(at, std::string::npos);
  const int npts = std::atoi(listing.c_str() + at + 7);
  ASSERT_GT(npts, 0);
  ASSERT_LT(npts, 1601);  // the points outside every reflection's range are left out

  EXPECT_EQ(table_points(listing), npts);
  const auto points = layout4_points(plots[4]);
  ASSERT_EQ(points.size(), static_cast<std::size_t>(npts));
  std::map<long, double> ycal_at;  // by 2-theta in hundredths of a degree
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (i > 0) {
      EXPECT_GT(points[i].first, points[i - 1].first) << "line " << i + 1;
    }
    ycal_at[std::lround(points[i].first * 100.0)] = points[i].second;
  }

  const std::string& grid = plots[3];
  const auto head = grid.find(" NPTSZ");
  ASSERT_NE(head, std::string::npos) << grid.substr(0, 2000);
  std::istringstream in(grid.substr(head));
  std::string word;
  int count = 0;
  double first = 0.0, step = 0.0;
  in >> word >> count >> word >> first >> word >> step >> word >> word;
  ASSERT_EQ(word, "YCALCZ");
  EXPECT_NEAR(first, points.front().first, 0.05);
  EXPECT_NEAR(step, 0.1, 1e-9);
  int compared = 0;
  for (int i = 0; i < count; ++i) {
    double yobs = 0.0, ycal = 0.0;
    ASSERT_TRUE(in >> yobs >> ycal) << "grid point " << i + 1;
    const auto partner = ycal_at.find(std::lround((first + step * i) * 100.0));
    if (partner == ycal_at.end()) continue;  // in a stretch left out
    ++compared;
    EXPECT_NEAR(ycal, partner->second, 0.5 + 1e-5 * partner->second) << "at " << first + step * i;
  }
  EXPECT_GT(compared, count / 2);
}

}  // namespace option_jobs_data
