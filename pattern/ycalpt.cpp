#include "pattern/ycalpt.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <vector>

#include "pattern/integ.hpp"
#include "pattern/model.hpp"
#include "pattern/profile_store.hpp"
#include "pattern/reflcols.hpp"
#include "pattern/profval.hpp"
#include "shared/controls.hpp"
#include "shared/parallel.hpp"
#include "shared/params.hpp"
#include "shared/pattern_data.hpp"
#include "shared/radiation.hpp"
#include "shared/reflections.hpp"
#include "shared/units.hpp"
#include "shared/vec1.hpp"

namespace pattern {

namespace {

using shared::ix;

}  // namespace

double roughness(int NSURFR, double x, const double q[4], double previous) {
  const double theta = 0.5 * x;
  switch (NSURFR) {
    case 0: return 1.0;
    case 1: {
      const double t = 1.0 / std::sin(theta);
      return (1.0 - q[2]) * (1.0 + q[3] * (theta - shared::kDataHalfPi)) +
             q[2] * (1.0 - q[0] * (std::exp(-q[1]) - std::exp(-q[1] * t)));
    }
    case 2: return 1.0 + q[3] * (shared::kDataHalfPi - theta);
    case 3: {
      const double t = 1.0 / std::sin(theta);
      return 1.0 - q[0] * (std::exp(-q[1]) - std::exp(-q[1] * t));
    }
    case 4: {
      const double t = 1.0 / std::sin(theta);
      return 1.0 - q[0] * q[1] * ((1.0 - q[1]) + t * (1.0 - q[1] * t));
    }
    default: return previous;
  }
}

void legsum(double XB, int N, const double* C, double& S) {
  if (N < 0) {
    S = 0.0;
    return;
  }
  double b1 = 0.0;  // b_(k+1)
  double b2 = 0.0;  // b_(k+2)
  for (int k = N; k >= 0; --k) {
    const double b = C[k] + (2.0 * k + 1.0) / (k + 1.0) * XB * b1 - (k + 1.0) / (k + 2.0) * b2;
    b2 = b1;
    b1 = b;
  }
  S = b1;
}

void legpoly(double XB, std::span<double> P, int N) {
  P[1] = 1.0;
  P[2] = XB;
  for (int j = 3; j <= N; ++j) P[ix(j)] = ((2.0 * j - 3.0) * XB * P[ix(j - 1)] - (j - 2.0) * P[ix(j - 2)]) / (j - 1.0);
}

double bkgpoly(const Model& m, const std::vector<double>& A, double XB) {
  const int n = m.params().NBGUSE;
  if (n < 0) return 0.0;
  double s = 0.0;
  legsum(XB, n, &A[ix(m.param_index().KBKG)], s);
  return s;
}

namespace {

// Everything of the point but the reflection sum: the roughness factor and the
// background are brought up to date, and the sum enters times the correction factors.
double finish_point(Model& m, const std::vector<double>& X, int I, const std::vector<double>& A, double sum) {
  auto& d = m.pattern_data();
  const double x = X[ix(I)];
  const int kq0 = m.param_index().KQ0;
  const double q[4] = {A[ix(kq0)], A[ix(kq0 + 1)], A[ix(kq0 + 2)], A[ix(kq0 + 3)]};
  d.SRFAC(I) = roughness(m.radiation().NSURFR, x, q, d.SRFAC(I));

  const int nbkgd = m.controls().NBKGD;
  if (nbkgd == 0) d.BKG(I) = bkgpoly(m, A, d.BKGX(I));
  if (nbkgd == 3) d.BKG(I) = bkgpoly(m, A, d.BKGX(I)) + d.BKGF(I);

  return d.BKG(I) + sum * d.ABSFAC(I) * d.WIDFAC(I) * d.SRFAC(I);
}

}  // namespace

bool profile_is_own(const Model& m) { return m.profile_function() == static_cast<ProfileFunction>(&profval); }

namespace {

// Profile of reflection k at x. The job's own profile routine writes its derivatives
// into the scratch buffer, so nothing shared; a substituted routine (a test's) into the
// job's, as profile_at, since it may read them back there.
double profile_of(Model& m, int k, double x, const std::vector<double>& A, bool own,
                  ProfileDerivatives& scratch) {
  if (own) return profval(m, x, k, A, scratch);
  return profile_at(m, x, k, A);
}

}  // namespace

double ycalpt(Model& m, const std::vector<double>& X, int I, const std::vector<double>& A, ReflectionWalk& walk) {
  const auto& R = m.reflections();
  const auto& C = m.reflcols();
  const double x = X[ix(I)];
  if (I == 1) walk.start(m);

  const bool own = profile_is_own(m);
  ProfileDerivatives scratch;
  scratch.peaks = &walk.peaks();
  scratch.values_only = true;
  double sum = 0.0;
  for (const int j : walk.covering(m, x)) {
    const int k = R.IORDER(j);
    sum += C.YINC(k) * profile_of(m, k, x, A, own, scratch);
  }
  return finish_point(m, X, I, A, sum);
}
double ycalpt(Model& m, const std::vector<double>& X, int I, const std::vector<double>& A) {
  const auto& R = m.reflections();
  const auto& C = m.reflcols();
  const double x = X[ix(I)];
  const bool own = profile_is_own(m);
  ProfileDerivatives scratch;
  double sum = 0.0;
  for (int j = 1; j <= R.NREFL; ++j) {
    const int k = R.IORDER(j);
    if (x < C.TTLIM(k)[1] || x > C.TTLIM(k)[2]) continue;
    sum += C.YINC(k) * profile_of(m, k, x, A, own, scratch);
  }
  return finish_point(m, X, I, A, sum);
}

namespace {

// A point's room in the profile store: its n kept values to take (`kept`) or to fill
// (`keep`), and room for n sets of their derivatives kAxialDerivatives
// (`keep_derivatives`; the pass's scratch then asks for derivatives). None: all null.
struct PointRoom {
  const double* kept = nullptr;
  double* keep = nullptr;
  double* keep_derivatives = nullptr;
  std::size_t n = 0;
};

// The reflection sum at a point, and whether the walk's reflections there were the n
// that the point's room was planned for (the kept or planned values are theirs).
struct PointSum {
  double sum = 0.0;
  bool as_planned = false;
};

// The reflection sum at X(I) of a pass that keeps profile values: from room.kept when
// given and they are the walk's reflections, otherwise computed, and written to
// room.keep (with their derivatives to room.keep_derivatives) when given and they are.
// `table`: the pass's set-ups of the axial-divergence profile, made for these
// parameters, or none.
PointSum point_sum(const Model& m, const std::vector<double>& X, int I, const std::vector<double>& A,
                   ReflectionWalk& walk, ProfileDerivatives& scratch, const PointRoom& room, PeakCache* table) {
  const auto& R = m.reflections();
  const auto& C = m.reflcols();
  const double x = X[ix(I)];
  if (I == 1) walk.start(m);
  const auto& covering = walk.covering(m, x);
  const auto [kept, keep, keep_derivatives, n] = room;
  double sum = 0.0;
  const bool planned = covering.size() == n;
  if (kept != nullptr && planned) {
    for (std::size_t j = 0; j < n; ++j) sum += C.YINC(R.IORDER(covering[j])) * kept[j];
    return {sum, true};
  }
  for (std::size_t j = 0; j < covering.size(); ++j) {
    const int k = R.IORDER(covering[j]);
    const double prf = table != nullptr ? axial_profile_of(m, x, k, *table, scratch) : profval(m, x, k, A, scratch);
    if (keep != nullptr && planned) keep[j] = prf;
    if (keep_derivatives != nullptr && planned) {
      double* d = keep_derivatives + j * kAxialDerivatives.size();
      for (const int e : kAxialDerivatives) *d++ = scratch.PRFDRV[ix(e)];
    }
    sum += C.YINC(k) * prf;
  }
  return {sum, planned};
}

}  // namespace

std::vector<int> point_runs(const Model& m, const std::vector<double>& X, int NPTS, int pieces,
                            const std::vector<double>& A) {
  pieces = std::max(1, std::min(pieces, NPTS / kPointGrain));
  std::vector<int> first{1};
  if (pieces > 1) {
    const auto& R = m.reflections();
    const auto& lim = m.reflcols().TTLIM;
    // cost[i] after the prefix sum: the profile work of the reflections covering point
    // i (X ascending; where it is not, the cut is only less even).
    std::vector<long> cost(ix(NPTS) + 2, 0);
    for (int k = 1; k <= R.NREFL; ++k) {
      const auto [lo, hi] = points_in_range(X, NPTS, lim[ix(k)][1], lim[ix(k)][2]);
      if (lo >= hi) continue;
      const long w = profile_cost(m, k, A);
      cost[lo] += w;
      cost[hi] -= w;
    }
    long total = 0, run = 0;
    for (int i = 1; i <= NPTS; ++i) {
      run += cost[ix(i)];
      cost[ix(i)] = run + 1;
      total += cost[ix(i)];
    }
    long acc = 0;
    int c = 1;
    for (int i = 1; i <= NPTS && c < pieces; ++i) {
      acc += cost[ix(i)];
      if (acc * pieces >= total * c && i + 1 - first.back() >= kRunGrain && NPTS - i >= kRunGrain) {
        first.push_back(i + 1);
        ++c;
      }
    }
  }
  first.push_back(NPTS + 1);
  return first;
}

void ycalc_pass(Model& m, const std::vector<double>& X, int NPTS, const std::vector<double>& A,
                std::vector<double>& YCAL) {
  if (NPTS < 1) return;
  if (!profile_is_own(m)) {
    // A substituted profile routine may keep state between calls (the reuse table
    // replays its values in the order they were recorded): one thread, one walk.
    ReflectionWalk walk;
    for (int i = 1; i <= NPTS; ++i) YCAL[ix(i)] = ycalpt(m, X, i, A, walk);
    return;
  }
  // The points run on all cores after the look at the store and the cut into runs.
  shared::expect_parallel_loop();
  // With the store open, the profile values are taken from it when it holds them for
  // these inputs, and kept in it otherwise.
  auto& S = m.profile_store();
  const bool kept = stored_point_values(m, X, NPTS, A) != nullptr;
  const bool keep = !kept && plan_point_values(m, X, NPTS, A);
  // The derivatives too, for the normal equations at these parameters (the same value bits).
  const bool keep_derivatives = keep && S.derivatives_planned;
  std::atomic<bool> complete{true};
  std::atomic<long long> served{0};
  // Runs of points of even work, a few per thread, each with its own walk; a point
  // writes only YCAL(i), SRFAC(i), BKG(i) and its own kept values, so only the speed
  // depends on the cut.
  const std::vector<int> order = walk_order(m);
  // The set-ups of the peaks made once for the pass (and kept for the next passes at the
  // same parameters) where the profile has them.
  PeakCache* table = peak_table(m, A);
  const int threads = shared::thread_count();
  const int runs = threads == 1 ? 1 : kRunsPerThread * threads;
  shared::parallel_ranges(point_runs(m, X, NPTS, runs, A), [&](int first, int last, int) {
    // Otherwise they are made anew by every run, in room the thread keeps from its
    // earlier runs: their node tables are otherwise a few thousand allocations a pass,
    // made by every thread at once from the one heap.
    thread_local PeakCache room;
    ReflectionWalk walk(order, table != nullptr ? *table : room);
    ProfileDerivatives scratch;
    scratch.peaks = &walk.peaks();
    scratch.values_only = !keep_derivatives;
    long long taken = 0;
    for (int i = first; i <= last; ++i) {
      double sum = 0.0;
      if (kept || keep) {
        const std::size_t b = S.BEGIN[ix(i)], n = S.BEGIN[ix(i) + 1] - b;
        double* v = S.VALUE.data() + b;
        double* dv = keep_derivatives ? S.DERIV.data() + b * kAxialDerivatives.size() : nullptr;
        const PointSum p = point_sum(m, X, i, A, walk, scratch, {kept ? v : nullptr, keep ? v : nullptr, dv, n}, table);
        sum = p.sum;
        if (kept && p.as_planned) taken += static_cast<long long>(n);
        if (keep && !p.as_planned) complete.store(false, std::memory_order_relaxed);
      } else {
        sum = point_sum(m, X, i, A, walk, scratch, {}, table).sum;
      }
      YCAL[ix(i)] = finish_point(m, X, i, A, sum);
    }
    served.fetch_add(taken, std::memory_order_relaxed);
  });
  S.served += served.load();
  if (keep) keep_point_values(m, complete.load());
}
}  // namespace pattern
