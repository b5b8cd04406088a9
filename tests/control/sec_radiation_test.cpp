/*
 * Feeds short control records to the reader of the title and radiation section and checks what it
 * leaves in two places: the listing text, and the controls and radiation of the job that tm()
 * returns. The tests share that job, so a Section loads its records and clears both parts before
 * the reader runs, and its stored values have to be checked before another Section is built. A job
 * stop turns into the stopped flag, and the listing stays open to inspection. The last test leaves
 * the section reader aside and checks that an input line can be put back.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "shared/ins.hpp"
#include "shared/insread.hpp"
#include "shared/jobend.hpp"
#include "control/sections.hpp"
#include "shared/controls.hpp"
#include "shared/model.hpp"
#include "shared/radiation.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

struct Section {
  std::ostringstream out;
  bool stopped = false;
  explicit Section(std::vector<std::string> records) {
    // Fresh values here keep an earlier test's results out of the shared job; a check such as
    // DENSITY == 0 would otherwise prove nothing.
    tm().ins() = fortio::RecordFile(std::move(records));
    tm().controls() = {};
    tm().radiation() = {};
    tm().set_listing(&out);
    // The stop must not leave the constructor as an exception: the object would then never exist,
    // and the test could not look at its listing.
    try {
      control::read_title_and_radiation(tm());
    } catch (const shared::JobStop& stop) {
    (void)shared::finish_stop(tm(), stop);
      stopped = true;
    }
  }
  // The stream dies with this object while the job lives on, so the job must let go of the pointer
  // first.
  ~Section() { tm().set_listing(nullptr); }
  // The listing after the title lines.
  std::string after_title() const {
    const std::string s = out.str();
    const auto p = s.find("Title: ");
    // If there is no title line, both searches give npos and npos + 1 wraps to 0, so the whole
    // listing comes back.
    return s.substr(s.find('\n', p) + 1);
  }
};

const std::string kHead = "       *** Data given by user and system ***\n\n\n           Title: ";

TEST(TitleAndRadiation, TitleIsEchoedWholeAsEightyColumns) {
  Section s({"Fluorapatite", "0 1 1", "1.5 0.5 -2.5"});
  EXPECT_FALSE(s.stopped);
  // The echo is padded to 80 columns: 12 letters of Fluorapatite plus 68 blanks.
  const std::string expect = kHead + "Fluorapatite" + std::string(68, ' ') + "\n\n";
  EXPECT_EQ(s.out.str().substr(0, expect.size()), expect);
}

TEST(TitleAndRadiation, NeutronWithNegativeThirdValueIsMuR) {
  // A minus sign on the third value marks it as MUR: -2.5 is stored as 2.5, and DENSITY stays 0.
  Section s({"t", "0 1 1", "1.5 0.5 -2.5"});
  EXPECT_FALSE(s.stopped);
  EXPECT_EQ(s.after_title(),
            "\n\n           NBEAM = 0     NMODE = 1     NPRINT = 1\n"
            "\n\n           Wavelength = 1.50000 Angstroms     RADIUS =  0.50 cm     MUR = 2.500000\n");
  const auto& r = tm().radiation();
  EXPECT_DOUBLE_EQ(r.MUR, 2.5);
  EXPECT_DOUBLE_EQ(r.DENSITY, 0.0);
  // RADIUS is entered and printed in cm but stored in metres, 0.5 / 100 = 0.005.
  EXPECT_DOUBLE_EQ(r.RADIUS, 0.005);
  EXPECT_DOUBLE_EQ(r.HWLEN1, 0.75);
  EXPECT_EQ(r.R12, 0.0);
  EXPECT_EQ(r.NTRAN, 0);
  EXPECT_EQ(r.NSURFR, 0);
}

TEST(TitleAndRadiation, NeutronWithZeroThirdValueIsDensity) {
  Section s({"t", "0,0,0", "1.2 0.3 0"});
  EXPECT_NE(s.after_title().find("RADIUS =  0.30 cm     DENSITY = 0.00000 g/cm**3\n"), std::string::npos);
  EXPECT_EQ(tm().radiation().MUR, 0.0);
}

TEST(TitleAndRadiation, CopperTubeTakesTheWavelengthTable) {
  Section s({"t", "1 0 1", "4 0.5 0.8 0 1", "0.5 185 20"});
  EXPECT_FALSE(s.stopped);
  const auto& r = tm().radiation();
  EXPECT_DOUBLE_EQ(r.WLEN1, 1.540593);
  EXPECT_DOUBLE_EQ(r.WLRAT, 1.544427 / 1.540593);
  EXPECT_DOUBLE_EQ(r.HWLEN2, 1.544427 / 2);
  // The tight tolerance ties the result to the factor 0.01745329: the full pi/180 would shift
  // DSANG by about 1.3e-9.
  EXPECT_NEAR(r.DSANG, 0.5 * 0.01745329, 1e-12);
  EXPECT_EQ(s.after_title(),
            "\n\n           NBEAM = 1     NMODE = 0     NPRINT = 1\n"
            "\n\n           Radiation: Cu K_alpha (NTARG = 4)\n"
            "           Wavelength(K_alpha1) = 1.540593     Wavelength(K_alpha2) = 1.544427     "
            "I(K_alpha2)/I(K_alpha1) = 0.500000     CTHM = 0.800000\n"
            "           NSURFR = 0\n"
            "           NTRAN = 1     DSANG =  0.5000 degrees      RGON =185.00 mm     SWIDTH =20.00 mm\n");
}

// The records that NTRAN 2 and 3 call for, and the radiation line of another target.
TEST(TitleAndRadiation, TransmissionAndCylinderRecords) {
  const std::string mo =
      "\n\n           Radiation: Mo K_alpha (NTARG = 2)\n"
      "           Wavelength(K_alpha1) = 0.709317     Wavelength(K_alpha2) = 0.713607     "
      "I(K_alpha2)/I(K_alpha1) = 0.500000     CTHM = 0.800000\n"
      "           NSURFR = 0\n";
  Section two({"t", "1 0 1", "2 0.5 0.8 0 2", "0.95 0.12"});
  EXPECT_FALSE(two.stopped);
  EXPECT_EQ(two.after_title().substr(two.after_title().find("\n\n           Radiation")),
            mo + "           NTRAN = 2     PCOR = 0.9500     SABS = 0.12000\n");
  EXPECT_DOUBLE_EQ(tm().radiation().PCOR, 0.95);
  EXPECT_DOUBLE_EQ(tm().radiation().SABS, 0.12);

  // This run clears the radiation left by the first one, so the first run's values have to be
  // checked above.
  Section three({"t", "1 0 1", "2 0.5 0.8 0 3", "0.75"});
  EXPECT_FALSE(three.stopped);
  EXPECT_EQ(three.after_title().substr(three.after_title().find("\n\n           Radiation")),
            mo + "           NTRAN = 3     MUR = 0.750000\n");
  EXPECT_DOUBLE_EQ(tm().radiation().MUR, 0.75);
  // The stored wavelength has a seventh decimal that the listing rounds away; a ratio taken with
  // 0.709317 would fail here.
  EXPECT_DOUBLE_EQ(tm().radiation().WLRAT, 0.713607 / 0.7093171);
}

TEST(TitleAndRadiation, CopperKBetaNeedsZeroR12) {
  Section s({"t", "1 0 1", "3 0.5 0.8 0 0"});
  EXPECT_TRUE(s.stopped);
  const std::string t = s.after_title();
  EXPECT_NE(t.find("           Radiation: Cu K_beta (NTARG = 3)\n"
                   "           Wavelength(K_beta) = 1.392234     R12 = 0.5     CTHM = 0.800000\n"
                   "           NSURFR = 0\n"),
            std::string::npos);
  EXPECT_NE(t.find("\n\n           R12 should be 0.0 for Cu K_beta radiation\n"), std::string::npos);
}

TEST(TitleAndRadiation, Stops) {
  const struct {
    std::vector<std::string> recs;
    const char* message;
    // Tells on which side of the radiation printout the stop lies: a bad NTARG ends the job before
    // it, a bad NSURFR, NTRAN or CTHM after it.
    bool radiation_printed;
  } cases[] = {
      {{"t", "1 7 1"}, "Control parameter out of range", false},
      {{"t", "3 0 1"}, "Control parameter out of range", false},
      {{"t", "0 0 3"}, "Control parameter out of range", false},
      {{"t", "1 0 1", "8 0.5 0.8 0 0"}, "NTARG out of range", false},
      {{"t", "1 0 1", "4 0.5 0.8 5 0"}, "Invalid NSURFR value", true},
      {{"t", "1 0 1", "4 0.5 0.8 0 4"}, "0 <= NTRAN <= 3", true},
      {{"t", "1 0 1", "4 0.5 -0.8 0 2", "0.5 0.1"}, "CTHM should not be negative when NTRAN = 2", true},
      {{"t", "1 0 1"}, "The control input ended before the X-ray record NTARG R12 CTHM NSURFR NTRAN was read", false},
      {{"t", "1.5 0 1"}, "Invalid value in the run-switch record NBEAM NMODE NPRINT", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Section s(c.recs);
    EXPECT_TRUE(s.stopped);
    const std::string t = s.after_title();
    EXPECT_NE(t.find(std::string("\n\n           ") + c.message), std::string::npos) << t;
    EXPECT_EQ(t.find("Radiation:") != std::string::npos, c.radiation_printed);
  }
}

TEST(TitleAndRadiation, ModeSevenIsEchoedBeforeTheStop) {
  Section s({"t", "1 7 1"});
  // rfind from position 0 can match at the start alone, so this is a starts-with test: the switch
  // line first, then the message.
  EXPECT_EQ(s.after_title().rfind("\n\n           NBEAM = 1     NMODE = 7     NPRINT = 1\n\n\n           Control parameter out of range\n", 0), 0u);
}

TEST(TitleAndRadiation, SynchrotronRecord) {
  // The order is wavelength, PCOR, CTHM, MUR. MUR is given as a positive number, where the neutron
  // record marks it by a minus sign.
  Section s({"t", "2 0 2", "0.7 0.95 0.0 1.5"});
  EXPECT_EQ(s.after_title(),
            "\n\n           NBEAM = 2     NMODE = 0     NPRINT = 2\n"
            "\n\n           Wavelength = 0.70000 Angstroms     PCOR = 0.9500     CTHM = 0.000000     MUR = 1.500000\n");
  EXPECT_DOUBLE_EQ(tm().radiation().HWLEN1, 0.35);
}

TEST(Backsp, PutsTheLastLineBack) {
  tm().ins() = fortio::RecordFile({"a", "'Cu' 'O' /", "c"});
  std::string line = shared::read_line(tm(), "x");
  line = shared::read_line(tm(), "x");
  // backsp is handed the text of the line just read, so the next read returns the second record
  // again and the one after it goes on to the third.
  shared::backsp(tm(), line);
  EXPECT_EQ(shared::read_line(tm(), "x").substr(0, 10), "'Cu' 'O' /");
  EXPECT_EQ(shared::read_line(tm(), "x").substr(0, 1), "c");
}

}  // namespace
