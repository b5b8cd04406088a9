// Site symmetry: the distinct positions of a site under the stored operations, the
// centring translations and the inversion, the site multiplicity they give and the
// coordinates and displacement parameters a special position holds or ties, against
// the Wyckoff positions of the international tables and cctbx's site and ADP
// constraints for every position of every setting of both space-group files.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "crystal/metric.hpp"
#include "crystal/sites.hpp"
#include "crystal/sitsym.hpp"
#include "crystal/spacegroup.hpp"
#include "shared/constraints.hpp"
#include "shared/controls.hpp"
#include "shared/fortio/read.hpp"
#include "shared/params.hpp"
#include "shared/phases.hpp"
#include "shared/vec1.hpp"
#include "tests/support/test_job.hpp"
#include "xtal_support.hpp"

using test_support::tm;

namespace {

using shared::ix;

// Sites of phase p at the given coordinates in A, four parameters each, the phase's
// block starting at `first`.
void place_sites(std::vector<double>& A, int p, int first, const std::vector<crystal::Position>& xyz) {
  tm().param_index().KPHBEG[ix(p)] = first;
  auto& S = tm().sites();
  S.NSITE[ix(p)] = static_cast<int>(xyz.size());
  int k = first + 24;
  for (std::size_t s = 0; s < xyz.size(); ++s) {
    S.NPSITE[ix(p)][s + 1] = 4;
    A[ix(k)] = 1.0;
    for (std::size_t j = 0; j < 3; ++j) A[ix(k + 1) + j] = xyz[s][j];
    k += 4;
  }
}

// A phase of the given operations, centring code and centrosymmetry code.
void user_phase(int p, const std::vector<std::string>& ops, int lc, int ncentr) {
  auto& ph = tm().phases()[ix(p)];
  ph.NS = static_cast<int>(ops.size());
  ph.ICOND[7] = lc;
  ph.NCENTR = ncentr;
  for (std::size_t i = 0; i < ops.size(); ++i) crystal::decode(tm(), ops[i], static_cast<int>(i) + 1, p);
  ph.CENFAC = crystal::lattice_factor(lc, ncentr);
}

// ---- Every Wyckoff position of both database files ----

struct WyckoffCase {
  char letter;
  int multiplicity;
  crystal::Position xyz;
  std::string fixed;  // the coordinates the position holds ("y", "xyz"), "-" for none
  std::string coordinates;  // what it makes of x, y, z ("x,y=x,z=const")
  std::string betas;        // and of the betas ("b11,b22=b11,b33,b12=1/2*b11,b13=0,b23=0")
};

// tests/crystal/data/wyckoff_positions.txt (tools/gen_wyckoff_fixture.py): the
// positions of each record "V-n-s", in the order of cctbx's table.
std::map<std::string, std::vector<WyckoffCase>> read_wyckoff() {
  std::map<std::string, std::vector<WyckoffCase>> m;
  std::ifstream f(xtal_test::kDataDir + "/wyckoff_positions.txt");
  for (std::string line; std::getline(f, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    std::string volume;
    int number = 0, setting = 0;
    WyckoffCase c{};
    in >> volume >> number >> setting >> c.letter >> c.multiplicity >> c.xyz[0] >> c.xyz[1] >> c.xyz[2] >> c.fixed >>
        c.coordinates >> c.betas;
    m[volume + "-" + std::to_string(number) + "-" + std::to_string(setting)].push_back(c);
  }
  return m;
}

// The fixture's text of one group of ties: each value free ("x"), held ("z=const",
// "b13=0") or tied to free values before it ("y=-x", "b12=1/2*b22"), joined by ",".
template <std::size_t N>
std::string ties_text(const std::array<crystal::SiteTie, N>& ties, const std::array<const char*, N>& names,
                      const std::string& held) {
  std::string out;
  for (std::size_t j = 0; j < N; ++j) {
    out += (j == 0 ? "" : ",") + std::string(names[j]);
    const auto& t = ties[j];
    if (t.kind == crystal::SiteTie::Kind::kHeld) out += "=" + held;
    if (t.kind != crystal::SiteTie::Kind::kTied) continue;
    out += "=";
    bool first = true;
    for (const auto& [n, c] : t.terms) {
      out += c < 0 ? "-" : (first ? "" : "+");
      first = false;
      const double a = std::abs(c);
      // A coefficient as the fraction it is (1/2, 2, 3/4).
      int den = 1;
      while (den < 48 && std::abs(a * den - std::round(a * den)) > 1e-9) ++den;
      const long num = std::lround(a * den);
      if (num != 1 || den != 1) out += std::to_string(num) + (den == 1 ? "" : "/" + std::to_string(den)) + "*";
      out += names[n];
    }
  }
  return out;
}

// Records of a database file, read with the record layout: "V-n-s" of each.
std::vector<std::string> database_records(const std::string& file, char volume) {
  std::vector<std::string> out;
  std::ifstream f(std::string(VORNIK_SOURCE_DIR) + "/data/" + file);
  std::vector<std::string> lines;
  for (std::string s; std::getline(f, s);) lines.push_back(s);
  for (std::size_t i = 0; i < lines.size();) {
    int number = 0, setting = 0, laue = 0, ncentr = 0, ns = 0;
    if (!fortio::read_fmt(lines[i], "(5I3)", number, setting, laue, ncentr, ns)) break;
    out.push_back(std::string(1, volume) + "-" + std::to_string(number) + "-" + std::to_string(setting));
    i += 2 + static_cast<std::size_t>(ns);
  }
  return out;
}

// The records of both database files, spgri's first.
std::vector<std::string> both_databases() {
  std::vector<std::string> records = database_records("spgri", 'I');
  const auto a = database_records("spgra", 'A');
  records.insert(records.end(), a.begin(), a.end());
  return records;
}

// The multiplicity of each position; the coordinates it holds against the rows of
// zeros of cctbx's special operation of the position: y of (x, 1/4, z), all of
// (0, 0, 0), none of (x, x, z) or (x, 2x, z), which it ties instead; and every tie of
// the coordinates and the betas against cctbx's site and ADP constraints (the betas of
// exp(-(b11 h^2 + ... + 2 b12 h k ...)) are cctbx's u_star times 2 pi^2, so both obey
// the same ties).
TEST(Sitsym, MultiplicityAndTiesOfEveryWyckoffPositionOfBothDatabases) {
  const auto wyckoff = read_wyckoff();
  xtal_test::ScopedVornik vornik(std::string(VORNIK_SOURCE_DIR) + "/data");
  xtal_test::ListingCapture capture;
  const std::vector<std::string> records = both_databases();
  // Every record of both files, and no record of the fixture left over.
  ASSERT_EQ(records.size(), wyckoff.size());

  std::vector<double> A(shared::kMaxPar + 1, 0.0);
  int positions = 0, tied = 0, held = 0, beta_ties = 0;
  std::vector<std::string> wrong, wrong_held, wrong_ties;
  for (const auto& spec : records) {
    const auto it = wyckoff.find(spec);
    if (it == wyckoff.end()) {
      wrong.push_back(spec + ": no Wyckoff positions in the fixture");
      continue;
    }
    test_support::renew_job();  // a job for each case
    tm().controls().NPHASE = 1;
    // The space-group code as the phase line gives it, read from the database file.
    crystal::inttbl(tm(), spec, 1);
    crystal::clswgt(tm());
    std::vector<crystal::Position> xyz;
    for (const auto& c : it->second) xyz.push_back(c.xyz);
    place_sites(A, 1, 21, xyz);
    crystal::sitsym(tm(), A);
    for (std::size_t s = 0; s < it->second.size(); ++s) {
      const auto& want = it->second[s];
      ++positions;
      const int got = crystal::site_multiplicity(tm(), 1, static_cast<int>(s) + 1);
      if (got != want.multiplicity)
        wrong.push_back(spec + " " + want.letter + ": " + std::to_string(got) + " instead of " +
                        std::to_string(want.multiplicity));
      const auto ties = crystal::site_constraints(tm(), A, 1, static_cast<int>(s) + 1);
      std::string names;
      for (std::size_t j = 0; j < 3; ++j)
        if (ties.xyz[j].kind == crystal::SiteTie::Kind::kHeld) names += "xyz"[j];
      if (names.empty()) names = "-";
      if (want.fixed != "-" && want.fixed != "xyz") ++held;
      if (want.fixed == "-" && want.multiplicity < it->second.front().multiplicity) ++tied;
      if (names != want.fixed) wrong_held.push_back(spec + " " + want.letter + ": " + names + " instead of " + want.fixed);
      const std::string coordinates = ties_text<3>(ties.xyz, {"x", "y", "z"}, "const");
      const std::string betas = ties_text<6>(ties.beta, {"b11", "b22", "b33", "b12", "b13", "b23"}, "0");
      if (want.betas.find('=') != std::string::npos && want.betas.find('*') != std::string::npos) ++beta_ties;
      if (coordinates != want.coordinates || betas != want.betas)
        wrong_ties.push_back(spec + " " + want.letter + ": " + coordinates + " " + betas + " instead of " +
                             want.coordinates + " " + want.betas);
    }
  }
  EXPECT_GT(positions, 4500);
  EXPECT_GT(tied, 100);  // special positions that hold no coordinate, only tie them
  EXPECT_GT(held, 500);  // some coordinates held, others free
  EXPECT_GT(beta_ties, 400);  // betas tied with a coefficient (hexagonal b12 = b11/2)
  for (const auto* list : {&wrong, &wrong_held, &wrong_ties}) {
    std::string text;
    for (std::size_t i = 0; i < list->size() && i < 30; ++i) text += "\n  " + (*list)[i];
    EXPECT_TRUE(list->empty()) << list->size() << " positions differ:" << text;
  }
}

// ---- The pieces ----

TEST(Sitsym, ReduceIntoTheCell) {
  const std::pair<double, double> cases[] = {
      {0.25, 0.25},   {1.25, 0.25},         {-0.75, 0.25},       {0.5, 0.5},           {-0.5, 0.5},
      {1.5, 0.5},     {0.500005, 0.500005}, {0.50002, -0.49998}, {-0.49999, -0.49999}, {-0.499995, 0.500005},
      {-3.25, -0.25}, {7.0, 0.0},
  };
  for (const auto& [v, want] : cases) EXPECT_NEAR(crystal::reduce(v), want, 1e-12) << v;
  // A coordinate far off or not finite: an answer, not an endless loop.
  EXPECT_NEAR(crystal::reduce(1.0e12 + 0.25), 0.25, 1e-3);
  EXPECT_NEAR(crystal::reduce(-1.0e12 - 0.25), -0.25, 1e-3);
  EXPECT_TRUE(std::isinf(crystal::reduce(std::numeric_limits<double>::infinity())));
  EXPECT_TRUE(std::isnan(crystal::reduce(std::numeric_limits<double>::quiet_NaN())));
}

TEST(Sitsym, SameposAndCenpos) {
  using crystal::cenpos;
  using crystal::samepos;
  EXPECT_EQ(samepos({0, 0, 0}, {0.0009, -0.0009, 1.0009}), 0);
  EXPECT_EQ(samepos({0, 0, 0}, {0.001, 0, 0}), 1);
  EXPECT_EQ(samepos({0, 0, 0}, {0, 0, -0.001}), 1);
  EXPECT_EQ(samepos({0.5, 0.5, 0.5}, {-0.5, 1.5, 0.5}), 0);
  EXPECT_EQ(samepos({0.25, -0.25, 0.1}, {1.25, 0.75, -0.9}), 0);

  const crystal::Position p = {0.1, 0.2, 0.3};
  auto minus = [&p](double a, double b, double c) { return crystal::Position{p[0] - a, p[1] - b, p[2] - c}; };
  struct Case {
    int lc;
    crystal::Position q;
    int want;
  };
  const double t = 1.0 / 3.0, u = 2.0 / 3.0;
  const Case cases[] = {
      {13, minus(0.5, 0.5, 0.5), 0}, {13, minus(0.5, 0.5, 0), 1},  {6, minus(0.5, 0.5, 0), 0},
      {4, minus(0, 0.5, 0.5), 0},    {5, minus(0.5, 0, 0.5), 0},   {5, minus(0, 0.5, 0.5), 1},
      {7, minus(0, 0.5, 0.5), 0},    {7, minus(0.5, 0, 0.5), 0},   {7, minus(0.5, 0.5, 0), 0},
      {7, minus(0.5, 0.5, 0.5), 1},  {14, minus(u, t, t), 0},      {14, minus(t, u, u), 0},
      {14, minus(t, u, t), 1},       {15, minus(t, u, t), 0},      {15, minus(u, t, u), 0},
      {15, minus(u, t, t), 1},       {0, p, 1},                    {21, p, 1},
      {1, minus(0.5, 0.5, 0.5), 1},
  };
  for (const auto& c : cases) EXPECT_EQ(cenpos(p, c.q, c.lc), c.want) << c.lc << " " << c.q[0];
}

TEST(Sitsym, InversionCentreAtTheOrigin) {
  tm().controls().NPHASE = 1;
  user_phase(1, {"x,y,z"}, 0, 1);  // P -1
  std::vector<double> A(shared::kMaxPar + 1, 0.0);
  place_sites(A, 1, 21, {{0, 0, 0}, {0.1, 0.2, 0.3}, {0.5, 0.5, 0.5}, {0.5, 0, 1}, {0.5, 0.2, 0}});
  crystal::sitsym(tm(), A);
  const auto& T = tm().site_symmetry();
  const int icents[] = {1, 2, 1, 1, 2};
  const int mult[] = {1, 2, 1, 1, 2};
  for (int s = 1; s <= 5; ++s) {
    EXPECT_EQ(T.ICENTS[1][ix(s)], icents[s - 1]) << s;
    EXPECT_EQ(crystal::site_multiplicity(tm(), 1, s), mult[s - 1]) << s;
    EXPECT_EQ(T.IEQFLG[1][ix(s)][1], 1);
  }
}

TEST(Sitsym, CentringAndInversionTogether) {
  tm().controls().NPHASE = 2;
  // I -1: (1/4, 1/4, 1/4) inverted is itself after the body centring.
  user_phase(1, {"x,y,z"}, 13, 1);
  // A body-centred list that holds a centring translation as an operation: the two
  // positions it gives count once.
  user_phase(2, {"x,y,z", "x+1/2,y+1/2,z+1/2", "-x,-y,z"}, 13, 0);
  std::vector<double> A(shared::kMaxPar + 1, 0.0);
  place_sites(A, 1, 21, {{0.25, 0.25, 0.25}, {0.1, 0.2, 0.3}});
  place_sites(A, 2, 100, {{0.1, 0.2, 0.3}, {0, 0.5, 0.3}});
  crystal::sitsym(tm(), A);
  const auto& T = tm().site_symmetry();
  EXPECT_EQ(T.ICENTS[1][1], 1);
  EXPECT_EQ(crystal::site_multiplicity(tm(), 1, 1), 2);
  EXPECT_EQ(T.ICENTS[1][2], 2);
  EXPECT_EQ(crystal::site_multiplicity(tm(), 1, 2), 4);
  EXPECT_EQ((std::vector<int>{T.IEQFLG[2][1][1], T.IEQFLG[2][1][2], T.IEQFLG[2][1][3]}), (std::vector<int>{1, 0, 1}));
  EXPECT_EQ(crystal::site_multiplicity(tm(), 2, 1), 4);
  // (0, 1/2, z) lies on a twofold axis: -x,-y,z gives (0, -1/2, z), the same position
  // one cell over.
  EXPECT_EQ((std::vector<int>{T.IEQFLG[2][2][1], T.IEQFLG[2][2][2], T.IEQFLG[2][2][3]}), (std::vector<int>{1, 0, 0}));
  EXPECT_EQ(crystal::site_multiplicity(tm(), 2, 2), 2);
  EXPECT_EQ(T.ICENTS[2][2], 2);  // no inversion test without NCENTR = 1
}

TEST(Sitsym, PhasesWithoutSitesInTheModeAreLeftAlone) {
  for (int nmode : {4, 6}) {
    test_support::renew_job();  // a job for each case
    tm().controls().NPHASE = 2;
    tm().controls().NMODE = nmode;
    user_phase(1, {"x,y,z", "-x,-y,-z"}, 0, 0);
    user_phase(2, {"x,y,z", "-x,-y,-z"}, 0, 0);
    std::vector<double> A(shared::kMaxPar + 1, 0.0);
    place_sites(A, 1, 21, {{0, 0, 0}});
    place_sites(A, 2, 100, {{0, 0, 0}});
    auto& T = tm().site_symmetry();
    T.hold(2);  // the flags are held where they are filled: sentinels written before
    for (int p = 1; p <= 2; ++p) {
      T.IEQFLG[ix(p)][1] = {7, 7, 7};
      T.ICENTS[ix(p)][1] = 7;
    }
    crystal::sitsym(tm(), A);
    EXPECT_EQ(T.IEQFLG[1][1][2], 7) << nmode;
    EXPECT_EQ(T.ICENTS[1][1], 7) << nmode;
    EXPECT_EQ(T.IEQFLG[2][1][2], nmode == 4 ? 0 : 7) << nmode;
    EXPECT_EQ(T.ICENTS[2][1], nmode == 4 ? 2 : 7) << nmode;
  }
}

// ---- The refined set against the site ----

// A site's values as the job refines them: a code per value (g, x, y, z, then the six
// betas when given) and the constraints of those of code 2: (value, constant, terms
// (value, coefficient)), values counted from g = 0.
struct SiteJob {
  const char* name;
  std::string spg;                  // a database code, or "" for the operations below
  std::vector<std::string> ops;     // the phase's operations without a database code
  crystal::Position xyz;
  std::string codes;
  std::vector<std::tuple<int, double, std::vector<std::pair<int, double>>>> constraints;
  std::string stop;  // "" when the job runs, else a part of the stop's message
};

// Value v of the site is parameter kFirst + v.
constexpr int kFirst = 45;

std::optional<std::string> check_site(const SiteJob& c) {
  test_support::renew_job();
  tm().controls().NPHASE = 1;
  if (!c.spg.empty()) {
    crystal::inttbl(tm(), c.spg, 1);
    crystal::clswgt(tm());
  } else {
    user_phase(1, c.ops, 0, 0);
  }
  std::vector<double> A(shared::kMaxPar + 1, 0.0);
  place_sites(A, 1, kFirst - 24, {c.xyz});
  auto& S = tm().sites();
  S.NPSITE[1][1] = static_cast<int>(c.codes.size());
  S.IDISP[1][1] = c.codes.size() == 10 ? 6 : 1;
  for (std::size_t v = 4; v < c.codes.size(); ++v) A[ix(kFirst) + v] = 0.01;
  auto& P = tm().params();
  for (std::size_t v = 0; v < c.codes.size(); ++v) P.ID[ix(kFirst) + v] = c.codes[v] - '0';
  auto& L = tm().linear_constraints();
  std::size_t entry = 0;
  for (const auto& [target, constant, terms] : c.constraints) {
    ++entry;
    L.LCTGT[entry] = kFirst + target;
    L.LCCON[entry] = constant;
    L.LCNTRM[entry] = static_cast<int>(terms.size());
    for (std::size_t t = 0; t < terms.size(); ++t) {
      L.LCPAR[entry][t + 1] = kFirst + terms[t].first;
      L.LCCOEF[entry][t + 1] = terms[t].second;
    }
  }
  crystal::sitsym(tm(), A);
  return xtal_test::stop_message([&A] { crystal::refuse_broken_site_symmetry(tm(), A); });
}

// What stops is a direction of the shifts the codes and constraints allow that leaves
// the site, whichever value the refinement is given to: a tie written the other way
// round (x following a refined y) keeps the site as the usual form does. Rutile's O on
// 4f (x, x, 0) of P4_2/mnm and zincite's O on 2b (1/3, 2/3, z) of P6_3mc (beta22 =
// beta11, beta12 = beta11 / 2, beta13 = beta23 = 0); and a twofold axis of a user's
// basis, y,x,-x-y-z, whose site at the origin ties beta23 to three betas at once
// (beta23 = -beta11 - beta12 - beta13, by hand from R beta R' = beta).
TEST(Sitsym, TheRefinedSetAsAWholeAgainstTheSite) {
  xtal_test::ScopedVornik vornik(std::string(VORNIK_SOURCE_DIR) + "/data");
  const crystal::Position f4 = {0.302, 0.302, 0.0}, b2 = {1.0 / 3.0, 2.0 / 3.0, 0.379};
  const std::vector<std::string> twofold = {"x,y,z", "y,x,-x-y-z"};
  // Parameters: x 46, y 47, z 48, beta11 49, beta22 50, beta33 51, beta12 52, beta13 53,
  // beta23 54.
  const SiteJob cases[] = {
      {"rutile: y tied to a refined x", "A-136", {}, f4, "0120", {{2, 0.0, {{1, 1.0}}}}, ""},
      {"rutile: x tied to a refined y", "A-136", {}, f4, "0210", {{1, 0.0, {{2, 1.0}}}}, ""},
      {"rutile: x fixed, y refined", "A-136", {}, f4, "0010", {},
       "The site 1 of phase 1 lies on a special position, which ties its coordinate x to y, yet y is refined and x "
       "is not tied to it (parameter 46, code 0): refined apart they give a model that is neither the site nor a "
       "general position; write A(46)=A(47) under Constraints and give x code 2, or give y code 0"},
      {"rutile: x and y refined", "A-136", {}, f4, "0110", {},
       "which ties its coordinate y to x, yet y is refined apart from x (parameter 47, code 1): refined apart they "
       "give a model that is neither the site nor a general position; write A(47)=A(46) under Constraints and give "
       "y code 2"},
      // The constraint keeps the position (x = 0.604 - 0.302) but moves x against y.
      {"rutile: x tied to y the wrong way", "A-136", {}, f4, "0210", {{1, 0.604, {{2, -1.0}}}},
       "which ties its coordinate x to y, yet the constraint of x moves it apart from y (parameter 46, code 2): "
       "refined apart they give a model that is neither the site nor a general position; write A(46)=A(47) under "
       "Constraints in place of the one it has"},
      {"rutile: the held z tied to x", "A-136", {}, f4, "0122", {{2, 0.0, {{1, 1.0}}}, {3, 0.0, {{1, 0.0001}}}},
       "which holds its coordinate z at 0, yet the constraint of z moves it (parameter 48, code 2): the pattern "
       "cannot move it, and an s.u. given to it would mean nothing; remove its constraint and give it code 0"},
      // The other way round, a tie's coefficient is inverted and its constant moved.
      {"(x, 2x, 1/4) of P6_3/mmc: x tied to a refined y", "A-194", {}, {0.15, 0.3, 0.25}, "0210",
       {{1, 0.0, {{2, 0.5}}}}, ""},
      {"(x, 2x, 1/4) of P6_3/mmc: x fixed, y refined", "A-194", {}, {0.15, 0.3, 0.25}, "0010", {},
       "which ties its coordinate x to y, yet y is refined and x is not tied to it (parameter 46, code 0): refined "
       "apart they give a model that is neither the site nor a general position; write A(46)=0.5*A(47) under "
       "Constraints and give x code 2, or give y code 0"},
      {"(x, x+1/2, z) of P-42_1m: x tied to a refined y", "A-113", {}, {0.2, 0.7, 0.3}, "0211",
       {{1, -0.5, {{2, 1.0}}}}, ""},
      {"(x, x+1/2, z) of P-42_1m: x fixed, y refined", "A-113", {}, {0.2, 0.7, 0.3}, "0011", {},
       "write A(46)=-0.5+A(47) under Constraints and give x code 2, or give y code 0"},
      {"zincite: beta22 and beta12 tied to a refined beta11", "A-186", {}, b2, "0001121200",
       {{5, 0.0, {{4, 1.0}}}, {7, 0.0, {{4, 0.5}}}}, ""},
      {"zincite: beta11 and beta12 tied to a refined beta22", "A-186", {}, b2, "0001211200",
       {{4, 0.0, {{5, 1.0}}}, {7, 0.0, {{5, 0.5}}}}, ""},
      {"zincite: beta12 tied to beta22, itself tied to beta11", "A-186", {}, b2, "0001121200",
       {{5, 0.0, {{4, 1.0}}}, {7, 0.0, {{5, 0.5}}}}, ""},
      {"zincite: beta12 tied to beta22 without the half", "A-186", {}, b2, "0001211200",
       {{4, 0.0, {{5, 1.0}}}, {7, 0.0, {{5, 1.0}}}},
       "which ties its displacement parameter beta12 to beta22, yet the constraint of beta12 moves it apart from "
       "beta22 (parameter 52, code 2): refined apart they give the site a displacement tensor its symmetry does not "
       "allow; write A(52)=0.5*A(50) under Constraints in place of the one it has"},
      {"zincite: beta11 fixed, beta22 refined", "A-186", {}, b2, "0001011000", {},
       "which ties its displacement parameter beta11 to beta22, yet beta22 is refined and beta11 is not tied to it "
       "(parameter 49, code 0): refined apart they give the site a displacement tensor its symmetry does not allow; "
       "write A(49)=A(50) under Constraints and give beta11 code 2, or give beta22 code 0. It also ties its "
       "displacement parameter beta12 to beta22, yet beta22 is refined and beta12 is not tied to it (parameter 52, "
       "code 0): write A(52)=0.5*A(50) under Constraints and give beta12 code 2, or give beta22 code 0"},
      {"twofold: beta23 tied to three refined betas", "", twofold, {0, 0, 0}, "0122121112",
       {{2, 0.0, {{1, 1.0}}}, {3, 0.0, {{1, -1.0}}}, {5, 0.0, {{4, 1.0}}}, {9, 0.0, {{4, -1.0}, {7, -1.0}, {8, -1.0}}}},
       ""},
      {"twofold: beta11 tied to a refined beta23", "", twofold, {0, 0, 0}, "0122221111",
       {{2, 0.0, {{1, 1.0}}}, {3, 0.0, {{1, -1.0}}}, {4, 0.0, {{9, -1.0}, {7, -1.0}, {8, -1.0}}}, {5, 0.0, {{4, 1.0}}}},
       ""},
      {"twofold: beta23 refined apart", "", twofold, {0, 0, 0}, "0122121111",
       {{2, 0.0, {{1, 1.0}}}, {3, 0.0, {{1, -1.0}}}, {5, 0.0, {{4, 1.0}}}},
       "which ties its displacement parameter beta23 to beta11 and beta12 and beta13, yet beta23 is refined apart "
       "from beta11 and beta12 and beta13 (parameter 54, code 1): refined apart they give the site a displacement "
       "tensor its symmetry does not allow; write A(54)=-A(49)-A(52)-A(53) under Constraints and give beta23 code 2"},
      {"twofold: beta23 refined, the three fixed", "", twofold, {0, 0, 0}, "0122020001",
       {{2, 0.0, {{1, 1.0}}}, {3, 0.0, {{1, -1.0}}}, {5, 0.0, {{4, 1.0}}}},
       "yet beta23 is refined and beta11 and beta12 and beta13 are not (parameter 54, code 1): refined apart they "
       "give the site a displacement tensor its symmetry does not allow; give beta11 and beta12 and beta13 code 1, "
       "write A(54)=-A(49)-A(52)-A(53) under Constraints and give beta23 code 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto stop = check_site(c);
    if (c.stop.empty()) {
      EXPECT_FALSE(stop) << *stop;
    } else {
      ASSERT_TRUE(stop);
      EXPECT_NE(stop->find(c.stop), std::string::npos) << *stop;
    }
  }
}

// Every Wyckoff position of both database files, each as one site of ten values (g,
// x, y, z, six betas) of its space group, refined in three forms: the ties as the
// site's table writes them (its free values refined, the others tied to them), the
// same ties the other way round (each class of values tied by one coefficient led by
// its last value, the others tied to it, and a value tied to several through their
// constraints), and every value the site does not hold refined freely. The first two
// keep every site; the third stops wherever the site ties a value to another.
TEST(Sitsym, EveryWyckoffPositionKeepsItsTiesEitherWayRound) {
  const auto wyckoff = read_wyckoff();
  xtal_test::ScopedVornik vornik(std::string(VORNIK_SOURCE_DIR) + "/data");
  xtal_test::ListingCapture capture;
  const std::vector<std::string> records = both_databases();
  enum class Form { kAsTheTable, kOtherWayRound, kFree };
  int reversed = 0, stopped = 0;
  std::vector<std::string> wrong;
  for (const auto& spec : records) {
    const auto& positions = wyckoff.at(spec);
    for (const Form form : {Form::kAsTheTable, Form::kOtherWayRound, Form::kFree}) {
      test_support::renew_job();
      tm().controls().NPHASE = 1;
      crystal::inttbl(tm(), spec, 1);
      crystal::clswgt(tm());
      std::vector<double> A(shared::kMaxPar + 1, 0.0);
      std::vector<crystal::Position> xyz;
      for (const auto& c : positions) xyz.push_back(c.xyz);
      place_sites(A, 1, 21, xyz);
      auto& S = tm().sites();
      // Ten values a site: the four place_sites gives, then the six betas.
      int k = 21 + 24;
      for (std::size_t s = 0; s < xyz.size(); ++s) {
        S.NPSITE[1][s + 1] = 10;
        S.IDISP[1][s + 1] = 6;
        A[ix(k)] = 1.0;
        for (std::size_t j = 0; j < 3; ++j) A[ix(k + 1) + j] = xyz[s][j];
        k += 10;
      }
      crystal::sitsym(tm(), A);
      auto& P = tm().params();
      auto& L = tm().linear_constraints();
      std::size_t entry = 0;
      const auto constrain = [&](int target, const std::vector<std::pair<int, double>>& terms) {
        P.ID[ix(target)] = shared::kConstrained;
        L.LCTGT[++entry] = target;
        L.LCNTRM[entry] = static_cast<int>(terms.size());
        for (std::size_t t = 0; t < terms.size(); ++t) {
          L.LCPAR[entry][t + 1] = terms[t].first;
          L.LCCOEF[entry][t + 1] = terms[t].second;
        }
      };
      bool ties = false;  // a value tied to another anywhere in the group
      for (std::size_t s = 0; s < xyz.size(); ++s) {
        const int first = 21 + 24 + 10 * static_cast<int>(s) + 1;  // x
        const auto sc = crystal::site_constraints(tm(), A, 1, static_cast<int>(s) + 1);
        std::array<const crystal::SiteTie*, 9> tie{};
        for (std::size_t v = 0; v < 9; ++v) tie[v] = v < 3 ? &sc.xyz[v] : &sc.beta[v - 3];
        const auto base = [](std::size_t v) { return v < 3 ? 0 : 3; };
        // Whether value u is tied to value q alone: a class is a free value and those.
        const auto tied_to = [&](std::size_t u, std::size_t q) {
          const auto& t = *tie[u];
          return t.kind == crystal::SiteTie::Kind::kTied && t.terms.size() == 1 && base(u) + t.terms[0].first == q;
        };
        std::array<std::size_t, 9> lead{};  // the last value of each class
        for (std::size_t v = 0; v < 9; ++v) {
          lead[v] = v;
          for (std::size_t u = v + 1; u < 9; ++u)
            if (tied_to(u, v)) lead[v] = u;
        }
        for (std::size_t v = 0; v < 9; ++v) {
          const auto& t = *tie[v];
          const int i = first + static_cast<int>(v);
          P.ID[ix(i)] = t.kind == crystal::SiteTie::Kind::kHeld ? shared::kFixed : shared::kRefined;
          if (t.kind != crystal::SiteTie::Kind::kTied) continue;
          ties = true;
          std::vector<std::pair<int, double>> terms;
          for (const auto& [n, c] : t.terms) terms.emplace_back(first + base(v) + static_cast<int>(n), c);
          if (form == Form::kAsTheTable || (form == Form::kOtherWayRound && t.terms.size() > 1)) constrain(i, terms);
        }
        if (form != Form::kOtherWayRound) continue;
        // The free value and the values before the last of its class, tied to the last.
        const auto param = [first](std::size_t v) { return first + static_cast<int>(v); };
        for (std::size_t q = 0; q < 9; ++q) {
          if (tie[q]->kind != crystal::SiteTie::Kind::kFree || lead[q] == q) continue;
          const std::size_t last = lead[q];
          const double c_last = tie[last]->terms[0].second;
          ++reversed;
          constrain(param(q), {{param(last), 1.0 / c_last}});
          for (std::size_t v = q + 1; v < last; ++v)
            if (tied_to(v, q)) constrain(param(v), {{param(last), tie[v]->terms[0].second / c_last}});
        }
      }
      const auto stop = xtal_test::stop_message([&A] { crystal::refuse_broken_site_symmetry(tm(), A); });
      const bool want_stop = form == Form::kFree && ties;
      stopped += stop ? 1 : 0;
      if (stop.has_value() != want_stop)
        wrong.push_back(spec + " form " + std::to_string(static_cast<int>(form)) + ": " + stop.value_or("no stop"));
    }
  }
  EXPECT_GT(reversed, 2500);  // classes written the other way round
  EXPECT_GT(stopped, 300);    // groups with a tie somewhere
  std::string text;
  for (std::size_t i = 0; i < wrong.size() && i < 20; ++i) text += "\n  " + wrong[i];
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " groups:" << text;
}

TEST(Sitsym, PhaseWithoutOperations) {
  tm().controls().NPHASE = 1;
  user_phase(1, {}, 0, 1);
  std::vector<double> A(shared::kMaxPar + 1, 0.0);
  place_sites(A, 1, 21, {{0, 0, 0}});
  crystal::sitsym(tm(), A);
  EXPECT_EQ(tm().site_symmetry().ICENTS[1][1], 2);
  EXPECT_EQ(crystal::site_multiplicity(tm(), 1, 1), 0);
}

}  // namespace
