/*
 * Grows the per-point arrays together, copies them into one flat record and restores them from it,
 * and counts the points of a range. The record functions index the arrays without growing them, so
 * room for the points must exist beforehand, as hold_points makes it.
 */
#include "shared/pattern_data.hpp"

#include <cmath>
#include <cstddef>
#include <limits>

#include "shared/job_arrays.hpp"
#include "shared/model.hpp"

namespace shared {

void PatternData::hold(int n) {
  // Each table on its own: the intensity reader may already have grown the weights.
  for (auto* t : {&WEIGHT, &BKG, &BKGF, &BKGX}) t->hold(n, 0.0);
  for (auto* t : {&ABSFAC, &WIDFAC, &SRFAC}) t->hold(n, 1.0);
}

void hold_points(shared::Model& m, int n) {
  auto& J = m.job_arrays();
  for (auto* v : {&J.XOBS, &J.YOBS, &J.YCAL}) v->hold(n);
  m.pattern_data().hold(n);
}

void write_point_record(shared::Model& m, const std::vector<double>& x, const std::vector<double>& y, int nstep) {
  const auto& d = m.pattern_data();
  auto& r = m.point_record();
  r.written = true;
  r.nstep = nstep;
  // Weights 1/yobs (WEIGHT(1) = 0) are recomputed by their users, so they are not kept.
  const bool weights = d.WEIGHT[1] != 0.0;
  r.per_point = weights ? 8 : 7;
  r.values.clear();
  r.values.reserve(static_cast<std::size_t>(nstep) * static_cast<std::size_t>(r.per_point));
  for (int i = 1; i <= nstep; ++i) {
    const auto u = static_cast<std::size_t>(i);
    r.values.push_back(x[u]);
    r.values.push_back(y[u]);
    if (weights) r.values.push_back(d.WEIGHT[u]);
    // This order must match the one in read_point_record, because the record holds bare values
    // with nothing to tell them apart.
    for (const auto* t : {&d.BKG, &d.BKGX, &d.ABSFAC, &d.WIDFAC, &d.SRFAC}) r.values.push_back((*t)[u]);
  }
}

bool read_point_record(shared::Model& m, std::vector<double>& x, std::vector<double>& y) {
  auto& d = m.pattern_data();
  const auto& r = m.point_record();
  if (!r.written) return false;
  std::size_t k = 0;
  for (int i = 1; i <= r.nstep; ++i) {
    const auto u = static_cast<std::size_t>(i);
    x[u] = r.values[k++];
    y[u] = r.values[k++];
    // The layout stored with the record decides here; when it has no weights, WEIGHT keeps its
    // present values.
    if (r.per_point == 8) d.WEIGHT[u] = r.values[k++];
    for (auto* t : {&d.BKG, &d.BKGX, &d.ABSFAC, &d.WIDFAC, &d.SRFAC}) (*t)[u] = r.values[k++];
  }
  return true;
}

long long count_points(double range, double step) {
  // Written as negated comparisons so that a NaN is refused too.
  if (!(step > 0.0) || !(range >= 0.0)) return -1;
  const double q = range / step;
  // In doubles 0.3 / 0.1 falls just under 3; the added 3e-6 lifts it over, giving 4 points instead
  // of 3.
  const double n = std::floor(q + q * 1e-6) + 1.0;
  if (!std::isfinite(n) || n > static_cast<double>(std::numeric_limits<int>::max())) return -1;
  return static_cast<long long>(n);
}

}  // namespace shared
