// What the benchmarks of whole jobs and of the pieces of a cycle share: the clock, a job
// run in the tables of a given job, and the tables of a cycle after a refinement.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "control/job.hpp"
#include "control/model.hpp"
#include "pattern/reflcols.hpp"
#include "shared/controls.hpp"
#include "shared/job_arrays.hpp"
#include "shared/jobend.hpp"
#include "shared/params.hpp"
#include "shared/pattern_data.hpp"
#include "shared/platform.hpp"
#include "shared/reflections.hpp"
#include "shared/weights.hpp"

namespace bench {

inline std::size_t u(int i) { return static_cast<std::size_t>(i); }

// The iteration count of a benchmark that fixes its own: `n`, or 1 when VORNIK_BENCH_ONCE
// is set (a pass that only checks every benchmark runs, as under a sanitizer).
inline benchmark::IterationCount fixed_iterations(benchmark::IterationCount n) {
  return std::getenv("VORNIK_BENCH_ONCE") != nullptr ? 1 : n;
}

inline const std::string kSource = VORNIK_BENCH_SOURCE_DIR;

inline double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs one job in the tables of `m` and returns its listing; the tables stay for
// inspection until the job object ends. A job that stops before its normal end fails the
// benchmark (its time would be that of no work): the end of its listing goes to the
// error stream, the benchmark is marked with SkipWithError, and nothing is returned, so
// the caller returns at once (a benchmark may mark itself once only).
[[nodiscard]] inline std::optional<std::string> run(benchmark::State& state, control::Model& m,
                                                    const std::vector<std::string>& args) {
  setenv("VORNIK", (kSource + "/data").c_str(), 0);
  m.set_command_line(args);
  std::ostringstream sink;
  m.set_listing(&sink);
  const int status = control::run_job(m);
  m.set_listing(nullptr);
  const std::string out = sink.str();
  if (status != shared::kExitNormal) {
    std::fprintf(stderr, "%s: the job stopped:\n%s\n", args[0].c_str(),
                 out.substr(out.size() > 1500 ? out.size() - 1500 : 0).c_str());
    state.SkipWithError((args[0] + ": the job stopped before its normal end").c_str());
    return std::nullopt;
  }
  return out;
}

// The least-squares cycles a listing shows ("Cycle #" heads each).
inline int cycles(const std::string& listing) {
  int n = 0;
  for (std::size_t at = listing.find("Cycle #"); at != std::string::npos; at = listing.find("Cycle #", at + 1)) ++n;
  return n;
}

// The tables of a cycle after a refinement job: every recalculation flag set, and the
// weight and residual of every point (1-based) of the last pattern.
struct CycleTables {
  std::vector<double> W, R;
  explicit CycleTables(control::Model& m) {
    auto& F = m.phase_refresh();
    for (int p = 1; p <= m.controls().NPHASE; ++p)
      F.NEWLAT[u(p)] = F.NEWPRF[u(p)] = F.NEWPO[u(p)] = F.NEWSF[u(p)] = 1;
    const auto& J = m.job_arrays();
    const auto& d = m.pattern_data();
    const bool given = shared::weights_given(d);
    W.assign(u(J.NSTEP) + 1, 0.0);
    R.assign(u(J.NSTEP) + 1, 0.0);
    for (int i = 1; i <= J.NSTEP; ++i) {
      W[u(i)] = shared::point_weight(given, d.WEIGHT[u(i)], J.YOBS[u(i)]);
      R[u(i)] = J.YOBS[u(i)] - J.YCAL[u(i)];
    }
  }
  static void counters(const control::Model& m, benchmark::State& state) {
    state.counters["points"] = m.job_arrays().NSTEP;
    state.counters["reflections"] = m.reflections().NREFL;
    state.counters["variables"] = m.params().NVAR;
  }
};

}  // namespace bench
