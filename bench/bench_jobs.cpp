// Refinements made for the benchmarks, each from a structure written by the generator
// below: the true structure is simulated by VORNIK (neutrons of 1.5 Angstroms, split
// pseudo-Voigt), the pattern gets a fixed pseudo-random counting noise and is written as
// an intensity file; the refinement starts from perturbed values.
//  - a typical job: 3,000 points, some 200 reflections, 40 refined parameters (Pnma,
//    17 sites): one least-squares cycle, and the whole refinement of at most 20 cycles;
//  - one cycle at the limits: some 80,000 points (the most a simulation gives), some
//    18,000 reflections, one phase of 100 sites in P m -3 m (48 operations), 399
//    refined parameters: the structure-factor derivatives (sfderv), the profile
//    derivatives (the pass of point derivatives) and the normal equations built from
//    them, each reported separately;
//  - scaling of one cycle (the typical job with 12,000 points): doubling the points, the
//    reflections (the cell volume) or the refined parameters; the counter "exponent" is
//    log2 of the ratio of the times.
// The inputs are written to the temporary directory at the start of each benchmark.
// Threads: VORNIK_THREADS (default: all cores). Results never depend on it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.hpp"
#include "control/job.hpp"
#include "pattern/reflcols.hpp"
#include "pattern/model.hpp"
#include "pattern/walk.hpp"
#include "pattern/ycalpt.hpp"
#include "refine/model.hpp"
#include "refine/aoffn.hpp"
#include "refine/cholesky.hpp"
#include "refine/curfit.hpp"
#include "refine/derivatives.hpp"
#include "refine/normal_matrix.hpp"
#include "refine/tables.hpp"
#include "shared/controls.hpp"
#include "shared/job_arrays.hpp"
#include "shared/jobend.hpp"
#include "shared/parallel.hpp"
#include "shared/params.hpp"
#include "shared/pattern_data.hpp"
#include "shared/platform.hpp"
#include "shared/reflections.hpp"
#include "shared/weights.hpp"
#include "tests/support/thread_count.hpp"

namespace {

using bench::now;
using bench::run;
using bench::u;

// Fixed pseudo-random numbers in [0, 1).
struct Random {
  std::uint64_t s;
  explicit Random(std::uint64_t seed) : s(seed) {}
  double next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<double>(s >> 11) / 9007199254740992.0;
  }
  double gauss() {
    const double a = next() + 1e-12, b = next();
    return std::sqrt(-2.0 * std::log(a)) * std::cos(6.283185307179586 * b);
  }
};

struct Site {
  double x, y, z, B;
  int species;  // 0 Mg, 1 Si, 2 O
};

// A structure, its pattern and what is refined.
struct Design {
  std::string name, group;
  double a = 0, b = 0, c = 0;
  bool cubic = false;
  std::vector<Site> sites;
  int refined_sites = 0;  // x, y, z and B of the first ones refined
  int refined_b = 0;      // then B alone of the next ones
  double tmin = 10.0, tmax = 130.0;
  int points = 3001;
  int cycles = 1;
  double scale = 1e-4;
};

std::vector<Site> general_sites(int n, std::uint64_t seed) {
  Random r(seed);
  std::vector<Site> s;
  for (int i = 0; i < n; ++i) s.push_back({0.05 + 0.9 * r.next(), 0.05 + 0.9 * r.next(), 0.05 + 0.9 * r.next(),
                                           0.3 + 0.5 * r.next(), i % 3});
  return s;
}

// Six significant digits (four with `short_`): the records stay within 80 columns.
std::string fmt(double v, bool short_ = false) {
  char buf[32];
  std::snprintf(buf, sizeof buf, short_ ? "%.4g" : "%.6g", v);
  return buf;
}

// The control input: the true structure for the simulation, perturbed start values
// with their refinement codes for the refinement.
std::string ins_text(const Design& d, bool simulation, double scale_factor = 1.0) {
  const char* kSpecies[] = {"Mg", "Si", "O"};
  Random r(0xC0FFEEull + d.sites.size());
  auto start = [&](double truth, double shift) { return simulation ? truth : truth + shift * (r.next() - 0.5); };
  auto code = [&](const char* refined) {
    return simulation ? std::string(std::strlen(refined), '0') : std::string(refined);
  };
  std::ostringstream o;
  o << d.name << (simulation ? ", simulated" : ", refined") << " (benchmark)\n";
  o << "NBEAM = 0\nNMODE = " << (simulation ? 1 : 0) << "\nNPRINT = 0\n";
  o << "1.5 0.0 0.0\n'Mg' 2.0 'Si' 1.0 'O' 4.0 /\n";
  o << "Phases {\n  'Bench' '" << d.group << "' 0 1 0  1 0 0  0  0 0 1\n}\n";
  o << "NPRFN = 1\nNSHIFT = 0\nParameters {\n";
  o << "SHIFT  " << fmt(simulation ? 0.02 : 0.0) << " 0.0 0.0 0.0  " << code("1000") << "\n";
  o << "ROUGH  0.0 0.0 0.0 0.0  0000\n";
  o << "BKGD   " << fmt(start(40.0, 10.0), true) << " " << fmt(start(-6.0, 2.0), true) << " "
    << fmt(start(3.0, 1.0), true)
    << " 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0  " << code("111100000000") << "\n";
  char scale[32];  // fixed point: the reader takes no exponent
  std::snprintf(scale, sizeof scale, "%.12f", scale_factor * start(d.scale, 0.2 * d.scale));
  o << "SCALE  " << scale << "  " << code("1") << "\n";
  o << "FWHM   " << fmt(start(0.004, 0.0004)) << " " << fmt(start(-0.002, 0.0002)) << " "
    << fmt(start(0.003, 0.0003)) << "  0.0  " << code("1110") << "\n";
  o << "ASYM   1.0 0.0 0.0  0.0  0000\nETA    0.5 0.0 0.5 0.0  0000\nANISO  0.0 0.0  00\nPREF   0.0 0.0  00\n";
  o << "CELLQ  " << fmt(start(d.a, 0.004)) << " " << fmt(d.cubic ? d.a : start(d.b, 0.004)) << " "
    << fmt(d.cubic ? d.a : start(d.c, 0.004)) << " 90.0 90.0 90.0 0.0  " << code(d.cubic ? "1000000" : "1110000")
    << "\n";
  for (std::size_t i = 0; i < d.sites.size(); ++i) {
    const Site& s = d.sites[i];
    const bool xyz = static_cast<int>(i) < d.refined_sites;
    const bool b = xyz || static_cast<int>(i) < d.refined_sites + d.refined_b;
    const double dx = xyz ? 0.004 : 0.0, dB = b ? 0.2 : 0.0;
    o << kSpecies[s.species] << i + 1 << "/" << kSpecies[s.species] << "  1.0 " << fmt(start(s.x, dx)) << " "
      << fmt(start(s.y, dx)) << " " << fmt(start(s.z, dx)) << " " << fmt(start(s.B, dB)) << "  "
      << code(xyz ? "01111" : b ? "00001" : "00000") << "\n";
  }
  o << "}\nConstraints {\n}\nNCUT = 0\n";
  const double step = (d.tmax - d.tmin) / (d.points - 1);
  if (simulation) {
    o << fmt(d.tmin) << " " << fmt(d.tmax) << " " << std::to_string(step) << " 4\n8.0\n";
  } else {
    o << "0\n0\n0\n8.0\n0 0\n0 " << d.cycles << " 0.0 2 0 0.0 0.0\n0 0 0 0\n";
  }
  return o.str();
}

void write(const std::string& path, const std::string& text) {
  std::ofstream f(path);
  f << text;
}

// The design's files in the temporary directory: the refinement's control input and
// its intensity file (the simulated pattern with noise); `ran` false when the simulation
// stopped (the benchmark is then marked failed).
struct Files {
  std::string ins, data;
  bool ran = false;
  Files(benchmark::State& state, const Design& d) {
    const std::string base = "/tmp/vornik_bench_" + std::to_string(::getpid()) + "_" + d.name;
    ins = base + ".ins";
    data = base + ".int";
    const std::string sim = base + "_sim.ins", plot = base + "_sim.dat";
    write(sim, ins_text(d, true));
    control::Job job;
    control::Model& m = job.model();
    ran = run(state, m, {sim, "none", "none", plot}).has_value();
    if (!ran || !keep()) {
      std::remove(sim.c_str());
      std::remove(plot.c_str());
    }
    if (!ran) return;
    const auto& J = m.job_arrays();
    // The simulation leaves its pattern scaled to a maximum of 100 (as in its plot
    // file); the counts are kFactor times that over a flat background of 40, and the
    // refinement's scale factor starts near the simulation's times kFactor x 100 / ymax
    // (ymax: the unscaled maximum).
    constexpr double kFactor = 30.0;
    std::vector<double> raw(u(J.NSTEP) + 1, 0.0);
    pattern::ycalc_pass(m, J.XOBS, J.NSTEP, m.params().A, raw);
    double ymax = 0.0;
    for (int i = 1; i <= J.NSTEP; ++i) ymax = std::max(ymax, raw[u(i)]);
    write(ins, ins_text(d, false, ymax > 0.0 ? kFactor * 100.0 / ymax : 1.0));
    Random r(12345);
    std::ostringstream o;
    o << "GENERAL\n" << J.NSTEP << "\n";
    for (int i = 1; i <= J.NSTEP; ++i) {
      const double y = kFactor * J.YCAL[u(i)] + 40.0;
      const double counts = std::max(1.0, std::round(y + std::sqrt(std::max(y, 1.0)) * r.gauss()));
      char x[32];  // the steps stay regular to the last digit
      std::snprintf(x, sizeof x, "%.6f", J.XOBS[u(i)] * 57.29577951308232);
      o << x << " " << counts << "\n";
    }
    write(data, o.str());
  }
  ~Files() {
    if (!keep()) {
      std::remove(ins.c_str());
      std::remove(data.c_str());
    }
  }
  // VORNIK_BENCH_KEEP set: the files stay, to be looked at.
  static bool keep() { return std::getenv("VORNIK_BENCH_KEEP") != nullptr; }
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;
};

Design typical() {
  Design d;
  d.name = "typical";
  d.group = "A-62";
  d.a = 10.19;
  d.b = 5.978;
  d.c = 4.754;
  d.sites = general_sites(17, 7);
  d.refined_sites = 7;  // 12 + 4 x 7 = 40 refined parameters
  d.tmin = 10.0;
  d.tmax = 104.0;
  d.points = 3001;
  return d;
}

Design limits() {
  Design d;
  d.name = "limits";
  d.group = "A-221";
  d.cubic = true;
  d.a = 44.5;  // some 19,000 reflections up to 150 degrees
  d.sites = general_sites(100, 11);
  d.refined_sites = 97;  // 10 + 4 x 97 + 1 = 399
  d.refined_b = 1;
  d.tmin = 5.0;
  d.tmax = 150.0;
  d.points = 79998;
  d.scale = 1e-6;
  return d;
}

// The refinement's tables after the job (its cycles run), every recalculation flag set,
// with the weights and residuals of the last pattern; `ran` false when the simulation or
// the refinement stopped (the benchmark is then marked failed).
struct Refined {
  control::Job job;
  control::Model& m = job.model();
  std::vector<double> W, R;
  bool ran = false;
  Refined(benchmark::State& state, const Files& f) {
    if (!f.ran || !run(state, m, {f.ins, f.data})) return;
    ran = true;
    const bench::CycleTables t(m);
    W = t.W;
    R = t.R;
  }
  void counters(benchmark::State& state) const { bench::CycleTables::counters(m, state); }
};

// One least-squares cycle as the refinement runs it when its first trial succeeds: the
// normal equations (structure-factor and point derivatives, the matrix), their solution
// and the objective at the shifted parameters.
double one_cycle(control::Model& m) {
  auto& J = m.job_arrays();
  const auto& P = m.params();
  const int n = P.NVAR;
  const double t0 = now();
  refine::normal_equations(m, J.XOBS, J.YOBS, J.YCAL, J.NSTEP, P.A);
  const auto& T = m.tables();
  std::vector<double> U, shift(u(n) + 1, 0.0);
  refine::cholds(n, T.NORMAT, U, 0.0);
  refine::cholsl(n, U, shift, T.RHS);
  std::vector<double> A = P.A;
  for (int i = 1; i <= P.NPAR; ++i)
    if (P.ID[u(i)] == shared::kRefined) A[u(i)] += 1e-3 * shift[u(P.NVARNO[u(i)])];
  std::vector<double> ycal(J.YCAL.begin(), J.YCAL.end());
  int npts = J.NSTEP, status = 0;
  benchmark::DoNotOptimize(refine::aoffn(m, pattern::Measured{J.XOBS, J.YOBS, ycal, J.NSTEP, npts}, A, 1, status));
  return now() - t0;
}

void BM_TypicalJobOneCycle(benchmark::State& state) {
  const Files files(state, typical());
  const Refined r(state, files);
  if (!r.ran) return;
  for (auto _ : state) state.SetIterationTime(one_cycle(r.m));
  r.counters(state);
}
BENCHMARK(BM_TypicalJobOneCycle)->Unit(benchmark::kMillisecond)->UseManualTime();

// The whole refinement of at most 20 cycles (no convergence limit; it ends when the
// Marquardt parameter grows too large at the minimum), start-up to the final report;
// "cycles": the cycles it ran.
void BM_TypicalJobTwentyCycles(benchmark::State& state) {
  Design d = typical();
  d.cycles = 20;
  const Files files(state, d);
  if (!files.ran) return;
  int cycles = 0;
  for (auto _ : state) {
    control::Job job;
    const auto out = run(state, job.model(), {files.ins, files.data});
    if (!out) return;
    cycles = bench::cycles(*out);
  }
  state.counters["cycles"] = cycles;
}
BENCHMARK(BM_TypicalJobTwentyCycles)->Unit(benchmark::kMillisecond)->UseRealTime();

// At the limits, on the tables of a refinement of one cycle (made once: the simulation
// and the refinement take some seconds), the pieces of one cycle, each reported in its
// own counter (milliseconds, best of the iterations):
//  - "sfderv_ms": the structure-factor derivatives of every reflection;
//  - "profile_derivatives_ms": the derivatives of every point by every refined
//    parameter (the points in runs of even work, one per thread);
//  - "normal_equations_ms": the normal matrix and right-hand side, rows formed inside
//    the build (the profile derivatives again, and the rank-k updates);
//  - "pattern_ms": the calculated pattern at the same parameters (the objective of a
//    trial).
// The normal matrix alone against the multiply-add peak: BM_NormalMatrixAtTheLimits.
void BM_LimitsCycle(benchmark::State& state) {
  const Files files(state, limits());
  const Refined r(state, files);
  if (!r.ran) return;
  control::Model& m = r.m;
  refine::CycleDerivatives D;
  const auto& A = m.params().A;
  const auto& J = m.job_arrays();
  const int n = m.params().NVAR, nvf = refine::nvfirst(m);
  refine::NormalMatrixInput in;
  in.n = n;
  in.NPTS = J.NSTEP;
  in.W = &r.W;
  in.R = &r.R;
  in.row = [&](int i, std::vector<double>& d, pattern::ReflectionWalk& walk) {
    refine::ycalder(m, i, A, J.XOBS, d, D, nvf, walk);
  };
  std::vector<double> M, b, y(u(J.NSTEP) + 1, 0.0);
  double sf = 1e30, prf = 1e30, ne = 1e30, pat = 1e30;
  for (auto _ : state) {
    const double t0 = now();
    refine::sfderv(m, A, D);
    const double t1 = now();
    const std::vector<int> runs = pattern::point_runs(m, J.XOBS, J.NSTEP, shared::thread_count(), A);
    shared::parallel_ranges(runs, [&](int first, int last, int) {
      std::vector<double> deriv(u(n) + 1, 0.0);
      pattern::ReflectionWalk walk;
      for (int i = first; i <= last; ++i) refine::ycalder(m, i, A, J.XOBS, deriv, D, nvf, walk);
      benchmark::DoNotOptimize(deriv.data());
    });
    const double t2 = now();
    M.assign(refine::packed_size(n), 0.0);
    b.assign(u(n) + 1, 0.0);
    refine::build_normal_matrix(in, M, b);
    const double t3 = now();
    pattern::ycalc_pass(m, J.XOBS, J.NSTEP, A, y);
    const double t4 = now();
    benchmark::DoNotOptimize(M.data());
    sf = std::min(sf, t1 - t0);
    prf = std::min(prf, t2 - t1);
    ne = std::min(ne, t3 - t2);
    pat = std::min(pat, t4 - t3);
    state.SetIterationTime(t4 - t0);
  }
  r.counters(state);
  state.counters["structure_rows"] = D.NSF;
  state.counters["sfderv_ms"] = 1e3 * sf;
  state.counters["profile_derivatives_ms"] = 1e3 * prf;
  state.counters["normal_equations_ms"] = 1e3 * ne;
  state.counters["pattern_ms"] = 1e3 * pat;
}
BENCHMARK(BM_LimitsCycle)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(bench::fixed_iterations(3));

// Scaling: the time of one cycle for a design and for the same with one quantity
// doubled and doubled again. "exponent" = log2(t2 / t1) (1 for a linear cost, 2 for a
// quadratic one) holds the fixed cost of a cycle (the threads' start, the solution of
// the equations, the pattern's set-up) as well; "marginal_exponent" = log2((t4 - t2) /
// (t2 - t1)) leaves it out: for t = a + b N^e it is e whatever a. On one thread: the
// cost model counts operations, and a cycle of some milliseconds on all cores measures
// how well the work divides as much as how much there is (the matrix, say, goes from
// one path to the other at 96 variables).
struct CycleTime {
  double seconds = 1e30;
  int points = 0, reflections = 0, variables = 0;
  bool ran = false;  // false: a job stopped, the benchmark is marked failed
};
CycleTime cycle_time(benchmark::State& state, const Design& d, int reps) {
  const Files files(state, d);
  const Refined r(state, files);
  CycleTime t;
  if (!r.ran) return t;
  t.ran = true;
  control::Model& m = r.m;
  for (int k = 0; k < reps; ++k) t.seconds = std::min(t.seconds, one_cycle(m));
  t.points = m.job_arrays().NSTEP;
  t.reflections = m.reflections().NREFL;
  t.variables = m.params().NVAR;
  return t;
}

void BM_CycleScaling(benchmark::State& state) {
  const int what = static_cast<int>(state.range(0));  // 0 points, 1 reflections, 2 parameters
  // The typical job with four times its points, where the cost per point and per
  // reflection outweighs the fixed cost of a cycle, and sites enough to refine 160
  // parameters.
  auto design = [what](int times) {
    Design d = typical();
    d.name = "scaling" + std::to_string(times);
    d.points = 12001;
    d.sites = general_sites(40, 7);
    if (what == 0) {
      d.points = times * (d.points - 1) + 1;
    } else if (what == 1) {
      const double f = std::cbrt(static_cast<double>(times));
      d.a *= f;
      d.b *= f;
      d.c *= f;
    } else {
      d.refined_sites = 10 * times - 3;  // 12 + 4 x 7 = 40, 80, 160
    }
    return d;
  };
  CycleTime c1, c2, c4;
  {
    test_support::Threads one(1);
    for (auto _ : state) {
      for (auto [c, times] : {std::pair{&c1, 1}, std::pair{&c2, 2}, std::pair{&c4, 4}}) {
        *c = cycle_time(state, design(times), 5);
        if (!c->ran) return;
      }
      state.SetIterationTime(c1.seconds + c2.seconds + c4.seconds);
    }
  }
  const double t1 = c1.seconds, t2 = c2.seconds, t4 = c4.seconds;
  state.counters["t1_ms"] = 1e3 * t1;
  state.counters["t2_ms"] = 1e3 * t2;
  state.counters["t4_ms"] = 1e3 * t4;
  const CycleTime& last = c4;
  state.counters["size4"] = what == 0 ? last.points : what == 1 ? last.reflections : last.variables;
  state.counters["size1"] = what == 0 ? c1.points : what == 1 ? c1.reflections : c1.variables;
  state.counters["exponent"] = std::log2(t2 / t1);
  state.counters["marginal_exponent"] = std::log2((t4 - t2) / (t2 - t1));
}
BENCHMARK(BM_CycleScaling)
    ->ArgName("points0_reflections1_parameters2")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(bench::fixed_iterations(1));

}  // namespace
