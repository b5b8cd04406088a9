#include "crystal/sitsym.hpp"

#include <algorithm>
#include <cmath>

#include "shared/controls.hpp"
#include "crystal/model.hpp"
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

// The rank of a set of rows of three (small integers), by elimination with pivoting.
int rank3(std::vector<std::array<double, 3>> rows) {
  int r = 0;
  for (std::size_t c = 0; c < 3 && static_cast<std::size_t>(r) < rows.size(); ++c) {
    std::size_t best = static_cast<std::size_t>(r);
    for (std::size_t i = best + 1; i < rows.size(); ++i)
      if (std::abs(rows[i][c]) > std::abs(rows[best][c])) best = i;
    if (std::abs(rows[best][c]) < 1.0e-9) continue;
    std::swap(rows[best], rows[static_cast<std::size_t>(r)]);
    const auto& pivot = rows[static_cast<std::size_t>(r)];
    for (std::size_t i = static_cast<std::size_t>(r) + 1; i < rows.size(); ++i) {
      const double f = rows[i][c] / pivot[c];
      for (std::size_t j = 0; j < 3; ++j) rows[i][j] -= f * pivot[j];
    }
    ++r;
  }
  return r;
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
        for (std::size_t j = 0; j < 3; ++j) {
          double v = op.TRANS[j];
          for (std::size_t n = 0; n < 3; ++n) v += op.IROT[j][n] * x[n];
          X[ix(i)][j] = reduce(v);
        }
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

std::array<bool, 3> fixed_coordinates(const crystal::Model& m, const std::vector<double>& A, int p, int s) {
  const auto& ph = m.phases()[ix(p)];
  const int k = site_start(m, p, s);
  const Position x = {A[ix(k + 1)], A[ix(k + 2)], A[ix(k + 3)]};
  std::vector<Position> shifts = {{0.0, 0.0, 0.0}};
  if (has_centring_test(ph.ICOND[7]))
    for (const Position& t : centring_translations(ph.ICOND[7])) shifts.push_back(t);
  // A displacement d keeps the site on itself under each of its own operations R
  // (R x + t = x) only when R d = d: the rows R - I, stacked, hold the coordinates the
  // site cannot change, and coordinate j is fixed when the unit vector e_j is one of
  // their combinations.
  std::vector<std::array<double, 3>> rows;
  for (int i = 1; i <= ph.NS; ++i) {
    const auto& op = ph.ops[ix(i)];
    for (const int sign : {1, -1}) {
      if (sign == -1 && ph.NCENTR != 1) continue;
      Position image{};
      for (std::size_t j = 0; j < 3; ++j) {
        double v = op.TRANS[j];
        for (std::size_t n = 0; n < 3; ++n) v += op.IROT[j][n] * x[n];
        image[j] = sign * v;
      }
      bool own = false;
      for (const Position& t : shifts)
        own = own || same_modulo_cell({image[0] + t[0], image[1] + t[1], image[2] + t[2]}, x);
      if (!own) continue;
      for (std::size_t j = 0; j < 3; ++j) {
        std::array<double, 3> row{};
        for (std::size_t n = 0; n < 3; ++n) row[n] = sign * op.IROT[j][n] - (j == n ? 1.0 : 0.0);
        rows.push_back(row);
      }
    }
  }
  const int rank = rank3(rows);
  std::array<bool, 3> fixed{};
  for (std::size_t j = 0; j < 3; ++j) {
    auto with = rows;
    std::array<double, 3> e{};
    e[j] = 1.0;
    with.push_back(e);
    fixed[j] = rank > 0 && rank3(with) == rank;
  }
  return fixed;
}

void refuse_fixed_coordinates(const crystal::Model& m, const std::vector<double>& A) {
  const auto& c = m.controls();
  const auto& P = m.params();
  const auto& L = m.labels();
  static constexpr std::array<const char*, 3> kAxis = {"x", "y", "z"};
  for (int p = 1; p <= c.NPHASE; ++p) {
    if (c.NMODE == 6 || (c.NMODE == 4 && p == 1)) continue;
    for (int s = 1; s <= m.sites().NSITE[ix(p)]; ++s) {
      const int k = site_start(m, p, s);
      bool refined = false;
      for (int j = 1; j <= 3; ++j) refined = refined || P.ID[ix(k + j)] == shared::kRefined;
      if (!refined) continue;
      const auto fixed = fixed_coordinates(m, A, p, s);
      for (std::size_t j = 0; j < 3; ++j) {
        const int i = k + 1 + static_cast<int>(j);
        if (!fixed[j] || P.ID[ix(i)] != shared::kRefined) continue;
        const int l = L.label_of(i);
        const std::string site = l > 0 ? std::string(shared::trimmed(L.PLABEL[ix(l)])) : std::to_string(s);
        shared::jobend("The site " + site + " of phase " + std::to_string(p) +
                       " lies on a special position, which holds its coordinate " + kAxis[j] + " at " +
                       shared::shortest_text(A[ix(i)]) + ", yet " + kAxis[j] + " is refined (parameter " +
                       std::to_string(i) + ", code 1; " + shared::parameter_place(m, i) +
                       "): the pattern cannot move it, and an s.u. given to it would mean nothing; give it code 0");
      }
    }
  }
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
