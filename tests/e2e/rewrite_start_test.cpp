// A fit's rewritten control input (NUPDT 1) starts at the objective the fit printed last:
// the rewrite run again with no cycle evaluates the objective afresh at the parameters
// printed, from a reflection table generated anew at them. So every state the fit
// carries from evaluation to evaluation (the profiles' set-ups, the ranges, the
// reflection set) must be the one its parameters give, whichever parameter is refined;
// and the rewrite must be one the next run reads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "final_table.hpp"
#include "folders.hpp"
#include "listing_text.hpp"
#include "run_in_folder.hpp"
#include "tests/support/read_file.hpp"

namespace {

namespace fs = std::filesystem;

using e2e::final_objective;
using e2e::kLeastSquares;

const std::string kOptionsDir = std::string(VORNIK_TEST_DIR) + "/e2e/data/options/";
const std::string kNoCycle = "0 0\n0 0 0.00001 2 0 0.0 0.0\n";

struct RewriteJob {
  std::string what;
  std::string dir, name, data;
  std::vector<std::pair<std::string, std::string>> edits;  // texts of the job replaced first
  std::string records = kLeastSquares;                     // the method records it runs with
};

// The rutile job fitted from 40 to 80 degrees (the rest excluded) with t0, t1, t2 and
// the cell refined: its shifted peaks cross the end of the generation window.
const std::vector<std::pair<std::string, std::string>> kShiftedRange = {
    {"NSHIFT = 0", "NSHIFT = 1"},
    {"SHIFT  0.0 0.0 0.0 0.0  1000", "SHIFT  0.0 0.0 0.0 0.0  1110"},
    {"# ---- NEXC, NBKGD, NPAT, profile cut-off ----\n0\n",
     "# ---- NEXC, NBKGD, NPAT, profile cut-off ----\n1\n19 40\n80 101\n}\n"}};

// The rutile job with the Legendre peak shifts in 2-theta, t0 and t1 refined.
const std::vector<std::pair<std::string, std::string>> kLegendre = {
    {"NSHIFT = 0", "NSHIFT = 4"}, {"SHIFT  0.0 0.0 0.0 0.0  1000", "SHIFT  0.0 0.0 0.0 0.0  1100"}};

// `edits` and one more.
std::vector<std::pair<std::string, std::string>> with(std::vector<std::pair<std::string, std::string>> edits,
                                                      std::pair<std::string, std::string> more) {
  edits.push_back(std::move(more));
  return edits;
}

// rd refined on the TCH fixture with axial divergence, where it falls towards 0.
const RewriteJob kRdAxial{"rd (AXIAL)",
                          kOptionsDir,
                          "tch_axial.ins",
                          "tch_axial.int",
                          {{"AXIAL  0.035 0.02 0.0 0.0  1000", "AXIAL  0.035 0.02 0.0 0.0  0100"}}};
// rd refined alone on forsterite, whose pattern has no axial divergence: it heads below 0.
const RewriteJob kForsteriteRd{"rd of forsterite",
                               e2e::kRefineDir,
                               "forsterite_tch.ins",
                               "forsterite_xray.int",
                               {{"AXIAL  0.018 0.015 0.0 0.0  1000", "AXIAL  0.018 0.015 0.0 0.0  0100"}}};

// Anglesite (TCH with axial divergence, 10 to 122 degrees) fitted from narrow widths.
const RewriteJob kAnglesiteNarrow{"widths from narrow starts (UVWP, XY)",
                                  e2e::kRefineDir,
                                  "anglesite_narrow.ins",
                                  "anglesite_xray.int",
                                  {}};

struct RewriteRun {
  e2e::FolderRun fit, again;  // the fit, and its rewrite run with no cycle
  std::string rewritten;      // the rewrite as the fit wrote it
  bool prepared = false;      // every edit found
};

// The job with its edits and records, the rewrite asked for (NUPDT 1); then the rewrite
// with the records of no cycle and the rewrite off, in the same folder.
RewriteRun run_fit_and_rewrite(const RewriteJob& j) {
  RewriteRun r;
  std::string ins = test_support::read_file(j.dir + j.name);
  for (const auto& [from, to] : j.edits) {
    const auto at = ins.find(from);
    if (at == std::string::npos) return r;
    ins.replace(at, from.size(), to);
  }
  const auto lsq = ins.find(kLeastSquares);
  const auto nupdt = ins.rfind("\n0 0 0 0\n");
  if (lsq == std::string::npos || nupdt == std::string::npos) return r;
  ins.replace(nupdt, 9, "\n1 0 0 0\n");
  ins.replace(lsq, kLeastSquares.size(), j.records);
  r.prepared = true;
  const fs::path folder = fs::temp_directory_path() / ("vornik_rewrite_" + std::to_string(getpid()));
  fs::create_directories(folder);
  std::ofstream(folder / "job.ins") << ins;
  const std::string args = "job.ins '" + j.dir + j.data + "'";
  r.fit = e2e::run_in_folder(folder, fs::path(VORNIK_SOURCE_DIR) / "data", args);
  r.rewritten = test_support::read_file(folder / "job.ins");
  std::string again = r.rewritten;
  const auto at = again.find(j.records);
  const auto u = again.rfind("\n1 0 0 0\n");
  if (at != std::string::npos && u != std::string::npos && u > at) {
    again.replace(u, 9, "\n0 0 0 0\n");
    again.replace(at, j.records.size(), kNoCycle);
    std::ofstream(folder / "job.ins") << again;
    r.again = e2e::run_in_folder(folder, fs::path(VORNIK_SOURCE_DIR) / "data", args);
  }
  fs::remove_all(folder);
  return r;
}

// The fit and rewrite of a job, made once in a process: several tests read the same
// fits (the per-cycle test's whole fits are rows of the per-parameter table), and a job
// gives the same results each time it runs (only the CPU time differs, which no test
// here reads).
const RewriteRun& fit_and_rewrite(const RewriteJob& j) {
  static std::map<std::tuple<std::string, std::string, std::string, std::vector<std::pair<std::string, std::string>>,
                             std::string>,
                  RewriteRun>
      made;
  auto key = std::make_tuple(j.dir, j.name, j.data, j.edits, j.records);
  const auto at = made.find(key);
  if (at != made.end()) return at->second;
  return made.emplace(std::move(key), run_fit_and_rewrite(j)).first->second;
}

// The objective printed for each accepted least-squares cycle, in order.
std::vector<double> cycle_objectives(const std::string& listing) {
  std::vector<double> of;
  const std::string before = listing.substr(0, listing.find(e2e::kFinalHeading));
  static const std::regex line(R"(Cycle # *\d+\n +NPTS = +\d+ +OF = +(\S+))");
  for (std::sregex_iterator i(before.begin(), before.end(), line), e; i != e; ++i) of.push_back(std::stod((*i)[1]));
  return of;
}

// The points of the pattern file `from` (GENERAL layout) whose 2-theta lies from `low`
// to `high` degrees, written to `to` in the same layout.
void write_part_of_pattern(const std::string& from, const fs::path& to, double low, double high) {
  std::istringstream in(test_support::read_file(from));
  std::string head, count, line;
  std::getline(in, head);
  std::getline(in, count);
  std::vector<std::string> kept;
  while (std::getline(in, line))
    if (const double x = std::stod(line); x >= low && x <= high) kept.push_back(line);
  std::ofstream out(to);
  out << head << '\n' << kept.size() << '\n';
  for (const auto& l : kept) out << l << '\n';
}

// The job with NCYCL `ncycl` (least-squares records of its own).
RewriteJob stopped_after(RewriteJob j, int ncycl) {
  j.records = "0 0\n0 " + std::to_string(ncycl) + " 0.00001 2 0 0.0 0.0\n";
  return j;
}

// One job for each kind of refinable parameter, each label of the parameter block (the
// lines of the fixtures that hold it refined, or made so here), and the jobs whose
// printed objective the rewrite did not start at. Within the six digits printed.
TEST(RewriteStart, TheRewriteStartsAtThePrintedObjectiveForEveryKindOfParameter) {
  const std::string refine = e2e::kRefineDir;
  const std::vector<RewriteJob> jobs = {
      // TCH with axial divergence (tch_axial.ins refines rs, W, X, the zero shift, the
      // background, the scale, a and c, x of O).
      {"rs (AXIAL)", kOptionsDir, "tch_axial.ins", "tch_axial.int", {}},
      // rd falls towards 0 here: the fit holds it above 0 (see below).
      kRdAxial,
      {"U, V, W and X, Y (UVWP, XY)",
       kOptionsDir,
       "tch_axial.ins",
       "tch_axial.int",
       {{"UVWP   0.010 -0.004 0.009  0.0  0010", "UVWP   0.010 -0.004 0.009  0.0  1110"},
        {"XY     0.03 0.0 0.02 0.0  1000", "XY     0.03 0.0 0.02 0.0  1010"}}},
      // The split pseudo-Voigt fixture: SHIFT, BKGD, SCALE, FWHM, CELLQ and the sites (x,
      // B, beta) refined.
      {"shift, background, scale, widths, cell, sites", refine, "rutile_rietveld.ins", "rutile_xray.int", {}},
      {"asymmetry and mixing (ASYM, ETA)",
       refine,
       "rutile_rietveld.ins",
       "rutile_xray.int",
       {{"ASYM   1.0 0.0 0.0  0.0  0000", "ASYM   1.0 0.0 0.0  0.0  1000"},
        {"ETA    0.5 0.0 0.5 0.0  0000", "ETA    0.5 0.0 0.5 0.0  1010"}}},
      {"anisotropic broadening (ANISO)",
       refine,
       "rutile_rietveld.ins",
       "rutile_xray.int",
       {{"ANISO  0.0 0.0  00", "ANISO  0.001 0.0  10"}}},
      // 40 to 80 degrees (the rest excluded), t0, t1, t2 with a and c: the peak 2 1 2 of
      // Bragg angle 81.2 degrees, shifted to 79.8, left the generation window (80 degrees
      // and two widths) as the fit went on; the fit kept it, a fresh start does not
      // generate it (printed 1010.88, the rewrite started at 1028.53).
      {"shifted peaks across the window's end (SHIFT, NSHIFT 1)",
       refine,
       "rutile_rietveld.ins",
       "rutile_xray.int",
       kShiftedRange},
      // Conjugate directions take the cell 12 % away from the start: 1 1 0 goes below
      // the window's lower end, 26.3 degrees, though its shifted peak stays in the data
      // (printed 587.763, the rewrite started at 9616.35).
      {"two reflections by conjugate directions",
       refine,
       "rutile_two_reflections.ins",
       "rutile_weak_xray.int",
       {},
       "2 0\n60 0.1 0.000001 0 0.0\n"},
      // Anglesite from Gaussian widths a tenth of the pattern's: as they widen, the upper
      // end of the reflections' window rises past reflections the start does not
      // generate (printed 5786.57, the rewrite started at 5783.63).
      kAnglesiteNarrow,
      // Legendre peak shifts with the cell refined: the map of 2-theta onto [-1, 1] was
      // the first table's end reflections, and each entry's argument its angle at the
      // start, neither of which the rewrite's run has (from a = 4.55 printed 2067.94,
      // the rewrite started at 2068.00).
      {"Legendre peak shifts in 2-theta with the cell (NSHIFT 4)", refine, "rutile_rietveld.ins", "rutile_xray.int",
       kLegendre},
      {"Legendre peak shifts in 2-theta from a = 4.55 (NSHIFT 4)",
       refine,
       "rutile_rietveld.ins",
       "rutile_xray.int",
       with(kLegendre, {"CELLQ  4.5900 4.5900 2.9610", "CELLQ  4.5500 4.5500 2.9610"})},
      {"Legendre peak shifts in tan theta with the cell (NSHIFT 5)",
       refine,
       "rutile_rietveld.ins",
       "rutile_xray.int",
       // t1 with tan theta would move the peaks as the cell does: t2 instead.
       {{"NSHIFT = 0", "NSHIFT = 5"}, {"SHIFT  0.0 0.0 0.0 0.0  1000", "SHIFT  0.0 0.0 0.0 0.0  1010"}}},
      {"surface roughness (ROUGH)", kOptionsDir, "rough1.ins", "rough1.int", {}},
      {"preferred orientation (PREF)", kOptionsDir, "po_exp.ins", "po_exp.int", {}},
      {"an individual peak (PPP1_1.1.0)", kOptionsDir, "relaxed.ins", "relaxed.int", {}},
  };
  for (const auto& j : jobs) {
    SCOPED_TRACE(j.what);
    const RewriteRun r = fit_and_rewrite(j);
    ASSERT_TRUE(r.prepared);
    ASSERT_EQ(r.fit.status, 0) << r.fit.err;
    ASSERT_EQ(r.again.status, 0) << r.again.err << r.rewritten;
    const double printed = final_objective(r.fit.out), fresh = final_objective(r.again.out);
    ASSERT_TRUE(std::isfinite(printed) && std::isfinite(fresh));
    EXPECT_NEAR(printed, fresh, 5e-6 * fresh);
  }
}

// Each cycle's printed objective is the one the rewrite of a job stopped after it
// (NCYCL 1, 2, ...) starts at. rd of the rutile job first steps below 0 (the rewrite of
// cycle 1 was refused); the shifted peaks of the 40-80 degree job leave the window in
// cycle 2 (1084.70 printed, 1100.88 afresh); forsterite's rd, taken below 0 from cycle
// 2, and its widths, which lower the window's upper end (36342.0 printed for cycle 13,
// 36341.3 afresh), on some of its cycles.
TEST(RewriteStart, EachCyclesObjectiveIsTheOneItsRewriteStartsAt) {
  const std::string refine = e2e::kRefineDir;
  const struct {
    RewriteJob job;
    std::vector<int> cycles;  // empty: every cycle before the last
  } jobs[] = {
      {kRdAxial, {}},
      {{"shifted peaks across the window's end",
        refine,
        "rutile_rietveld.ins",
        "rutile_xray.int",
        kShiftedRange},
       {}},
      {kForsteriteRd, {2, 13, 20, 25}},
      {kAnglesiteNarrow, {}},
  };
  for (const auto& [job, chosen] : jobs) {
    SCOPED_TRACE(job.what);
    const RewriteRun whole = fit_and_rewrite(stopped_after(job, 30));
    ASSERT_EQ(whole.fit.status, 0) << whole.fit.err;
    const std::vector<double> printed = cycle_objectives(whole.fit.out);
    ASSERT_GE(printed.size(), 3U);
    std::vector<int> cycles = chosen;
    if (cycles.empty())
      for (int c = 1; c < static_cast<int>(printed.size()); ++c) cycles.push_back(c);
    for (const int c : cycles) {
      SCOPED_TRACE(c);
      ASSERT_LT(static_cast<std::size_t>(c), printed.size());
      const RewriteRun part = fit_and_rewrite(stopped_after(job, c));
      ASSERT_EQ(part.fit.status, 0) << part.fit.err;
      ASSERT_EQ(part.again.status, 0) << part.again.err;
      const double fresh = final_objective(part.again.out);
      EXPECT_NEAR(printed[static_cast<std::size_t>(c - 1)], fresh, 5e-6 * fresh);
      EXPECT_NEAR(final_objective(part.fit.out), fresh, 5e-6 * fresh);
    }
  }
}

// Forsterite's pattern has no axial divergence (it was simulated with the split
// pseudo-Voigt): refined alone, rd heads below 0, where the reader stops ("Check rd and
// the next parameter"). The fit used to take it to -0.0223 and write a rewrite the next
// run refused; it now holds rd at its value before each step that would take it there,
// says so for each such cycle, naming rd and its line, and the rewrite is read and starts
// at the objective printed.
TEST(RewriteStart, AFitHoldsRdAboveZeroAndSaysSo) {
  const RewriteRun r = fit_and_rewrite(kForsteriteRd);
  ASSERT_TRUE(r.prepared);
  ASSERT_EQ(r.fit.status, 0) << r.fit.err;
  const std::string note =
      ": a step would take rd, parameter 31 (label AXIAL, line 29 of the control input job.ins), to -";
  const auto first = r.fit.out.find(note);
  ASSERT_NE(first, std::string::npos) << e2e::tail_of(r.fit.out);
  ASSERT_GE(first, 21U);
  EXPECT_EQ(r.fit.out.substr(first - 21, 20), "\n           Cycle # ");
  EXPECT_NE(r.fit.out.find(", a value the control input refuses (not above 0); the fit holds it at its value before "
                           "the step.\n",
                           first),
            std::string::npos);
  const auto axial = r.rewritten.find("\nAXIAL ");
  ASSERT_NE(axial, std::string::npos);
  std::istringstream line(r.rewritten.substr(axial + 7));
  double rs = 0.0, rd = 0.0;
  line >> rs >> rd;
  EXPECT_GT(rd, 0.0);
  ASSERT_EQ(r.again.status, 0) << r.again.err;
  EXPECT_NEAR(final_objective(r.fit.out), final_objective(r.again.out), 5e-6 * final_objective(r.again.out));
}

// Iron with the split pseudo-Voigt, U, V and W refined from peaks up to 130 degrees on a
// pattern that goes on to 150 without one: the fit ends there with FWHM**2 negative at
// 150 degrees, which the reader refuses ("A Negative FWHM resulted ... at the highest
// angle"). Holding the widths inside the fit would stop fits that pass through such
// widths and recover; so the final values are judged: the control input is not
// rewritten, the listing and standard error say why, naming the parameters, and the next
// run reads the control input as it was.
TEST(RewriteStart, AFitEndingWithNegativeWidthsAtTheTopLeavesTheControlInputAsItWas) {
  const RewriteJob j{"widths negative at 150 degrees", kOptionsDir, "top_width.ins", "top_width.int", {}};
  const RewriteRun r = fit_and_rewrite(j);
  ASSERT_TRUE(r.prepared);
  ASSERT_EQ(r.fit.status, 0) << r.fit.err;
  // FWHM**2 at 150 degrees from the U, V and W of the final table (degrees squared).
  const double t = std::tan(75.0 * std::acos(-1.0) / 180.0);
  const auto table = e2e::final_table(r.fit.out);
  ASSERT_TRUE(table.count(22) && table.count(23) && table.count(24));
  const double h = table.at(22).first * t * t + table.at(23).first * t + table.at(24).first;
  ASSERT_LT(h, 0.0);
  const std::string why =
      "The control input job.ins is not rewritten (NUPDT 1): the next run would stop on the refined values: A Negative "
      "FWHM resulted from the current profile parameters at the highest angle: at 2-theta = 150 degrees FWHM**2 = U "
      "tan**2(theta) + V tan(theta) + W = ";
  const auto said = r.fit.out.find("\n           " + why);
  ASSERT_NE(said, std::string::npos) << e2e::tail_of(r.fit.out);
  EXPECT_NEAR(std::stod(r.fit.out.substr(said + 12 + why.size())), h, 1e-5);
  EXPECT_NE(r.fit.out.find(" degrees**2 (U, V, W: label FWHM, line 24 of the control input job.ins)\n", said),
            std::string::npos);
  EXPECT_NE(r.fit.err.find("VORNIK: " + why), std::string::npos) << r.fit.err;
  // The start values stand as they were, and the next run reads them.
  EXPECT_NE(r.rewritten.find("\nFWHM   0.0 0.005 0.012  0.0  1110\n"), std::string::npos) << r.rewritten;
  EXPECT_EQ(r.again.status, 0) << r.again.err;
  EXPECT_TRUE(std::isfinite(final_objective(r.again.out)));
}

// The rewrite writes a value in at most 14 characters: a negative one as a mantissa and
// an exponent, ten digits. Widths of the split pseudo-Voigt held at U = 600, V =
// -615.889499064, W = V**2/(4U) + 5E-9 (degrees squared) give a FWHM**2 whose least
// value, 5E-9, lies at the Bragg angle of 2 1 1 (54.3375 degrees): positive at every
// reflection at the values the fit holds. Written, V is -6.158894991E2, 3.6E-8 further
// from 0, and the FWHM**2 at 2 1 1 falls to 5E-9 - 3.6E-8 tan(theta) = -1.352E-8, where
// the next run stops. The values are judged as written: the control input stays as it
// was, and the reason is the next run's stop.
TEST(RewriteStart, ValuesAreJudgedAsTheRewriteWritesThem) {
  const std::string line = "FWHM   600.0 -615.889499064 158.04994794554369  0.0  0000";
  const RewriteJob j{"widths that the written digits cannot hold",
                     e2e::kRefineDir,
                     "rutile_rietveld.ins",
                     "rutile_xray.int",
                     {{"FWHM   0.035 -0.018 0.028  0.0  1110", line},
                      {"90.0 90.0 90.0 0.0  1010000", "90.0 90.0 90.0 0.0  0000000"}},
                     "0 0\n0 1 0.00001 2 0 0.0 0.0\n"};
  const RewriteRun r = fit_and_rewrite(j);
  ASSERT_TRUE(r.prepared);
  ASSERT_EQ(r.fit.status, 0) << r.fit.err;
  EXPECT_NE(r.rewritten.find("\n" + line + "\n"), std::string::npos) << r.rewritten;
  // The FWHM**2 at 2 1 1 from U, V, W as written (-6.158894991E2 and 158.0499479455), by
  // hand (the cell a = 4.59, c = 2.961 and Cu K-alpha1, 1.540593 angstroms).
  const double d = 1.0 / std::sqrt(5.0 / (4.59 * 4.59) + 1.0 / (2.961 * 2.961));
  const double t = std::tan(std::asin(1.540593 / (2.0 * d)));
  const double written = 600.0 * t * t - 615.8894991 * t + 158.0499479455;
  ASSERT_LT(written, -1e-8);
  const std::string why =
      "The control input job.ins is not rewritten (NUPDT 1): the next run would stop on the refined values: Negative "
      "FWHM**2 resulted from U, V, W, Ue, Pe for phase No. 1: at 2-theta = 54.3375 degrees (reflection 2 1 1) the "
      "FWHM**2 = (U + Ue cos**2(phi)) tan**2(theta) + V tan(theta) + W + Pe cos**2(phi)/cos**2(theta) is ";
  const auto said = r.fit.out.find("\n           " + why);
  ASSERT_NE(said, std::string::npos) << e2e::tail_of(r.fit.out);
  EXPECT_NEAR(std::stod(r.fit.out.substr(said + 12 + why.size())), written, 1e-12);
  EXPECT_NE(r.fit.err.find("VORNIK: " + why), std::string::npos) << r.fit.err;
  EXPECT_EQ(r.again.status, 0) << r.again.err;
}

// Fixed widths whose FWHM**2 at 2 1 1 (the only reflection of a five-point pattern)
// is 2E-8 degrees**2 at the values read: the peak is narrow enough that only the point
// 6.7E-4 degrees above it lies in its range, and the scale, the one parameter refined,
// changes the pattern there. Written in ten digits, V moves 3.6E-8 further from 0, the
// FWHM**2 falls to 1.5E-9, and the range covers no point: the next run's first normal
// matrix has a zero for the scale ("does not change the pattern"), a stop that the
// widths' own checks, passed at both, do not foresee. The control input stays as it
// was, with that stop as the reason, and a run from it reads it; the values as written
// do stop the next run, with the same words.
TEST(RewriteStart, ARewriteWhoseFirstNormalMatrixDoesNotFactorIsNotWritten) {
  const std::string line = "FWHM   600.0 -615.889499064 158.04994796054368  0.0  0000";
  const RewriteJob j{"a peak whose range the written widths empty", kOptionsDir, "vanishing_width.ins",
                     "vanishing_width.int", {}, "0 0\n0 1 0.00001 2 0 0.0 0.0\n"};
  const RewriteRun r = fit_and_rewrite(j);
  ASSERT_TRUE(r.prepared);
  ASSERT_EQ(r.fit.status, 0) << r.fit.err;
  // By hand: FWHM**2 at 2 1 1 (a = 4.59, c = 2.961, 1.540593 angstroms) from the values
  // read and from V and W as written (-6.158894991E2, 158.0499479605).
  const double d = 1.0 / std::sqrt(5.0 / (4.59 * 4.59) + 1.0 / (2.961 * 2.961));
  const double t = std::tan(std::asin(1.540593 / (2.0 * d)));
  const double read = 600.0 * t * t - 615.889499064 * t + 158.04994796054368;
  const double written = 600.0 * t * t - 615.8894991 * t + 158.0499479605;
  ASSERT_NEAR(read, 2e-8, 1e-10);
  ASSERT_GT(written, 0.0);
  ASSERT_LT(written, 0.1 * read);
  const std::string stop =
      "The coefficient matrix is not positive definite: parameter 21 (Scale factor, s, phase 1; label SCALE, line 23 of "
      "the control input job.ins) does not change the pattern; give it code 0";
  const std::string why = "The control input job.ins is not rewritten (NUPDT 1): the next run would stop on the refined "
                          "values: " + stop + "\n";
  EXPECT_NE(r.fit.out.find("\n           " + why), std::string::npos) << e2e::tail_of(r.fit.out);
  EXPECT_NE(r.fit.err.find("VORNIK: " + why), std::string::npos) << r.fit.err;
  // Byte for byte the control input the fit read.
  std::string given = test_support::read_file(kOptionsDir + "vanishing_width.ins");
  given.replace(given.rfind("\n0 0 0 0\n"), 9, "\n1 0 0 0\n");
  given.replace(given.find(kLeastSquares), kLeastSquares.size(), j.records);
  EXPECT_EQ(r.rewritten, given);
  EXPECT_EQ(r.again.status, 0) << r.again.err;

  // The widths as the rewrite writes them, and no cycle: the stop the reason named.
  std::string as_written = test_support::read_file(kOptionsDir + "vanishing_width.ins");
  as_written.replace(as_written.find(line), line.size(), "FWHM  600.0  -6.158894991E2  158.0499479605  0.0  0000");
  as_written.replace(as_written.find(kLeastSquares), kLeastSquares.size(), kNoCycle);
  const fs::path dir = fs::temp_directory_path() / ("vornik_as_written_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "job.ins") << as_written;
  const e2e::FolderRun next = e2e::run_in_folder(dir, fs::path(VORNIK_SOURCE_DIR) / "data",
                                                 "job.ins '" + kOptionsDir + "vanishing_width.int'");
  fs::remove_all(dir);
  EXPECT_EQ(next.status, 1);
  EXPECT_NE(next.err.find(stop), std::string::npos) << next.err;
}

// The scale with the occupancies of both sites refined: the pattern cannot tell them
// apart. Conjugate directions search without factoring the normal matrix; the final
// cycle factors it, stops the job there, naming them, and the control input stays as
// it was.
TEST(RewriteStart, AFitWhoseFinalMatrixDoesNotFactorLeavesTheControlInputAsItWas) {
  const RewriteJob j{"the scale and both occupancies, conjugate directions",
                     e2e::kRefineDir,
                     "rutile_rietveld.ins",
                     "rutile_xray.int",
                     {{"Ti/Ti  1.0 0.0 0.0 0.0 0.60  00001", "Ti/Ti  1.0 0.0 0.0 0.0 0.60  10001"},
                      {"0.0 0.0  0120121100", "0.0 0.0  1120121100"}},
                     "2 0\n3 0.1 0.000001 0 0.0\n"};
  const RewriteRun r = fit_and_rewrite(j);
  ASSERT_TRUE(r.prepared);
  EXPECT_EQ(r.fit.status, 1);
  EXPECT_NE(r.fit.err.find("VORNIK: The coefficient matrix is not positive definite: parameter 50 (Occupation factor, g "
                           "of the site O/O, phase 1; label O/O, line 35 of the control input job.ins) changes the "
                           "pattern as parameter 21 (Scale factor, s, phase 1; label SCALE, line 27 of the control input "
                           "job.ins) and parameter 45 (Occupation factor, g of the site Ti/Ti, phase 1;"),
            std::string::npos)
      << r.fit.err;
  EXPECT_EQ(r.fit.out.find("is not rewritten"), std::string::npos);
  std::string given = test_support::read_file(e2e::kRefineDir + "rutile_rietveld.ins");
  for (const auto& [from, to] : j.edits) given.replace(given.find(from), from.size(), to);
  given.replace(given.rfind("\n0 0 0 0\n"), 9, "\n1 0 0 0\n");
  given.replace(given.find(kLeastSquares), kLeastSquares.size(), j.records);
  EXPECT_EQ(r.rewritten, given);
}

// Conjugate directions from a cell 1 % short and widths 57 times the pattern's, on the
// pattern cut at 62.9 degrees, run away (the widths to U, V, W of some -600, 600, -50,
// which nearly cancel at the top of the window): whatever values the fit ends at, its
// control input is either left as it was, with the reason, or rewritten so that the next
// run reads it. The rewrite of such a run used to stop the next run on a FWHM**2 of
// -1.7E-8 degrees squared at 78.47 degrees, a width its full-precision values kept
// positive.
TEST(RewriteStart, AConjugateDirectionRunawaysRewriteIsOneTheNextRunReads) {
  const fs::path dir = fs::temp_directory_path() / ("vornik_runaway_" + std::to_string(getpid()));
  fs::create_directories(dir);
  write_part_of_pattern(e2e::kRefineDir + "rutile_xray.int", dir / "cut.int", 0.0, 62.9);
  fs::copy_file(e2e::kRefineDir + "rutile_rietveld.ins", dir / "runaway.ins");
  const RewriteJob j{"conjugate directions from U = 2.0",
                     dir.string() + "/",
                     "runaway.ins",
                     "cut.int",
                     {{"FWHM   0.035 -0.018 0.028", "FWHM   2.0 -0.018 0.028"},
                      {"CELLQ  4.5900 4.5900 2.9610", "CELLQ  4.5500 4.5500 2.9300"}},
                     "2 0\n60 0.1 0.000001 0 0.0\n"};
  const RewriteRun r = fit_and_rewrite(j);
  fs::remove_all(dir);
  ASSERT_TRUE(r.prepared);
  ASSERT_EQ(r.fit.status, 0) << r.fit.err;
  if (r.rewritten.find("\nFWHM   2.0 -0.018 0.028  0.0  1110\n") != std::string::npos) {
    EXPECT_NE(r.fit.err.find("VORNIK: The control input job.ins is not rewritten (NUPDT 1): the next run would stop on "
                             "the refined values: "),
              std::string::npos)
        << r.fit.err;
  }
  EXPECT_EQ(r.again.status, 0) << r.again.err << r.rewritten;
}

// A reflection that the start's window leaves out comes in when the fit carries the
// window or the cell to it, and goes when they carry it out again: the listing says
// that the reflections were generated again, and the rewrite starts at the objective
// printed. At the top, anglesite's widths grow from a tenth of the pattern's (printed
// 5786.57, afresh 5783.63); at the bottom, the pattern begins at 16.42 degrees and the
// cell starts 0.5 % too large, so 1 0 1 (16.46 degrees) lies below the start's window
// until the cell shrinks (printed 5622.93, afresh 5465.64: the strongest reflection of
// the low angles left out).
TEST(RewriteStart, AReflectionFromBeyondTheStartsWindowComesIn) {
  const fs::path dir = fs::temp_directory_path() / ("vornik_beyond_" + std::to_string(getpid()));
  fs::create_directories(dir);
  // The committed pattern from 16.42 degrees on, and the narrow job beside it.
  write_part_of_pattern(e2e::kRefineDir + "anglesite_xray.int", dir / "low.int", 16.42, 180.0);
  fs::copy_file(e2e::kRefineDir + "anglesite_narrow.ins", dir / "low.ins");
  // The widths held at the pattern's own: the window moves with the cell alone.
  const RewriteJob low{"a reflection below the start's window (CELLQ)",
                       dir.string() + "/",
                       "low.ins",
                       "low.int",
                       {{"UVWP   0.0002 0.0 0.0002  0.0  1110", "UVWP   0.006 -0.003 0.004  0.0  0000"},
                        {"XY     0.025 0.0 0.01 0.0  1010", "XY     0.02 0.0 0.015 0.0  0000"},
                        {"CELLQ  8.478 5.401 6.955", "CELLQ  8.524 5.425 6.994"}}};
  for (const RewriteJob& j : {kAnglesiteNarrow, low}) {
    SCOPED_TRACE(j.what);
    const RewriteRun r = fit_and_rewrite(j);
    ASSERT_TRUE(r.prepared);
    ASSERT_EQ(r.fit.status, 0) << r.fit.err;
    ASSERT_EQ(r.again.status, 0) << r.again.err;
    EXPECT_NE(r.fit.out.find("\n           Reflections generated again for the window at these values: 2-theta up to "),
              std::string::npos);
    const double printed = final_objective(r.fit.out), fresh = final_objective(r.again.out);
    ASSERT_TRUE(std::isfinite(printed) && std::isfinite(fresh));
    EXPECT_NEAR(printed, fresh, 5e-6 * fresh);
  }
  fs::remove_all(dir);
}

}  // namespace
