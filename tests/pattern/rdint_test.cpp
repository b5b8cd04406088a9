// The intensity-data reader: every layout on a small hand-written file with its points,
// weights and step worked out by hand; the stops with their messages; the limits of the
// point arrays; the excluded regions.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "pattern/rdint.hpp"
#include "pattern/model.hpp"
#include "shared/controls.hpp"
#include "shared/pattern_data.hpp"
#include "shared/platform.hpp"
#include "tests/crystal/xtal_support.hpp"
#include "tests/support/test_job.hpp"
#include "tests/pattern/reader_support.hpp"

using test_support::tm;

namespace {

using pattern_test::blank_stop_after;
using pattern_test::kData;
using pattern_test::kFactor;

constexpr double kNotWritten = -999.0;

// The arrays start as a fresh job holds them (point 1 only): the reader grows them.
struct Read {
  int nstep = 0;
  double start = kNotWritten;
  double dstep = 0.0;
  std::vector<double> x = std::vector<double>(2, 0.0);
  std::vector<double> y = std::vector<double>(2, 0.0);
};

class RdInt : public ::testing::Test {
 protected:
  void TearDown() override { tm().set_command_line({}); }

  // Reads `path` as command-line file 2.
  static Read run(const std::string& path, int nbeam, int nexc = 0) {
    tm().set_command_line({"job.ins", path});
    tm().controls().NBEAM = nbeam;
    Read r;
    r.nstep = pattern::rdint(tm(), r.start, r.dstep, nexc, r.x, r.y);
    return r;
  }
  // The message of the stop that reading `path` ends in (nullopt when it does not stop).
  std::optional<std::string> stop(const std::string& path, int nbeam, int nexc = 0) {
    return xtal_test::stop_message([&] { run(path, nbeam, nexc); }, &listing_);
  }
  std::string temp_file(const std::string& name, const std::vector<std::string>& lines) {
    dir_.write(name, lines);
    return dir_.path() + "/" + name;
  }
  static void regions(std::vector<std::array<double, 2>> r) {
    auto& d = tm().pattern_data();
    d.NEXREG = static_cast<int>(r.size());
    for (std::size_t j = 0; j < r.size(); ++j) d.EXREG[j + 1] = r[j];
  }

  xtal_test::TempDir dir_{"rdint"};
  std::string listing_;
};

struct Layout {
  const char* file;
  int nbeam;
  const char* intfmt;
  std::vector<double> x;  // degrees
  std::vector<double> y;
  std::vector<double> w;  // empty: the file carries no weights
  double dstep;           // degrees
  double start;           // kNotWritten where the layout leaves START alone
};

std::vector<double> steps(double first, double step, int n) {
  std::vector<double> v;
  for (int i = 0; i < n; ++i) v.push_back(first + step * i);
  return v;
}

std::vector<double> counts(double first, int n) { return steps(first, 1.0, n); }

std::vector<double> ratio(const std::vector<double>& counter, const std::vector<double>& y) {
  std::vector<double> w;
  for (std::size_t i = 0; i < y.size(); ++i) w.push_back(counter[i] / y[i]);
  return w;
}

std::vector<double> concat(std::vector<double> a, const std::vector<double>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(RdInt, EveryLayoutGivesItsPointsWeightsAndStep) {
  const std::vector<double> hb4_y = concat(counts(1000, 10), counts(2000, 3));
  const std::vector<double> vsct_y = concat(counts(100, 10), {12.345, 200.0, 300.0});
  const std::vector<double> bt1_sigma = {20, 25, 20, 35, 40, 30, 50, 10};
  std::vector<double> bt1_w;
  for (double s : bt1_sigma) bt1_w.push_back(1.0 / (s * s));
  const std::vector<Layout> cases = {
      {"int_free_pairs.int", 1, "* A powd", {10.00, 10.02, 10.04, 10.06, 10.08}, {100, 110, 120.5, 130, 140}, {},
       0.02, kNotWritten},
      {"int_free_header.int", 1, "* header", steps(20.0, 0.05, 5), {100, 200, 300, 400, 500}, {}, 0.05,
       kNotWritten},
      {"int_general.int", 2, "GENERAL$", {30.0, 30.1, 30.2, 30.3}, {10, 20, 30, 40}, {}, 0.1, kNotWritten},
      {"int_igor.int", 1, "IGOR    ", {15.00, 15.01, 15.02}, {1000, 1001, 1002}, {}, 0.01, kNotWritten},
      {"int_expno_block.int", 0, "EXPNO = ", steps(5.0, 0.05, 20), counts(100, 20), {}, 0.05, kNotWritten},
      {"int_expno_stpn.int", 0, "EXPNO = ", {10.0, 10.05, 10.1}, {1234, 1240, 1250}, {}, 0.05, kNotWritten},
      {"int_class.int", 1, "*TITLE  ", steps(20.0, 0.02, 5), {100, 200, 300, 400, 500}, {}, 0.02, 20.0},
      {"int_hb4.int", 0, "HB-4 hig", steps(11.0, 0.05, 13), hb4_y,
       ratio(concat(std::vector<double>(10, 1.0), std::vector<double>(3, 2.0)), hb4_y), 0.05, kNotWritten},
      {"int_d1a.int", 0, "D1A  sam", steps(10.0, 0.05, 4), {500, 400, 600, 800},
       ratio({2, 2, 2, 2}, {500, 400, 600, 800}), 0.05, 10.0},
      {"int_vsct.int", 0, "VSCT sam", steps(12.0, 0.1, 13), vsct_y,
       ratio(concat(std::vector<double>(10, 4.0), std::vector<double>(3, 5.0)), vsct_y), 0.1, 12.0},
      {"int_ovlp.int", 0, "OVLP 2-t", {10.0, 10.1, 10.3}, {100, 200, 300}, {0.04, 0.02, 0.03}, 0.2, kNotWritten},
      {"int_bt1.int", 0, "BT-1 sam", steps(10.0, 0.05, 8), steps(400, 100, 8), bt1_w, 0.05,
       kNotWritten},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    test_support::renew_job();  // each file read into a new job
    const std::vector<double>& y = c.y;
    const Read r = run(kData + c.file, c.nbeam);
    ASSERT_EQ(r.nstep, static_cast<int>(c.x.size()));
    const auto& d = tm().pattern_data();
    EXPECT_EQ(d.INTFMT, c.intfmt);
    for (std::size_t i = 0; i < c.x.size(); ++i) {
      EXPECT_NEAR(r.x[i + 1], c.x[i] * kFactor, 1e-12) << "point " << i + 1;
      EXPECT_NEAR(r.y[i + 1], y[i], 1e-9) << "point " << i + 1;
    }
    if (c.w.empty()) {
      EXPECT_EQ(d.WEIGHT[1], 0.0);
    } else {
      for (std::size_t i = 0; i < c.w.size(); ++i) EXPECT_NEAR(d.WEIGHT[i + 1], c.w[i], 1e-15) << "weight " << i + 1;
    }
    EXPECT_NEAR(r.dstep, c.dstep * kFactor, 1e-12);
    EXPECT_NEAR(r.start, c.start, 1e-12);
    // Sized by what the file holds (a counter line carries ten points, a BT-1 block its
    // count), not by the limit.
    EXPECT_LE(r.x.size(), c.x.size() + 12);
    EXPECT_LE(r.y.size(), c.x.size() + 12);
  }
}

TEST_F(RdInt, StopsWithTheirMessages) {
  const std::string pairs_blank_last = temp_file("blank_last.int", {"10.0 100", "10.1 200", ""});
  const std::string empty = temp_file("empty.int", {});
  const std::string zero_inside = temp_file("zero.int", {"D2B", "", std::string(16, ' ') + "   0.050", "  10.000",
                                                         "", " 1   500 1     0 1   600"});
  const std::string zero_sigma = temp_file("sigma.int", {"BT-1", "BANK 1 12 6    3" + std::string(15, ' ') +
                                                                    "   1000.00      5.00",
                                                         "     400      20     500       0     600      20"});
  const std::string bt1_first_zero = temp_file("bt1zero.int", {"BT-1", "BANK 1 12 6    2" + std::string(15, ' ') +
                                                                           "   1000.00      5.00",
                                                               "       0      20     500      20"});
  struct Stop {
    std::string file;
    int nbeam;
    std::string message;
  };
  const std::vector<Stop> cases = {
      {empty, 1, "An error occurred during reading *.int. The end-of-line code may be incorrect."},
      {zero_inside, 0,
       "A zero intensity has been found.  Delete it! (point 2 of the intensity data file " + zero_inside +
           ", 2-theta = 10.05)"},
      // An EXPNO file read for X-rays goes to the free-format reader.
      {kData + "int_expno_block.int", 1,
       "Error during reading intensity data. (Line 1 of " + kData + "int_expno_block.int: invalid real value 'EXPNO')"},
      {zero_sigma, 0, "A zero standard deviation has been found at point 2 of " + zero_sigma},
      {bt1_first_zero, 0, "No data point has been kept from the intensity data file " + bt1_first_zero},
      {dir_.path() + "/missing.int", 1,
       "Cannot open the intensity data file (command-line position 2): " + dir_.path() + "/missing.int"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(stop(c.file, c.nbeam), c.message);
  }
  // A counter layout whose line of counts gives no point stops with its own message
  // (an input of the fuzzer, whose arrays start empty: the data's range is taken only
  // from points read).
  const std::string no_counts = temp_file("no_counts.int", {"D1A  sample", "run 42", std::string(19, ' ') + "0.050",
                                                            "  10.000", "m00 2  \x84 400 2   600 2   800"});
  EXPECT_EQ(stop(no_counts, 1), "No data point has been kept from the intensity data file " + no_counts);
  // A blank last line, as many files end, holds no point (not one of intensity zero).
  EXPECT_EQ(stop(pairs_blank_last, 1), std::nullopt);
  // The free-format reader's failure names the line it could not read, in the listing
  // and in the message.
  ASSERT_NE(stop(kData + "int_expno_block.int", 1), std::nullopt);
  EXPECT_NE(listing_.find("Line 1 of " + kData + "int_expno_block.int: "), std::string::npos) << listing_;
  // A third column (a standard deviation) is not read by the pair layout: a warning
  // names the line and what is ignored, and the job goes on.
  {
    listing_.clear();
    const std::string three = temp_file("three.int", {"10.0 100", "10.1 200 14.1", "10.2 300"});
    EXPECT_EQ(stop(three, 1), std::nullopt);
    EXPECT_NE(listing_.find("Line 2 of " + three +
                            " holds 3 columns; this layout reads 2-theta and the intensity only, and the rest is "
                            "ignored"),
              std::string::npos)
        << listing_;
  }
  // So does the IGOR layout, which reads two values from each line.
  {
    listing_.clear();
    const std::string igor = temp_file("igor3.int", {"IGOR", "", "", " 15.00 1000", " 15.01 1001 31.6", "END"});
    EXPECT_EQ(stop(igor, 1), std::nullopt);
    EXPECT_NE(listing_.find("Line 5 of " + igor +
                            " holds 3 columns; this layout reads 2-theta and the intensity only, and the rest is "
                            "ignored"),
              std::string::npos)
        << listing_;
  }
  // Text after the counted points (an end mark, a second bank) is pointed out, and the
  // job goes on; the keyword lines of the *CLASS layout ("*END") are its own.
  {
    const std::string general = temp_file("general_end.int", {"GENERAL", "2", "30.0 10", "30.1 20", "", "END"});
    const std::string banks =
        temp_file("banks.int", {"BT-1", "BANK 1 12 6    2" + std::string(15, ' ') + "   1000.00      5.00",
                                "     400      20     500      25", "BANK 2 12 6    1" + std::string(15, ' ') +
                                "   2000.00      5.00", "     900      30"});
    const struct {
      std::string file;
      int nbeam;
      std::string warning;
    } told[] = {
        {general, 1,
         "Line 6 of " + general + ", after its 2 pairs of 2-theta and intensity (counted in line 2), is not read: END"},
        {banks, 0,
         "The data of " + banks + " from line 4 on (BANK 2 12 6    1" + std::string(15, ' ') +
             "   2000.00      5.00) are not read: this layout reads the first block only"},
        {kData + "int_class.int", 1, ""},
    };
    for (const auto& t : told) {
      SCOPED_TRACE(t.file);
      listing_.clear();
      EXPECT_EQ(stop(t.file, t.nbeam), std::nullopt);
      if (t.warning.empty())
        EXPECT_EQ(listing_.find("not read"), std::string::npos) << listing_;
      else
        EXPECT_NE(listing_.find(t.warning), std::string::npos) << listing_;
    }
  }
  // A third column in the pair list of GENERAL would be read as the next 2-theta.
  const std::string general3 = temp_file("general3.int", {"GENERAL", "2", "30.0 10 3.2", "30.1 20 4.5"});
  EXPECT_EQ(stop(general3, 1),
            "Error in line 3 of " + general3 +
                ": 3 values; this layout reads pairs of 2-theta and intensity, so a third column would be read as "
                "the next 2-theta (remove it, or use a layout that reads it)");
  // A '#' comment in a free-format file: the line is named with the mark the layout takes.
  const std::string hashed = temp_file("hashed.int", {"10.0 100", "# second scan", "10.1 200"});
  ASSERT_EQ(stop(hashed, 1), "Error during reading intensity data. (Line 2 of " + hashed +
                                 ": invalid real value '#'; comment lines of this layout start with '*', not '#')");
  EXPECT_NE(listing_.find("Line 2 of " + hashed + ": invalid real value '#'; comment lines of this layout start with "
                          "'*', not '#'"),
            std::string::npos)
      << listing_;
}

TEST_F(RdInt, MalformedOrMissingDataStopNamingTheFileAndLine) {
  struct Bad {
    std::vector<std::string> lines;
    int nbeam;
    std::string prefix;  // of the message, before the file name
    std::string rest;    // after the file name
  };
  const std::vector<Bad> cases = {
      {{"IGOR", "", "", " 15.00 1000", " 15.01 1o01", "END"}, 1, "Error in line 5 of ", ": invalid real value '1o01'"},
      {{"IGOR", "", "", " 15.00 1000", " 15.01"}, 1, "Error in line 5 of ", ": 2-theta and intensity expected"},
      {{"IGOR", "", "", " 15.00 1000"}, 1, "The intensity data file ", " ends before the \"END\" line"},
      {{"EXPNO = ", "DETN = 1", "STPN", "    1   1x.000            1234"}, 0, "Error in line 4 of ",
       ": invalid real '1x.000'"},
      {{"GENERAL", "3", "30.0 10 30.1 20"}, 1, "The intensity data file ", " ends before its 3 pairs of 2-theta and intensity"},
      {{"5 20.0 0.05", "100 200 300"}, 1, "The intensity data file ", " ends before its 5 intensities"},
      {{"x", "*CLASS", "*START  =", "", "*STEP = 0.02"}, 1, "No value after \"=\" in the *START line (line 3) of ", ""},
      {{"OVLP", "10.0 100 4", "10.1 200"}, 1, "The 2-theta or the counter number of point 2 is missing in ", ""},
      // Values after the points a count gives would be dropped without a word.
      {{"GENERAL", "2", "30.0 10 30.1 20 30.2 30"}, 1, "The intensity data file ",
       " holds 2 more values after its 2 pairs of 2-theta and intensity (counted in line 2), from line 3: 30.0 10 "
       "30.1 20 30.2 30; give the count of all the points, or remove the rest"},
      {{"3 20.0 0.05", "100 200", "* a comment", "300 400", "500"}, 1, "The intensity data file ",
       " holds 2 more values after its 3 intensities (counted in line 1), from line 4: 300 400; give the count of all "
       "the points, or remove the rest"},
      {{"x", "*CLASS", "*START  =  20.0", "", "*STEP  =  0.02", "*COUNT  =  3", "100 200 300", "*END", "400"}, 1,
       "The intensity data file ",
       " holds 1 more value after its 3 intensities (counted in line 6), from line 9: 400; give the count of all "
       "the points, or remove the rest"},
      {{"BT-1", "BANK 1 12 6    3" + std::string(15, ' ') + "   1000.00      5.00",
        "     400      20     500      25     600      20     700      35"},
       0, "The intensity data file ",
       " holds 2 more values after its 3 pairs of intensity and standard deviation (counted in line 2), from line 3: "
       "400      20     500      25     600      20     700      35; give the count of all the points, or remove "
       "the rest"},
      {{"EXPNO = ", "DETN = 1", "*** ", "   5.000   5.050   5.100   5.150   5.200   5.250   5.300   5.350   5.400   5.450",
        "***", "1 2 3 4 5 6 7 8 9 10", "11"},
       0, "The intensity data file ",
       " holds 1 more value after its 10 intensities (ten for each 2-theta line, line 4), from line 7: 11; give the "
       "count of all the points, or remove the rest"},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const auto& c = cases[k];
    const std::string path = temp_file("bad" + std::to_string(k) + ".int", c.lines);
    SCOPED_TRACE(path);
    EXPECT_EQ(stop(path, c.nbeam), c.prefix + path + c.rest);
  }
}

TEST_F(RdInt, ClassKeywordValuesAreReadFromBehindTheEqualsSign) {
  // "=" followed directly by the value: the whole number is read.
  const std::string path = temp_file("class.int", {"*TITLE", "*CLASS", "*START=20.0000", "*STOP=21", "*STEP=0.0200",
                                                   "*COUNT=3", "10 20 30"});
  const Read r = run(path, 1);
  ASSERT_EQ(r.nstep, 3);
  EXPECT_DOUBLE_EQ(r.start, 20.0);
  EXPECT_NEAR(r.x[3], 20.04 * kFactor, 1e-12);
  // Read with NBEAM other than 1 the same file is not a *CLASS file: for the free-format
  // reader its keyword lines are comments and "10 20 30" a header asking for 10 intensities.
  EXPECT_EQ(stop(path, 0), "The intensity data file " + path + " ends before its 10 intensities");
}

// Point-count limits: the free-format layout holds 79,998 points, *CLASS 79,998, the
// STPN records 79,999; beyond that the job stops.
TEST_F(RdInt, PointLimitsOfTheLayouts) {
  const std::string max_line = "The number of step-scan data has extended the maximum value (";
  auto pairs = [](int n) {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) v.push_back(std::to_string(5.0 + 0.001 * i) + " 100");
    return v;
  };
  EXPECT_EQ(run(temp_file("p79998.int", pairs(79998)), 1).nstep, 79998);
  stop(temp_file("p79999.int", pairs(79999)), 1);
  EXPECT_TRUE(blank_stop_after(listing_, max_line + "79999).")) << listing_;

  auto class_file = [](int n) {
    std::vector<std::string> v = {"*T", "*CLASS", "*START  =  5.0", "", "*STEP  =  0.001",
                                  "*COUNT  =  " + std::to_string(n)};
    // Exactly n intensities: values after the count stop the job.
    for (int i = 0; i < n; i += 10) v.push_back(i + 10 <= n ? "1 2 3 4 5 6 7 8 9 10" : "1 2 3 4 5 6 7 8");
    return v;
  };
  EXPECT_EQ(run(temp_file("c79998.int", class_file(79998)), 1).nstep, 79998);
  stop(temp_file("c79999.int", {"*T", "*CLASS", "*START  =  5.0", "", "*STEP  =  0.001", "*COUNT  =  79999"}), 1);
  EXPECT_TRUE(blank_stop_after(listing_, max_line + "80000).")) << listing_;

  auto stpn = [](int n) {
    std::vector<std::string> v = {"EXPNO = ", "DETN = 1", "STPN"};
    // 2-theta in columns 6-14, rising by 0.001 degree.
    for (int i = 0; i < n; ++i) {
      std::array<char, 48> line{};
      std::snprintf(line.data(), line.size(), "%5s%9.3f%7s%9.0f", "", 5.0 + 0.001 * i, "", 1234.0);
      v.push_back(line.data());
    }
    return v;
  };
  EXPECT_EQ(run(temp_file("s79999.int", stpn(79999)), 0).nstep, 79999);
  EXPECT_EQ(stop(temp_file("s80000.int", stpn(80000)), 0), "Too small NP value");

  // Counts the other layouts would overrun the arrays with.
  stop(temp_file("g.int", {"GENERAL", "80001"}), 1);
  EXPECT_TRUE(blank_stop_after(listing_, max_line + "80000).")) << listing_;
  std::vector<std::string> block = {"EXPNO = ", "DETN = 1", "*** "};
  for (int i = 0; i < 8001; ++i) block.push_back("   5.000");
  block.push_back("***");
  stop(temp_file("b.int", block), 0);
  EXPECT_TRUE(blank_stop_after(listing_, max_line + "80000).")) << listing_;
}

TEST_F(RdInt, ExcludedRegionsDropPointsWithTheirWeights) {
  // Bounds themselves are inside a region.
  regions({{10.02, 10.04}});
  Read r = run(kData + "int_free_pairs.int", 1, 1);
  ASSERT_EQ(r.nstep, 3);
  const double kept[] = {10.00, 10.06, 10.08};
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(r.x[static_cast<std::size_t>(i + 1)], kept[i] * kFactor, 1e-12);
  EXPECT_DOUBLE_EQ(r.y[2], 130.0);
  // The step is taken before the points are dropped.
  EXPECT_NEAR(r.dstep, 0.02 * kFactor, 1e-12);
  for (int nexc : {0, 2}) EXPECT_EQ(run(kData + "int_free_pairs.int", 1, nexc).nstep, 5);

  regions({{10.05, 10.15}});
  r = run(kData + "int_ovlp.int", 0, 1);
  ASSERT_EQ(r.nstep, 2);
  EXPECT_DOUBLE_EQ(r.y[2], 300.0);
  EXPECT_DOUBLE_EQ(tm().pattern_data().WEIGHT[1], 0.04);
  EXPECT_DOUBLE_EQ(tm().pattern_data().WEIGHT[2], 0.03);

  // A zero intensity stops the job even inside an excluded region.
  regions({{10.09, 10.11}});
  const std::string path = temp_file("z.int", {"10.0 100", "10.1 0", "10.2 300"});
  EXPECT_EQ(stop(path, 1, 1), "A zero intensity has been found.  Delete it! (point 2 (line 2) of the intensity data file " +
                                  path + ", 2-theta = 10.1)");
}

// Points no weight or profile can use stop the job naming the point, and the line where
// each line holds one point: 2-theta must rise, counts must be positive under weights
// 1/y, weights the file gives must not be negative, and no header gives a negative count.
TEST_F(RdInt, UnusablePointsStopNamingPointAndLine) {
  // A fall in 2-theta names the layout the first line chose, and how to choose another;
  // in the free format, the order of its header line's numbers too (a header of start,
  // step and end is read as points).
  const auto layout = [](const std::string& name) {
    return "; the file is read in the " + name +
           " layout, chosen by its first line (GENERAL, IGOR, BT-1, VSCT, OVLP, FVFM, HB-4, D1A, D2B, D20; *CLASS in "
           "line 2 for X-rays, EXPNO =  for neutrons; any other first line starts the free-format layout)" +
           (name == "free-format"
                ? "; a header line of this layout gives the number of points, the first 2-theta and the step, in "
                  "that order"
                : "");
  };
  const std::string two_forms =
      ": the free-format layout reads a 2-theta and its intensity on each line, or a header line of the number of "
      "points, the first 2-theta and the step, in that order, followed by the intensities";
  const struct {
    const char* name;
    std::vector<std::string> lines;
    int nbeam;
    std::string message;  // after the path of the file where it ends in "<file>"
  } cases[] = {
      {"pairs fall", {"10.0 100", "10.2 200", "10.1 300"}, 1,
       "2-theta does not rise at point 3 (line 3) of the intensity data file <file>: 10.1 follows 10.2" +
           layout("free-format")},
      {"comment lines counted", {"* head", "10.0 100", "* note", "10.0 200"}, 1,
       "2-theta does not rise at point 2 (line 4) of the intensity data file <file>: 10 follows 10" +
           layout("free-format")},
      {"IGOR", {"IGOR", "WAVES/O x, y", "BEGIN", "10.0 5", "9.9 6", "END"}, 1,
       "2-theta does not rise at point 2 (line 5) of the intensity data file <file>: 9.9 follows 10" + layout("IGOR")},
      {"negative step", {"3 10.0 -0.5", "1 2 3"}, 1,
       "2-theta does not rise at point 2 of the intensity data file <file>: 9.5 follows 10" + layout("free-format")},
      {"negative count, weights 1/y", {"3 10.0 0.5", "100 -200 300"}, 1,
       "The intensity -200 at point 2 of the intensity data file <file> is negative; weights 1/y need positive "
       "counts (give the data with its own weights)"},
      {"negative weight", {"OVLP", "10.0 100 4", "10.1 -200 4"}, 0,
       "The weight -0.02 of the intensity -200 at point 2 of the intensity data file <file> is negative"},
      {"negative header count", {"-3 10.0 0.5", "1 2 3"}, 1,
       "The number of points -3 in the header line (line 1) of the intensity data file <file> is negative"},
      {"negative *COUNT", {"*T", "*CLASS", "*START  =  5.0", "", "*STEP  =  0.01", "*COUNT  =  -2"}, 1,
       "The number of points -2 in the \"*COUNT\" line (line 6) of the intensity data file <file> is negative"},
      // A free-format line of one value is a point without intensity, not one of zero
      // counts: after a header of start, step and end, read as the first point, that
      // header is named too; a "/" after the 2-theta leaves the intensity unread alike.
      {"start, step and end before intensities", {"* scan", "15.0 0.02 110.0", "153", "148"}, 1,
       "Point 2 (line 3) of the intensity data file <file> gives no intensity, only \"153\"" + two_forms +
           "; line 2 (15.0 0.02 110.0) is read as a point, not as such a header: its first value is not a whole "
           "number of points"},
      {"one value among pairs", {"10 5", "11 6", "12", "13 7"}, 1,
       "Point 3 (line 3) of the intensity data file <file> gives no intensity, only \"12\"" + two_forms},
      {"a slash after the 2-theta", {"10 5", "11 / 6"}, 1,
       "Point 2 (line 2) of the intensity data file <file> gives no intensity, only \"11 / 6\"" + two_forms},
      // A zero the file holds is still named as one, before a later line of one value.
      {"a zero before a line of one value", {"10 5", "11 0", "12"}, 1,
       "A zero intensity has been found.  Delete it! (point 2 (line 2) of the intensity data file <file>, 2-theta "
       "= 11)"},
      {"a zero after the 2-theta", {"10 5", "11 0.0"}, 1,
       "A zero intensity has been found.  Delete it! (point 2 (line 2) of the intensity data file <file>, 2-theta "
       "= 11)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = temp_file("bad.int", c.lines);
    std::string message = c.message;
    message.replace(message.find("<file>"), 6, path);
    EXPECT_EQ(stop(path, c.nbeam), message);
  }
  // Background-subtracted data with negative counts is taken with its own weights.
  const std::string bt1 = temp_file("bt1neg.int", {"BT-1", "BANK 1 12 6    3" + std::string(15, ' ') +
                                                               "   1000.00      5.00",
                                                   "     400      20    -500      25     600      20"});
  const Read r = run(bt1, 0);
  ASSERT_EQ(r.nstep, 3);
  EXPECT_DOUBLE_EQ(r.y[2], -500.0);
  EXPECT_DOUBLE_EQ(tm().pattern_data().WEIGHT[2], 1.0 / 625.0);
}

// The free-format reader on its own, with a small array limit.
TEST(Intrd, CountsAgainstTheLimit) {
  std::vector<double> x(20, 0.0), y(20, 0.0);
  double dstep = 0.0;
  std::vector<std::string> lines;
  for (int i = 0; i < 9; ++i) lines.push_back(std::to_string(10 + i) + ".0 5");
  pattern::IntensityFile eight{fortio::RecordFile({lines.begin(), lines.begin() + 8}), "m", {}, {}, {}};
  EXPECT_EQ(pattern::intrd(tm(), eight, 10, dstep, x, y), 8);
  EXPECT_DOUBLE_EQ(dstep, 1.0);
  pattern::IntensityFile nine{fortio::RecordFile(lines), "m", {}, {}, {}};
  EXPECT_EQ(pattern::intrd(tm(), nine, 10, dstep, x, y), -9);
  pattern::IntensityFile header{fortio::RecordFile({"9 1.0 0.5"}), "m", {}, {}, {}};
  EXPECT_EQ(pattern::intrd(tm(), header, 10, dstep, x, y), -9);
  // A header count below 1 and a header cut short by "/" are unreadable data.
  pattern::IntensityFile none{fortio::RecordFile({"0 1.0 0.5"}), "m", {}, {}, {}};
  EXPECT_EQ(pattern::intrd(tm(), none, 10, dstep, x, y), 0);
  pattern::IntensityFile slash{fortio::RecordFile({"3 1.0 /", "1 2 3"}), "m", {}, {}, {}};
  EXPECT_EQ(pattern::intrd(tm(), slash, 10, dstep, x, y), 0);
  // Only comments: nothing to read.
  pattern::IntensityFile comments{fortio::RecordFile({"* a", "* b"}), "m", {}, {}, {}};
  EXPECT_EQ(pattern::intrd(tm(), comments, 10, dstep, x, y), 0);
  // A line that ends after its 2-theta ends the data with that point (intensity zero).
  pattern::IntensityFile short_line{fortio::RecordFile({"10 5", "11 6", "12", "13 7"}), "m", {}, {}, {}};
  EXPECT_EQ(pattern::intrd(tm(), short_line, 10, dstep, x, y), 3);
  EXPECT_EQ(x[3], 12.0);
  EXPECT_EQ(y[3], 0.0);
}

// The arrays start empty: the reader grows them with the points.
class Multdt : public ::testing::Test {
 protected:
  std::vector<double> x, y, w;
};

TEST_F(Multdt, CounterTablesTakeAtMost80000Points) {
  std::vector<std::string> lines;
  std::string full;
  for (int k = 0; k < 10; ++k) full += " 3   600";
  for (int i = 0; i < 8000; ++i) lines.push_back(full);
  lines.push_back(" 3   600 3   600 3   600 3   600 3   600");  // 80,005 pairs in all
  pattern::IntensityFile f{fortio::RecordFile(lines), "m", {}, {}, {}};
  int np = 0;
  pattern::multdt(tm(), f, x, y, w, np, 0.01, 5.0, "HB-4");
  EXPECT_EQ(np, 80000);
  EXPECT_DOUBLE_EQ(w[80000], 3.0 / 600.0);
  EXPECT_NEAR(x[80000], 5.0 + 79999 * 0.01, 1e-9);
}

TEST_F(Multdt, ZeroIntensitiesInsideAndAtTheEnd) {
  // A zero before the last non-zero intensity stays, weighted 1.0; trailing zeros go.
  pattern::IntensityFile f{fortio::RecordFile({" 2   500 2     0 2   800 2     0"}), "m", {}, {}, {}};
  int np = 0;
  pattern::multdt(tm(), f, x, y, w, np, 0.05, 10.0, "D20 ");
  EXPECT_EQ(np, 3);
  EXPECT_DOUBLE_EQ(w[2], 1.0);
  EXPECT_DOUBLE_EQ(w[3], 2.0 / 800.0);
}

TEST_F(Multdt, Bt1EndsAtTheFirstZeroIntensity) {
  std::vector<std::string> lines;
  for (int l = 0; l < 20; ++l) {
    std::string s;
    for (int k = 0; k < 5; ++k) s += (l * 5 + k == 40 ? "       0" : "     100") + std::string("      10");
    lines.push_back(s);
  }
  pattern::IntensityFile f{fortio::RecordFile(lines), "m", {}, {}, {}};
  int np = 100;
  pattern::multdt(tm(), f, x, y, w, np, 0.05, 10.0, "BT-1");
  EXPECT_EQ(np, 40);
  EXPECT_DOUBLE_EQ(w[40], 0.01);
  // A BT-1 block shorter than its count stops the job.
  pattern::IntensityFile short_file{fortio::RecordFile({lines[0]}), "short.int", {}, {}, {}};
  np = 6;
  EXPECT_EQ(xtal_test::stop_message([&] { pattern::multdt(tm(), short_file, x, y, w, np, 0.05, 10.0, "BT-1"); }),
            "The intensity data file short.int ends before its 6 pairs of intensity and standard deviation");
  // A count beyond the point limit stops before any array is sized for it.
  std::string listing;
  np = shared::kMaxPoints + 1;
  EXPECT_TRUE(xtal_test::stop_message([&] { pattern::multdt(tm(), f, x, y, w, np, 0.05, 10.0, "BT-1"); }, &listing));
  EXPECT_TRUE(blank_stop_after(listing, "The number of step-scan data has extended the maximum value (80000)."))
      << listing;
}

TEST_F(Multdt, OverlapLayoutKeepsTheFileAngles) {
  // Line 1 is skipped whatever it holds.
  pattern::IntensityFile f{fortio::RecordFile({"1.0 1 1", "20.0 50 5", "20.5 100 5"}), "m", {}, {}, {}};
  int np = 0;
  pattern::multdt(tm(), f, x, y, w, np, 0.05, 10.0, "OVLP");
  ASSERT_EQ(np, 2);
  EXPECT_DOUBLE_EQ(x[1], 20.0);
  EXPECT_DOUBLE_EQ(x[2], 20.5);
  EXPECT_DOUBLE_EQ(w[1], 0.1);
}

}  // namespace
