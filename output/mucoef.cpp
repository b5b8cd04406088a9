#include "output/mucoef.hpp"

#include <string>

#include "shared/jobend.hpp"
#include "shared/units.hpp"

namespace output {

const std::array<std::string_view, kElements> ELSYM = {
    "H ", "He", "Li", "Be", "B ", "C ", "N ", "O ", "F ", "Ne", "Na", "Mg", "Al", "Si",
    "P ", "S ", "Cl", "Ar", "K ", "Ca", "Sc", "Ti", "V ", "Cr", "Mn", "Fe", "Co", "Ni",
    "Cu", "Zn", "Ga", "Ge", "As", "Se", "Br", "Kr", "Rb", "Sr", "Y ", "Zr", "Nb", "Mo",
    "Tc", "Ru", "Rh", "Pd", "Ag", "Cd", "In", "Sn", "Sb", "Te", "I ", "Xe", "Cs", "Ba",
    "La", "Ce", "Pr", "Nd", "Pm", "Sm", "Eu", "Gd", "Tb", "Dy", "Ho", "Er", "Tm", "Yb",
    "Lu", "Hf", "Ta", "W ", "Re", "Os", "Ir", "Pt", "Au", "Hg", "Tl", "Pb", "Bi", "Po",
    "At", "Rn", "Fr", "Ra", "Ac", "Th", "Pa", "U ", "Np", "Pu", "Am", "Cm", "Bk", "Cf"};

std::string element_symbol(std::string_view spname) {
  const char c1 = spname.size() > 0 ? spname[0] : ' ';
  const char c2 = spname.size() > 1 ? spname[1] : ' ';
  std::string sym{c1, ' '};
  if (c2 >= 'a' && c2 <= 'z') sym[1] = c2;
  return sym;
}

double mucoef_one(std::string_view spname, int NTARG) {
  std::string sym = element_symbol(spname);
  if (sym == "D ") sym = "H ";
  // The radiation reader accepts only rows 1 to 7; guard the table all the same.
  if (NTARG < 1 || NTARG > kTargets)
    shared::jobend("No mass attenuation coefficients for NTARG =" + std::to_string(NTARG));
  for (int z = 1; z <= kElements; ++z) {
    if (ELSYM[static_cast<std::size_t>(z - 1)] == sym)
      return AMUTAB[static_cast<std::size_t>(NTARG - 1)][static_cast<std::size_t>(z - 1)];
  }
  shared::jobend("A bad symbol of the element" + sym);
}

namespace {

constexpr std::array<double, 29> XRTAB = {
    -0.5,  -0.4,  -0.3,  -0.2,  -0.1,  -0.09, -0.08, -0.07, -0.06, -0.05,
    -0.04, -0.03, -0.02, -0.01, 0.0,   0.01,  0.02,  0.03,  0.04,  0.05,
    0.06,  0.07,  0.08,  0.09,  0.1,   0.2,   0.3,   0.4,   0.5};

// 45 degrees (pi/4) to seven digits, like the data's right angle: the Bragg angle of the
// table's middle column, and the angle below which the first two columns bracket THETA.
constexpr double kDataQuarterPi = 0.7853982;

// 0, 45 and 90 degrees, to the seven digits of the data's right angle.
constexpr std::array<double, 3> THNODE = {0.0, kDataQuarterPi, shared::kDataHalfPi};

// TAUTAB[i][c]: tau at XRTAB[i] and THNODE[c].
constexpr std::array<std::array<double, 3>, 29> TAUTAB = {{
    {2.068, 2.036, 2.029}, {1.813, 1.807, 1.827}, {1.508, 1.573, 1.585},
    {1.352, 1.353, 1.362}, {1.159, 1.162, 1.163}, {1.142, 1.143, 1.144},
    {1.124, 1.125, 1.125}, {1.107, 1.108, 1.108}, {1.09, 1.091, 1.091},
    {1.074, 1.073, 1.074}, {1.059, 1.058, 1.059}, {1.043, 1.042, 1.042},
    {1.028, 1.027, 1.027}, {1.014, 1.014, 1.014}, {1.0, 1.0, 1.0},
    {0.986, 0.986, 0.986}, {0.972, 0.973, 0.973}, {0.959, 0.96, 0.96},
    {0.945, 0.946, 0.947}, {0.932, 0.933, 0.934}, {0.918, 0.919, 0.921},
    {0.905, 0.906, 0.908}, {0.892, 0.893, 0.895}, {0.878, 0.879, 0.882},
    {0.865, 0.866, 0.87},  {0.742, 0.753, 0.76},  {0.64, 0.653, 0.671},
    {0.545, 0.569, 0.587}, {0.468, 0.496, 0.529}}};

// tau of column c (0-based) at XR, linear between the rows that bracket it.
double column_value(double XR, std::size_t c) {
  std::size_t i = 27;  // XR = 0.5 uses the last interval
  for (std::size_t r = 0; r < 28; ++r) {
    if (XRTAB[r] <= XR && XR < XRTAB[r + 1]) {
      i = r;
      break;
    }
  }
  return TAUTAB[i][c] + (XR - XRTAB[i]) / (XRTAB[i + 1] - XRTAB[i]) * (TAUTAB[i + 1][c] - TAUTAB[i][c]);
}

}  // namespace

double microab(double XR, double THETA) {
  if (XR < -0.5) shared::jobend("Too large negative value of [mu - mu(mean)]R");
  if (XR > 0.5) shared::jobend("Too large value of [mu - mu(mean)]R");
  const std::size_t c = THETA <= kDataQuarterPi ? 0 : 1;
  const double t1 = column_value(XR, c);
  const double t2 = column_value(XR, c + 1);
  return t1 + (THETA - THNODE[c]) / (THNODE[c + 1] - THNODE[c]) * (t2 - t1);
}

}  // namespace output
