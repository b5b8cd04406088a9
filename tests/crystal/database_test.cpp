// The project's databases read through the program's own readers, against numbers
// taken straight from the libraries they were generated from (db_orders.txt and
// db_spot_values.txt, written by tools/gen_databases.py).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "crystal/atomdata.hpp"
#include "crystal/scatf.hpp"
#include "crystal/spacegroup.hpp"
#include "shared/controls.hpp"
#include "shared/phases.hpp"
#include "shared/radiation.hpp"
#include "shared/species.hpp"
#include "shared/fortio/text.hpp"
#include "tests/support/test_job.hpp"
#include "xtal_support.hpp"

using test_support::tm;

namespace {

using xtal_test::ScopedVornik;
using xtal_test::stop_message;

const std::string kData = std::string(VORNIK_SOURCE_DIR) + "/data";

// An operation with its translation in 24ths, reduced to [0, 24).
struct Op {
  std::array<std::array<int, 3>, 3> r{};
  std::array<int, 3> t{};
  // Orders by rotation first and translation second. The set in group_order treats two operations
  // as one only if both parts match exactly, so an Op has to be reduced before it goes in:
  // translations of 24 and 0 would count as two operations.
  bool operator<(const Op& o) const { return r != o.r ? r < o.r : t < o.t; }
};

Op reduce(Op o) {
  // The remainder in C++ keeps the sign of the dividend, hence the second step: -6 gives -6, then
  // 18, and stays 18, while 24 gives 0.
  for (int& x : o.t) x = ((x % 24) + 24) % 24;
  return o;
}

// The product applies b first and then a: the rotation is Ra Rb and the translation is ta + Ra tb.
// For -x,y+1/2,-z+1/2 times itself, t is (0,12+12,12-12) = (0,24,0), which reduces to zero, so the
// result is the identity.
Op times(const Op& a, const Op& b) {
  Op c;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j)
      for (int m = 0; m < 3; ++m) c.r[i][j] += a.r[i][m] * b.r[m][j];
    c.t[i] = a.t[i];
    for (int m = 0; m < 3; ++m) c.t[i] += a.r[i][m] * b.t[m];
  }
  return reduce(c);
}

// Lattice translations (in 24ths) that the class-hkl condition code implies.
std::vector<std::array<int, 3>> centring(int code) {
  // 24ths hold halves and thirds exactly, so 2/3,1/3,1/3 is 16,8,8. The zero translation is left
  // out, and a code not listed here adds no generator.
  switch (code) {
    case 4: return {{0, 12, 12}};                          // A
    case 5: return {{12, 0, 12}};                          // B
    case 6: return {{12, 12, 0}};                          // C
    case 13: return {{12, 12, 12}};                        // I
    case 7: return {{0, 12, 12}, {12, 0, 12}, {12, 12, 0}};  // F
    case 14: return {{16, 8, 8}, {8, 16, 16}};             // R obverse
    case 15: return {{8, 16, 8}, {16, 8, 16}};             // R reverse
    default: return {};
  }
}

// Closes the phase's operations, its centring and (for NCENTR 1) the inversion into a
// group and returns its order.
std::size_t group_order(const shared::Phase& ph) {
  std::set<Op> group;
  std::vector<Op> gens;
  for (int i = 1; i <= ph.NS; ++i) {
    Op o;
    o.r = ph.ops[static_cast<std::size_t>(i)].IROT;
    // Rounding is needed because a third held in floating point may give 7.9999 instead of 8,
    // which plain truncation would turn into 7.
    for (int k = 0; k < 3; ++k) o.t[static_cast<std::size_t>(k)] =
        static_cast<int>(std::lround(24.0 * ph.ops[static_cast<std::size_t>(i)].TRANS[static_cast<std::size_t>(k)]));
    gens.push_back(reduce(o));
  }
  for (const auto& t : centring(ph.ICOND[7])) {
    Op o;
    o.r = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    o.t = t;
    gens.push_back(o);
  }
  if (ph.NCENTR == 1) {
    Op o;
    o.r = {{{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};
    gens.push_back(o);
  }
  std::vector<Op> todo = gens;
  group.insert(gens.begin(), gens.end());
  // Each new element is multiplied by all the generators, and only products not seen before are
  // queued, so the loop ends when the set is closed. The largest order is 192 (48 rotations times
  // 4 lattice points for F). A set that grows past it cannot be a valid group, and the bound stops
  // the loop there with a size that fails the comparison.
  while (!todo.empty() && group.size() <= 192) {
    const Op a = todo.back();
    todo.pop_back();
    for (const auto& g : gens) {
      const Op c = times(a, g);
      if (group.insert(c).second) todo.push_back(c);
    }
  }
  return group.size();
}

TEST(Databases, EveryRecordGeneratesAGroupOfTheOrderCctbxGives) {
  std::ifstream in(xtal_test::kDataDir + "/db_orders.txt");
  ASSERT_TRUE(in) << "db_orders.txt";
  ScopedVornik env(kData);
  std::string line;
  int records = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string volume;
    int number = 0, setting = 0;
    std::size_t order = 0;
    fields >> volume >> number >> setting >> order;
    const std::string spg = volume + "-" + std::to_string(number) + "-" + std::to_string(setting);
    SCOPED_TRACE(spg);
    // Each record gets a job of its own, so nothing left by the record before can enter its group.
    test_support::renew_job();
    const auto msg = stop_message([&] { crystal::inttbl(tm(), spg, 1); });
    // A stop in the reader ends the whole test, since there are no operations to count. A wrong
    // order is only noted, and the remaining records are still checked.
    ASSERT_FALSE(msg.has_value()) << *msg;
    EXPECT_EQ(group_order(tm().phases()[1]), order);
    ++records;
  }
  // Without the exact count, an order list cut short would pass on the records it still has.
  EXPECT_EQ(records, 250 + 435);
}

struct Spot {
  std::string kind, label, arg;
  double v1 = 0.0, v2 = 0.0;
};

std::vector<Spot> spot_values() {
  std::ifstream in(xtal_test::kDataDir + "/db_spot_values.txt");
  std::vector<Spot> spots;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    Spot s;
    f >> s.kind >> s.label;
    // The number of fields depends on the kind: "f0" has an argument and one value, "disp" an
    // argument and two values, and the others one value straight after the label.
    if (s.kind == "f0" || s.kind == "disp") f >> s.arg;
    f >> s.v1;
    if (s.kind == "disp") f >> s.v2;
    spots.push_back(s);
  }
  return spots;
}

// Reads the species from the project's asfdc for the radiation given, in a job of its
// own (no phase).
void read_species(int nbeam, int ntarg, const std::string& label) {
  test_support::renew_job();
  auto& sp = tm().species();
  tm().controls().NBEAM = nbeam;
  tm().radiation().NTARG = ntarg;
  tm().radiation().DENSITY = 0.0;
  sp.NPURE = 1;
  sp.NSPEC = 1;
  sp.SPNAME[1] = shared::padded(label, 5);
  sp.SPSYMB[1] = shared::padded(label, 5);
  sp.CATOM[1] = nbeam == 0 ? 1.0 : 0.0;
  // A failed assertion returns from this helper only; the calling test goes on to its own
  // comparisons.
  ASSERT_EQ(stop_message([] { crystal::asfdc(tm()); }), std::nullopt) << label;
}

TEST(Databases, SpotValuesComeBackThroughTheReaders) {
  ScopedVornik env(kData);
  const auto spots = spot_values();
  // spot_values does not report a file that fails to open, so this count keeps an empty list from
  // passing without one comparison.
  ASSERT_EQ(spots.size(), 13u);
  for (const auto& s : spots) {
    SCOPED_TRACE(s.kind + " " + s.label + " " + s.arg);
    if (s.kind == "f0") {
      read_species(1, 4, s.label);
      const double stol = std::stod(s.arg);
      // The argument in the file is squared before the call: 0.5 is passed as 0.25.
      crystal::scatf(tm(), 1, stol * stol);
      // f0 alone; the file's coefficients are printed to 4-6 decimals.
      EXPECT_NEAR(tm().scattering_factors().FZERO(1, 1), s.v1, 2e-3);
    } else if (s.kind == "disp") {
      read_species(1, s.arg == "Cu" ? 4 : 0, s.label);
      EXPECT_NEAR(tm().species().DELTF1[1], s.v1, 1e-4);
      EXPECT_NEAR(tm().species().DELTF2[1], s.v2, 1e-4);
    } else if (s.kind == "b") {
      read_species(0, 0, s.label);
      EXPECT_NEAR(tm().species().CSF[1], s.v1, 1e-4);
    }
  }
}

}  // namespace
