/*
 * Runs the species reader on short record lists and checks the species tables and the end of the
 * listing. Pure species are read first, and virtual atoms are numbered after them. Between the
 * two, extra records may be due: form-factor coefficients for a magnetic species with neutrons, or
 * dispersion terms with synchrotron radiation and Cu K_beta. The beam therefore has to be set in
 * the shared job before the reader starts, which is the task of the beam() closure. Input that
 * must stop the job goes through a table of cases that compares the messages.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/sections.hpp"
#include "sections_fixture.hpp"
#include "shared/controls.hpp"
#include "shared/radiation.hpp"
#include "shared/species.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using sections_test::SectionRun;

// The radiation the earlier sections would have read.
std::function<void()> beam(int nbeam, int ntarg = 4) {
  // The closure is called after beam() has returned, so it copies the two numbers; references to
  // the parameters would dangle.
  return [=] {
    tm().controls().NBEAM = nbeam;
    tm().radiation().NTARG = ntarg;
    tm().radiation().DENSITY = 0.0;
  };
}

void species() { control::read_species(tm()); }

std::string dashes(int n) { return std::string(static_cast<std::size_t>(n), '-'); }

// In a neutron run a number follows the name and goes to CATOM. The star marks Mn as magnetic and
// calls for the record with LCMFF = 2 and seven coefficients; SPNAME keeps the star, SPSYMB drops
// it.
TEST(Species, NeutronVirtualAtomAndMagneticSpecies) {
  // A magnetic manganese, oxygen, and a virtual atom mixing them; the phase line after
  // the block is left for the phase reader.
  SectionRun s({"'Mn*' 2.0 'O' 2.0 /", "2  0.422 17.684 0.5948 6.005 0.0043 -0.609 -0.0219", "'MnO' 'Mn*' 0.25 'O' 0.75 /",
                "}", "'MnO' 'A-225' 0 0 0 0 1 0 0 0 0 1"},
               beam(0), species);
  ASSERT_FALSE(s.stopped) << s.listing();
  const auto& sp = tm().species();
  EXPECT_EQ(sp.NPURE, 2);
  EXPECT_EQ(sp.NVIRT, 1);
  // Virtual atoms share the table with the pure species and come after them: 2 + 1 = 3, so MnO is
  // species 3 below.
  EXPECT_EQ(sp.NSPEC, 3);
  EXPECT_EQ(sp.SPNAME[1], "Mn*  ");
  EXPECT_EQ(sp.SPSYMB[1], "Mn   ");
  EXPECT_EQ(sp.MAGSP[1], 1);
  EXPECT_EQ(sp.MAGSP[2], 0);
  EXPECT_EQ(sp.LCMFF[1], 2);
  EXPECT_DOUBLE_EQ(sp.CMFF[1][1], 0.422);
  EXPECT_DOUBLE_EQ(sp.CMFF[1][7], -0.0219);
  EXPECT_DOUBLE_EQ(sp.CATOM[1], 2.0);
  // The virtual atom is magnetic through its manganese.
  EXPECT_EQ(sp.MAGSP[3], 1);

  const std::string expect = "           " + dashes(91) +
                             "\n           Virtual atom, constituents, and their fractions\n"
                             "              3   MnO       Mn*     0.250000      O       0.750000\n"
                             "\n\n"
                             "           Coefficients for analytical approximations to magnetic form factors\n\n"
                             "             Mn*    L = 2  CMFF:   0.4220 17.6840  0.5948  6.0050  0.0043 -0.6090 -0.0219\n";
  const std::string out = s.listing();
  // Protects the unsigned subtraction that follows: with a shorter listing it would wrap, and
  // substr would throw.
  ASSERT_GE(out.size(), expect.size());
  EXPECT_EQ(out.substr(out.size() - expect.size()), expect);
  // The phase line is the next record to read.
  std::string next;
  ASSERT_TRUE(tm().ins().next_record(next));
  EXPECT_EQ(next.substr(0, 5), "'MnO'");
}

TEST(Species, XrayWithoutVirtualAtomsPrintsNoRuleLine) {
  // There is no "}" line here: the record after the species list is already a phase line and must
  // not be taken for a virtual atom, which NVIRT = 0 confirms.
  SectionRun s({"'Cu' 'O' /", "'CuO' 'A-15' 0 0 1 0 1 0 0 0 0 1"}, beam(1), species);
  ASSERT_FALSE(s.stopped) << s.listing();
  EXPECT_EQ(tm().species().NVIRT, 0);
  EXPECT_EQ(tm().species().NSPEC, 2);
  EXPECT_EQ(s.listing().find("Virtual atom"), std::string::npos);
  EXPECT_EQ(s.listing().find("magnetic form factors"), std::string::npos);
  // The species table of the atomic data is the last thing printed.
  EXPECT_NE(s.listing().find(" 2 O    "), std::string::npos);
}

TEST(Species, XrayRuleLineAndFiveConstituentsWrapOntoASecondLine) {
  SectionRun s({"'Fe' 'Co' 'Ni' 'Cu' 'Zn' /", "'HEA' 'Fe' 0.2 'Co' 0.2 'Ni' 0.2 'Cu' 0.2 'Zn' 0.2 /", "}"}, beam(1),
               species);
  ASSERT_FALSE(s.stopped) << s.listing();
  // Four constituents fit on a line, so the fifth, Zn, starts a second one. HEA is number 6
  // because five pure species precede it. The rule has 125 dashes, against 91 in the neutron
  // listing.
  const std::string expect = "          " + dashes(125) +
                             "\n           Virtual atom, constituents, and their fractions\n"
                             "              6   HEA       Fe      0.200000      Co      0.200000      Ni      0.200000"
                             "      Cu      0.200000\n"
                             "      Zn      0.200000\n";
  const std::string out = s.listing();
  ASSERT_GE(out.size(), expect.size());
  EXPECT_EQ(out.substr(out.size() - expect.size()), expect);
}

TEST(Species, SynchrotronReadsTheDispersionTermsOfEveryPureSpecies) {
  // The dispersion record holds pairs in species order, DELTF1 before DELTF2, so species 3 takes
  // the fifth and sixth numbers, 0.01 and 0.02.
  SectionRun s({"'Ba' 'Ti' 'O' /", "-1.5 2.5  0.25 0.5  0.01 0.02", "}"}, beam(2), species);
  ASSERT_FALSE(s.stopped) << s.listing();
  const auto& sp = tm().species();
  EXPECT_DOUBLE_EQ(sp.DELTF1[1], -1.5);
  EXPECT_DOUBLE_EQ(sp.DELTF2[1], 2.5);
  EXPECT_DOUBLE_EQ(sp.DELTF1[3], 0.01);
  EXPECT_DOUBLE_EQ(sp.DELTF2[3], 0.02);
}

TEST(Species, CopperKbetaReadsTheDispersionTermsToo) {
  // NTARG = 3 makes the difference: with the default 4, the X-ray tests go from the species list
  // straight to the virtual atoms, with no dispersion record between.
  SectionRun s({"'Si' /", "0.25 0.35", "}"}, beam(1, 3), species);
  ASSERT_FALSE(s.stopped) << s.listing();
  EXPECT_DOUBLE_EQ(tm().species().DELTF1[1], 0.25);
  EXPECT_DOUBLE_EQ(tm().species().DELTF2[1], 0.35);
}

TEST(Species, ABlankSlotBetweenTwoNamesCounts) {
  SectionRun s({"'Cu' '' 'O' /", "}"}, beam(1), species);
  // The blank species has no atomic data, which ends the job there.
  EXPECT_EQ(tm().species().NPURE, 3);
  // An empty name keeps its place as five blanks, so the count is 3 and not 2.
  EXPECT_EQ(tm().species().SPNAME[2], "     ");
}

TEST(Species, FourteenPureSpeciesAndOneVirtualAtomFillTheTable) {
  // 14 pure species and one virtual atom make 15, the most the table takes. The cases just past
  // the limits are in the table of stops: a fifteenth pure species, and a second virtual atom that
  // would be species 16.
  SectionRun s({"'H' 'Li' 'Be' 'B' 'C' 'N' 'O' 'F' 'Na' 'Mg' 'Al' 'Si' 'P' 'S' /", "'X' 'Si' 0.5 'O' 0.5 /", "}"},
               beam(1), species);
  ASSERT_FALSE(s.stopped) << s.listing();
  EXPECT_EQ(tm().species().NSPEC, 15);
  EXPECT_NE(s.listing().find("\n             15   X         Si      0.500000      O       0.500000\n"),
            std::string::npos);
}

struct BadSpecies {
  // Used as the last part of the test's name, so it must be unique and free of blanks and
  // punctuation, as GoogleTest requires.
  const char* name;
  std::vector<std::string> records;
  int nbeam;
  const char* message;
};
// The case's name stands for it in the test's name.
void PrintTo(const BadSpecies& c, std::ostream* os) { *os << c.name; }

// Has no state of its own: the parameter carries the records and the beam, and a SectionRun built
// in the test does the reading.
class SpeciesStops : public ::testing::TestWithParam<BadSpecies> {};

TEST_P(SpeciesStops, WithItsMessage) {
  const auto& c = GetParam();
  SectionRun s(c.records, beam(c.nbeam), species);
  EXPECT_EQ(s.message(), std::string(c.message)) << s.listing();
}

// One name past the limit of 14 pure species; 'K' is the one too many.
const std::string kFifteen = "'H' 'Li' 'Be' 'B' 'C' 'N' 'O' 'F' 'Na' 'Mg' 'Al' 'Si' 'P' 'S' 'K' /";

// The beam is part of a case: O2- is refused with neutrons but accepted with X-rays in the test
// below. LCMFF = 1 is refused where 2 was accepted above. A list without its slash goes on into
// the next record, which is how a "}" comes to be read as a name.
INSTANTIATE_TEST_SUITE_P(
    Table, SpeciesStops,
    ::testing::Values(
        BadSpecies{"NameWithoutApostrophes", {"Cu 'O' /"}, 1,
                   "The name of pure species should be enclosed by a pair of apostrophes"},
        BadSpecies{"BlockEndInsteadOfSpecies", {"}", "'Cu' /"}, 1,
                   "The name of pure species should be enclosed by a pair of apostrophes"},
        BadSpecies{"FifteenPureSpecies", {kFifteen}, 1,
                   "The number of pure chemical species reached the maximum number"},
        BadSpecies{"IonWithNeutrons", {"'Fe' 1.0 'O2-' 1.0 /"}, 0,
                   "Ionic species should not be input in neutron diffraction"},
        BadSpecies{"BadLcmff", {"'Mn*' 1.0 /", "1 0.4 17.7 0.6 6.0 0.0 -0.6 -0.02"}, 0, "Invalid LCMFF value"},
        BadSpecies{"BlockEndInsteadOfTheMagneticRecord", {"'Mn*' 1.0 /", "}"}, 0,
                   "Invalid value in the magnetic form-factor record of Mn*: invalid integer value '}'"},
        BadSpecies{"ListWithoutSlashRunsIntoBlockEnd", {"'Mg' 'O'", "}", "'MgO' 'A-225' 0 0 1 0  1 0 0  0  0 0 1"}, 1,
                   "A \"}\" line was read as a species name: the list of species should end with \"/\""},
        BadSpecies{"UnknownSymbol", {"'Xx' /", "}"}, 1, ""},
        BadSpecies{"TooManySpecies",
                   {"'H' 'Li' 'Be' 'B' 'C' 'N' 'O' 'F' 'Na' 'Mg' 'Al' 'Si' 'P' 'S' /", "'X' 'Si' 0.5 'O' 0.5 /",
                    "'Y' 'Si' 0.5 'O' 0.5 /", "}"},
                   1, "Too large number of chemical species"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// An ion takes its own X-ray form factor, not its element's: f0 at sin(theta)/lambda = 0,
// the sum of the coefficients a1..a4 and c, counts the ion's electrons (Fe3+ 23, O2- 10,
// where the atoms have 26 and 8); its weight is its element's.
TEST(Species, IonWithXraysIsAccepted) {
  SectionRun s({"'Fe3+' 'O2-' /", "}"}, beam(1), species);
  ASSERT_FALSE(s.stopped) << s.listing();
  const auto& sp = tm().species();
  ASSERT_EQ(sp.NPURE, 2);
  // The charge stays in the symbol, unlike the star of a magnetic species, and it does not set
  // MAGSP.
  EXPECT_EQ(sp.SPSYMB[1], "Fe3+ ");
  EXPECT_EQ(sp.SPSYMB[2], "O2-  ");
  EXPECT_EQ(sp.MAGSP[1], 0);
  auto electrons = [&](std::size_t i) { return sp.ASF[i][1] + sp.ASF[i][2] + sp.ASF[i][3] + sp.ASF[i][4] + sp.CSF[i]; };
  // The coefficients are a fit, so their sum comes close to the electron count without hitting it
  // exactly; the weights below are plain table values and get a much tighter bound.
  EXPECT_NEAR(electrons(1), 23.0, 0.01);
  EXPECT_NEAR(electrons(2), 10.0, 0.01);
  EXPECT_NEAR(sp.ATWT[1], 55.845, 1e-9);
  EXPECT_NEAR(sp.ATWT[2], 15.9994, 1e-9);
}

}  // namespace
