// How a refinement ended, end to end: one job (forsterite's widths U, V, W refined from
// a poor start, tests/e2e/data/refine/forsterite_uvw.ins, on the noisy simulated pattern
// of tools/make_refine_fixtures.sh) run with the method records that make it end each
// way. Every ending is said once on standard error and in the listing: by least
// squares before the final tables, a stop that is not a convergence said again above the
// e.s.d.s; by conjugate directions, whose matrix of the e.s.d.s is first built by the
// final cycle, once, above the e.s.d.s.
// The conjugate-direction method, whose trial steps there make widths squared negative,
// is set against least squares on the same data.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "final_table.hpp"
#include "folders.hpp"
#include "listing_text.hpp"
#include "run_in_folder.hpp"
#include "tests/support/read_file.hpp"

namespace {

namespace fs = std::filesystem;

using e2e::kRefineDir;
using e2e::kLeastSquares;  // the fixture's own records
using e2e::kFinalHeading;
using e2e::final_objective;
const std::string kEsdHeading = "            No.        A            SIGMA";
const std::string kLsqConverged = "Refinement converged: the objective function changed by less than CONV in NCONV cycles.";

// A job of kRefineDir on forsterite's pattern (`data`, of kRefineDir) with the method
// records (NLESQ NESD and what follows) replaced; `edits` replace other texts of it, and
// `positions` follow the pattern on the command line.
e2e::FolderRun run_job(const std::string& name, const std::string& records,
                       const std::vector<std::pair<std::string, std::string>>& edits = {},
                       const std::string& positions = "", const std::string& data = "forsterite_xray.int") {
  std::string ins = test_support::read_file(kRefineDir + name);
  for (const auto& [from, to] : edits) {
    const auto at = ins.find(from);
    if (at == std::string::npos) return {};
    ins.replace(at, from.size(), to);
  }
  const auto at = ins.find(kLeastSquares);
  if (at != std::string::npos) ins.replace(at, kLeastSquares.size(), records);
  else if (records != kLeastSquares) return {};
  const fs::path dir = fs::temp_directory_path() / ("vornik_endings_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "job.ins") << ins;
  auto r = e2e::run_in_folder(dir, fs::path(VORNIK_SOURCE_DIR) / "data",
                              "job.ins '" + kRefineDir + data + "'" + positions);
  fs::remove_all(dir);
  return r;
}

// The U, V, W job.
e2e::FolderRun run_uvw(const std::string& records) { return run_job("forsterite_uvw.ins", records); }

std::size_t count(const std::string& s, const std::string& what) {
  std::size_t n = 0;
  for (auto p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

struct EndingCase {
  const char* what;
  std::string records;  // NLESQ NESD and the method's record(s)
  std::string line;     // the ending line (for the minimum reached by the Marquardt stop, its start)
  bool converged;
};

TEST(RefinementEnding, EachEndingIsSaidInTheListingAndOnStandardError) {
  const std::string at_minimum = "Refinement ended at the minimum to within a relative change of the objective function of";
  const EndingCase cases[] = {
      {"least squares, the convergence test met", kLeastSquares,
       "Refinement converged: the objective function changed by less than CONV in NCONV cycles.", true},
      {"least squares, the cycles used up", "0 0\n0 2 0.00001 2 0 0.0 0.0\n",
       "Refinement stopped after NCYCL =   2 cycles; not converged.", false},
      // Three cycles asked to be steady: the last two made before the stop were, and the
      // failed one found nothing lower.
      {"least squares, the Marquardt limit at the minimum", "0 0\n0 30 0.0001 3 0 0.0 0.0\n", at_minimum, true},
      // Four asked: the cycles before the stop do not make them up, but the step of the
      // failed cycle predicts a reduction below CONV (8.6e-7): at the minimum all the same.
      {"least squares, the Marquardt limit before the test is met", "0 0\n0 30 0.0001 4 0 0.0 0.0\n", at_minimum,
       true},
      {"conjugate directions, the convergence test met", "2 0\n60 0.1 0.000001 0 0.0\n",
       "Refinement converged: no variable and not the objective function changed by more than ACC in an "
       "iteration.",
       true},
      {"conjugate directions, the iterations used up", "2 0\n2 0.1 0.000001 0 0.0\n",
       "Refinement stopped after MITER =  2 iterations; not converged.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto job = run_uvw(c.records);
    ASSERT_EQ(job.status, 0) << job.err;
    const auto final_at = job.out.find(kFinalHeading);
    ASSERT_NE(final_at, std::string::npos);
    const std::string before = job.out.substr(0, final_at), after = job.out.substr(final_at);
    const std::string listed = "\n           " + c.line;
    const bool conjugate = c.records[0] == '2';
    EXPECT_EQ(count(before, listed), conjugate ? 0U : 1U)
        << before.substr(before.size() > 2000 ? before.size() - 2000 : 0);
    // Standard error holds the same line and nothing else.
    EXPECT_EQ(job.err.rfind("VORNIK: " + c.line, 0), 0U) << job.err;
    EXPECT_EQ(count(job.err, "\n"), 1U) << job.err;
    EXPECT_EQ(job.err.back(), '\n');
    // Above the e.s.d.s when the fit did not converge, or by conjugate directions.
    const auto esd_at = after.find(kEsdHeading);
    ASSERT_NE(esd_at, std::string::npos);
    EXPECT_EQ(count(after.substr(0, esd_at), listed), c.converged && !conjugate ? 0U : 1U)
        << after.substr(0, esd_at);
    EXPECT_FALSE(e2e::final_table(job.out).empty());

    if (c.line == at_minimum) {
      // The least-squares message stays, followed by the change measured, which lies
      // within CONV.
      const auto stop = before.find("Too large Marquardt parameter");
      ASSERT_NE(stop, std::string::npos);
      const auto line_at = before.find(listed);
      EXPECT_LT(stop, line_at);
      const double change = std::atof(before.c_str() + line_at + listed.size());
      EXPECT_GE(change, 0.0);
      EXPECT_LE(change, 1e-4);
      EXPECT_EQ(job.err, "VORNIK: " + before.substr(line_at + 12, before.find('\n', line_at + 1) - line_at - 12) + "\n");
    }
  }
}

// U, V, W from a start where the first trial steps of the conjugate-direction method
// make widths squared negative: those trials used to end every line search, and the
// method then reported convergence at an objective eighteen times the least-squares
// one. It now searches inside the region where the objective is defined and ends near
// the least-squares minimum (within 0.3 e.s.d. since the ranges are held through each
// iteration: conjugate_directions_test.cpp).
TEST(RefinementEnding, ConjugateDirectionsReachTheLeastSquaresMinimumPastRefusedWidths) {
  const auto lsq = run_uvw(kLeastSquares);
  const auto cd = run_uvw("2 0\n60 0.1 0.000001 0 0.0\n");
  ASSERT_EQ(lsq.status, 0);
  ASSERT_EQ(cd.status, 0);
  const auto a = e2e::final_table(lsq.out);
  const auto b = e2e::final_table(cd.out);
  for (int i : {22, 23, 24}) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(a.count(i) && b.count(i));
    ASSERT_GT(a.at(i).second, 0.0);
    EXPECT_LE(std::abs(a.at(i).first - b.at(i).first), 4.0 * a.at(i).second);
  }
  EXPECT_NEAR(final_objective(cd.out), final_objective(lsq.out), 1e-3 * final_objective(lsq.out));
}

// The whole forsterite job by Gauss-Newton ends at the Marquardt minimum (every
// parameter within 0.1 e.s.d.) and says so: converged, or at the minimum with the
// reduction the last cycle's step predicted, never that it failed. (While the X-ray
// scattering factors followed the refined cell only every fourth cycle, its last cycle
// found each trial above the value the old factors had given, and it stopped at the
// minimum; with the factors of each evaluation's own cell it converges.)
TEST(RefinementEnding, GaussNewtonEndsAtTheMarquardtMinimumAndClaimsNoMore) {
  const auto gn = run_job("forsterite_rietveld.ins", "1 0\n0 30 0.00001 2 0 0.0 0.0\n");
  const auto lsq = run_job("forsterite_rietveld.ins", kLeastSquares);
  ASSERT_EQ(gn.status, 0) << gn.err;
  ASSERT_EQ(lsq.status, 0) << lsq.err;
  const std::string at_minimum =
      "VORNIK: Refinement ended at the minimum to within a relative change of the objective function of";
  if (gn.err.rfind(at_minimum, 0) == 0) {
    const double change = std::atof(gn.err.c_str() + at_minimum.size());
    EXPECT_GE(change, 0.0);
    EXPECT_LE(change, 1e-5);
  } else {
    EXPECT_EQ(gn.err, "VORNIK: " + kLsqConverged + "\n");
  }
  // The e.s.d.s carry no warning.
  const auto after = gn.out.substr(gn.out.find(kFinalHeading));
  EXPECT_EQ(after.find("Refinement"), std::string::npos);
  const auto a = e2e::final_table(lsq.out);
  const auto b = e2e::final_table(gn.out);
  for (const auto& [i, row] : a) {
    if (row.second <= 0.0) continue;
    SCOPED_TRACE(i);
    ASSERT_TRUE(b.count(i));
    EXPECT_LE(std::abs(b.at(i).first - row.first), 0.1 * row.second);
  }
}

// Le Bail fits of forsterite's pattern (tests/e2e/data/refine/forsterite_lebail.ins:
// cell, zero shift, widths and background from a perturbed start, the intensities
// re-estimated before every cycle) end as the objective they print says. Such a fit
// used to stop "at the minimum", or "converged" by conjugate directions, where a step
// with the intensities held found nothing lower, while the objective still fell by
// 2e-4 to 3e-3 from cycle to cycle. Each claim of convergence is checked against the
// objective values of the listing: the last NCONV cycles changed it by at most CONV
// (conjugate directions: the last iteration by at most ACC), to within the printed
// digits. A fit that stops without that says "not converged", and says it again above
// its e.s.d.s.
struct LeBailEnding {
  const char* name;
  const char* file;
  std::vector<std::pair<std::string, std::string>> edits;  // replaced in the control input
  std::string line;                                        // the ending expected
  // The intensities read from the list of a first job (the fixture as it stands) and
  // held (NSFF 1, NCONST 1); the same fit by least squares then reaches the same
  // objective.
  bool held = false;
  const char* data = "forsterite_xray.int";  // the pattern, of kRefineDir
};

void PrintTo(const LeBailEnding& c, std::ostream* os) { *os << c.name; }

const std::string kLeBailRecords = "0 0\n0 100 0.0001 2 0 0.0 0.0\n";

class LeBailEndings : public ::testing::TestWithParam<LeBailEnding> {};

const std::string kLeBailStart = "0\n0 1.0\n# ---- NLESQ";
const std::string kHeldStart = "1\n1\n# ---- NLESQ";  // NSFF 1, NCONST 1

// The Le Bail jobs have their own method records (kLeBailRecords), replaced by the edits.
// With the intensities held, the list is read from `list`.
e2e::FolderRun run_lebail(const LeBailEnding& c, const std::string& list = "") {
  return run_job(c.file, kLeastSquares, c.edits,
                 " b3 p4 f5 d6 m7 l8 m9 " + (c.held ? "'" + list + "'" : std::string("s10")) + " out.sff", c.data);
}


// The values of a numbered control printed in the listing ("CONV = 1.000E-04").
double listed_value(const std::string& text, const std::string& label) {
  const auto at = text.find(label);
  return at == std::string::npos ? std::nan("") : std::atof(text.c_str() + at + label.size());
}

// The objective values the listing prints before the final cycle: least squares, the
// start value and each cycle's (an accepted cycle's "NPTS = ... OF =", a failed one's
// after the restore); conjugate directions, the start value and each iteration's.
std::vector<double> printed_objectives(const std::string& before_final, bool conjugate) {
  const std::regex line(conjugate ? R"(\n {11}OF( +)= +([-+0-9.Ee]+))"
                                  : R"(\n {11}(NPTS = +[0-9]+ +)?OF = +([-+0-9.Ee]+))");
  std::vector<double> v;
  for (std::sregex_iterator it(before_final.begin(), before_final.end(), line), end; it != end; ++it)
    v.push_back(std::stod((*it)[2].str()));
  return v;
}

// The largest relative change of the last n steps of v, (v[i-1] - v[i]) / v[i].
double last_changes(const std::vector<double>& v, std::size_t n) {
  double worst = 0.0;
  for (std::size_t i = v.size() - n; i < v.size(); ++i) worst = std::max(worst, std::abs(v[i - 1] - v[i]) / v[i]);
  return worst;
}

TEST_P(LeBailEndings, EndsAsTheMeasuredObjectiveSays) {
  const auto& c = GetParam();
  const std::string list = ::testing::TempDir() + "vornik_held_" + std::to_string(getpid()) + ".sff";
  if (c.held) {
    const auto first = run_job(c.file, kLeastSquares, {}, " b3 p4 f5 d6 m7 l8 m9 s10 '" + list + "'", c.data);
    ASSERT_EQ(first.status, 0) << first.err;
  }
  const auto job = run_lebail(c, list);
  ASSERT_EQ(job.status, 0) << job.err << e2e::tail_of(job.out);
  const auto final_at = job.out.find(kFinalHeading);
  ASSERT_NE(final_at, std::string::npos);
  const std::string before = job.out.substr(0, final_at), after = job.out.substr(final_at);
  EXPECT_EQ(job.err, "VORNIK: " + c.line + "\n");
  const std::string listed = "\n           " + c.line;
  const bool conjugate = before.find("(NLESQ = 2)") != std::string::npos;
  // Conjugate directions say it above the e.s.d.s only (RefinementEnding.EachEnding...).
  EXPECT_EQ(count(before, listed), conjugate ? 0U : 1U);

  const auto v = printed_objectives(before, conjugate);
  // What the job claims, backed or not by the values it printed.
  const bool converged = job.err.find("not converged") == std::string::npos;
  // Within the six printed digits of two values.
  const double digits = 1e-5;
  if (conjugate) {
    const double ACC = listed_value(before, "ACC = ");
    ASSERT_GE(v.size(), 2U);
    if (converged) {
      EXPECT_LE(last_changes(v, 1), ACC + digits);
      // The last report's re-estimation moved the objective by no more than ACC: the
      // final cycle starts from it at the parameters reported.
      if (before.find("Integrated intensities have been calculated") != std::string::npos) {
        EXPECT_LE(std::abs(v.back() - final_objective(job.out)) / final_objective(job.out), ACC + digits);
      }
    }
  } else {
    const double CONV = listed_value(before, "  CONV = ");
    const int NCONV = static_cast<int>(listed_value(before, "NCONV ="));
    ASSERT_GT(CONV, 0.0);
    ASSERT_GE(NCONV, 1);
    ASSERT_GT(v.size(), static_cast<std::size_t>(NCONV));
    if (converged) {
      EXPECT_LE(last_changes(v, static_cast<std::size_t>(NCONV)), CONV + digits);
    } else {
      // Stopped by the cycles while the objective still fell by more than CONV.
      EXPECT_GT((v[v.size() - 2] - v.back()) / v.back(), CONV);
    }
  }
  // No claim of a minimum that the measurement does not back, above all not the one the
  // failed cycles used to make.
  EXPECT_EQ(before.find("ended at the minimum"), std::string::npos);
  // Conjugate directions that restored their lowest point (parameters and intensities)
  // end there: the final cycle starts from the objective the restore names, to its
  // printed digits.
  if (const auto rise = before.find("greater than the minimum one."); rise != std::string::npos) {
    EXPECT_NE(before.find("have been restored", rise), std::string::npos);
    const double lowest = listed_value(before, "OF(min) =");
    ASSERT_TRUE(std::isfinite(lowest)) << before.substr(rise);
    EXPECT_NEAR(final_objective(job.out), lowest, digits * lowest);
  }
  const auto esd_at = after.find(kEsdHeading);
  ASSERT_NE(esd_at, std::string::npos);
  EXPECT_EQ(count(after.substr(0, esd_at), listed), converged && !conjugate ? 0U : 1U);
  if (!c.held) return;
  // Held intensities are never re-estimated nor restored: the fit ends as a Rietveld fit
  // does, where least squares with the same list ends.
  EXPECT_EQ(before.find("Integrated intensities have been calculated"), std::string::npos);
  EXPECT_EQ(before.find("have been restored"), std::string::npos);
  EXPECT_EQ(before.find("greater than the minimum"), std::string::npos);
  LeBailEnding lsq = c;
  lsq.edits = {{kLeBailStart, kHeldStart}};
  const auto truth = run_lebail(lsq, list);
  std::remove(list.c_str());
  ASSERT_EQ(truth.status, 0) << truth.err;
  EXPECT_EQ(truth.err, "VORNIK: " + kLsqConverged + "\n");
  EXPECT_NEAR(final_objective(job.out), final_objective(truth.out), 1e-5 * final_objective(truth.out));
}

INSTANTIATE_TEST_SUITE_P(
    ForsteriteLeBail, LeBailEndings,
    ::testing::Values(
        LeBailEnding{"Marquardt", "forsterite_lebail.ins", {}, kLsqConverged},
        LeBailEnding{"GaussNewton", "forsterite_lebail.ins", {{kLeBailRecords, "1 0\n0 100 0.0001 2 0 0.0 0.0\n"}},
                     kLsqConverged},
        LeBailEnding{"ConjugateDirections",
                     "forsterite_lebail.ins",
                     {{kLeBailRecords, "2 0\n50 0.05 0.00001 0 0.0\n"}},
                     "Refinement stopped after MITER = 50 iterations; not converged."},
        // From the simulation's cell, zero shift and widths, all refined.
        LeBailEnding{"FromTheTruth",
                     "forsterite_lebail_fixed.ins",
                     {{"SHIFT  0.02 0.0 0.0 0.0  0000", "SHIFT  0.02 0.0 0.0 0.0  1000"},
                      {"FWHM   0.0040 -0.0020 0.0030  0.0  0000", "FWHM   0.0040 -0.0020 0.0030  0.0  1110"},
                      {"90.0 0.0  0000000", "90.0 0.0  1110000"}},
                     kLsqConverged},
        // Conjugate directions with the intensities of the fixture's own fit held: they used
        // to end as the re-estimating fits do, "not converged" after a report whose fresh
        // ranges raised the objective, with "A and YINC restored" though neither had moved.
        LeBailEnding{"HeldIntensities",
                     "forsterite_lebail.ins",
                     {{kLeBailStart, kHeldStart}, {kLeBailRecords, "2 0\n50 0.05 0.00001 0 0.0\n"}},
                     "Refinement converged: no variable and not the objective function changed by more than ACC "
                     "in an iteration.",
                     true},
        // Conjugate directions re-estimating the intensities (NMODE 5) on the neutron
        // pattern: the re-estimation after the first iteration raises the objective, and
        // the fit takes back the parameters and the intensities of its lowest point.
        LeBailEnding{"ConjugateDirectionsRestoreTheLowest",
                     "forsterite_neutron.ins",
                     {{"NMODE = 0", "NMODE = 5"}, {kLeastSquares, "2 0\n30 0.05 0.00001 0 0.0\n"}},
                     "Refinement stopped at its lowest objective function, which then increased; not converged.",
                     false,
                     "forsterite_neutron.int"},
        // Far from the minimum after ten cycles.
        LeBailEnding{"SlowAtNcycl",
                     "forsterite_lebail.ins",
                     {{kLeBailRecords, "0 0\n0 10 0.0001 2 0 0.0 0.0\n"}},
                     "Refinement stopped after NCYCL =  10 cycles; not converged."}),
    [](const ::testing::TestParamInfo<LeBailEnding>& row) { return std::string(row.param.name); });

// A job of the test data (`dir`, file `name`) with its NCYCL set to `ncycl` and the
// rewrite of the control input (NUPDT 1) asked for, run on `data`; then the rewritten
// input run again with no cycle: its final objective is a fresh evaluation at the
// parameters the first run printed last. Returns the first run and the fresh objective.
std::pair<e2e::FolderRun, double> run_and_evaluate_afresh(const std::string& dir, const std::string& name,
                                                          const std::string& data, int ncycl) {
  const auto with_cycles = [](std::string ins, int n, const std::string& nupdt) {
    const auto at = ins.find(kLeastSquares);
    if (at == std::string::npos) return std::string();
    ins.replace(at, kLeastSquares.size(), "0 0\n0 " + std::to_string(n) + " 0.00001 2 0 0.0 0.0\n");
    const auto u = ins.rfind("\n0 0 0 0\n");
    if (u == std::string::npos) return std::string();
    return ins.replace(u, 9, "\n" + nupdt + " 0 0 0\n");
  };
  const std::string ins = with_cycles(test_support::read_file(dir + name), ncycl, "1");
  if (ins.empty()) return {};
  const fs::path folder = fs::temp_directory_path() / ("vornik_afresh_" + std::to_string(getpid()));
  fs::create_directories(folder);
  std::ofstream(folder / "job.ins") << ins;
  const std::string args = "job.ins '" + dir + data + "'";
  auto first = e2e::run_in_folder(folder, fs::path(VORNIK_SOURCE_DIR) / "data", args);
  std::string rewritten = test_support::read_file(folder / "job.ins");
  // The rewrite keeps the records as they were: NCYCL back to 0, the rewrite off.
  const auto at = rewritten.find("0 0\n0 " + std::to_string(ncycl) + " 0.00001");
  double fresh = std::nan("");
  if (at != std::string::npos) {
    rewritten.replace(at, 6 + std::to_string(ncycl).size(), "0 0\n0 0");
    const auto u = rewritten.rfind("\n1 0 0 0\n");
    if (u != std::string::npos) {
      rewritten.replace(u, 9, "\n0 0 0 0\n");
      std::ofstream(folder / "job.ins") << rewritten;
      const auto again = e2e::run_in_folder(folder, fs::path(VORNIK_SOURCE_DIR) / "data", args);
      if (again.status == 0) fresh = final_objective(again.out);
    }
  }
  fs::remove_all(folder);
  return {first, fresh};
}

// The objective printed for each cycle, and the final one of every ending, is the
// objective a fresh start computes at the parameters printed: the job stopped after
// each cycle in turn (NCYCL 1, 2, ...) and its rewritten input evaluated again. Rough1
// (surface roughness, the cell refined, X-rays) printed 1594.30 for its third cycle and
// ended at 1594.42 by the same parameters: the scattering factors followed the refined
// cell only every fourth cycle. Within the six digits printed.
TEST(RefinementEnding, EachPrintedObjectiveIsTheObjectiveAtTheParametersPrinted) {
  const std::string options = std::string(VORNIK_TEST_DIR) + "/e2e/data/options/";
  const struct {
    const char* what;
    std::string dir, name, data;
  } jobs[] = {
      {"surface roughness with the cell (Marquardt, at the minimum)", options, "rough1.ins", "rough1.int"},
      {"rutile with ties (Marquardt, converged)", kRefineDir, "rutile_rietveld.ins", "rutile_xray.int"},
      // Neutrons, a magnetic phase with its cell refined: the magnetic form factors did not
      // follow the cell at all (1188.99 printed at the end, 1189.15 afresh).
      {"magnetic neutrons (Marquardt, converged)", std::string(VORNIK_TEST_DIR) + "/e2e/data/options_structure/",
       "mnox_magnetic.ins", "mnox_magnetic.int"},
  };
  for (const auto& j : jobs) {
    SCOPED_TRACE(j.what);
    const auto [whole, whole_fresh] = run_and_evaluate_afresh(j.dir, j.name, j.data, 30);
    ASSERT_EQ(whole.status, 0) << whole.err;
    const auto final_at = whole.out.find(kFinalHeading);
    ASSERT_NE(final_at, std::string::npos);
    const auto printed = printed_objectives(whole.out.substr(0, final_at), false);
    ASSERT_GE(printed.size(), 3U);
    // The final objective of the ending, and the last one printed before it.
    EXPECT_NEAR(final_objective(whole.out), whole_fresh, 5e-6 * whole_fresh);
    EXPECT_NEAR(printed.back(), whole_fresh, 5e-6 * whole_fresh);
    // Each accepted cycle's, by a job that stops after it (the NCYCL ending).
    for (std::size_t c = 1; c + 1 < printed.size(); ++c) {
      SCOPED_TRACE(c);
      const auto [part, fresh] = run_and_evaluate_afresh(j.dir, j.name, j.data, static_cast<int>(c));
      ASSERT_EQ(part.status, 0) << part.err;
      EXPECT_NE(part.err.find("not converged"), std::string::npos) << part.err;
      EXPECT_NEAR(printed[c], fresh, 5e-6 * fresh);
      EXPECT_NEAR(final_objective(part.out), fresh, 5e-6 * fresh);
    }
  }
}

// The noise-free pattern of the two-reflection job's own model at its start values (its
// control input run as a simulation from 24 to 40 degrees, NPAT 4), with a K-alpha2
// ratio `r12`, written as counts (ten times the plot file's intensities) to
// `dir`/self.int; false when it was not made.
bool simulate_two_reflections(const fs::path& dir, const std::string& r12) {
  std::string ins = test_support::read_file(kRefineDir + "rutile_two_reflections.ins");
  const auto mode = ins.find("NMODE = 0");
  const auto ratio = ins.find("R12 = 0.03");
  const auto tail = ins.find("# ---- NEXC with");
  if (mode == std::string::npos || ratio == std::string::npos || tail == std::string::npos) return false;
  ins = ins.substr(0, tail) + "24.0 40.0 0.02 4\n8.0\n";
  ins.replace(ratio, 10, "R12 = " + r12);
  ins.replace(mode, 9, "NMODE = 1");
  std::ofstream(dir / "sim.ins") << ins;
  const auto sim = e2e::run_in_folder(dir, fs::path(VORNIK_SOURCE_DIR) / "data", "sim.ins none none sim.dat");
  if (sim.status != 0) return false;
  std::istringstream plot(test_support::read_file(dir / "sim.dat"));
  std::vector<std::pair<double, double>> points;
  for (std::string line; std::getline(plot, line);) {
    std::istringstream fields(line);
    double t = 0.0, y = 0.0;
    if (fields >> t >> y) points.emplace_back(t, y);
  }
  if (points.size() != 801) return false;
  std::ofstream out(dir / "self.int");
  out << "GENERAL\n" << points.size() << "\n";
  for (const auto& [t, y] : points) out << t << ' ' << 10.0 * y << '\n';
  return true;
}

// The two-reflection job with `edits` made (an edit whose text is missing leaves the
// job unrun, status -1), run in a folder of its own on the committed pattern with a
// K-alpha2 of 3%, or (self_simulated) on simulate_two_reflections' pattern with the
// K-alpha2 ratio `r12` (which the edits then give the fit as well).
e2e::FolderRun run_two_reflections(const std::vector<std::pair<std::string, std::string>>& edits,
                                   bool self_simulated = false, const std::string& r12 = "0.03") {
  std::string ins = test_support::read_file(kRefineDir + "rutile_two_reflections.ins");
  for (const auto& [from, to] : edits) {
    const auto at = ins.find(from);
    if (at == std::string::npos) return {"", "no " + from, -1};
    ins.replace(at, from.size(), to);
  }
  const fs::path dir = fs::temp_directory_path() / ("vornik_two_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "job.ins") << ins;
  e2e::FolderRun job{"", "the pattern was not simulated", -1};
  if (!self_simulated || simulate_two_reflections(dir, r12))
    job = e2e::run_in_folder(
        dir, fs::path(VORNIK_SOURCE_DIR) / "data",
        self_simulated ? std::string("job.ins self.int") : "job.ins '" + kRefineDir + "rutile_weak_xray.int'");
  fs::remove_all(dir);
  return job;
}

// Two reflections (tests/e2e/data/refine/rutile_two_reflections.ins, with a K-alpha2 of
// 3%) asked for the zero and cos 2theta shifts with a and c: a nearly singular normal
// matrix (1 - R**2 of c on the others some 4e-10). Least squares and conjugate
// directions that end there say so in the listing and on standard error, naming the
// parameters, and the ending line says that they are not determined; it is repeated
// above the e.s.d.s, as for any fit that is not converged. Marquardt's fit of the
// noise-free pattern of the job's own model, from beside its start, finds the objective
// steady there (the previous build said "Refinement converged" before the warning's
// sentence): its line says where it stopped.
TEST(RefinementEnding, ANearlySingularFitSaysSoAndIsNotConverged) {
  const std::string warning =
      "The normal matrix is nearly singular: parameter 40 (Lattice parameter, c, phase 1; label CELLQ, line 34 of the "
      "control input job.ins) changes the pattern nearly as parameter 1 (Peak-shift parameter, t0; label SHIFT, line "
      "25 of the control input job.ins), parameter 2 (Peak-shift parameter, t1; label SHIFT, line 25 of the control "
      "input job.ins) and parameter 38 (Lattice parameter, a, phase 1; label CELLQ, line 34 of the control input "
      "job.ins) do together (1 - R**2 = ";
  const std::string not_determined =
      " The normal matrix is nearly singular: the parameters named above are not determined by the data.";
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> edits;
    std::string ending;  // the whole line
    bool conjugate = false;
    bool self_simulated = false;  // fitted to simulate_two_reflections' pattern
    bool runaway = false;         // `ending` opens the stop of a step that ran away
  } cases[] = {
      // Its first, undamped step runs away along the near-dependence (t0 to 140 deg, the
      // cell halved): at those values the four reflections a fresh start generates
      // cannot tell a from t0 and t1. The stop says so and names the dependence behind
      // the step, never a convergence.
      {"Gauss-Newton from a cell beside the true one",
       {{"SHIFT  0.0 0.0", "SHIFT  -0.02 0.0"},
        {"CELLQ  4.5937 4.5937 2.9587", "CELLQ  4.6000 4.6000 2.9550"},
        {"\n0 0\n0 30 ", "\n1 0\n0 30 "}},
       "The coefficient matrix is not positive definite: parameter 38 (Lattice parameter, a, phase 1; label CELLQ, "
       "line 34 of the control input job.ins) changes the pattern as parameter 1 (Peak-shift parameter, t0; label "
       "SHIFT, line 25 of the control input job.ins) and parameter 2 (Peak-shift parameter, t1; label SHIFT, line 25 "
       "of the control input job.ins) do together, so the pattern cannot tell them apart; refine fewer of them (give "
       "one of them code 0); the step that led here came from a nearly singular normal matrix, in which parameter 40 "
       "(Lattice parameter, c, phase 1; label CELLQ, line 34 of the control input job.ins) changes the pattern nearly "
       "as parameter 1 (",
       false, false, true},
      {"conjugate directions", {{"\n0 0\n0 30 0.00001 2 0 0.0 0.0\n", "\n2 0\n60 0.1 0.000001 0 0.0\n"}},
       "Refinement stopped after MITER = 60 iterations; not converged." + not_determined, true},
      {"Marquardt, the objective steady",
       {{"SHIFT  0.0 0.0", "SHIFT  0.002 0.0"}, {"SCALE  0.00033", "SCALE  0.0000817"}, {"BKGD   40.0", "BKGD   9.9"}},
       "Refinement stopped with the objective function steady at a nearly singular normal matrix: the parameters "
       "named above are not determined by the data; not converged.",
       false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto job = run_two_reflections(c.edits, c.self_simulated);
    EXPECT_EQ(job.err.find("converged:"), std::string::npos) << job.err;
    if (c.runaway) {
      EXPECT_EQ(job.status, 1);
      EXPECT_EQ(job.err.rfind("VORNIK: " + c.ending, 0), 0U) << job.err;
      EXPECT_EQ(count(job.err, "\n"), 1U) << job.err;
      EXPECT_EQ(job.out.find("converged"), std::string::npos);
      continue;
    }
    ASSERT_EQ(job.status, 0) << job.err;
    const auto w = job.err.find("VORNIK: " + warning);
    ASSERT_NE(w, std::string::npos) << job.err;
    const double ratio = std::atof(job.err.c_str() + w + 8 + warning.size());
    EXPECT_GT(ratio, 1e-12);
    EXPECT_LT(ratio, 1e-9);
    // The warning, then the ending line, once each: conjugate directions, whose matrix
    // the final cycle builds, say their ending after it, above the e.s.d.s.
    const auto e = job.err.find("VORNIK: " + c.ending + "\n");
    ASSERT_NE(e, std::string::npos) << job.err;
    EXPECT_LT(w, e);
    EXPECT_EQ(count(job.err, "\n"), 2U) << job.err;
    const auto final_at = job.out.find(kFinalHeading);
    ASSERT_NE(final_at, std::string::npos);
    const std::string listed = "\n           " + c.ending;
    EXPECT_EQ(count(job.out, "\n           " + warning), 1U);
    // Said with the ending, and again above the e.s.d.s (conjugate directions: there
    // only).
    EXPECT_EQ(count(job.out, listed), c.conjugate ? 1U : 2U);
    const auto after = job.out.substr(final_at);
    EXPECT_LT(after.find(listed), after.find(kEsdHeading));
  }
}

// A near-dependence that a width pinned at zero makes is the width's, not the data's.
// tests/e2e/data/refine/forsterite_tch_pinned.ins starts where conjugate directions from
// forsterite_tch.ins's own start stop. By hand (40 digits), the reflection 4 3 3 of its
// cell a = 10.190367559438801, b = 5.978244295786511, c = 4.754184172981012 A has d =
// 1/sqrt(16/a**2 + 9/b**2 + 9/c**2); with Cu K-alpha1 (1.540593 A) 2-theta = 87.37639
// deg, tan(theta) = 0.95522671988121, and U tan**2 = 0.0023935048319276306, V tan =
// -0.0047984403955726495, W = 0.002404935563645029 leave sigma**2 = 1.0E-17 deg**2,
// 1.0E-15 of the sum of the terms (0.0096); at K-alpha2 (1.544427 A, 87.64911 deg)
// 5.2E-17 deg**2, 5.4E-15. The first cycle's matrix is nearly singular in W, V and U
// there, and the ending blames the pin. Given room (W 1E-6 deg**2 higher, sigma**2 then
// 1E-4 of its terms) the same parameters are determined: no warning at all, which is
// what the sentence claims. Two reflections asked for the zero and cos 2theta shifts
// with a and c keep the data's sentence.
TEST(RefinementEnding, ANearDependenceFromAWidthPinnedAtZeroNamesTheWidth) {
  const std::string pinned =
      " The normal matrix is nearly singular: the Gaussian width of phase 1 is pinned at zero at reflection 4 3 3 "
      "(2-theta = 87.376 deg), where its parameters named above cannot move further; not a lack of data.";
  const std::string widths =
      "The normal matrix is nearly singular: parameter 24 (Gaussian FWHM parameter, W, phase 1; label UVWP, line 32 "
      "of the control input job.ins) changes the pattern nearly as parameter 23 (Gaussian FWHM parameter, V, phase 1; "
      "label UVWP, line 32 of the control input job.ins) and parameter 22 (Gaussian FWHM parameter, U, phase 1; label "
      "UVWP, line 32 of the control input job.ins) do together (1 - R**2 = ";
  const std::string one_cycle = "Refinement stopped after NCYCL =   1 cycles; not converged.";
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> edits;
    std::string warning;  // its start; empty: none
    std::string ending;   // the whole line
    bool two_reflections = false;
  } cases[] = {
      {"Marquardt, pinned", {}, widths, one_cycle + pinned},
      {"Gauss-Newton, pinned",
       {{"\n0 0\n0 1 ", "\n1 0\n0 1 "}},
       widths,
       "Refinement stopped: the objective function does not decrease; not converged." + pinned},
      {"Marquardt, the width given room", {{"0.002404935563645029", "0.002405935563645029"}}, "", one_cycle},
      {"two reflections by conjugate directions", {{"\n0 0\n0 30 0.00001 2 0 0.0 0.0\n", "\n2 0\n60 0.1 0.000001 0 0.0\n"}},
       "The normal matrix is nearly singular: parameter 40 (Lattice parameter, c, phase 1; label CELLQ",
       "Refinement stopped after MITER = 60 iterations; not converged. The normal matrix is nearly singular: the "
       "parameters named above are not determined by the data.",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto job = c.two_reflections ? run_two_reflections(c.edits)
                                       : run_job("forsterite_tch_pinned.ins", kLeastSquares, c.edits);
    ASSERT_EQ(job.status, 0) << job.err;
    const auto e = job.err.find("VORNIK: " + c.ending + "\n");
    ASSERT_NE(e, std::string::npos) << job.err;
    EXPECT_EQ(count(job.err, "\n"), c.warning.empty() ? 1U : 2U) << job.err;
    if (!c.warning.empty()) {
      const auto w = job.err.find("VORNIK: " + c.warning);
      ASSERT_NE(w, std::string::npos) << job.err;
      EXPECT_LT(w, e);
      const auto r = job.err.find("(1 - R**2 = ", w);
      ASSERT_NE(r, std::string::npos);
      EXPECT_LT(std::atof(job.err.c_str() + r + 12), 1e-9);
    }
    // Said with the cycles and again above the e.s.d.s (conjugate directions: there only).
    EXPECT_EQ(count(job.out, "\n           " + c.ending), c.two_reflections ? 1U : 2U);
    if (c.ending.find(pinned) != std::string::npos) {
      EXPECT_EQ(job.out.find("not determined by the data"), std::string::npos);
    }
  }
}

// A fit that ends with the refined scale factor within its e.s.d. of zero has lost its
// peaks, however steady its objective: the two-reflection job with t0 held at 9.9 deg,
// which carries both peaks past the data's end (their tails alone reach into it), and
// only the scale and the background refined. Least squares converge there, and so do
// conjugate directions (their ACC test), the scale at 1.50E-05 +- 1.92E-05; the ending
// names the scale and is no convergence. At t0 = 10.1 deg the scale (1.13E-04 +-
// 0.99E-04) lies just beyond its e.s.d. and the fit ends converged. With the points
// from 24.4 to 24.8 deg in use as well, the peak 1 0 1 at 26.18 deg (and its
// K-alpha2) stands between the points in use, in the excluded region from 24.8 to 26.3
// deg: lost all the same.
TEST(RefinementEnding, AFitThatHasLostItsPeaksIsNotConverged) {
  const struct {
    const char* t0;
    bool lost;
    bool conjugate = false;
    const char* excluded = "15 26.3\n";  // the regions excluded below the peaks
    const char* numbers = "= 1.50E-05 within its e.s.d. 1.92E-05";  // of a lost scale
  } cases[] = {{"9.9", true},
               {"10.1", false},
               {"9.9", true, true},
               {"9.9", true, false, "15 24.4\n24.8 26.3\n", "= 1.47E-05 within its e.s.d. 1.88E-05"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.t0) + (c.conjugate ? " conjugate directions" : " least squares") + ", excluded " +
                 c.excluded);
    std::vector<std::pair<std::string, std::string>> edits = {
        {"SHIFT  0.0 0.0 0.0 0.0  1100", "SHIFT  " + std::string(c.t0) + " 0.0 0.0 0.0  0000"},
        {"0.0  1010000", "0.0  0000000"},
        {"\n15 26.3\n", "\n" + std::string(c.excluded)}};
    if (c.conjugate) edits.emplace_back("\n0 0\n0 30 0.00001 2 0 0.0 0.0\n", "\n2 0\n60 0.1 0.000001 0 0.0\n");
    const auto job = run_two_reflections(edits);
    ASSERT_EQ(job.status, 0) << job.err;
    const auto table = e2e::final_table(job.out);
    ASSERT_TRUE(table.count(21));
    const auto [scale, su] = table.at(21);
    EXPECT_EQ(std::abs(scale) <= su, c.lost) << scale << " +- " << su;
    const std::string line =
        c.lost ? "Refinement stopped where the calculated peaks are lost: parameter 21 (Scale factor, s, phase 1; "
                 "label SCALE, line 28 of the control input job.ins) " + std::string(c.numbers) + " of zero; not converged."
               : kLsqConverged;
    EXPECT_EQ(job.err, "VORNIK: " + line + "\n");
    // With the cycles, and again above the e.s.d.s when the peaks are lost; by conjugate
    // directions above the e.s.d.s only.
    EXPECT_EQ(count(job.out, "\n           " + line), c.lost && !c.conjugate ? 2U : 1U);
  }
}

// A fit at its minimum with a phase's refined scale within its e.s.d. of zero whose
// calculated peaks lie in the data has not lost them: it ends as the fit does, and a
// note under the line names the scale with the value and e.s.d. of the final table.
// The previous build judged the peaks lost by the scale's e.s.d. alone and said "not
// converged" for each of these fits:
// - rutile with the surface roughness q3 refined (NSURFR 2): the scale and q3 correlate
//   at -1.00, and the scale's e.s.d. (1.4E-04) says nothing of the peaks; the objective
//   ends below the plain fit's, with t0, a and c as there;
// - the forsterite + periclase job, periclase's widths and cell held, fitted to the
//   pattern of forsterite alone (a user looking for an impurity): periclase absent;
// - the same job on a pattern with a trace of periclase (0.07 wt %) and few counts.
TEST(RefinementEnding, APhaseNotDetectedAtTheMinimumEndsAsTheFitDoesAndIsNamed) {
  const std::string at_minimum = "Refinement ended at the minimum to within a relative change of the objective function of";
  const std::string kConjugateConverged =
      "Refinement converged: no variable and not the objective function changed by more than ACC in an iteration.";
  const std::vector<std::pair<std::string, std::string>> rough = {
      {"NSURFR = 0", "NSURFR = 2"}, {"ROUGH  0.0 0.0 0.0 0.0  0000", "ROUGH  0.0 0.0 0.0 0.1  0001"}};
  const std::vector<std::pair<std::string, std::string>> periclase_scale_alone = {
      {"FWHM2  0.0025 -0.001 0.0025  0.0  0010", "FWHM2  0.0025 -0.001 0.0025  0.0  0000"},
      {"CELLQ2 4.2100 4.2100 4.2100 90.0 90.0 90.0 0.0  1000000",
       "CELLQ2 4.2100 4.2100 4.2100 90.0 90.0 90.0 0.0  0000000"}};
  const struct {
    const char* what;
    const char* file;
    const char* data;
    std::vector<std::pair<std::string, std::string>> edits;
    std::string records;
    int scale;            // the scale's parameter
    const char* label;    // and where the control input gives it
    bool plain = false;   // compared with the fit without the edits
  } cases[] = {
      {"rutile with surface roughness", "rutile_rietveld.ins", "rutile_xray.int", rough, kLeastSquares, 21,
       "label SCALE, line 27", true},
      {"periclase absent", "mixture_rietveld.ins", "forsterite_xray.int", periclase_scale_alone, kLeastSquares, 80,
       "label SCALE2, line 40"},
      {"a trace of periclase", "mixture_rietveld.ins", "mixture_trace_xray.int", periclase_scale_alone,
       kLeastSquares, 80, "label SCALE2, line 40"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto job = run_job(c.file, c.records, c.edits, "", c.data);
    ASSERT_EQ(job.status, 0) << job.err;
    const auto table = e2e::final_table(job.out);
    ASSERT_TRUE(table.count(c.scale));
    const auto [scale, su] = table.at(c.scale);
    ASSERT_GT(su, 0.0);
    EXPECT_LE(std::abs(scale), su);
    // The ending as a minimum reached, then the note with the table's value and e.s.d.
    const auto first_end = job.err.find('\n');
    ASSERT_NE(first_end, std::string::npos) << job.err;
    const std::string ending = job.err.substr(8, first_end - 8);
    EXPECT_TRUE(ending == kLsqConverged || ending.rfind(at_minimum, 0) == 0 || ending == kConjugateConverged)
        << job.err;
    EXPECT_EQ(job.err.find("not converged"), std::string::npos) << job.err;
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, " = %.2E within its e.s.d. %.2E of zero", scale, su);
    const std::string note = "Scale factor within its e.s.d. of zero, its phase's calculated peaks in the data: "
                             "parameter " + std::to_string(c.scale) + " (Scale factor, s, phase " +
                             (c.scale == 21 ? "1" : "2") + "; " + c.label + " of the control input job.ins)" +
                             numbers + ".";
    EXPECT_EQ(job.err.substr(first_end + 1), "VORNIK: " + note + "\n");
    // In the listing with the ending, once: a convergence is not repeated above the
    // e.s.d.s.
    EXPECT_EQ(count(job.out, "\n           " + note + "\n"), 1U);
    EXPECT_EQ(count(job.out, "\n           " + ending + "\n"), 1U);
    if (!c.plain) continue;
    // The roughness leaves the fit where the plain one ends: no higher objective, and
    // t0, a and c within a tenth of their e.s.d.s.
    const auto plain = run_job(c.file, c.records, {}, "", c.data);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_LE(final_objective(job.out), final_objective(plain.out) * (1.0 + 1e-6));
    const auto truth = e2e::final_table(plain.out);
    for (const int i : {1, 38, 40}) {
      SCOPED_TRACE(i);
      ASSERT_TRUE(truth.count(i) && table.count(i));
      ASSERT_GT(truth.at(i).second, 0.0);
      EXPECT_LE(std::abs(table.at(i).first - truth.at(i).first), 0.1 * truth.at(i).second);
    }
  }
}

// A least-squares trial whose step takes a width to zero or below at some reflection is
// named in the cycle's note (the reflection, its angle, the width found there and the
// parameters), and a cycle that would fail on such refusals holds that width's refined
// parameters at their values before the step and moves the others. Anglesite with a
// Gaussian width that nearly vanishes near 62 degrees (tools/make_refine_fixtures.sh),
// from the reference's TCH start with U, V, W refined: the previous build refused every
// such trial in silence and stopped "by too large a Marquardt parameter" at Rwp 22.55.
// The same input with U, V, W held ends no lower.
TEST(RefinementEnding, AWidthTheProfileRefusesIsNamedAndHeldWhereTheCycleWouldFail) {
  const auto start = [](const char* codes) {
    return std::vector<std::pair<std::string, std::string>>{
        {"UVWP   0.0002 0.0 0.0002  0.0  1110", "UVWP   0.005 -0.0025 0.0035 0.0  " + std::string(codes)},
        {"XY     0.025 0.0 0.01 0.0  1010", "XY     0.018 0.0 0.012 0.0  1010"},
        {"AXIAL  0.028 0.012 0.0 0.0  0100", "AXIAL  0.018 0.015 0.0 0.0  0100"}};
  };
  const auto refined = run_job("anglesite_narrow.ins", kLeastSquares, start("1110"), "", "anglesite_gauss_xray.int");
  const auto held = run_job("anglesite_narrow.ins", kLeastSquares, start("0000"), "", "anglesite_gauss_xray.int");
  ASSERT_EQ(refined.status, 0) << refined.err;
  ASSERT_EQ(held.status, 0) << held.err;
  EXPECT_EQ(refined.out.find("Too large Marquardt parameter"), std::string::npos);
  EXPECT_LE(final_objective(refined.out), final_objective(held.out));

  // Each note's width is the one its values give at its angle: sigma**2 = U tan**2(theta)
  // + V tan(theta) + W + P/cos**2(theta), not above 0.
  const std::regex note(
      R"(\n {11}Cycle # *[0-9]+: a step would take the widths where the profile refuses them \(Inappropriate U, V, W, )"
      R"(P for phase No\. 1: at 2-theta = ([-0-9.e+]+) degrees \(reflection -?[0-9]+ -?[0-9]+ -?[0-9]+\) the )"
      R"(Gaussian sigma\*\*2 = U tan\*\*2\(theta\) \+ V tan\(theta\) \+ W \+ P/cos\*\*2\(theta\) is )"
      R"(([-0-9.e+]+) degrees\*\*2, not above 0; U, V, W, P = ([-0-9.e+]+) ([-0-9.e+]+) ([-0-9.e+]+) ([-0-9.e+]+) )"
      R"(are parameters 22 to 25\); the fit (holds the )"
      R"(refined ones of those parameters at their values before the step|does not go there)\.\n)");
  int notes = 0, holds = 0;
  for (std::sregex_iterator it(refined.out.begin(), refined.out.end(), note), end; it != end; ++it) {
    const auto& g = *it;
    ++notes;
    holds += g[7].str().rfind("holds", 0) == 0 ? 1 : 0;
    const double theta = std::stod(g[1].str()) / 2.0 * std::acos(-1.0) / 180.0;
    const double t = std::tan(theta), c = std::cos(theta);
    const double sigma2 =
        std::stod(g[3].str()) * t * t + std::stod(g[4].str()) * t + std::stod(g[5].str()) + std::stod(g[6].str()) / (c * c);
    const double quoted = std::stod(g[2].str());
    EXPECT_LE(quoted, 0.0) << g[0];
    EXPECT_NEAR(sigma2, quoted, 2e-8 + 1e-4 * std::abs(quoted)) << g[0];
  }
  EXPECT_GE(notes, 1);
  EXPECT_GE(holds, 1);
}

// A width held at its limit for one cycle is free again in the next: fits whose widths
// meet the limit on the way and leave it for their minimum. The previous build raised the
// Marquardt parameter at each refused trial, cycle after cycle, until steps too short to
// change the objective met the convergence test far above the minimum; with a width held
// for good after its first hold, U, V and W stay where they met the limit. Each fit is set
// against the other least-squares method from the same start (Gauss-Newton, for the
// trace of periclase against the minimum from which Gauss-Newton, restarted at its own
// final values, goes no lower).
TEST(RefinementEnding, AWidthHeldAtItsLimitIsFreedAgainAndTheFitReachesItsMinimum) {
  const std::string marquardt = "0 0\n0 40 0.00001 2 0 0.0 0.0\n", gauss_newton = "1 0\n0 40 0.00001 2 0 0.0 0.0\n";
  const std::string at_minimum = "Refinement ended at the minimum to within a relative change of the objective function of";
  const struct {
    const char* what;
    const char* file;
    const char* data;
    std::vector<std::pair<std::string, std::string>> edits;
    std::string records, other;  // the method of the fit, and the one it is set against
    double minimum = 0.0;        // else the other method's objective
  } cases[] = {
      {"anglesite from the TCH start, a Gaussian width near zero at 62 degrees", "anglesite_narrow.ins",
       "anglesite_gauss_xray.int",
       {{"UVWP   0.0002 0.0 0.0002  0.0  1110", "UVWP   0.005 -0.0025 0.0035 0.0  1110"},
        {"XY     0.025 0.0 0.01 0.0  1010", "XY     0.018 0.0 0.012 0.0  1010"},
        {"AXIAL  0.028 0.012 0.0 0.0  0100", "AXIAL  0.018 0.015 0.0 0.0  0100"}},
       marquardt, gauss_newton},
      {"rutile with Legendre shifts from a cell 0.5 % short", "rutile_rietveld.ins", "rutile_xray.int",
       {{"NSHIFT = 0", "NSHIFT = 4"},
        {"SHIFT  0.0 0.0 0.0 0.0  1000", "SHIFT  0.0 0.0 0.0 0.0  1110"},
        {"CELLQ  4.5900 4.5900 2.9610", "CELLQ  4.5707 4.5707 2.9439"}},
       marquardt, gauss_newton},
      {"a trace of periclase, its W refined (Gauss-Newton)", "mixture_rietveld.ins", "mixture_trace_xray.int", {},
       gauss_newton, "", 1801.71},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto fit = run_job(c.file, c.records, c.edits, "", c.data);
    ASSERT_EQ(fit.status, 0) << fit.err;
    double minimum = c.minimum;
    if (!c.other.empty()) {
      const auto other = run_job(c.file, c.other, c.edits, "", c.data);
      ASSERT_EQ(other.status, 0) << other.err;
      minimum = final_objective(other.out);
      // The other method reaches no lower point either.
      EXPECT_GE(minimum, final_objective(fit.out) * (1.0 - 2e-5));
    }
    // Held on the way, and at the minimum at the end.
    EXPECT_GE(count(fit.out, "; the fit holds the refined ones of those parameters at their values before the step."),
              1U);
    EXPECT_LE(final_objective(fit.out), minimum * (1.0 + 2e-5));
    EXPECT_TRUE(fit.err.rfind("VORNIK: " + kLsqConverged + "\n", 0) == 0 ||
                fit.err.rfind("VORNIK: " + at_minimum, 0) == 0)
        << fit.err;
  }
}

const std::string kCarriedOut =
    "VORNIK: The conjugate-direction search has carried the calculated peaks of phase 1 out of the data (no "
    "reflection of it has its centre among the points in use), by the step parameter 1 (Peak-shift parameter, t0; "
    "label SHIFT, line ";

// A conjugate-direction search that carries every peak of the phase out of the data
// says so, with the step, and never advises holding a parameter the start determines:
// zincite's neutron pattern from a cell 0.5 % long, which Gauss-Newton from the same
// start fits (converged, the zero shift within three e.s.d.s of the simulation's 0.02). The
// previous build carried t0 to 177.6 degrees, and its final cycle stopped "parameter 1
// (Peak-shift parameter, t0 ...) does not change the pattern; give it code 0".
TEST(RefinementEnding, AConjugateDirectionSearchThatCarriesThePeaksOutSaysSo) {
  const std::vector<std::pair<std::string, std::string>> long_cell = {
      {"CELLQ  3.2470 3.2470 5.2100", "CELLQ  3.2660 3.2660 5.2326"}};
  auto cd = long_cell;
  cd.emplace_back(kLeastSquares, "2 0\n60 0.1 0.000001 0 0.0\n");
  const auto search = run_job("zincite_neutron.ins", kLeastSquares, cd, "", "zincite_neutron.int");
  EXPECT_EQ(search.status, 1) << search.err;
  EXPECT_EQ(search.err.rfind(kCarriedOut + "21 of the control input job.ins) from 0 to ", 0), 0U) << search.err;
  EXPECT_EQ(count(search.err, "\n"), 1U) << search.err;
  EXPECT_EQ(search.err.find("give it code 0"), std::string::npos) << search.err;
  EXPECT_EQ(search.out.find("Refinement converged"), std::string::npos);

  auto gn = long_cell;
  gn.emplace_back(kLeastSquares, "1 0\n0 30 0.00001 2 0 0.0 0.0\n");
  const auto fit = run_job("zincite_neutron.ins", kLeastSquares, gn, "", "zincite_neutron.int");
  ASSERT_EQ(fit.status, 0) << fit.err;
  EXPECT_EQ(fit.err, "VORNIK: " + kLsqConverged + "\n");
  const auto table = e2e::final_table(fit.out);
  ASSERT_TRUE(table.count(1));
  ASSERT_GT(table.at(1).second, 0.0);
  EXPECT_LE(std::abs(table.at(1).first - 0.02), 3.0 * table.at(1).second);
}

// No ending line stands above a stop on the matrix of the e.s.d.s, and a stop after a
// step names the dependence the step ran along. Conjugate directions on the two
// reflections from a cell 0.02 A short of the true one met their ACC test, and a build
// before said "Refinement converged" before the final cycle stopped on t0, which the
// search had carried out of the data; the next waited for that matrix and stopped on it
// telling the user to hold t0; the search now stops where it carried the peaks out. The
// same job by Marquardt on the noise-free pattern with a K-alpha2 of 20% (its matrix
// then some 1e-8 from singular, above the warning level) runs away in its second cycle;
// its stop named t0 alone, and now names the dependence of c on t0, t1 and a as well.
TEST(RefinementEnding, NoEndingStandsAboveAStopAndARunawayStopNamesItsDependence) {
  const std::string stop = "VORNIK: The coefficient matrix is not positive definite: ";
  const std::string ran_along =
      "; the step that led here came from the normal matrix before it, in which parameter 40 (Lattice parameter, c, "
      "phase 1; label CELLQ, line 34 of the control input job.ins) changes the pattern nearly as parameter 1 "
      "(Peak-shift parameter, t0; label SHIFT, line 25 of the control input job.ins), parameter 2 (Peak-shift "
      "parameter, t1; label SHIFT, line 25 of the control input job.ins) and parameter 38 (Lattice parameter, a, "
      "phase 1; label CELLQ, line 34 of the control input job.ins) do together (1 - R**2 = ";
  {
    SCOPED_TRACE("conjugate directions");
    const auto job = run_two_reflections({{"CELLQ  4.5937 4.5937 2.9587", "CELLQ  4.5737 4.5737 2.9467"},
                                          {"\n0 0\n0 30 0.00001 2 0 0.0 0.0\n", "\n2 0\n60 0.1 0.000001 0 0.0\n"}});
    EXPECT_EQ(job.status, 1) << job.err;
    EXPECT_EQ(job.err.rfind(kCarriedOut, 0), 0U) << job.err;
    EXPECT_EQ(count(job.err, "\n"), 1U) << job.err;
    EXPECT_EQ(job.out.find("Refinement converged"), std::string::npos);
  }
  {
    SCOPED_TRACE("Marquardt, a step along a dependence above the warning level");
    const auto job = run_two_reflections({{"R12 = 0.03", "R12 = 0.2"},
                                          {"CELLQ  4.5937 4.5937 2.9587", "CELLQ  4.6000 4.6000 2.9550"}},
                                         true, "0.2");
    EXPECT_EQ(job.status, 1) << job.err;
    EXPECT_EQ(job.err.rfind(stop, 0), 0U) << job.err;
    EXPECT_EQ(count(job.err, "\n"), 1U) << job.err;
    const auto at = job.err.find(ran_along);
    ASSERT_NE(at, std::string::npos) << job.err;
    const double ratio = std::atof(job.err.c_str() + at + ran_along.size());
    EXPECT_GE(ratio, 1e-9);
    EXPECT_LT(ratio, 1e-6);
  }
}

}  // namespace
