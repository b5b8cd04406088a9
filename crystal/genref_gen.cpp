// The reflection generator of one phase: set-up from the space-group number, the
// reciprocal cell and index limits, the enumeration of one region of reciprocal
// space, and the storing step with multiplicities and companion reflections.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "crystal/genref.hpp"
#include "crystal/model.hpp"
#include "crystal/refcond.hpp"
#include "shared/controls.hpp"
#include "shared/fortio/format.hpp"
#include "shared/fortio/text.hpp"
#include "shared/jobend.hpp"
#include "shared/model.hpp"
#include "shared/phases.hpp"
#include "shared/radiation.hpp"
#include "shared/reflections.hpp"
#include "shared/units.hpp"

namespace crystal {

namespace {

// Space groups with an alternative setting; NSG = 230 + position.
constexpr std::array<int, 44> kAlternative = {3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,  15,  48,  50,
                                              59,  68,  70,  85,  86,  88,  125, 126, 129, 130, 133, 134, 137, 138, 141,
                                              142, 146, 148, 155, 160, 161, 166, 167, 201, 203, 222, 224, 227, 228};

// Group numbers arrive here after refset has applied the alternative setting, so 146 still means
// rhombohedral axes, while the same group on hexagonal axes arrives as 262 and is not matched.
bool rhombohedral_axes(int nsg) {
  return nsg == 146 || nsg == 148 || nsg == 155 || nsg == 160 || nsg == 161 || nsg == 166 || nsg == 167;
}

// Gives the code 1 to 7 that selects the region and the tests: triclinic, monoclinic,
// orthorhombic, tetragonal, rhombohedral axes, hexagonal axes, cubic. Numbers above 230 follow the
// order of kAlternative, so the upper ranges must change with that table: 146 is its 32nd entry,
// becomes 262 and gives 6 instead of 5.
int crystal_system(int nsg) {
  if (nsg <= 2) return 1;
  if (nsg <= 15) return 2;
  if (nsg <= 74) return 3;
  if (nsg <= 142) return 4;
  if (nsg <= 167) return rhombohedral_axes(nsg) ? 5 : 6;
  if (nsg <= 194) return 6;
  if (nsg <= 230) return 7;
  if (nsg <= 243) return 2;
  if (nsg <= 248) return 3;
  if (nsg <= 261) return 4;
  if (nsg <= 268) return 6;
  return 7;
}

// Finds the column of kAct that hklcls uses; 0 means no companions.
int companion_code(int nsg) {
  struct Row {
    int upper, icomp;
  };
  static constexpr Row kRows[] = {{74, 0},  {88, 1},  {142, 0}, {145, 2}, {146, 4}, {147, 2}, {148, 4}, {149, 5},
                                  {150, 3}, {151, 5}, {152, 3}, {153, 5}, {154, 3}, {155, 0}, {156, 3}, {157, 5},
                                  {158, 3}, {159, 5}, {161, 0}, {163, 5}, {165, 3}, {167, 0}, {176, 1}, {194, 0},
                                  {206, 4}, {248, 0}, {251, 1}, {261, 0}, {263, 2}, {268, 3}, {270, 4}, {274, 0}};
  // The first row whose upper bound reaches nsg decides, so the rows must stay in ascending order.
  // For 205 the bounds up to 194 are passed and {206, 4} gives 4.
  for (const auto& r : kRows)
    if (nsg <= r.upper) return r.icomp;
  return 0;
}

// Companion action by companion code (columns 1..5) and class (rows 1..14).
constexpr int kAct[15][6] = {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 0, 1, 1, 1, 0},
                             {0, 0, 0, 0, 0, 0}, {0, 0, 1, 1, 1, 0}, {0, 1, 1, 0, 1, 0}, {0, 1, 3, 1, 1, 2},
                             {0, 0, 1, 1, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 0, 2, 0, 0, 2}, {0, 0, 1, 1, 0, 0},
                             {0, 1, 3, 1, 0, 2}, {0, 1, 3, 1, 0, 2}, {0, 0, 2, 0, 0, 2}};

// Multiplicity by class (rows 1..14) and Laue column (1..14): 1 -1; 2 2/m (c); 3 mmm;
// 4 4/m; 5 4/mmm; 6 -3; 7 -3m; 8 6/m; 9 6/mmm; 10 m-3; 11 m-3m; 12 2/m (b); 13 -3 and
// 14 -3m on rhombohedral axes. Orbit sizes of the Laue groups (International Tables A,
// Table 10.1.2.2, with the Friedel mates).
constexpr int kMultab[15][15] = {
    {},
    {0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 6, 6, 2, 6, 6},
    {0, 2, 2, 2, 4, 4, 6, 6, 6, 6, 6, 6, 2, 6, 6},
    {0, 2, 4, 4, 8, 8, 6, 6, 12, 12, 12, 24, 4, 6, 12},
    {0, 2, 2, 2, 4, 4, 6, 6, 6, 6, 6, 6, 2, 6, 6},
    {0, 2, 4, 4, 8, 8, 6, 6, 12, 12, 12, 24, 2, 6, 12},
    {0, 2, 2, 4, 4, 8, 6, 12, 6, 12, 12, 24, 4, 6, 12},
    {0, 2, 4, 8, 8, 16, 6, 12, 12, 24, 24, 48, 4, 6, 12},
    {0, 2, 4, 4, 8, 8, 6, 6, 12, 12, 12, 12, 4, 6, 6},
    {0, 2, 2, 4, 4, 4, 6, 6, 6, 6, 12, 12, 4, 6, 6},
    {0, 2, 4, 8, 8, 8, 6, 12, 12, 12, 24, 24, 4, 6, 6},
    {0, 2, 4, 4, 8, 8, 6, 6, 12, 12, 12, 12, 2, 6, 6},
    {0, 2, 4, 8, 8, 16, 6, 12, 12, 24, 24, 24, 4, 6, 6},
    {0, 2, 4, 8, 8, 16, 6, 12, 12, 24, 24, 24, 4, 6, 6},
    {0, 2, 4, 8, 8, 8, 6, 12, 12, 12, 8, 8, 4, 2, 2}};

// The remainder of a negative multiple is also zero, so negative indices need no special care; m
// must not be zero.
bool divisible(int v, int m) { return v % m == 0; }

// Nothing is written between the report and the end of the job, so the report ends it.
[[noreturn]] void error(crystal::Model& m, int icode) {
  // Codes 1 and 2 have their own text and every other code takes the default one; refset passes 7
  // for a group missing from kAlternative. As this never returns, refset goes on only with a valid
  // group, conditions and setting.
  auto& g = m.generator();
  g.IGERR = 1;
  std::string lines;
  switch (icode) {
    case 1:
      lines = fortio::format("(//11X,A)", std::string("Illegal space group No."));
      break;
    case 2:
      lines = fortio::format("(//11X,A)", std::string("Illegal conditions"));
      break;
    default:
      lines = fortio::format("(//11X,A/11X,A)", std::string("There is no alternative setting for this space group."),
                             std::string("Job abandoned."));
      break;
  }
  shared::stop_after_lines(m.listing(), lines);
}

// The Laue group of phase p acting on indices: h R for every operation and its
// inverse (the row vector times the rotation, as eqvhkl forms it).
using Triple = std::array<int, 3>;
// Sums down the columns of IROT, not along its rows. With the rows (0,-1,0), (1,-1,0), (0,0,1) the
// triple (h,k,l) becomes (k,-h-k,l).
Triple transform(const shared::SymOp& op, const Triple& h) {
  Triple r{};
  for (std::size_t m = 0; m < 3; ++m) r[m] = h[0] * op.IROT[0][m] + h[1] * op.IROT[1][m] + h[2] * op.IROT[2][m];
  return r;
}

// The distinct members of the Laue orbit of h, and whether h is its representative:
// the member largest in the order (l, k, h), which lies in the enumerated half-space.
struct Orbit {
  int size = 0;
  bool representative = false;
};
// Applies the phase's own operations to h and adds the negative of each result, so the size counts
// Friedel mates even in a group without a centre. It serves both as the multiplicity in output and
// as the filter in hklgen.
Orbit laue_orbit(const crystal::Model& m, const Triple& h, int p) {
  const auto& ph = m.phases()[static_cast<std::size_t>(p)];
  // Room for h and its negative plus two triples per operation, which is the worst case of 2 * (NS
  // + 1) distinct members.
  std::array<Triple, 2 * (shared::kMaxOperations + 1)> members{};
  int n = 0;
  const auto key = [](const Triple& t) { return std::array<int, 3>{t[2], t[1], t[0]}; };
  bool rep = true;
  const auto add = [&](const Triple& t) {
    // The comparison is strict, so meeting h itself again does not disqualify it, and exactly one
    // member of an orbit passes. For the six members (±1,0,0), (0,±1,0), (0,0,±1) that is (0,0,1).
    if (key(t) > key(h)) rep = false;
    for (int i = 0; i < n; ++i)
      if (members[static_cast<std::size_t>(i)] == t) return;
    members[static_cast<std::size_t>(n++)] = t;
  };
  add(h);
  add({-h[0], -h[1], -h[2]});
  for (int i = 1; i <= ph.NS; ++i) {
    const Triple t = transform(ph.ops[static_cast<std::size_t>(i)], h);
    add(t);
    add({-t[0], -t[1], -t[2]});
  }
  return {n, rep};
}

// Appends one entry at KNEXT with the multiplicity in MULTG, which the caller must have set. NREFL
// is left alone until output has stored the whole list, and IBIJV is cleared later by
// enumerate_reflections.
void store(crystal::Model& m, int h, int k, int l) {
  auto& g = m.generator();
  auto& R = m.reflections();
  R.hold(g.KNEXT);
  const auto e = static_cast<std::size_t>(g.KNEXT);
  R.IH[e] = h;
  R.IK[e] = k;
  R.IL[e] = l;
  R.MULT[e] = g.MULTG;
  R.IPHASE[e] = g.KPHASE;
  ++g.KNEXT;
  // Tested after the increment, so KNEXT is a valid entry number whenever store is entered again.
  if (g.KNEXT > shared::kMaxReflections) refuse_values(m, table_full_message(m));
}

// The tests a triple meets before it is stored: obverse/reverse on hexagonal axes,
// the class conditions where companions are formed, the user conditions.
bool acceptable(const crystal::Model& m, int h, int k, int l) {
  const auto& g = m.generator();
  // condition_allows lets codes 14 and 15 through on hexagonal axes because a refused triple can
  // have an allowed companion. With code 14, (1,0,2) gives -1+0+2 = 1 and is dropped here, while
  // its companion (0,1,2) gives 3 and is stored.
  if (g.ICRSYS == 6 && g.KCOND[7] == 14 && !divisible(-h + k + l, 3)) return false;
  if (g.ICRSYS == 6 && g.KCOND[7] == 15 && !divisible(h - k + l, 3)) return false;
  // A companion is not equivalent to the triple it comes from, so it meets the class
  // conditions on its own indices (in Pa-3 (k,h,0) is absent for k odd, not for h odd).
  if (g.ICOMP != 0 && !passes_conditions(g.KCOND, h, k, l, g.ICRSYS)) return false;
  const auto& ph = m.phases()[static_cast<std::size_t>(g.KPHASE)];
  // User conditions are tested for the triple and for each companion separately, on the indices
  // that would be stored.
  if (ph.LSPSYM == 1 && tstcnd(h, k, l, ph.IRTYPE, ph.IREFCN, ph.NRCTRM, ph.NRCLIN) == 0) return false;
  return true;
}

void latcnd(crystal::Model& m, int h, int k, int l) {
  if (acceptable(m, h, k, l)) store(m, h, k, l);
}

// The enumerated wedge is that of the higher lattice symmetry, so a group of lower symmetry needs
// further triples that are not equivalent to the first. With companion code 2, (3,2,1) is of class
// 7 and takes action 3: four entries of multiplicity 6 stand for the 24 triples that 6/mmm would
// join.
void hklcls(crystal::Model& m, int h, int k, int l) {
  const auto& g = m.generator();
  if (g.ICOMP == 0) return;
  // With h and k both zero, exchanging them or changing their signs gives the same triple again,
  // which would be stored twice.
  if (h + k == 0 && g.ICOMP != 2) return;
  // The companions reuse MULTG of the triple they come from and are tried even if that triple
  // itself was refused.
  switch (kAct[hklclass(h, k, l)][g.ICOMP]) {
    case 1:
      latcnd(m, k, h, l);
      break;
    case 2:
      latcnd(m, -h, -k, l);
      break;
    case 3:
      latcnd(m, k, h, l);
      latcnd(m, -h, -k, l);
      latcnd(m, -k, -h, l);
      break;
    default:
      break;
  }
}

std::string listed(std::string_view text) { return shared::padded(text, 16); }

void list_conditions(const crystal::Model& m) {
  const auto& g = m.generator();
  auto& os = m.listing();
  const auto& ph = m.phases()[static_cast<std::size_t>(g.KPHASE)];
  fortio::write(os, "(//11X,A,A)", std::string("Symmetry conditions in "), ph.name_field());
  const auto cond = [](int n) { return listed(std::string(kConditionText[static_cast<std::size_t>(n)]) + ";"); };
  const auto cls = [](int c) {
    return listed(c == 7 ? std::string("All reflections;") : std::string(kReflectionClass[static_cast<std::size_t>(c)]) + ";");
  };
  // The index-order code is a choice among equivalent triples and not an absence, so it is listed
  // like no condition at all.
  if (g.KCOND[7] == 0 || g.KCOND[7] == kIndexOrderCondition) {
    fortio::write(os, "(13X,A)", std::string("No lattice absences"));
  } else {
    fortio::write(os, "(13X,A)", cond(g.KCOND[7]));
    // The '+' in the first column is Fortran carriage control: the class is printed on the line of
    // its condition.
    fortio::write(os, "('+',30X,A)", cls(7));
  }
  // Grouped by condition and not by class: the first class that has condition n prints it, and
  // later ones add only their own name below. Class 7 is left out as it has been listed above.
  for (int n = 1; n <= kConditionCodes; ++n) {
    bool printed = false;
    for (int c = 1; c <= shared::kReflectionClasses; ++c) {
      if (c == 7 || g.KCOND[static_cast<std::size_t>(c)] != n) continue;
      if (!printed) {
        fortio::write(os, "(13X,A)", cond(n));
        fortio::write(os, "('+',30X,A)", cls(c));
        printed = true;
      } else {
        fortio::write(os, "(31X,A)", cls(c));
      }
    }
  }
}

}  // namespace

// Nonzero l, k and h count 1, 2 and 4, which gives classes 1 to 7; equal nonzero indices then add
// an offset that leads to 8 to 13. For (2,2,1) that is 7 + 3 = 10, and for (0,2,2) 3 + 5 = 8. The
// comparison is signed, so (1,-1,0) stays in class 6. (0,0,0) would return 14.
int hklclass(int h, int k, int l) {
  if (h == k && k == l) return 14;
  int c = (l != 0 ? 1 : 0) + (k != 0 ? 2 : 0) + (h != 0 ? 4 : 0);
  if (h == k && h != 0) c += 3;
  if (h == l && h != 0) c += 6;
  if (k == l && k != 0) c += 5;
  return c;
}

// Tests one code on one triple without asking whether the triple belongs to the class the code was
// given for; passes_conditions makes that choice.
bool condition_allows(int code, int h, int k, int l, int icrsys) {
  switch (code) {
    case 0: return true;
    case 1: return divisible(h, 2);
    case 2: return divisible(k, 2);
    case 3: return divisible(l, 2);
    case 4: return divisible(k + l, 2);
    case 5: return divisible(h + l, 2);
    case 6: return divisible(h + k, 2);
    case 7: return divisible(h + k, 2) && divisible(k + l, 2);
    case 8: return divisible(k + l, 4);
    case 9: return divisible(h + l, 4);
    case 10: return divisible(h + k, 4);
    case 11: return divisible(2 * h + l, 2);
    case 12: return divisible(2 * h + l, 4);
    case 13: return divisible(h + k + l, 2);
    case 14: return icrsys == 6 || divisible(-h + k + l, 3);
    case 15: return icrsys == 6 || divisible(h - k + l, 3);
    case 16: return divisible(h, 4);
    case 17: return divisible(k, 4);
    case 18: return divisible(l, 3);
    case 19: return divisible(l, 4);
    case 20: return divisible(l, 6);
    case 21:
      // Keeps one of the triples that differ by the order of their indices; the last two terms
      // settle ties between equal magnitudes. Of (2,-1,1) and (-2,-1,1), which an exchange of k
      // and l with inversion joins, only the first passes, as k + l = 0 and h < 0 refuses the
      // second.
      return std::abs(h) >= std::abs(k) && std::abs(k) >= std::abs(l) && !(k + l == 0 && h < 0) &&
             !(h + k == 0 && k < 0);
    case 22: return divisible(2 * h + k, 2);
    case 23: return divisible(2 * h + k, 4);
    case 24: return divisible(h + 2 * k, 2);
    case 25: return divisible(h + 2 * k, 4);
    case 26: return divisible(h, 2) && divisible(k, 2);
    case 27: return divisible(k, 2) && divisible(l, 2);
    case 28: return divisible(h, 2) && divisible(l, 2);
    default: return true;
  }
}

bool passes_conditions(const std::array<int, 15>& kcond, int h, int k, int l, int icrsys) {
  // The positions follow the class numbers of hklclass, but here a triple may be in several
  // classes: (1,0,0) is in 4, 5, 6, 7 and 12, and a condition on any of these can refuse it.
  const bool member[15] = {false,  h == 0 && k == 0, h == 0 && l == 0, h == 0, k == 0 && l == 0, k == 0, l == 0, true,
                           h == 0 && k == l, h == k && l == 0, h == k, h == l && k == 0, k == l, h == l,
                           h == k && k == l};
  if (!condition_allows(kcond[7], h, k, l, icrsys)) return false;
  for (std::size_t c = 1; c <= 14; ++c)
    if (member[c] && !condition_allows(kcond[c], h, k, l, icrsys)) return false;
  return true;
}

int tstcnd(int h, int k, int l, int itype, const std::array<std::array<std::array<int, 5>, 4>, 8>& terms,
           const std::array<int, 8>& nterm, int nline) {
  // The conditions concern one zone only (0kl, h0l, hk0 or hhl for types 2 to 5); a triple outside
  // that zone is allowed untested.
  if ((itype == 2 && h != 0) || (itype == 3 && k != 0) || (itype == 4 && l != 0) || (itype == 5 && h != k)) return 1;
  // Lines are alternatives, while the terms within a line must all hold. A line without terms
  // allows everything, and no lines at all refuse every triple that gets this far.
  for (int j = 1; j <= nline; ++j) {
    bool all = true;
    for (int t = 1; t <= nterm[static_cast<std::size_t>(j)] && all; ++t) {
      const auto& a = terms[static_cast<std::size_t>(j)][static_cast<std::size_t>(t)];
      const int v = a[0] * h + a[1] * k + a[2] * l;
      // A nonzero a[3] is a modulus and a[4] the remainder; a zero a[3] asks for equality and
      // keeps the modulus from being zero. The term 1, 0, 1, 2, 0 means h + l = 2n, so (1,0,1)
      // passes with v = 2.
      all = a[3] != 0 ? divisible(v - a[4], a[3]) : v == a[4];
    }
    if (all) return 1;
  }
  return 0;
}

// Picks a row of kMultab by class and a column by Laue group. It counts the equivalents under the
// Laue group only, so the companions from hklcls are not included.
int ordhkl(int h, int k, int l, int nsg) {
  // Cubic Laue groups contain the sign changes, so magnitudes decide the class: (1,-1,0) must
  // count as hh0, class 9, and not as class 6.
  if ((nsg >= 195 && nsg <= 230) || (nsg >= 269 && nsg <= 274)) {
    h = std::abs(h);
    k = std::abs(k);
    l = std::abs(l);
  }
  int c = hklclass(h, k, l);
  // Directions such as (h,-h,l) are special in -3m but no class of hklclass describes them; column
  // 6 gives them the smaller count.
  const auto test_a = [&] { return h + k == 0 || (l == 0 && (h + 2 * k == 0 || 2 * h + k == 0)) ? 6 : 7; };
  int j = 0;
  switch (nsg) {
    case 146: case 148: j = 13; break;
    case 150: case 152: case 154: case 156: case 158: case 164: case 165: j = test_a(); break;
    case 149: case 151: case 153: case 157: case 159: case 162: case 163:
      // Column 7 is laid out for the other orientation of the mirrors, so the h0l and hhl kinds of
      // class change places. (1,0,1) in 162 goes from class 11 to 10 and counts 12; in 164 it
      // stays in 11 and counts 6.
      if (c == 3 || c == 5 || c == 8 || c == 11) c = 10;
      else if (c == 10 || c == 14) c = 5;
      j = test_a();
      break;
    case 155: case 160: case 161: case 166: case 167:
      // On rhombohedral axes (1,-1,0) has only 6 equivalents where its class in column 14 would
      // give 12, so column 13 is taken.
      j = (h == 0 || k == 0 || l == 0) && h + k + l == 0 ? 13 : 14;
      break;
    default:
      // The first range that fits decides. The trigonal groups with -3m symmetry have been taken
      // by the cases above, so what remains up to 176 is -3 and 6/m.
      if (nsg <= 2) j = 1;
      else if (nsg <= 15) j = 2;
      else if (nsg <= 74) j = 3;
      else if (nsg <= 88) j = 4;
      else if (nsg <= 142) j = 5;
      else if (nsg <= 147) j = 6;
      else if (nsg <= 176) j = 8;
      else if (nsg <= 194) j = h + k == 0 || h + 2 * k == 0 || 2 * h + k == 0 ? 8 : 9;
      else if (nsg <= 206) j = 10;
      else if (nsg <= 230) j = 11;
      else if (nsg <= 243) j = 12;
      else if (nsg <= 248) j = 3;
      else if (nsg <= 251) j = 4;
      else if (nsg <= 261) j = 5;
      else if (nsg <= 263) j = 6;
      else if (nsg <= 268) j = test_a();
      else if (nsg <= 270) j = 10;
      else j = 11;
      break;
  }
  return kMultab[c][j];
}

void output(crystal::Model& m, int iop) {
  auto& g = m.generator();
  auto& R = m.reflections();
  // Set again on every call from NREFL, which stays at the end of the previous phase until the
  // storing call has finished.
  g.KNEXT = R.NREFL + 1;
  if (g.KNEXT > shared::kMaxReflections) refuse_values(m, table_full_message(m));
  if (iop == 2) {
    if (m.controls().NPRINT == 2 && !g.fit_check) list_conditions(m);
    return;
  }
  if (iop != 5) return;
  // Every candidate may be stored, and later doubled by its Bijvoet mate and by its
  // K-alpha2 entry: room for all of them at once, so the table is not moved as it grows.
  const auto& ph = m.phases()[static_cast<std::size_t>(g.KPHASE)];
  const long copies =
      (ph.LPAIR == 1 && m.controls().NMODE <= 3 ? 2 : 1) * (m.radiation().R12 > 0.0 ? 2 : 1);
  // Calculated in long and cut to the table limit before it is narrowed to int.
  R.reserve(static_cast<int>(std::min<long>(copies * (R.NREFL + static_cast<long>(g.NGEN)), shared::kMaxReflections)));
  for (int i = 1; i <= g.NGEN; ++i) {
    const auto j = static_cast<std::size_t>(g.IGORD[static_cast<std::size_t>(i)]);
    const int h = g.IHG[j], k = g.IKG[j], l = g.ILG[j];
    // MULTG is set before the triple is tested because hklcls may store companions of a refused
    // triple with it. On the orbit path the companions are skipped, as each orbit has its own
    // representative in the list.
    g.MULTG = g.by_orbits ? laue_orbit(m, {h, k, l}, g.KPHASE).size : ordhkl(h, k, l, g.NSG);
    if (acceptable(m, h, k, l)) store(m, h, k, l);
    if (!g.by_orbits) hklcls(m, h, k, l);
  }
  R.NREFL = g.KNEXT - 1;
}

// Needs the final NSG and by_orbits from refset. Regions are 1 a half-space, 2 a quarter with h of
// both signs, 3 an octant, 4 the wedge h >= k >= 0 with l >= 0, and 5 the cubic wedge h >= k >= l
// >= 0.
void setcnd(crystal::Model& m) {
  auto& g = m.generator();
  g.ICRSYS = crystal_system(g.NSG);
  g.IREGN = (g.ICRSYS == 1 || g.ICRSYS == 5) ? 1 : g.ICRSYS == 2 ? 2 : g.ICRSYS == 3 ? 3 : g.ICRSYS == 7 ? 5 : 4;
  output(m, 2);
  g.ICOMP = companion_code(g.NSG);
  if (g.ICOMP != 0) output(m, 4);
  // This comes last to override the values from the tables: an orbit's representative may lie
  // anywhere in the half-space, and a narrower region would lose it. ICRSYS keeps its value for
  // the condition tests.
  if (g.by_orbits) {
    g.IREGN = 1;
    g.ICOMP = 0;
  }
}

std::array<int, 3> index_bounds(const std::array<double, 3>& edges, double dmin) {
  std::array<int, 3> bounds{};
  for (std::size_t i = 0; i < 3; ++i) {
    const double q = edges[i] / dmin;
    // The range test comes before the conversion because converting an infinite, undefined or
    // oversized double to int is undefined behaviour. An edge of 10 with dmin 0.8 gives 12.5 and
    // so 12; a zero dmin gives the cap.
    bounds[i] = static_cast<int>(q >= 0.0 && q < kMaxIndexBound ? q : kMaxIndexBound);
  }
  return bounds;
}

void reccel(crystal::Model& m) {
  auto& g = m.generator();
  auto& c = g.CELPAR;
  // Converts CELPAR in place, so it must hold fresh degrees on entry; enumerate_reflections fills
  // it again for every phase.
  for (std::size_t i = 3; i < 6; ++i) c[i] *= shared::kDegToRad;
  const double a = c[0], b = c[1], cc = c[2], al = c[3], be = c[4], ga = c[5];
  const double s = (al + be + ga) * 0.5;
  const double prod = std::sin(s) * std::sin(s - al) * std::sin(s - be) * std::sin(s - ga);
  // The cell volume is 2abc times the root of prod. Three right angles give prod = 0.25 and the
  // volume abc; three angles of 130 degrees give s = 195 degrees and a negative prod, so no cell.
  // Written as negations, the tests also refuse undefined values.
  if (!(prod > 0.0) || !(a > 0.0) || !(b > 0.0) || !(cc > 0.0)) {
    refuse_values(m, "The cell constants of phase " + std::to_string(g.KPHASE) + " do not form a cell");
  }
  const double f = 1.0 / (2.0 * a * b * cc * std::sqrt(prod));
  auto& r = g.RCPAR;
  r[0] = b * cc * std::sin(al) * f;
  r[1] = a * cc * std::sin(be) * f;
  r[2] = a * b * std::sin(ga) * f;
  r[3] = (std::cos(be) * std::cos(ga) - std::cos(al)) / (std::sin(be) * std::sin(ga));
  r[4] = (std::cos(ga) * std::cos(al) - std::cos(be)) / (std::sin(al) * std::sin(ga));
  r[5] = (std::cos(al) * std::cos(be) - std::cos(ga)) / (std::sin(al) * std::sin(be));
  // Angles within about 0.06 degrees of a right angle count as right in the enumeration, so
  // rounding in the metric leaves no small cross terms.
  for (std::size_t i = 3; i < 6; ++i)
    if (std::abs(r[i]) < 0.001) r[i] = 0.0;
  const auto& ctl = m.controls();
  const double smax = std::sin(shared::kDegToRad * 0.5 * ctl.TTGMAX);
  const double smin = std::sin(shared::kDegToRad * 0.5 * ctl.TTGMIN);
  g.DMIN = g.WLGEN / (2.0 * smax);
  // A window starting at zero has no upper limit of d. For the lower limit, a wavelength of 1.54
  // and a top of 60 degrees give 1.54 / (2 * 0.5) = 1.54.
  g.DMAX = smin > 0.0 ? g.WLGEN / (2.0 * smin) : std::numeric_limits<double>::infinity();
  output(m, 3);
  // A top of zero makes DMIN infinite and is refused here, before its reciprocal is used.
  if (!(g.DMIN > 0.0) || !std::isfinite(g.DMIN)) {
    refuse_values(m, "Invalid 2-theta window for the reflection generation of phase " + std::to_string(g.KPHASE));
  }
  const double q = 1.0 / g.DMIN;
  // Must precede index_bounds, which would cut such a bound to the limit without any report.
  if (!(a * q < kMaxIndexBound && b * q < kMaxIndexBound && cc * q < kMaxIndexBound)) {
    refuse_values(m, "The index bounds of phase " + std::to_string(g.KPHASE) +
                    " pass 10000000 for its cell and the 2-theta window");
  }
  const auto bounds = index_bounds({a, b, cc}, g.DMIN);
  g.IHMAX = bounds[0];
  g.IKMAX = bounds[1];
  g.ILMAX = bounds[2];
  // The first row starts at (1,0,0), which leaves out (0,0,0) and, on that row, the negative h
  // that are only Friedel mates.
  g.IHC = 1;
  g.IKC = 0;
  g.ILC = 0;
  if (g.IREGN >= 3) {
    g.IHMIN = 0;
    g.IKMIN = 0;
  } else if (g.IREGN == 2) {
    g.IHMIN = -g.IHMAX;
    g.IKMIN = 0;
  } else {
    g.IHMIN = -g.IHMAX;
    g.IKMIN = -g.IKMAX;
  }
}

// Walks layers of l, rows of k and h within a row. In each row 1/d squared is a quadratic in h,
// and its roots at DMIN bound the row; a negative D means the row misses the sphere. The position
// is kept in IHC, IKC and ILC, which reccel must have set.
void hklgen(crystal::Model& m) {
  auto& g = m.generator();
  // The work lists grow with the reflections generated (doubling, up to the capacity
  // checked below), so a small phase does not clear room for the whole job's limit.
  const auto room = [&g](std::size_t j) {
    if (g.IHG.size() > j) return;
    // One more than the capacity because element 0 is unused; the test of NGTOT + j below keeps j
    // within it.
    const auto n = std::min(std::max(j + 1, 2 * g.IHG.size()), static_cast<std::size_t>(kGeneratorCapacity + 1));
    for (auto* v : {&g.IHG, &g.IKG, &g.ILG, &g.IGORD}) v->resize(std::max(n, j + 1), 0);
    g.DGEN.resize(std::max(n, j + 1), 0.0);
  };
  const double as = g.RCPAR[0], bs = g.RCPAR[1], cs = g.RCPAR[2];
  const double ca = g.RCPAR[3], cb = g.RCPAR[4], cg = g.RCPAR[5];
  const double rr = 1.0 / g.DMIN;
  int j = 1;
  bool first = true;
  for (;;) {  // layers l
    for (;;) {  // rows k
      const int k = g.IKC, l = g.ILC;
      const double B = 2.0 * as * (k * bs * cg + l * cs * cb);
      const double C = (k * bs) * (k * bs) + (l * cs) * (l * cs) + 2.0 * k * l * bs * cs * ca - rr * rr;
      const double D = B * B - 4.0 * as * as * C;
      if (D >= 0.0) {
        // The whole h inside the roots (floor and ceiling: a root that is itself a
        // whole number belongs to the row).
        const int hu = static_cast<int>(std::floor((std::sqrt(D) - B) / (2.0 * as * as)));
        const int hl = static_cast<int>(std::ceil(-(B + std::sqrt(D)) / (2.0 * as * as)));
        // The wedges of regions 4 and 5 end a layer at the first row that starts beyond
        // its upper bound; in regions 1 to 3 a row may be empty with later rows full.
        if (!first && g.IREGN >= 4 && g.IHC > hu) break;
        first = false;
        // Oblique cells shift the row, so its start comes from the lower root. The row k = l = 0
        // keeps its start at 1.
        if (g.IREGN <= 2 && !(k == 0 && l == 0)) g.IHC = hl;
        int h = g.IHC;
        // The first h is tried even when it lies beyond hu; the test of d then drops it.
        for (; h == g.IHC || h <= hu; ++h) {
          if (g.ICRSYS == 2 && !g.by_orbits) {
            // The twofold axis joins h and -h where k = 0 for unique axis c, and where l = 0 for
            // unique axis b (numbers above 230); without this such reflections would be listed
            // twice.
            if (g.NSG <= 230 ? (k == 0 && h < 0) : (l == 0 && h < 0)) continue;
          }
          if (g.by_orbits) {
            std::array<int, 15> kc = g.KCOND;
            // The index order and the representative are rival choices from one orbit, and
            // together could drop it whole: (0,0,1) represents the orbit of (1,0,0) but fails |k|
            // >= |l|.
            if (kc[7] == kIndexOrderCondition) kc[7] = 0;
            if (!passes_conditions(kc, h, k, l, g.ICRSYS)) continue;
          } else if (g.ICOMP == 0 && !passes_conditions(g.KCOND, h, k, l, g.ICRSYS)) {
            continue;
          } else if (g.ICOMP != 0 && !condition_allows(g.KCOND[7], h, k, l, g.ICRSYS)) {
            // With companions the class conditions are applied when storing (each
            // companion on its own indices); the lattice condition holds for both.
            continue;
          }
          const double ha = h * as, kb = k * bs, lc = l * cs;
          const double q = ha * ha + kb * kb + lc * lc + 2.0 * ha * kb * cg + 2.0 * kb * lc * ca + 2.0 * ha * lc * cb;
          const double d = q > 0.0 ? 1.0 / std::sqrt(q) : std::numeric_limits<double>::infinity();
          if (d > g.DMAX || d < g.DMIN) continue;
          if (g.by_orbits && !laue_orbit(m, {h, k, l}, g.KPHASE).representative) continue;
          // NGTOT holds the count of the earlier phases, so the capacity is shared by the whole
          // job.
          if (g.NGTOT + j > kGeneratorCapacity)
            refuse_values(m, limit_message(m, "The value of NGEN (NB) is too small" + cell_place(m, g.KPHASE),
                                           "at most 20000 reflections are generated over all phases"));
          const auto uj = static_cast<std::size_t>(j);
          room(uj);
          g.IHG[uj] = h;
          g.IKG[uj] = k;
          g.ILG[uj] = l;
          g.DGEN[uj] = d;
          ++j;
        }
        g.IHC = h;
      }
      ++g.IKC;
      if (g.IKC > g.IKMAX) break;
      // In the wedges a row starts at h = k, as smaller h repeat triples of earlier rows under
      // another name or as companions.
      g.IHC = g.IREGN >= 4 ? g.IKC : g.IHMIN;
    }
    ++g.ILC;
    if (g.ILC > g.ILMAX) break;
    if (g.IREGN == 5) {
      // The cubic wedge starts each layer on the diagonal: layer 2 begins with (2,2,2), then
      // (3,2,2).
      g.IKC = g.ILC;
      g.IHC = g.ILC;
    } else {
      g.IKC = g.IKMIN;
      g.IHC = g.IREGN == 4 ? g.IKC : g.IHMIN;
    }
  }
  g.NGEN = j - 1;
  g.NGTOT += g.NGEN;
}

void refset(crystal::Model& m) {
  auto& g = m.generator();
  g.IGERR = 0;
  const auto& ph = m.phases()[static_cast<std::size_t>(g.KPHASE)];
  g.by_orbits = false;
  if (g.NSG < 1 || g.NSG > 274) {
    g.KCOND.fill(0);
    error(m, 1);
  } else {
    // Only elements 1 to 14 are copied and checked; element 0 stands for no class.
    for (std::size_t c = 1; c <= 14; ++c) g.KCOND[c] = ph.ICOND[c];
    const bool bad = std::any_of(g.KCOND.begin() + 1, g.KCOND.end(), [](int v) { return v < 0 || v > kConditionCodes; });
    if (bad) {
      error(m, 2);
    } else {
      g.WLGEN = m.radiation().WLEN1;
      output(m, 1);
      if (g.ISETNG == 2) {
        const auto* it = std::find(kAlternative.begin(), kAlternative.end(), g.NSG);
        if (it != kAlternative.end()) {
          // The position in kAlternative counts from 1: group 3 becomes 231 and 146 becomes 262.
          // From here on NSG no longer holds the number the phase was given.
          g.NSG = 230 + static_cast<int>(it - kAlternative.begin()) + 1;
        } else {
          error(m, 7);
        }
      }
    }
  }
  // Monoclinic with unique axis a and -3 on rhombohedral axes: the region and
  // companion tables hold no entries for them.
  g.by_orbits = ph.LAUEG == 2 || ph.LAUEG == 8;
  // The order is fixed: setcnd chooses the region, reccel derives the index limits from it, hklgen
  // fills the lists within them, and the last call of output stores them. IGORD is the identity,
  // so entries are stored in the order found.
  setcnd(m);
  reccel(m);
  hklgen(m);
  for (int i = 1; i <= g.NGEN; ++i) g.IGORD[static_cast<std::size_t>(i)] = i;
  output(m, 5);
}

// Fills row k of the tables of equivalent indices and phase shifts; per_entry_pass calls it only
// for entries without a K-alpha1 partner to copy from.
void eqvhkl(crystal::Model& m, int k) {
  auto& R = m.reflections();
  const auto e = static_cast<std::size_t>(k);
  const auto& ph = m.phases()[static_cast<std::size_t>(R.IPHASE[e])];
  const Triple h{R.IH[e], R.IK[e], R.IL[e]};
  if (ph.NS > R.operations()) R.set_operations(ph.NS);  // a phase the generator has not seen
  for (int i = 1; i <= ph.NS; ++i) {
    const auto ui = static_cast<std::size_t>(i);
    const auto& op = ph.ops[ui];
    const Triple t = transform(op, h);
    R.IHEQ[e][ui] = t[0];
    R.IKEQ[e][ui] = t[1];
    R.ILEQ[e][ui] = t[2];
    // The shift uses the original indices, not the transformed ones, and is not reduced to one
    // period: (1,1,2) with the translation (1/2,0,1/2) gives 1.5.
    R.PHSHFT[e][ui] = h[0] * op.TRANS[0] + h[1] * op.TRANS[1] + h[2] * op.TRANS[2];
  }
}

}  // namespace crystal
