// Whole jobs and the pieces of one least-squares cycle, each beside a bound measured in
// the same run:
//  - a simulation of a laboratory pattern (forsterite, Pnma, 6 sites, Cu K-alpha1+2,
//    TCH with axial divergence, 6001 points): the whole job against its pattern alone,
//    and as a process against the least a process doing the same parallel work takes;
//  - a Rietveld refinement of a typical size (the end-to-end forsterite job): the whole
//    job, and of one cycle the structure-factor derivatives (sfderv), the pass of point
//    derivatives (ycalder) and the normal matrix built from them;
//  - the normal matrix at the limits (80,000 points, 399 refined variables, every
//    derivative non-zero as for one phase of 100 sites) against the machine's
//    fused multiply-add peak measured by a microbenchmark (counter "of_peak", the
//    instructions in the label);
//  - scaling of the normal-matrix build in points and in variables (the exponents are
//    the log2 ratios of neighbouring arguments; see the counters).
// Threads: VORNIK_THREADS (default: all cores). Results never depend on it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.hpp"
#include "bench/floor/floor_work.hpp"
#include "control/job.hpp"
#include "pattern/reflcols.hpp"
#include "pattern/model.hpp"
#include "pattern/update.hpp"
#include "pattern/walk.hpp"
#include "pattern/ycalpt.hpp"
#include "refine/model.hpp"
#include "refine/cholesky.hpp"
#include "refine/curfit.hpp"
#include "refine/tables.hpp"
#include "refine/derivatives.hpp"
#include "refine/normal_matrix.hpp"
#include "shared/controls.hpp"
#include "shared/jobend.hpp"
#include "shared/job_arrays.hpp"
#include "shared/parallel.hpp"
#include "shared/params.hpp"
#include "shared/platform.hpp"
#include "shared/reflections.hpp"
#include "shared/weights.hpp"
#include "shared/pattern_data.hpp"
#include "tests/support/thread_count.hpp"

namespace {

using bench::kSource;
using bench::now;
using bench::run;
using bench::u;

std::vector<std::string> simulation_args(const std::string& plot) {
  return {kSource + "/bench/data/forsterite_tch_6001.ins", "none", "none", plot};
}
std::vector<std::string> refinement_args() {
  return {kSource + "/tests/e2e/data/refine/forsterite_rietveld.ins",
          kSource + "/tests/e2e/data/refine/forsterite_xray.int"};
}

// The simulation, whole process from start-up to the pattern file, per iteration; the
// counter "x_pattern" is its ratio to the pattern computation alone (measured on the
// job's own tables, same run).
void BM_SimulationJob(benchmark::State& state) {
  const std::string plot = "/tmp/vornik_bench_sim_" + std::to_string(::getpid()) + ".dat";
  double whole = 0.0, pattern_alone = 0.0;
  long n = 0;
  int nrefl = 0, npts = 0;
  for (auto _ : state) {
    control::Job job;
    control::Model& m = job.model();
    const double t0 = now();
    if (!run(state, m, simulation_args(plot))) {
      std::remove(plot.c_str());
      return;
    }
    const double t1 = now();
    auto& J = m.job_arrays();
    std::vector<double> y(u(J.NSTEP) + 1, 0.0);
    const double t2 = now();
    pattern::ycalc_pass(m, J.XOBS, J.NSTEP, m.params().A, y);
    const double t3 = now();
    whole += t1 - t0;
    pattern_alone += t3 - t2;
    nrefl = m.reflections().NREFL;
    npts = J.NSTEP;
    ++n;
  }
  std::remove(plot.c_str());
  state.counters["points"] = npts;
  state.counters["reflections"] = nrefl;
  state.counters["pattern_ms"] = 1e3 * pattern_alone / static_cast<double>(n);
  state.counters["x_pattern"] = whole / pattern_alone;
}
BENCHMARK(BM_SimulationJob)->Unit(benchmark::kMillisecond)->UseRealTime();

// The laboratory X-ray refinement (bench/data/forsterite_tch_6001_rietveld.ins: 6001
// points, K-alpha1+2, TCH with axial divergence, 41 refined parameters) of the pattern
// simulated from bench/data/forsterite_tch_6001.ins with counting noise, made as
// tools/make_bench_refinement.sh makes it (the plot file's intensities times 1000) but
// with a generator of the benchmark's own (a normal deviate of sqrt(y) for the Poisson
// draw): the whole job per iteration, on the threads VORNIK_THREADS gives. Counters:
// "cycles" the least-squares cycles it ran, "one_thread_ms" the same job on one thread
// (one run after the iterations) and "speedup" the ratio of the two.
void BM_XrayRefinement(benchmark::State& state) {
  const std::string base = "/tmp/vornik_bench_xray_" + std::to_string(::getpid());
  const std::string plot = base + ".dat", data = base + ".int";
  {
    control::Job job;
    if (!run(state, job.model(), simulation_args(plot))) {
      std::remove(plot.c_str());
      return;
    }
  }
  {
    std::vector<std::pair<double, double>> points;
    std::ifstream in(plot);
    for (double tt = 0.0, y = 0.0; in >> tt >> y;) {
      points.emplace_back(tt, y);
      std::string rest;
      std::getline(in, rest);
    }
    std::mt19937_64 gen(20261215);
    std::normal_distribution<double> normal;
    std::ostringstream o;
    o << "GENERAL\n" << points.size() << "\n";
    for (const auto& [tt, y] : points) {
      const double expected = 1000.0 * y;
      char line[64];
      std::snprintf(line, sizeof line, "%.4f %.0f\n", tt,
                    std::max(1.0, std::round(expected + std::sqrt(expected) * normal(gen))));
      o << line;
    }
    std::ofstream(data) << o.str();
  }
  const std::vector<std::string> args = {kSource + "/bench/data/forsterite_tch_6001_rietveld.ins", data};
  int cycles = 0;
  // The job's time, or < 0 when it stopped (the benchmark is then marked failed).
  auto whole = [&] {
    control::Job job;
    const double t0 = now();
    const auto out = run(state, job.model(), args);
    const double t = now() - t0;
    if (!out) return -1.0;
    cycles = bench::cycles(*out);
    return t;
  };
  const auto remove_files = [&] {
    std::remove(plot.c_str());
    std::remove(data.c_str());
  };
  double sum = 0.0;
  long n = 0;
  for (auto _ : state) {
    const double t = whole();
    if (t < 0.0) {
      remove_files();
      return;
    }
    state.SetIterationTime(t);
    sum += t;
    ++n;
  }
  double one = 0.0;
  {
    test_support::Threads t(1);
    one = whole();
  }
  remove_files();
  if (one < 0.0) return;
  state.counters["cycles"] = cycles;
  state.counters["one_thread_ms"] = 1e3 * one;
  state.counters["speedup"] = n > 0 && sum > 0.0 ? one / (sum / static_cast<double>(n)) : 0.0;
}
BENCHMARK(BM_XrayRefinement)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(bench::fixed_iterations(5));

// Wall time of one run of `argv[0]` with its output to /dev/null, in seconds; < 0 when it
// could not be run or did not end normally.
double timed_process(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t out;
  posix_spawn_file_actions_init(&out);
  posix_spawn_file_actions_addopen(&out, 1, "/dev/null", O_WRONLY, 0);
  const double t0 = now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &out, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&out);
  int status = 0;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid) return -1.0;
  const double t1 = now();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t1 - t0 : -1.0;
}

// The pattern of the job in the tables of `m`, best of `runs`, in seconds.
double time_pattern(control::Model& m, int runs) {
  auto& J = m.job_arrays();
  std::vector<double> y(u(J.NSTEP) + 1, 0.0);
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const double t0 = now();
    pattern::ycalc_pass(m, J.XOBS, J.NSTEP, m.params().A, y);
    best = std::min(best, now() - t0);
  }
  return best;
}

// Units of the floor's work in `seconds` on one thread.
long floor_units(double seconds) {
  constexpr long kProbe = 2'000'000;
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    const double t0 = now();
    benchmark::DoNotOptimize(bench::floor_work(0, kProbe - 1));
    best = std::min(best, now() - t0);
  }
  return std::max(1L, std::lround(seconds / best * static_cast<double>(kProbe)));
}

// The same simulation as a process of its own, as a user runs it: start-up (loading,
// first touch of every page of code and tables, the threads' start) included. Counters:
//   x_pattern         the process against the pattern computation alone (in-process, on
//                     the job's tables, same run);
//   empty_process_ms  a process that does nothing, the system's own share of every run;
//   floor_process_ms  a process that does only the pattern's work (its time on one
//                     thread, in arithmetic of the same kind) through the same thread
//                     pool and chunks, and exits: what any program doing that work as a
//                     process takes here at least;
//   floor_x_pattern   that floor against the pattern alone, the least x_pattern this
//                     machine allows;
//   x_floor           the simulation process against the floor.
void BM_SimulationProcess(benchmark::State& state) {
  const std::string plot = "/tmp/vornik_bench_proc_" + std::to_string(::getpid()) + ".dat";
  setenv("VORNIK", (kSource + "/data").c_str(), 0);
  // The pattern alone on the tables of an in-process run of the job.
  double pattern = 0.0;
  long units = 0;
  int points = 0;
  {
    control::Job job;
    control::Model& m = job.model();
    const bool ran = run(state, m, simulation_args(plot)).has_value();
    std::remove(plot.c_str());
    if (!ran) return;
    points = m.job_arrays().NSTEP;
    pattern = time_pattern(m, 5);
    test_support::Threads one(1);
    units = floor_units(time_pattern(m, 2));
  }
  std::vector<std::string> args = simulation_args(plot);
  args.insert(args.begin(), VORNIK_BENCH_PROGRAM);
  const std::vector<std::string> floor_args = {VORNIK_BENCH_FLOOR, std::to_string(units)};
  double whole = 0.0, empty = 0.0, floor = 0.0;
  long n = 0;
  for (auto _ : state) {
    const double t = timed_process(args);
    const double e = timed_process({"/bin/true"});
    const double f = timed_process(floor_args);
    if (t < 0.0 || e < 0.0 || f < 0.0) {
      state.SkipWithError("a program did not run to its normal end");
      return;
    }
    state.SetIterationTime(t);
    whole += t;
    empty += e;
    floor += f;
    ++n;
  }
  std::remove(plot.c_str());
  const double per_run = 1.0 / static_cast<double>(n);
  state.counters["points"] = points;
  state.counters["pattern_ms"] = 1e3 * pattern;
  state.counters["empty_process_ms"] = 1e3 * empty * per_run;
  state.counters["floor_process_ms"] = 1e3 * floor * per_run;
  state.counters["floor_x_pattern"] = floor * per_run / pattern;
  state.counters["x_pattern"] = whole * per_run / pattern;
  state.counters["x_floor"] = whole / floor;
}
BENCHMARK(BM_SimulationProcess)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(bench::fixed_iterations(40));

// The whole refinement (30 cycles at most, stops at convergence), per iteration;
// "cycles": the least-squares cycles it ran.
void BM_RefinementJob(benchmark::State& state) {
  int cycles = 0;
  for (auto _ : state) {
    control::Job job;
    const auto out = run(state, job.model(), refinement_args());
    if (!out) return;
    cycles = bench::cycles(*out);
  }
  state.counters["cycles"] = cycles;
}
BENCHMARK(BM_RefinementJob)->Unit(benchmark::kMillisecond)->UseRealTime();

// The refinement's tables after the job, every recalculation flag set, for the pieces
// of one cycle; `ran` false when the job stopped (the benchmark is then marked failed).
struct CycleFixture {
  control::Job job;
  control::Model& m = job.model();
  std::vector<double> W, R;
  int nvfirst = 1;
  bool ran = false;
  explicit CycleFixture(benchmark::State& state) {
    if (!run(state, m, refinement_args())) return;
    ran = true;
    const bench::CycleTables t(m);
    W = t.W;
    R = t.R;
    nvfirst = refine::nvfirst(m);
  }
  void counters(benchmark::State& state) const { bench::CycleTables::counters(m, state); }
};

void BM_CycleSfderv(benchmark::State& state) {
  const CycleFixture f(state);
  if (!f.ran) return;
  control::Model& m = f.m;
  refine::CycleDerivatives D;
  for (auto _ : state) {
    refine::sfderv(m, m.params().A, D);
    benchmark::DoNotOptimize(D.DYINC_.data());
  }
  f.counters(state);
}
BENCHMARK(BM_CycleSfderv)->Unit(benchmark::kMillisecond)->UseRealTime();

// The point derivatives of every point: one thread (Arg 0) or split as the normal-matrix
// build splits them (Arg 1).
void BM_CycleYcalderPass(benchmark::State& state) {
  const CycleFixture f(state);
  if (!f.ran) return;
  control::Model& m = f.m;
  refine::CycleDerivatives D;
  const auto& A = m.params().A;
  refine::sfderv(m, A, D);
  const auto& J = m.job_arrays();
  const int nvar = m.params().NVAR;
  for (auto _ : state) {
    auto chunk = [&](int first, int last, int) {
      std::vector<double> deriv(u(nvar) + 1, 0.0);
      pattern::ReflectionWalk walk;
      for (int i = first; i <= last; ++i) refine::ycalder(m, i, A, J.XOBS, deriv, D, f.nvfirst, walk);
      benchmark::DoNotOptimize(deriv.data());
    };
    if (state.range(0) == 0)
      chunk(1, J.NSTEP, 0);
    else
      shared::parallel_chunks(1, J.NSTEP, 64, chunk);
  }
  f.counters(state);
}
BENCHMARK(BM_CycleYcalderPass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The normal matrix and right-hand side of one cycle from the analytic derivatives
// (rows formed inside the build, in parallel).
void BM_CycleNormalMatrix(benchmark::State& state) {
  const CycleFixture f(state);
  if (!f.ran) return;
  control::Model& m = f.m;
  refine::CycleDerivatives D;
  const auto& A = m.params().A;
  refine::sfderv(m, A, D);
  const auto& J = m.job_arrays();
  const int n = m.params().NVAR;
  refine::NormalMatrixInput in;
  in.n = n;
  in.NPTS = J.NSTEP;
  in.W = &f.W;
  in.R = &f.R;
  const int nvf = f.nvfirst;
  in.row = [&](int i, std::vector<double>& d, pattern::ReflectionWalk& walk) {
    refine::ycalder(m, i, A, J.XOBS, d, D, nvf, walk);
  };
  std::vector<double> M, b;
  for (auto _ : state) {
    M.assign(refine::packed_size(n), 0.0);
    b.assign(u(n) + 1, 0.0);
    refine::build_normal_matrix(in, M, b);
    benchmark::DoNotOptimize(M.data());
  }
  f.counters(state);
}
BENCHMARK(BM_CycleNormalMatrix)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same by the cycle's own point-by-point accumulation (refine/curfit), for comparison.
void BM_CycleNormalEquationsOfCurfit(benchmark::State& state) {
  const CycleFixture f(state);
  if (!f.ran) return;
  control::Model& m = f.m;
  const auto& J = m.job_arrays();
  for (auto _ : state) {
    refine::normal_equations(m, J.XOBS, J.YOBS, J.YCAL, J.NSTEP, m.params().A);
    benchmark::DoNotOptimize(m.tables().NORMAT.data());
  }
  f.counters(state);
}
BENCHMARK(BM_CycleNormalEquationsOfCurfit)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------------
// The normal matrix from given rows: at the limits, and its scaling.

// The machine's double-precision peak (flops per second, a fused multiply-add counted
// as two) on every thread the loops may use, with the best instructions it has:
// AVX-512F fused multiply-adds on eight doubles, else AVX2 FMA on four, else SSE2
// multiplies and adds on pairs. Enough independent chains per thread to cover the
// latency of the arithmetic units (four cycles on two pipes needs eight); the best of a
// few runs.
typedef double Pair __attribute__((vector_size(16)));

constexpr long kPeakSteps = 10000000;

struct Peak {
  double flops = 0.0;       // per second, every thread at once
  double one_thread = 0.0;  // per second, one thread alone
  int threads = 0;
  int lanes = 0;
  const char* isa = "";
};

double chains_sse2() {
  constexpr int kChains = 12;
  Pair m, a, c[kChains];
  for (int l = 0; l < 2; ++l) {
    m[l] = 0.9999999 - 1e-7 * l;
    a[l] = 1e-8 * (l + 1);
    for (int q = 0; q < kChains; ++q) c[q][l] = 1.0 + 0.1 * q + 0.01 * l;
  }
  for (long s = 0; s < kPeakSteps; ++s)
#pragma GCC unroll 12
    for (int q = 0; q < kChains; ++q) c[q] = c[q] * m + a;
  double sum = 0.0;
  for (int q = 0; q < kChains; ++q) sum += c[q][0] + c[q][1];
  benchmark::DoNotOptimize(sum);
  return 2.0 * 2 * kChains * static_cast<double>(kPeakSteps);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx,fma"))) double chains_avx2() {
  constexpr int kChains = 12;
  const __m256d m = _mm256_set1_pd(0.9999999), a = _mm256_set1_pd(1e-8);
  __m256d c[kChains];
  for (int q = 0; q < kChains; ++q) c[q] = _mm256_set1_pd(1.0 + 0.1 * q);
  for (long s = 0; s < kPeakSteps; ++s)
#pragma GCC unroll 12
    for (int q = 0; q < kChains; ++q) c[q] = _mm256_fmadd_pd(c[q], m, a);
  __m256d sum = c[0];
  for (int q = 1; q < kChains; ++q) sum = _mm256_add_pd(sum, c[q]);
  benchmark::DoNotOptimize(sum);
  return 2.0 * 4 * kChains * static_cast<double>(kPeakSteps);
}
__attribute__((target("avx512f"))) double chains_avx512() {
  constexpr int kChains = 16;
  const __m512d m = _mm512_set1_pd(0.9999999), a = _mm512_set1_pd(1e-8);
  __m512d c[kChains];
  for (int q = 0; q < kChains; ++q) c[q] = _mm512_set1_pd(1.0 + 0.1 * q);
  for (long s = 0; s < kPeakSteps; ++s)
#pragma GCC unroll 16
    for (int q = 0; q < kChains; ++q) c[q] = _mm512_fmadd_pd(c[q], m, a);
  __m512d sum = c[0];
  for (int q = 1; q < kChains; ++q) sum = _mm512_add_pd(sum, c[q]);
  benchmark::DoNotOptimize(sum);
  return 2.0 * 8 * kChains * static_cast<double>(kPeakSteps);
}
#endif

Peak fma_peak() {
  Peak best;
  double (*chains)() = chains_sse2;
  best.lanes = 2;
  best.isa = "sse2 multiply+add";
#if defined(__x86_64__) || defined(__i386__)
  if (__builtin_cpu_supports("avx512f")) {
    chains = chains_avx512;
    best.lanes = 8;
    best.isa = "avx512f fma";
  } else if (__builtin_cpu_supports("avx") && __builtin_cpu_supports("fma")) {
    chains = chains_avx2;
    best.lanes = 4;
    best.isa = "avx2 fma";
  }
#endif
  const int threads = shared::thread_count();
  best.threads = threads;
  // One thread alone too: threads x that is the peak if the cores shared nothing, which
  // the all-threads figure (clocks lowered under load, shared pipes of sibling threads)
  // need not reach.
  for (int run = 0; run < 3; ++run) {
    const double t0 = now();
    const double f = chains();
    best.one_thread = std::max(best.one_thread, f / (now() - t0));
  }
  std::vector<double> flops(u(threads), 0.0);
  for (int run = 0; run < 3; ++run) {
    const double t0 = now();
    shared::parallel_for(0, threads - 1, 1, [&](int t) { flops[u(t)] = chains(); });
    const double t1 = now();
    double total = 0.0;
    for (const double f : flops) total += f;
    best.flops = std::max(best.flops, total / (t1 - t0));
  }
  return best;
}

// Rows of `npts` points over n variables, nnz of them non-zero at each point (a band
// that moves along the pattern; nnz = n: every derivative non-zero).
struct SyntheticRows {
  int n, npts, nnz;
  std::vector<double> W, R, base;
  SyntheticRows(int n_, int npts_, int nnz_) : n(n_), npts(npts_), nnz(nnz_) {
    W.assign(u(npts) + 1, 1.0);
    R.assign(u(npts) + 1, 0.5);
    base.resize(u(n) + 1);
    std::uint64_t seed = 88172645463325252ull;
    for (auto& e : base) {
      seed ^= seed << 13;
      seed ^= seed >> 7;
      seed ^= seed << 17;
      e = static_cast<double>(seed >> 11) / 9007199254740992.0 - 0.5;
    }
  }
  refine::NormalMatrixInput input() const {
    refine::NormalMatrixInput in;
    in.n = n;
    in.NPTS = npts;
    in.W = &W;
    in.R = &R;
    in.row = [this](int i, std::vector<double>& d, pattern::ReflectionWalk&) {
      const int first = nnz == n ? 1 : 1 + static_cast<int>(static_cast<long>(n - nnz) * i / npts);
      const double s = 1.0 + 1e-4 * i;
      for (int j = first; j < first + nnz; ++j) d[u(j)] = s * base[u(j)];
    };
    return in;
  }
  double flops() const { return 2.0 * npts * 0.5 * nnz * (nnz + 1.0); }
};

void time_build(benchmark::State& state, const SyntheticRows& rows) {
  const auto in = rows.input();
  std::vector<double> M, b;
  // One build first, untimed: a refinement builds the matrix every cycle, and the
  // process's first parallel loop starts the threads and maps their scratch.
  M.assign(refine::packed_size(rows.n), 0.0);
  b.assign(u(rows.n) + 1, 0.0);
  refine::build_normal_matrix(in, M, b);
  double seconds = 0.0;
  for (auto _ : state) {
    M.assign(refine::packed_size(rows.n), 0.0);
    b.assign(u(rows.n) + 1, 0.0);
    const double t0 = now();
    refine::build_normal_matrix(in, M, b);
    seconds += now() - t0;
    benchmark::DoNotOptimize(M.data());
  }
  state.counters["GFLOPs"] = rows.flops() * static_cast<double>(state.iterations()) / seconds * 1e-9;
}

// 80,000 points, 399 variables, all non-zero; "of_peak" = achieved / peak fused
// multiply-add rate of the same run.
void BM_NormalMatrixAtTheLimits(benchmark::State& state) {
  const SyntheticRows rows(399, 80000, 399);
  time_build(state, rows);
  const Peak peak = fma_peak();
  state.counters["peak_GFLOPs"] = peak.flops * 1e-9;
  state.counters["of_peak"] = state.counters["GFLOPs"].value * 1e9 / peak.flops;
  state.counters["peak1_x_threads_GFLOPs"] = peak.one_thread * peak.threads * 1e-9;
  state.counters["of_peak1_x_threads"] = state.counters["GFLOPs"].value * 1e9 / (peak.one_thread * peak.threads);
  state.counters["peak_lanes"] = peak.lanes;
  state.counters["kernel_lanes"] = refine::normal_matrix_lanes();
  state.SetLabel(std::string("peak: ") + peak.isa);
}
BENCHMARK(BM_NormalMatrixAtTheLimits)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::fixed_iterations(3));

// Scaling in points (Arg = points, 60 variables with 40 non-zero): linear.
void BM_NormalMatrixByPoints(benchmark::State& state) {
  time_build(state, SyntheticRows(60, static_cast<int>(state.range(0)), 40));
}
BENCHMARK(BM_NormalMatrixByPoints)->Arg(20000)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Scaling in variables (Arg = variables, all non-zero, 20,000 points): quadratic.
void BM_NormalMatrixByVariables(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  time_build(state, SyntheticRows(n, 20000, n));
}
BENCHMARK(BM_NormalMatrixByVariables)->Arg(100)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
