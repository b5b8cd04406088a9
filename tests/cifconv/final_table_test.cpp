// The final parameter table as the CIF writer reads it: printed numbers and their last
// digit, references and constraints resolved by parameter number, and s.u.s propagated
// through ties, against hand-computed values.
#include "cifconv/final_table.hpp"

#include <gtest/gtest.h>

#include "cifconv/cif.hpp"

#include <cmath>
#include <string>
#include <vector>

namespace {

using cifconv::FinalTable;
using cifconv::Linear;
using cifconv::TableRow;

TEST(Printed, ValueAndUnitOfTheLastDigit) {
  struct Case {
    const char* text;
    double value, unit;
  };
  const Case cases[] = {
      {"0.27739", 0.27739, 1e-5},       {"2.006939E-02", 0.02006939, 1e-8}, {"-501", -501.0, 1.0},
      {"10.1900", 10.19, 1e-4},         {" 4.59369 ", 4.59369, 1e-5},       {"1.200000E+01", 12.0, 1e-5},
      {"-1.563000E-02", -0.01563, 1e-8}, {"90.0000", 90.0, 1e-4},      {"1.500000+100", 1.5e100, 1e94},
      {"-2.5-101", -2.5e-101, 1e-102},
  };
  for (const Case& c : cases) {
    const auto p = cifconv::printed(c.text);
    ASSERT_TRUE(p) << c.text;
    EXPECT_DOUBLE_EQ(p->value, c.value) << c.text;
    EXPECT_NEAR(p->unit, c.unit, c.unit * 1e-12) << c.text;
  }
  for (const char* bad : {"", "-", "0.2x", "1.0E"}) EXPECT_FALSE(cifconv::printed(bad)) << bad;
}

TEST(Finer, TakesTheFinerPrintingOfOneNumberAndRefusesTwoNumbers) {
  // The report's cell length has five decimals, the table's G13.6 four.
  const auto a = cifconv::finer({10.18999, 1e-5}, {10.1900, 1e-4});
  ASSERT_TRUE(a);
  EXPECT_DOUBLE_EQ(a->value, 10.18999);
  // A coordinate: the table's six digits win.
  const auto x = cifconv::finer({0.27739, 1e-5}, {0.277392, 1e-6});
  ASSERT_TRUE(x);
  EXPECT_DOUBLE_EQ(x->value, 0.277392);
  // Within half a unit of each: one number; beyond: two.
  EXPECT_TRUE(cifconv::finer({1.945, 1e-3}, {1.94458, 1e-5}));
  EXPECT_FALSE(cifconv::finer({1.944, 1e-3}, {1.94558, 1e-5}));
  EXPECT_FALSE(cifconv::finer({0.27739, 1e-5}, {0.447307, 1e-6}));
}

// A small table: a cell, a site with x and y, and one with B and its betas.
FinalTable sample() {
  auto row = [](int n, std::string label, double v, double su, std::string name) {
    TableRow r;
    r.number = n;
    r.label = std::move(label);
    r.value = {v, 1e-6};
    if (su > 0.0) r.su = su;
    r.name = std::move(name);
    return r;
  };
  const std::string b = "           Anisotropic atomic displacement parameter, beta";
  return FinalTable({
      row(1, "SCALE", 1e-4, 1e-6, "Scale factor, s"),
      row(2, "CELLQ", 4.59, 1e-5, "Lattice parameter, a"),
      row(3, "", 4.59, 0.0, "Lattice parameter, b"),
      row(4, "", 2.96, 1e-5, "Lattice parameter, c"),
      row(5, "", 90.0, 0.0, "Lattice parameter, alpha"),
      row(6, "", 90.0, 0.0, "Lattice parameter, beta"),
      row(7, "", 90.0, 0.0, "Lattice parameter, gamma"),
      row(8, "Ti", 1.0, 0.0, "Ti         Occupation factor, g"),
      row(9, "", 0.0, 0.0, "           Fractional coordinate, x"),
      row(10, "", 0.0, 0.0, "           Fractional coordinate, y"),
      row(11, "", 0.0, 0.0, "           Fractional coordinate, z"),
      row(12, "", 0.0048, 0.0001, b + "11"),
      row(13, "", 0.0048, 0.0, b + "22"),
      row(14, "", 0.0121, 0.0003, b + "33"),
      row(15, "", -0.0006, 0.0002, b + "12"),
      row(16, "", 0.0, 0.0, b + "13"),
      row(17, "", 0.0, 0.0, b + "23"),
      row(18, "O1", 1.0, 0.0, "O1         Occupation factor, g"),
      row(19, "", 0.3048, 0.0001, "           Fractional coordinate, x"),
      row(20, "", 0.3048, 0.0, "           Fractional coordinate, y"),
      row(21, "", 0.0, 0.0, "           Fractional coordinate, z"),
      row(22, "", 0.5, 0.02, "           Isotropic atomic displacement parameter, B"),
      row(23, "SCALE2", 2e-4, 1e-6, "Scale factor, s"),
  });
}

TEST(FinalTable, PhasesCellsAndSitesByTheirNames) {
  const FinalTable t = sample();
  ASSERT_EQ(t.phases().size(), 2u);
  const auto& p = t.phases()[0];
  EXPECT_EQ(p.cell, (std::array<int, 6>{2, 3, 4, 5, 6, 7}));
  ASSERT_EQ(p.sites.size(), 2u);
  EXPECT_EQ(p.sites[0].label, "Ti");
  EXPECT_EQ(p.sites[0].first, 8);
  EXPECT_EQ(p.sites[0].b, 0);
  EXPECT_EQ(p.sites[0].beta, (std::array<int, 6>{12, 13, 14, 15, 16, 17}));
  EXPECT_EQ(p.sites[1].label, "O1");
  EXPECT_EQ(p.sites[1].b, 22);
  EXPECT_EQ(p.sites[1].beta, (std::array<int, 6>{}));
  EXPECT_TRUE(t.phases()[1].sites.empty());
}

TEST(FinalTable, ReferencesResolveAsTheControlInputWritesThem) {
  const FinalTable t = sample();
  struct Case {
    const char* reference;
    int number;
  };
  const Case cases[] = {
      {"19", 19},      {"O1,2", 19},      {"O1,x", 19},    {"O1,y", 20},     {"O1", 18},
      {"Ti,beta11", 12}, {"Ti,B11", 12},  {"Ti,B", 12},    {"Ti,beta22", 13}, {"Ti,B23", 17},
      {"CELLQ,3", 4},  {"O2,x", 0},       {"O1,q", 0},     {"O1,99", 0},     {"ti,x", 0},
      {"999", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(t.resolve(c.reference), c.number) << c.reference;
}

TEST(FinalTable, TiedParametersFollowTheirConstraints) {
  FinalTable t = sample();
  t.add_constraint("A(Ti,beta22)=A(Ti,beta11) ");
  t.add_constraint("A(O1,y)=0.25-1.5*A(19) ");
  t.add_constraint("A(Ti,beta13)=A(Ti,beta12)+0.5*A(Ti,beta22) ");  // a chain through a tie
  t.add_constraint("A(Ti,beta23)=A(Zz,x) ");                        // unresolvable: left aside
  t.add_constraint("A(Ti,beta33)=A(Ti,beta11) ");                   // has an s.u. of its own
  EXPECT_EQ(t.dependence(13), (Linear{{12, 1.0}}));
  EXPECT_EQ(t.dependence(20), (Linear{{19, -1.5}}));
  EXPECT_EQ(t.dependence(16), (Linear{{15, 1.0}, {12, 0.5}}));
  EXPECT_EQ(t.dependence(17), (Linear{{17, 1.0}}));
  EXPECT_EQ(t.dependence(14), (Linear{{14, 1.0}}));
  EXPECT_EQ(t.dependence(9), (Linear{{9, 1.0}}));

  cifconv::Uncertainties u;
  t.fill(u);
  EXPECT_DOUBLE_EQ(u.of(t.dependence(13)), 0.0001);
  EXPECT_DOUBLE_EQ(u.of(t.dependence(20)), 1.5 * 0.0001);
  EXPECT_DOUBLE_EQ(u.of(t.dependence(16)), std::hypot(0.0002, 0.5 * 0.0001));
  // A sum holding a tied pair: the derivatives add before squaring. beta11 + beta22
  // of the tie has s.u. 2 s(beta11), not root two times it.
  Linear sum;
  for (int n : {12, 13})
    for (const auto& [k, c] : t.dependence(n)) sum[k] += c;
  EXPECT_DOUBLE_EQ(u.of(sum), 2.0 * 0.0001);
  // Keys of values the table does not give.
  const int own = u.add(0.003);
  EXPECT_LT(own, 0);
  EXPECT_DOUBLE_EQ(u.of(Linear{{own, 2.0}, {12, 0.0}}), 0.006);
}

TEST(FinalTable, LoopsAndLongChainsOfTiesEnd) {
  FinalTable t = sample();
  t.add_constraint("A(Ti,beta22)=A(Ti,beta13) ");
  t.add_constraint("A(Ti,beta13)=A(Ti,beta22) ");
  cifconv::Uncertainties u;
  t.fill(u);
  EXPECT_DOUBLE_EQ(u.of(t.dependence(13)), 0.0);  // no s.u. anywhere in the loop
  // Each parameter the sum of the next two, 300 deep: the shared parts are worked out
  // once (a tree of 2**300 branches otherwise).
  std::vector<TableRow> rows;
  for (int n = 1; n <= 302; ++n) {
    TableRow r;
    r.number = n;
    r.value = {1.0, 1e-6};
    if (n > 300) r.su = 0.001;
    rows.push_back(r);
  }
  FinalTable chain(rows);
  for (int n = 1; n <= 300; ++n)
    chain.add_constraint("A(" + std::to_string(n) + ")=A(" + std::to_string(n + 1) + ")+A(" + std::to_string(n + 2) + ") ");
  const Linear f = chain.dependence(1);
  ASSERT_EQ(f.size(), 2u);
  // Fibonacci numbers: A(299) = A(301) + A(302) ... A(1) = F(300) A(301) + F(299) A(302).
  EXPECT_GT(f.at(301), 1e60);
  EXPECT_NEAR(f.at(301) / f.at(302), (1.0 + std::sqrt(5.0)) / 2.0, 1e-12);
}

// The CIF's s.u. of a tied value: a tie to one parameter takes the table's s.u. times
// its coefficient (more digits than the report's); a tie to a sum of two parameters
// with s.u.s keeps the report's figure, which counts their correlation, where the
// table's s.u.s alone would give the root of the sum of their squares.
TEST(FinalTable, ATieToASumKeepsTheReportsSu) {
  FinalTable t = sample();
  t.add_constraint("A(O1,y)=0.25-1.5*A(19) ");
  t.add_constraint("A(Ti,beta13)=A(Ti,beta12)+0.5*A(Ti,beta11) ");
  std::vector<cifconv::CrystalPhase> phases(2);
  cifconv::CrystalPhase& ph = phases[0];
  ph.cell = {4.59, 4.59, 2.96, 90.0, 90.0, 90.0, 62.36};
  ph.cell_su = {1e-5, 0.0, 1e-5, 0.0, 0.0, 0.0, 0.001};
  ph.system = "tetragonal";
  ph.sites.resize(2);
  cifconv::CrystalSite& ti = ph.sites[0];
  ti.label = "Ti       ";
  ti.value = {1.0, 0.0, 0.0, 0.0, 0.0};
  ti.thermal = {0.0048, 0.0048, 0.0121, -0.0006, 0.0, 0.0};
  ti.thermal_su = {0.0001, 0.0001, 0.0003, 0.0002, 0.00025, 0.0};  // the report's
  cifconv::CrystalSite& o1 = ph.sites[1];
  o1.label = "O1       ";
  o1.value = {1.0, 0.3048, 0.3048, 0.0, 0.5};
  o1.su = {0.0, 0.0001, 0.0002, 0.0, 0.02};  // the report's
  cifconv::Uncertainties u;
  cifconv::apply_final_table(t, phases, u);
  EXPECT_DOUBLE_EQ(o1.su[2], 1.5 * 0.0001);
  EXPECT_DOUBLE_EQ(ti.thermal_su[4], 0.00025);
  EXPECT_DOUBLE_EQ(ti.thermal_su[3], 0.0002);
}

}  // namespace
