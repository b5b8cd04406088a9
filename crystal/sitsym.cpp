#include "crystal/sitsym.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>

#include "shared/controls.hpp"
#include "crystal/model.hpp"
#include "shared/aplcon.hpp"
#include "shared/constraints.hpp"
#include "shared/fortio/text.hpp"
#include "shared/insread.hpp"
#include "shared/jobend.hpp"
#include "shared/params.hpp"
#include "shared/phases.hpp"
#include "shared/vec1.hpp"

namespace crystal {

namespace {

using shared::ix;

constexpr double kLow = -0.49999;
constexpr double kHigh = 0.50001;
constexpr double kSame = 0.001;     // positions closer than this in every component coincide
constexpr double kHalf = 0.0001;    // a component this close to 1/2 is its own inverse

bool coincide(const Position& P, const Position& Q) {
  for (std::size_t j = 0; j < 3; ++j)
    if (!(-kSame + std::abs(P[j] - Q[j]) < 0.0)) return false;
  return true;
}

// Whether Q is -P modulo a lattice translation, component by component.
bool inverse(const Position& P, const Position& Q) {
  for (std::size_t j = 0; j < 3; ++j) {
    const bool opposite = std::abs(P[j] + Q[j]) < kSame;
    const bool both_half = std::abs(P[j] - 0.5) < kHalf && std::abs(Q[j] - 0.5) < kHalf;
    if (!opposite && !both_half) return false;
  }
  return true;
}

Position negated(const Position& P) { return {-P[0], -P[1], -P[2]}; }

bool has_centring_test(int LC) { return LC != 0 && LC != 21; }

// Centring translations of the class-hkl condition code, in the order they are tried.
std::vector<Position> centring_translations(int LC) {
  constexpr double h = 0.5, t = 1.0 / 3.0, q = 2.0 / 3.0;
  switch (LC) {
    case 4:
      return {{0, h, h}};
    case 5:
      return {{h, 0, h}};
    case 6:
      return {{h, h, 0}};
    case 7:
      return {{0, h, h}, {h, 0, h}, {h, h, 0}};
    case 13:
      return {{h, h, h}};
    case 14:
      return {{q, t, t}, {t, q, q}};
    case 15:
      return {{t, q, t}, {q, t, q}};
    default:
      return {};
  }
}

// The parameter number of the occupation factor of site s of phase p; x, y, z follow.
int site_start(const crystal::Model& m, int p, int s) {
  const auto& S = m.sites();
  int k = m.param_index().KPHBEG[ix(p)] + m.param_index().KSITE;
  for (int s2 = 1; s2 < s; ++s2) k += S.NPSITE[ix(p)][ix(s2)];
  return k;
}

// Whether the two positions are one modulo a lattice translation, by the tolerance of
// `coincide`.
bool same_modulo_cell(const Position& P, const Position& Q) {
  for (std::size_t j = 0; j < 3; ++j) {
    const double d = P[j] - Q[j];
    if (!(std::abs(d - std::round(d)) < kSame)) return false;
  }
  return true;
}

using Rotation = std::array<std::array<int, 3>, 3>;

// The image of the position x under the operation: IROT x + TRANS.
Position image_of(const shared::SymOp& op, const Position& x) {
  Position v{};
  for (std::size_t j = 0; j < 3; ++j) {
    v[j] = op.TRANS[j];
    for (std::size_t n = 0; n < 3; ++n) v[j] += op.IROT[j][n] * x[n];
  }
  return v;
}

// The rotations of the operations that carry the site at x onto itself, each once: the
// site's point group. Every operation of the phase is a stored one, times a centring
// translation and, for NCENTR = 1, the inversion.
std::vector<Rotation> site_group(const shared::Phase& ph, const Position& x) {
  std::vector<Position> shifts = {{0.0, 0.0, 0.0}};
  if (has_centring_test(ph.ICOND[7]))
    for (const Position& t : centring_translations(ph.ICOND[7])) shifts.push_back(t);
  std::vector<Rotation> group;
  for (int i = 1; i <= ph.NS; ++i) {
    const auto& op = ph.ops[ix(i)];
    for (const int sign : {1, -1}) {
      if (sign == -1 && ph.NCENTR != 1) continue;
      Position image = image_of(op, x);
      for (double& v : image) v *= sign;
      bool own = false;
      for (const Position& t : shifts)
        own = own || same_modulo_cell({image[0] + t[0], image[1] + t[1], image[2] + t[2]}, x);
      if (!own) continue;
      Rotation r{};
      for (std::size_t j = 0; j < 3; ++j)
        for (std::size_t n = 0; n < 3; ++n) r[j][n] = sign * op.IROT[j][n];
      if (std::find(group.begin(), group.end(), r) == group.end()) group.push_back(r);
    }
  }
  return group;
}

// The betas in the order beta11, beta22, beta33, beta12, beta13, beta23: their index
// pairs.
constexpr std::array<std::array<std::size_t, 2>, 6> kBetaPairs = {{{0, 0}, {1, 1}, {2, 2}, {0, 1}, {0, 2}, {1, 2}}};

// The action of R on the six betas: beta'_ij = sum over k, l of R_ik R_jl beta_kl, the
// off-diagonal beta_kl standing for beta_lk too.
std::array<std::array<double, 6>, 6> beta_action(const Rotation& r) {
  std::array<std::array<double, 6>, 6> a{};
  for (std::size_t u = 0; u < 6; ++u) {
    const auto [i, j] = kBetaPairs[u];
    for (std::size_t v = 0; v < 6; ++v) {
      const auto [k, l] = kBetaPairs[v];
      a[u][v] = r[i][k] * r[j][l] + (k == l ? 0 : r[i][l] * r[j][k]);
    }
  }
  return a;
}

// A coefficient of a tie, a fraction of small denominator in exact arithmetic: taken
// as that fraction where it lies within rounding of one.
double nearest_small_fraction(double c) {
  const double q = std::round(c * 48.0) / 48.0;
  return std::abs(c - q) < 1.0e-9 ? q : c;
}

// What the projection P (its columns span the allowed shifts) makes of each value: the
// reduced row echelon form of the span, whose pivots (the free values) come first.
template <std::size_t N>
std::array<SiteTie, N> ties_of(const std::array<std::array<double, N>, N>& P) {
  // Rows: the columns of P.
  std::array<std::array<double, N>, N> rows{};
  for (std::size_t i = 0; i < N; ++i)
    for (std::size_t j = 0; j < N; ++j) rows[i][j] = P[j][i];
  std::vector<std::size_t> pivots;
  std::size_t r = 0;
  for (std::size_t c = 0; c < N && r < N; ++c) {
    std::size_t best = r;
    for (std::size_t i = r + 1; i < N; ++i)
      if (std::abs(rows[i][c]) > std::abs(rows[best][c])) best = i;
    if (std::abs(rows[best][c]) < 1.0e-9) continue;
    std::swap(rows[best], rows[r]);
    const double pivot = rows[r][c];
    for (double& v : rows[r]) v /= pivot;
    for (std::size_t i = 0; i < N; ++i) {
      if (i == r) continue;
      const double f = rows[i][c];
      for (std::size_t j = 0; j < N; ++j) rows[i][j] -= f * rows[r][j];
    }
    pivots.push_back(c);
    ++r;
  }
  std::array<SiteTie, N> ties{};
  for (std::size_t j = 0; j < N; ++j) {
    if (std::find(pivots.begin(), pivots.end(), j) != pivots.end()) continue;
    SiteTie& t = ties[j];
    t.kind = SiteTie::Kind::kHeld;
    for (std::size_t k = 0; k < pivots.size(); ++k) {
      const double c = nearest_small_fraction(rows[k][j]);
      if (std::abs(c) < 1.0e-9) continue;
      t.kind = SiteTie::Kind::kTied;
      t.terms.emplace_back(pivots[k], c);
    }
  }
  return ties;
}

}  // namespace

double reduce(double v) {
  // A coordinate far outside the cell (or not finite) would keep the stepping below
  // from ever ending: take its fractional part first.
  if (!std::isfinite(v)) return v;
  if (std::abs(v) > 1000.0) v -= std::floor(v);
  for (;;) {
    while (v < kLow) v += 1.0;
    if (v <= kHigh) return v;
    v -= 1.0;
  }
}

int samepos(const Position& P, const Position& Q) {
  for (std::size_t j = 0; j < 3; ++j)
    if (!(-kSame + std::abs(P[j] - reduce(Q[j])) < 0.0)) return 1;
  return 0;
}

int cenpos(const Position& P, const Position& Q, int LC) {
  for (const Position& t : centring_translations(LC))
    if (samepos(P, {Q[0] + t[0], Q[1] + t[1], Q[2] + t[2]}) == 0) return 0;
  return 1;
}

void chkinv(crystal::Model& m, const std::array<Position, shared::kMaxOperations + 1>& X, int p, int s, int LC) {
  const auto& flags = m.site_symmetry().IEQFLG[ix(p)][ix(s)];
  const int ns = m.phases()[ix(p)].NS;
  const Position& x1 = X[1];
  const Position minus_x1 = {reduce(-x1[0]), reduce(-x1[1]), reduce(-x1[2])};
  for (int i = 1; i <= ns; ++i) {
    if (flags[ix(i)] != 1) continue;
    if (coincide(minus_x1, X[ix(i)]) || (has_centring_test(LC) && cenpos(x1, negated(X[ix(i)]), LC) == 0)) {
      m.site_symmetry().ICENTS[ix(p)][ix(s)] = 1;
      return;
    }
  }
}

void sitsym(crystal::Model& m, const std::vector<double>& A) {
  const auto& c = m.controls();
  const auto& K = m.param_index();
  const auto& S = m.sites();
  auto& T = m.site_symmetry();
  // The flags are kept for the job's phases, held here where they are filled: a reader
  // finds them at their size and never grows them.
  T.hold(std::clamp(c.NPHASE, 0, shared::kMaxPhases));
  std::array<Position, shared::kMaxOperations + 1> X{};
  for (int p = 1; p <= c.NPHASE; ++p) {
    if (c.NMODE == 6 || (c.NMODE == 4 && p == 1)) continue;
    const auto& ph = m.phases()[ix(p)];
    const int LC = ph.ICOND[7];
    int k = K.KPHBEG[ix(p)] + K.KSITE;  // occupation factor of the site; x, y, z follow
    for (int s = 1; s <= S.NSITE[ix(p)]; ++s) {
      const Position x = {A[ix(k + 1)], A[ix(k + 2)], A[ix(k + 3)]};
      auto& flags = T.IEQFLG[ix(p)][ix(s)];
      T.ICENTS[ix(p)][ix(s)] = 2;
      for (int i = 1; i <= ph.NS; ++i) {
        const auto& op = ph.ops[ix(i)];
        flags[ix(i)] = 1;
        const Position v = image_of(op, x);
        for (std::size_t j = 0; j < 3; ++j) X[ix(i)][j] = reduce(v[j]);
      }
      for (int i = 1; i < ph.NS; ++i) {
        for (int i2 = i + 1; i2 <= ph.NS; ++i2) {
          if (flags[ix(i2)] != 1) continue;
          const Position& xi = X[ix(i)];
          const Position& xi2 = X[ix(i2)];
          if (coincide(xi, xi2)) {
            flags[ix(i2)] = 0;
          } else if (ph.NCENTR == 1 && inverse(xi, xi2)) {
            flags[ix(i2)] = 0;
          } else if (has_centring_test(LC)) {
            flags[ix(i2)] = cenpos(xi, xi2, LC);
            if (ph.NCENTR == 1 && flags[ix(i2)] == 1) flags[ix(i2)] = cenpos(xi, negated(xi2), LC);
          }
        }
      }
      if (ph.NCENTR == 1) chkinv(m, X, p, s, LC);
      k += S.NPSITE[ix(p)][ix(s)];
    }
  }
}

SiteConstraints site_constraints(const crystal::Model& m, const std::vector<double>& A, int p, int s) {
  const int k = site_start(m, p, s);
  const auto group = site_group(m.phases()[ix(p)], {A[ix(k + 1)], A[ix(k + 2)], A[ix(k + 3)]});
  SiteConstraints out;
  if (group.size() <= 1) return out;  // the identity alone: a general position
  // The group's averages project onto the shifts and tensors its operations keep.
  std::array<std::array<double, 3>, 3> P3{};
  std::array<std::array<double, 6>, 6> P6{};
  const double w = 1.0 / static_cast<double>(group.size());
  for (const Rotation& r : group) {
    for (std::size_t i = 0; i < 3; ++i)
      for (std::size_t j = 0; j < 3; ++j) P3[i][j] += w * r[i][j];
    const auto a = beta_action(r);
    for (std::size_t i = 0; i < 6; ++i)
      for (std::size_t j = 0; j < 6; ++j) P6[i][j] += w * a[i][j];
  }
  out.xyz = ties_of(P3);
  out.beta = ties_of(P6);
  return out;
}

namespace {

constexpr std::array<const char*, 3> kAxis = {"x", "y", "z"};
constexpr std::array<const char*, 6> kBeta = {"beta11", "beta22", "beta33", "beta12", "beta13", "beta23"};

// The reference by which a constraint names parameter i, the value `item` (x, beta11)
// of the site whose first parameter is k: "A(Bi,y)" when the site's label is the first
// of its name before "/" and begins at the site, "A(53)" otherwise.
std::string reference(const crystal::Model& m, int k, int i, const std::string& item) {
  const auto& L = m.labels();
  const int l = L.label_of(k);
  int first = 1;
  for (int l2 = 1; l2 < l; ++l2) first += L.NPLBL[ix(l2)];
  if (l > 0 && first == k) {
    const auto name_of = [&L](int n) {
      const std::string_view label = L.PLABEL[ix(n)];
      return shared::trimmed(label.substr(0, label.find('/')));
    };
    const std::string_view name = name_of(l);
    bool first_of_name = !name.empty();
    for (int l2 = 1; l2 < l && first_of_name; ++l2) first_of_name = !shared::text_equal(name_of(l2), name);
    if (first_of_name) return "A(" + std::string(name) + "," + item + ")";
  }
  return "A(" + std::to_string(i) + ")";
}

// What the refinement can move a value by: refined parameter -> coefficient.
using Shift = std::map<int, double>;

Shift shift_of(const shared::SlotRows& rows, int i) {
  Shift s;
  rows.add(i, 1.0, [&s](int j, double f) { s[j] += f; });
  std::erase_if(s, [](const auto& e) { return std::abs(e.second) < 1.0e-12; });
  return s;
}

Shift scaled(const Shift& s, double f) {
  Shift out;
  for (const auto& [j, c] : s)
    if (f * c != 0.0) out[j] = f * c;
  return out;
}

Shift plus(Shift a, const Shift& b) {
  for (const auto& [j, c] : b) a[j] += c;
  std::erase_if(a, [](const auto& e) { return std::abs(e.second) < 1.0e-12; });
  return a;
}

// Whether two shifts are one, to the digits of a coefficient as a user writes it
// (0.5, 2).
bool same_shift(const Shift& a, const Shift& b) {
  const auto close = [](double u, double v) {
    return std::abs(u - v) <= 1.0e-6 * std::max({1.0, std::abs(u), std::abs(v)});
  };
  for (const auto& [j, c] : a)
    if (!close(c, b.contains(j) ? b.at(j) : 0.0)) return false;
  for (const auto& [j, c] : b)
    if (!a.contains(j) && !close(c, 0.0)) return false;
  return true;
}

// The check of one site: its values (x, y, z, then the six betas of an anisotropic
// site), what its symmetry makes of each and what the codes and the user's constraints
// let the refinement move each by. The site keeps its symmetry when every such shift
// stays in the space its symmetry allows, whichever values carry the refinement: y = x
// holds as well with x tied to a refined y as with y tied to a refined x.
//
// The site's free values and those tied to one of them by a single coefficient form
// classes that move as one (x and y of (x, x, z); beta11, beta22 and beta12 on a
// threefold axis). Each class is judged against its leader, the value that keeps the
// refinement in the advised form: the free value when it is refined, else the first
// refined one, so that the advice never leaves unrefined a class the user refined.
class SiteCheck {
 public:
  SiteCheck(const crystal::Model& m, const std::vector<double>& A, int p, int s)
      : m_(m), A_(A), p_(p), s_(s), k_(site_start(m, p, s)) {
    count_ = m.sites().IDISP[ix(p)][ix(s)] == 6 ? 9 : 3;
    const shared::SlotRows rows(m);
    for (int v = 0; v < count_; ++v) shift_[ix(v)] = shift_of(rows, param(v));
    moves_ = std::any_of(shift_.begin(), shift_.end(), [](const Shift& d) { return !d.empty(); });
    if (!moves_) return;
    sc_ = site_constraints(m, A, p, s);
    for (int v = 0; v < count_; ++v) {
      const SiteTie& t = tie(v);
      if (t.kind == SiteTie::Kind::kFree) pivot_[ix(v)] = v;
      if (t.kind == SiteTie::Kind::kTied && t.terms.size() == 1) {
        pivot_[ix(v)] = base(v) + static_cast<int>(t.terms.front().first);
        ratio_[ix(v)] = t.terms.front().second;
      }
    }
  }

  // The stop's text for the site: "The site ... lies on a special position, which ...",
  // a clause for each value the refinement would move off the site; empty when none.
  std::string text() const {
    std::string out;
    if (!moves_) return out;
    for (int v = 0; v < count_; ++v) {
      const auto c = clause(v);
      if (!c) continue;
      const int i = param(v);
      const std::string number = " (parameter " + std::to_string(i) + ", code " + std::to_string(code(v));
      if (out.empty()) {
        const auto& L = m_.labels();
        const int l = L.label_of(i);
        const std::string site = l > 0 ? std::string(shared::trimmed(L.PLABEL[ix(l)])) : std::to_string(s_);
        // Only the site's first clause says why.
        const std::string place = shared::parameter_place(m_, i);
        out = "The site " + site + " of phase " + std::to_string(p_) + " lies on a special position, which " +
              c->says + number + (place.empty() ? "" : "; " + place) + "): " + c->why + c->advice;
      } else {
        out += ". It also " + c->says + number + "): " + c->advice;
      }
    }
    return out;
  }

 private:
  struct Clause {
    std::string says;    // "holds its coordinate y at 0.25, yet y is refined"
    std::string why;     // "the pattern cannot move it, ...; "
    std::string advice;  // "give it code 0"
  };

  // Value v's clause: what the site makes of it, against what the job lets it move by.
  std::optional<Clause> clause(int v) const {
    if (tie(v).kind == SiteTie::Kind::kHeld) return held_clause(v);
    if (pivot_[ix(v)] >= 0) return class_clause(v);
    return sum_clause(v);
  }

  // A held value moves at all.
  std::optional<Clause> held_clause(int v) const {
    if (shift_[ix(v)].empty()) return std::nullopt;
    const bool coordinate = v < 3;
    const double value = A_[ix(param(v))];
    // A held beta is 0: the value given is not quoted as the site's.
    const std::string at = coordinate ? shared::shortest_text(value) : "0";
    const bool own = code(v) == shared::kConstrained;
    Clause c;
    c.says = "holds its " + what(v) + " at " + at + ", yet " +
             (own ? "the constraint of " + name(v) + " moves it" : name(v) + " is refined");
    c.why = coordinate ? "the pattern cannot move it, and an s.u. given to it would mean nothing; "
                       : "a value other than 0 gives the site a displacement tensor its symmetry does not allow; ";
    c.advice = std::string(own ? "remove its constraint and " : "") + "give it code 0" +
               (coordinate || value == 0.0 ? "" : " and the value 0");
    return c;
  }

  // A value of a class moves otherwise than the class's leader.
  std::optional<Clause> class_clause(int v) const {
    const int lead = leader(pivot_[ix(v)]);
    if (lead < 0 || lead == v) return std::nullopt;
    const double ratio = nearest_small_fraction(ratio_[ix(v)] / ratio_[ix(lead)]);
    if (same_shift(shift_[ix(v)], scaled(shift_[ix(lead)], ratio))) return std::nullopt;
    return apart(v, {{lead, ratio}}, shift_[ix(lead)], code(lead) == shared::kRefined);
  }

  // A value tied to more than one free value (no position of the database files has
  // one) moves otherwise than they, as their classes are advised to move, give it.
  std::optional<Clause> sum_clause(int v) const {
    std::vector<std::pair<int, double>> terms;
    Shift want;
    bool all_refined = true;
    for (const auto& [n, coef] : tie(v).terms) {
      const int f = base(v) + static_cast<int>(n);
      terms.emplace_back(f, coef);
      const int lead = leader(f);
      if (lead >= 0) want = plus(want, scaled(shift_[ix(lead)], coef * nearest_small_fraction(1.0 / ratio_[ix(lead)])));
      all_refined = all_refined && code(f) == shared::kRefined;
    }
    if (same_shift(shift_[ix(v)], want)) return std::nullopt;
    return apart(v, terms, want, all_refined);
  }

  // The clause of value v, which the site ties to the sum of `terms` (value, coefficient)
  // and the job moves apart from them; `partners` is what the advised form moves them
  // by, `refined` whether they all have code 1 (a code 0 for them is then the other way).
  Clause apart(int v, const std::vector<std::pair<int, double>>& terms, const Shift& partners, bool refined) const {
    std::string names, rhs;
    for (const auto& [f, coef] : terms) {
      names += (names.empty() ? "" : " and ") + name(f);
      const double a = std::abs(coef);
      rhs += coef < 0 ? "-" : (rhs.empty() ? "" : "+");
      if (a != 1.0) rhs += shared::shortest_text(a) + "*";
      rhs += reference(m_, k_, param(f), name(f));
    }
    // The tie's constant, for a coordinate (x, x+1/2, z): from the values as given, to
    // the nearest 1/48 (the site lies within 0.001 of its position, and a constant of a
    // tie the other way round, x = y/2 - 1/8, is half one of the tables' 1/24).
    if (v < 3) {
      double constant = A_[ix(param(v))];
      for (const auto& [f, coef] : terms) constant -= coef * A_[ix(param(f))];
      constant = std::round(constant * 48.0) / 48.0;
      if (constant != 0.0) rhs = shared::shortest_text(constant, 6) + (rhs.front() == '-' ? "" : "+") + rhs;
    }
    const std::string write = "write " + reference(m_, k_, param(v), name(v)) + "=" + rhs + " under Constraints";
    const bool one = terms.size() == 1;
    Clause c;
    c.says = "ties its " + what(v) + " to " + names + ", yet ";
    c.why = v < 3 ? "refined apart they give a model that is neither the site nor a general position; "
                  : "refined apart they give the site a displacement tensor its symmetry does not allow; ";
    if (code(v) == shared::kConstrained) {
      c.says += "the constraint of " + name(v) + " moves it apart from " + names;
      c.advice = write + " in place of the one it has";
    } else if (code(v) == shared::kRefined && !partners.empty()) {
      c.says += name(v) + " is refined apart from " + names;
      c.advice = write + " and give " + name(v) + " code 2";
    } else if (code(v) == shared::kRefined) {
      // Tied to values that stay, it would stay too: they take the refinement.
      c.says += name(v) + " is refined and " + names + (one ? " is" : " are") + " not";
      c.advice = "give " + names + " code 1, " + write + " and give " + name(v) + " code 2";
    } else {
      c.says += names + (one ? " is" : " are") + " refined and " + name(v) + " is not tied to " + (one ? "it" : "them");
      c.advice = write + " and give " + name(v) + " code 2" + (refined ? ", or give " + names + " code 0" : "");
    }
    return c;
  }

  // The value that carries the refinement of the class of free value q in the advised
  // form: q when refined, else the first refined value of the class, else the first
  // that moves (through a constraint); -1 when none moves.
  int leader(int q) const {
    if (code(q) == shared::kRefined) return q;
    int moving = shift_[ix(q)].empty() ? -1 : q;
    for (int v = 0; v < count_; ++v) {
      if (pivot_[ix(v)] != q) continue;
      if (code(v) == shared::kRefined) return v;
      if (moving < 0 && !shift_[ix(v)].empty()) moving = v;
    }
    return moving;
  }

  const SiteTie& tie(int v) const { return v < 3 ? sc_.xyz[ix(v)] : sc_.beta[ix(v - 3)]; }
  static int base(int v) { return v < 3 ? 0 : 3; }
  int param(int v) const { return k_ + 1 + v; }
  int code(int v) const { return m_.params().ID[ix(param(v))]; }
  static std::string name(int v) { return v < 3 ? kAxis[ix(v)] : kBeta[ix(v - 3)]; }
  static std::string what(int v) { return (v < 3 ? "coordinate " : "displacement parameter ") + name(v); }

  const crystal::Model& m_;
  const std::vector<double>& A_;
  int p_, s_, k_;
  int count_ = 3;
  std::array<Shift, 9> shift_{};
  bool moves_ = false;  // any value moves: the site's symmetry is worked out only then
  SiteConstraints sc_{};
  std::array<int, 9> pivot_ = {-1, -1, -1, -1, -1, -1, -1, -1, -1};  // free value of the class, -1 none
  std::array<double, 9> ratio_ = {1, 1, 1, 1, 1, 1, 1, 1, 1};          // value = ratio x pivot
};

}  // namespace

void refuse_broken_site_symmetry(const crystal::Model& m, const std::vector<double>& A) {
  const auto& c = m.controls();
  std::string message;
  for (int p = 1; p <= c.NPHASE; ++p) {
    if (c.NMODE == 6 || (c.NMODE == 4 && p == 1)) continue;
    for (int s = 1; s <= m.sites().NSITE[ix(p)]; ++s) {
      const std::string site = SiteCheck(m, A, p, s).text();
      if (!site.empty()) message += (message.empty() ? "" : ". ") + site;
    }
  }
  if (!message.empty()) shared::jobend(message);
}

void refuse_moved_sites(crystal::Model& m, const std::vector<double>& given, const std::vector<double>& A_once) {
  const auto& c = m.controls();
  const auto& P = m.params();
  // One application takes each right-hand side as it stands, so a chain (y of Mg2 from
  // y of Si, y of Si from x of O1) reaches its end only at the next: every cycle applies
  // the constraints again. The sites are judged where the constraints settle (a chain is
  // at most as long as the constraints are many, as they form no circle).
  std::vector<double> A = A_once;
  for (int n = 0; n < P.NLCON; ++n) {
    const std::vector<double> before = A;
    shared::aplcon(m, A);
    if (A == before) break;
  }
  struct Moved {
    int p, s;
    std::vector<int> values;  // the coordinates (0 x, 1 y, 2 z) its constraints change
  };
  std::vector<Moved> moved;
  for (int p = 1; p <= c.NPHASE; ++p) {
    if (c.NMODE == 6 || (c.NMODE == 4 && p == 1)) continue;
    for (int s = 1; s <= m.sites().NSITE[ix(p)]; ++s) {
      const int k = site_start(m, p, s);
      Moved site{p, s, {}};
      for (int v = 0; v < 3; ++v)
        if (P.ID[ix(k + 1 + v)] == shared::kConstrained && given[ix(k + 1 + v)] != A[ix(k + 1 + v)])
          site.values.push_back(v);
      if (!site.values.empty()) moved.push_back(site);
    }
  }
  if (moved.empty()) return;

  std::vector<int> at_given, at_set;
  if (A != A_once) sitsym(m, A);
  for (const Moved& x : moved) at_set.push_back(site_multiplicity(m, x.p, x.s));
  sitsym(m, given);
  for (const Moved& x : moved) at_given.push_back(site_multiplicity(m, x.p, x.s));
  sitsym(m, A_once);

  const auto& L = m.labels();
  const auto& T = m.linear_constraints();
  const shared::SlotRows rows(m);
  std::string message;
  for (std::size_t n = 0; n < moved.size(); ++n) {
    if (at_set[n] <= at_given[n]) continue;
    const auto [p, s, values] = moved[n];
    const int k = site_start(m, p, s);
    const int l = L.label_of(k + 1);
    const std::string site = l > 0 ? std::string(shared::trimmed(L.PLABEL[ix(l)])) : std::to_string(s);
    std::string position;
    for (int v = 0; v < 3; ++v) position += (v == 0 ? "(" : ", ") + shared::shortest_text(given[ix(k + 1 + v)]);
    std::string constraints, set;
    for (const int v : values) {
      const int i = k + 1 + v;
      const std::string line = T.LCLINE[rows.entry(i)];
      constraints += std::string(constraints.empty() ? "" : " and ") + "the constraint of its coordinate " +
                     kAxis[ix(v)] + " (parameter " + std::to_string(i) + ", code 2" +
                     (line.empty() ? "" : "; " + line) + ")";
      set += std::string(set.empty() ? "" : " and ") + kAxis[ix(v)] + " to " + shared::shortest_text(A[ix(i)], 6);
    }
    const std::string place = shared::parameter_place(m, k + 1);
    std::string text = "The site " + site + " of phase " + std::to_string(p) + " is given at " + position +
                       "), a special position with " + std::to_string(at_given[n]) + " positions in the cell, yet " +
                       constraints + (values.size() == 1 ? " sets " : " set ") + set + ", where the site has " +
                       std::to_string(at_set[n]) + (place.empty() ? "" : " (" + place + ")") +
                       ": a constraint that moves it off the position given would change its multiplicity "
                       "unseen; if the position the constraints set is meant, give the site those values on its line";
    // What keeps the site where it is given, judged at the values given.
    const std::string advice = SiteCheck(m, given, p, s).text();
    text += advice.empty() ? ", else write constraints that keep the values given" : ". " + advice;
    message += (message.empty() ? "" : ". ") + text;
  }
  if (!message.empty()) shared::jobend(message);
}

int site_multiplicity(const crystal::Model& m, int p, int s) {
  const auto& ph = m.phases()[ix(p)];
  const auto& T = m.site_symmetry();
  int n = 0;
  for (int i = 1; i <= ph.NS; ++i)
    if (T.IEQFLG[ix(p)][ix(s)][ix(i)] == 1) ++n;
  const int cfac = static_cast<int>(std::lround(ph.CENFAC));
  return ph.NCENTR == 1 ? n * T.ICENTS[ix(p)][ix(s)] * cfac / 2 : n * cfac;
}

}  // namespace crystal
