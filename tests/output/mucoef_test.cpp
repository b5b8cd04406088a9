// Mass attenuation coefficients of the elements and Brindley's particle absorption
// factor.
#include "output/mucoef.hpp"

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>

#include "shared/jobend.hpp"
#include "shared/model.hpp"
#include "shared/pattern_data.hpp"
#include "shared/species.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

// The published rows of the table (H, O, Cr, Fe, Cu, Pb: all seven targets).
TEST(Mucoef, PublishedRowsAsGiven) {
  struct Row {
    const char* name;
    std::array<double, 7> mu;
  };
  const Row rows[] = {
      {"H    ", {0.367, 0.373, 0.388, 0.391, 0.397, 0.4, 0.412}},
      {"O    ", {0.685, 1.22, 8.42, 11.5, 18, 22.8, 37.8}},
      {"Cr   ", {15.4, 29.9, 185, 247, 408, 492, 86.8}},
      {"Fe   ", {19.4, 37.6, 232, 302, 57.2, 71, 113}},
      {"Cu   ", {25.6, 49.1, 39.2, 51.8, 78, 96.8, 153}},
      {"Pb   ", {66.6, 122, 181, 235, 343, 420, 643}},
      {"Cf   ", {69.2, 50, 249, 360, 469, 607, 871}},
  };
  for (const Row& r : rows)
    for (int t = 1; t <= 7; ++t) EXPECT_DOUBLE_EQ(output::mucoef_one(r.name, t), r.mu[t - 1]) << r.name << t;
}

// The other elements: xraylib 4.0.0 CS_Total at the target's K-alpha (KA_LINE) or,
// for Cu K-beta, K-beta1 energy, to the five digits the table keeps.
TEST(Mucoef, OtherElementsFromXraylib) {
  struct Case {
    const char* name;
    int ntarg;
    double mu;
  };
  const Case cases[] = {{"Na+  ", 4, 29.731}, {"Cl-  ", 4, 105.97}, {"Zn   ", 1, 28.254},
                        {"Ba2+ ", 2, 42.328}, {"W    ", 7, 454.2},  {"Au   ", 5, 296.93},
                        {"Th   ", 6, 507.54}, {"Li   ", 3, 0.41154}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(output::mucoef_one(c.name, c.ntarg), c.mu) << c.name;
}

TEST(Mucoef, SymbolsFromSpeciesNames) {
  EXPECT_EQ(output::element_symbol("Fe   "), "Fe");
  EXPECT_EQ(output::element_symbol("Fe3+ "), "Fe");
  EXPECT_EQ(output::element_symbol("FE   "), "F ");
  EXPECT_EQ(output::element_symbol("O2-  "), "O ");
  // Deuterium counts as hydrogen; FE is fluorine.
  EXPECT_DOUBLE_EQ(output::mucoef_one("D    ", 4), 0.391);
  EXPECT_DOUBLE_EQ(output::mucoef_one("FE   ", 4), output::mucoef_one("F-   ", 4));
  // The array form fills 1..NELEM.
  const std::array<std::string, 4> names{"", "Fe3+ ", "O    ", "Si   "};
  std::array<double, 4> absmas{};
  output::mucoef(names, 3, absmas, 4);
  EXPECT_EQ(absmas, (std::array<double, 4>{0.0, 302, 11.5, 63.7}));
  // The same call on the job's own tables (the main program's driver entry).
  auto& sp = tm().species();
  const auto saved = sp;
  sp.SPNAME[1] = "Ca2+ ";
  sp.NPURE = 1;
  tm().output_data().XMU[1] = 0.0;
  output::mucoef(sp.SPNAME, sp.NPURE, tm().output_data().XMU, 4);
  EXPECT_DOUBLE_EQ(tm().output_data().XMU[1], 170.0);
  sp = saved;
}

TEST(Mucoef, UnknownSymbolStopsWithTheSymbolAppended) {
  std::ostringstream out;
  tm().set_listing(&out);
  EXPECT_NE(test_support::stop_status(tm(), [&] { output::mucoef_one("Xx   ", 4); }), -1);
  EXPECT_NE(out.str().find("A bad symbol of the elementXx"), std::string::npos) << out.str();
  out.str("");
  EXPECT_NE(test_support::stop_status(tm(), [&] { output::mucoef_one("Q    ", 4); }), -1);
  EXPECT_NE(out.str().find("A bad symbol of the elementQ \n"), std::string::npos) << out.str();
  tm().set_listing(nullptr);
}

TEST(Microab, TableNodesAndInterpolation) {
  struct Case {
    double xr, theta, tau;
  };
  const Case cases[] = {
      {0.0, 0.0, 1.0}, {0.0, 1.2, 1.0},  {0.0, 1.570796, 1.0},
      {-0.5, 0.0, 2.068}, {-0.5, 0.7853982, 2.036}, {0.5, 1.570796, 0.529},
      {0.5, 0.7853982, 0.496},  // exactly pi/4: columns 1 and 2, the column-2 value
      {0.15, 0.0, (0.865 + 0.742) / 2},  // halfway between rows 25 and 26
      {0.5, 0.39269910, (0.468 + 0.496) / 2},  // halfway between columns 1 and 2
      {-0.005, 1.17809724, ((1.014 + 1.0) / 2 + (1.014 + 1.0) / 2) / 2},
  };
  for (const Case& c : cases) EXPECT_NEAR(output::microab(c.xr, c.theta), c.tau, 1e-6) << c.xr << " " << c.theta;
}

TEST(Microab, OutOfRangeStops) {
  std::ostringstream out;
  tm().set_listing(&out);
  EXPECT_NE(test_support::stop_status(tm(), [&] { output::microab(-0.5001, 0.3); }), -1);
  EXPECT_NE(out.str().find("Too large negative value of [mu - mu(mean)]R"), std::string::npos);
  EXPECT_NE(test_support::stop_status(tm(), [&] { output::microab(0.51, 0.3); }), -1);
  EXPECT_NE(out.str().find("Too large value of [mu - mu(mean)]R"), std::string::npos);
  tm().set_listing(nullptr);
}

}  // namespace
