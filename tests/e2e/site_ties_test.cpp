// Ties of a special position written either way round. Rutile's O on 4f (x, x, 0) and
// zincite's O on 2b (1/3, 2/3, z), whose stored jobs refine x with y tied to it and
// beta11 with beta22 and beta12 tied to it: the same ties the other way round (x tied
// to a refined y; beta11 and beta12 tied to a refined beta22), by names or by places,
// keep the site as well and fit the same model, to the digit. A job that refines y with
// x left at code 0 stops, and its advice, applied as written, fits that model too; a
// constraint that keeps the position but moves x against y still stops, and so does one
// that moves a value given on the site off it (the site is judged at the values given).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "final_table.hpp"
#include "folders.hpp"
#include "listing_text.hpp"
#include "tests/e2e/run_in_folder.hpp"
#include "tests/support/read_file.hpp"

namespace {

namespace fs = std::filesystem;

struct TieForm {
  const char* name;
  const char* ins;   // the stored job
  const char* data;  // its intensity file
  std::vector<std::pair<std::string, std::string>> edits;
  std::string stop;  // "" when the job runs, else a part of its stop
  bool stored_fit = true;  // a job that runs fits the stored job's model
};

class SiteTies : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vornik_site_ties_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  e2e::FolderRun run(const std::string& ins, const std::string& data) const {
    std::ofstream(dir_ / "job.ins", std::ios::binary) << ins;
    fs::copy_file(data, dir_ / "job.int", fs::copy_options::overwrite_existing);
    return e2e::run_in_folder(dir_, e2e::kDatabases, "job.ins job.int");
  }

  // The refined model of `r` is that of the stored job `plain`: the final objective and
  // every value of the final table as printed (which of two tied values carries the
  // s.u. differs).
  static void expect_same_fit(const e2e::FolderRun& r, const e2e::FolderRun& plain) {
    ASSERT_EQ(r.status, 0) << r.err << e2e::tail_of(r.out);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(e2e::final_objective(r.out), e2e::final_objective(plain.out));
    const auto rows = e2e::final_table(r.out), want = e2e::final_table(plain.out);
    ASSERT_FALSE(want.empty());
    ASSERT_EQ(rows.size(), want.size());
    for (const auto& [i, row] : want) EXPECT_EQ(rows.at(i).first, row.first) << "parameter " << i;
  }

  fs::path dir_;
};

TEST_F(SiteTies, EitherWayRoundFitsTheStoredModelAndOnlyADirectionOffTheSiteStops) {
  const std::string rutile = "0120121100", zincite = "0001121200";
  const TieForm cases[] = {
      {"rutile: x tied to a refined y, by names", "rutile_rietveld.ins", "rutile_xray.int",
       {{rutile, "0210121100"}, {"A(O,3)=A(O,2)", "A(O,x)=A(O,y)"}}, ""},
      {"rutile: x tied to a refined y, by places", "rutile_rietveld.ins", "rutile_xray.int",
       {{rutile, "0210121100"}, {"A(O,3)=A(O,2)", "A(O,2)=A(O,3)"}}, ""},
      // Values given a little apart that the tie brings onto the site: the user's intent,
      // and the model of the stored job from the first evaluation on.
      {"rutile: y given apart from x and tied to it", "rutile_rietveld.ins", "rutile_xray.int",
       {{"O/O    1.0 0.3020 0.3020", "O/O    1.0 0.3020 0.2950"}}, ""},
      {"zincite: beta11 and beta12 tied to a refined beta22, by names", "zincite_neutron.ins", "zincite_neutron.int",
       {{zincite, "0001211200"},
        {"A(O,6)=A(O,5)", "A(O,beta11)=A(O,beta22)"},
        {"A(O,8)=0.5*A(O,5)", "A(O,beta12)=0.5*A(O,beta22)"}},
       ""},
      {"zincite: beta11 and beta12 tied to a refined beta22, by places", "zincite_neutron.ins", "zincite_neutron.int",
       {{zincite, "0001211200"}, {"A(O,6)=A(O,5)", "A(O,5)=A(O,6)"}, {"A(O,8)=0.5*A(O,5)", "A(O,8)=0.5*A(O,6)"}},
       ""},
      // x = 0.604 - y holds the O at (0.302, 0.302, 0), but a step moves x against y.
      {"rutile: x tied to y against it", "rutile_rietveld.ins", "rutile_xray.int",
       {{rutile, "0210121100"}, {"A(O,3)=A(O,2)", "A(O,x)=0.604-A(O,y)"}},
       "The site O/O of phase 1 lies on a special position, which ties its coordinate x to y, yet the constraint of "
       "x moves it apart from y (parameter 51, code 2; label O/O, line 35 of the control input job.ins): refined "
       "apart they give a model that is neither the site nor a general position; write A(O,x)=A(O,y) under "
       "Constraints in place of the one it has"},
      // The site is judged at the values given: a constraint that moves one of them off
      // the special position they lie on stops, whichever value it sets.
      {"rutile: y set to half of x", "rutile_rietveld.ins", "rutile_xray.int",
       {{"A(O,3)=A(O,2)", "A(O,3)=0.5*A(O,2)"}},
       "The site O/O of phase 1 is given at (0.302, 0.302, 0), a special position with 4 positions in the cell, yet "
       "the constraint of its coordinate y (parameter 52, code 2; line 39 of the control input job.ins: "
       "A(O,3)=0.5*A(O,2)) sets y to 0.151, where the site has 8 (label O/O, line 35 of the control input job.ins): "
       "a constraint that moves it off the position given would change its multiplicity unseen; if the position the "
       "constraints set is meant, give the site those values on its line. The site O/O of "
       "phase 1 lies on a special position, which ties its coordinate y to x, yet the constraint of y moves it apart "
       "from x (parameter 52, code 2; label O/O, line 35 of the control input job.ins): refined apart they give a "
       "model that is neither the site nor a general position; write A(O,y)=A(O,x) under Constraints in place of the "
       "one it has"},
      {"rutile: x set to half of y", "rutile_rietveld.ins", "rutile_xray.int",
       {{rutile, "0210121100"}, {"A(O,3)=A(O,2)", "A(O,2)=0.5*A(O,3)"}},
       "The site O/O of phase 1 is given at (0.302, 0.302, 0), a special position with 4 positions in the cell, yet "
       "the constraint of its coordinate x (parameter 51, code 2; line 39 of the control input job.ins: "
       "A(O,2)=0.5*A(O,3)) sets x to 0.151, where the site has 8 (label O/O, line 35 of the control input job.ins): "
       "a constraint that moves it off the position given would change its multiplicity unseen; if the position the "
       "constraints set is meant, give the site those values on its line. The site O/O of "
       "phase 1 lies on a special position, which ties its coordinate x to y, yet the constraint of x moves it apart "
       "from y (parameter 51, code 2; label O/O, line 35 of the control input job.ins): refined apart they give a "
       "model that is neither the site nor a general position; write A(O,x)=A(O,y) under Constraints in place of the "
       "one it has"},
      // A constant alone moves the site too: no tie of the site's own is broken, so the
      // stop says what keeps it.
      {"rutile: y set to x plus a constant", "rutile_rietveld.ins", "rutile_xray.int",
       {{"A(O,3)=A(O,2)", "A(O,3)=A(O,2)+0.1"}},
       "The site O/O of phase 1 is given at (0.302, 0.302, 0), a special position with 4 positions in the cell, yet "
       "the constraint of its coordinate y (parameter 52, code 2; line 39 of the control input job.ins: "
       "A(O,3)=A(O,2)+0.1) sets y to 0.402, where the site has 8 (label O/O, line 35 of the control input job.ins): "
       "a constraint that moves it off the position given would change its multiplicity unseen; if the position the "
       "constraints set is meant, give the site those values on its line, else write constraints that keep the "
       "values given"},
      // Mg2 on the mirror (x, 1/4, z) of Pnma.
      {"forsterite: y of Mg2 set to half of x", "forsterite_rietveld.ins", "forsterite_xray.int",
       {{"0.9890 0.35  01011", "0.9890 0.35  01211"}, {"Constraints {\n", "Constraints {\nA(Mg2,y)=0.5*A(Mg2,x)\n"}},
       "The site Mg2/Mg of phase 1 is given at (0.279, 0.25, 0.989), a special position with 4 positions in the "
       "cell, yet the constraint of its coordinate y (parameter 52, code 2; line 42 of the control input job.ins: "
       "A(Mg2,y)=0.5*A(Mg2,x)) sets y to 0.1395, where the site has 8 (label Mg2/Mg, line 34 of the control input "
       "job.ins): a constraint that moves it off the position given would change its multiplicity unseen; if the "
       "position the constraints set is meant, give the site those values on its line. The site Mg2/Mg of phase 1 "
       "lies on a special position, which holds its coordinate y at 0.25, yet the constraint of y moves it "
       "(parameter 52, code 2; label Mg2/Mg, line 34 of the control input job.ins): the pattern cannot move "
       "it, and an s.u. given to it would mean nothing; remove its constraint and give it code 0"},
      // Kept at its value, y still moves with x in the refinement.
      {"forsterite: y of Mg2 set to x less the difference", "forsterite_rietveld.ins", "forsterite_xray.int",
       {{"0.9890 0.35  01011", "0.9890 0.35  01211"}, {"Constraints {\n", "Constraints {\nA(Mg2,y)=A(Mg2,x)-0.029\n"}},
       "The site Mg2/Mg of phase 1 lies on a special position, which holds its coordinate y at 0.25, yet the "
       "constraint of y moves it (parameter 52, code 2; label Mg2/Mg, line 34 of the control input job.ins): the "
       "pattern cannot move it, and an s.u. given to it would mean nothing; remove its constraint and give it code "
       "0"},
      // A general position stays one wherever a constraint moves it: the same count of
      // positions at the values given and at those set, and the job runs.
      {"forsterite: y of O3 set off its value within its general position", "forsterite_rietveld.ins",
       "forsterite_xray.int",
       {{"0.0100 0.0 0.0 0.0  0111111111", "0.0100 0.0 0.0 0.0  0121111111"},
        {"Constraints {\n", "Constraints {\nA(O3,y)=A(O3,x)-0.1\n"}},
       "", false},
      {"zincite: beta12 tied to beta22 without the half", "zincite_neutron.ins", "zincite_neutron.int",
       {{zincite, "0001211200"},
        {"A(O,6)=A(O,5)", "A(O,beta11)=A(O,beta22)"},
        {"A(O,8)=0.5*A(O,5)", "A(O,beta12)=A(O,beta22)"}},
       "The site O/O of phase 1 lies on a special position, which ties its displacement parameter beta12 to beta22, "
       "yet the constraint of beta12 moves it apart from beta22 (parameter 57, code 2; label O/O, line 32 of the "
       "control input job.ins): refined apart they give the site a displacement tensor its symmetry does not allow; "
       "write A(O,beta12)=0.5*A(O,beta22) under Constraints in place of the one it has"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string stored = test_support::read_file(e2e::kRefineDir + c.ins);
    std::string ins = stored;
    for (const auto& [from, to] : c.edits) ins = e2e::edited(ins, from, to);
    const auto r = run(ins, e2e::kRefineDir + c.data);
    if (c.stop.empty() && !c.stored_fit) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err.find("VORNIK: Refinement converged"), 0U) << r.err;
    } else if (c.stop.empty()) {
      expect_same_fit(r, run(stored, e2e::kRefineDir + c.data));
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "VORNIK: " + c.stop + "\n");
    }
  }
}

// y refined with x at code 0: tying y to x, as the advice for a refined x reads, would
// leave the O unrefined. The stop asks instead for x tied to y, which keeps y refined,
// and the job with that constraint and code fits the stored job's model.
TEST_F(SiteTies, TheAdviceForAValueRefinedAloneKeepsItRefined) {
  const std::string stored = test_support::read_file(e2e::kRefineDir + "rutile_rietveld.ins");
  const std::string data = e2e::kRefineDir + "rutile_xray.int";
  const std::string alone = e2e::edited(e2e::edited(stored, "0120121100", "0010121100"), "A(O,3)=A(O,2)\n", "");
  const auto stop = run(alone, data);
  ASSERT_EQ(stop.status, 1);
  EXPECT_EQ(stop.err,
            "VORNIK: The site O/O of phase 1 lies on a special position, which ties its coordinate x to y, yet y is "
            "refined and x is not tied to it (parameter 51, code 0; label O/O, line 35 of the control input job.ins): "
            "refined apart they give a model that is neither the site nor a general position; write A(O,x)=A(O,y) "
            "under Constraints and give x code 2, or give y code 0\n");
  // The constraint as the stop writes it, and x's code 2.
  const auto at = stop.err.find("write ") + 6;
  const std::string constraint = stop.err.substr(at, stop.err.find(' ', at) - at);
  std::string advised = e2e::edited(alone, "0010121100", "0210121100");
  advised = e2e::edited(advised, "Constraints {\n", "Constraints {\n" + constraint + "\n");
  expect_same_fit(run(advised, data), run(stored, data));
}

}  // namespace
