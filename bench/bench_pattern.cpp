// One calculated pattern of two phases, a sharp one (FWHM 0.05 degree, ranges of
// +-0.5 degree) and a broad one (FWHM 0.5 degree, ranges of +-5 degrees), with the TCH
// pseudo-Voigt and the Simpson-rule asymmetry. Arg = n: 10000 n points and 2000 n
// reflections over 10 to 10 + 70 n degrees, so reflections and overlaps per point stay
// the same and a linear walk takes n times as long.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

#include "control/job.hpp"
#include "control/model.hpp"
#include "pattern/reflcols.hpp"
#include "pattern/model.hpp"
#include "pattern/walk.hpp"
#include "pattern/ycalpt.hpp"
#include "shared/controls.hpp"
#include "shared/job_arrays.hpp"
#include "shared/params.hpp"
#include "shared/pattern_data.hpp"
#include "shared/reflections.hpp"

namespace {

std::size_t u(int i) { return static_cast<std::size_t>(i); }

// Arg(1) = 0: point after point on one thread with one walk; 1: the pass split across
// the threads (pattern::ycalc_pass; VORNIK_THREADS sets their number).
void BM_PatternTwoPhases(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool split = state.range(1) == 1;
  const int npts = 10000 * n, nrefl = 2000 * n;
  const double deg = std::numbers::pi / 180.0, lo = 10.0 * deg, span = 70.0 * n * deg;
  control::Job job;
  control::Model& m = job.model();
  auto& c = m.controls();
  c = {};
  c.NPRFN = 0;
  c.NASYM = 1;
  c.NBKGD = 2;
  auto& R = m.reflections();
  R.hold(nrefl);
  R.NREFL = nrefl;
  auto& C = m.reflcols();
  for (int k = 1; k <= nrefl; ++k) {
    // Alternate phases at ascending angles: the table is sorted as the generator leaves it.
    const bool broad = k % 2 == 0;
    const double tt = lo + span * (k - 0.5) / nrefl;
    const double H = (broad ? 0.5 : 0.05) * deg;
    R.IPHASE[u(k)] = broad ? 2 : 1;
    R.TWOTH[u(k)] = tt;
    R.IORDER[u(k)] = k;
    C.FWHM[u(k)] = H;
    C.ETA[u(k)] = 0.4;
    C.FWHMG[u(k)] = H / 2.35482;
    C.TCHDRV[u(k)][2] = H * H * 0.18033689;
    C.SIMPAR[u(k)] = {0.0, -0.1 * H, 7.0, 1.0 / 18.0, 36.0};
    C.TTLIM[u(k)][1] = tt - 10.0 * H;
    C.TTLIM[u(k)][2] = tt + 10.0 * H;
    C.YINC[u(k)] = 100.0 + k % 7;
  }
  std::vector<double> x(u(npts) + 1, 0.0), y(u(npts) + 1, 0.0);
  for (int i = 1; i <= npts; ++i) x[u(i)] = lo + span * (i - 1) / (npts - 1);
  shared::hold_points(m, npts);
  // The global block (roughness, background) as the parameter list leaves it.
  m.params().hold(m.param_index().KPH1 - 1);
  const auto& A = m.params().A;
  pattern::ReflectionWalk walk;
  for (auto _ : state) {
    if (split)
      pattern::ycalc_pass(m, x, npts, A, y);
    else
      for (int i = 1; i <= npts; ++i) y[u(i)] = pattern::ycalpt(m, x, i, A, walk);
    benchmark::DoNotOptimize(y.data());
  }
  state.SetItemsProcessed(state.iterations() * npts);
}
BENCHMARK(BM_PatternTwoPhases)
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
