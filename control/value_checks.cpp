// Values of the control input checked where they enter: each message names the value,
// the record it stands in and the control input.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <string>

#include "control/sections.hpp"
#include "control/model.hpp"
#include "control/params.hpp"
#include "crystal/metric.hpp"
#include "crystal/sites.hpp"
#include "crystal/sitsym.hpp"
#include "shared/aplcon.hpp"
#include "shared/phases.hpp"
#include "shared/controls.hpp"
#include "shared/fortio/format.hpp"
#include "shared/insread.hpp"
#include "shared/jobend.hpp"
#include "shared/model.hpp"
#include "shared/params.hpp"
#include "shared/fortio/text.hpp"
#include "shared/units.hpp"
#include "shared/vec1.hpp"

namespace control {

namespace {

using shared::ix;

// The label of the parameter line that holds parameter i of the parameter block.
std::string label_of(const control::Model& m, int i) {
  const auto& L = m.labels();
  if (const int l = L.label_of(i); l > 0) return std::string(shared::trimmed(L.PLABEL[ix(l)]));
  return "parameter " + std::to_string(i);
}

std::string line_of(const control::Model& m, int i) { return "the parameter line " + label_of(m, i); }

// The same with the line's number, where the label is found: "the parameter line CELLQ
// (line 31)".
std::string numbered_line_of(const control::Model& m, int i) {
  const int line = shared::label_line_number(m, label_of(m, i));
  return line_of(m, i) + (line == 0 ? "" : " (line " + std::to_string(line) + ")");
}

}  // namespace

std::string control_value(const control::Model& m, std::string_view name, double value, std::string_view record) {
  return std::string(name) + " = " + shared::shortest_text(value) + " in " + std::string(record) + " of " +
         shared::control_input(m);
}

void refuse_control_value(const control::Model& m, std::string_view name, double value, std::string_view record, std::string_view reason,
                          std::string_view key) {
  shared::jobend(control_value(m, name, value, record) + " " + std::string(reason) +
                 shared::value_line(m, key.empty() ? name : key));
}

void check_parameter_values(const control::Model& m) {
  const auto& c = m.controls();
  const auto& k = m.param_index();
  const auto& A = m.params().A;
  const auto& S = m.sites();
  constexpr std::array<const char*, 4> kAxes = {"", "a", "b", "c"};
  for (int p = 1; p <= c.NPHASE; ++p) {
    const int beg = k.KPHBEG[ix(p)];
    for (int j = 1; j <= 3; ++j) {
      const int i = beg + k.KCELL[ix(j)];
      if (A[ix(i)] < 0.0)
        refuse_control_value(m, std::string("The lattice constant ") + kAxes[ix(j)], A[ix(i)], numbered_line_of(m, i),
                             "is negative");
    }
    // The metric takes an angle by its cosine, so -57.23 would be refined, listed and
    // rewritten as 57.23, and 200 as 160: an angle of a cell lies between 0 and 180.
    constexpr std::array<const char*, 7> kAngles = {"", "", "", "", "alpha", "beta", "gamma"};
    for (int j = 4; j <= 6; ++j) {
      const int i = beg + k.KCELL[ix(j)];
      const std::string name = std::string("The angle ") + kAngles[ix(j)];
      if (A[ix(i)] < 0.0) refuse_control_value(m, name, A[ix(i)], numbered_line_of(m, i), "is negative");
      if (A[ix(i)] > 180.0) refuse_control_value(m, name, A[ix(i)], numbered_line_of(m, i), "is above 180 degrees");
    }
    int i = beg + k.KSITE;
    for (int s = 1; s <= S.NSITE[ix(p)]; ++s) {
      if (A[ix(i)] < 0.0) refuse_control_value(m, "The occupancy g", A[ix(i)], numbered_line_of(m, i), "is negative");
      // A negative B may stand for a deliberate correction, so it is only pointed out.
      if (S.IDISP[ix(p)][ix(s)] == 1 && A[ix(i + 4)] < 0.0)
        fortio::write(m.listing(), "(//11X,A)",
                      "Warning: " + control_value(m, "B", A[ix(i + 4)], line_of(m, i + 4)) + " is negative");
      i += S.NPSITE[ix(p)][ix(s)];
    }
  }
}

namespace {

// The flattest cell taken: a volume of 0.001 of a x b x c (det g = 1e-6 (abc)²). The
// cell's values carry some seven digits (as written, listed and rewritten); a metric
// nearer singular keeps at most one of them in its inverse, the reciprocal metric the
// refinement varies. Real cells stand far above it: a rhombohedral cell of a stacking
// with c/a = 50 on hexagonal axes (alpha 3.4 degrees) has 0.003.
constexpr double kFlattestCell = 1e-6;

// The shortest lattice translation taken (Angstrom). A translation repeats every atom at
// that distance; atoms of one kind stand 2 Angstrom and more apart in any crystal, and
// no two atoms within 0.7 Angstrom.
constexpr double kShortestTranslation = 1.0;

// "2a - 3c" for the translation h a + k b + l c.
std::string translation_text(const std::array<int, 3>& t) {
  constexpr std::array<char, 3> kAxis = {'a', 'b', 'c'};
  std::string text;
  for (std::size_t i = 0; i < 3; ++i) {
    if (t[i] == 0) continue;
    const int n = std::abs(t[i]);
    text += t[i] < 0 ? (text.empty() ? "-" : " - ") : (text.empty() ? "" : " + ");
    if (n != 1) text += std::to_string(n);
    text += kAxis[i];
  }
  return text;
}

// "The lattice parameters of phase #p in the parameter line CELLQ (line 31) of the
// control input NAME (a b c alpha beta gamma)": the start of the cell's stops.
std::string given_cell(const control::Model& m, int p, const std::array<double, 6>& cell) {
  const int first = m.param_index().KPHBEG[ix(p)] + m.param_index().KCELL[1];
  std::string values;
  for (std::size_t i = 0; i < 6; ++i) values += (i == 0 ? "" : " ") + shared::shortest_text(cell[i]);
  return "The lattice parameters of phase #" + std::to_string(p) + " in " + numbered_line_of(m, first) + " of " +
         shared::control_input(m) + " (" + values + ")";
}

const std::string kCheckCell = "check a, b, c, alpha, beta and gamma";

// The stop for a cell of no volume; `under` names what the values were taken under
// (empty for the values as given).
[[noreturn]] void refuse_no_volume(const control::Model& m, int p, const std::array<double, 6>& cell,
                                   std::string_view under) {
  shared::jobend(given_cell(m, p, cell) + " give no cell (zero or negative volume)" +
                 (under.empty() ? "; " : " " + std::string(under) + ": ") + kCheckCell);
}

}  // namespace

void refuse_degenerate_cell(const control::Model& m, int p, const std::array<double, 6>& cell,
                            const shared::SymTensor& g, double det) {
  const std::string given = given_cell(m, p, cell);
  const std::string check = "; " + kCheckCell;
  // det g = V², relative to (abc)² 1 - cos²α - cos²β - cos²γ + 2 cosα cosβ cosγ, which
  // vanishes (or turns negative) for a flat or impossible cell.
  const double scale = g.t11() * g.t22() * g.t33();
  if (!(det > 0.0) || !std::isfinite(det) || !std::isfinite(scale)) refuse_no_volume(m, p, cell, {});
  if (!(det > kFlattestCell * scale))
    shared::jobend(given + " give a cell whose volume is " + shared::shortest_text(std::sqrt(det / scale), 2) +
                   " times a x b x c, below " + shared::shortest_text(std::sqrt(kFlattestCell)) +
                   ": a metric so near singular keeps none of the seven digits of the values in the reciprocal "
                   "metric the refinement varies" + check);
  // The shortest translation among those of small indices: enough for any cell that
  // passed the test above but for one whose short translation needs larger indices.
  constexpr int kReach = 6;
  double shortest = std::sqrt(g.t11());
  std::array<int, 3> which = {1, 0, 0};
  for (int h = 0; h <= kReach; ++h)
    for (int k = h == 0 ? 0 : -kReach; k <= kReach; ++k)
      for (int l = h == 0 && k == 0 ? 1 : -kReach; l <= kReach; ++l) {
        const double q = g.quad(h, k, l);
        if (q > 0.0 && std::sqrt(q) < shortest * (1.0 - 1e-12)) {
          shortest = std::sqrt(q);
          which = {h, k, l};
        }
      }
  if (shortest < kShortestTranslation)
    shared::jobend(given + " give a lattice translation " + translation_text(which) + " of " +
                   shared::shortest_text(shortest, 3) + " Angstrom, shorter than " +
                   shared::shortest_text(kShortestTranslation) +
                   " Angstrom: it would repeat each atom at that distance, where atoms of one kind stand 2 Angstrom "
                   "and more apart in any crystal" + check);
  // The listing gives a, b and c in ten columns with five decimals, the volume in twelve
  // with four.
  constexpr std::array<const char*, 3> kAxes = {"a", "b", "c"};
  for (std::size_t i = 0; i < 3; ++i)
    if (!listing_prints("F10.5", cell[i]))
      shared::jobend(given + " give a length " + kAxes[i] + " of " + shared::shortest_text(cell[i]) +
                     " Angstrom, larger than 9999.99999, the most the listing gives" + check);
  const double volume = std::sqrt(det);
  if (!listing_prints("F12.4", volume))
    shared::jobend(given + " give a volume of " + shared::shortest_text(volume, 7) +
                   " Angstrom**3, larger than 9999999.9999, the most the listing gives" + check);
}

void check_site_occupancies(const control::Model& m) {
  const auto& k = m.param_index();
  const auto& A = m.params().A;
  const auto& S = m.sites();
  for (int p = 1; p <= m.controls().NPHASE; ++p) {
    int i = k.KPHBEG[ix(p)] + k.KSITE;
    for (int s = 1; s <= S.NSITE[ix(p)]; ++s) {
      // The listing gives g and n = neq x g, the site's atoms in the cell, in nine columns
      // with four decimals; the structure factors take n in full.
      const int neq = crystal::site_multiplicity(m, p, s);
      if (!listing_prints("F9.4", A[ix(i)]) || !listing_prints("F9.4", neq * A[ix(i)]))
        refuse_control_value(m, "The occupancy g", A[ix(i)], numbered_line_of(m, i),
                             "gives n = neq x g = " + std::to_string(neq) + " x " + shared::shortest_text(A[ix(i)]) +
                                 " atoms of the site in the cell, more than 9999.9999, the most the listing gives");
      i += S.NPSITE[ix(p)][ix(s)];
    }
  }
}

bool listing_prints(std::string_view edit, double v) {
  return fortio::gives_number("(" + std::string(edit) + ")", v);
}

namespace {

// What a crystal system fixes of the six lattice parameters a, b, c, alpha, beta, gamma:
// the angles it sets (0 where free) and the parameter each one equals (-1 where none).
// The refinement's ties make only the reciprocal metric's tied elements equal, so a
// cubic cell given beta = 60 would otherwise keep that angle.
struct SystemCell {
  const char* name;
  const char* rule;
  std::array<double, 6> fixed;
  std::array<int, 6> equals;
};

// How far a tied or fixed cell value may stand from the value its crystal system gives
// it, relative to that value: the rounding of the digits a CIF or a paper gives
// (4.5935 for 4.59355, 119.9999 for 120: 0.009 degree of a right angle), while 4.59
// against 4.60 or an angle a tenth of a degree off is a different cell.
constexpr double kCellRounding = 1e-4;

SystemCell system_cell(int laueg) {
  constexpr std::array<int, 6> kNone = {-1, -1, -1, -1, -1, -1};
  switch (laueg) {
    case 2: return {"monoclinic with unique axis a", "beta = gamma = 90", {0, 0, 0, 0, 90, 90}, kNone};
    case 3: return {"monoclinic with unique axis b", "alpha = gamma = 90", {0, 0, 0, 90, 0, 90}, kNone};
    case 4: return {"monoclinic with unique axis c", "alpha = beta = 90", {0, 0, 0, 90, 90, 0}, kNone};
    case 5: return {"orthorhombic", "alpha = beta = gamma = 90", {0, 0, 0, 90, 90, 90}, kNone};
    case 6:
    case 7: return {"tetragonal", "a = b, alpha = beta = gamma = 90", {0, 0, 0, 90, 90, 90}, {-1, 0, -1, -1, -1, -1}};
    case 8:
    case 10: return {"trigonal on rhombohedral axes", "a = b = c, alpha = beta = gamma", {0, 0, 0, 0, 0, 0}, {-1, 0, 0, -1, 3, 3}};
    case 9:
    case 11: return {"trigonal on hexagonal axes", "a = b, alpha = beta = 90, gamma = 120", {0, 0, 0, 90, 90, 120}, {-1, 0, -1, -1, -1, -1}};
    case 12:
    case 13: return {"hexagonal", "a = b, alpha = beta = 90, gamma = 120", {0, 0, 0, 90, 90, 120}, {-1, 0, -1, -1, -1, -1}};
    case 14:
    case 15: return {"cubic", "a = b = c, alpha = beta = gamma = 90", {0, 0, 0, 90, 90, 90}, {-1, 0, 0, -1, -1, -1}};
    default: return {"triclinic", "", {0, 0, 0, 0, 0, 0}, kNone};
  }
}

}  // namespace

void check_tied_cells(control::Model& m) {
  const auto& k = m.param_index();
  auto& P = m.params();
  auto& A = P.A;
  bool retied = false;
  for (int p = 1; p <= m.controls().NPHASE; ++p) {
    const int first = k.KPHBEG[ix(p)] + k.KCELL[1];
    std::array<double, 6> cell{};
    for (std::size_t i = 0; i < 6; ++i) cell[i] = A[ix(first) + i];
    const SystemCell sc = system_cell(m.phases()[ix(p)].LAUEG);
    constexpr std::array<const char*, 6> kNames = {"a", "b", "c", "alpha", "beta", "gamma"};
    for (std::size_t i = 0; i < 6; ++i) {
      const int e = sc.equals[i];
      const double want = e >= 0 ? cell[ix(e)] : sc.fixed[i];
      if (want == 0.0) continue;
      const double off = std::abs(cell[i] - want);
      // Angles to 1e-4 degree, lengths to a relative 1e-6: the values as a rewrite
      // prints them, taken as they stand (the ties on the reciprocal metric do the rest).
      if (off <= (i < 3 ? 1e-6 * std::abs(want) : 1e-4)) continue;
      const std::string label = label_of(m, first);
      const std::string where = shared::label_line(m, label);
      const std::string value = control_value(m, std::string(i < 3 ? "The lattice constant " : "The angle ") + kNames[i],
                                              cell[i], line_of(m, first));
      const std::string system = "the crystal system of phase #" + std::to_string(p) + ", " + sc.name + ": " + sc.rule +
                                 (where.empty() ? "" : " (" + where + ")");
      // A value copied with the rounding of its source (a = 4.5935, b = 4.59355 from a
      // CIF; gamma = 119.9999) is the value the system gives it: it is set to that value,
      // so the cell the job starts from is one of its system, and the listing says so.
      if (!(off <= kCellRounding * std::abs(want))) shared::jobend(value + " does not fit " + system);
      const std::string followed = e >= 0 ? std::string(kNames[ix(e)]) + " = " + shared::shortest_text(want) : shared::shortest_text(want);
      fortio::write(m.listing(), "(/11X,A)",
                    value + " is taken as " + followed + ", which it equals within a relative 1E-4: " + system);
      cell[i] = want;
      A[ix(first) + i] = want;
      P.A0[ix(first) + i] = want;
      retied = true;
    }
    // The reciprocal metric as the refinement will hold it: with the equalities of the
    // crystal system imposed (aplcon), slots 1 to 6.
    double det = 0.0;
    const shared::SymTensor grec = crystal::syminv(crystal::cell_metric(cell), det);
    std::array<double, 7> tied{};
    for (std::size_t i = 0; i < 6; ++i) tied[i + 1] = grec[i];
    shared::lattice_equalities(m.phases()[ix(p)].LAUEG, tied.data());
    shared::SymTensor g;
    for (std::size_t i = 0; i < 6; ++i) g[i] = tied[i + 1];
    // Positive definite, with the tolerance of the metric's own test: every leading
    // minor above zero, the determinant not lost in the rounding of the diagonal.
    (void)crystal::syminv(g, det);
    const double scale = g.t11() * g.t22() * g.t33();
    const double minor = g.t11() * g.t22() - g.t12() * g.t12();
    if (g.t11() > 0.0 && minor > 0.0 && det > 1e-10 * scale && std::isfinite(det) && std::isfinite(scale)) continue;
    refuse_no_volume(m, p, cell, "under the ties of its crystal system");
  }
  if (retied) celmet(m, A);  // the metric tensors of the cells as set
}

void refuse_refined_held_angles(const control::Model& m) {
  const auto& k = m.param_index();
  const auto& P = m.params();
  constexpr std::array<const char*, 6> kNames = {"a", "b", "c", "alpha", "beta", "gamma"};
  std::string message;
  for (int p = 1; p <= m.controls().NPHASE; ++p) {
    const int first = k.KPHBEG[ix(p)] + k.KCELL[1];
    const SystemCell sc = system_cell(m.phases()[ix(p)].LAUEG);
    std::string item;
    for (std::size_t j = 3; j < 6; ++j) {
      const int i = first + static_cast<int>(j);
      if (sc.fixed[j] == 0.0 || P.ID[ix(i)] != shared::kRefined) continue;
      // The refinement varies the reciprocal metric element of the angle: refined, it
      // leaves the metric of the crystal system, and the cell it ends with is of none
      // (a != b of a tetragonal cell in the rewrite), while the angle still prints 90.
      const std::string clause = std::string("holds its angle ") + kNames[j] + " at " +
                                 shared::shortest_text(sc.fixed[j]) + ", yet " + kNames[j] + " is refined";
      if (item.empty()) {
        const std::string place = shared::parameter_place(m, i);
        item = "The crystal system of phase #" + std::to_string(p) + ", " + sc.name + " (" + sc.rule + "), " + clause +
               " (parameter " + std::to_string(i) + ", code 1" + (place.empty() ? "" : "; " + place) +
               "): a refined angle would give the cell a metric its crystal system does not allow; give it code 0";
      } else {
        item += ". It also " + clause + " (parameter " + std::to_string(i) + ", code 1): give it code 0";
      }
    }
    if (!item.empty()) message += (message.empty() ? "" : ". ") + item;
  }
  if (!message.empty()) shared::jobend(message);
}

}  // namespace control
