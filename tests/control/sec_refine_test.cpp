/*
 * Checks how the refinement controls are read: a method record picks least squares or conjugate
 * directions, a second record holds the switches of that method, and some NAUTO values call for
 * more records. The method record has to be read first, since NLESQ decides which reader comes
 * next. RefineRun replaces the list and restraint readers of the shared job with recorders, so
 * that a test can compare the calls and their order as well as the stored values. The last test
 * puts the job's own readers back and follows the input through to the finished cycle lists.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/dispatch.hpp"
#include "control/sections.hpp"
#include "sections_fixture.hpp"
#include "shared/fortio/text.hpp"
#include "shared/vec1.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using shared::ix;

using sections_test::SectionRun;

// The refinement controls as the mode dispatch reads them, with the cycle-list and
// restraint readers recorded.
struct RefineRun {
  std::vector<std::string> calls;
  std::unique_ptr<SectionRun> run;
  RefineRun(std::vector<std::string> records, int nmode = 0) {
    run = std::make_unique<SectionRun>(
        std::move(records),
        [&] {
          tm().controls().NMODE = nmode;
          // A non-zero marker: StagesAndDefaults expects 0 afterwards, and as the recorders build
          // no lists, the 0 must come from reading the controls.
          tm().cycle_lists().NCYCLS = 9;
          auto& d = tm().drivers();
          // The recorders hold this, so the object must stay where it is; the unique_ptr member
          // and the declared destructor rule out copies and moves.
          d.parnum = [this](const control::Model&) { calls.push_back("parnum"); };
          d.autseq = [this](const control::Model&) { calls.push_back("autseq"); };
          d.inpcon = [this](const control::Model&) { calls.push_back("inpcon"); };
        },
        [] {
          control::read_method_controls(tm());
          if (tm().controls().NLESQ <= 1)
            control::read_lesq_controls(tm());
          else
            control::read_condir_controls(tm());
        });
  }
  // The shared job outlives this object; recorders left in it would call through a dangling this
  // in a later test.
  ~RefineRun() { control::reset_drivers(tm()); }
};

TEST(RefinementControls, Stops) {
  const struct {
    std::vector<std::string> recs;
    int nmode;
    const char* message;
    // Shows how far the reading got. A bad NC stops with no call when NAUTO is 0 but after parnum
    // when it is 1, so NC is tested after the lists have been read.
    std::vector<std::string> calls;
  } cases[] = {
      // The method is tested before NESD.
      {{"3 5"}, 0, "Bad NLESQ value", {}},
      {{"-1 0"}, 0, "Bad NLESQ value", {}},
      {{"0 2"}, 0, "Bad NESD value", {}},
      // Le Bail fitting cannot go on to conjugate directions: stopped before any list
      // or restraint is read.
      {{"0 0", "3 2 0.01 2 1 0 0"}, 4, "The Le Bail method should not be used when NAUTO = 3", {}},
      {{"1 1", "3 2 0.01 2 0 0 0"}, 5, "The Le Bail method should not be used when NAUTO = 3", {}},
      // NAUTO outside its codes, which was taken as 2 (above 3) or 0 (below 0): stopped
      // before any list is read.
      {{"0 0", "7 3 0.01 2 0 0 0"}, 0,
       "NAUTO = 7 is none of the stage codes: 0 none, 1 the user's per-cycle lists, 2 the automatic sequence, 3 the "
       "automatic sequence and then conjugate directions", {}},
      {{"0 0", "-2 3 0.01 2 0 0 0"}, 0,
       "NAUTO = -2 is none of the stage codes: 0 none, 1 the user's per-cycle lists, 2 the automatic sequence, 3 the "
       "automatic sequence and then conjugate directions", {}},
      {{"0 0", "0 2 0.01 2 2 0 0"}, 0, "NC must be 0 or 1", {}},
      {{"1 0", "1 2 0.01 2 -1 0 0"}, 0, "NC must be 0 or 1", {"parnum"}},
      {{"0 0", "3 2 0.01 2 3 0 0", "20 0.5 0.001"}, 0, "NC must be 0 or 1", {"autseq"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    RefineRun r(c.recs, c.nmode);
    EXPECT_EQ(r.run->message(), std::string(c.message));
    EXPECT_EQ(r.calls, c.calls);
    // Nothing of these records is echoed by the main program.
    EXPECT_EQ(r.run->before_stop(), "");
  }
}

TEST(RefinementControls, StagesAndDefaults) {
  const struct {
    const char* name;
    std::vector<std::string> recs;
    std::vector<std::string> calls;
    // MITER stays 5 unless a conjugate-direction record supplies it, 20 or 30 here. NCONS is 1 in
    // the rows where NC is 1, and 0 in the others.
    int miter, ncons;
  } cases[] = {
      {"no stages", {"0 1", "0 3 0.01 2 0 0 0"}, {}, 5, 0},
      {"user lists with restraints", {"0 0", "1 3 0.01 2 1 0.5 2"}, {"parnum", "inpcon"}, 5, 1},
      {"automatic sequence keeps MITER 5", {"1 0", "2 3 0.01 2 0 0 0"}, {"autseq"}, 5, 0},
      {"NAUTO 3 reads the conjugate-direction record", {"0 0", "3 3 0.01 2 0 0 0", "20 0.5 0.001"}, {"autseq"}, 20, 0},
      {"conjugate directions with restraints", {"2 0", "30 0.5 0.001 1 0.5"}, {"inpcon"}, 30, 1},
      // NC is not range-tested for conjugate directions: anything but 1 is no restraints.
      {"conjugate directions with NC 5", {"2 0", "30 0.5 0.001 5 0.5"}, {}, 30, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RefineRun r(c.recs);
    ASSERT_FALSE(r.run->message()) << r.run->listing();
    EXPECT_EQ(r.calls, c.calls);
    const auto& k = tm().controls();
    EXPECT_EQ(k.MITER, c.miter);
    EXPECT_EQ(k.NCONS, c.ncons);
    EXPECT_EQ(r.run->listing(), "");
  }
  // The least-squares record runs NAUTO, NCYCL, CONV, NCONV, NC, T, FINC. NCYCL, NCONV, T and FINC
  // get different numbers, so that two swapped fields would show up.
  RefineRun r({"0 1", "2 4 0.02 3 0 1.5 2.5"});
  const auto& k = tm().controls();
  EXPECT_EQ(tm().cycle_lists().NCYCLS, 0);
  EXPECT_EQ(k.NESD, 1);
  EXPECT_EQ(k.NCYCL, 4);
  EXPECT_EQ(k.NCYCLIN, 4);
  EXPECT_EQ(k.NLESQIN, 0);
  EXPECT_DOUBLE_EQ(k.CONV, 0.02);
  EXPECT_EQ(k.NCONV, 3);
  EXPECT_DOUBLE_EQ(k.T, 1.5);
  EXPECT_DOUBLE_EQ(k.FINC, 2.5);
}

}  // namespace

namespace {

// The per-cycle lists are read and built by this build's own readers, not stopped at a
// seam: two labels SCALE (1) and BKGR (9, 10), all three refined.
TEST(RefinementControls, CycleListsReachTheirReaders) {
  const auto prepare = [] {
    // The job's own readers must be in place before the records are read; with recorders there, no
    // list would be built.
    control::reset_drivers(tm());
    tm().controls().NPHASE = 0;
    auto& L = tm().labels();
    L = {};
    L.NLBL = 3;
    L.PLABEL[1] = shared::padded("SCALE", shared::kLenLbl);
    // NPLBL is the number of parameters under a label, and positions follow as running sums: SCALE
    // takes 1, GAP 2 to 8, BKGR 9 and 10. The counts 1 + 7 + 2 add up to NPAR.
    L.NPLBL[1] = 1;
    L.PLABEL[2] = shared::padded("GAP", shared::kLenLbl);
    L.NPLBL[2] = 7;
    L.PLABEL[3] = shared::padded("BKGR", shared::kLenLbl);
    L.NPLBL[3] = 2;
    auto& P = tm().params();
    P.NPAR = 10;
    for (int q : {1, 9, 10}) P.ID[ix(q)] = shared::kRefined;
    auto& K = tm().param_index();
    K.NBKG = 2;
  };
  const auto lesq = [] {
    control::read_method_controls(tm());
    control::read_lesq_controls(tm());
  };
  {
    // BKGR,2 means the second parameter of that label, position 10, so the first cycle holds 1 and
    // 10. Plain BKGR starts at 9, and the "}" line ends the lists. Cycles and their entries are
    // counted from 1.
    SectionRun r({"0 0", "1 3 0.01 2 0 0 0", "SCALE BKGR,2 /", "BKGR /", "}"}, prepare, lesq);
    ASSERT_FALSE(r.message()) << r.listing();
    const auto& C = tm().cycle_lists();
    ASSERT_EQ(C.NCYCLS, 2);
    EXPECT_EQ(C.NPCYC[1], 2);
    EXPECT_EQ(C.IPCYC[1][2], 10);
    EXPECT_EQ(C.IPCYC[2][1], 9);
    EXPECT_NE(r.listing().find("Lines to give variable parameters in iterative cycles"), std::string::npos);
  }
  {
    // No list is supplied here: the automatic sequence makes its own from the labels and the
    // refined flags. The two background parameters form the single cycle, and SCALE gets none of
    // its own.
    SectionRun r({"0 0", "2 3 0.01 2 0 0 0"}, prepare, lesq);
    ASSERT_FALSE(r.message()) << r.listing();
    const auto& C = tm().cycle_lists();
    ASSERT_EQ(C.NCYCLS, 1);  // the background
    EXPECT_EQ(C.NPCYC[1], 2);
    EXPECT_EQ(C.IPCYC[1][1], 9);
  }
}

}  // namespace
