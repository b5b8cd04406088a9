// The parameter-group index table and the count of individual-peak labels.
#include <gtest/gtest.h>

#include "tests/control/params_fixture.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using params_test::Fresh;

int count_peaks(std::vector<std::string> lines) {
  Fresh::input(std::move(lines));
  control::setnum(tm());
  EXPECT_EQ(tm().ins().position(), 0u) << "left rewound";
  return tm().param_index().NPPP;
}

TEST(Setnum, SetsTheIndexTable) {
  Fresh f;
  auto& K = tm().param_index();
  K = {};
  K.KQ0 = K.KBKG = K.KPH1 = K.KOVB = K.KSITE = -1;
  EXPECT_EQ(count_peaks({"title", "0 1 1", "SCALE 1.0 1", "ENDPARA"}), 0);
  EXPECT_EQ(K.KQ0, 5);
  EXPECT_EQ(K.KBKG, 9);
  EXPECT_EQ(K.NBKG, 12);
  EXPECT_EQ(K.KPH1, 21);
  EXPECT_EQ(K.KSCALE, 0);
  EXPECT_EQ(K.KPO1, 15);
  EXPECT_EQ(K.KPO2, 16);
  EXPECT_EQ(K.KCELL, (std::array<int, 7>{0, 17, 18, 19, 20, 21, 22}));
  EXPECT_EQ(K.KOVB, 23);
  EXPECT_EQ(K.KSITE, 24);
  EXPECT_EQ(K.NPPPAR, 0);
}

TEST(Setnum, CountsOneRunOfIndividualPeakLines) {
  Fresh f;
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    int nppp;
  };
  const std::vector<Case> cases = {
      {"three peaks", {"T", "BKGD 0 0", "PPP1_1.1.0 1 2", "PPP1_2.0.0 1 2", "  PPP2_1.-1.3 1 2", "SCALE 1 1"}, 3},
      {"continuation lines between them",
       {"PPP1_1.1.0 0.05 0.1", "-0.5 0.2 1111", "PPP1_2.0.0 0.05", ".5 11", "SCALE 1"},
       2},
      {"a letter ends the run", {"PPP1_1.1.0 0.05 1", "SCALE 1 1", "PPP1_2.0.0 0.05 1"}, 1},
      {"lines before the first are passed over", {"Anything at all", "PPP1_1.1.0 0.05 1", "ENDPARA"}, 1},
      // The decision is the label's alone: a label without a point before its indices
      // is not an individual peak, whatever values follow it.
      {"no point in the label", {"PPP1_110 0.05 0.5 1", "PPP1_1.1.0 0.05 1"}, 1},
      {"point too early", {"PPP1_.110 0.05 1"}, 0},
      {"no underscore", {"PPP1-1.1.0 0.05 1"}, 0},
      // The test looks at the label as it is kept (25 characters), as the site reader
      // and the parameter list do: a first point beyond them makes no individual peak.
      {"first point beyond the kept label", {"PPP1_123456789012345678901.1.0 0.05 1"}, 0},
      {"long label with its point inside", {"PPP1_1.1.01234567890123456789012 0.05 1"}, 1},
      // A stray NUL byte is no digit: it ends the run like any other character.
      {"NUL byte ends the run", {"PPP1_1.1.0 0.05 1", std::string("\0 1", 3), "PPP1_2.0.0 0.05 1"}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(count_peaks(c.lines), c.nppp) << c.name;
}

TEST(Setnum, ClearsTheFirstTenCycleLists) {
  Fresh f;
  auto& cl = tm().cycle_lists();
  cl.IPCYC[3][5] = 7;
  cl.IPCYC[10][400] = 8;
  cl.IPCYC[11][1] = 9;
  count_peaks({"ENDPARA"});
  EXPECT_EQ(cl.IPCYC[3][5], 0);
  EXPECT_EQ(cl.IPCYC[10][400], 0);
  EXPECT_EQ(cl.IPCYC[11][1], 9);
  tm().cycle_lists() = {};
}

TEST(PeakLabel, OneTestForEveryReader) {
  EXPECT_TRUE(shared::is_peak_label("PPP1_1.1.0"));
  EXPECT_TRUE(shared::is_peak_label(shared::padded("PPP2_10.-1.3", 25)));
  EXPECT_TRUE(shared::is_peak_label("PPP1_2.0"));
  EXPECT_FALSE(shared::is_peak_label("PPP1_110"));
  EXPECT_FALSE(shared::is_peak_label("PPP1_.1.1"));
  EXPECT_FALSE(shared::is_peak_label("PP1_1.1.0"));
  EXPECT_FALSE(shared::is_peak_label("ppp1_1.1.0"));
}

}  // namespace
