// The pattern file for plotting after a refinement, on a two-phase fixture of 13 points
// with a gap that starts a new run, a gap before the last point that does not, and two
// overlapping excluded regions between points 4 and 5. The layouts 2, 4 and 5 are
// compared with files reviewed by hand (tests/output/data/out20_*.txt); layout 3 reads
// grid files written by tools/output/gen_grid_fixtures.py.
#include "output/out20.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "output/model.hpp"
#include "output/plotfile.hpp"
#include "pattern/reflcols.hpp"
#include "pattern/rfactr.hpp"
#include "shared/controls.hpp"
#include "shared/files.hpp"
#include "shared/fortio/format.hpp"
#include "shared/fortio/records.hpp"
#include "shared/job_arrays.hpp"
#include "shared/jobend.hpp"
#include "shared/model.hpp"
#include "shared/params.hpp"
#include "shared/pattern_data.hpp"
#include "shared/phases.hpp"
#include "shared/platform.hpp"
#include "shared/reflections.hpp"
#include "shared/vec1.hpp"
#include "tests/output/program_degree.hpp"
#include "tests/support/read_file.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

namespace fs = std::filesystem;
using output_test::kDeg;

using shared::ix;

std::string data(const std::string& name) { return std::string(VORNIK_TEST_DIR "/output/data/") + name; }

class Out20 : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir_ = fs::path(::testing::TempDir()) / ("out20_" + test);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    plot_ = (dir_ / "plot.dat").string();
    tm().set_command_line({"job.ins", "", "", plot_});
    tm().set_listing(&listing_);

    auto& c = tm().controls();
    c.NPHASE = 2;
    tm().params().hold(100);  // parameter slots the tests fill by hand
    tm().phases()[1].PHNAME = "Periclase";
    tm().phases()[2].PHNAME = "Corundum";

    // 2-theta 10.0 .. 10.6, a gap, 11.4 .. 12.8 and, after a second gap, 14.0 degrees.
    const double tt[] = {10.0, 10.2, 10.4, 10.6, 11.4, 11.6, 11.8, 12.0, 12.2, 12.4, 12.6, 12.8, 14.0};
    npts_ = 13;
    x_.assign(ix(npts_ + 1), 0.0);
    yo_ = yc_ = x_;
    auto& pd = tm().pattern_data();
    for (auto* v : {&pd.WEIGHT, &pd.BKG, &pd.BKGX}) v->hold(npts_, 0.0);
    for (int i = 1; i <= npts_; ++i) {
      x_[ix(i)] = tt[i - 1] * 0.01745329;  // as the intensity reader converts
      yo_[ix(i)] = 100.0 * i + 0.5;  // NINT goes away from zero
      yc_[ix(i)] = 100.0 * i - 20.5;
      pd.BKG[ix(i)] = 10.5 + i;
    }
    pd.NEXREG = 2;
    pd.EXREG[1] = {10.7, 11.3};
    pd.EXREG[2] = {10.9, 11.1};
    auto& o = pd.PLTOPT;
    o[1] = 400;
    o[2] = 300;
    o[4] = 100;  // SetAxis left needs both limits
    o[5] = 1;
    o[6] = 0;
    o[7] = -50;
    o[8] = 3;
    o[9] = 12;
    o[10] = 14;
    o[11] = 20;
    o[12] = 40;

    // Table order: (1,1,1) of phase 1, (0,1,2) of phase 2, (2,0,0) of phase 1, then two
    // of phase 2, the first of them an individual peak.
    struct Entry {
      int phase, h, k, l, ipk;
      double twoth, d, shift;
    };
    const Entry table[] = {{1, 1, 1, 1, 0, 10.3, 8.5874, 0.01},
                           {2, 0, 1, 2, 0, 10.5, 8.4241, -0.02},
                           {1, 2, 0, 0, 0, 11.9, 7.4362, 0.0},
                           {2, 1, 0, 4, 1, 12.1, 7.3136, 0.03},
                           {2, 1, 1, 0, 0, 12.5, 7.0805, 0.0}};
    auto& R = tm().reflections();
    auto& C = tm().reflcols();
    int k = 0;
    for (const Entry& e : table) {
      ++k;
      R.hold(k);
      C.hold(k);
      R.IPHASE[ix(k)] = e.phase;
      R.IH[ix(k)] = e.h;
      R.IK[ix(k)] = e.k;
      R.IL[ix(k)] = e.l;
      R.IPK[ix(k)] = e.ipk;
      R.TWOTH[ix(k)] = e.twoth / kDeg;
      R.DSPAC[ix(k)] = e.d;
      C.PSHIFT0[ix(k)] = e.shift / kDeg;
    }
    R.NREFL = nrefl_ = k;
  }
  void TearDown() override {
    tm().set_listing(nullptr);
    tm().set_command_line({});
    fs::current_path(cwd_);
    fs::remove_all(dir_);
  }

  std::string run(int npat, int exclsw = 1) {
    tm().controls().NPAT = npat;
    output::out20(tm(), pattern::MeasuredView{x_, yo_, yc_, npts_, npts_}, 0.2 / kDeg, nrefl_, "MgO + Al2O3, synthetic",
                  tm().params().A, exclsw);
    return test_support::read_file(plot_);
  }
  // The head the final reliability-factor report begins layout 5 with, in the file it
  // leaves open.
  void igor_head() {
    tm().plot_file() = shared::open_text_output(tm(), 4);
    tm().plot_text().emplace().put("IGOR\n");
  }
  bool stopped_with(int npat, const std::string& message) {
    try {
      run(npat);
    } catch (const shared::JobStop& stop) {
    (void)shared::finish_stop(tm(), stop);
      return listing_.str().find(message) != std::string::npos;
    }
    return false;
  }

  fs::path cwd_ = fs::current_path();
  fs::path dir_;
  std::string plot_;
  std::ostringstream listing_;
  int npts_ = 0, nrefl_ = 0;
  std::vector<double> x_, yo_, yc_;
};

TEST_F(Out20, LayoutsMatchReviewedFiles) {
  EXPECT_EQ(run(2), test_support::read_file(data("out20_npat2.txt")));
  EXPECT_EQ(run(4), test_support::read_file(data("out20_npat4.txt")));
  igor_head();
  EXPECT_EQ(run(5), test_support::read_file(data("out20_npat5.txt")));
  EXPECT_EQ(tm().plot_file(), nullptr);  // the file is closed
  EXPECT_FALSE(tm().plot_text().has_value());
}

TEST_F(Out20, InvalidLayoutStopsBeforeWriting) {
  std::ofstream(plot_) << "old\n";
  EXPECT_TRUE(stopped_with(6, "An invalid NPAT value"));
  EXPECT_TRUE(stopped_with(1, "An invalid NPAT value"));
  EXPECT_EQ(test_support::read_file(plot_), "old\n");
}

// More than 100 wide gaps give 101 runs, the last one running to the end across the
// remaining gaps.
TEST_F(Out20, Layout2StopsSplittingAfterOneHundredBreaks) {
  npts_ = 120;
  x_.assign(ix(npts_ + 1), 0.0);
  yo_ = yc_ = x_;
  tm().pattern_data().BKG.hold(npts_, 0.0);
  for (int i = 1; i <= npts_; ++i) x_[ix(i)] = (10.0 + 1.0 * i) * 0.01745329;  // every step a gap
  std::istringstream lines(run(2));
  std::string line;
  std::getline(lines, line);
  std::getline(lines, line);
  EXPECT_EQ(line.substr(0, 6), "   101");
  // Runs 1 to 100 hold one point each; run 101 the 20 points from 101 on.
  for (int r = 1; r <= 100; ++r) {
    std::getline(lines, line);
    ASSERT_EQ(line.substr(0, 5), "    1") << r;
    std::getline(lines, line);
  }
  std::getline(lines, line);
  EXPECT_EQ(line, "   20   111.000");
}

// Phase numbers are one column wide in layout 2: ten phases or more are refused with a
// message instead of a list of asterisks.
TEST_F(Out20, Layout2RefusesPhaseNumbersOfTwoDigits) {
  tm().controls().NPHASE = 10;
  EXPECT_TRUE(stopped_with(2, "NPAT = 2 writes each phase number in one column: it serves at most 9 phases, not 10"));
}

// Every phase has its columns in layout 4, the ninth and later ones too; in layout 5
// wave names keep both digits of phases 10 to 16.
TEST_F(Out20, PhasesBeyondEightOrNineHaveTheirOwnColumnsAndWaves) {
  tm().controls().NPHASE = 10;
  auto& R = tm().reflections();
  R.IPHASE[5] = 10;
  std::istringstream lines(run(4));
  std::string first;
  std::getline(lines, first);
  ASSERT_EQ(first.size(), ix(36 * 10 + 46));
  EXPECT_EQ(first.substr(36 * 10 + 10), "   1   1   0  12.500  12.500  7.0805");
  igor_head();
  const std::string s = run(5);
  EXPECT_NE(s.find("\nWAVES/O xphase_10, x0phase_10, yphase_10, d_10\nBEGIN\n 12.500  12.500 0  7.0805\nEND\n"),
            std::string::npos);
  EXPECT_NE(s.find("\nX AppendToGraph yppp_10 vs xppp_10\n"), std::string::npos);
  EXPECT_NE(s.find("X ModifyGraph offset(yphase_10)={0,      0},mode(yphase_10)=3,"), std::string::npos);
  EXPECT_EQ(s.find('*'), std::string::npos);
}

// The difference wave: weighted by 1/yobs when WEIGHT(1) is 0, by the weights given
// otherwise; 0 where the weight is not positive or yobs is 0, and for an unknown kind.
TEST_F(Out20, Layout5DifferenceKinds) {
  auto value_at = [&](int kind, int point) {
    tm().pattern_data().PLTOPT[6] = kind;
    igor_head();
    std::istringstream lines(run(5, 0));
    std::string line;
    for (int i = 0; i < 3 + point; ++i) std::getline(lines, line);  // IGOR, WAVES, BEGIN
    return std::stod(line.substr(36, 12));
  };
  // Point 1: yobs 100.5, ycalc 79.5.
  EXPECT_DOUBLE_EQ(value_at(0, 1), 21.0);
  EXPECT_NEAR(value_at(1, 1), 21.0 / std::sqrt(100.5), 1e-5);
  EXPECT_NEAR(value_at(2, 1), 21.0 / 100.5 / std::sqrt(100.5), 1e-7);
  EXPECT_EQ(value_at(3, 1), 0.0);
  auto& pd = tm().pattern_data();
  pd.WEIGHT[1] = 4.0;
  pd.WEIGHT[2] = -1.0;
  EXPECT_DOUBLE_EQ(value_at(1, 1), 42.0);
  EXPECT_EQ(value_at(1, 2), 0.0);
  yo_[3] = 0.0;
  pd.WEIGHT[3] = 1.0;
  EXPECT_EQ(value_at(2, 3), 0.0);
}

TEST_F(Out20, Layout5WithoutRegionsOrLimitsAndWithMarkerCurves) {
  auto& o = tm().pattern_data().PLTOPT;
  o[3] = -10;
  o[4] = 1000;
  o[27] = 1;
  igor_head();
  const std::string s = run(5, 0);
  EXPECT_EQ(s.find("NaN"), std::string::npos);
  EXPECT_NE(s.find("\nX SetAxis left     -10,    1000\n"), std::string::npos) << s;
  EXPECT_NE(s.find("\nX AppendToGraph yrefl vs xrefl\nX ModifyGraph rgb(yrefl)=(64000,0,64000)\nX Label left"),
            std::string::npos);
}

// Without the head of the reliability-factor report the file starts with its own.
TEST_F(Out20, Layout5WithoutHeadWritesItsOwn) {
  std::ofstream(plot_) << "old\n";
  EXPECT_EQ(run(5).substr(0, 45), "IGOR\nWAVES/O twoth, yobs, ycal, delta, bg\nBEG");
}

// Layout 3 resamples the measured pattern onto the grid of fort.7 into arrays of its
// own: grid points below the first measured point are left out, the first one beyond
// the last ends it, and the calculated values (here the linear background b0 + b1 X of
// the point's abscissa on [-1, 1]) are those of the grid's 2-theta. The job's arrays
// and per-point tables stay as they were.
TEST_F(Out20, Layout3ResamplesOntoTheGridLeavingThePatternAlone) {
  auto& P = tm().params();
  const int kb = tm().param_index().KBKG;
  P.NBGUSE = 1;
  P.A[ix(kb)] = 1000.0;
  P.A[ix(kb + 1)] = 100.0;
  // The calculated pattern needs no reflection: the table passed holds five entries,
  // the one the calculation walks none.
  tm().reflections().NREFL = 0;
  fs::copy_file(data("grid_fort7.bin"), dir_ / "fort.7");
  fs::current_path(dir_);
  const auto x0 = x_, y0 = yo_, c0 = yc_;
  const auto bkg0 = tm().pattern_data().BKG;
  const auto bkgx0 = tm().pattern_data().BKGX;
  const std::string s = run(3);
  EXPECT_EQ(x_, x0);
  EXPECT_EQ(yo_, y0);
  EXPECT_EQ(yc_, c0);
  EXPECT_EQ(tm().pattern_data().BKG, bkg0);
  EXPECT_EQ(tm().pattern_data().BKGX, bkgx0);
  // The grid's points 10 .. 14 degrees over the pattern 10 .. 14 (14.5 ends the
  // resampling): X = -1 .. 1 in steps of 0.25, so ycalc = 900 .. 1100 in steps of 25;
  // yobs are the grid values 300.25 .. 1100.25.
  std::string expected =
      "MgO + Al2O3, synthetic                                                          \n"
      " NO. OF PHASESZ     2\n"
      "  NO. OF REFLECTIONS IN EACH PHASEQ     2   3\n"
      " BRAGG POSITIONSZ\n"
      "\n PHASE 1   Periclase                \n"
      "   10.300\n   11.900\n"
      "\n PHASE 2   Corundum                 \n"
      "   10.500\n   12.100\n   12.500\n"
      " NPTSZ    9\n THMINZ  10.000\n STEPZ   0.500\n YOBS    YCALCZ\n";
  for (int i = 0; i < 9; ++i) expected += fortio::format("(1X,2F8.0)", 300.0 + 100.0 * i, 900.0 + 25.0 * i);
  EXPECT_EQ(s, expected);
}

// A grid in 32-bit steps of 0.05 degrees misses 10 and 14 degrees by the float's
// rounding (tools/output/gen_grid_fixtures.py): the point meant for the first or the
// last measured angle is kept all the same, 81 points 10.0 .. 14.0 in both files.
TEST_F(Out20, Layout3KeepsTheGridPointsAtTheEndsOfThePatternDespiteTheFloatStep) {
  struct Case {
    const char* file;
    int first;  // grid value (its 1-based index) at 10 degrees
  };
  for (const Case& c : {Case{"grid_fort7_float_end.bin", 1}, Case{"grid_fort7_float_start.bin", 2}}) {
    SCOPED_TRACE(c.file);
    tm().reflections().NREFL = 0;
    fs::copy_file(data(c.file), dir_ / "fort.7", fs::copy_options::overwrite_existing);
    fs::current_path(dir_);
    const std::string s = run(3);
    EXPECT_NE(s.find(" NPTSZ   81\n THMINZ  10.000\n STEPZ   0.050\n YOBS    YCALCZ\n"), std::string::npos) << s;
    const auto head = s.find("YCALCZ\n") + 7;
    std::istringstream rows(s.substr(head));
    std::vector<double> yobs;
    double yo = 0.0, yc = 0.0;
    while (rows >> yo >> yc) yobs.push_back(yo);
    ASSERT_EQ(yobs.size(), 81u);
    EXPECT_EQ(yobs.front(), c.first);
    EXPECT_EQ(yobs.back(), c.first + 80);
  }
}

TEST_F(Out20, Layout3RefusesMissingShortAndOversizedGrids) {
  fs::current_path(dir_);
  EXPECT_TRUE(stopped_with(3, "Cannot open the grid file of NPAT = 3: fort.7"));
  fs::copy_file(data("grid_fort7_too_many.bin"), dir_ / "fort.7");
  EXPECT_TRUE(stopped_with(3, "The grid file fort.7 holds 80001 points; at most 80000 are allowed"));
  fs::copy_file(data("grid_fort7_short.bin"), dir_ / "fort.7", fs::copy_options::overwrite_existing);
  EXPECT_TRUE(stopped_with(3, "Cannot read 5 intensities from the grid file fort.7"));
  EXPECT_FALSE(fs::exists(plot_));
}

// A grid whose head places no point, or none at a finite 2-theta, is refused by name,
// and the same check runs before the work.
TEST_F(Out20, Layout3RefusesAGridThatPlacesNoPoint) {
  fs::current_path(dir_);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const struct {
    std::int32_t n;
    float t0, step;
    const char* message;
  } cases[] = {
      {0, 10.0F, 0.5F, "The grid file fort.7 holds no point"},
      {3, nan, 0.5F, "The grid file fort.7 has no finite first 2-theta:"},
      {3, inf, 0.5F, "The grid file fort.7 has no finite first 2-theta:"},
      {3, 10.0F, 0.0F, "The grid file fort.7 has a step that is not positive:"},
      {3, 10.0F, -0.5F, "The grid file fort.7 has a step that is not positive:"},
      {3, 10.0F, nan, "The grid file fort.7 has a step that is not positive:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    fortio::BinaryRecordWriter w;
    ASSERT_TRUE(w.open((dir_ / "fort.7").string()));
    fortio::RecordPacker head;
    head.i32(c.n).f32(c.t0).f32(c.step);
    fortio::RecordPacker body;
    for (int i = 0; i < 3; ++i) body.f32(100.0F);
    ASSERT_TRUE(w.write_record(head.bytes()) && w.write_record(body.bytes()) && w.close());
    listing_.str("");
    EXPECT_TRUE(stopped_with(3, c.message)) << listing_.str();
    listing_.str("");
    EXPECT_NE(test_support::stop_status(tm(), [] { output::check_grid_file(tm()); }), -1);
    EXPECT_NE(listing_.str().find(c.message), std::string::npos) << listing_.str();
  }
  EXPECT_FALSE(fs::exists(plot_));
}

TEST(Posdiff, FollowsTheProfileFunction) {
  auto& R = tm().reflections();
  auto& C = tm().reflcols();
  R.hold(1);
  C.hold(1);
  R.TWOTH[1] = 20.0 / kDeg;
  C.PSHIFT0[1] = 0.1 / kDeg;
  C.PSHIFT1[1] = 0.2 / kDeg;
  const struct {
    int nprfn;
    double expected;
  } cases[] = {{0, 19.9}, {1, 19.8}, {3, 19.8}, {4, 0.0}, {-1, 0.0}};
  for (const auto& c : cases) {
    tm().controls().NPRFN = c.nprfn;
    EXPECT_NEAR(output::posdiff(tm(), 1), c.expected, 1e-9) << c.nprfn;
  }
}

}  // namespace

namespace {

// The driver entry hands over the job's points in use, step, table, title and the
// excluded-region switch NEXC.
TEST_F(Out20, JobEntryWritesTheJobsPattern) {
  shared::hold_points(tm(), npts_);
  auto& J = tm().job_arrays();
  for (int i = 1; i <= npts_; ++i) {
    J.XOBS[ix(i)] = x_[ix(i)];
    J.YOBS[ix(i)] = yo_[ix(i)];
    J.YCAL[ix(i)] = yc_[ix(i)];
  }
  J.NSTEP = npts_;
  tm().controls().NEXC = 1;
  tm().controls().NPAT = 4;
  output::out20_job(tm());
  EXPECT_EQ(test_support::read_file(plot_), test_support::read_file(data("out20_npat4.txt")));
}

}  // namespace

namespace {

// Layout 3 with more than eight phases: every count stands on the line of its text, no
// second "NO. OF PHASESZ" line is made of the ninth.
TEST_F(Out20, Layout3CountsOfMoreThanEightPhasesOnOneLine) {
  tm().controls().NPHASE = 10;
  tm().reflections().IPHASE[5] = 10;
  tm().reflections().NREFL = 0;  // the calculation walks no reflection
  fs::copy_file(data("grid_fort7.bin"), dir_ / "fort.7");
  fs::current_path(dir_);
  const std::string s = run(3);
  EXPECT_NE(s.find("\n NO. OF PHASESZ    10\n  NO. OF REFLECTIONS IN EACH PHASEQ     2   2   0   0   0   0   0   0   0   1\n"
                   " BRAGG POSITIONSZ\n"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("\n PHASE10   "), std::string::npos);
}

}  // namespace
