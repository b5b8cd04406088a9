// Per-cycle parameter lists: the user's lists with their line syntax and stops, and
// the automatic sequence for fixtures whose stage lists are computed by hand.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "control/cyclists.hpp"
#include "shared/insread.hpp"
#include "shared/controls.hpp"
#include "tests/control/constr_fixture.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using constr_test::Fresh;
using Lists = std::vector<std::vector<int>>;

Lists lists() {
  const auto& C = tm().cycle_lists();
  Lists r;
  for (int i = 1; i <= C.NCYCLS; ++i) {
    const auto ui = static_cast<std::size_t>(i);
    r.emplace_back(C.IPCYC[ui].begin() + 1, C.IPCYC[ui].begin() + 1 + C.NPCYC[ui]);
  }
  return r;
}

// ---- parnum ----

// SCALE (1), BKGR (2, 3), CELLA (4) refined; CON (5) constrained; ZERO (6) fixed.
void list_fixture() {
  constr_test::set_labels({{"SCALE", 1}, {"BKGR", 2}, {"CELLA", 1}, {"CON", 1}, {"ZERO", 1}});
  constr_test::set_codes({1, 2, 3, 4}, shared::kRefined);
  constr_test::set_codes({5}, shared::kConstrained);
}

struct ListRun : constr_test::ReaderRun {
  Lists lists;
};

ListRun run_lists(std::vector<std::string> records) {
  ListRun r{constr_test::run_reader(list_fixture, std::move(records),
                                    [] { control::parnum(tm(), tm().params(), tm().labels(), tm().cycle_lists()); }),
            {}};
  r.lists = lists();
  return r;
}

std::string repeated(const std::string& item, int count, const std::string& tail) {
  std::string s;
  for (int k = 0; k < count; ++k) s += (k ? " " : "") + item;
  return s + tail;
}

TEST(Parnum, ListsOfTheControlInput) {
  const struct {
    std::vector<std::string> records;
    Lists expected;
  } cases[] = {
      {{"}", "next"}, {}},
      {{"SCALE BKGR /", "SCALE BKGR CELLA /", "}", "next"}, {{1, 2}, {1, 2, 4}}},
      {{"SCALE BKGR", "  CELLA /", "}", "next"}, {{1, 2, 4}}},  // continued on the next line
      {{"1 2", "4 /", "}", "next"}, {{1, 2, 4}}},               // so is a line ending in one character
      {{"  1   BKGR,2/ 3 BKGR", "CELLA SCALE/", "}", "next"}, {{1, 3}, {4, 1}}},  // the rest after "/" is ignored
      {{"BKGR,1 BKGR,2 /", "0004 /", "}", "next"}, {{2, 3}, {4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.records.front());
    const ListRun r = run_lists(c.records);
    ASSERT_EQ(r.message, "");
    EXPECT_EQ(r.lists, c.expected);
    EXPECT_EQ(shared::trimmed(r.next), "next");  // positioned after the "}"
  }
}

// The heading, then every line but the closing "}" as read, 80 columns after 13 blanks.
TEST(Parnum, EchoInTheListing) {
  const ListRun r = run_lists({"SCALE BKGR /", "SCALE BKGR", "CELLA /", "}"});
  ASSERT_EQ(r.message, "");
  const std::string pad = std::string(13, ' ');
  EXPECT_EQ(r.listing, "\n\n           Lines to give variable parameters in iterative cycles\n" + pad +
                           shared::padded("SCALE BKGR /", 80) + "\n" + pad + shared::padded("SCALE BKGR", 80) + "\n" +
                           pad + shared::padded("CELLA /", 80) + "\n");
}

TEST(Parnum, Stops) {
  std::vector<std::string> fifty_one(51, "SCALE /");
  fifty_one.push_back("}");
  std::vector<std::string> too_long(10, repeated("1", 40, ""));
  too_long.push_back("1 /");
  too_long.push_back("}");
  const struct {
    std::vector<std::string> records;
    std::string message;
  } cases[] = {
      {{"SCALE /"}, "Missing '}' to indicate the end of reference numbers for variable parameters"},
      {{"SCALE BKGR"}, "Missing '}' to indicate the end of reference numbers for variable parameters"},
      {{"SCALE BKGR", "}"}, "Such a label has not been input: } (cycle list 1)"},  // "}" continuing a list is an item
      {fifty_one, "Refinable parameters in each cycle may be specified up to 50 cycles"},
      {too_long, "Refinable parameters in each cycle may be specified up to 400 parameters"},
      {{"SCALE /", "/ BKGR", "}"},
       "A list of variable parameters has '/' where a parameter reference is expected (cycle list 2)"},
      {{"SCALE", "/", "}"}, "A list of variable parameters has '/' where a parameter reference is expected (cycle list 1)"},
      {{"SCALE O1,x /", "}"}, "Such a label has not been input: O1 (cycle list 1)"},
      {{"7 /", "}"}, "Parameter number out of range: 7 (cycle list 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.records.front());
    EXPECT_EQ(run_lists(c.records).message, c.message);
  }
}

TEST(Parnum, FourHundredParametersFitInAList) {
  std::vector<std::string> records(9, repeated("1", 40, ""));
  records.push_back(repeated("1", 40, "/"));
  records.push_back("}");
  const ListRun r = run_lists(records);
  ASSERT_EQ(r.message, "");
  ASSERT_EQ(r.lists.size(), 1u);
  EXPECT_EQ(r.lists[0].size(), 400u);
}

// The 51st list is echoed before the stop.
TEST(Parnum, FiftyFirstListIsEchoedFirst) {
  std::vector<std::string> records(50, "SCALE /");
  records.push_back("BKGR /");
  const ListRun r = run_lists(records);
  EXPECT_NE(r.listing.find(std::string(13, ' ') + shared::padded("BKGR /", 80) + "\n\n\n           Refinable"),
            std::string::npos);
}

// A parameter that is not refined stops with the two lines of the check, the reference
// and its list below them, and no message line; a number above 999 fills the I3 field
// with asterisks.
TEST(Parnum, ParameterNotRefined) {
  const std::string end = "\n\n\n\n       *** End of job ***";
  {
    const ListRun r = run_lists({"SCALE CON /", "}"});
    EXPECT_NE(r.listing.find("\n\n           A constant or constrained parameter was regarded as a variable one.\n"
                             "           Parameter number:   5\n"
                             "           (reference CON in cycle list 1)" + end),
              std::string::npos)
        << r.listing;
  }
  {
    const ListRun r = run_lists({"SCALE /", "SCALE ZERO /", "}"});
    EXPECT_NE(r.listing.find("           Parameter number:   6\n           (reference ZERO in cycle list 2)" + end),
              std::string::npos);
  }
  {
    Fresh f;
    constr_test::set_labels({{"BIG", 1200}});
    constr_test::set_codes({1000}, shared::kConstrained);
    Fresh::input({"1000 /", "}"});
    EXPECT_TRUE(Fresh::stops([] { control::parnum(tm(), tm().params(), tm().labels(), tm().cycle_lists()); }));
    EXPECT_NE(f.out.str().find("           Parameter number: ***\n           (reference 1000 in cycle list 1)" + end),
              std::string::npos);
  }
}

TEST(Chkid, NumberOutOfRange) {
  for (int q : {0, 7}) {
    Fresh f;
    list_fixture();
    int counter = 3;
    EXPECT_TRUE(Fresh::stops([&] { control::chkid(tm(), q, tm().params().ID, tm().params().NPAR, counter); }));
    EXPECT_EQ(counter, 3);
    EXPECT_EQ(f.out.str().rfind("\n\n           Bad refinable parameter number: " + std::string(q ? "  7" : "  0") +
                                    "\n\n\n\n       *** End of job ***",
                                0),
              0u);
  }
  Fresh f;
  list_fixture();
  int counter = 3;
  control::chkid(tm(), 4, tm().params().ID, tm().params().NPAR, counter);
  EXPECT_EQ(counter, 4);
}

// ---- autseq ----

void set_controls(int nmode, int nprfn, int nasym, int nphase) {
  auto& c = tm().controls();
  c.NMODE = nmode;
  c.NPRFN = nprfn;
  c.NASYM = nasym;
  c.NPHASE = nphase;
}

// Two phases, NPRFN 1, one individual peak of 4 parameters (21..24). Phase 1 begins at
// 25 (offsets 0..23 to 48, one site 49..53), phase 2 at 54 (to 77, one site 78..82).
void two_phase_fixture() {
  set_controls(0, 1, 0, 2);
  auto& K = tm().param_index();
  K.NPPP = 1;
  K.NPPPAR = 4;
  K.KPHBEG[1] = 25;
  K.KPHEND[1] = 53;
  K.KPHBEG[2] = 54;
  K.KPHEND[2] = 82;
  tm().params().NPAR = 82;
  constr_test::set_codes({1,                   // peak shift t0: in no stage
                          9, 10, 11,           // b0 to b2
                          21, 23,              // peak FWHM and eta_L
                          25, 26, 27, 28, 30,  // phase 1: s, U, V, W, a0
                          34, 35,              // eta_L0, eta_L1
                          40,                  // p1
                          42,                  // a
                          50, 53,              // site x, B
                          54, 57, 65,          // phase 2: s, W, eta_H0
                          71, 73,              // a, c
                          79, 81},             // site x, z
                         shared::kRefined);
  constr_test::set_codes({70, 80}, shared::kConstrained);  // phase 2: p2, site y
}

TEST(Autseq, TwoPhasesStageByStage) {
  Fresh f;
  two_phase_fixture();
  control::autseq(tm(), tm().params(), tm().cycle_lists());
  const Lists expected = {
      {9, 10, 11, 25, 54},                 // 1 background, scale factors
      {26, 27, 28, 30, 57},                // 2 U V W a0 a1 a2
      {34, 65},                            // 3 eta_L0 eta_H0
      {35},                                // 4 eta_L1 eta_H1
      {26, 27, 28, 30, 34, 35, 57, 65},    // 5 all profile parameters
      {42, 71, 73},                        // 6 cells
      {25, 40, 54},                        // 7 p2 of phase 2 is constrained but not fixed: its scale
      {50, 53, 79, 81},                    // 8 structure, phase 1 then phase 2
      {21},                                // 9 peak FWHM, As
      {23},                                // 10 eta_L, eta_H
      {21, 23},                            // 11 the whole peak
  };
  EXPECT_EQ(lists(), expected);
  EXPECT_EQ(f.out.str(), "");
}

// Without refined shape dependence (stage 4 empty) stage 5 makes no list either; in
// simulation and in mode 6 the profile stages are skipped, and in simulation the
// individual-peak stages too.
TEST(Autseq, StagesThatMakeNoList) {
  {
    Fresh f;
    two_phase_fixture();
    constr_test::set_codes({35, 23}, shared::kFixed);
    control::autseq(tm(), tm().params(), tm().cycle_lists());
    EXPECT_EQ(lists(), (Lists{{9, 10, 11, 25, 54}, {26, 27, 28, 30, 57}, {34, 65}, {42, 71, 73}, {25, 40, 54},
                              {50, 53, 79, 81}, {21}}));
  }
  {
    Fresh f;
    two_phase_fixture();
    tm().controls().NMODE = 6;
    control::autseq(tm(), tm().params(), tm().cycle_lists());
    EXPECT_EQ(lists(), (Lists{{9, 10, 11, 25, 54}, {42, 71, 73}, {25, 40, 54}, {50, 53, 79, 81}, {21}, {23}, {21, 23}}));
  }
  {
    Fresh f;
    two_phase_fixture();
    tm().controls().NMODE = 1;
    control::autseq(tm(), tm().params(), tm().cycle_lists());
    EXPECT_EQ(lists(), (Lists{{9, 10, 11, 25, 54}, {42, 71, 73}, {25, 40, 54}, {50, 53, 79, 81}}));
  }
}

TEST(Autseq, OnlyTheBackgroundRefined) {
  Fresh f;
  two_phase_fixture();
  auto& P = tm().params();
  std::fill(P.ID.begin(), P.ID.end(), 0);
  constr_test::set_codes({9, 12}, shared::kRefined);
  control::autseq(tm(), P, tm().cycle_lists());
  EXPECT_EQ(lists(), (Lists{{9, 12}}));
  EXPECT_EQ(tm().cycle_lists().NCYCLS, 1);
}

// NPRFN 0 with the asymmetry parameter As (NASYM 1), nothing in stage 1: the first list
// is stage 2's.
TEST(Autseq, GaussianProfileWithAsymmetryParameter) {
  Fresh f;
  set_controls(0, 0, 1, 1);
  auto& K = tm().param_index();
  K.KPHBEG[1] = 21;
  K.KPHEND[1] = 44;
  tm().params().NPAR = 44;
  constr_test::set_codes({22, 26, 27, 29, 30}, shared::kRefined);  // U, X, Xe, Ye, As
  control::autseq(tm(), tm().params(), tm().cycle_lists());
  EXPECT_EQ(lists(), (Lists{{22, 26}, {27, 29}, {30}, {22, 30}}));
}

// NPRFN 2: two widths and As, then eta_L and eta_H, of each peak of 5 parameters.
TEST(Autseq, IndividualPeaksWithTwoWidths) {
  Fresh f;
  set_controls(0, 2, 0, 1);
  auto& K = tm().param_index();
  K.NPPP = 2;
  K.NPPPAR = 5;  // peaks 21..25 and 26..30
  K.KPHBEG[1] = 31;
  K.KPHEND[1] = 54;
  tm().params().NPAR = 54;
  constr_test::set_codes({22, 25, 28}, shared::kRefined);  // FWHM(Gauss) 1, eta_H 1, As 2
  control::autseq(tm(), tm().params(), tm().cycle_lists());
  EXPECT_EQ(lists(), (Lists{{22, 28}, {25}, {22, 25, 28}}));
}

}  // namespace
