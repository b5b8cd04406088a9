// The cell metric of the phases and the change of A to internal units and back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "tests/control/params_fixture.hpp"
#include "control/sections.hpp"
#include "shared/fortio/text.hpp"
#include "shared/phases.hpp"
#include "shared/units.hpp"
#include "shared/vec1.hpp"
#include "tests/support/test_job.hpp"
#include "tests/support/degree.hpp"

using test_support::tm;

namespace {

using shared::ix;

using params_test::Fresh;
using ::testing::HasSubstr;

using test_support::kDeg;

// One phase at index 21 with the cell a, b, c, alpha, beta, gamma.
void one_cell(const std::array<double, 6>& cell, int phase = 1, int begin = 21) {
  auto& K = tm().param_index();
  K.KPHBEG[ix(phase)] = begin;
  K.KPHEND[ix(phase)] = begin + 23;
  for (std::size_t i = 1; i <= 6; ++i) tm().params().A[ix(begin + K.KCELL[i])] = cell[i - 1];
  tm().controls().NPHASE = std::max(tm().controls().NPHASE, phase);
}

// The job's order: metric tensors from the cell, then the change of units.
void to_internal() {
  control::celmet(tm(), tm().params().A);
  control::degrad(tm(), tm().params().A);
}

TEST(CellMetric, CubicAndHexagonalCellsRightAnglesExactInDoublePrecision) {
  Fresh f;
  one_cell({5, 5, 5, 90, 90, 90}, 1, 21);
  one_cell({3, 3, 5, 90, 90, 120}, 2, 45);
  control::celmet(tm(), tm().params().A);
  const auto& m = tm().metric();
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ(m.GMET[1][i], 25.0);
    EXPECT_NEAR(m.GREC[1][i], 0.04, 1e-15);
    EXPECT_NEAR(m.GMET[1][i + 3], 0.0, 1e-13);  // a right angle in double precision
    EXPECT_NEAR(m.GREC[1][i + 3], 0.0, 1e-16);
  }
  EXPECT_NEAR(m.GMET[2][5], -4.5, 1e-14);
  EXPECT_NEAR(m.GREC[2][5], 1.0 / 13.5, 1e-15);  // a*b* cos gamma* = 2/(3a²)
  EXPECT_NEAR(m.GREC[2][0], 4.0 / 27.0, 1e-15);
  EXPECT_NEAR(m.GREC[2][2], 0.04, 1e-15);
}

// A cell stops the job, naming the phase's values, when it has no volume, when its
// metric is so near singular (V below 0.001 of abc) that the seven digits of its values
// do not survive the inversion, when a lattice translation is shorter than 1 Angstrom
// (no crystal repeats an atom that close), or when the listing cannot print a length or
// the volume. Independent figures: V/abc = sqrt(1 - 3cos²α + 2cos³α) on rhombohedral
// axes, sin β for a monoclinic cell; |2a - 3c|² = 4a² + 9c² - 12ac cos β.
TEST(CellMetric, CellWithoutVolumeOrTooFlatOrTooSmallStops) {
  struct Case {
    const char* name;
    std::array<double, 6> cell;
    std::string message;  // a part of the stop, "" where the cell passes
  };
  const double beta1 = std::sqrt(4 * 4.5937 * 4.5937 + 9 * 2.9587 * 2.9587 -
                                 12 * 4.5937 * 2.9587 * std::cos(1 * std::numbers::pi / 180));
  const double c179 = std::cos(179.99 * std::numbers::pi / 180);
  const auto rh = [](double deg) {
    const double c = std::cos(deg * std::numbers::pi / 180);
    return std::sqrt(1 - 3 * c * c + 2 * c * c * c);
  };
  const Case cases[] = {
      // Coplanar: a volume of 0 but for the rounding of the cosines.
      {"three coplanar axes", {5, 5, 5, 120, 120, 120}, "times a x b x c, below 0.001"},
      {"a zero edge", {0, 5, 5, 90, 90, 90}, "give no cell (zero or negative volume)"},
      {"angles no cell can have", {5, 5, 5, 10, 10, 90}, "give no cell (zero or negative volume)"},
      {"rhombohedral, 1 degree", {4.7459, 4.7459, 4.7459, 1, 1, 1},
       "(4.7459 4.7459 4.7459 1 1 1) give a cell whose volume is " + shared::shortest_text(rh(1), 2) +
           " times a x b x c, below 0.001"},
      {"monoclinic, beta 179.99", {4.5937, 4.5937, 2.9587, 90, 179.99, 90},
       "give a cell whose volume is " + shared::shortest_text(std::sqrt(1 - c179 * c179), 2) + " times a x b x c"},
      {"monoclinic, beta 1", {4.5937, 4.5937, 2.9587, 90, 1, 90},
       "give a lattice translation 2a - 3c of " + shared::shortest_text(beta1, 3) +
           " Angstrom, shorter than 1 Angstrom"},
      {"rhombohedral, 119.99 degrees", {4.7459, 4.7459, 4.7459, 119.99, 119.99, 119.99},
       "give a lattice translation a + b + c of " +
           shared::shortest_text(4.7459 * std::sqrt(3 + 6 * std::cos(119.99 * std::numbers::pi / 180)), 3)},
      {"a cell of 1e-30", {1e-30, 1e-30, 1e-30, 90, 90, 90}, "give a lattice translation a of 1e-30 Angstrom"},
      {"c of 0.9", {5, 5, 0.9, 90, 90, 90}, "give a lattice translation c of 0.9 Angstrom"},
      {"a length the listing cannot print", {1e4, 5, 5, 90, 90, 90},
       "(10000 5 5 90 90 90) give a length a of 10000 Angstrom, larger than 9999.99999, the most the listing gives"},
      {"a volume the listing cannot print", {300, 300, 300, 90, 90, 90},
       "give a volume of 2.7e+07 Angstrom**3, larger than 9999999.9999, the most the listing gives"},
      {"rhombohedral, 3.4 degrees (c/a 50 on hexagonal axes)", {50, 50, 50, 3.4, 3.4, 3.4}, ""},
      {"monoclinic, beta 150", {4.5937, 4.5937, 2.9587, 90, 150, 90}, ""},
      {"c of 1", {5, 5, 1, 90, 90, 90}, ""},
      {"the largest printable length", {9999.99999, 5, 5, 90, 90, 90}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh f;
    one_cell({5, 5, 5, 90, 90, 90}, 1, 21);
    one_cell(c.cell, 2, 45);
    const bool stops = Fresh::stops([] { control::celmet(tm(), tm().params().A); });
    EXPECT_EQ(stops, !c.message.empty()) << f.out.str();
    if (!stops) continue;
    EXPECT_THAT(f.out.str(), HasSubstr("The lattice "));
    EXPECT_THAT(f.out.str(), HasSubstr("phase #2")) << "the second phase's cell named";
    EXPECT_THAT(f.out.str(), HasSubstr(c.message));
  }
}

// The refinement ties only the reciprocal metric's elements that the crystal system
// makes equal: a cubic cell given beta = -1 would keep that angle (a = c = 4.2, b = 0.07,
// a volume near 0), a hexagonal one given gamma = 90 would have it replaced. Each cell
// must be one of its system as given, to the rounding of the digits a CIF or a paper
// gives (a relative 1e-4: 0.009 degree of a right angle, 0.012 of 120): such a value is
// set to the one its system gives it, with a line of the listing naming both, and the
// metric tensors follow; a value further off stops.
TEST(CellMetric, ACellMustBeOneOfItsCrystalSystem) {
  const std::string cubic = "cubic: a = b = c, alpha = beta = gamma = 90";
  const std::string hexagonal = "hexagonal: a = b, alpha = beta = 90, gamma = 120";
  const std::string tetragonal = "tetragonal: a = b, alpha = beta = gamma = 90";
  const std::string orthorhombic = "orthorhombic: alpha = beta = gamma = 90";
  const std::string trigonal = "trigonal on hexagonal axes: a = b, alpha = beta = 90, gamma = 120";
  const std::string rhombohedral = "trigonal on rhombohedral axes: a = b = c, alpha = beta = gamma";
  struct Case {
    Case(const char* n, int l, std::array<double, 6> c, std::string v, std::string s, std::string t = "",
         std::array<double, 6> a = {})
        : name(n), laueg(l), cell(c), value(std::move(v)), system(std::move(s)), taken(std::move(t)), as_set(a) {}
    const char* name;
    int laueg;
    std::array<double, 6> cell;
    std::string value;   // the value named ("" where the cell passes)
    std::string system;  // the system and its rule
    std::string taken;   // the value it is taken as (with the parameter it equals), "" for none
    std::array<double, 6> as_set;  // the cell after the check where a value was taken
  };
  const Case cases[] = {
      {"cubic, alpha 80", 15, {5, 5, 5, 80, 90, 90}, "The angle alpha = 80", cubic},
      {"cubic, beta 80", 14, {5, 5, 5, 90, 80, 90}, "The angle beta = 80", cubic},
      {"cubic, gamma 100", 15, {5, 5, 5, 90, 90, 100}, "The angle gamma = 100", cubic},
      {"cubic, c apart", 15, {5, 5, 5.1, 90, 90, 90}, "The lattice constant c = 5.1", cubic},
      {"cubic, c 6e-4 apart", 15, {5, 5, 5.003, 90, 90, 90}, "The lattice constant c = 5.003", cubic},
      {"cubic, right angles", 15, {5, 5, 5, 90, 90, 90}, "", ""},
      {"cubic, within 1e-4 degree", 15, {5, 5, 5, 90.00005, 90, 89.99995}, "", ""},
      {"cubic, alpha 90.0001", 15, {5, 5, 5, 90.0001, 90, 90}, "The angle alpha = 90.0001", cubic, "90",
       {5, 5, 5, 90, 90, 90}},
      {"cubic, c as rounded", 14, {5.4309, 5.4309, 5.43094, 90, 90, 90}, "The lattice constant c = 5.43094", cubic,
       "a = 5.4309", {5.4309, 5.4309, 5.4309, 90, 90, 90}},
      {"hexagonal given with gamma 90", 12, {3, 3, 5, 90, 90, 90}, "The angle gamma = 90", hexagonal},
      {"hexagonal, gamma 119.98", 13, {3, 3, 5, 90, 90, 119.98}, "The angle gamma = 119.98", hexagonal},
      {"hexagonal", 13, {3, 3, 5, 90, 90, 120}, "", ""},
      {"hexagonal, b as rounded", 13, {3.2497, 3.24974, 5.2, 90, 90, 120}, "The lattice constant b = 3.24974",
       hexagonal, "a = 3.2497", {3.2497, 3.2497, 5.2, 90, 90, 120}},
      {"hexagonal, gamma 119.9999", 12, {3.2497, 3.2497, 5.2, 90, 90, 119.9999}, "The angle gamma = 119.9999",
       hexagonal, "120", {3.2497, 3.2497, 5.2, 90, 90, 120}},
      {"trigonal on hexagonal axes, b apart", 11, {3, 3.1, 5, 90, 90, 120}, "The lattice constant b = 3.1", trigonal},
      {"trigonal on hexagonal axes, gamma 120.01", 9, {3, 3, 5, 90, 90, 120.01}, "The angle gamma = 120.01", trigonal,
       "120", {3, 3, 5, 90, 90, 120}},
      {"tetragonal, alpha 91", 7, {3, 3, 5, 91, 90, 90}, "The angle alpha = 91", tetragonal},
      {"tetragonal, b as rounded", 7, {4.5935, 4.59355, 2.9587, 90, 90, 90}, "The lattice constant b = 4.59355",
       tetragonal, "a = 4.5935", {4.5935, 4.5935, 2.9587, 90, 90, 90}},
      {"tetragonal, a 4.59 and b 4.60", 6, {4.59, 4.60, 2.96, 90, 90, 90}, "The lattice constant b = 4.6", tetragonal},
      {"rhombohedral, one angle apart", 10, {5, 5, 5, 80, 80, 81}, "The angle gamma = 81", rhombohedral},
      {"rhombohedral", 8, {5, 5, 5, 80, 80, 80}, "", ""},
      {"rhombohedral, beta as rounded", 8, {5, 5, 5, 80, 80.0005, 80}, "The angle beta = 80.0005", rhombohedral,
       "alpha = 80", {5, 5, 5, 80, 80, 80}},
      {"orthorhombic, beta 90.1", 5, {3, 4, 5, 90, 90.1, 90}, "The angle beta = 90.1", orthorhombic},
      {"orthorhombic, beta 90.01", 5, {3, 4, 5, 90, 90.01, 90}, "The angle beta = 90.01", orthorhombic},
      {"orthorhombic, beta 90.005", 5, {3, 4, 5, 90, 90.005, 90}, "The angle beta = 90.005", orthorhombic, "90",
       {3, 4, 5, 90, 90, 90}},
      {"monoclinic, unique axis b", 3, {3, 4, 5, 90, 100, 90}, "", ""},
      {"monoclinic, unique axis b, alpha 100", 3, {3, 4, 5, 100, 100, 90}, "The angle alpha = 100",
       "monoclinic with unique axis b: alpha = gamma = 90"},
      {"monoclinic, unique axis b, alpha 89.995", 3, {3, 4, 5, 89.995, 100, 90}, "The angle alpha = 89.995",
       "monoclinic with unique axis b: alpha = gamma = 90", "90", {3, 4, 5, 90, 100, 90}},
      {"monoclinic, unique axis c", 4, {3, 4, 5, 90, 90, 100}, "", ""},
      {"monoclinic, unique axis a, gamma 90.0002", 2, {3, 4, 5, 100, 90, 90.0002}, "The angle gamma = 90.0002",
       "monoclinic with unique axis a: beta = gamma = 90", "90", {3, 4, 5, 100, 90, 90}},
      {"triclinic, alpha -100 (no ties)", 1, {5, 5, 5, -100, 90, 90}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh f;
    one_cell(c.cell);
    tm().phases()[1].LAUEG = c.laueg;
    auto& A = tm().params().A;
    const std::size_t first = ix(21 + tm().param_index().KCELL[1]);  // a, then b, ..., gamma
    for (std::size_t i = 0; i < 6; ++i) tm().params().A0[first + i] = A[first + i];
    control::celmet(tm(), A);  // the cell as given has a volume
    const bool stops = !c.value.empty() && c.taken.empty();
    EXPECT_EQ(Fresh::stops([] { control::check_tied_cells(tm()); }), stops) << f.out.str();
    if (stops) {
      EXPECT_THAT(f.out.str(), HasSubstr(c.value + " in the parameter line "));
      EXPECT_THAT(f.out.str(), HasSubstr("does not fit the crystal system of phase #1, " + c.system));
      continue;
    }
    const std::array<double, 6> want = c.taken.empty() ? c.cell : c.as_set;
    for (std::size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(A[first + i], want[i]) << i;  // set exactly to the value it follows
      EXPECT_EQ(tm().params().A0[first + i], want[i]) << i;
    }
    if (c.taken.empty()) {
      EXPECT_EQ(f.out.str().find("is taken as"), std::string::npos) << f.out.str();
      continue;
    }
    EXPECT_THAT(f.out.str(), HasSubstr("\n           " + c.value + " in the parameter line "));
    EXPECT_THAT(f.out.str(), HasSubstr(" is taken as " + c.taken + ", which it equals within a relative 1E-4: the "
                                       "crystal system of phase #1, " + c.system));
    // The metric tensors are those of the cell as set.
    const auto& g = tm().metric().GMET[1];
    EXPECT_DOUBLE_EQ(g[0], want[0] * want[0]);
    EXPECT_DOUBLE_EQ(g[1], want[1] * want[1]);
    EXPECT_NEAR(g[5], want[0] * want[1] * std::cos(want[5] * std::numbers::pi / 180), 1e-12);
  }
}

// A refinement varies the reciprocal metric element of an angle given code 1: an angle
// that the crystal system holds (90, or 120 on hexagonal axes) would leave the system's
// metric while it still prints as 90. Every such angle stops the job before the work, in
// one stop naming each; an angle the system leaves free (monoclinic beta, the
// rhombohedral alpha, which beta and gamma follow) or holds at code 0 passes.
TEST(CellMetric, AnAngleTheCrystalSystemHoldsIsNotRefined) {
  struct Case {
    const char* name;
    int laueg;
    std::array<double, 6> cell;
    std::array<int, 3> codes;            // of alpha, beta, gamma
    std::vector<std::string> refused;    // the angles named, in order ("" none)
    std::string system;                  // the system as the stop names it
  };
  const std::array<double, 6> square = {4, 4, 4, 90, 90, 90};
  const std::array<double, 6> hex = {3, 3, 5, 90, 90, 120};
  const std::string cubic = "cubic (a = b = c, alpha = beta = gamma = 90)";
  const std::string hexagonal = "hexagonal (a = b, alpha = beta = 90, gamma = 120)";
  const std::string trigonal = "trigonal on hexagonal axes (a = b, alpha = beta = 90, gamma = 120)";
  const std::string tetragonal = "tetragonal (a = b, alpha = beta = gamma = 90)";
  const std::string orthorhombic = "orthorhombic (alpha = beta = gamma = 90)";
  const Case cases[] = {
      {"triclinic, all refined", 1, {3, 4, 5, 80, 85, 95}, {1, 1, 1}, {}, ""},
      {"monoclinic a, alpha refined", 2, {3, 4, 5, 100, 90, 90}, {1, 0, 0}, {}, ""},
      {"monoclinic a, gamma refined", 2, {3, 4, 5, 100, 90, 90}, {1, 0, 1}, {"gamma"},
       "monoclinic with unique axis a (beta = gamma = 90)"},
      {"monoclinic b, beta refined", 3, {3, 4, 5, 90, 100, 90}, {0, 1, 0}, {}, ""},
      {"monoclinic b, alpha and gamma refined", 3, {3, 4, 5, 90, 100, 90}, {1, 1, 1}, {"alpha", "gamma"},
       "monoclinic with unique axis b (alpha = gamma = 90)"},
      {"monoclinic c, beta refined", 4, {3, 4, 5, 90, 90, 100}, {0, 1, 1}, {"beta"},
       "monoclinic with unique axis c (alpha = beta = 90)"},
      {"orthorhombic, codes 0", 5, {3, 4, 5, 90, 90, 90}, {0, 0, 0}, {}, ""},
      {"orthorhombic, beta refined", 5, {3, 4, 5, 90, 90, 90}, {0, 1, 0}, {"beta"}, orthorhombic},
      {"tetragonal, all three refined (rutile 1011110)", 6, square, {1, 1, 1}, {"alpha", "beta", "gamma"}, tetragonal},
      {"tetragonal, gamma refined", 7, square, {0, 0, 1}, {"gamma"}, tetragonal},
      {"rhombohedral, alpha refined", 8, {5, 5, 5, 57, 57, 57}, {1, 0, 0}, {}, ""},
      {"rhombohedral, all refined (beta and gamma follow alpha)", 10, {5, 5, 5, 57, 57, 57}, {1, 1, 1}, {}, ""},
      {"trigonal on hexagonal axes, alpha refined", 9, hex, {1, 0, 0}, {"alpha"}, trigonal},
      {"trigonal on hexagonal axes, gamma refined", 11, hex, {0, 0, 1}, {"gamma"}, trigonal},
      {"hexagonal, gamma at 120 refined", 12, hex, {0, 0, 1}, {"gamma"}, hexagonal},
      {"hexagonal, all refined", 13, hex, {1, 1, 1}, {"alpha", "beta", "gamma"}, hexagonal},
      {"hexagonal, codes 0", 13, hex, {0, 0, 0}, {}, ""},
      {"cubic, all refined (1001110)", 14, square, {1, 1, 1}, {"alpha", "beta", "gamma"}, cubic},
      {"cubic, beta refined", 15, square, {0, 1, 0}, {"beta"}, cubic},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh f;
    one_cell(c.cell);
    tm().phases()[1].LAUEG = c.laueg;
    auto& P = tm().params();
    const int first = 21 + tm().param_index().KCELL[1];  // a, then b, ..., gamma
    for (int i = 0; i < 6; ++i) P.ID[ix(first + i)] = i < 3 ? 1 : c.codes[ix(i - 3)];
    const bool stops = Fresh::stops([] { control::refuse_refined_held_angles(tm()); });
    EXPECT_EQ(stops, !c.refused.empty()) << f.out.str();
    if (!stops) continue;
    const std::string out = f.out.str();
    const auto held = [](const std::string& angle, double at) {
      return "holds its angle " + angle + " at " + (at == 120 ? std::string("120") : std::string("90")) + ", yet " +
             angle + " is refined (parameter ";
    };
    EXPECT_THAT(out, HasSubstr("The crystal system of phase #1, " + c.system + ", " +
                               held(c.refused[0], c.refused[0] == "gamma" && c.cell[5] == 120 ? 120 : 90)));
    EXPECT_THAT(out, HasSubstr("a refined angle would give the cell a metric its crystal system does not allow; give "
                               "it code 0"));
    for (std::size_t n = 1; n < c.refused.size(); ++n)
      EXPECT_THAT(out,
                  HasSubstr(". It also " + held(c.refused[n], c.refused[n] == "gamma" && c.cell[5] == 120 ? 120 : 90)));
    // Exactly the angles named: each "yet NAME is refined" once.
    std::size_t named = 0;
    for (std::size_t at = out.find(" is refined ("); at != std::string::npos; at = out.find(" is refined (", at + 1))
      ++named;
    EXPECT_EQ(named, c.refused.size()) << out;
  }
}

TEST(InternalUnits, ProfileAndGlobalParametersWithinTheSevenDigitsOfTheFactors) {
  Fresh f;
  auto& c = tm().controls();
  c.NPRFN = 0;
  c.NASYM = 0;
  one_cell({5, 5, 5, 90, 90, 90});
  auto& A = tm().params().A;
  for (std::size_t k = 1; k <= 20; ++k) A[k] = static_cast<double>(k);
  // U, V, W, P, X, Xe, Y, Ye, rs, rd at offsets 1 to 10 of the phase (22 to 31).
  const std::vector<double> profile = {0.01, -0.02, 0.03, 0.004, 0.5, 0.6, 0.7, 0.8, 0.002, 0.003};
  for (std::size_t i = 0; i < profile.size(); ++i) A[22 + i] = profile[i];
  to_internal();
  for (std::size_t k = 1; k <= 8; ++k) EXPECT_DOUBLE_EQ(A[k], static_cast<double>(k) * kDeg) << k;
  for (std::size_t k = 9; k <= 20; ++k) EXPECT_EQ(A[k], static_cast<double>(k)) << k;  // background as read
  // Squared degrees to squared radians; the factor's printed form is 3.046174E-4, so
  // U = 0.01 gives 3.046174E-6 to the seven digits that factor carries.
  EXPECT_NEAR(A[22], 3.046174e-6, 1e-12);
  EXPECT_NEAR(A[23], -6.092348e-6, 1e-12);
  EXPECT_NEAR(A[24], 9.138522e-6, 1e-12);
  EXPECT_DOUBLE_EQ(A[25], 0.004 * kDeg * kDeg);
  for (std::size_t i = 4; i < 8; ++i) EXPECT_DOUBLE_EQ(A[22 + i], profile[i] * kDeg);
  EXPECT_EQ(A[30], 0.002);  // rs with NASYM 0
  EXPECT_EQ(A[31], 0.003);
}

TEST(InternalUnits, AsymmetryParameterAsIsAnAngle) {
  Fresh f;
  tm().controls().NASYM = 1;
  one_cell({5, 5, 5, 90, 90, 90});
  auto& A = tm().params().A;
  A[30] = 2.0;
  A[31] = 3.0;
  to_internal();
  EXPECT_DOUBLE_EQ(A[30], 2.0 * kDeg);
  EXPECT_EQ(A[31], 3.0);
}

TEST(InternalUnits, SplitProfilesKeepAsymmetryAndMixingParameters) {
  Fresh f;
  tm().controls().NPRFN = 1;
  one_cell({5, 5, 5, 90, 90, 90});
  auto& A = tm().params().A;
  for (std::size_t o = 5; o <= 14; ++o) A[21 + o] = 0.1 * static_cast<double>(o);
  to_internal();
  for (std::size_t o = 5; o <= 14; ++o) EXPECT_EQ(A[21 + o], 0.1 * static_cast<double>(o)) << o;
}

TEST(InternalUnits, IndividualPeakWidthsAndPositions) {
  Fresh f;
  auto& c = tm().controls();
  c.NPRFN = 2;
  c.NMODE = 6;
  auto& K = tm().param_index();
  K.NPPP = 2;
  K.NPPPAR = 7;
  one_cell({5, 5, 5, 90, 90, 90}, 1, 35);
  auto& A = tm().params().A;
  for (std::size_t k = 21; k <= 34; ++k) A[k] = 1.0;
  to_internal();
  // Each group: FWHM(Lorentz), FWHM(Gauss) and 2-theta(peak) are angles.
  const std::vector<double> group = {kDeg, kDeg, 1, 1, 1, 1, kDeg};
  for (std::size_t n = 0; n < 2; ++n)
    for (std::size_t m = 0; m < 7; ++m) EXPECT_DOUBLE_EQ(A[21 + 7 * n + m], group[m]) << n << " " << m;
}

TEST(InternalUnits, MagneticDirectionAngles) {
  struct Case {
    int laueg;
    std::vector<double> last3;  // factors of the last three parameters
  };
  // A cubic magnetic phase has no direction angles: its last parameter is a site's
  // and keeps its value.
  const std::vector<Case> cases = {{3, {kDeg, kDeg, kDeg}}, {8, {1, 1, kDeg}}, {14, {1, 1, 1}}};
  for (const auto& c : cases) {
    Fresh f;
    one_cell({5, 5, 5, 90, 90, 90});
    tm().param_index().KPHEND[1] = 60;
    tm().sites().MAGPH[1] = 1;
    tm().phases()[1].LAUEG = c.laueg;
    auto& A = tm().params().A;
    A[58] = A[59] = A[60] = 30.0;
    to_internal();
    for (std::size_t i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(A[58 + i], 30.0 * c.last3[i]) << "LAUEG " << c.laueg;
  }
}

TEST(InternalUnits, CellRoundTripThroughTheReciprocalMetric) {
  const std::vector<std::array<double, 6>> cells = {
      {5.43, 5.43, 5.43, 90, 90, 90},
      {3.25, 3.25, 5.21, 90, 90, 120},
      {7.123, 9.456, 5.789, 90, 104.3, 90},
      {5.1, 6.2, 7.3, 81.5, 95.25, 103.75},
  };
  Fresh f;
  for (int p = 1; p <= 4; ++p) one_cell(cells[static_cast<std::size_t>(p - 1)], p, 21 + 24 * (p - 1));
  auto& A = tm().params().A;
  A[1] = 0.05;  // a zero-point shift in degrees
  to_internal();
  // The refinement rebuilds the direct metric from the six values in A; the cell and
  // the angles come back in the units of the control input.
  crystal::metten(tm(), A);
  for (int p = 1; p <= 4; ++p) {
    const auto back = crystal::cell_constants(tm().metric().GMET[ix(p)]);
    for (std::size_t i = 0; i < 6; ++i)
      EXPECT_NEAR(back[i], cells[static_cast<std::size_t>(p - 1)][i], 1e-11) << "phase " << p << " " << i;
  }
  EXPECT_NEAR(A[1] * shared::kRadToDeg, 0.05, 1e-16);
}

}  // namespace
