// Restraints: the restraint block and the distance/angle listing read into the
// restraint table (echo, operators and translations checked by hand, every bad number of
// the listing refused), distances and angles against cctbx on a triclinic cell, the
// penalty term and its normal-equation terms against hand-derived gradients.
#include "refine/model.hpp"
#include "refine/restraints.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shared/fortio/records.hpp"
#include "shared/fortio/text.hpp"
#include "shared/vec1.hpp"
#include "tests/refine/restraint_fixture.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using shared::ix;

// Drives the restraint code through the shared job tm(): a test fills control input, command line
// and parameter tables, calls inpcon or dstlist_lines, and then reads back the restraint table.
// Stops are caught by run(), which turns them into a message and a status that can be compared as
// text. Numerical tests put a metric and coordinates into the same job and compare distan, bangle,
// restraint_value, rstone and rstrnt with reference values, hand gradients or difference
// quotients. Order matters: phase1() must describe the sites before a listing is read, and
// new_job() has to come before phase1() where one test runs several cases.
const std::string kData = std::string(VORNIK_TEST_DIR) + "/refine/data/";
// Built from kData, so it has to stay below it: constants of one source file are initialised in
// the order they are written.
const std::string kListing = kData + "restraint_listing.lst";

std::vector<std::string> listing_lines() {
  auto f = fortio::RecordFile::load(kListing);
  // A failed load is reported here without leaving the function; the fallback below then returns
  // an empty list, so the missing file is not dereferenced.
  EXPECT_TRUE(f.has_value());
  return f ? f->records() : std::vector<std::string>{};
}

// `line` with `text` from 1-based column `col` on.
std::string with_columns(std::string line, std::size_t col, const std::string& text) {
  // Columns count from 1 and col must be at least 1, because col - 1 is unsigned. A short line is
  // first padded with blanks; the replacement then overwrites exactly text.size() characters, so
  // later columns keep their place. An empty line with "    7" from column 2 becomes five blanks
  // and a 7 in column 6.
  if (line.size() < col - 1 + text.size()) line.resize(col - 1 + text.size(), ' ');
  line.replace(col - 1, text.size(), text);
  return line;
}

// The values cctbx gives in restraint_geometry.txt (tools/gen_restraint_fixtures.py).
struct Geometry {
  crystal::Sym6 gmet{};
  std::vector<std::vector<double>> distances, angles;  // coordinates then the value
  // Keyed by the site number in the file, so the order of the lines there does not matter.
  std::map<int, refine::Frac> sites;
  std::map<int, double> restraints;                     // restraint number -> value
};

Geometry geometry() {
  Geometry g;
  std::ifstream in(kData + "restraint_geometry.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string key;
    // The first word selects the kind of line. A line with another first word matches none of the
    // tests below and is passed over, as is an empty line, whose key stays empty.
    s >> key;
    std::vector<double> v;
    double x = 0.0;
    while (s >> x) v.push_back(x);
    // The copy is bounded by the numbers read and not by gmet, so a gmet line must hold no more
    // than the six elements of the metric.
    if (key == "gmet") std::copy(v.begin(), v.end(), g.gmet.begin());
    if (key == "distance") g.distances.push_back(v);
    if (key == "angle") g.angles.push_back(v);
    if (key == "site") g.sites[static_cast<int>(v[0])] = {v[1], v[2], v[3]};
    // The value is the third number of the line; the second one is not kept.
    if (key == "restraint") g.restraints[static_cast<int>(v[0])] = v[2];
  }
  return g;
}

// Each test sets up phase, control input and listing with these helpers. They are static and write
// straight into tm(), so a later call replaces what an earlier one set.
class Restraints : public rst_test::Tables {
 protected:
  // Phase 1 (its block from A(21)) with three sites g x y z B: x at 46, 51, 56.
  static void phase1(int nphase = 1, int p = 1, int first = 21) {
    tm().controls().NPHASE = nphase;
    // The first site lies 25 parameters behind the start of the phase block and each site takes 5,
    // so first = 21 gives x at 46, 51 and 56, and first = 200 gives 225, 230 and 235.
    tm().param_index().KPHBEG[ix(p)] = first;
    auto& S = tm().sites();
    S.NSITE[ix(p)] = 3;
    for (int s = 1; s <= 3; ++s) S.NPSITE[ix(p)][ix(s)] = 5;
  }
  // The restraint block: items 1 (distance), 4 (angle) and 2 (distance).
  static void block(std::vector<std::string> lines = {"1 2.0 0.05", "4, 109.5, 2.0", "2 3.1 0.1", "}"}) {
    // Replaces the whole control input. The closing "}" must be among the lines unless a test
    // wants the stop for input that ends too early.
    tm().ins() = fortio::RecordFile(std::move(lines));
  }
  static void read_listing(const std::vector<std::string>& lines, int ncons) {
    // Goes round inpcon and the file, so the caller must already have reserved the restraints and
    // put the item numbers into NSCONS[l][1]. The name x.lst serves only to be quoted in messages.
    tm().controls().NCONS = ncons;
    refine::dstlist_lines(tm(), lines, "x.lst");
  }
  static void position8(const std::string& path) {
    // The path is the eighth entry; positions 3 to 7 stay empty. The fixture's TearDown clears the
    // command line again.
    tm().set_command_line({"job.ins", "job.int", "", "", "", "", "", path});
  }
};

using Op = shared::SymOpMatrix;
// Three rows for x, y and z; the first three columns hold the rotation and the fourth the
// translation.
const Op kIdentity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};

// The block names items 1, 4 and 2 in that order, so the table has to follow the block while the
// sites are looked up in the listing by item number.
TEST_F(Restraints, BlockEchoAndListingDecodedIntoTheTable) {
  phase1();
  block();
  position8(kListing);
  ASSERT_EQ(run([] { refine::inpcon(tm()); }).message, "");
  // run() empties the captured output before the call, so this text is the echo of inpcon alone.
  EXPECT_EQ(out_.str(),
            "\n\n           Nonlinear constraints imposed on interatomic distances and/or bond angles\n"
            "               I    NSCONS     EXPCTD    DEVDA\n"
            "               1         1     2.0000   0.0500\n"
            "               2         4   109.5000   2.0000\n"
            "               3         2     3.1000   0.1000\n");
  const auto& R = tm().restraint_tables();
  EXPECT_EQ(tm().controls().NCONS, 3);
  EXPECT_EQ(R.RSTPHS, 1);
  // A row holds the item number in entry 1 and the site numbers from entry 2 on; entry 0 is
  // unused. A distance leaves entry 4 at 0, whereas the angle in row 2 fills it.
  EXPECT_EQ(R.NSCONS[1], (std::array<int, 5>{0, 1, 1, 2, 0}));
  EXPECT_EQ(R.NSCONS[2], (std::array<int, 5>{0, 4, 1, 2, 3}));
  EXPECT_EQ(R.NSCONS[3], (std::array<int, 5>{0, 2, 2, 3, 0}));
  // Symmetry line 1 is (-x+y, -y, z+1/2), line 2 (x+1/2, y+1/2, -z).
  const Op op1 = {{{-1, 1, 0, 0}, {0, -1, 0, 0}, {0, 0, 1, 0.5}}};
  // A code is 1000 times the translation index plus the operation number. 23002 is operation 2
  // with translation 23, which is (0, 0, 1), so the constant of z becomes 0 + 1 = 1.
  const Op op2_001 = {{{1, 0, 0, 0.5}, {0, 1, 0, 0.5}, {0, 0, -1, 1.0}}};  // code 23002
  // 20001 is operation 1 with translation 20, which is (1, 0, 0), so only the constant of x
  // changes, from 0 to 1.
  const Op op1_100 = {{{-1, 1, 0, 1.0}, {0, -1, 0, 0}, {0, 0, 1, 0.5}}};   // code 20001
  EXPECT_EQ(R.RSTOP[1][1], kIdentity);  // code 0
  EXPECT_EQ(R.RSTOP[1][2], op1);        // code 1
  EXPECT_EQ(R.RSTOP[2][1], kIdentity);
  EXPECT_EQ(R.RSTOP[2][2], kIdentity);
  EXPECT_EQ(R.RSTOP[2][3], op1_100);
  EXPECT_EQ(R.RSTOP[3][1], kIdentity);
  EXPECT_EQ(R.RSTOP[3][2], op2_001);
  // Entry s is the index in A of the x coordinate of site s; y and z follow directly behind it.
  EXPECT_EQ(R.RSTPAR, (std::vector<int>{0, 46, 51, 56}));
}

TEST_F(Restraints, RestrainedValuesAgreeWithCctbx) {
  const Geometry g = geometry();
  // geometry() does not report a file that cannot be opened. Without this check the loop over the
  // restraints would run zero times and the test would pass.
  ASSERT_EQ(g.restraints.size(), 3U);
  phase1();
  block();
  position8(kListing);
  ASSERT_EQ(run([] { refine::inpcon(tm()); }).message, "");
  // The values are computed from GMET and A at the time of the call, so cell and coordinates can
  // be put in after the listing has been read.
  tm().metric().GMET[1] = g.gmet;
  auto& A = tm().params().A;
  for (const auto& [s, x] : g.sites)
    for (int j = 0; j < 3; ++j) A[ix(tm().restraint_tables().RSTPAR[ix(s)] + j)] = x[ix(j)];
  for (const auto& [l, want] : g.restraints) {
    SCOPED_TRACE(l);
    EXPECT_NEAR(refine::restraint_value(tm(), l, A), want, 1e-6 * want);
  }
}

TEST_F(Restraints, DistanceAndAngleAgreeWithCctbxOnATriclinicCell) {
  const Geometry g = geometry();
  ASSERT_EQ(g.distances.size(), 6U);
  ASSERT_EQ(g.angles.size(), 6U);
  // The cell is stored for phase 3 and the calls below pass 3, so the test also shows that the
  // phase argument selects the metric.
  tm().metric().GMET[3] = g.gmet;
  for (const auto& d : g.distances) {
    // A distance line holds two points and then the value, which makes entry 6 the expected
    // result; an angle line holds three points with the value in entry 9.
    const double v = refine::distan(tm(), {d[0], d[1], d[2]}, {d[3], d[4], d[5]}, 3);
    EXPECT_NEAR(v, d[6], 1e-6 * d[6]);
  }
  for (const auto& a : g.angles) {
    const double v =
        refine::bangle(tm(), {a[0], a[1], a[2]}, {a[3], a[4], a[5]}, {a[6], a[7], a[8]}, 3);
    EXPECT_NEAR(v, a[9], 1e-6 * a[9]);
  }
}

TEST_F(Restraints, StraightAngleNeverNaNAndDegenerateAngleStops) {
  // The first three elements are the squared cell edges, 5.1, 6.3 and 7.7 squared; the other three
  // are the off-diagonal products of a triclinic cell.
  tm().metric().GMET[1] = {26.01, 39.69, 59.29, 7.5886358991016021, -4.7858091155201361, -7.5005995406902377};
  // Collinear points: the cosine may round past -1 or +1, which must not give NaN.
  for (double f : {0.1, 0.3, 1.0 / 3.0, 0.7}) {
    const refine::Frac a = {0.0, 0.0, 0.0}, b = {0.1 * f, 0.2 * f, 0.3 * f}, c = {0.3 * f, 0.6 * f, 0.9 * f};
    // The second argument is the vertex. With b between a and c the angle is 180; with a as
    // vertex, b and c lie on the same side and it is 0. EXPECT_NEAR also fails on NaN, since a
    // comparison with NaN is false.
    EXPECT_NEAR(refine::bangle(tm(), a, b, c, 1), 180.0, 1e-5);
    EXPECT_NEAR(refine::bangle(tm(), b, a, c, 1), 0.0, 1e-3);
  }
  // The first atom coincides with the vertex, so one leg has length zero and the cosine would be a
  // division by zero.
  const auto e = run([] {
    refine::bangle(tm(), {0.1, 0.2, 0.3}, {0.1, 0.2, 0.3}, {0.5, 0.5, 0.5}, 1);
  });
  EXPECT_EQ(e.message, "A bond angle has two of its atoms at the same position");
  EXPECT_EQ(e.status, 1);
}

TEST_F(Restraints, LatticeTranslationsCoverEveryShiftOnce) {
  std::set<std::array<int, 3>> seen;
  for (int q = 0; q <= refine::kMaxTranslationIndex; ++q) seen.insert(refine::lattice_translation(q));
  // The set drops duplicates, so 125 entries together with the bound of -2 to 2 checked below
  // prove that all 5 x 5 x 5 shifts occur.
  EXPECT_EQ(seen.size(), 125U);
  for (const auto& t : seen)
    for (int c : t) EXPECT_TRUE(c >= -2 && c <= 2);
  // The index is part of the symmetry codes in a listing, so its order matters as much as its
  // coverage. Index 0 must be the zero shift, or a code without a translation part would move the
  // atom.
  EXPECT_EQ(refine::lattice_translation(0), (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(refine::lattice_translation(20), (std::array<int, 3>{1, 0, 0}));
  EXPECT_EQ(refine::lattice_translation(23), (std::array<int, 3>{0, 0, 1}));
  EXPECT_EQ(refine::lattice_translation(2), (std::array<int, 3>{-1, 1, 0}));
  EXPECT_EQ(refine::lattice_translation(124), (std::array<int, 3>{2, 2, 2}));
}

TEST_F(Restraints, EmptyBlockStillReadsTheListing) {
  phase1();
  block({"}"});
  position8(kListing);
  ASSERT_EQ(run([] { refine::inpcon(tm()); }).message, "");
  // No restraint is counted, yet the phase number and the parameter index of each site must still
  // be taken from the listing.
  EXPECT_EQ(tm().controls().NCONS, 0);
  EXPECT_EQ(tm().restraint_tables().RSTPHS, 1);
  EXPECT_EQ(tm().restraint_tables().RSTPAR, (std::vector<int>{0, 46, 51, 56}));
}

// A listing of 1000 distance items n between sites 1 and 2 (n odd) or 2 and 3 (n even).
std::vector<std::string> thousand_items() {
  const auto good = listing_lines();
  std::vector<std::string> v(good.begin(), good.begin() + 16);
  for (int n = 1; n <= 1000; ++n) {
    const std::string number = std::to_string(n);
    // The item number is right-justified in columns 2 to 6: n = 7 is written as four blanks and a
    // 7, n = 1000 as one blank and the number.
    std::string line = with_columns("", 2, std::string(5 - number.size(), ' ') + number);
    // From column 13 on, the sites end in columns 14 and 25 and their symmetry codes in columns 20
    // and 31. Code 0 leaves both atoms where they are.
    line = with_columns(line, 13, n % 2 == 1 ? " 1     0    2     0" : " 2     0    3     0");
    v.push_back(line);
    // A second line without an item number follows each item, so the reader has to find the items
    // among lines that are none.
    v.push_back("        (continued)");
  }
  // Two blank lines close the list without an angle heading, an end that counts as normal.
  v.insert(v.end(), {"", ""});
  return v;
}

TEST_F(Restraints, BlockLimitAndBadLines) {
  phase1();
  const std::string path = testing::TempDir() + "restraints_1000.lst";
  {
    // The inner block closes the stream, so the file is completely written before inpcon opens it.
    std::ofstream f(path);
    for (const auto& line : thousand_items()) f << line << "\n";
  }
  position8(path);
  std::vector<std::string> many;
  // The items are named in descending order, opposite to the listing. Restraint 1 is therefore
  // item 1000, an even one between sites 2 and 3, and restraint 1000 is item 1 between sites 1 and
  // 2.
  for (int n = 1000; n >= 1; --n) many.push_back(std::to_string(n) + " 2.0 0.1");
  many.push_back("}");
  block(many);
  EXPECT_EQ(run([] { refine::inpcon(tm()); }).message, "");
  EXPECT_EQ(tm().controls().NCONS, 1000);
  EXPECT_EQ(tm().restraint_tables().NSCONS[1], (std::array<int, 5>{0, 1000, 2, 3, 0}));
  EXPECT_EQ(tm().restraint_tables().NSCONS[1000], (std::array<int, 5>{0, 1, 1, 2, 0}));
  std::remove(path.c_str());
  position8(kListing);

  struct Case {
    std::vector<std::string> lines;
    std::string message;
  };
  // One line more than the 1000 restraints accepted above.
  std::vector<std::string> too_many(1001, "1 2.0 0.1");
  too_many.push_back("}");
  const Case cases[] = {
      {too_many, "Too large number of nonlinear constraints"},
      {{"1 2.0", "}"}, "Restraint line 1 needs NSCONS, EXPCTD and DEVDA: 1 2.0"},
      {{"1 2.0 0.1", "x 2.0 0.1", "}"}, "Invalid value in restraint line 2: "},
      {{"1 2.0 0.1"}, "The control input ended before the line \"}\" that ends the restraints was read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // A stopped run can leave tables partly filled, so each case begins with a new job and sets up
    // its phase again.
    upd_test::new_job();
    phase1();
    block(c.lines);
    const auto e = run([] { refine::inpcon(tm()); });
    // Only the beginning is compared, because some messages go on with the text of the offending
    // line.
    EXPECT_EQ(e.message.substr(0, c.message.size()), c.message);
    EXPECT_EQ(e.status, 1);
  }
}

// A restraint block naming items 1 and 2 only: the angle item is passed over.
TEST_F(Restraints, ListingsThatEndEarlyButNormally) {
  const auto lines = listing_lines();
  for (std::size_t keep : {std::size_t{21}, std::size_t{22}, lines.size()}) {
    SCOPED_TRACE(keep);
    upd_test::new_job();
    phase1();
    tm().restraint_tables().reserve_restraints(2);
    // Item 2 comes first here, the reverse of the listing, so each row must be found by its item
    // number.
    tm().restraint_tables().NSCONS[1][1] = 2;
    tm().restraint_tables().NSCONS[2][1] = 1;
    const std::vector<std::string> cut(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(keep));
    EXPECT_EQ(run([&] { read_listing(cut, 2); }).message, "");
    EXPECT_EQ(tm().restraint_tables().NSCONS[1], (std::array<int, 5>{0, 2, 2, 3, 0}));
    EXPECT_EQ(tm().restraint_tables().NSCONS[2], (std::array<int, 5>{0, 1, 1, 2, 0}));
  }
}

TEST_F(Restraints, PhasesAboveNineCanBeRestrained) {
  auto lines = listing_lines();
  lines[2] = " ATOMIC PARAMETERS FOR PHASE #12   TRICLINIC TEST";
  // NPHASE has to be 12 as well, since a phase number above NPHASE is refused.
  phase1(12, 12, 200);
  tm().restraint_tables().reserve_restraints(1);
  tm().restraint_tables().NSCONS[1][1] = 4;
  EXPECT_EQ(run([&] { read_listing(lines, 1); }).message, "");
  EXPECT_EQ(tm().restraint_tables().RSTPHS, 12);
  EXPECT_EQ(tm().restraint_tables().RSTPAR, (std::vector<int>{0, 225, 230, 235}));
  EXPECT_EQ(tm().restraint_tables().NSCONS[1], (std::array<int, 5>{0, 4, 1, 2, 3}));
}

TEST_F(Restraints, BadListingsStopNamingTheLine) {
  const auto good = listing_lines();
  // The cases below address lines by fixed positions, so another length has to end the test before
  // any of them is indexed.
  ASSERT_EQ(good.size(), 26U);
  const std::string item1 = good[16];
  const std::string at17 = " in line 17 of the distance/angle listing: ";
  const std::string file = " in the distance/angle listing x.lst";
  // Takes a line number counted from 1, as the messages do, and changes a copy, so the cases do
  // not affect each other.
  auto changed = [&](std::size_t line, const std::string& text) {
    auto v = good;
    v[line - 1] = text;
    return v;
  };
  auto cut = [&](std::size_t keep) { return std::vector<std::string>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(keep)); };
  auto trimmed = [](const std::string& s) { return std::string(shared::trimmed(s)); };
  // Ten lines lead up to the first symmetry line, which is then repeated 1001 times to exceed the
  // table of operations.
  std::vector<std::string> overflow(good.begin(), good.begin() + 10);
  for (int n = 0; n < 1001; ++n) overflow.push_back(good[10]);

  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::string message;
    std::vector<std::string> block = {"1 2.0 0.05", "4 109.5 2.0", "2 3.1 0.1"};
  };
  const std::string site0 = with_columns(item1, 13, " 0");
  const std::string site4 = with_columns(item1, 24, " 4");
  // Code 3 means operation 3 without a translation, while the listing supplies two symmetry lines.
  const std::string op3 = with_columns(item1, 27, "    3");
  const std::string negative = with_columns(item1, 27, "-1000");
  const std::string badnum = with_columns(item1, 2, "   x1");
  // Messages about the phase heading quote it as it stands, with its leading blank; those about
  // item lines quote the trimmed line.
  const std::string phase0 = " ATOMIC PARAMETERS FOR PHASE #0";
  const std::string phase2 = " ATOMIC PARAMETERS FOR PHASE #2";
  // The field starts like a valid number, so reading just the leading 0.0 would let it through;
  // the whole field must be refused.
  const std::string badtrans = with_columns(good[10], 17, "0.0x0000");
  const Case cases[] = {
      {"site 0", changed(17, site0), "Invalid site number 0 (phase 1 has 3 sites)" + at17 + trimmed(site0)},
      {"site above NSITE", changed(17, site4), "Invalid site number 4 (phase 1 has 3 sites)" + at17 + trimmed(site4)},
      {"operation not read", changed(17, op3),
       "Invalid operation number 3 (2 symmetry lines were read)" + at17 + trimmed(op3)},
      {"negative code", changed(17, negative), "Invalid symmetry code -1000" + at17 + trimmed(negative)},
      {"item number", changed(17, badnum), "Invalid item number" + at17 + trimmed(badnum)},
      {"phase 0", changed(3, phase0),
       "Invalid phase number 0 (NPHASE = 1) in line 3 of the distance/angle listing: " + phase0},
      {"phase above NPHASE", changed(3, phase2),
       "Invalid phase number 2 (NPHASE = 1) in line 3 of the distance/angle listing: " + phase2},
      {"translation field", changed(11, badtrans),
       "Invalid translation '0.0x0000' in the symmetry-operation line: " + trimmed(badtrans)},
      {"no phase heading", cut(2), "No line \"ATOMIC PARAMETERS FOR PHASE #\"" + file},
      {"end in symmetry heading", cut(9), "Unexpected end of file in the symmetry operations" + file},
      {"end in symmetry lines", cut(12), "Unexpected end of file in the symmetry operations" + file},
      {"no symmetry heading", changed(8, " SYMMETRY"), "No line \"SYMMETRY INFORMATION\"" + file},
      {"no distance heading", changed(15, " DISTANCES"), "No line \"INTERATOMIC DISTANCE IN ANGSTROMS\"" + file},
      {"no distance heading, end", cut(14), "No line \"INTERATOMIC DISTANCE IN ANGSTROMS\"" + file},
      {"no angle heading", changed(23, " ANGLES"), "No line \"BOND ANGLE IN DEGREES.\"" + file},
      {"too many symmetry lines", overflow, "Array CONVFC overflowed"},
      {"item not in the listing", good, "Restraint 3 (item 7): no item line of this number" + file,
       {"1 2.0 0.05", "4 109.5 2.0", "7 3.1 0.1"}},
      {"item restrained twice", good, "Restraint 3 (item 1) names the same item as restraint 1",
       {"1 2.0 0.05", "4 109.5 2.0", "1 3.1 0.1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    upd_test::new_job();
    phase1();
    auto& R = tm().restraint_tables();
    R.reserve_restraints(3);
    for (int l = 1; l <= 3; ++l) {
      std::istringstream s(c.block[ix(l - 1)]);
      // Only the leading item number of each block line is used: "4 109.5 2.0" gives 4. The
      // expected value and the tolerance play no part in reading a listing.
      s >> R.NSCONS[ix(l)][1];
    }
    const auto e = run([&] { read_listing(c.lines, 3); });
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.status, 1);
  }
}

TEST_F(Restraints, ListingFileMustBeNamedAndExist) {
  phase1();
  block({"}"});
  position8("/nonexistent/dir/x.lst");
  auto e = run([] { refine::inpcon(tm()); });
  EXPECT_EQ(e.message, "Cannot open the distance/angle listing file (command-line position 8): /nonexistent/dir/x.lst");
  EXPECT_EQ(e.status, 1);
  // The control input is set again so that the second run starts from the same record as the
  // first.
  block({"}"});
  // Here position 8 is absent altogether, which has its own message, distinct from that for a name
  // that cannot be opened.
  tm().set_command_line({"job.ins", "job.int"});
  e = run([] { refine::inpcon(tm()); });
  EXPECT_EQ(e.message, "No file name was given for the distance/angle listing file (command-line position 8)");
  EXPECT_EQ(e.status, 1);
}

// Restraint tables for hand calculation: a cubic cell of edge 2, sites 1 and 2 at
// (x1, 0, 0) and (x2, 0, 0) (x at A(46) and A(51)), one distance restraint between them.
class Terms : public Restraints {
 protected:
  void SetUp() override {
    Restraints::SetUp();
    phase1();
    // The diagonal holds the squared edge, 2 * 2 = 4, so a difference dx along x gives a distance
    // of 2 |dx|.
    tm().metric().GMET[1] = {4, 4, 4, 0, 0, 0};
    auto& R = tm().restraint_tables();
    R.RSTPHS = 1;
    R.RSTPAR = {0, 46, 51, 56};
    R.reserve_restraints(1);
    R.NSCONS[1] = {0, 1, 1, 2, 0};
    // With identity operators both atoms stay where A puts them, which keeps the distance a
    // function of A(46) and A(51) alone.
    R.RSTOP[1][1] = kIdentity;
    R.RSTOP[1][2] = kIdentity;
    tm().controls().NCONS = 1;
    // Reaches the last parameter of site 3, whose five parameters are 56 to 60.
    tm().params().NPAR = 60;
  }
  static void distance(double x1, double x2, double expected, double tolerated) {
    auto& A = tm().params().A;
    A[46] = x1;
    A[51] = x2;
    tm().restraint_tables().EXPCTD[1] = expected;
    tm().restraint_tables().DEVDA[1] = tolerated;
  }
};

TEST_F(Terms, PenaltyTermInsideAndOutsideTheBand) {
  struct Case {
    double x1, x2, expected, tolerated, t;
  };
  // v = 2 |x2 - x1|; t = min(DEVDA - |v - EXPCTD|, 0) / sqrt(v).
  const Case cases[] = {
      {0.1, 0.6, 1.05, 0.1, 0.0},                          // inside
      {0.1, 0.6, 1.1, 0.1, 0.0},                           // on the band's edge
      {0.1, 0.6, 1.5, 0.1, -0.4},                          // too short
      {0.1, 0.6, 1.0, 0.0, 0.0},                           // DEVDA 0, exact
      {0.1, 0.6, 0.8, 0.0, -0.2},                          // DEVDA 0, any deviation
      {0.0, 0.5, 1.0, 0.0, 0.0},                           // zero coordinate
      {0.1, 0.9, 1.0, 0.2, -0.4 / std::sqrt(1.6)},         // too long
  };
  for (const auto& c : cases) {
    distance(c.x1, c.x2, c.expected, c.tolerated);
    // The tolerance is needed on the band's edge: 0.1 - |1 - 1.1| is not exactly 0 in binary
    // arithmetic and may leave a tiny negative term. For the case marked too short, v = 1 gives
    // (0.1 - 0.5) / 1 = -0.4.
    EXPECT_NEAR(refine::rstone(tm(), 1, tm().params().A), c.t, 1e-14)
        << c.x1 << " " << c.x2 << " " << c.expected;
  }
  // Coinciding atoms: inside the band no penalty, outside it a message, never NaN.
  distance(0.3, 0.3, 0.05, 0.1);
  // The value is 0 and deviates by 0.05, less than 0.1. The numerator is 0, so the result must be
  // 0 without forming 0 / 0.
  EXPECT_EQ(refine::rstone(tm(), 1, tm().params().A), 0.0);
  // Now the deviation of 1.0 exceeds the band, and dividing by the root of 0 has no finite result,
  // hence the stop.
  distance(0.3, 0.3, 1.0, 0.1);
  const auto e = run([] { refine::rstone(tm(), 1, tm().params().A); });
  EXPECT_EQ(e.message, "Restraint 1 (item 1) has the value 0, for which its penalty is undefined");
  EXPECT_EQ(e.status, 1);
}

// v = 2 (x2 - x1) = 1 below EXPCTD = 1.5 with DEVDA = 0.1: t = (v - 1.4)/sqrt(v) = -0.4,
// dt/dv = 1/sqrt(v) - (v - 1.4)/(2 v^1.5) = 1.2, so dt/dx1 = -2.4 and dt/dx2 = 2.4.
TEST_F(Terms, NormalEquationTermsFromTheHandGradient) {
  auto& P = tm().params();
  distance(0.1, 0.6, 1.5, 0.1);
  tm().controls().T = 2.0;
  // Variables: the scale factor A(21) (1), x1 (2), x2 (3); y1 is refined too but does not
  // move the distance at first order.
  for (int i : {21, 46, 47, 51}) P.ID[ix(i)] = shared::kRefined;
  P.NVARNO[21] = 1;
  P.NVARNO[46] = 2;
  P.NVARNO[47] = 3;
  // By these numbers rhs[3] and the third row and column of N belong to y1, and rhs[4] belongs to
  // x2.
  P.NVARNO[51] = 4;
  // Four variables need 4 * 5 / 2 = 10 packed elements plus the unused entry 0. The non-zero
  // starting values show that rstrnt adds its terms and does not overwrite what other
  // contributions left.
  std::vector<double> N(11, 0.125), rhs(5, 0.25);
  const std::vector<double> A0 = P.A;
  refine::rstrnt(tm(), N, rhs, P.A, P.NPAR);
  // The derivatives come from stepping the parameters, so the comparison is exact: a leftover step
  // would shift the model.
  EXPECT_EQ(P.A, A0);
  const double T = 2.0, t0 = -0.4, g1 = -2.4, g2 = 2.4;
  // Central differences with the step 0.002 |x| are exact to a few parts in 1e6 here.
  EXPECT_EQ(rhs[1], 0.25);
  // In numbers 0.25 - 2 * (-0.4) * (-2.4) = -1.67; for x2 the gradient changes sign and the result
  // is 2.17.
  EXPECT_NEAR(rhs[2], 0.25 - T * t0 * g1, 1e-5);
  EXPECT_NEAR(rhs[3], 0.25, 1e-12);  // y: central differences cancel
  EXPECT_NEAR(rhs[4], 0.25 - T * t0 * g2, 1e-5);
  // Packed upper triangle: (m', m) at m(m - 1)/2 + m'.
  for (int p : {1, 2, 4, 7}) EXPECT_EQ(N[ix(p)], 0.125) << p;  // the untouched variable 1
  EXPECT_NEAR(N[3], 0.125 + T * g1 * g1, 1e-4);              // (2,2)
  // Element (2,4) lies at 4 * 3 / 2 + 2 = 8. The gradients have opposite signs, so the term is
  // negative: 0.125 - 2 * 5.76 = -11.395.
  EXPECT_NEAR(N[8], 0.125 + T * g1 * g2, 1e-4);              // (2,4)
  EXPECT_NEAR(N[10], 0.125 + T * g2 * g2, 1e-4);             // (4,4)
  for (int p : {5, 6, 9}) EXPECT_NEAR(N[ix(p)], 0.125, 1e-10) << p;  // (2,3), (3,3), (3,4)

  // Inside its band the restraint adds nothing.
  distance(0.1, 0.6, 1.05, 0.1);
  std::vector<double> N2(11, 0.125), rhs2(5, 0.25);
  refine::rstrnt(tm(), N2, rhs2, P.A, P.NPAR);
  EXPECT_EQ(N2, std::vector<double>(11, 0.125));
  EXPECT_EQ(rhs2, std::vector<double>(5, 0.25));
}

// x2 = 0.3 + 0.5 A(30) is computed from a linear constraint: the refined A(30) gets
// 0.5 dt/dx2, and x2 itself no variable.
TEST_F(Terms, DerivativeCarriedThroughALinearConstraint) {
  auto& P = tm().params();
  auto& LC = tm().linear_constraints();
  // Chosen to agree with the constraint: 0.3 + 0.5 * 0.6 = 0.6, the x2 set in the next line.
  P.A[30] = 0.6;
  distance(0.1, 0.6, 1.5, 0.1);
  tm().controls().T = 1.0;
  P.ID[30] = shared::kRefined;
  P.ID[46] = shared::kRefined;
  // A(51) is marked as constrained and gets no variable number; its derivative can reach the
  // equations only through A(30).
  P.ID[51] = shared::kConstrained;
  P.NVARNO[30] = 1;
  P.NVARNO[46] = 2;
  P.NLCON = 1;
  LC.LCTGT[1] = 51;
  LC.LCCON[1] = 0.3;
  LC.LCNTRM[1] = 1;
  // The first index is the constraint and the second its term, so this constraint has the single
  // term 0.5 * A(30).
  LC.LCPAR[1][1] = 30;
  LC.LCCOEF[1][1] = 0.5;
  std::vector<double> N(4, 0.0), rhs(3, 0.0);
  refine::rstrnt(tm(), N, rhs, P.A, P.NPAR);
  // g30 is 1.2, which makes the right-hand side 0.48 and -0.96 and the packed matrix 1.44, -2.88
  // and 5.76.
  const double t0 = -0.4, g30 = 0.5 * 2.4, g46 = -2.4;
  EXPECT_NEAR(rhs[1], -t0 * g30, 1e-5);
  EXPECT_NEAR(rhs[2], -t0 * g46, 1e-5);
  EXPECT_NEAR(N[1], g30 * g30, 1e-4);
  EXPECT_NEAR(N[2], g30 * g46, 1e-4);
  EXPECT_NEAR(N[3], g46 * g46, 1e-4);
}

// An angle restraint of the listing on the triclinic cell: the gradient in the right-hand
// side agrees with a second difference quotient of rstone taken with a much smaller step.
TEST_F(Restraints, AngleGradientAgreesWithASecondDifferenceQuotient) {
  const Geometry g = geometry();
  phase1();
  block();
  position8(kListing);
  ASSERT_EQ(run([] { refine::inpcon(tm()); }).message, "");
  tm().metric().GMET[1] = g.gmet;
  auto& P = tm().params();
  P.NPAR = 60;
  const auto& R = tm().restraint_tables();
  for (const auto& [s, x] : g.sites)
    for (int j = 0; j < 3; ++j) P.A[ix(R.RSTPAR[ix(s)] + j)] = x[ix(j)];
  // Lowered from 3 after the read, so the third restraint adds nothing to the right-hand side
  // compared below.
  tm().controls().NCONS = 2;  // restraints 1 (distance) and 2 (angle)
  // The expected values are moved away from the listing's geometry because inside the band the
  // gradient is zero and the comparison would prove nothing. The excess is the deviation less the
  // tolerance: 0.403 - 0.05 = 0.353, and 9.16 - 2 = 7.16 for the angle.
  tm().restraint_tables().EXPCTD[1] = 5.0;  // v = 5.403: outside by 0.353
  tm().restraint_tables().EXPCTD[2] = 120.0;  // v = 129.16: outside by 7.16
  tm().controls().T = 1.0;
  int m = 0;
  std::vector<int> vars;
  for (int s = 1; s <= 3; ++s)
    for (int j = 0; j < 3; ++j) {
      const int i = R.RSTPAR[ix(s)] + j;
      P.ID[ix(i)] = shared::kRefined;
      P.NVARNO[ix(i)] = ++m;
      vars.push_back(i);
    }
  // Three coordinates of three sites make m = 9, so N needs 45 packed elements and rhs 9, each
  // with an unused entry 0.
  std::vector<double> N(ix(m * (m + 1) / 2 + 1), 0.0), rhs(ix(m + 1), 0.0);
  refine::rstrnt(tm(), N, rhs, P.A, P.NPAR);
  for (std::size_t n = 0; n < vars.size(); ++n) {
    const int i = vars[n];
    std::vector<double> want(2);
    for (int l = 1; l <= 2; ++l) {
      // A fresh copy for each restraint and variable keeps one displacement from entering the next
      // quotient.
      auto A = P.A;
      const double h = 1e-7;
      A[ix(i)] += h;
      const double tp = refine::rstone(tm(), l, A);
      // The coordinate already stands at x + h, so taking off 2h brings it to x - h for the other
      // side of the central quotient.
      A[ix(i)] -= 2 * h;
      const double tmn = refine::rstone(tm(), l, A);
      want[ix(l - 1)] = (tp - tmn) / (2 * h);
    }
    const double t1 = refine::rstone(tm(), 1, P.A),
                 t2 = refine::rstone(tm(), 2, P.A);
    // With T = 1 and a zero start, rhs is minus the sum over both restraints of t times its
    // derivative. The tolerance grows with the size of the entry but does not fall below 1e-4, so
    // entries near zero can be compared too.
    EXPECT_NEAR(rhs[ix(n + 1)], -(t1 * want[0] + t2 * want[1]), 1e-4 * (1 + std::abs(rhs[ix(n + 1)]))) << i;
  }
}

}  // namespace
