// The maximum-entropy result and the structure-factor file: reading, the faults that
// stop the job, and the matching to the reflection table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "pattern/memfile.hpp"
#include "pattern/model.hpp"
#include "shared/fortio/format.hpp"
#include "shared/platform.hpp"
#include "shared/reflections.hpp"
#include "tests/crystal/xtal_support.hpp"
#include "tests/pattern/reader_support.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using pattern_test::kData;

// Each test runs inside its own temporary directory, so relative names such as "result.dat" or
// "bad.sff" resolve there. TearDown runs before dir_ is destroyed, so the process has left that
// directory by then.
class MemFile : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    // The job behind tm() outlives the fixture, so the file names are cleared before another test
    // can see them.
    tm().set_command_line({});
  }
  // Command-line position 9 or 10 names `file`.
  static void name_file(int position, const std::string& file) {
    // Positions count from 1 while args counts from 0: position 9 fills args[8]. The other
    // positions stay empty except the job name.
    std::vector<std::string> args(12, "");
    args[0] = "job.ins";
    args[static_cast<std::size_t>(position - 1)] = file;
    tm().set_command_line(args);
  }
  // Fills entry k of the 1-based reflection table. A nonzero bijv marks a Bijvoet mate; a nonzero
  // ka1 is the number of the K-alpha1 entry whose values this one takes.
  static void entry(int k, int h, int kk, int l, int phase, int bijv = 0, int ka1 = 0) {
    auto& R = tm().reflections();
    const auto u = static_cast<std::size_t>(k);
    R.IH[u] = h;
    R.IK[u] = kk;
    R.IL[u] = l;
    R.IPHASE[u] = phase;
    R.IBIJV[u] = bijv;
    R.KA1REF[u] = ka1;
    // NREFL only grows here, so it ends as the highest k whatever the order of the calls.
    R.NREFL = std::max(R.NREFL, k);
  }
  xtal_test::TempDir dir_{"memfile"};
  std::filesystem::path old_;
};

TEST_F(MemFile, ReadsTheMaximumEntropyResultAndMatchesIt) {
  name_file(9, kData + "memfile_good.fba");
  pattern::rdmem(tm());
  auto& T = tm().read_reflections();
  ASSERT_EQ(T.NRDREF, 5);
  EXPECT_EQ(T.IHRD[5], -2);
  EXPECT_DOUBLE_EQ(T.BMEM[1], -0.25);

  entry(1, 1, 0, 0, 1);
  entry(2, 1, 1, 0, 1);          // two records: the first in file order
  entry(3, -1, -1, -1, 1, 1);    // Bijvoet mate of (1,1,1)
  entry(4, 2, 0, 0, 1);          // its record is (-2,0,0): no match for the entry itself
  entry(5, 1, 0, 0, 2);          // another phase: not touched
  entry(6, 1, 0, 0, 1, 0, 1);    // K-alpha2 entry of entry 1
  // A marker that must survive matmem. It replaces the A value of record 5, (-2,0,0), which no
  // entry matches.
  T.AMEM[5] = 42.0;
  xtal_test::ListingCapture cap;
  pattern::matmem(tm());
  // Row 0 is a filler so that expected[k] belongs to entry k. Entry 3 takes the record of (1,1,1),
  // entry 4 gets zeros and entry 6 repeats entry 1.
  const std::vector<std::pair<double, double>> expected = {
      {0, 0}, {1.5, -0.25}, {2.0, 0.5}, {-3.0, -1.25}, {0.0, 0.0}, {42.0, 0.0}, {1.5, -0.25}};
  for (std::size_t k = 1; k <= 6; ++k) {
    if (k == 5) {
      EXPECT_EQ(T.AMEM[k], 42.0);
      continue;
    }
    EXPECT_DOUBLE_EQ(T.AMEM[k], expected[k].first) << k;
    EXPECT_DOUBLE_EQ(T.BMEM[k], expected[k].second) << k;
  }
  // The file order is kept in FCR0 and FCI0.
  EXPECT_DOUBLE_EQ(T.FCR0[4], 9.0);
  EXPECT_DOUBLE_EQ(T.FCI0[5], 0.125);
  // The whole listing is compared, so entry 4 must give the one warning and the phase 2 entry
  // none.
  EXPECT_EQ(cap.out.str(), fortio::format("(1X,A,3I4,A)", std::string("Warning: reflection"), 2, 0, 0,
                                          std::string(" is not in the maximum-entropy file; A = B = 0")));
}

TEST_F(MemFile, FaultsOfTheMaximumEntropyFileStop) {
  // The same bad header under two names shows how the message names the file: the extension gives
  // way to "fba", and a name without a dot leaves "fba" alone.
  std::filesystem::copy_file(kData + "memfile_badheader.fba", "result.dat");
  name_file(9, "result.dat");
  EXPECT_EQ(xtal_test::stop_message([] { pattern::rdmem(tm()); }),
            "result.fba contains an invalid header");
  std::filesystem::copy_file(kData + "memfile_badheader.fba", "noextension");
  name_file(9, "noextension");
  EXPECT_EQ(xtal_test::stop_message([] { pattern::rdmem(tm()); }),
            "fba contains an invalid header");

  name_file(9, kData + "memfile_toomany.fba");
  EXPECT_EQ(xtal_test::stop_message([] { pattern::rdmem(tm()); }),
            "The number of reflections in " + kData + "memfile_toomany.fba (20001) is outside 0 to 20000");
  name_file(9, kData + "memfile_short.fba");
  EXPECT_EQ(xtal_test::stop_message([] { pattern::rdmem(tm()); }),
            "Missing or short reflection record 3 in " + kData + "memfile_short.fba");
  name_file(9, "absent.fba");
  const auto msg = xtal_test::stop_message([] { pattern::rdmem(tm()); });
  // Ends the test here if nothing stopped the job, since the next line dereferences msg.
  ASSERT_TRUE(msg.has_value());
  EXPECT_NE(msg->find("absent.fba"), std::string::npos) << *msg;
}

TEST_F(MemFile, StructureFactorFileReadsAtMost20000LinesAndMatchesOwnIndices) {
  {
    std::ofstream f("lebail.sff");
    f << "title line\n";
    f << fortio::format("(3I4,2F15.4)", 1, 1, 0, 0.1, 25.5);
    // Same indices as the record before: the first must win, so entry 1 expects 25.5 and not 99.
    f << fortio::format("(3I4,2F15.4)", 1, 1, 0, 0.1, 99.0);
    f << fortio::format("(3I4,2F15.4)", -1, -1, -1, 0.1, 7.25);
    // With the three records above this makes 20005, five past the limit. The surplus is dropped
    // without a stop, whereas rdmem refuses a count of 20001.
    for (int i = 0; i < 20002; ++i) f << fortio::format("(3I4,2F15.4)", 9, 9, 9, 0.1, 1.0);
  }
  name_file(10, "lebail.sff");
  pattern::rdsff(tm());
  auto& T = tm().read_reflections();
  EXPECT_EQ(T.NRDREF, 20000);
  EXPECT_DOUBLE_EQ(T.FCR0[1], 25.5);

  entry(1, 1, 1, 0, 1);
  entry(2, 1, 1, 1, 1, 1);  // no Bijvoet rule: (1,1,1) is not in the file
  entry(3, -1, -1, -1, 1);
  entry(4, 1, 1, 0, 2);
  // Markers for the entries without a match: matsff leaves their FSFF alone, where matmem writes
  // zeros.
  T.FSFF[2] = -5.0;
  T.FSFF[4] = -6.0;
  pattern::matsff(tm());
  EXPECT_DOUBLE_EQ(T.FSFF[1], 25.5);
  EXPECT_DOUBLE_EQ(T.FSFF[2], -5.0);
  EXPECT_DOUBLE_EQ(T.FSFF[3], 7.25);
  EXPECT_DOUBLE_EQ(T.FSFF[4], -6.0);
}

TEST_F(MemFile, MalformedStructureFactorLineStops) {
  {
    std::ofstream f("bad.sff");
    f << "title\n   1   1   0         0.1000        x5.5000\n";
  }
  name_file(10, "bad.sff");
  const auto msg = xtal_test::stop_message([] { pattern::rdsff(tm()); });
  ASSERT_TRUE(msg.has_value());
  EXPECT_EQ(msg->substr(0, 12), "Bad line 2 (") << *msg;
  EXPECT_NE(msg->find("bad.sff"), std::string::npos) << *msg;
}

TEST_F(MemFile, RecordsMatchOnlyByTheirWholeIndices) {
  // Indices far beyond any reflection of the table must not stand in for one that
  // agrees with them in their low bits (2097153 = 2**21 + 1, 2097151 = 2**21 - 1).
  auto& T = tm().read_reflections();
  // The two large indices come first on purpose. Compared by their low 21 bits they would equal 1
  // and -1 and, as the first match wins, give 100 and 200 instead of 300 and 400.
  const std::array<std::array<int, 3>, 4> records = {{{2097153, 0, 0}, {2097151, 0, 0}, {1, 0, 0}, {-1, 0, 0}}};
  for (std::size_t j = 0; j < records.size(); ++j) {
    T.IHRD[j + 1] = records[j][0];
    T.IKRD[j + 1] = records[j][1];
    T.ILRD[j + 1] = records[j][2];
    // AMEM goes in by record and comes out by entry: record 3 holds 30, which matmem must move to
    // entry 1. matsff takes its values from FCR0, hence the different scale there.
    T.AMEM[j + 1] = 10.0 * static_cast<double>(j + 1);
    T.BMEM[j + 1] = 1.0;
    T.FCR0[j + 1] = 100.0 * static_cast<double>(j + 1);
  }
  T.NRDREF = 4;
  entry(1, 1, 0, 0, 1);
  entry(2, -1, 0, 0, 1);
  pattern::matsff(tm());
  EXPECT_DOUBLE_EQ(T.FSFF[1], 300.0);
  EXPECT_DOUBLE_EQ(T.FSFF[2], 400.0);
  pattern::matmem(tm());
  EXPECT_DOUBLE_EQ(T.AMEM[1], 30.0);
  EXPECT_DOUBLE_EQ(T.AMEM[2], 40.0);
}

}  // namespace
