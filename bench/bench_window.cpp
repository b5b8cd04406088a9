// What following the reflection set through a Rietveld fit costs: the rutile job (split
// pseudo-Voigt, 20 to 100 degrees) fitted by conjugate directions with the cell and the
// widths refined, whose every evaluation checks the set, against the same fit with the
// check off. The counters give both times (seconds, wall clock) and their ratio, which
// should stay within 1.5: a check that finds the set unchanged costs little. Where the
// set does change, the fit that follows it is another fit, with its own number of
// evaluations: the counters give both numbers (NFUNCT) and the ratio of the times per
// evaluation, which is what the check itself costs. The numbers of evaluations stay
// close while a line search keeps each reflection's held range through a new set (when
// a new set took every range afresh, this fit took 1549 evaluations against 870).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/bench_support.hpp"
#include "control/job.hpp"
#include "control/model.hpp"
#include "crystal/genref.hpp"
#include "tests/support/read_file.hpp"

namespace {

// The rutile job of the tests by conjugate directions; empty when an edit is not found.
std::string conjugate_rutile() {
  std::string ins = test_support::read_file(bench::kSource + "/tests/e2e/data/refine/rutile_rietveld.ins");
  const std::string lsq = "0 0\n0 30 0.00001 2 0 0.0 0.0\n";
  const auto at = ins.find(lsq);
  if (at == std::string::npos) return {};
  return ins.replace(at, lsq.size(), "2 0\n60 0.1 0.000001 0 0.0\n");
}

// The evaluations of the objective a conjugate-direction listing counts at its end (the
// last "NFUNCT ="); 0 where it shows none.
int evaluations(const std::string& listing) {
  const auto at = listing.rfind("NFUNCT =");
  return at == std::string::npos ? 0 : std::atoi(listing.c_str() + at + 8);
}

struct Fit {
  double seconds = -1.0;  // negative when the job stopped (the benchmark is then marked failed)
  int evaluations = 0;
};

// One fit in fresh tables, with the check of the set on or off: its wall time and
// evaluations.
Fit fit(benchmark::State& state, const std::string& ins, bool follow) {
  control::Job job;
  control::Model& m = job.model();
  m.generator().follow_fit = follow;
  const double start = bench::now();
  const auto listing = bench::run(state, m, {ins, bench::kSource + "/tests/e2e/data/refine/rutile_xray.int"});
  if (!listing) return {};
  return {bench::now() - start, evaluations(*listing)};
}

void BM_ConjugateDirectionsFollowingTheSet(benchmark::State& state) {
  const std::string text = conjugate_rutile();
  if (text.empty()) {
    state.SkipWithError("the rutile job has changed: its least-squares records are not found");
    return;
  }
  const std::string ins = "/tmp/vornik_bench_window_" + std::to_string(::getpid()) + ".ins";
  std::ofstream(ins) << text;
  double with = 0.0, without = 0.0;
  Fit on, off;
  for (auto _ : state) {
    on = fit(state, ins, true);
    if (on.seconds < 0.0) break;
    off = fit(state, ins, false);
    if (off.seconds < 0.0) break;
    with += on.seconds;
    without += off.seconds;
  }
  std::remove(ins.c_str());
  const auto n = static_cast<double>(state.iterations());
  if (n > 0.0 && without > 0.0) {
    state.counters["with_check_s"] = with / n;
    state.counters["without_check_s"] = without / n;
    state.counters["ratio"] = with / without;
    if (on.evaluations > 0 && off.evaluations > 0) {
      state.counters["evaluations_with"] = on.evaluations;
      state.counters["evaluations_without"] = off.evaluations;
      state.counters["ratio_per_evaluation"] = (with / on.evaluations) / (without / off.evaluations);
    }
  }
}
BENCHMARK(BM_ConjugateDirectionsFollowingTheSet)
    ->Iterations(bench::fixed_iterations(3))
    ->Unit(benchmark::kMillisecond);

}  // namespace
