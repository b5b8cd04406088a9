#include "refine/restraints.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <string>

#include "crystal/metric.hpp"
#include "crystal/sites.hpp"
#include "refine/model.hpp"
#include "shared/constraints.hpp"
#include "shared/controls.hpp"
#include "shared/files.hpp"
#include "shared/fortio/format.hpp"
#include "shared/fortio/read.hpp"
#include "shared/insread.hpp"
#include "shared/jobend.hpp"
#include "shared/model.hpp"
#include "shared/params.hpp"
#include "shared/fortio/text.hpp"
#include "shared/units.hpp"
#include "shared/vec1.hpp"

namespace refine {

namespace {

using shared::ix;

constexpr int kMaxOperations = 1000;     // symmetry lines of one listing
constexpr std::size_t kListingWidth = 136;

// Translation index q of a symmetry code -> lattice translation.
constexpr std::array<std::array<int, 3>, kMaxTranslationIndex + 1> kTranslations = {{
    {0, 0, 0},    {-1, 0, 0},   {-1, 1, 0},   {-1, 0, 1},   {-1, 1, 1},   {0, -1, 0},   {1, -1, 0},
    {0, -1, 1},   {1, -1, 1},   {-1, -1, 0},  {-1, -1, 1},  {0, 0, -1},   {1, 0, -1},   {0, 1, -1},
    {1, 1, -1},   {-1, 0, -1},  {-1, 1, -1},  {0, -1, -1},  {1, -1, -1},  {-1, -1, -1}, {1, 0, 0},
    {0, 1, 0},    {1, 1, 0},    {0, 0, 1},    {1, 0, 1},    {0, 1, 1},    {1, 1, 1},    {-2, 0, 0},
    {2, 0, 0},    {0, -2, 0},   {0, 2, 0},    {0, 0, -2},   {0, 0, 2},    {-2, -2, 0},  {-2, -1, 0},
    {-2, 1, 0},   {-2, 2, 0},   {-2, 0, -2},  {-2, 0, -1},  {-2, 0, 1},   {-2, 0, 2},   {-1, -2, 0},
    {-1, 2, 0},   {-1, 0, -2},  {-1, 0, 2},   {0, -2, -2},  {0, -2, -1},  {0, -2, 1},   {0, -2, 2},
    {0, -1, -2},  {0, -1, 2},   {0, 1, -2},   {0, 1, 2},    {0, 2, -2},   {0, 2, -1},   {0, 2, 1},
    {0, 2, 2},    {1, -2, 0},   {1, 2, 0},    {1, 0, -2},   {1, 0, 2},    {2, -2, 0},   {2, -1, 0},
    {2, 1, 0},    {2, 2, 0},    {2, 0, -2},   {2, 0, -1},   {2, 0, 1},    {2, 0, 2},    {-2, -2, -2},
    {-2, -2, -1}, {-2, -2, 1},  {-2, -2, 2},  {-2, -1, -2}, {-2, -1, -1}, {-2, -1, 1},  {-2, -1, 2},
    {-2, 1, -2},  {-2, 1, -1},  {-2, 1, 1},   {-2, 1, 2},   {-2, 2, -2},  {-2, 2, -1},  {-2, 2, 1},
    {-2, 2, 2},   {-1, -2, -2}, {-1, -2, -1}, {-1, -2, 1},  {-1, -2, 2},  {-1, -1, -2}, {-1, -1, 2},
    {-1, 1, -2},  {-1, 1, 2},   {-1, 2, -2},  {-1, 2, -1},  {-1, 2, 1},   {-1, 2, 2},   {1, -2, -2},
    {1, -2, -1},  {1, -2, 1},   {1, -2, 2},   {1, -1, -2},  {1, -1, 2},   {1, 1, -2},   {1, 1, 2},
    {1, 2, -2},   {1, 2, -1},   {1, 2, 1},    {1, 2, 2},    {2, -2, -2},  {2, -2, -1},  {2, -2, 1},
    {2, -2, 2},   {2, -1, -2},  {2, -1, -1},  {2, -1, 1},   {2, -1, 2},   {2, 1, -2},   {2, 1, -1},
    {2, 1, 1},    {2, 1, 2},    {2, 2, -2},   {2, 2, -1},   {2, 2, 1},    {2, 2, 2},
}};

// The listing read line by line, each line as 136 characters; messages name it and the
// number of the line last read.
class Listing {
 public:
  Listing(const std::vector<std::string>& lines, std::string_view name) : lines_(lines), name_(name) {}

  bool read(std::string& line) {
    if (next_ >= lines_.size()) return false;
    line = shared::padded(lines_[next_++], kListingWidth);
    return true;
  }
  // Reads until a line begins with `heading`; false at the end of the file.
  bool find(std::string_view heading, std::string& line) {
    while (read(line))
      if (line.compare(0, heading.size(), heading) == 0) return true;
    return false;
  }
  std::size_t lines_read() const { return next_; }

  [[noreturn]] void fail(const std::string& what, const std::string& line) const {
    shared::jobend(what + " in line " + std::to_string(next_) + " of the distance/angle listing: " +
                   std::string(shared::trimmed(line)));
  }
  [[noreturn]] void fail_file(const std::string& what) const {
    shared::jobend(what + " in the distance/angle listing " + std::string(name_));
  }

 private:
  const std::vector<std::string>& lines_;
  std::string_view name_;
  std::size_t next_ = 0;
};

constexpr const char* kPhaseHeading = " ATOMIC PARAMETERS FOR PHASE #";
constexpr const char* kSymmetryHeading = " SYMMETRY INFORMATION";
constexpr const char* kDistanceHeading = " INTERATOMIC DISTANCE IN ANGSTROMS";
constexpr const char* kAngleHeading = " BOND ANGLE IN DEGREES.";

// The phase number after "#": every digit of it, so that phases 10 to 16 can be named.
int phase_number(const std::string& line) {
  std::size_t i = std::string_view(kPhaseHeading).size();
  while (i < line.size() && line[i] == ' ') ++i;
  const std::size_t start = i;
  while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) != 0 && i - start < 6) ++i;
  if (i == start) return 0;
  return std::stoi(line.substr(start, i - start));
}

// The tables dstlist fills besides the restraint table.
struct ListingTables {
  std::vector<shared::SymOpMatrix> CONVFC;  // operation 0 the identity, then the symmetry lines
  int nsym = 0;
};

// One item line of a section of `natoms` atoms: the atoms of the first restraint whose
// item number it carries, each with its site and operator. Lines no restraint names are
// passed over; the numbers of a line a restraint names are all checked.
void atmnoc(Model& m, const ListingTables& T, const std::string& line, int natoms, const Listing& L) {
  auto& R = m.restraint_tables();
  const int ncons = m.controls().NCONS;
  int item = 0;
  if (!fortio::read_fmt(line, "(1X,I5)", item)) L.fail("Invalid item number", line);
  int l = 1;
  while (l <= ncons && R.NSCONS[ix(l)][1] != item) ++l;
  if (l > ncons) return;

  std::array<int, 3> site{};
  std::array<int, 3> code{};
  const bool sites_ok = natoms == 2
                            ? static_cast<bool>(fortio::read_fmt(line, "(12X,2(I2,9X))", site[0], site[1]))
                            : static_cast<bool>(fortio::read_fmt(line, "(12X,3(I2,9X))", site[0], site[1], site[2]));
  if (!sites_ok) L.fail("Invalid site number", line);
  const bool codes_ok =
      natoms == 2 ? static_cast<bool>(fortio::read_fmt(line, "(12X,2(3X,I5,3X))", code[0], code[1]))
                  : static_cast<bool>(fortio::read_fmt(line, "(12X,3(3X,I5,3X))", code[0], code[1], code[2]));
  if (!codes_ok) L.fail("Invalid symmetry code", line);

  const int nsite = m.sites().NSITE[ix(R.RSTPHS)];
  R.NSCONS[ix(l)][4] = 0;
  for (int k = 1; k <= natoms; ++k) {
    const int s = site[ix(k - 1)];
    const int c = code[ix(k - 1)];
    if (s < 1 || s > nsite)
      L.fail("Invalid site number " + std::to_string(s) + " (phase " + std::to_string(R.RSTPHS) + " has " +
                 std::to_string(nsite) + " sites)",
             line);
    if (c < 0) L.fail("Invalid symmetry code " + std::to_string(c), line);
    const int q = c / 1000;
    const int n = c - 1000 * q;
    if (q > kMaxTranslationIndex) L.fail("Invalid translation index " + std::to_string(q), line);
    if (n > T.nsym)
      L.fail("Invalid operation number " + std::to_string(n) + " (" + std::to_string(T.nsym) +
                 " symmetry lines were read)",
             line);
    R.NSCONS[ix(l)][ix(k + 1)] = s;
    shared::SymOpMatrix op = T.CONVFC[ix(n)];
    const std::array<int, 3>& shift = lattice_translation(q);
    for (std::size_t r = 0; r < 3; ++r) op[r][3] += shift[r];
    R.RSTOP[ix(l)][ix(k)] = op;
  }
}

// The item lines of one section, from its heading on: false when the file ended, which
// ends the listing normally.
bool read_section(Model& m, const ListingTables& T, Listing& L, std::string current, int natoms) {
  std::string skipped;
  while (!shared::is_blank(std::string_view(current).substr(0, kListingWidth))) {
    if (!L.read(current)) return false;
    if (natoms == 2 && current.compare(0, 2, " -") == 0) continue;
    atmnoc(m, T, current, natoms, L);
    if (!L.read(skipped)) return false;
  }
  return true;
}

// Parameter number of the x of every site of the restraint phase.
void set_rstpar(Model& m) {
  auto& R = m.restraint_tables();
  const int p = R.RSTPHS;
  const auto& S = m.sites();
  const int nsite = S.NSITE[ix(p)];
  R.RSTPAR.assign(ix(nsite) + 1, 0);
  if (nsite == 0) return;
  const auto& K = m.param_index();
  R.RSTPAR[1] = K.KPHBEG[ix(p)] + K.KSITE + 1;
  for (int s = 2; s <= nsite; ++s) R.RSTPAR[ix(s)] = R.RSTPAR[ix(s - 1)] + S.NPSITE[ix(p)][ix(s - 1)];
}

// The restraint's atoms at the positions their operators give to the coordinates that
// `coord(j)` returns for parameter j.
template <class Coord>
std::array<Frac, 3> atom_positions(const Model& m, int l, int natoms, const Coord& coord) {
  const auto& R = m.restraint_tables();
  std::array<Frac, 3> pos{};
  for (int k = 1; k <= natoms; ++k) {
    const int j = R.RSTPAR[ix(R.NSCONS[ix(l)][ix(k + 1)])];
    const Frac x = {coord(j), coord(j + 1), coord(j + 2)};
    const auto& op = R.RSTOP[ix(l)][ix(k)];
    for (std::size_t r = 0; r < 3; ++r)
      pos[ix(k - 1)][r] = op[r][0] * x[0] + op[r][1] * x[1] + op[r][2] * x[2] + op[r][3];
  }
  return pos;
}

std::string restraint_name(const Model& m, int l) {
  return "Restraint " + std::to_string(l) + " (item " + std::to_string(m.restraint_tables().NSCONS[ix(l)][1]) + ")";
}

template <class Coord>
double value_of(const Model& m, int l, const Coord& coord) {
  const auto& R = m.restraint_tables();
  const int p = R.RSTPHS;
  if (R.NSCONS[ix(l)][4] == 0) {
    const auto pos = atom_positions(m, l, 2, coord);
    return distan(m, pos[0], pos[1], p);
  }
  const auto pos = atom_positions(m, l, 3, coord);
  if (distan(m, pos[1], pos[0], p) == 0.0 || distan(m, pos[1], pos[2], p) == 0.0)
    shared::jobend(restraint_name(m, l) + ": two atoms of the bond angle are at the same position");
  return bangle(m, pos[0], pos[1], pos[2], p);
}

// t of restraint l at value v. Inside the band t is 0 whatever v is; outside it the
// excess is divided by sqrt(v), which a value of 0 (atoms that coincide, or an angle of
// 0) leaves undefined.
double term(const Model& m, int l, double v) {
  const auto& R = m.restraint_tables();
  const double excess = std::min(R.DEVDA[ix(l)] - std::abs(v - R.EXPCTD[ix(l)]), 0.0);
  if (excess == 0.0) return 0.0;
  if (!(v > 0.0)) shared::jobend(restraint_name(m, l) + " has the value 0, for which its penalty is undefined");
  return excess / std::sqrt(v);
}

}  // namespace

const std::array<int, 3>& lattice_translation(int q) { return kTranslations.at(ix(q)); }

void inpcon(Model& m) {
  auto& out = m.listing();
  auto& R = m.restraint_tables();
  fortio::write(out, "(//11X,A)", "Nonlinear constraints imposed on interatomic distances and/or bond angles");
  fortio::write(out, "(15X,A)", "I    NSCONS     EXPCTD    DEVDA");
  constexpr const char* kWhat = "the line \"}\" that ends the restraints";
  int l = 0;
  std::string line = shared::read_line(m, kWhat);
  while (!shared::is_block_end(line)) {
    if (++l > kMaxRestraints) shared::jobend("Too large number of nonlinear constraints");
    R.reserve_restraints(l);
    fortio::StringSource src({line});
    const auto r = fortio::read_list_from(src, R.NSCONS[ix(l)][1], R.EXPCTD[ix(l)], R.DEVDA[ix(l)]);
    if (r.status == fortio::ReadStatus::end_of_file)
      shared::jobend("Restraint line " + std::to_string(l) + " needs NSCONS, EXPCTD and DEVDA: " +
                     std::string(shared::trimmed(line)));
    if (!r) shared::jobend("Invalid value in restraint line " + std::to_string(l) + ": " + r.message);
    fortio::write(out, "(11X,I5,I10,F11.4,F9.4)", l, R.NSCONS[ix(l)][1], R.EXPCTD[ix(l)], R.DEVDA[ix(l)]);
    // DEVDA is the half-width of the band around EXPCTD that costs nothing.
    if (!(R.DEVDA[ix(l)] >= 0.0) || !std::isfinite(R.DEVDA[ix(l)]))
      shared::jobend("DEVDA = " + shared::shortest_text(R.DEVDA[ix(l)]) + " of restraint " + std::to_string(l) +
                     " is negative: it is the tolerated deviation from EXPCTD" + shared::last_line(m));
    line = shared::read_line(m, kWhat);
  }
  m.controls().NCONS = l;
  dstlist(m);
}

void dstlist(Model& m) {
  const std::string name = shared::openfile(m, 8);
  const fortio::RecordFile file = shared::open_text_input(m, 8);
  dstlist_lines(m, file.records(), name);
}

void dstlist_lines(Model& m, const std::vector<std::string>& lines, std::string_view name) {
  auto& R = m.restraint_tables();
  const int ncons = m.controls().NCONS;
  R.reserve_restraints(ncons);
  Listing L(lines, name);
  std::string line;

  if (!L.find(kPhaseHeading, line)) L.fail_file("No line \"ATOMIC PARAMETERS FOR PHASE #\"");
  R.RSTPHS = phase_number(line);
  const int nphase = m.controls().NPHASE;
  if (R.RSTPHS < 1 || R.RSTPHS > nphase)
    L.fail("Invalid phase number " + std::to_string(R.RSTPHS) + " (NPHASE = " + std::to_string(nphase) + ")", line);

  if (!L.find(kSymmetryHeading, line)) L.fail_file("No line \"SYMMETRY INFORMATION\"");
  if (!L.read(line) || !L.read(line)) L.fail_file("Unexpected end of file in the symmetry operations");

  ListingTables T;
  T.CONVFC.push_back({{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}});
  for (;;) {
    if (!L.read(line)) L.fail_file("Unexpected end of file in the symmetry operations");
    if (shared::is_blank(std::string_view(line).substr(0, 76))) break;
    if (++T.nsym > kMaxOperations) shared::jobend("Array CONVFC overflowed");
    T.CONVFC.push_back(shared::l2con(line));
  }

  // Without its distance heading a file is no distance/angle listing, wherever it ends.
  if (!L.find(kDistanceHeading, line)) L.fail_file("No line \"INTERATOMIC DISTANCE IN ANGSTROMS\"");
  if (read_section(m, T, L, line, 2)) {
    const std::size_t before = L.lines_read();
    if (L.find(kAngleHeading, line)) {
      read_section(m, T, L, line, 3);
    } else if (L.lines_read() > before) {
      // The end of the file right after the distance section ends the listing; other
      // lines without an angle heading are not a listing of this layout.
      L.fail_file("No line \"BOND ANGLE IN DEGREES.\"");
    }
  }

  // A restraint without atoms would address no site: the item is missing from the
  // listing, or an earlier restraint took it.
  for (int l = 1; l <= ncons; ++l) {
    if (R.NSCONS[ix(l)][2] != 0) continue;
    for (int e = 1; e < l; ++e)
      if (R.NSCONS[ix(e)][1] == R.NSCONS[ix(l)][1])
        shared::jobend(restraint_name(m, l) + " names the same item as restraint " + std::to_string(e));
    L.fail_file(restraint_name(m, l) + ": no item line of this number");
  }
  set_rstpar(m);
}

double distan(const Model& m, const Frac& a, const Frac& b, int p) {
  const double q = m.metric().GMET[ix(p)].quad(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
  // A positive definite metric gives q >= 0; rounding may not, for nearly equal points.
  return std::sqrt(std::max(q, 0.0));
}

double bangle(const Model& m, const Frac& a, const Frac& b, const Frac& c, int p) {
  const double dac = distan(m, a, c, p);
  const double dab = distan(m, b, a, p);
  const double dbc = distan(m, b, c, p);
  if (dab == 0.0 || dbc == 0.0) shared::jobend("A bond angle has two of its atoms at the same position");
  const double cosine = (dab * dab + dbc * dbc - dac * dac) / (2.0 * dab * dbc);
  return shared::deg(std::acos(std::clamp(cosine, -1.0, 1.0)));
}

double restraint_value(const Model& m, int l, const std::vector<double>& A) {
  return value_of(m, l, [&A](int j) { return A[ix(j)]; });
}

double rstone(const Model& m, int l, const std::vector<double>& A) { return term(m, l, restraint_value(m, l, A)); }

void rstrnt(const Model& m, std::vector<double>& NORMAT, std::vector<double>& RHS, const std::vector<double>& A,
            int NPAR) {
  const auto& R = m.restraint_tables();
  const auto& P = m.params();
  const auto& LC = m.linear_constraints();
  const double T = m.controls().T;
  const int ncons = m.controls().NCONS;

  for (int l = 1; l <= ncons; ++l) {
    const double t0 = rstone(m, l, A);
    if (t0 == 0.0) continue;

    // The coordinates that enter the restraint: the x, y, z of its atoms' sites. Every
    // other parameter leaves t unchanged, so its derivative is exactly 0.
    const int natoms = R.NSCONS[ix(l)][4] == 0 ? 2 : 3;
    std::vector<int> coords;
    for (int k = 1; k <= natoms; ++k) {
      const int j = R.RSTPAR[ix(R.NSCONS[ix(l)][ix(k + 1)])];
      for (int i = j; i <= j + 2; ++i) coords.push_back(i);
    }
    std::sort(coords.begin(), coords.end());
    coords.erase(std::unique(coords.begin(), coords.end()), coords.end());

    // dt/dA(i) by central differences with the step 0.002 |A(i)| (0.002 for 0); the
    // metric stays as it is, so the cell gets no derivative.
    std::vector<std::pair<int, double>> dparam;
    for (int i : coords) {
      if (i > NPAR || P.ID[ix(i)] == shared::kFixed) continue;
      const double a = A[ix(i)];
      const double h = a == 0.0 ? 0.002 : 0.002 * std::abs(a);
      const auto at = [&](double ai) { return [&A, i, ai](int j) { return j == i ? ai : A[ix(j)]; }; };
      const double tm = term(m, l, value_of(m, l, at(a - h)));
      const double tp = term(m, l, value_of(m, l, at(a + h)));
      dparam.emplace_back(i, (tp - tm) / (2.0 * h));
    }
    const auto deriv = [&dparam](int i) {
      for (const auto& [j, d] : dparam)
        if (j == i) return d;
      return 0.0;
    };

    // The refined parameters with a derivative: those among the coordinates, and the
    // terms of the constraints that compute a coordinate.
    std::vector<int> refined;
    for (const auto& [i, d] : dparam)
      if (P.ID[ix(i)] == shared::kRefined) refined.push_back(i);
    for (int c = 1; c <= P.NLCON; ++c) {
      if (LC.LCNTRM[ix(c)] <= 0 || deriv(LC.LCTGT[ix(c)]) == 0.0) continue;
      for (int t = 1; t <= LC.LCNTRM[ix(c)]; ++t)
        if (P.ID[ix(LC.LCPAR[ix(c)][ix(t)])] == shared::kRefined) refined.push_back(LC.LCPAR[ix(c)][ix(t)]);
    }
    std::sort(refined.begin(), refined.end());
    refined.erase(std::unique(refined.begin(), refined.end()), refined.end());

    // Chain rule through the linear constraints: dt/dv(i) = dt/dA(i) + sum of LCCOEF times
    // dt/dA of the constrained parameter, over the constraints in which i is a term.
    std::vector<double> g(refined.size(), 0.0);
    for (std::size_t n = 0; n < refined.size(); ++n) {
      const int i = refined[n];
      g[n] = deriv(i);
      for (int c = 1; c <= P.NLCON; ++c)
        for (int t = 1; t <= LC.LCNTRM[ix(c)]; ++t)
          if (LC.LCPAR[ix(c)][ix(t)] == i) g[n] += LC.LCCOEF[ix(c)][ix(t)] * deriv(LC.LCTGT[ix(c)]);
    }

    // Gauss-Newton form of T t**2: -T t grad t into the right-hand side, T grad t grad t'
    // into the upper triangle, packed by columns.
    for (std::size_t n = 0; n < refined.size(); ++n) {
      const int var = P.NVARNO[ix(refined[n])];
      RHS[ix(var)] -= T * t0 * g[n];
      for (std::size_t n2 = 0; n2 <= n; ++n2) {
        const int m2 = P.NVARNO[ix(refined[n2])];
        NORMAT[ix(var * (var - 1) / 2 + m2)] += T * g[n] * g[n2];
      }
    }
  }
}

}  // namespace refine
