// The reflection set of every evaluation is the one a fresh start at its parameters
// would generate. Where the table is not generated again for it (a table set up by
// hand, as here; modes other than Rietveld fitting), pattern::keep_generated_set,
// called by the refresh, gives an entry whose d-spacing leaves the generation window a
// range that covers no point, and its own again when it comes back.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <cmath>
#include <fstream>
#include <map>
#include <regex>
#include <unistd.h>
#include <sstream>
#include <string>
#include <vector>

#include "crystal/genref.hpp"
#include "crystal/metric.hpp"
#include "pattern/reflcols.hpp"
#include "pattern/update.hpp"
#include "pattern/window.hpp"
#include "refine/condir.hpp"
#include "refine/value_limits.hpp"
#include "shared/controls.hpp"
#include "shared/params.hpp"
#include "shared/pattern_data.hpp"
#include "shared/reflections.hpp"
#include "shared/vec1.hpp"
#include "tests/refine/derivatives_fixture.hpp"
#include "tests/support/job_in_tables.hpp"
#include "tests/support/read_file.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using shared::ix;
namespace fs = std::filesystem;

// Two phases on data from 20 to 40 degrees: phase 1's FWHM of 2.5 degrees takes the
// window's upper end to 45 degrees (TTMAX + 4 FWHM mu/(mu + 1), mu = 1), split
// profiles with ranges of 8 FWHMs; phase 2 has the profile offsets `two_prof`.
fd_test::JobSpec two_phase_job(const std::array<double, 15>& two_prof) {
  fd_test::JobSpec js;
  js.NPRFN = 1;
  js.PC = 8.0;
  js.ttlo = 20.0;
  js.tthi = 60.0;
  js.species = {{20.0, 4.0, 2.0, 0.0}, {8.0, 2.0, 0.5, 0.6}};
  const double r2 = fd_test::kDeg * fd_test::kDeg;
  fd_test::PhaseSpec one = fd_test::p212121(), two = fd_test::p212121();
  two.cell = {4.3, 5.5, 6.1, 90, 90, 90};
  one.prof = {0, 0.0, 0.0, 6.25 * r2, 0, 1.0, 0.0, 0.0, 0, 0.5, 0.0, 0.5, 0.0, 0, 0};
  two.prof = two_prof;
  js.phases = {one, two};
  return js;
}

// The window of two_phase_job set and the first evaluation made; returns phase 2's
// entry between 41 and 44 degrees (above the data, inside the window), 0 if none.
int first_evaluation_with_entry_above_data() {
  auto& c = tm().controls();
  auto& A = tm().params().A;
  tm().pattern_data().TTMAX = 40.0 * fd_test::kDeg;
  c.TTGMIN = 20.0;
  c.TTGMAX = pattern::chkfwhm(tm(), A);
  EXPECT_NEAR(c.TTGMAX, 45.0, 0.01);
  EXPECT_EQ(pattern::update(tm(), A, 0), pattern::kRefreshDone);
  const auto& R = tm().reflections();
  for (int k = 1; k <= R.NREFL; ++k)
    if (R.IPHASE(k) == 2 && R.TWOTH(k) > 41.0 * fd_test::kDeg && R.TWOTH(k) < 44.0 * fd_test::kDeg) return k;
  return 0;
}

// Phase 1's widths alone are refined: phase 2's profiles are not refreshed.
void refresh_phase_one_widths_only() {
  auto& F = tm().phase_refresh();
  F.NEWLAT.fill(0);
  F.NEWPO.fill(0);
  F.NEWSF.fill(0);
  F.NEWPRF.fill(0);
  F.NEWPRF[1] = 1;
}

const double kR2 = fd_test::kDeg * fd_test::kDeg;

// The reflection set of an evaluation follows the generation window at its parameters
// (pattern::keep_generated_set); an entry that leaves it and comes back takes its range
// again, even where its phase's profiles are not refreshed (only phase 1's widths,
// which move the window's upper end, refined; split profiles, ranges in FWHMs).
TEST(GenerationWindow, AnEntryBackInTheWindowTakesItsRangeAgain) {
  fd_test::Harness h(two_phase_job({0, 0.03 * kR2, -0.01 * kR2, 0.02 * kR2, 0, 1.15, 0.02, 0.01, 0, 0.4, 0.1, 0.6, -0.1, 0, 0}));
  const auto& d = tm().pattern_data();
  auto& A = tm().params().A;
  const int k2 = first_evaluation_with_entry_above_data();
  ASSERT_NE(k2, 0);
  const auto range = tm().reflcols().TTLIM(k2);
  ASSERT_LT(range[1], range[2]);

  refresh_phase_one_widths_only();
  const int W = fd_test::Harness::par(1, 3);
  A[ix(W)] = 0.0001 * kR2;  // the window ends near 40 degrees
  ASSERT_EQ(pattern::update(tm(), A, 1), pattern::kRefreshDone);
  // Out of the window: its range covers no point of the data.
  EXPECT_GT(tm().reflcols().TTLIM(k2)[1], d.TTMAX);
  EXPECT_GE(tm().reflcols().TTLIM(k2)[2], tm().reflcols().TTLIM(k2)[1]);
  A[ix(W)] = 6.25 * kR2;
  ASSERT_EQ(pattern::update(tm(), A, 1), pattern::kRefreshDone);
  EXPECT_EQ(tm().reflcols().TTLIM(k2)[1], range[1]);
  EXPECT_EQ(tm().reflcols().TTLIM(k2)[2], range[2]);
}

// The line searches of conjugate directions hold each range near the one of their
// starting point (PatternObjective::value). An entry the window leaves during a search
// keeps its mark beyond the data, so that its return is seen and it takes its range
// again. Trailed like a range, the mark of phase 2's entry near 42 degrees (here with a
// FWHM of 1 degree) moved off the value that marks it: back in the window, the entry
// kept a range some 55 degrees beyond the data and was left out of the pattern it had
// come back into.
TEST(GenerationWindow, AnEntryOutOfTheSetDuringALineSearchComesBack) {
  fd_test::Harness h(two_phase_job({0, 0.0, 0.0, 1.0 * kR2, 0, 1.15, 0.02, 0.01, 0, 0.4, 0.1, 0.6, -0.1, 0, 0}));
  const auto& d = tm().pattern_data();
  const auto& A = tm().params().A;
  const int k2 = first_evaluation_with_entry_above_data();
  ASSERT_NE(k2, 0);
  const auto range = tm().reflcols().TTLIM(k2);
  ASSERT_LT(range[1], d.TTMAX);  // in the window, reaching into the data

  std::vector<double> X = h.job().X, Y(X.size(), 1.0), YCAL(X.size(), 0.0);
  refine::PatternObjective f(tm(), X, Y, YCAL, h.job().NPAR, h.job().NSTEP);
  f.hold_steps();
  refresh_phase_one_widths_only();
  std::vector<double> full = A;
  const auto W = ix(fd_test::Harness::par(1, 3));
  full[W] = 0.0001 * kR2;  // the window ends near 40 degrees
  f.value(full, 1);
  EXPECT_TRUE(pattern::marks_outside(tm(), tm().reflcols().TTLIM(k2)));
  EXPECT_GT(tm().reflcols().TTLIM(k2)[1], d.TTMAX);
  full[W] = A[W];
  f.value(full, 1);
  EXPECT_EQ(tm().reflcols().TTLIM(k2)[1], range[1]);
  EXPECT_EQ(tm().reflcols().TTLIM(k2)[2], range[2]);
}

// A Rietveld fit's table is, at every evaluation, the one a fresh start at its values
// generates (pattern::regenerate_for_window, called by the refresh): anglesite fitted
// from narrow widths, then evaluated at other values in the tables the job left.
TEST(GenerationWindow, ARietveldFitsTableIsTheOneAFreshStartGenerates) {
  const std::string refine = std::string(VORNIK_TEST_DIR) + "/e2e/data/refine/";
  const std::string listing =
      test_support::run_job_in_tables({refine + "anglesite_narrow.ins", refine + "anglesite_xray.int"});
  ASSERT_NE(listing.find("Reflections generated again for the window at these values"), std::string::npos);
  std::ostringstream sink;
  tm().set_listing(&sink);
  const auto& R = tm().reflections();
  const auto& K = tm().param_index();
  const std::vector<double> final_values = tm().params().A;
  const int generation = R.GENERATION, nrefl = R.NREFL;
  ASSERT_GT(generation, 1);

  // At the final values the generator, run again, finds the table's own set: the table
  // stays as it is, bit for bit.
  const std::vector<double> angles(R.TWOTH.begin(), R.TWOTH.begin() + nrefl + 1);
  tm().reflections().COMPLETE_TOP = 0.0;  // as if the window had moved
  auto A = final_values;
  EXPECT_FALSE(pattern::regenerate_for_window(tm(), A));
  EXPECT_EQ(R.GENERATION, generation);
  EXPECT_EQ(std::vector<double>(R.TWOTH.begin(), R.TWOTH.begin() + R.NREFL + 1), angles);

  // Gaussian widths four times as large: the window's upper end rises past reflections
  // the table lacks. The refresh takes the fresh table and computes every entry's
  // values (a structure factor, so an intensity, and a range), though the refinement
  // asked only for phase 1's profiles; its flags stand after the call.
  refresh_phase_one_widths_only();
  const auto& F = tm().phase_refresh();
  const auto asked = F;
  const int b = K.KPHBEG[1];
  for (const int i : {b + 1, b + 2, b + 3}) A[ix(i)] *= 4.0;
  const auto ends = R.X2TH_ENDS;
  ASSERT_EQ(pattern::update(tm(), A, 1), pattern::kRefreshDone);
  EXPECT_EQ(R.GENERATION, generation + 1);
  EXPECT_GT(R.NREFL, nrefl);
  EXPECT_EQ(F.NEWPRF, asked.NEWPRF);
  EXPECT_EQ(F.NEWPO, asked.NEWPO);
  EXPECT_EQ(F.NEWSF, asked.NEWSF);
  // The Legendre peak shifts (NSHIFT 4) keep the job's map of 2-theta onto [-1, 1], the
  // data's range, whatever the new table's last entry.
  EXPECT_EQ(R.X2TH_ENDS, ends);
  EXPECT_EQ(ends[0], tm().pattern_data().TTMIN);
  EXPECT_EQ(ends[1], tm().pattern_data().TTMAX);
  EXPECT_GT(R.TWOTH(R.IORDER(R.NREFL)), ends[1]);
  for (int k = 1; k <= R.NREFL; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(R.X2TH(k), (2.0 * R.TWOTH(k) - ends[0] - ends[1]) / (ends[1] - ends[0]), 1e-12);
    EXPECT_GT(tm().reflcols().YINC(k), 0.0);
    EXPECT_LT(tm().reflcols().TTLIM(k)[1], tm().reflcols().TTLIM(k)[2]);
  }
  EXPECT_NE(sink.str().find("Reflections generated again"), std::string::npos);

  // A cell a tenth as large, where no reflection has a Bragg angle: a fresh start would
  // stop, the fit's refresh keeps its table and goes on.
  const int widened = R.NREFL;
  for (int x = 1; x <= 3; ++x) A[ix(b + K.KCELL[ix(x)])] *= 100.0;
  EXPECT_NO_THROW((void)pattern::update(tm(), A, 1));
  EXPECT_EQ(R.GENERATION, generation + 1);
  EXPECT_EQ(R.NREFL, widened);
  EXPECT_FALSE(tm().generator().fit_check);
  tm().set_listing(nullptr);
}

}  // namespace

namespace {

// The rutile job's pattern up to `top` degrees, in a folder of its own.
std::string rutile_pattern_to(const std::string& folder, double top) {
  std::istringstream from(test_support::read_file(std::string(VORNIK_TEST_DIR) + "/e2e/data/refine/rutile_xray.int"));
  std::string head, count, line;
  std::getline(from, head);
  std::getline(from, count);
  std::vector<std::string> kept;
  while (std::getline(from, line))
    if (!line.empty() && std::stod(line) <= top) kept.push_back(line);
  const std::string path = folder + "/cut.int";
  std::ofstream to(path);
  to << head << '\n' << kept.size() << '\n';
  for (const auto& l : kept) to << l << '\n';
  return path;
}

}  // namespace

// A fit's final values are judged by what a fresh start at them stops on before they are
// written back (NUPDT 1). Rutile on data to 56.9 degrees with U, V, W = -1368.57,
// 1328.46, -162.781 (degrees**2): FWHM**2 is 155 degrees**2 at 56.9 degrees, so the
// window reaches 81.8 degrees, past the reflection 2 1 2, whose FWHM**2 is negative.
// The judgement at the data's last angle alone let such values be written; the next run
// stopped on them. The judgement is the next run's own stop (got here by running the
// rewrite with those widths), but for the line it names, and leaves the job's tables as
// they were.
TEST(GenerationWindow, TheFinalValuesAreJudgedOverEveryReflectionAFreshStartGenerates) {
  const fs::path folder = fs::temp_directory_path() / ("vornik_judged_" + std::to_string(getpid()));
  fs::create_directories(folder);
  const std::string data = rutile_pattern_to(folder.string(), 56.9);
  std::string ins = test_support::read_file(std::string(VORNIK_TEST_DIR) + "/e2e/data/refine/rutile_rietveld.ins");
  const auto nupdt = ins.rfind("\n0 0 0 0\n");
  ASSERT_NE(nupdt, std::string::npos);
  ins.replace(nupdt, 9, "\n1 0 0 0\n");
  const std::string job = (folder / "job.ins").string();
  std::ofstream(job) << ins;

  // The fit in the tables, then its final values with those widths.
  const std::string listing = test_support::run_job_in_tables({job, data});
  ASSERT_NE(listing.find("Refinement converged"), std::string::npos);
  auto A = tm().params().A;
  EXPECT_EQ(refine::refused_final_values(tm(), A), "");
  const auto& R = tm().reflections();
  const int nrefl = R.NREFL, generation = R.GENERATION;
  const std::vector<double> angles(R.TWOTH.begin(), R.TWOTH.begin() + nrefl + 1);
  const std::vector<double> widths(tm().reflcols().FWHMSP.begin(), tm().reflcols().FWHMSP.begin() + nrefl + 1);
  const double window = tm().controls().TTGMAX;
  const int b = tm().param_index().KPHBEG[1];
  const double uvw[] = {-1368.57, 1328.46, -162.781};
  for (int i = 0; i < 3; ++i) A[ix(b + 1 + i)] = uvw[i] * kR2;
  // At the data's last angle the widths are positive.
  EXPECT_EQ(pattern::negative_top_widths(tm(), A), "");
  const std::string judged = refine::refused_final_values(tm(), A);
  EXPECT_EQ(R.NREFL, nrefl);
  EXPECT_EQ(R.GENERATION, generation);
  EXPECT_EQ(std::vector<double>(R.TWOTH.begin(), R.TWOTH.begin() + nrefl + 1), angles);
  EXPECT_EQ(std::vector<double>(tm().reflcols().FWHMSP.begin(), tm().reflcols().FWHMSP.begin() + nrefl + 1), widths);
  EXPECT_EQ(tm().controls().TTGMAX, window);
  EXPECT_FALSE(tm().generator().fit_check);

  // The rewrite with those widths, run: what the next run prints.
  std::string rewritten = test_support::read_file(job);
  static const std::regex fwhm(R"(\nFWHM [^\n]*\n)");
  std::smatch line;
  ASSERT_TRUE(std::regex_search(rewritten, line, fwhm)) << rewritten;
  rewritten.replace(static_cast<std::size_t>(line.position(0)), static_cast<std::size_t>(line.length(0)),
                    "\nFWHM   -1368.57 1328.46 -162.781  0.0  1110\n");
  std::ofstream(job) << rewritten;
  const std::string next = test_support::run_job_in_tables({job, data});
  const std::string stop = "Negative FWHM**2 resulted from U, V, W, Ue, Pe for phase No. 1: at 2-theta = ";
  const auto at = next.find(stop);
  ASSERT_NE(at, std::string::npos) << next.substr(next.size() > 2000 ? next.size() - 2000 : 0);
  const std::string said = next.substr(at, next.find('\n', at) - at);
  EXPECT_NE(said.find("(reflection 2 1 2)"), std::string::npos) << said;
  // The rewrite's lines are not the control input's (a long line is continued).
  static const std::regex place(R"(, line \d+ of the control input)");
  EXPECT_EQ(std::regex_replace(judged, place, ", line"), std::regex_replace(said, place, ", line"));
  fs::remove_all(folder);
}

// The check of the set decides most moves from the reflections just outside the
// window's ends, without the generator; wherever it so finds the set unchanged, the
// generator, run again at the same values, finds the table's own set. Anglesite's
// final tables, the cell and the widths of phase 1 moved by a table of steps (moves
// that keep the set and moves that change it, each from the state the last one left).
TEST(GenerationWindow, TheSetDecidedWithoutTheGeneratorIsTheGeneratorsSet) {
  const std::string refine = std::string(VORNIK_TEST_DIR) + "/e2e/data/refine/";
  (void)test_support::run_job_in_tables({refine + "anglesite_narrow.ins", refine + "anglesite_xray.int"});
  std::ostringstream sink;
  tm().set_listing(&sink);
  auto& R = tm().reflections();
  const auto& K = tm().param_index();
  const int b = K.KPHBEG[1];
  const std::vector<double> final_values = tm().params().A;
  const struct {
    double cell, widths;  // factors on the reciprocal metric's diagonal and on U, V, W
  } moves[] = {{1.0, 1.0},    {1.0001, 1.0}, {0.9999, 1.02}, {1.001, 0.98}, {1.0, 1.5},  {1.0, 1.0},
               {0.998, 1.0},  {1.002, 1.1},  {1.0, 0.7},    {1.0, 1.0},   {1.01, 1.0}, {0.99, 1.0},
               {1.0, 1.0},    {1.0003, 1.01}, {0.9997, 0.99}, {1.0, 1.0}};
  int decided = 0;
  for (const auto& mv : moves) {
    SCOPED_TRACE(std::to_string(mv.cell) + " " + std::to_string(mv.widths));
    auto A = final_values;
    for (int x = 1; x <= 3; ++x) A[ix(b + K.KCELL[ix(x)])] *= mv.cell;
    for (const int i : {b + 1, b + 2, b + 3}) A[ix(i)] *= mv.widths;
    crystal::metten(tm(), A);
    const double reference = 0.5;
    R.COMPLETE_TOP += reference;  // as if the window had moved since the reference
    const double marked = R.COMPLETE_TOP;
    const bool fringe = R.FRINGE_KNOWN;
    const int generation = R.GENERATION;
    if (pattern::regenerate_for_window(tm(), A)) continue;
    ASSERT_EQ(R.GENERATION, generation);
    if (!fringe || R.COMPLETE_TOP != marked) continue;  // the generator decided
    ++decided;
    // The generator at the same values.
    R.FRINGE_KNOWN = false;
    R.COMPLETE_TOP = 0.0;
    EXPECT_FALSE(pattern::regenerate_for_window(tm(), A));
    EXPECT_EQ(R.GENERATION, generation);
  }
  EXPECT_GE(decided, 5);
  tm().set_listing(nullptr);
}

namespace {

// A table entry's reflection, as the held ranges know it.
refine::HeldEntry entry_of(const shared::Reflections& R, int k) {
  return {pattern::entry_key(R, k), R.KA1REF(k) != 0};
}

}  // namespace

// A line search of conjugate directions holds each reflection's range through a new
// table: the set changing at a trial point changes no range of a reflection both tables
// hold, and a reflection that comes in takes its range at the trial point. Anglesite's
// final tables, a search's trial at Gaussian widths four times as large (the window's
// upper end rises past reflections the table lacks) tried once with the table kept and
// once generated again. When a new table took the trial point's ranges for every
// reflection, each range moved at once, a jump in the objective that cost the searches
// of a rutile fit some 80 % more evaluations than the same fit with the set held.
TEST(GenerationWindow, ASearchHoldsEachReflectionsRangeThroughANewTable) {
  const std::string refine = std::string(VORNIK_TEST_DIR) + "/e2e/data/refine/";
  (void)test_support::run_job_in_tables({refine + "anglesite_narrow.ins", refine + "anglesite_xray.int"});
  std::ostringstream sink;
  tm().set_listing(&sink);
  const auto& R = tm().reflections();
  const auto& d = tm().pattern_data();
  const int b = tm().param_index().KPHBEG[1];
  const std::vector<double> start = tm().params().A;
  const int nstep = static_cast<int>(std::lround((d.TTMAX - d.TTMIN) / d.DSTEP)) + 1;
  std::vector<double> X(ix(nstep) + 1, 0.0), Y(X.size(), 1.0), YCAL(X.size(), 0.0);
  for (int i = 1; i <= nstep; ++i) X[ix(i)] = d.TTMIN + (i - 1) * d.DSTEP;
  auto trial = start;
  for (const int i : {b + 1, b + 2, b + 3}) trial[ix(i)] *= 4.0;

  // The search's trial with the table kept: the held ranges at the trial point.
  const int generation = R.GENERATION;
  std::map<refine::HeldEntry, std::array<double, 3>> kept;
  {
    refine::PatternObjective f(tm(), X, Y, YCAL, tm().params().NPAR, nstep);
    auto full = start;
    f.value(full, 1);
    f.hold_steps();
    tm().generator().follow_fit = false;
    full = trial;
    f.value(full, 1);
    tm().generator().follow_fit = true;
    ASSERT_EQ(R.GENERATION, generation);
    for (int k = 1; k <= R.NREFL; ++k) kept.emplace(entry_of(R, k), tm().reflcols().TTLIM(k));
  }
  // The same trial where it brings a new table.
  refine::PatternObjective f(tm(), X, Y, YCAL, tm().params().NPAR, nstep);
  auto full = start;
  f.value(full, 1);
  f.hold_steps();
  full = trial;
  f.value(full, 1);
  ASSERT_GT(R.GENERATION, generation);
  int shared_entries = 0, new_entries = 0;
  for (int k = 1; k <= R.NREFL; ++k) {
    SCOPED_TRACE(k);
    const auto& range = tm().reflcols().TTLIM(k);
    const auto at = kept.find(entry_of(R, k));
    if (at != kept.end()) {
      // The same but for the last digits of the trial point's own range, which each
      // table computes from its own angles (the generator's differ from the refresh's
      // in the ninth or tenth digit); the range moved at the trial by a tenth of its
      // width.
      ++shared_entries;
      EXPECT_NEAR(range[1], at->second[1], 1e-8);
      EXPECT_NEAR(range[2], at->second[2], 1e-8);
    } else {
      // Its fresh range: it lies in the window at the trial point, so the range holds
      // its peak.
      ++new_entries;
      EXPECT_FALSE(pattern::marks_outside(tm(), range));
      EXPECT_LT(range[1], R.TWOTH(k));
      EXPECT_GT(range[2], R.TWOTH(k));
    }
  }
  EXPECT_GT(shared_entries, 100);
  EXPECT_GT(new_entries, 0);
  tm().set_listing(nullptr);
}
