// The reflection list against hand-computed rows (expected texts written by gfortran from
// the hand-computed values: tests/output/data/rlist_golden.f90).
#include "tests/support/read_file.hpp"
#include "output/rflctn.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "crystal/sites.hpp"
#include "output/model.hpp"
#include "pattern/reflcols.hpp"
#include "shared/controls.hpp"
#include "shared/fortio/format.hpp"
#include "shared/model.hpp"
#include "shared/radiation.hpp"
#include "shared/reflections.hpp"
#include "shared/vec1.hpp"
#include "tests/output/program_degree.hpp"
#include "tests/support/lines_of.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using output_test::kDeg;

using shared::ix;

using test_support::read_file;

using test_support::lines_of;

struct ReflEntry {
  int phase, h, k, l, ka1ref;
  double mult, twoth_deg, d, yinc, iobs, ical;
  int irstat;
  double pof, fwhm_deg, fcr, fci, fmr, fmi, qsq;
};

// Six entries of two phases (phase 2 magnetic) in table order, sorted by 2-theta as
// 3, 1, 2, 4, 5, 6: a K-alpha2 copy (entry 2, R12 = 0.5), a Bijvoet mate with the
// halved multiplicity 1.5 (entry 3), an amplitude too wide for F10.4 (entry 4), and
// every intensity status 0 to 4.
const ReflEntry kTable[] = {
    {1, 1, 1, 1, 0, 8.0, 30.0, 2.97645, 500, 400, 410, 0, 1.0, 0.1, 3, 4, 0, 0, 0},
    {1, 1, 1, 1, 1, 4.0, 30.08, 2.97645, 250, 200, 205, 4, 1.0, 0.1, 3, 4, 0, 0, 0},
    {2, 0, 0, -1, 0, 1.5, 20.0, 4.43, 40, 10, 12, 2, 0.95, 0.08, 2, 0, 1, 0, 1},
    {1, 2, 0, 0, 0, 6.0, 34.5, 2.59766, 1000, 1000, 1500, 0, 1.1, 0.12, 123456.0, 0, 0, 0, 0},
    {1, 2, 2, 0, 0, 12.0, 50.0, 1.8226, 300, 300, 280, 1, 1.0, 0.15, 1, 0, 0, 0, 0},
    {2, 3, 1, 1, 0, 24.0, 60.0, 1.5443, 100, -5, 50, 3, 1.0, 0.2, 1.5, 2.0, 0.5, 0.5, 0.64},
};

class Rflctn : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& R = tm().reflections();
    auto& C = tm().reflcols();
    int k = 0;
    for (const ReflEntry& e : kTable) {
      const auto uk = ix(++k);
      R.IPHASE[uk] = e.phase;
      R.IH[uk] = e.h;
      R.IK[uk] = e.k;
      R.IL[uk] = e.l;
      R.KA1REF[uk] = e.ka1ref;
      R.MULT[uk] = e.mult;
      R.TWOTH[uk] = e.twoth_deg / kDeg;
      R.DSPAC[uk] = e.d;
      C.YINC[uk] = e.yinc;
      C.IOBS[uk] = e.iobs;
      C.ICAL[uk] = e.ical;
      C.IRSTAT[uk] = e.irstat;
      C.POF[uk] = e.pof;
      C.FWHM[uk] = e.fwhm_deg / kDeg;
      C.FWHMSP[uk] = 2.0 * e.fwhm_deg / kDeg;  // tells the two width columns apart
      C.FCR[uk] = e.fcr;
      C.FCI[uk] = e.fci;
      C.FMR[uk] = e.fmr;
      C.FMI[uk] = e.fmi;
      C.QSQ[uk] = e.qsq;
    }
    R.NREFL = k;
    const int order[] = {3, 1, 2, 4, 5, 6};
    for (int n = 1; n <= k; ++n) R.IORDER[ix(n)] = order[n - 1];
    tm().sites().MAGPH[2] = 1;
    tm().radiation().R12 = 0.5;
    tm().controls().NPAT = 2;
    tm().set_listing(&out_);
  }
  void TearDown() override { tm().set_listing(nullptr); }
  // The rows of the list (after the empty line and the heading).
  std::vector<std::string> rows() const {
    auto all = lines_of(out_.str());
    return {all.begin() + 2, all.end()};
  }
  std::ostringstream out_;
};

TEST_F(Rflctn, AfterRefinementMatchesHandComputedRows) {
  output::rflctn(tm(), 1);
  EXPECT_EQ(out_.str(), read_file(VORNIK_TEST_DIR "/output/data/rlist_rflctn_flag1.txt"));
}

TEST_F(Rflctn, BeforeRefinementMatchesHandComputedRows) {
  output::rflctn(tm(), 0);
  EXPECT_EQ(out_.str(), read_file(VORNIK_TEST_DIR "/output/data/rlist_rflctn_flag0.txt"));
}

// Columns 85-94 |F(nucl)| and 95-104 |F(magn)| of the rows of entry 1 (phase 1) and
// entry 3 (phase 2, magnetic), rows 2 and 1 of the list.
TEST_F(Rflctn, AmplitudeColumnsFollowTheMode) {
  struct Case {
    int nmode;
    const char* nucl1;
    const char* nucl2;
    const char* magn2;
  };
  const char* none = "      -   ";
  const Case cases[] = {
      {0, "    5.0000", "    2.0000", "    2.6956"}, {1, "    5.0000", "    2.0000", "    2.6956"},
      {2, "    5.0000", "    2.0000", none},         {3, "    5.0000", "    2.0000", none},
      {4, none, "    2.0000", none},                 {5, "    5.0000", "    2.0000", none},
      {6, none, none, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("NMODE " + std::to_string(c.nmode));
    tm().controls().NMODE = c.nmode;
    out_.str("");
    output::rflctn(tm(), 1);
    const auto r = rows();
    ASSERT_EQ(r.size(), 6u);
    EXPECT_EQ(r[1].substr(84, 10), c.nucl1);
    EXPECT_EQ(r[1].substr(94, 10), none);  // phase 1 is not magnetic
    EXPECT_EQ(r[0].substr(84, 10), c.nucl2);
    EXPECT_EQ(r[0].substr(94, 10), c.magn2);
  }
}

TEST_F(Rflctn, WidthColumnsFollowTheProfileFunctionAndSimulation) {
  // NPRFN 1 to 3 take the split-profile width (twice the TCH width in this table).
  tm().controls().NPRFN = 2;
  output::rflctn(tm(), 0);
  auto r = rows();
  EXPECT_EQ(r[1].substr(103, 9), "   0.2000");              // FWHM, entry 1
  EXPECT_EQ(r[1].substr(117, 10), "   0.00651");            // 2 x 0.0032568
  // A simulation with NPAT 0 has no profiles: "-" and 0.00000 on every row.
  tm().controls().NPRFN = 0;
  tm().controls().NPAT = 0;
  tm().controls().NMODE = 1;
  out_.str("");
  output::rflctn(tm(), 0);
  r = rows();
  ASSERT_EQ(r.size(), 6u);
  for (const auto& row : r) {
    EXPECT_EQ(row.substr(103, 9), "     -   ");
    EXPECT_EQ(row.substr(117), "   0.00000");
  }
  // With a plot file the simulation lists its widths.
  tm().controls().NPAT = 2;
  out_.str("");
  output::rflctn(tm(), 0);
  EXPECT_EQ(rows()[1].substr(103, 9), "   0.1000");
}

// Nothing positive to take the scale from: the values are listed unscaled rather than
// divided by zero.
TEST_F(Rflctn, WithoutPositiveReferenceIntensitiesListsUnscaledValues) {
  auto& C = tm().reflcols();
  for (int k = 1; k <= 6; ++k) C.IOBS[ix(k)] = k == 2 ? -3.0 : 0.0;
  output::rflctn(tm(), 1);
  const auto r = rows();
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(r[1].substr(66, 18), "        0      410");   // entry 1: IOBS 0, ICAL 410
  EXPECT_EQ(r[2].substr(66, 18), "  G    -3      205");   // entry 2: grouped, IOBS -3
}

// A grouped reflection's "G" keeps a blank before its number: one that fills the six
// columns (the strongest reflection is 100000) widens the field instead of reading
// "G100000"; one that fits keeps its columns.
TEST_F(Rflctn, AGroupedIntensityThatFillsItsFieldStaysAWordOfItsOwn) {
  auto& C = tm().reflcols();
  struct Case {
    double iobs;
    const char* text;
  };
  for (const Case c : {Case{99999.0, "  G 99999      410"}, Case{100000.0, "  G 100000      410"},
                       Case{-9999.0, "  G -9999      410"}, Case{-99999.0, "  G -99999      410"}}) {
    for (int k = 1; k <= 6; ++k) C.IOBS[ix(k)] = 0.0;
    C.IOBS[2] = 100000.0;  // the strongest: the scale is 1
    C.IOBS[1] = c.iobs;
    C.IRSTAT[1] = 4;
    out_.str("");
    output::rflctn(tm(), 1);
    const auto r = rows();
    ASSERT_EQ(r.size(), 6u);
    EXPECT_EQ(r[1].substr(66, std::string(c.text).size()), c.text) << c.iobs << "\n" << r[1];
  }
}

// A calculated intensity far above the scale of the observed ones fills its field with
// asterisks (the conversion to an integer must not overflow on the way).
TEST_F(Rflctn, IntensityTooWideForItsFieldPrintsAsterisks) {
  tm().reflcols().ICAL[1] = 1.0e30;
  tm().reflcols().ICAL[4] = std::numeric_limits<double>::quiet_NaN();
  output::rflctn(tm(), 1);
  const auto r = rows();
  EXPECT_EQ(r[1].substr(75, 9), "*********");
  EXPECT_EQ(r[3].substr(75, 9), "*********");
}

TEST(RflctnNint, RoundsHalvesAwayFromZeroAndSaturates) {
  struct Case {
    double x;
    long long n;
  };
  const Case cases[] = {{1.5, 2}, {-1.5, -2}, {2.5, 3}, {0.49999, 0}, {-0.5, -1}, {99999.5, 100000}, {0.0, 0}};
  for (const Case& c : cases) EXPECT_EQ(output::nint_field(c.x), c.n) << c.x;
  EXPECT_EQ(output::nint_field(1e300), std::numeric_limits<long long>::max());
  EXPECT_EQ(output::nint_field(-1e300), std::numeric_limits<long long>::min());
  EXPECT_EQ(fortio::format("(I9)", output::nint_field(std::nan(""))), "*********\n");
}

}  // namespace
