// The reflection set of every evaluation is the one a fresh start at its parameters
// would generate. Where the table is not generated again for it (a table set up by
// hand, as here; modes other than Rietveld fitting), pattern::keep_generated_set,
// called by the refresh, gives an entry whose d-spacing leaves the generation window a
// range that covers no point, and its own again when it comes back.
#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>
#include <vector>

#include "crystal/genref.hpp"
#include "pattern/reflcols.hpp"
#include "pattern/update.hpp"
#include "pattern/window.hpp"
#include "refine/condir.hpp"
#include "shared/controls.hpp"
#include "shared/params.hpp"
#include "shared/pattern_data.hpp"
#include "shared/reflections.hpp"
#include "shared/vec1.hpp"
#include "tests/refine/derivatives_fixture.hpp"
#include "tests/support/job_in_tables.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using shared::ix;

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
  // The Legendre peak shifts (NSHIFT 4) keep the first table's map of 2-theta onto
  // [-1, 1], whatever the new table's last entry.
  EXPECT_EQ(R.X2TH_ENDS, ends);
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
