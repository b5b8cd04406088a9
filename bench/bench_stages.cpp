// Where the time of the laboratory-size simulation goes (forsterite, 6001 points, TCH
// with axial divergence): the job run in-process as BM_SimulationJob runs it, with the
// drivers of its stages timed. Counters: "points" the pattern's points, and in
// milliseconds per job:
//   start_ms     start-up to the first per-reflection refresh (reading the control
//                input and the databases, parameters, reflection generation);
//   refresh_ms   the per-reflection refresh (peak positions, widths, ranges, structure
//                factors);
//   pattern_ms   the calculated pattern;
//   plot_ms      scaling and writing the pattern file;
//   rest_ms      everything else (the report after the pattern, the closing lines).
// Threads: VORNIK_THREADS (default: all cores).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.hpp"
#include "control/dispatch.hpp"
#include "control/job.hpp"
#include "control/model.hpp"
#include "shared/job_arrays.hpp"

namespace {

void BM_SimulationStages(benchmark::State& state) {
  const std::string plot = "/tmp/vornik_bench_stages_" + std::to_string(::getpid()) + ".dat";
  const std::vector<std::string> args = {bench::kSource + "/bench/data/forsterite_tch_6001.ins", "none", "none",
                                         plot};
  double start = 0.0, refresh = 0.0, pattern = 0.0, plotfile = 0.0, whole = 0.0;
  long n = 0;
  int points = 0;
  for (auto _ : state) {
    control::Job job;
    control::Model& m = job.model();
    auto& d = m.drivers();
    const double t0 = bench::now();
    double first_refresh = 0.0;
    const auto timed = [](double& sum, auto&& step) {
      const double a = bench::now();
      step();
      sum += bench::now() - a;
    };
    const auto update = d.update;
    d.update = [&](control::Model& jm, int pass, std::string& message) {
      if (first_refresh == 0.0) first_refresh = bench::now();
      int status = 0;
      timed(refresh, [&] { status = update(jm, pass, message); });
      return status;
    };
    const auto ycalc = d.ycalc;
    d.ycalc = [&](control::Model& jm) { timed(pattern, [&] { ycalc(jm); }); };
    const auto simdat = d.simdat;
    d.simdat = [&](control::Model& jm) { timed(plotfile, [&] { simdat(jm); }); };
    const bool ran = bench::run(state, m, args).has_value();
    whole += bench::now() - t0;
    start += first_refresh - t0;
    ++n;
    points = m.job_arrays().NSTEP;
    if (!ran) break;
  }
  std::remove(plot.c_str());
  if (state.error_occurred()) return;
  const double per_job = 1e3 / static_cast<double>(n);
  state.counters["points"] = points;
  state.counters["start_ms"] = start * per_job;
  state.counters["refresh_ms"] = refresh * per_job;
  state.counters["pattern_ms"] = pattern * per_job;
  state.counters["plot_ms"] = plotfile * per_job;
  state.counters["rest_ms"] = (whole - start - refresh - pattern - plotfile) * per_job;
}
BENCHMARK(BM_SimulationStages)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
