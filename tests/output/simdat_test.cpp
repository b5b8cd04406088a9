// The simulated pattern in the plot file: every layout on five points against texts
// written by gfortran from hand-computed values (tests/output/data/rlist_golden.f90).
#include "tests/support/read_file.hpp"
#include "output/simdat.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shared/jobend.hpp"
#include "output/model.hpp"
#include "pattern/reflcols.hpp"
#include "shared/controls.hpp"
#include "shared/model.hpp"
#include "shared/pattern_data.hpp"
#include "shared/platform.hpp"
#include "shared/reflections.hpp"
#include "shared/vec1.hpp"
#include "tests/support/test_job.hpp"
#include "tests/output/program_degree.hpp"

using test_support::tm;

namespace {

using output_test::kDeg;

using shared::ix;

using test_support::read_file;

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string golden(const char* name) { return read_file(std::string(VORNIK_TEST_DIR "/output/data/") + name); }

// Five points from 10 to 12 degrees, the largest 2500.7 (IMAX 2500); three reflections,
// two with a peak shift, the third of phase 2.
class Simdat : public ::testing::Test {
 protected:
  void SetUp() override {
    // One file per test: the tests may run in parallel processes.
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    plot_ = (std::filesystem::path(::testing::TempDir()) / ("rlist_plot_" + test + ".dat")).string();
    std::filesystem::remove(plot_);
    tm().set_command_line({"job.ins", "", "", plot_});
    tm().set_listing(&listing_);
    for (int i = 1; i <= 5; ++i) x_[ix(i)] = (10.0 + 0.5 * (i - 1)) / kDeg;
    const double y[] = {100.0, 2500.7, 1200.25, 50.0, 0.4};
    for (int i = 1; i <= 5; ++i) y_[ix(i)] = y[i - 1];

    auto& R = tm().reflections();
    auto& C = tm().reflcols();
    struct Entry {
      int phase, h, k, l;
      double twoth, d, shift;
    };
    const Entry table[] = {{1, 1, 0, 0, 11.0, 4.2122, 0.01}, {1, 1, 1, 0, 11.5, 2.9785, -0.02}, {2, 1, 1, 1, 12.0, 2.432, 0.0}};
    int k = 0;
    for (const Entry& e : table) {
      const auto uk = ix(++k);
      R.IPHASE[uk] = e.phase;
      R.IH[uk] = e.h;
      R.IK[uk] = e.k;
      R.IL[uk] = e.l;
      R.TWOTH[uk] = e.twoth / kDeg;
      R.DSPAC[uk] = e.d;
      C.PSHIFT0[uk] = e.shift / kDeg;
      C.PSHIFT1[uk] = 2.0 * e.shift / kDeg;  // tells the two shift columns apart
    }
    R.NREFL = k;
    auto& o = tm().pattern_data().PLTOPT;
    o[1] = 400;
    o[2] = 300;
    o[8] = 5;
    o[9] = 12;
    o[10] = 14;
  }
  void TearDown() override {
    tm().set_listing(nullptr);
    tm().set_command_line({});
    std::filesystem::remove(plot_);
  }
  // A new job for the next case of a test, set up as the test's first.
  void renew() {
    test_support::renew_job();
    SetUp();
  }
  void run(int npat) {
    tm().controls().NPAT = npat;
    output::simdat(tm(), y_, 5, "MgO simulation", x_, 0.5 / kDeg, 3);
  }

  std::string plot_;
  std::ostringstream listing_;
  std::vector<double> x_ = std::vector<double>(80001, 0.0);
  std::vector<double> y_ = std::vector<double>(80001, 0.0);
};

// Each layout replaces what the file held before.
TEST_F(Simdat, EveryLayoutMatchesItsHandComputedFile) {
  const struct {
    int npat;
    const char* file;
  } cases[] = {{2, "rlist_simdat_npat2.txt"}, {4, "rlist_simdat_npat4.txt"}, {5, "rlist_simdat_npat5.txt"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    renew();
    write_file(plot_, std::string(5000, 'x') + "\n");
    run(c.npat);
    EXPECT_EQ(read_file(plot_), golden(c.file));
  }
}

// The scale stays in the caller's pattern: 2500.7 of IMAX 2500 is 100028 or 100.028.
TEST_F(Simdat, ScaledPatternStaysWithTheCaller) {
  run(2);
  EXPECT_DOUBLE_EQ(y_[2], 100028.0);
  EXPECT_DOUBLE_EQ(y_[5], 16.0);
  renew();
  run(5);
  EXPECT_DOUBLE_EQ(y_[2], 100.028);
  EXPECT_EQ(y_[6], 0.0);  // points past NPTS are left alone
}

// The observed position: NPRFN 1 to 3 take the split-profile shift, other values none.
TEST_F(Simdat, PeakPositionFollowsTheProfileFunction) {
  tm().controls().NPRFN = 3;
  run(4);
  std::istringstream lines(read_file(plot_));
  std::string first;
  std::getline(lines, first);
  EXPECT_EQ(first.substr(31, 8), "  10.980");  // 11 - 2 x 0.01
  renew();
  tm().controls().NPRFN = 7;
  run(4);
  EXPECT_EQ(read_file(plot_).substr(31, 8), "   0.000");
}

// Layout 3 needs the grid of an outside program, which a simulation does not have: the
// job stops; a file that existed is unchanged, and none is created.
TEST_F(Simdat, LayoutThreeStopsAndLeavesTheFileAlone) {
  write_file(plot_, "earlier contents\n");
  EXPECT_NE(test_support::stop_status(tm(), [&] { run(3); }), -1);
  EXPECT_EQ(read_file(plot_), "earlier contents\n");
  EXPECT_NE(listing_.str().find("A simulated pattern cannot be written with NPAT = 3"), std::string::npos);

  renew();
  EXPECT_NE(test_support::stop_status(tm(), [&] { run(3); }), -1);
  EXPECT_FALSE(std::filesystem::exists(plot_));
}

TEST_F(Simdat, LayoutAboveFiveWritesNothing) {
  write_file(plot_, "earlier contents\n");
  run(6);
  EXPECT_EQ(read_file(plot_), "earlier contents\n");
  EXPECT_DOUBLE_EQ(y_[2], 100.028);  // scaled all the same

  renew();
  run(6);
  EXPECT_TRUE(std::filesystem::exists(plot_));
  EXPECT_EQ(read_file(plot_), "");
}

// Every value below 1 (IMAX 0): the largest value itself sets the scale instead of a
// division by zero; a pattern with nothing positive is written as it is.
TEST_F(Simdat, PatternBelowOneIsScaledByItsLargestValue) {
  const double small[] = {0.2, 0.5, 0.25, 0.1, 0.0};
  for (int i = 1; i <= 5; ++i) y_[ix(i)] = small[i - 1];
  run(2);
  EXPECT_DOUBLE_EQ(y_[1], 40000.0);
  EXPECT_DOUBLE_EQ(y_[2], 100000.0);
  EXPECT_NE(read_file(plot_).find("  40000 100000  50000  20000      0\n"), std::string::npos);

  renew();
  for (int i = 1; i <= 5; ++i) y_[ix(i)] = -static_cast<double>(i);
  run(2);
  EXPECT_DOUBLE_EQ(y_[3], -3.0);
  EXPECT_NE(read_file(plot_).find("     -1     -2     -3     -4     -5\n"), std::string::npos);
}

// Plot options too wide for their fields keep all their digits: an asterisk would
// make the IGOR command invalid.
TEST_F(Simdat, WideOptionsKeepTheirDigitsInIgorCommands) {
  auto& o = tm().pattern_data().PLTOPT;
  o[8] = 12;
  o[9] = 144;
  o[1] = 12345;
  o[10] = -3;
  run(5);
  const std::string text = read_file(plot_);
  EXPECT_NE(text.find(",msize(yphase_1)=12,mrkThick"), std::string::npos);
  EXPECT_NE(text.find("fSize=144,btLen=5,width=12345,height= 300,standoff=0\n"), std::string::npos);
  EXPECT_NE(text.find("X Label left \"\\F'Times'\\Z-3Intensity\"\n"), std::string::npos);
  EXPECT_EQ(text.find('*'), std::string::npos);
}

TEST_F(Simdat, MissingPlotFileNameStopsNamingThePosition) {
  tm().set_command_line({"job.ins"});
  EXPECT_NE(test_support::stop_status(tm(), [&] { run(2); }), -1);
  EXPECT_NE(listing_.str().find("command-line position 4"), std::string::npos);
}

}  // namespace
