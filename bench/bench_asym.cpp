// The axial-divergence profile at one point with its five derivatives, the innermost
// work of a pattern with the TCH profile and axial divergence: the program's quadrature
// (nodes chosen by the peak's width, the sums over the nodes taken several at a time)
// beside the rule it replaced (400 nodes per degree of the asymmetry's extent, the
// nodes one after the other), on the same peaks and points. Each benchmark's set-up
// is made once per peak, as a pattern pass makes it once per reflection; the points
// sweep the peak's range from the smallest contributing angle to ten widths beyond the
// peak. Counters: nodes, and "error", the largest difference from the converged
// integral over the points of any value or derivative, relative to the largest of its
// kind over the peak or to the peak's maximum, whichever is larger. Args: 2-theta of the peak (degrees), FWHM (millidegrees).
// rs = 0.02, rd = 0.015 (the benchmark pattern's), eta = 0.5.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "pattern/asym.hpp"
#include "tests/support/axial_reference.hpp"

namespace {

using test_support::AxialReference;

constexpr double kRS = 0.02, kRD = 0.015, kEta = 0.5;

struct AxialCase {
  double ttp, gam;
  std::vector<double> points;
  explicit AxialCase(const benchmark::State& state)
      : ttp(static_cast<double>(state.range(0))), gam(static_cast<double>(state.range(1)) * 1e-3) {
    const double cosP = std::cos(ttp / 57.29578);
    const double B = cosP * std::sqrt((kRS + kRD) * (kRS + kRD) + 1.0);
    const double tmin = std::abs(B) <= 1.0 ? std::acos(B) * 57.29578 : (B > 0 ? 0.0 : 180.0);
    const double lo = std::min(tmin, ttp) - 10.0 * gam, hi = std::max(tmin, ttp) + 10.0 * gam;
    for (int i = 0; i < 64; ++i) points.push_back(lo + (hi - lo) * i / 63.0);
  }

  // The largest difference from the converged integral, relative to the largest value
  // of its kind, over the points, of `profile(tt, d)`.
  template <class F>
  double error(F profile) const {
    const AxialReference ref(kRS, kRD, ttp, gam, AxialReference::Rule::kConverged);
    std::array<double, 6> top{}, worst{};
    for (const double tt : points) {
      std::array<double, 5> r{}, p{};
      const double want = ref.at(kEta, gam, tt, r), got = profile(tt, p);
      top[0] = std::max(top[0], std::abs(want));
      worst[0] = std::max(worst[0], std::abs(got - want));
      for (std::size_t j = 0; j < 5; ++j) {
        top[j + 1] = std::max(top[j + 1], std::abs(r[j]));
        worst[j + 1] = std::max(worst[j + 1], std::abs(p[j] - r[j]));
      }
    }
    // As the accuracy test takes it: of the largest of its kind, or of the peak's maximum.
    double e = 0.0;
    for (std::size_t j = 0; j < 6; ++j) e = std::max(e, worst[j] / std::max(top[j], top[0]));
    return e;
  }
};

void BM_AxialFormerRule(benchmark::State& state) {
  const AxialCase c(state);
  const AxialReference former(kRS, kRD, c.ttp, c.gam, AxialReference::Rule::kFormer);
  std::array<double, 5> d{};
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(former.at(kEta, c.gam, c.points[i], d));
    i = (i + 1) & 63;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["nodes"] = static_cast<double>(former.nodes());
  state.counters["error"] =
      c.error([&](double tt, std::array<double, 5>& p) { return former.at(kEta, c.gam, tt, p); });
}

void BM_AxialProfile(benchmark::State& state) {
  const AxialCase c(state);
  pattern::AxialPeak peak;
  pattern::axial_peak(kRS, kRD, c.ttp, c.gam, peak);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(pattern::fcjasym_at(peak, kEta, c.points[i]));
    i = (i + 1) & 63;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["nodes"] = static_cast<double>(peak.count);
  state.counters["error"] = c.error([&](double tt, std::array<double, 5>& p) {
    const pattern::AsymProfile a = pattern::fcjasym_at(peak, kEta, tt);
    p = {a.DPDTP, a.DPDGAM, a.DPDETA, a.DPDRS, a.DPDRD};
    return a.P;
  });
}

// The value alone, as the pattern passes, the integration and the range searches take it.
void BM_AxialProfileValue(benchmark::State& state) {
  const AxialCase c(state);
  pattern::AxialPeak peak;
  pattern::axial_peak(kRS, kRD, c.ttp, c.gam, peak);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(pattern::fcjasym_value(peak, kEta, c.points[i]));
    i = (i + 1) & 63;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["nodes"] = static_cast<double>(peak.count);
}

// The set-up of one peak (its nodes and weights), made once per reflection and
// evaluation.
void BM_AxialPeakSetUp(benchmark::State& state) {
  const AxialCase c(state);
  pattern::AxialPeak peak;
  double ttp = c.ttp;
  for (auto _ : state) {
    ttp = ttp == c.ttp ? c.ttp + 1e-9 : c.ttp;  // a new peak every time
    pattern::axial_peak(kRS, kRD, ttp, c.gam, peak);
    benchmark::DoNotOptimize(peak.SWG);
  }
  state.counters["nodes"] = static_cast<double>(peak.count);
}

// The other way to a fraction of the cost: tabulate the profile and its derivatives once
// per reflection on a grid of spacing FWHM / 20 over its range and interpolate each
// point (four-point Lagrange), against the quadrature at every point; both for the
// points of one reflection as a pattern has them, a step of a quarter of the FWHM.
// Per iteration: one reflection; counters: points, grid, and "error" of the tables.
struct ReflectionPoints {
  std::vector<double> points;
  double lo, hi;
  explicit ReflectionPoints(const AxialCase& c) : lo(c.points.front()), hi(c.points.back()) {
    for (double tt = lo; tt <= hi; tt += 0.25 * c.gam) points.push_back(tt);
  }
};

void BM_AxialQuadratureReflection(benchmark::State& state) {
  const AxialCase c(state);
  const ReflectionPoints r(c);
  pattern::AxialPeak peak;
  for (auto _ : state) {
    pattern::axial_peak(kRS, kRD, c.ttp, c.gam, peak);
    for (const double tt : r.points) benchmark::DoNotOptimize(pattern::fcjasym_at(peak, kEta, tt));
    peak.ready = false;
  }
  state.counters["points"] = static_cast<double>(r.points.size());
}

struct AxialTable {
  double lo, h;
  std::vector<std::array<double, 6>> rows;
  AxialTable(const pattern::AxialPeak& peak, double lo_, double hi, double h_) : lo(lo_ - 2 * h_), h(h_) {
    const auto n = static_cast<std::size_t>((hi - lo) / h) + 4;
    rows.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      auto& q = rows[i];
      const pattern::AsymProfile a = pattern::fcjasym_at(peak, kEta, lo + h * static_cast<double>(i));
      q = {a.P, a.DPDTP, a.DPDGAM, a.DPDETA, a.DPDRS, a.DPDRD};
    }
  }
  double at(double tt, std::array<double, 5>& d) const {
    const double u = (tt - lo) / h;
    const auto i = static_cast<std::size_t>(u) - 1;
    const double t = u - static_cast<double>(i + 1);
    const double w0 = -t * (t - 1) * (t - 2) / 6, w1 = (t + 1) * (t - 1) * (t - 2) / 2;
    const double w2 = -(t + 1) * t * (t - 2) / 2, w3 = (t + 1) * t * (t - 1) / 6;
    std::array<double, 6> v{};
    for (std::size_t j = 0; j < 6; ++j)
      v[j] = w0 * rows[i][j] + w1 * rows[i + 1][j] + w2 * rows[i + 2][j] + w3 * rows[i + 3][j];
    for (std::size_t j = 0; j < 5; ++j) d[j] = v[j + 1];
    return v[0];
  }
};

void BM_AxialTabulatedReflection(benchmark::State& state) {
  const AxialCase c(state);
  const ReflectionPoints r(c);
  pattern::AxialPeak peak;
  std::array<double, 5> d{};
  std::size_t grid = 0;
  for (auto _ : state) {
    pattern::axial_peak(kRS, kRD, c.ttp, c.gam, peak);
    const AxialTable table(peak, r.lo, r.hi, c.gam / 20.0);
    for (const double tt : r.points) benchmark::DoNotOptimize(table.at(tt, d));
    grid = table.rows.size();
    peak.ready = false;
  }
  state.counters["points"] = static_cast<double>(r.points.size());
  state.counters["grid"] = static_cast<double>(grid);
  pattern::axial_peak(kRS, kRD, c.ttp, c.gam, peak);
  const AxialTable table(peak, r.lo, r.hi, c.gam / 20.0);
  state.counters["error"] = c.error([&](double tt, std::array<double, 5>& p) { return table.at(tt, p); });
}

// The former rule and the program's, case by case, so that the two of one case run
// side by side under the same load.
const bool kRegistered = [] {
  for (const int ttp : {10, 30, 80, 150})
    for (const int mdeg : {20, 100, 500}) {
      benchmark::RegisterBenchmark("BM_AxialFormerRule", BM_AxialFormerRule)->Args({ttp, mdeg});
      benchmark::RegisterBenchmark("BM_AxialProfile", BM_AxialProfile)->Args({ttp, mdeg});
      benchmark::RegisterBenchmark("BM_AxialProfileValue", BM_AxialProfileValue)->Args({ttp, mdeg});
    }
  return true;
}();
BENCHMARK(BM_AxialPeakSetUp)->Args({10, 20})->Args({30, 100})->Args({150, 500});
const bool kRegisteredReflections = [] {
  for (const int ttp : {10, 30, 150})
    for (const int mdeg : {20, 100, 500}) {
      benchmark::RegisterBenchmark("BM_AxialQuadratureReflection", BM_AxialQuadratureReflection)->Args({ttp, mdeg});
      benchmark::RegisterBenchmark("BM_AxialTabulatedReflection", BM_AxialTabulatedReflection)->Args({ttp, mdeg});
    }
  return true;
}();

}  // namespace
