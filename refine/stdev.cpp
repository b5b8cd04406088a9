#include "refine/stdev.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "crystal/metric.hpp"
#include "refine/cholesky.hpp"
#include "refine/model.hpp"
#include "refine/tables.hpp"
#include "refine/usrpar.hpp"
#include "shared/aplcon.hpp"
#include "shared/constraints.hpp"
#include "shared/controls.hpp"
#include "shared/fortio/format.hpp"
#include "shared/model.hpp"
#include "shared/params.hpp"
#include "shared/phases.hpp"
#include "shared/reflections.hpp"
#include "shared/units.hpp"
#include "shared/vec1.hpp"

namespace refine {

namespace {

using shared::ix;

// Row and column of the symmetric-tensor element of each of the six metric slots.
constexpr std::array<std::array<int, 2>, 6> kSlot{{{0, 0}, {1, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}}};

// T(m, k) = d g(m) / d g(k) under the ties of the crystal system of Laue class laueg:
// column k of a free element carries the elements tied to it, that of a tied element is
// zero (aplcon overwrites it, whatever its code).
std::array<std::array<double, 6>, 6> tie_matrix(int laueg) {
  std::array<std::array<double, 6>, 6> t{};
  for (std::size_t k = 0; k < 6; ++k) {
    std::array<double, 7> g{};  // g[1..6]
    g[k + 1] = 1.0;
    shared::lattice_equalities(laueg, g.data());
    for (std::size_t m = 0; m < 6; ++m) t[m][k] = g[m + 1];
  }
  return t;
}

}  // namespace

namespace {

// A quantity as a linear function of the refined variables: (variable, coefficient).
using Row = std::vector<std::pair<int, double>>;

using shared::SlotRows;

// The six reciprocal-metric elements of phase p as rows. An element the crystal system
// ties to the free ones follows them, unless a constraint of its own sets it last.
std::array<Row, 6> metric_rows(const Model& m, int p) {
  const SlotRows rows(m);
  const auto& P = m.params();
  const auto& K = m.param_index();
  const auto up = ix(p);
  std::array<Row, 6> own{}, row{};
  std::array<int, 6> slot{};
  for (std::size_t k = 0; k < 6; ++k) {
    slot[k] = K.KPHBEG[up] + K.KCELL[k + 1];
    rows.add(slot[k], 1.0, [&](int j, double f) { own[k].emplace_back(P.NVARNO[ix(j)], f); });
  }
  const auto tie = tie_matrix(m.phases()[up].LAUEG);
  for (std::size_t i = 0; i < 6; ++i) {
    if (rows.code(slot[i]) == shared::kConstrained && rows.entry(slot[i]) != 0) {
      row[i] = own[i];
      continue;
    }
    for (std::size_t k = 0; k < 6; ++k)
      if (tie[i][k] != 0.0)
        for (const auto& [v, f] : own[k]) row[i].emplace_back(v, tie[i][k] * f);
  }
  return row;
}

// The element (u, v) of the inverse normal matrix, 0 outside it.
double inverse_normal(const RefineTables& T, int u, int v) {
  const std::size_t at = packed_index(u, v);
  return u >= 1 && v >= 1 && at < T.COVMAT.size() ? T.COVMAT[at] : 0.0;
}

// Calls f(i) for each refined parameter i = 1..n that takes the conventional e.s.d.:
// the global block, the individual peaks, and the scale, profile, preferred orientation
// and cell slots of each phase.
template <class F>
void each_conventional(const Model& m, int n, F f) {
  const auto& P = m.params();
  const auto& K = m.param_index();
  const auto refined = [&P](int i) { return ix(i) < P.ID.size() && P.ID[ix(i)] == shared::kRefined; };
  for (int i = 1; i < K.KPHBEG[1] && i <= n; ++i)
    if (refined(i)) f(i);
  for (int p = 1; p <= m.controls().NPHASE; ++p) {
    const int k0 = K.KPHBEG[ix(p)];
    for (int i = k0; i <= k0 + K.KCELL[6] && i <= n; ++i)
      if (refined(i)) f(i);
  }
}

}  // namespace

std::vector<double> conventional_sus(const Model& m, const std::vector<double>& inverse, int NPAR, int NPTS,
                                     double OF) {
  const auto& P = m.params();
  const int n = std::min(NPAR, shared::kMaxPar);
  std::vector<double> su(ix(std::max(n, 0)) + 1, 0.0);
  const int dof = NPTS - P.NVAR;
  if (dof <= 0) return su;
  const double rchi2 = OF / dof;
  each_conventional(m, n, [&](int i) {
    const int v = P.NVARNO[ix(i)];
    if (v >= 1 && ix(v) < inverse.size()) su[ix(i)] = std::sqrt(rchi2 * inverse[ix(v)]);
  });
  return su;
}

double structure_factor(const RefineTables& T, int NESD) { return NESD == 1 && T.SISQ >= 0.0 ? T.SISQ : T.RCHI2; }

CellCovariance cell_covariance(const Model& m, int p) {
  const auto& T = m.tables();
  const std::array<Row, 6> row = metric_rows(m, p);
  CellCovariance out{};
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t j = 0; j < 6; ++j)
      for (const auto& [u, fu] : row[i])
        for (const auto& [v, fv] : row[j]) out[i][j] += fu * (T.RCHI2 * inverse_normal(T, u, v)) * fv;
  return out;
}

std::vector<double> labelled_covariance(const Model& m) {
  const auto& T = m.tables();
  const auto& P = m.params();
  const auto& K = m.param_index();
  const int nvar = P.NVAR;
  // Each variable as a linear function of the refined ones: itself, or for a refined
  // cell slot its cell constant through d x / d g and the rows of the metric.
  std::vector<Row> row(ix(std::max(nvar, 0) + 1));
  for (int v = 1; v <= nvar; ++v) row[ix(v)] = {{v, 1.0}};
  for (int p = 1; p <= m.controls().NPHASE; ++p) {
    const int k0 = K.KPHBEG[ix(p)];
    std::array<int, 6> o{};
    std::array<double, 6> cell{};
    bool any = false;
    for (std::size_t x = 0; x < 6; ++x) {
      o[x] = k0 + K.KCELL[x + 1];
      cell[x] = P.AUSER[ix(o[x])];
      any = any || P.ID[ix(o[x])] == shared::kRefined;
    }
    if (!any) continue;
    const CellDerivatives d = cell_derivatives(cell);
    const std::array<Row, 6> metric = metric_rows(m, p);
    for (std::size_t x = 0; x < 6; ++x) {
      if (P.ID[ix(o[x])] != shared::kRefined) continue;
      const int v = P.NVARNO[ix(o[x])];
      if (v < 1 || v > nvar) continue;
      Row r;
      for (std::size_t k = 0; k < 6; ++k)
        for (const auto& [u, f] : metric[k])
          if (d[x][k] != 0.0) r.emplace_back(u, d[x][k] * f);
      row[ix(v)] = std::move(r);
    }
  }
  std::vector<double> out(packed_size(std::max(nvar, 0)), 0.0);
  for (int i = 1; i <= nvar; ++i)
    for (int j = i; j <= nvar; ++j) {
      double s = 0.0;
      for (const auto& [u, fu] : row[ix(i)])
        for (const auto& [v, fv] : row[ix(j)]) s += fu * inverse_normal(T, u, v) * fv;
      out[packed_index(i, j)] = s;
    }
  return out;
}

double combined_su(const Model& m, const std::vector<std::pair<int, double>>& terms) {
  const auto& P = m.params();
  const auto variable = [&](int slot) {
    const int v = slot >= 1 && ix(slot) < P.NVARNO.size() ? P.NVARNO[ix(slot)] : 0;
    return v >= 1 && v <= P.NVAR ? v : 0;
  };
  // The whole labelled matrix only for a sum over two or more variables.
  std::vector<double> cov;
  if (std::count_if(terms.begin(), terms.end(), [&](const auto& t) { return variable(t.first) != 0; }) >= 2)
    cov = labelled_covariance(m);
  const auto covariance = [&](int u, int v) {
    const std::size_t at = packed_index(std::min(u, v), std::max(u, v));
    return at < cov.size() ? cov[at] : 0.0;
  };
  double var = 0.0;
  for (std::size_t a = 0; a < terms.size(); ++a) {
    const auto& [j, sj] = terms[a];
    var += sj * sj;
    const int u = variable(j);
    for (std::size_t b = a + 1; b < terms.size() && u != 0; ++b) {
      const auto& [k, sk] = terms[b];
      const int v = variable(k);
      const double denominator = v != 0 ? std::sqrt(covariance(u, u) * covariance(v, v)) : 0.0;
      if (denominator > 0.0) var += 2.0 * sj * sk * (covariance(u, v) / denominator);
    }
  }
  return std::sqrt(std::max(var, 0.0));
}

double structure_su(const Model& m, int p, const std::array<double, 6>& d_metric,
                    const std::vector<std::pair<int, double>>& d_slots) {
  const auto& T = m.tables();
  const auto& P = m.params();
  const auto& K = m.param_index();
  if (T.NOESD == 1) return 0.0;
  // One row over the refined variables, each coefficient times the root of its
  // variable's factor, so that a product of two coefficients carries the factors of
  // both: every variance on the diagonal is then the one stdev gives.
  Row row;
  const double cell_root = std::sqrt(std::max(T.RCHI2, 0.0));
  const std::array<Row, 6> metric = metric_rows(m, p);
  for (std::size_t k = 0; k < 6; ++k)
    for (const auto& [v, f] : metric[k]) row.emplace_back(v, d_metric[k] * f * cell_root);
  const double structure_root = std::sqrt(std::max(structure_factor(T, m.controls().NESD), 0.0));
  const SlotRows rows(m);
  for (const auto& [slot, d] : d_slots)
    rows.add(slot, d, [&](int j, double f) {
      bool structure = false;
      for (int q = 1; q <= m.controls().NPHASE && !structure; ++q)
        structure = j >= K.KPHBEG[ix(q)] + K.KOVB && j <= K.KPHEND[ix(q)];
      row.emplace_back(P.NVARNO[ix(j)], f * (structure ? structure_root : cell_root));
    });
  double var = 0.0;
  for (const auto& [u, fu] : row)
    for (const auto& [v, fv] : row) var += fu * inverse_normal(T, u, v) * fv;
  return std::sqrt(std::max(var, 0.0));
}

CellDerivatives cell_derivatives(const std::array<double, 6>& cell) {
  // The direct metric G is the inverse of the reciprocal one G*, so dG = -G dG* G; a
  // g(k) off the diagonal stands at two places of G*.
  const crystal::Sym6 s = crystal::cell_metric(cell);
  std::array<std::array<double, 3>, 3> G{};
  for (std::size_t k = 0; k < 6; ++k) {
    const auto [i, j] = kSlot[k];
    G[ix(i)][ix(j)] = G[ix(j)][ix(i)] = s[k];
  }
  const std::array<double, 3> len{std::sqrt(G[0][0]), std::sqrt(G[1][1]), std::sqrt(G[2][2])};

  CellDerivatives d{};
  for (std::size_t k = 0; k < 6; ++k) {
    const auto i = ix(kSlot[k][0]), j = ix(kSlot[k][1]);
    std::array<std::array<double, 3>, 3> dG{};
    for (std::size_t p = 0; p < 3; ++p)
      for (std::size_t q = 0; q < 3; ++q)
        dG[p][q] = i == j ? -G[p][i] * G[i][q] : -(G[p][i] * G[j][q] + G[p][j] * G[i][q]);
    std::array<double, 3> dlen{};
    for (std::size_t m = 0; m < 3; ++m) dlen[m] = dG[m][m] / (2.0 * len[m]);
    for (std::size_t m = 0; m < 3; ++m) d[m][k] = dlen[m];
    // The angle between the two other axes: cos = G(u, v) / (|u| |v|).
    for (std::size_t m = 0; m < 3; ++m) {
      const std::size_t u = (m + 1) % 3, v = (m + 2) % 3;
      const double cosine = G[u][v] / (len[u] * len[v]);
      const double dcos = dG[u][v] / (len[u] * len[v]) - cosine * (dlen[u] / len[u] + dlen[v] / len[v]);
      d[m + 3][k] = -dcos / std::sqrt(1.0 - cosine * cosine);
    }
  }
  return d;
}

void stdev(Model& m, const std::vector<double>& AUSER, std::vector<double>& SIGMA, int NPAR, int NPTS, double OF,
           int NESD) {
  auto& T = m.tables();
  const auto& P = m.params();
  const auto& K = m.param_index();
  const auto& c = m.controls();
  const int n = std::min(NPAR, shared::kMaxPar);
  if (SIGMA.size() < ix(n) + 1) SIGMA.resize(ix(n) + 1);
  auto refined = [&P](int i) { return P.ID[ix(i)] == shared::kRefined; };
  auto sig = [&SIGMA](int i) -> double& { return SIGMA[ix(i)]; };
  // Diagonal element of N^-1 for a refined parameter.
  auto v = [&](int i) {
    const int k = P.NVARNO[ix(i)];
    return T.COVMAT[packed_index(k, k)];
  };

  for (int i = 1; i <= n; ++i) sig(i) = 0.0;
  T.NOESD = 0;
  T.FOLLOWS.clear();
  const int dof = NPTS - P.NVAR;
  if (dof <= 0) {
    // No residual degree of freedom: the scale of the covariance cannot be estimated.
    T.RCHI2 = 0.0;
    if (NESD == 1) T.SISQ = -1.0;
    T.NOESD = 1;
    fortio::write(m.listing(), "(//11X,A,I6,A,I4/11X,A//)", "No degrees of freedom are left: NPTS =", NPTS,
                  "  NVAR =", P.NVAR, "The standard deviations of the parameters are not available.");
    return;
  }
  T.RCHI2 = OF / dof;

  // Everything but the structure parameters: the global block, the individual peaks,
  // and the scale, profile, preferred orientation and cell of each phase.
  std::vector<double> inverse(ix(P.NVAR) + 1, 0.0);
  for (int k = 1; k <= P.NVAR; ++k) inverse[ix(k)] = T.COVMAT[packed_index(k, k)];
  const std::vector<double> conventional = conventional_sus(m, inverse, n, NPTS, OF);
  int count = 0;
  each_conventional(m, n, [&](int i) {
    sig(i) = conventional[ix(i)];
    ++count;
  });

  // The structure parameters, corrected by the number of reflections with NESD = 1.
  if (NESD == 1) {
    const int ns = P.NVAR - count;
    const int nrefl = m.reflections().NREFL;
    T.SISQ = nrefl == ns ? -1.0 : 1.0 + (OF - static_cast<double>(NPTS - count)) / static_cast<double>(nrefl - ns);
    if (T.SISQ < 0.0)
      fortio::write(m.listing(), "(//11X,A/11X,A/11X,A//)",
                    "The value of SI**2 is negative or its denominator is zero.",
                    "The standard deviations of structural parameters are calculated according to the "
                    "conventional method.");
  }
  const double structure = structure_factor(T, NESD);
  for (int p = 1; p <= c.NPHASE; ++p) {
    const auto up = ix(p);
    for (int i = K.KPHBEG[up] + K.KOVB; i <= K.KPHEND[up] && i <= n; ++i)
      if (refined(i)) sig(i) = std::sqrt(structure * v(i));
  }

  // Into the units of the values: the same factors as usrpar's (1 on the cell slots).
  const std::vector<double> f = unit_factors(m, ix(n) + 1);
  for (int i = 1; i <= n; ++i) sig(i) *= f[ix(i)];

  // The cell, from the reciprocal metric through the ties of the crystal system and
  // the covariances of its elements. A cell constant whose slot is not refined gets
  // the e.s.d. of the constant its system makes it equal to; one that the system leaves
  // free but that was given code 0 holds its reciprocal element, not itself, and moves
  // when the refined elements it depends on move (a of a monoclinic cell with beta
  // refined): it gets the e.s.d. its Jacobian gives, and none only where it stays put.
  for (int p = 1; p <= c.NPHASE; ++p) {
    const auto up = ix(p);
    std::array<int, 6> o{};
    std::array<double, 6> cell{};
    if (K.KPHBEG[up] + K.KCELL[6] > n) continue;
    for (std::size_t el = 0; el < 6; ++el) {
      o[el] = K.KPHBEG[up] + K.KCELL[el + 1];
      cell[el] = AUSER[ix(o[el])];
    }
    const CellDerivatives d = cell_derivatives(cell);
    const CellCovariance cov = cell_covariance(m, p);
    const auto tie = tie_matrix(m.phases()[up].LAUEG);
    std::array<double, 6> out{};
    for (std::size_t x = 0; x < 6; ++x) {
      const bool follows = P.ID[ix(o[x])] == shared::kFixed && tie[x][x] != 0.0;
      if (!refined(o[x]) && !follows) continue;
      double var = 0.0;
      for (std::size_t k = 0; k < 6; ++k)
        for (std::size_t l = 0; l < 6; ++l) var += d[x][k] * cov[k][l] * d[x][l];
      if (!refined(o[x])) {
        // A right angle's cosine is not exactly 0 in floating point, so a length that
        // nothing refined enters still shows a variance some 1e-30 of its square; a
        // length that follows a refined angle moves by far more than 1e-10 of itself.
        const double size = x < 3 ? cell[x] : cell[x] * shared::kDegToRad;
        if (!(std::sqrt(std::max(var, 0.0)) > 1e-10 * std::abs(size))) continue;
        T.FOLLOWS.push_back(o[x]);
      }
      out[x] = std::sqrt(std::max(var, 0.0)) * (x >= 3 ? shared::kRadToDeg : 1.0);
    }
    // Elements tied with coefficient 1 (a = b, alpha = beta) are equal cell constants;
    // the hexagonal g6 = g1 / 2 only fixes gamma.
    for (std::size_t el = 0; el < 6; ++el)
      for (std::size_t k = 0; k < 6; ++k)
        if (k != el && tie[el][el] == 0.0 && tie[el][k] == 1.0) out[el] = out[k];
    for (std::size_t el = 0; el < 6; ++el) sig(o[el]) = out[el];
  }
}

bool has_su(const Model& m, int slot) {
  const auto& P = m.params();
  if (slot >= 1 && ix(slot) < P.ID.size() && P.ID[ix(slot)] == shared::kRefined) return true;
  const auto& f = m.tables().FOLLOWS;
  return std::find(f.begin(), f.end(), slot) != f.end();
}

}  // namespace refine
