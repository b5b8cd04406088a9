/*
 * Tests how a job's output control records and quantitative-analysis records are read after a
 * refinement. Refined and QuantRun put the controls of the job behind tm() into a known state, and
 * SectionRun then feeds the given records to the section under test and keeps its listing and stop
 * message. The tests compare these with the expected text and look into tm().output_data() for the
 * stored values. The job is shared by the tests, so the state is set afresh for each run, and a
 * driver that a test replaces is put back afterwards.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "control/dispatch.hpp"
#include "control/sections.hpp"
#include "sections_fixture.hpp"
#include "shared/pattern_data.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using sections_test::SectionRun;

// State after a least-squares refinement given NCYCL 3 (MITER left at 5), two phases.
struct Refined {
  int nmode = 0;
  int nphase = 2;
  // With 2 here a zero NCYCL is accepted and a zero MITER stops an update; with 0 or 1 a zero
  // NCYCL stops it.
  int nlesq_in = 0;
  int ncycl_in = 3;
  int miter = 5;
  void apply() const {
    auto& c = tm().controls();
    c.NMODE = nmode;
    c.NPHASE = nphase;
    c.NLESQIN = nlesq_in;
    c.NCYCLIN = ncycl_in;
    c.MITER = miter;
    // What the refinement leaves, whatever was read.
    c.NLESQ = 1;
    // The live count is 1 in every case, so the rows with ncycl_in = 0 can stop only if the check
    // goes by the value that was read, NCYCLIN.
    c.NCYCL = 1;
    // Cleared so that an entry expected to be 0, such as MEED[2], cannot be left over from an
    // earlier run.
    tm().output_data() = {};
  }
};

// Each row breaks one rule. The phase limits are tried with 3 where there are two phases. With
// NMODE 2 the row "0 0 0 0" stops although it asks for no MEM file, because the job has two
// phases.
TEST(OutputControls, Messages) {
  const struct {
    const char* rec;
    Refined state;
    const char* message;
  } cases[] = {
      {"-1 0 0 0", {}, "NUPDT is negative"},
      {"2 0 0 0", {}, "NUPDT = 0 or 1 in the current version"},
      {"3 0 0 0", {}, "NUPDT is too large"},
      {"1 0 0 0", {.ncycl_in = 0}, "Parameters should not be updated if NCYCL = 0 or MITER = 0"},
      {"1 0 0 0", {.nlesq_in = 1, .ncycl_in = 0}, "Parameters should not be updated if NCYCL = 0 or MITER = 0"},
      {"1 0 0 0", {.nlesq_in = 2, .miter = 0}, "Parameters should not be updated if NCYCL = 0 or MITER = 0"},
      {"0 -1 0 0", {}, "NFR is negative"},
      {"0 0 -1 0", {}, "NMEM is negative"},
      {"0 0 0 -1", {}, "NDA is negative"},
      {"0 3 0 0", {}, "NFR is not compatible with the number of phases"},
      {"0 0 3 0", {}, "NMEM is not compatible with the number of phases"},
      {"0 0 0 3", {}, "NDA is not compatible with the number of phases"},
      {"0 0 0 0", {.nmode = 2}, "MEM analysis can be applied to only the 1st phase"},
      {"0 0 2 0", {.nmode = 3}, "MEM analysis can be applied to only the 1st phase"},
      {"0 1 0 0", {.nmode = 4}, "NFR/NDA should be zero when NMODE >= 4"},
      {"0 0 0 1", {.nmode = 6}, "NFR/NDA should be zero when NMODE >= 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rec) + " " + c.message);
    // The Fourier and MEM records are supplied for every row, needed or not, so that a lack of
    // input cannot cause the stop in place of the rule under test.
    SectionRun r({c.rec, "64 64 128 0.5", "'t' 1 2 3 4 5 6 0.1 0.2 0.3"}, [&] { c.state.apply(); },
                 [] { (void)control::read_output_controls(tm()); });
    EXPECT_EQ(r.message(), std::string(c.message));
    // The echo of the record stands just above the message.
    EXPECT_EQ(r.before_stop().rfind("\n\n           NUPDT =", 0), 0u) << r.listing();
  }
}

// Values at the edge of the rules: NFR, NMEM and NDA equal to the number of phases, NMODE 2 with a
// single phase, and NMEM with NMODE 5, where NFR and NDA would have to be zero.
TEST(OutputControls, Accepted) {
  const struct {
    const char* rec;
    Refined state;
  } cases[] = {
      {"1 0 0 0", {}},                             // NCYCL 3, MITER 5
      {"1 0 0 0", {.nlesq_in = 2, .ncycl_in = 0}},  // conjugate directions: NCYCL is not read
      {"0 0 1 0", {.nmode = 5}},
      {"0 0 1 0", {.nmode = 2, .nphase = 1}},
      {"0 2 2 2", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rec);
    int nupdt = 0, nfr = 0, nmem = 0, nda = 0;
    ASSERT_EQ(std::sscanf(c.rec, "%d %d %d %d", &nupdt, &nfr, &nmem, &nda), 4);
    // The records expected to be consumed depend on the counts: one more if NFR is positive, one
    // more if NMEM is, and none for NDA. For "0 2 2 2" that makes three records before the marker.
    std::vector<std::string> recs = {c.rec};
    if (nfr > 0) recs.push_back("64 64 128 0.5");
    if (nmem > 0) recs.push_back("'t' 1 2 3 4 5 6 0.1 0.2 0.3");
    recs.push_back("NOT READ");
    SectionRun r(recs, [&] { c.state.apply(); }, [] { (void)control::read_output_controls(tm()); });
    EXPECT_FALSE(r.message()) << r.listing();
    // The marker must still be waiting as the next record. This shows that the section read
    // neither too much nor too little.
    EXPECT_EQ(tm().ins().at_end(), false);
    std::string next;
    tm().ins().next_record(next);
    EXPECT_EQ(next, "NOT READ");
  }
}

TEST(OutputControls, FourierAndMemEchoes) {
  // The echo is returned for the listing after the refinement.
  SectionRun r({"0 1 1 2", "64 64 128 0.5", "'Fluorapatite' 1 2 3 4 5 6 0.001 2.5 1e-5"}, [] { Refined{}.apply(); },
               [] { tm().listing() << control::read_output_controls(tm()); });
  ASSERT_FALSE(r.message()) << r.listing();
  EXPECT_EQ(r.listing(),
            "\n\n           NUPDT = 0     NFR = 1     NMEM = 1     NDA = 2\n"
            "\n\n           Parameters related to the file for Fourier/D synthesis\n"
            "\n           NFPX(1) =  64     NFPX(2) =  64     NFPX(3) = 128     TSCAT = 0.500000    \n"
            "\n\n           Parameters related to the file for MEM analysis\n"
            "\n           TITMEM : Fluorapatite" +
                std::string(58, ' ') +
                "\n"
                "\n           MEED(1) =   1     MEED(4) =   2     MEED(5) =   3     MEED(6) =   4     MEED(7) =   5"
                "     MEED(8) =   6\n"
                "\n           EPSD = 1.000000E-03  TSCAT1 =  2.50000      TSCAT2 = 1.000000E-05\n");
  const auto& o = tm().output_data();
  EXPECT_EQ(o.NFPX[3], 128);
  EXPECT_EQ(o.MEED[8], 6);
  // The six integers of the MEM record go to MEED(1) and MEED(4) to MEED(8), so the second value
  // lands in MEED(4) and MEED(2) keeps its 0.
  EXPECT_EQ(o.MEED[2], 0);
  EXPECT_EQ(o.TITMEM.size(), 70u);
  EXPECT_DOUBLE_EQ(o.TSCAT2, 1e-5);
}

// A MEM-file title longer than its 70 columns is kept cut at a character, never inside
// a letter (its 70th byte here begins the two bytes of an alpha), with a warning.
TEST(OutputControls, ALongMemTitleIsCutAtACharacterWithAWarning) {
  const std::string kept(69, 'T');
  const std::string given = kept + "\xCE\xB1\xCE\xB2";
  SectionRun r({"0 0 1 0", "'" + given + "' 1 2 3 4 5 6 0.001 2.5 1e-5"}, [] { Refined{}.apply(); },
               [] { tm().listing() << control::read_output_controls(tm()); });
  ASSERT_FALSE(r.message()) << r.listing();
  // The 69 bytes kept are filled up with one blank, so the field still measures 70.
  EXPECT_EQ(tm().output_data().TITMEM, kept + " ");
  EXPECT_NE(r.listing().find("\n           TITMEM : " + kept + " \n"), std::string::npos) << r.listing();
  EXPECT_NE(r.listing().find("\n\n           Warning: TITMEM '" + given +
                             "' is longer than the 70 characters of its field (a letter outside ASCII takes two to four "
                             "of them): it is cut after '" + kept + "'\n"),
            std::string::npos)
      << r.listing();
}

struct QuantRun {
  std::vector<std::string> calls;
  std::unique_ptr<SectionRun> run;
  QuantRun(std::vector<std::string> records, int nphase, int nmode, int nbeam) {
    run = std::make_unique<SectionRun>(
        std::move(records),
        [&] {
          auto& c = tm().controls();
          c.NPHASE = nphase;
          c.NMODE = nmode;
          c.NBEAM = nbeam;
          tm().species().NPURE = 3;
          tm().output_data() = {};
          // A mark that the section has to overwrite if it reads radii; still 9.0 afterwards, it
          // shows that nothing was read.
          tm().output_data().EFFRAD[1] = 9.0;
          tm().drivers().mucoef = [this](const control::Model&) { calls.push_back("mucoef"); };
        },
        control::read_quantitative_controls);
  }
  ~QuantRun() { control::reset_drivers(tm()); }
};

TEST(OutputControls, QuantitativeAnalysisRecords) {
  {
    // With NBEAM 2 the coefficients are read from a record of their own, three values to match
    // NPURE = 3, ahead of the radii, and mucoef is not called.
    QuantRun q({"10.5 20.5 30.5", "0.001 0.002"}, 2, 1, 2);
    ASSERT_FALSE(q.run->message());
    const auto& o = tm().output_data();
    EXPECT_DOUBLE_EQ(o.XMU[3], 30.5);
    EXPECT_DOUBLE_EQ(o.EFFRAD[2], 0.002);
    EXPECT_TRUE(q.calls.empty());
    EXPECT_EQ(q.run->listing(), "");
  }
  {
    // X-ray tube: the coefficients come from the built-in table; radii not given stay 0.
    QuantRun q({"0.001 /"}, 3, 0, 1);
    ASSERT_FALSE(q.run->message());
    EXPECT_EQ(q.calls, std::vector<std::string>{"mucoef"});
    EXPECT_DOUBLE_EQ(tm().output_data().EFFRAD[1], 0.001);
    EXPECT_EQ(tm().output_data().EFFRAD[2], 0.0);
  }
  // One phase, neutrons, or Le Bail and profile fitting: nothing is read.
  for (const auto& [nphase, nmode, nbeam] : {std::tuple{1, 0, 1}, std::tuple{2, 0, 0}, std::tuple{2, 4, 1}}) {
    // Each combination differs from a reading one in a single respect: the number of phases, the
    // beam or the mode.
    QuantRun q({"NOT READ"}, nphase, nmode, nbeam);
    EXPECT_FALSE(q.run->message());
    EXPECT_TRUE(q.calls.empty());
    EXPECT_EQ(tm().output_data().EFFRAD[1], 9.0);
  }
}

}  // namespace
