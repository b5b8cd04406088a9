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
#include <sstream>
#include <string>
#include <vector>

#include "crystal/metric.hpp"
#include "crystal/sites.hpp"
#include "crystal/sitsym.hpp"
#include "crystal/spacegroup.hpp"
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
  std::vector<std::string> records = database_records("spgri", 'I');
  const auto a = database_records("spgra", 'A');
  records.insert(records.end(), a.begin(), a.end());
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
