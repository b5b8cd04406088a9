#include "pattern/update.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "pattern/model.hpp"
#include "shared/fortio/text.hpp"
#include "shared/vec1.hpp"
#include "tests/pattern/upd_fixture.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using shared::ix;

class Update : public upd_test::Tables {
 protected:
  void SetUp() override {
    Tables::SetUp();
    auto& c = tm().controls();
    c.NMODE = 1;  // a simulation without a pattern file: no profile routine runs
    c.NPAT = 0;
    c.NPRFN = 1;
    c.PC = 2.0;
  }
  static int run(int ncall) { return pattern::update(tm(), tm().params().A, ncall); }
};

// Intensity factor s MULT XLP POF FSFF of every entry, the K-alpha2 copies of the
// preferred-orientation values, and the 2-theta order with equal angles in table order.
TEST_F(Update, IntensityFactorsKAlpha2CopiesAndOrder) {
  auto& c = tm().controls();
  c.NPHASE = 2;
  set_phase(1, 21, 2.0, {1.0 / 16, 1.0 / 16, 1.0 / 16, 0, 0, 0});
  set_phase(2, 61, 3.0, {1.0 / 25, 1.0 / 25, 1.0 / 25, 0, 0, 0});
  tm().phases()[1].NPROR = 3;  // March-Dollase: a K-alpha2 entry keeps its own DPOF2
  tm().phases()[2].NPROR = 1;
  auto& R = tm().reflections();
  R.NREFL = 4;
  set_reflection(1, 1, 0.5, 6.0, 10.0);
  set_reflection(2, 2, 0.3, 12.0, 20.0);
  set_reflection(3, 1, 0.5, 3.0, 10.5, 1);  // K-alpha2 of entry 1, same angle
  set_reflection(4, 2, 0.2, 6.0, 20.5, 2);  // K-alpha2 of entry 2
  auto& C = tm().reflcols();
  const double pof[] = {0, 0.8, 1.25, 9.0, 9.0};
  const double fsff[] = {0, 100.0, 49.0, 4.0, 5.0};  // K-alpha2 values stay: no structure-factor pass
  for (int k = 1; k <= 4; ++k) {
    C.POF[ix(k)] = pof[k];
    C.DPOF1[ix(k)] = 10.0 * k;
    C.DPOF2[ix(k)] = 100.0 * k;
    C.FSFF[ix(k)] = fsff[k];
  }

  EXPECT_EQ(run(1), pattern::kRefreshDone);

  EXPECT_DOUBLE_EQ(C.POF[3], 0.8);
  EXPECT_DOUBLE_EQ(C.DPOF1[3], 10.0);
  EXPECT_DOUBLE_EQ(C.DPOF2[3], 300.0);
  EXPECT_DOUBLE_EQ(C.POF[4], 1.25);
  EXPECT_DOUBLE_EQ(C.DPOF1[4], 20.0);
  EXPECT_DOUBLE_EQ(C.DPOF2[4], 200.0);
  EXPECT_DOUBLE_EQ(C.FSFF[3], 4.0);
  EXPECT_DOUBLE_EQ(C.YINC[1], 2.0 * 6.0 * 10.0 * 0.8 * 100.0);
  EXPECT_DOUBLE_EQ(C.YINC[2], 3.0 * 12.0 * 20.0 * 1.25 * 49.0);
  EXPECT_DOUBLE_EQ(C.YINC[3], 2.0 * 3.0 * 10.5 * 0.8 * 4.0);
  EXPECT_DOUBLE_EQ(C.YINC[4], 3.0 * 6.0 * 20.5 * 1.25 * 5.0);
  EXPECT_EQ(R.IORDER[1], 4);
  EXPECT_EQ(R.IORDER[2], 2);
  EXPECT_EQ(R.IORDER[3], 1);
  EXPECT_EQ(R.IORDER[4], 3);
  // The table itself is not reordered.
  EXPECT_DOUBLE_EQ(R.TWOTH[1], 0.5);
  EXPECT_DOUBLE_EQ(R.TWOTH[4], 0.2);
}

// The metric tensors come from the reciprocal-metric slots of A, and the squared
// reciprocal lengths of the preferred-orientation vector and the broadening axis from
// them; checked on a hexagonal cell against 1/d**2 = 4/3 (h**2 + hk + k**2)/a**2 + l**2/c**2.
TEST_F(Update, MetricAndSquaredLengthsOfAHexagonalPhase) {
  auto& c = tm().controls();
  c.NPHASE = 2;
  const double a = 3.0, cc = 5.0;
  const double g1 = 4.0 / (3.0 * a * a);
  set_phase(1, 21, 1.0, {g1, g1, 1.0 / (cc * cc), 0.0, 0.0, 0.5 * g1});
  set_phase(2, 61, 1.0, {0.25, 0.25, 0.25, 0.0, 0.0, 0.0});
  auto& ph = tm().phases();
  ph[1].LAUEG = 9;
  ph[1].NPROR = 1;
  ph[1].IPOV = {1, 1, 2};
  ph[1].IANAX = {1, 0, 0};
  ph[2].NPROR = 0;
  ph[2].IANAX = {1, 2, 3};
  auto& F = tm().phase_refresh();
  F.POVSQ[2] = -7.0;  // a phase without preferred orientation: not written

  EXPECT_EQ(run(1), pattern::kRefreshDone);

  const auto& m = tm().metric();
  const crystal::Sym6 gmet{a * a, a * a, cc * cc, 0.0, 0.0, a * a * std::cos(2.0 * M_PI / 3.0)};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(m.GMET[1][ix(i)], gmet[ix(i)], 1e-12) << "element " << i;
  EXPECT_NEAR(F.POVSQ[1], 4.0 / 3.0 * 3.0 / (a * a) + 4.0 / (cc * cc), 1e-14);
  EXPECT_NEAR(F.ANVSQ[1], 4.0 / 3.0 / (a * a), 1e-14);
  EXPECT_DOUBLE_EQ(F.POVSQ[2], -7.0);
  EXPECT_NEAR(F.ANVSQ[2], 0.25 * 14.0, 1e-14);
}

// A reflection without a Bragg angle stops the refresh there with status 0: the
// entries before it are refreshed, the intensity factors and the order are not.
TEST_F(Update, ZeroDSpacingStopsAtTheReflection) {
  auto& c = tm().controls();
  c.NPHASE = 1;
  c.NBEAM = 1;
  tm().radiation().HWLEN1 = 0.77;
  set_phase(1, 21, 1.0, {1.0 / 16, 1.0 / 16, 1.0 / 16, 0, 0, 0});
  tm().phase_refresh().NEWLAT[1] = 1;
  auto& R = tm().reflections();
  auto& C = tm().reflcols();
  R.NREFL = 3;
  const int hkl[4][3] = {{0, 0, 0}, {1, 0, 0}, {9, 9, 9}, {1, 1, 0}};  // d(999) = 0.257 < 0.77
  for (int k = 1; k <= 3; ++k) {
    set_reflection(k, 1, -1.0);
    R.IH[ix(k)] = hkl[k][0];
    R.IK[ix(k)] = hkl[k][1];
    R.IL[ix(k)] = hkl[k][2];
    C.YINC[ix(k)] = -5.0;
    R.IORDER[ix(k)] = 4 - k;
  }

  EXPECT_EQ(run(1), pattern::kRefreshNoDSpacing);

  EXPECT_NEAR(R.TWOTH[1], 2.0 * std::asin(0.77 / 4.0), 1e-12);
  EXPECT_EQ(R.DSPAC[2], 0.0);
  EXPECT_DOUBLE_EQ(R.TWOTH[3], -1.0);
  for (int k = 1; k <= 3; ++k) {
    EXPECT_DOUBLE_EQ(C.YINC[ix(k)], -5.0);
    EXPECT_EQ(R.IORDER[ix(k)], 4 - k);
  }
}

// Le Bail fitting changes the cut-off on the first call and puts it back on the first
// later call that recalculates phase 1's profile; the lines appear only when the
// factor differs from 1 by more than 0.0001.
TEST_F(Update, LeBailCutoffChangedAndRestored) {
  struct Case {
    double chgpc;
    double changed_pc;
    std::string changed_line;
    std::string restored_line;
  };
  const Case cases[] = {
      {1.5, 3.0, "           PC has been changed to  3.0000\n", "           PC has been restored to  2.0000\n"},
      {1.00005, 2.0001, "", ""},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.chgpc);
    upd_test::new_job();
    auto& c = tm().controls();
    c.NMODE = 4;
    c.NSFF = 2;
    c.NPHASE = 1;
    c.NPRFN = 9;  // no profile routine: the cut-off handling alone
    c.PC = 2.0;
    c.CHGPC = t.chgpc;
    set_phase(1, 21, 1.0, {0.1, 0.1, 0.1, 0, 0, 0});
    out_.str("");

    EXPECT_EQ(run(0), pattern::kRefreshDone);
    EXPECT_NEAR(c.PC, t.changed_pc, 1e-12);
    EXPECT_EQ(out_.str(), t.changed_line);

    tm().phase_refresh().NEWPRF[1] = 0;  // a call that keeps the profile keeps the cut-off
    out_.str("");
    EXPECT_EQ(run(1), pattern::kRefreshDone);
    EXPECT_NEAR(c.PC, t.changed_pc, 1e-12);
    EXPECT_EQ(out_.str(), "");

    tm().phase_refresh().NEWPRF[1] = 1;
    EXPECT_EQ(run(1), pattern::kRefreshDone);
    EXPECT_DOUBLE_EQ(c.PC, 2.0);
    EXPECT_EQ(out_.str(), t.restored_line);
  }
}

// With a structure-factor file (NSFF 1) the cut-off is never changed.
TEST_F(Update, LeBailWithStructureFactorFileKeepsTheCutoff) {
  auto& c = tm().controls();
  c.NMODE = 4;
  c.NSFF = 1;
  c.NPHASE = 1;
  c.NPRFN = 9;
  c.PC = 2.0;
  c.CHGPC = 1.5;
  set_phase(1, 21, 1.0, {0.1, 0.1, 0.1, 0, 0, 0});
  EXPECT_EQ(run(0), pattern::kRefreshDone);
  EXPECT_DOUBLE_EQ(c.PC, 2.0);
  EXPECT_EQ(out_.str(), "");
}

// Le Bail start values without a structure-factor file (NSFF 2): proportional to the
// multiplicity (INCMULT 0) or equal, with the K-alpha2 ratio R12 (INCMULT 1); later
// calls leave phase 1's estimates alone.
TEST_F(Update, LeBailStartValues) {
  struct Case {
    int incmult;
    double y1, y2;  // K-alpha1 entry, its K-alpha2 entry
  };
  // s = 0.5, MULT 8 and 4 (the K-alpha2 factor included), XLP 3 and 3.2, R12 0.5.
  const Case cases[] = {{0, 0.5 * 8 * 3 * 100.0, 0.5 * 4 * 3.2 * 100.0},
                        {1, 0.5 * 3 * 100.0, 0.5 * 3.2 * 100.0 * 0.5},
                        {2, -1.0, -1.0}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.incmult);
    upd_test::new_job();
    auto& c = tm().controls();
    c.NMODE = 4;
    c.NSFF = 2;
    c.INCMULT = t.incmult;
    c.NPHASE = 1;
    c.NPRFN = 9;
    c.PC = 2.0;
    tm().radiation().R12 = 0.5;
    set_phase(1, 21, 0.5, {0.1, 0.1, 0.1, 0, 0, 0});
    auto& R = tm().reflections();
    R.NREFL = 2;
    set_reflection(1, 1, 0.4, 8.0, 3.0);
    set_reflection(2, 1, 0.41, 4.0, 3.2, 1);
    auto& C = tm().reflcols();
    C.YINC[1] = C.YINC[2] = -1.0;

    EXPECT_EQ(run(0), pattern::kRefreshDone);
    EXPECT_DOUBLE_EQ(C.YINC[1], t.y1);
    EXPECT_DOUBLE_EQ(C.YINC[2], t.y2);

    C.YINC[1] = 77.0;
    EXPECT_EQ(run(1), pattern::kRefreshDone);
    EXPECT_DOUBLE_EQ(C.YINC[1], 77.0);
  }
}

// Split pseudo-Voigt phase block after the scale factor at A(21): U V W - a0 a1 a2 -
// etaL0 etaL1 etaH0 etaH1 Ue Pe; FWHM = sqrt(W) = 0.01 and asymmetry a0 everywhere.
class SplitProfiles : public Update {
 protected:
  void SetUp() override {
    Update::SetUp();
    auto& c = tm().controls();
    c.NMODE = 0;
    c.NPHASE = 1;
    c.NPRFN = 1;
    c.NSHIFT = 0;
    set_phase(1, 21, 1.0, {0.1, 0.1, 0.1, 0, 0, 0});
    auto& A = tm().params().A;
    A[1] = 0.001;  // t0: the profile centre is TWOTH - 0.001
    const double block[] = {0, 0, 1e-4, 0, 2.0, 0, 0, 0, 0.5, 0, 0.5, 0, 0, 0};
    for (int i = 0; i < 14; ++i) A[ix(22 + i)] = block[i];
    auto& F = tm().phase_refresh();
    F.NEWPRF[1] = 1;  // profiles only: no structure factor, no preferred orientation
    tm().reflections().NREFL = 2;
    set_reflection(1, 1, 0.5 * M_PI);
    set_reflection(2, 1, 1.2);
    tm().reflcols().POF[1] = tm().reflcols().POF[2] = 1.0;
  }
};

// PC of 1 or more: PC times each side's full width 2 h from the profile centre, with
// half widths h_low = a W/(1 + a), h_high = W/(1 + a); PC = 1 exactly is such a case.
TEST_F(SplitProfiles, RangesAsAMultipleOfTheWidth) {
  const auto& C = tm().reflcols();
  for (double pc : {1.0, 2.5}) {
    SCOPED_TRACE(pc);
    tm().controls().PC = pc;
    ASSERT_EQ(run(1), pattern::kRefreshDone);
    for (int k = 1; k <= 2; ++k) {
      const double centre = tm().reflections().TWOTH[ix(k)] - 0.001;
      EXPECT_NEAR(C.TTLIM[ix(k)][1], centre - pc * 2.0 * (2.0 * 0.01 / 3.0), 1e-12);
      EXPECT_NEAR(C.TTLIM[ix(k)][2], centre + pc * 2.0 * (0.01 / 3.0), 1e-12);
    }
  }
}

// A simulation without a pattern file computes no profile and sets no range.
TEST_F(SplitProfiles, SimulationWithoutPatternFileSkipsTheProfiles) {
  auto& c = tm().controls();
  c.NMODE = 1;
  c.NPAT = 0;
  auto& C = tm().reflcols();
  C.TTLIM[1] = {0, -3.0, -4.0};
  ASSERT_EQ(run(1), pattern::kRefreshDone);
  EXPECT_EQ(C.FWHMSP[1], 0.0);
  EXPECT_EQ(C.TTLIM[1][1], -3.0);
  EXPECT_EQ(C.TTLIM[1][2], -4.0);
}

// A relaxed reflection with its own range (NCUT 1) takes it; fitted without structure
// its squared structure factor is the square of its intensity parameter.
TEST_F(SplitProfiles, RelaxedReflectionRangeAndIntensity) {
  auto& c = tm().controls();
  c.NMODE = 3;
  c.NCUT = 1;
  auto& R = tm().reflections();
  R.IPK[2] = 1;
  tm().relaxed_reflections().NRLX = 1;
  tm().relaxed_reflections().JPK[1] = 100;
  auto& A = tm().params().A;
  const double own[] = {0.02, 1.0, 0.3, 0.3, 7.0};  // FWHM, asymmetry, etaL, etaH, intensity
  for (int i = 0; i < 5; ++i) A[ix(100 + i)] = own[i];
  tm().pattern_data().RLXRNG[1] = {1.1, 1.3};
  ASSERT_EQ(run(1), pattern::kRefreshDone);
  const auto& C = tm().reflcols();
  EXPECT_DOUBLE_EQ(C.TTLIM[2][1], 1.1);
  EXPECT_DOUBLE_EQ(C.TTLIM[2][2], 1.3);
  EXPECT_DOUBLE_EQ(C.FSFF[2], 49.0);
  EXPECT_DOUBLE_EQ(C.YINC[2], 1.0 * 1.0 * 1.0 * 1.0 * 49.0);
  EXPECT_NEAR(C.TTLIM[1][2], 0.5 * M_PI - 0.001 + 2.0 * 2.0 * (0.01 / 3.0), 1e-12);  // the phase's own
}

// A refused profile ends the refresh at that reflection with status -1 and the message
// in MSGTXT; nothing after it is refreshed.
TEST_F(SplitProfiles, RefusedProfileStopsTheRefresh) {
  tm().controls().PC = 2.0;
  auto& A = tm().params().A;
  A[ix(22 + 8)] = 0.5;  // etaL0
  A[ix(22 + 9)] = 0.6;  // etaL1: etaL = 0.5 + 0.6 * 2-theta > 1 for both reflections
  auto& C = tm().reflcols();
  C.YINC[1] = C.YINC[2] = -2.0;
  C.FWHMSP[2] = -3.0;  // the set-up of reflection 2 would write it
  EXPECT_EQ(run(1), pattern::kRefreshRefused);
  EXPECT_EQ(C.FWHMSP[2], -3.0);
  EXPECT_EQ(shared::trimmed(tm().profile_status().MSGTXT),
            "An invalid Lorentzian fraction, eta, for a lower-angle side resulted from profile parameters for phase No. 1");
  EXPECT_EQ(C.YINC[1], -2.0);
  EXPECT_EQ(C.YINC[2], -2.0);
}

}  // namespace
