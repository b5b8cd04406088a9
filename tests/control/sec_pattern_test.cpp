#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "control/dispatch.hpp"
#include "control/sections.hpp"
#include "sections_fixture.hpp"
#include "shared/job_arrays.hpp"
#include "shared/pattern_data.hpp"
#include "shared/platform.hpp"
#include "shared/vec1.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using shared::ix;

using sections_test::SectionRun;

// Radians per degree, rounded to eight decimals. The expected angles have to use this same value:
// with the full pi/180 an angle of 20 degrees would differ by about 5e-8, far outside the 1e-12
// allowed below.
constexpr double kD = 0.01745329;

// The pattern sections with fresh pattern tables and recording stand-ins for the
// pattern-model routines: the intensity reader gives 10 to 20 degrees in steps of 0.02
// with intensity 100 and unit weights.
struct PatternRun {
  std::vector<std::string> calls;
  std::unique_ptr<SectionRun> run;

  // The section defaults to the whole pattern sequence; a test may pass a single step of it
  // instead, such as the reading of the relaxed ranges.
  PatternRun(std::vector<std::string> records, const std::function<void()>& prepare,
             const std::function<void()>& section = [] { control::run_pattern_sections(tm()); }) {
    run = std::make_unique<SectionRun>(
        std::move(records),
        [&] {
          // Emptied first, so that a value of 0 found after the run means the section left the
          // entry alone.
          tm().pattern_data() = {};
          tm().point_record() = {};
          tm().relaxed_reflections() = {};
          tm().job_arrays() = {};
          auto& d = tm().drivers();
          d.rdint = [this](const control::Model&) {
            calls.push_back("rdint");
            // Has to come before the loop, which writes entries 1 to 501.
            shared::hold_points(tm(), 501);  // the reader makes room for the points it reads
            auto& J = tm().job_arrays();
            for (int i = 1; i <= 501; ++i) {
              // Point 1 lies at 10 degrees and point 501 at 10 + 0.02 * 500 = 20 degrees, matching
              // data_range.
              J.XOBS[ix(i)] = (10.0 + 0.02 * (i - 1)) * kD;
              J.YOBS[ix(i)] = 100.0;
              tm().pattern_data().WEIGHT[ix(i)] = 1.0;
            }
            tm().pattern_data().DSTEP = 0.02 * kD;
            tm().pattern_data().data_range = {10.0, 20.0};
            return 501;
          };
          d.rdmem = [this](const control::Model&) { calls.push_back("rdmem"); };
          d.smint = [this](const control::Model&) { calls.push_back("smint"); };
          d.rdbkgd = [this](const control::Model&) { calls.push_back("rdbkgd"); };
          d.abscor = [this](const control::Model&) { calls.push_back("abscor"); };
          d.chkfwhm = [this](const control::Model&) {
            calls.push_back("chkfwhm");
            // Lies beyond the 20 degrees of the range, so a TTGMAX of 21.5 can only have come from
            // this call.
            return 21.5;
          };
          d.rdsff = [this](const control::Model&) { calls.push_back("rdsff"); };
          if (prepare) prepare();
        },
        section);
  }
  ~PatternRun() { control::reset_drivers(tm()); }
  std::string listing() const { return run->listing(); }
  std::optional<std::string> message() const { return run->message(); }
};

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Switches to pattern simulation, where the range and step come from a record and rdint is not
// called. NPRFN defaults to 1, the profile used unless a test is about the profile itself.
void simulation(int nprfn = 1) {
  tm().controls().NMODE = 1;
  tm().controls().NPRFN = nprfn;
}

TEST(PatternSections, SimulationRangeWithDefaultStep) {
  PatternRun r({"0", "10 20 ,, 2", "0.002"}, [] { simulation(); });
  ASSERT_FALSE(r.message()) << r.listing();
  EXPECT_EQ(r.listing(),
            "\n\n           NCUT = 0\n"
            "\n\n           2-theta(min) =  10.0000     2-theta(max) =  20.0000\n"
            "\n\n           NPAT = 2\n"
            "           STEP = 0.010     NSTEP = 1001\n"
            "           Cut-off = 0.00200*(PEAK INTENSITY)\n"
            "           Peak area outside the cut-off:  2.848 % of a Lorentzian peak,  0.042 % of a Gaussian one\n");
  const auto& d = tm().pattern_data();
  const auto& J = tm().job_arrays();
  EXPECT_EQ(J.NSTEP, 1001);
  EXPECT_DOUBLE_EQ(d.DSTEP, 0.01 * kD);
  EXPECT_NEAR(J.XOBS[1001], 20.0 * kD, 1e-12);
  // The background abscissa maps the range onto -1 to 1, so point 501, at 15 degrees, falls on 0.
  EXPECT_NEAR(d.BKGX[1], -1.0, 1e-12);
  EXPECT_NEAR(d.BKGX[501], 0.0, 1e-9);
  EXPECT_NEAR(d.BKGX[1001], 1.0, 1e-9);
  EXPECT_EQ(tm().controls().NBKGD, 0);
  EXPECT_EQ(r.calls, (std::vector<std::string>{"abscor", "chkfwhm"}));
  EXPECT_DOUBLE_EQ(tm().controls().TTGMAX, 21.5);
  EXPECT_NEAR(tm().controls().TTGMIN, 10.0, 1e-5);
}

// A record's values end its last line: more there would be lost and the next record
// read from the line after, so the job stops naming the count that line may hold. A
// "/", a repeat count or a trailing comma is no extra value.
TEST(PatternSections, ValuesBeyondTheirRecordOnItsLastLineStop) {
  // In the last row 2*10.0 stands for two values, so the record holds the four it may. It passes
  // the count and stops later, because both angles are then 10. In the second row the record runs
  // over two lines, and the message counts only what the second line may still hold.
  const struct {
    std::vector<std::string> records;
    const char* message;  // empty: read as before
  } cases[] = {
      {{"0", "10 20 0.01 2 0.5"},
       "A line of the simulation record (2-theta(min) 2-theta(max) STEP NPAT), gives 5 values where the simulation "
       "record (2-theta(min) 2-theta(max) STEP NPAT) takes 4: each record begins on a line of its own"},
      {{"0", "10 20", "0.01 2 0.5"},
       "A line of the simulation record (2-theta(min) 2-theta(max) STEP NPAT), gives 3 values where the rest of the "
       "simulation record (2-theta(min) 2-theta(max) STEP NPAT) takes 2: each record begins on a line of its own"},
      {{"0", "10 20 0.01 2 / 0.5", "0.5"}, ""},
      {{"0", "10 20", "0.01 2", "0.5"}, ""},
      {{"0", "10 20 0.01 2,", "0.5"}, ""},
      {{"0", "2*10.0 0.01 2", "0.5"}, "Bad diffraction angle(s)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.records[1]);
    PatternRun r(c.records, [] { simulation(); });
    if (*c.message)
      EXPECT_EQ(r.message(), std::string(c.message)) << r.listing();
    else
      EXPECT_FALSE(r.message()) << r.listing();
  }
}

// The range 10 to 160 in steps of 0.025 gives 150 / 0.025 + 1 = 6001 points. From 5 to 150 in
// steps of 0.001 it would be 145001, more than the limit of 79998.
TEST(PatternSections, SimulationPointCounts) {
  const struct {
    const char* record;
    int nstep;
    double step_deg;
    const char* line;
  } cases[] = {
      {"10 160 0.025 2", 6001, 0.025, "           STEP = 0.025     NSTEP = 6001\n"},
      // More points than the arrays hold: the step is widened to spread 79998 over the range.
      {"5 150 0.001 2", 79998, 145.0 / 79997.0, "           STEP = 0.002     NSTEP =79998\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    PatternRun r({"0", c.record, "0.5"}, [] { simulation(); });
    ASSERT_FALSE(r.message()) << r.listing();
    EXPECT_EQ(tm().job_arrays().NSTEP, c.nstep);
    // The widened step is 145 / 79997 = 0.0018126 degrees, which the listing rounds to 0.002, so
    // the exact value has to be checked here.
    EXPECT_NEAR(tm().pattern_data().DSTEP / kD, c.step_deg, 1e-12);
    EXPECT_TRUE(contains(r.listing(), c.line)) << r.listing();
  }
}

TEST(PatternSections, SimulationWithoutPatternReadsNoCutOff) {
  // The record after the range would be PC; it must stay unread.
  PatternRun r({"0", "10 20 0.01 0", "NOT A NUMBER"}, [] { simulation(); });
  // With NPAT 0 there are no steps and no width check, so NSTEP stays 0 and TTGMAX keeps the 20
  // degrees of the record. The absorption routine is still called.
  ASSERT_FALSE(r.message()) << r.listing();
  EXPECT_FALSE(contains(r.listing(), "STEP ="));
  EXPECT_FALSE(contains(r.listing(), "Cut-off"));
  EXPECT_EQ(tm().job_arrays().NSTEP, 0);
  EXPECT_NEAR(tm().controls().TTGMIN, 10.0, 1e-5);
  EXPECT_NEAR(tm().controls().TTGMAX, 20.0, 1e-5);
  EXPECT_EQ(r.calls, (std::vector<std::string>{"abscor"}));
}

// The limits of the range record. Equal angles are refused like reversed ones, and a negative step
// is refused for its sign. The angles are judged before the step, as the row with 1e12 shows.
TEST(PatternSections, RangeAndStepStops) {
  const struct {
    const char* record;
    const char* message;
  } cases[] = {
      {"0.05 20 0.01 2", "Bad diffraction angle(s)"},
      {"10 181 0.01 2", "Bad diffraction angle(s)"},
      {"20 20 0.01 2", "Bad diffraction angle(s)"},
      {"30 20 0.01 2", "Bad diffraction angle(s)"},
      {"10 20 0.01 1", "NPAT = 1 is no longer supported"},
      // Angles out of range are named as such, also when the range holds more points
      // than can be counted.
      {"10 1e12 0.01 2", "Bad diffraction angle(s)"},
      // A step whose count of points would overflow is refused, not wrapped around.
      {"5 150 1e-12 2", "STEP is too small for the 2-theta range: 0.100000E-11"},
      {"10 20 -0.01 2", "STEP should be positive: -0.100000E-01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    // A cut-off record follows, so a range accepted by mistake would not stop for want of input.
    PatternRun r({"0", c.record, "0.5"}, [] { simulation(); });
    EXPECT_EQ(r.message(), std::string(c.message)) << r.listing();
  }
}

// The table takes 49 regions, and a line with "}" ends the list. The last region here is number
// 49, at 10 + 0.1 * 48 = 14.8 degrees. The records after the brace are NBKGD, NPAT and the
// cut-off.
TEST(PatternSections, ExcludedRegionsUpToFortyNine) {
  std::vector<std::string> recs = {"0", "1"};
  for (int j = 0; j < 49; ++j) recs.push_back(std::to_string(10 + 0.1 * j) + " " + std::to_string(10.05 + 0.1 * j));
  recs.insert(recs.end(), {"}", "0", "2", "1.5"});
  PatternRun r(recs, [] { tm().controls().NPRFN = 1; });
  ASSERT_FALSE(r.message()) << r.listing();
  EXPECT_EQ(tm().pattern_data().NEXREG, 49);
  const std::string l = r.listing();
  EXPECT_TRUE(contains(l, "\n\n           Excluded regions in the diffraction data\n"
                          "              10.000- 10.050\n"
                          "              10.100- 10.150\n")) << l;
  // Without a simulation the range, the step and the 501 points are those delivered by the
  // intensity reader.
  EXPECT_TRUE(contains(l, "              14.800- 14.850\n\n\n           2-theta(min) =  10.0000     2-theta(max) =  20.0000\n"
                          "\n\n           NPAT = 2\n"
                          "           STEP = 0.020     NSTEP =  501\n"
                          "           Cut-off = +/- 1.50*FWHM\n"))
      << l;
  EXPECT_EQ(r.calls, (std::vector<std::string>{"rdint", "abscor", "chkfwhm"}));

  // One region more than the table holds stops the job, and this happens before the intensities
  // are read, so no driver has been called.
  std::vector<std::string> fifty = {"0", "1"};
  for (int j = 0; j < 50; ++j) fifty.push_back("10 11");
  fifty.push_back("}");
  PatternRun r50(fifty, [] {});
  EXPECT_EQ(r50.message(), std::string("The number of excluded regions has reached the maximum value"));
  EXPECT_TRUE(r50.calls.empty());
}

// The whole list of calls is compared, so their order counts too. The intensities come first;
// rdmem follows in modes 2 and 3, then the background, and the absorption and width routines close
// the sequence.
TEST(PatternSections, ObservedPatternCallsByMode) {
  const struct {
    int nmode;
    const char* nbkgd;
    std::vector<std::string> calls;
  } cases[] = {
      {0, "0", {"rdint", "abscor", "chkfwhm"}},
      {2, "0", {"rdint", "rdmem", "abscor", "chkfwhm"}},
      {3, "2", {"rdint", "rdmem", "rdbkgd", "abscor", "chkfwhm"}},
      {5, "-1", {"rdint", "abscor", "chkfwhm"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nmode);
    // The records are NCUT, the excluded-region switch, NBKGD, NPAT and the cut-off.
    PatternRun r({"0", "0", c.nbkgd, "3", "0.01"}, [&] {
      tm().controls().NMODE = c.nmode;
      tm().controls().NPRFN = 1;
    });
    ASSERT_FALSE(r.message()) << r.listing();
    EXPECT_EQ(r.calls, c.calls);
  }
}

TEST(PatternSections, BackgroundAbscissaByNBKGD) {
  for (int nbkgd : {2, 3, -1}) {
    SCOPED_TRACE(nbkgd);
    PatternRun r({"0", "0", std::to_string(nbkgd), "3", "0.01"}, [] { tm().controls().NPRFN = 1; });
    ASSERT_FALSE(r.message()) << r.listing();
    const auto& d = tm().pattern_data();
    // NBKGD 3 needs the abscissa from -1 to 1, with its zero at point 251, halfway along the 501
    // points. For 2 and -1 it is not computed, and the entries keep the exact 0 of the cleared
    // table.
    if (nbkgd == 3) {
      EXPECT_NEAR(d.BKGX[1], -1.0, 1e-12);
      EXPECT_NEAR(d.BKGX[251], 0.0, 1e-9);
      EXPECT_NEAR(d.BKGX[501], 1.0, 1e-9);
    } else {
      EXPECT_EQ(d.BKGX[1], 0.0);
      EXPECT_EQ(d.BKGX[501], 0.0);
    }
  }
}

TEST(PatternSections, IgorPlotOptionsOrder) {
  // NPAT 5: options 1..10, then the marker option 27, then 11..26.
  std::string opts;
  // Each value is 100 plus its place in the record, so an entry tells which place it was read
  // from: PLTOPT(27) = 111 is the eleventh value, and PLTOPT(26) = 127 the last.
  for (int v = 1; v <= 27; ++v) opts += std::to_string(100 + v) + " ";
  PatternRun r({"0", "0", "0", "5", opts, "0.01"}, [] { tm().controls().NPRFN = 1; });
  ASSERT_FALSE(r.message()) << r.listing();
  const auto& o = tm().pattern_data().PLTOPT;
  EXPECT_EQ(o[10], 110);
  EXPECT_EQ(o[27], 111);
  EXPECT_EQ(o[11], 112);
  EXPECT_EQ(o[26], 127);

  // A simulation takes only six options, and they go to entries 1, 2, 5, 8, 9 and 10. Entry 3 is
  // checked to have stayed 0.
  PatternRun s({"0", "10 20 0.02 5", "1 2 3 4 5 6", "0.01"}, [] { simulation(); });
  ASSERT_FALSE(s.message()) << s.listing();
  const auto& q = tm().pattern_data().PLTOPT;
  EXPECT_EQ((std::vector<int>{q[1], q[2], q[3], q[5], q[8], q[9], q[10]}), (std::vector<int>{1, 2, 0, 3, 4, 5, 6}));
}

// Supplies the background points that NBKGD 1 reads from a file. The section finds the file
// through the third name of the command line, so the fixture sets that up along with the file and
// clears both afterwards.
class BackgroundFile : public ::testing::Test {
 protected:
  // Tests run in parallel processes: each needs a file of its own.
  std::string path = ::testing::TempDir() + "vornik_bkg_points_" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + std::to_string(::getpid()) + ".txt";
  void write(const std::string& text) {
    std::ofstream(path) << text;
    tm().set_command_line({"x.ins", "x.int", path});
  }
  void TearDown() override {
    std::remove(path.c_str());
    tm().set_command_line({});
  }
};

// A full table: the last point, number 99, has the background 50 + 99 = 149, and the entry after
// it holds -1 as the end mark. The table must therefore have room for one entry more than its
// points. With NBKGD 1 smint is called after the intensities are read.
TEST_F(BackgroundFile, NinetyNinePointsEndedBySlash) {
  std::string text;
  for (int i = 1; i <= 99; ++i) text += std::to_string(10.0 + 0.1 * i) + " " + std::to_string(50 + i) + "\n";
  write(text + "/\n");
  PatternRun r({"0", "0", "1", "2", "0.01"}, [] { tm().controls().NPRFN = 1; });
  ASSERT_FALSE(r.message()) << r.listing();
  const auto& d = tm().pattern_data();
  EXPECT_EQ(d.NBP, 99);
  EXPECT_DOUBLE_EQ(d.BB[99], 149.0);
  EXPECT_EQ(d.TB[100], -1.0);
  EXPECT_EQ(r.calls, (std::vector<std::string>{"rdint", "smint", "abscor", "chkfwhm"}));
}

// The pair after the negative angle is not taken, although it is well formed, so two points
// remain.
TEST_F(BackgroundFile, TableEndsAtFirstNegativeAngle) {
  write("10 5\n11 6\n-1 0\n12 7\n");
  PatternRun r({"0", "0", "1", "2", "0.01"}, [] { tm().controls().NPRFN = 1; });
  ASSERT_FALSE(r.message()) << r.listing();
  EXPECT_EQ(tm().pattern_data().NBP, 2);
}

// The stop names the 100th point and its line, wherever the pairs stand: one a line, two
// a line after a remark-free blank line, or all on one line.
TEST_F(BackgroundFile, HundredthPointStopsNamingItsLineAndTheLimit) {
  struct Case {
    int per_line;
    std::string head;
    int line;
  };
  for (const Case& c : {Case{1, "", 100}, Case{2, "\n", 51}, Case{100, "", 1}}) {
    SCOPED_TRACE(c.per_line);
    std::string text = c.head;
    for (int i = 1; i <= 100; ++i)
      text += std::to_string(10 + i) + ".5 50" + (i % c.per_line == 0 ? "\n" : " ");
    write(text + "12.0 1\n");
    PatternRun r({"0", "0", "1", "2", "0.01"}, [] { tm().controls().NPRFN = 1; });
    EXPECT_EQ(r.message(), "The number of background specifications has reached the maximum value (point 100, "
                           "2-theta = 110.5, in line " + std::to_string(c.line) + " of the background file " + path +
                               "; the table takes 99 points at most, ended by \"/\" or a negative 2-theta)");
    // The file is read after the intensities, but the stop comes before smint is called.
    EXPECT_EQ(r.calls, (std::vector<std::string>{"rdint"}));
  }
}

TEST_F(BackgroundFile, MalformedValueNamesTheFile) {
  write("10 5\n11 x6\n");
  PatternRun r({"0", "0", "1", "2", "0.01"}, [] {});
  ASSERT_TRUE(r.message());
  EXPECT_TRUE(contains(*r.message(), "background points of " + path)) << *r.message();
}

// The first weight decides the layout of the record: if it is 0, no weights are kept and a point
// takes 7 values instead of 8. For 501 points that makes 3507 values instead of 4008.
TEST_F(BackgroundFile, PointRecordKeepsWeightsOnlyWhenGiven) {
  write("10 5\n20 6\n/\n");
  for (double w1 : {1.0, 0.0}) {
    SCOPED_TRACE(w1);
    PatternRun r({"0", "0", "1", "2", "0.01"}, [w1] {
      tm().controls().NPRFN = 1;
      auto& d = tm().drivers();
      auto rd = d.rdint;
      d.rdint = [rd, w1](control::Model& m) {
        const int n = rd(m);
        tm().pattern_data().WEIGHT[1] = w1;
        return n;
      };
      d.abscor = [](const control::Model&) {
        auto& p = tm().pattern_data();
        // A different factor for each point, so that a value restored to the wrong place would
        // show: point 7 must give 7.5.
        for (int i = 1; i <= 501; ++i) p.ABSFAC[ix(i)] = 0.5 + i;
      };
    });
    ASSERT_FALSE(r.message()) << r.listing();
    const auto& rec = tm().point_record();
    ASSERT_TRUE(rec.written);
    EXPECT_EQ(rec.per_point, w1 != 0.0 ? 8 : 7);
    EXPECT_EQ(rec.values.size(), 501u * static_cast<unsigned>(rec.per_point));
    // The objective function's view: arrays changed since are restored from the record.
    auto& J = tm().job_arrays();
    auto& d = tm().pattern_data();
    const double x7 = J.XOBS[7];
    // Values no real point has here, so that whatever differs from -1 after the read must have
    // come from the record.
    J.XOBS[7] = -1.0;
    J.YOBS[7] = -1.0;
    d.ABSFAC[7] = -1.0;
    d.WEIGHT[7] = -1.0;
    ASSERT_TRUE(shared::read_point_record(tm(), J.XOBS, J.YOBS));
    EXPECT_EQ(J.XOBS[7], x7);
    EXPECT_EQ(J.YOBS[7], 100.0);
    EXPECT_EQ(d.ABSFAC[7], 7.5);
    // Without weights in the record, the read leaves the array untouched and the -1 written above
    // stays.
    EXPECT_EQ(d.WEIGHT[7], w1 != 0.0 ? 1.0 : -1.0);
  }
}

// After NCUT the section reads one range for each of the NRLX relaxed reflections, here two, and
// stores the limits in radians, with index 0 for the lower and 1 for the upper.
TEST(PatternSections, RelaxedReflectionRanges) {
  PatternRun r({"1", "30.5 31.25", "40 41"}, [] {
    tm().controls().NPRFN = 2;
    tm().relaxed_reflections().NRLX = 2;
  }, [] { control::read_relaxed_ranges(tm()); });
  ASSERT_FALSE(r.message()) << r.listing();
  EXPECT_EQ(r.listing(),
            "\n\n           NCUT = 1\n"
            "\n\n           2-Theta ranges for relaxed reflections\n"
            "              30.500- 31.250\n"
            "              40.000- 41.000\n");
  EXPECT_DOUBLE_EQ(tm().pattern_data().RLXRNG[2][1], 41.0 * kD);

  // NRLX is 0 after the tables are cleared, so only the heading is listed and no record beyond
  // NCUT is needed.
  PatternRun none({"1"}, [] { tm().controls().NPRFN = 1; }, [] { control::read_relaxed_ranges(tm()); });
  EXPECT_EQ(none.listing(), "\n\n           NCUT = 1\n\n\n           2-Theta ranges for relaxed reflections\n");

  const struct {
    const char* ncut;
    int nprfn;
    const char* message;
  } stops[] = {{"2", 1, "Invalid NCUT value"}, {"-1", 1, "Invalid NCUT value"},
               {"1", 0, "NCUT should be zero when NPRFN = 0"}};
  for (const auto& c : stops) {
    PatternRun s({c.ncut}, [&] { tm().controls().NPRFN = c.nprfn; }, [] { control::read_relaxed_ranges(tm()); });
    EXPECT_EQ(s.message(), std::string(c.message));
    // NCUT is echoed before it is judged, so the value stands in the listing even when the job
    // stops. It is printed two columns wide, which gives "-1" but a blank before "2".
    EXPECT_TRUE(contains(s.listing(), std::string("NCUT =") + (c.ncut[0] == '-' ? "-1" : std::string(" ") + c.ncut)));
  }
}

// From 1 upwards the cut-off is a multiple of the FWHM, and below 1 a fraction of the peak
// intensity, so 1.0 itself belongs to the first kind and 0.99999 to the second. NPRFN 0 accepts
// only the second kind, and its stop comes after the line has been listed.
TEST(PatternSections, CutOffLines) {
  const struct {
    const char* pc;
    int nprfn;
    const char* line;
    const char* message;
  } cases[] = {
      {"1.0", 1, "           Cut-off = +/- 1.00*FWHM\n", nullptr},
      {"12.5", 2, "           Cut-off = +/-12.50*FWHM\n", nullptr},
      {"1.0", 0, "           Cut-off = +/- 1.00*FWHM\n", "PC should be less than 1 for TCH's pseudo-Voigt function"},
      {"0.002", 0, "           Cut-off = 0.00200*(PEAK INTENSITY)\n", nullptr},
      {"0.99999", 3, "           Cut-off = 0.99999*(PEAK INTENSITY)\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pc);
    PatternRun r({"0", "0", "0", "2", c.pc}, [&] { tm().controls().NPRFN = c.nprfn; });
    EXPECT_TRUE(contains(r.listing(), c.line)) << r.listing();
    if (c.message)
      EXPECT_EQ(r.message(), std::string(c.message));
    else
      EXPECT_FALSE(r.message());
  }
}

// Mode 6: individual peaks outside the measured range (10 to 20 degrees) widen the
// generation window to take each of them in, with 0.03 degrees to spare.
TEST(PatternSections, ModeSixWindowTakesInEveryPeak) {
  const struct {
    int nprfn;
    std::vector<double> peaks;  // degrees, in line order
    double lo, hi;
  } cases[] = {
      {1, {5.0, 7.0}, 4.97, 20.0},
      {1, {7.0, 5.0}, 4.97, 20.0},
      {3, {15.0}, 10.0, 20.0},
      {2, {25.0, 22.0, 9.5}, 9.47, 25.03},
      {2, {}, 10.0, 20.0},
  };
  // The extremes must be found wherever they stand in the list: 7 and 5 give the same window as 5
  // and 7. With 25, 22 and 9.5 both ends move, to 9.5 - 0.03 = 9.47 and 25 + 0.03 = 25.03. A peak
  // inside the range, or no peak, leaves it as measured.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.peaks.size());
    PatternRun r({"0", "0", "0", "2", "0.01"}, [&] {
      auto& ctl = tm().controls();
      ctl.NMODE = 6;
      ctl.NPRFN = c.nprfn;
      auto& k = tm().param_index();
      k.KPH1 = 21;
      k.NPPP = static_cast<int>(c.peaks.size());
      k.NPPPAR = c.nprfn == 2 ? 7 : 6;
      // The position is the last parameter of each peak's group. With six parameters a peak the
      // first two positions are A(26) and A(32); with seven, as for NPRFN 2, they are A(27) and
      // A(34).
      const int off = c.nprfn == 2 ? 6 : 5;
      for (std::size_t j = 0; j < c.peaks.size(); ++j)
        tm().params().A[static_cast<std::size_t>(k.KPH1) + j * static_cast<std::size_t>(k.NPPPAR) +
                           static_cast<std::size_t>(off)] = c.peaks[j] * kD;
    });
    ASSERT_FALSE(r.message()) << r.listing();
    EXPECT_NEAR(tm().controls().TTGMIN, c.lo, 1e-5);
    EXPECT_NEAR(tm().controls().TTGMAX, c.hi, 1e-5);
    EXPECT_EQ(r.calls, (std::vector<std::string>{"rdint", "abscor"}));  // no width check in mode 6
  }
}

// NSFF decides what follows: after 0 or 2 comes a record with INCMULT and CHGPC, after 1 a record
// with NCONST and then the call of rdsff. Mode 5 reads none of these.
TEST(PatternSections, LeBailStartControls) {
  const struct {
    int nmode;
    std::vector<std::string> recs;
    const char* tail;  // listing after the cut-off line
    const char* message;
    bool rdsff;
  } cases[] = {
      {4, {"0", "1 0.5"}, "\n\n           NSFF = 0\n           INCMULT = 1     CHGPC =  0.500\n", nullptr, false},
      {4, {"2", "2 1.0"}, "\n\n           NSFF = 2\n           INCMULT = 2     CHGPC =  1.000\n",
       "Invalid INCMULT value", false},
      {4, {"1", "1"}, "\n\n           NSFF = 1\n           NCONST = 1\n", nullptr, true},
      {4, {"1", "2"}, "\n\n           NSFF = 1\n           NCONST = 2\n", "Invalid NCONST value", false},
      {4, {"3"}, "\n\n           NSFF = 3\n", "Invalid NSFF value", false},
      {5, {"NOT READ"}, "", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recs[0]);
    std::vector<std::string> recs = {"0", "0", "0", "2", "0.5"};
    recs.insert(recs.end(), c.recs.begin(), c.recs.end());
    PatternRun r(recs, [&] {
      tm().controls().NMODE = c.nmode;
      tm().controls().NPRFN = 1;
      // Odd starting values, so that the defaults expected for mode 5, CHGPC 1 and NCONST 0, must
      // have been set by the section itself.
      tm().controls().CHGPC = 7.0;
      tm().controls().NCONST = 7;
    });
    // For a row that stops, only the listing ahead of the stop message is compared, since the tail
    // has to match to its end.
    const std::string l = c.message ? r.run->before_stop() : r.listing();
    const std::string cut =
        "           Cut-off = 0.50000*(PEAK INTENSITY)\n"
        "           Peak area outside the cut-off: 50.000 % of a Lorentzian peak, 23.903 % of a Gaussian one\n";
    ASSERT_TRUE(contains(l, cut)) << l;
    EXPECT_EQ(l.substr(l.find(cut) + cut.size()), c.tail);
    if (c.message)
      EXPECT_EQ(r.message(), std::string(c.message));
    else
      EXPECT_FALSE(r.message());
    // The structure factors are read last, and only once NCONST has been accepted; the row with
    // NCONST 2 stops before the call.
    EXPECT_EQ(!r.calls.empty() && r.calls.back() == "rdsff", c.rdsff);
    if (c.nmode == 5) {
      EXPECT_EQ(tm().controls().CHGPC, 1.0);
      EXPECT_EQ(tm().controls().NCONST, 0);
    }
  }
}

TEST(PointCount, DecimalStepsCountExactly) {
  EXPECT_EQ(shared::count_points(10.0 * kD, 0.01 * kD), 1001);
  EXPECT_EQ(shared::count_points(150.0 * kD, 0.025 * kD), 6001);
  EXPECT_EQ(shared::count_points(10.0, 0.3), 34);  // 33.33...: the integer part
  EXPECT_EQ(shared::count_points(0.0, 0.01), 1);
  EXPECT_LT(shared::count_points(1.0, 0.0), 0);
  EXPECT_LT(shared::count_points(1.0, 1e-300), 0);
}

}  // namespace
