// The equivalent-position listing: a golden excerpt computed by hand from the line
// layouts, for a primitive and a C-centred phase with an inversion centre at the
// origin and a face-centred one without, each with general and special positions.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "crystal/eqpos.hpp"
#include "crystal/metric.hpp"
#include "crystal/sites.hpp"
#include "crystal/sitsym.hpp"
#include "crystal/spacegroup.hpp"
#include "shared/controls.hpp"
#include "shared/params.hpp"
#include "shared/phases.hpp"
#include "shared/species.hpp"
#include "shared/fortio/text.hpp"
#include "shared/vec1.hpp"
#include "tests/support/test_job.hpp"
#include "xtal_support.hpp"

using test_support::tm;

namespace {

using shared::ix;

// Lines written with a "|" where they end, so that trailing blanks show. (An operation
// line ends with its third text: the 3X after it only moves the position.)
std::string text_of(const std::vector<std::string>& lines) {
  std::string s;
  // The last character is cut from each entry whatever it is, so an entry without its mark would
  // lose a character of real text. An entry of the mark alone becomes an empty line.
  for (const auto& l : lines) s += l.substr(0, l.size() - 1) + "\n";
  return s;
}

// The species is a 1-based index into the names set in SetUp. isame is the number printed in
// brackets after the name; 0 and negative values leave those columns blank.
struct SiteSpec {
  int species;
  int isame;
  crystal::Position xyz;
};

// A test sets NPHASE, calls phase() for each phase and then listing(). The order matters because
// listing() works on the operations, sites and coordinates that phase() has stored.
class Eqpos : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& sp = tm().species();
    sp.NSPEC = 3;
    sp.SPNAME[1] = "O    ";
    sp.SPNAME[2] = "Si   ";
    sp.SPNAME[3] = "Fe   ";
  }
  // A new job for the next case of a test, set up as the test's first.
  void renew() {
    test_support::renew_job();
    // The species names belong to the job, so they have to be entered again after it is replaced.
    SetUp();
  }

  // The parameter vector belongs to the fixture and not to the job, so renew() does not clear it.
  // Each call of phase() overwrites the coordinates of the sites it defines and leaves the other
  // slots as they were.
  std::vector<double> A = std::vector<double>(shared::kMaxPar + 1, 0.0);

  void phase(int p, const std::string& name, const std::vector<std::string>& ops, int lc, int ncentr,
             const std::vector<SiteSpec>& sites) {
    auto& ph = tm().phases()[ix(p)];
    ph.PHNAME = shared::padded(name, 25);
    ph.NS = static_cast<int>(ops.size());
    ph.ICOND[7] = lc;
    ph.NCENTR = ncentr;
    for (std::size_t i = 0; i < ops.size(); ++i) crystal::decode(tm(), ops[i], static_cast<int>(i) + 1, p);
    // Phases take blocks of 100 parameters, the first starting at 21 and the second at 121. Site
    // parameters begin 25 places into the block, five to a site, so a phase has room for 15 sites
    // before they run into the next block.
    const int first = 21 + 100 * (p - 1);
    tm().param_index().KPHBEG[ix(p)] = first;
    auto& S = tm().sites();
    S.NSITE[ix(p)] = static_cast<int>(sites.size());
    for (std::size_t s = 0; s < sites.size(); ++s) {
      S.ISPEC[ix(p)][s + 1] = sites[s].species;
      S.ISAME[ix(p)][s + 1] = sites[s].isame;
      S.NPSITE[ix(p)][s + 1] = 5;
      // Only the first three of a site's five slots are filled. For phase 2, site 2, the y
      // coordinate lands at 121 + 24 + 5 + 1 + 1 = 152.
      for (std::size_t j = 0; j < 3; ++j) A[ix(first + 24) + 5 * s + 1 + j] = sites[s].xyz[j];
    }
  }

  std::string listing() {
    crystal::clswgt(tm());
    crystal::sitsym(tm(), A);
    // The capture is opened only now, so that anything written by the two calls above stays out of
    // the text compared.
    xtal_test::ListingCapture cap;
    crystal::eqpos(tm());
    return cap.out.str();
  }
};

TEST_F(Eqpos, GoldenListing) {
  tm().controls().NPHASE = 3;
  // The general site has all four positions, two operations and their inverses. The site at the
  // origin lies on the inversion centre, so the inverses add nothing: two positions and factor 1.
  phase(1, "P 21/c test phase", {"x,y,z", "-x,y+1/2,-z+1/2"}, 0, 1, {{1, 0, {0.1, 0.2, 0.3}}, {1, 2, {0, 0, 0}}});
  // The first site lies on the twofold axis: -x,y,-z+1/2 takes (0,0.3,0.25) to itself. That leaves
  // two printed positions, and the C centring doubles them to neq = 4. The general site prints
  // four and has neq = 8.
  phase(2, "C 2/c test phase", {"x,y,z", "-x,y,-z+1/2"}, 6, 1, {{3, 0, {0, 0.3, 0.25}}, {3, 2, {0.1, 0.2, 0.3}}});
  // There is no inversion here, so the factor is not printed. The general site has 4 operations
  // times 4 lattice points = 16 positions; (0,0,0.3) is kept by -x,-y,z, which halves that to 8.
  phase(3, "F 2 2 2 test phase", {"x,y,z", "-x,-y,z", "-x,y,-z", "x,-y,-z"}, 7, 0,
        {{2, 0, {0.1, 0.2, 0.3}}, {1, 0, {0, 0, 0.3}}});
  const std::vector<std::string> golden = {
      "|",
      "|",
      "           Equivalent positions for each site in P 21/c test phase        |",
      "             O    |",
      "+                          Factor = 2     neq =   4|",
      "                     x            y            z         |",
      "                     -x           y+1/2        -z+1/2    |",
      "                     -x           -y           -z        |",
      "                     x            -y-1/2       z-1/2     |",
      "             O    (2) |",
      "+                          Factor = 1     neq =   2|",
      "                     x            y            z         |",
      "                     -x           y+1/2        -z+1/2    |",
      "|",
      "|",
      "           Equivalent positions for each site in C 2/c test phase         |",
      "             (0,0,0)+  (1/2,1/2,0)+|",
      "|",
      "             Fe   |",
      "+                          Factor = 2     neq =   4|",
      "                     x            y            z         |",
      "                     -x           -y           -z        |",
      "             Fe   (2) |",
      "+                          Factor = 2     neq =   8|",
      "                     x            y            z         |",
      "                     -x           y            -z+1/2    |",
      "                     -x           -y           -z        |",
      "                     x            -y           z-1/2     |",
      "|",
      "|",
      "           Equivalent positions for each site in F 2 2 2 test phase       |",
      "             (0,0,0)+  (0,1/2,1/2)+  (1/2,0,1/2)+  (1/2,1/2,0)|",
      "|",
      "             Si   |",
      "+                          neq =  16|",
      "                     x            y            z         |",
      "                     -x           -y           z         |",
      "                     -x           y            -z        |",
      "                     x            -y           -z        |",
      "             O    |",
      "+                          neq =   8|",
      "                     x            y            z         |",
      "                     -x           y            -z        |",
  };
  EXPECT_EQ(listing(), text_of(golden));
}

TEST_F(Eqpos, CentringLinesAndSiteNameSuffixes) {
  // The remaining centring codes, 6 and 7, and the primitive case, which prints no such line, are
  // covered by the golden listing.
  const std::pair<int, const char*> centring[] = {
      {4, "(0,0,0)+  (0,1/2,1/2)+"},
      {5, "(0,0,0)+  (1/2,0,1/2)+"},
      {13, "(0,0,0)+  (1/2,1/2,1/2)+"},
      {14, "(0,0,0)+  (2/3,1/3,1/3)+  (1/3,2/3,2/3)+"},
      {15, "(0,0,0)+  (1/3,2/3,1/3)+  (2/3,1/3,2/3)+"},
  };
  for (const auto& [lc, text] : centring) {
    renew();
    tm().controls().NPHASE = 1;
    // The phase has no sites, so its listing is only the heading and the centring line. The name
    // is padded to 25 columns, which accounts for the blanks after the X.
    phase(1, "X", {"x,y,z"}, lc, 0, {});
    EXPECT_EQ(listing(), "\n\n           Equivalent positions for each site in X                        \n" +
                             std::string(13, ' ') + text + "\n\n")
        << lc;
  }
  // The suffix fills four columns from the tenth site of a species on; from the
  // hundredth its number overflows.
  const std::pair<int, const char*> suffixes[] = {{9, "(9) "}, {10, "(10)"}, {99, "(99)"}, {100, "(**)"}, {-1, "    "}};
  for (const auto& [isame, suffix] : suffixes) {
    renew();
    tm().controls().NPHASE = 1;
    phase(1, "X", {"x,y,z"}, 0, 0, {{2, isame, {0.1, 0.2, 0.3}}});
    const std::string out = listing();
    // The search text runs from the line break before the name to the "+" of the next line, so a
    // suffix of the wrong width fails as well as a wrong number.
    EXPECT_NE(out.find("\n             Si   " + std::string(suffix) + "\n+"), std::string::npos) << isame << out;
  }
}

TEST_F(Eqpos, PhasesWithoutSitesAreListedOnlyInModesWithStructure) {
  for (int nmode : {0, 3, 4, 5, 6}) {
    renew();
    tm().controls().NMODE = nmode;
    tm().controls().NPHASE = 2;
    phase(1, "first", {"x,y,z"}, 0, 0, {});
    // The second phase has a site in every mode but 6. In modes 4 and 5 only this phase is
    // therefore expected, in 0 and 3 both, and in 6 neither.
    phase(2, "second", {"x,y,z"}, 0, 0, nmode == 6 ? std::vector<SiteSpec>{} : std::vector<SiteSpec>{{1, 0, {0, 0, 0}}});
    const std::string out = listing();
    EXPECT_EQ(out.find("first") != std::string::npos, nmode <= 3) << nmode;
    EXPECT_EQ(out.find("second") != std::string::npos, nmode != 6) << nmode;
  }
}

TEST(Minus, ComponentsInvertedThroughTheOrigin) {
  const std::pair<const char*, const char*> cases[] = {
      {"x", "-x"},
      {"-y", "y"},
      {"z+1/2", "-z-1/2"},
      {"1/2-x", "-1/2+x"},
      {"-x+1/2", "x-1/2"},
      {"+x", "-x"},
      {"- x+y", "x-y"},       // blanks after the minus are skipped
      {" x - y", "-x+y"},     // and blanks anywhere else
      {"-x+y+1/3", "x-y-1/3"},
      {"x-y+z-1/2", "-x+y-z+1/2"},  // ten characters
      {"abcdefghij", "-abcdefghi"},  // the eleventh does not fit
      {"", ""},
  };
  // A leading minus is dropped, or one is put in front if there is none, and every later sign is
  // flipped: "1/2-x" becomes "-1/2+x". Only the first of the three ten-column fields varies; the
  // other two stay the same to show that a full or cut field does not spill into its neighbour.
  for (const auto& [in, want] : cases) {
    const std::string text = shared::padded(in, 10) + shared::padded("y", 10) + shared::padded("-z", 10);
    EXPECT_EQ(crystal::minus_text(text), shared::padded(want, 10) + shared::padded("-y", 10) + shared::padded("z", 10))
        << in;
  }
  xtal_test::ListingCapture cap;
  crystal::minus(tm(), "x         y+1/2     -z+1/2    ");
  // The blanks after the last text only move the position: the line ends with the text.
  EXPECT_EQ(cap.out.str(), std::string(21, ' ') + "-x           -y-1/2       z-1/2     \n");
}

}  // namespace
