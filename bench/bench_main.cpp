// Timings of the paths that run over whole listings, data files and reflection lists.
// Run: build/bench/vornik_bench (not part of the tests: timings are not asserted).
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "control/job.hpp"
#include "control/model.hpp"
#include "crystal/genref.hpp"
#include "crystal/metric.hpp"
#include "crystal/spacegroup.hpp"
#include "crystal/scatf.hpp"
#include "crystal/sites.hpp"
#include "crystal/sitsym.hpp"
#include "pattern/reflcols.hpp"
#include "pattern/model.hpp"
#include "pattern/profval.hpp"
#include "shared/controls.hpp"
#include "shared/reflections.hpp"
#include "pattern/sfint.hpp"
#include "shared/params.hpp"
#include "shared/platform.hpp"
#include "shared/radiation.hpp"
#include "shared/species.hpp"
#include "shared/fortio/format.hpp"
#include "shared/fortio/read.hpp"
#include "tests/crystal/genref_support.hpp"

namespace {

// One line of a reflection list as the listing prints it.
void BM_FormatListingLine(benchmark::State& state) {
  int h = 3, k = -2, l = 7;
  double tth = 47.123456, d = 1.9345678, fobs = 1234.56, fcal = 1230.1;
  for (auto _ : state) {
    auto s = fortio::format("(1X,3I4,F10.4,F9.5,2F12.2,1P,G13.6)", h, k, l, tth, d, fobs, fcal, fobs - fcal);
    benchmark::DoNotOptimize(s);
    tth += 1e-6;
  }
}
BENCHMARK(BM_FormatListingLine);

// Free-format reading of intensity-data records (2-theta and intensity pairs).
void BM_ListReadRecord(benchmark::State& state) {
  std::vector<std::string> recs(1000, "  10.0200  1234.5  10.0400  1250.25  10.0600  1270.0");
  for (auto _ : state) {
    fortio::StringSource src(recs);
    double a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
    for (std::size_t i = 0; i < recs.size(); ++i) (void)fortio::read_list_from(src, a, b, c, d, e, f);
    benchmark::DoNotOptimize(a + b + c + d + e + f);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ListReadRecord);

// The reflection list of a large triclinic cell down to d = 0.9 A.
void BM_GenrefTriclinic(benchmark::State& state) {
  genref_test::GroupSpec g{"bench", 2, 1, 1, "P -1", {"x,y,z"}, {}, {}, {12.1, 13.2, 14.3, 81.0, 97.0, 105.0}};
  for (auto _ : state) {
    control::Job job;  // every table new, as at the start of a job
    control::Model& m = job.model();
    genref_test::place_group(m, g, 0.9);
    genref_test::run_genref(m, 2);
    benchmark::DoNotOptimize(m.reflections());
  }
}
BENCHMARK(BM_GenrefTriclinic)->Unit(benchmark::kMillisecond);

// The structure factor of one reflection (the refresh's inner loop): 20 general sites
// with isotropic B, no centre of symmetry, state.range(0) stored operations (4 as in
// P 21 21 21, 24 as in a cubic group); 1000 reflections per iteration.
void BM_SfcalcTwentySites(benchmark::State& state) {
  const int ns = static_cast<int>(state.range(0));
  constexpr int kSites = 20, kRefl = 1000;
  control::Job job;
  control::Model& m = job.model();
  auto& ph = m.phases()[1];
  ph.NS = ns;
  ph.CENFAC = 1.0;
  ph.LAUEG = 5;
  for (int i = 1; i <= ns; ++i) {  // signed permutations: distinct rotations
    auto& op = ph.ops[static_cast<std::size_t>(i)];
    const int perm = (i - 1) / 8, signs = (i - 1) % 8;
    for (std::size_t r = 0; r < 3; ++r) op.IROT[r][(r + static_cast<std::size_t>(perm)) % 3] = (signs >> r) & 1 ? -1 : 1;
    op.TRANS = {0.5 * (i % 2), 0.5 * ((i / 2) % 2), 0.0};
  }
  m.controls().NPHASE = 1;
  m.controls().NMODE = 0;
  m.controls().NBEAM = 1;
  auto& K = m.param_index();
  K.KPHBEG[1] = 21;
  K.KPHEND[1] = K.KPHBEG[1] + K.KSITE + 5 * kSites - 1;
  auto& st = m.sites();
  st.NSITE[1] = kSites;
  st.ISFMOD[1] = 1;
  // The parameter vector as the job holds it once the phase is placed: up to KPHEND.
  m.params().hold(K.KPHEND[1]);
  std::vector<double>& A = m.params().A;
  int a = K.KPHBEG[1] + K.KSITE;
  for (int s = 1; s <= kSites; ++s) {
    st.ISPEC[1][static_cast<std::size_t>(s)] = 1 + s % 3;
    st.IDISP[1][static_cast<std::size_t>(s)] = 1;
    st.NPSITE[1][static_cast<std::size_t>(s)] = 5;
    A[static_cast<std::size_t>(a)] = 1.0;
    for (int j = 1; j <= 3; ++j) A[static_cast<std::size_t>(a + j)] = 0.0371 * s + 0.113 * j;
    A[static_cast<std::size_t>(a + 4)] = 0.5;
    a += 5;
  }
  crystal::sitsym(m, A);
  auto& R = m.reflections();
  R.hold(kRefl);
  R.NREFL = kRefl;
  for (int k = 1; k <= kRefl; ++k) {
    const auto uk = static_cast<std::size_t>(k);
    R.IH[uk] = k % 11;
    R.IK[uk] = (k / 11) % 9;
    R.IL[uk] = k / 99;
    R.IPHASE[uk] = 1;
    R.SINTL2[uk] = 0.001 * k;
    for (int i = 1; i <= ns; ++i) {
      const auto& op = ph.ops[static_cast<std::size_t>(i)];
      const std::array<int, 3> h{R.IH[uk], R.IK[uk], R.IL[uk]};
      R.IHEQ[uk][static_cast<std::size_t>(i)] = h[0] * op.IROT[0][0] + h[1] * op.IROT[1][0] + h[2] * op.IROT[2][0];
      R.IKEQ[uk][static_cast<std::size_t>(i)] = h[0] * op.IROT[0][1] + h[1] * op.IROT[1][1] + h[2] * op.IROT[2][1];
      R.ILEQ[uk][static_cast<std::size_t>(i)] = h[0] * op.IROT[0][2] + h[1] * op.IROT[1][2] + h[2] * op.IROT[2][2];
      R.PHSHFT[uk][static_cast<std::size_t>(i)] = h[0] * op.TRANS[0] + h[1] * op.TRANS[1];
    }
    for (int t = 1; t <= 3; ++t) {
      m.scattering_factors().FATOM(t, k) = 10.0 * t - 0.01 * k;
      m.scattering_factors().FZERO(t, k) = 10.0 * t - 0.01 * k;
    }
  }
  for (int t = 1; t <= 3; ++t) m.species().DELTF2[static_cast<std::size_t>(t)] = 0.1 * t;
  const auto& C = m.reflcols();
  for (auto _ : state) {
    for (int k = 1; k <= kRefl; ++k) pattern::sfcalc(m, A, k);
    benchmark::DoNotOptimize(C.FSFF[kRefl]);
  }
  state.SetItemsProcessed(state.iterations() * kRefl);
}
BENCHMARK(BM_SfcalcTwentySites)->Arg(4)->Arg(24);


// The profile value at one point, the innermost loop of every pattern calculation: one
// reflection at 2-theta 30 degrees (FWHM 0.1 degree), points swept over +-5 FWHM.
// Columns as the per-reflection set-up leaves them, in the tables of a job of its own.
struct ProfvalBench {
  control::Job job;
  control::Model& m = job.model();
  std::vector<double> pts;
  explicit ProfvalBench(int nprfn, int nasym = 1, double tth_deg = 30.0) {
    auto& c = m.controls();
    c.NPRFN = nprfn;
    c.NASYM = nasym;
    auto& R = m.reflections();
    R.hold(1);
    R.NREFL = 1;
    const double tt = tth_deg * 0.01745329, H = 0.1 * 0.01745329;
    R.TWOTH[1] = tt;
    R.IPHASE[1] = 1;
    R.IPK[1] = 0;
    auto& K = m.param_index();
    K.KPHBEG[1] = 21;
    K.KPHEND[1] = K.KPHBEG[1] + K.KSITE - 1;  // the phase's block without sites
    m.params().hold(K.KPHEND[1]);
    auto& C = m.reflcols();
    C.FWHM[1] = H;
    C.ETA[1] = 0.4;
    C.FWHMG[1] = 0.8 * H / 2.35482;
    C.TCHDRV[1] = {0, 1.0 / std::tan(tt), H * H * 0.18033689, 0.7, -1.0, 0.4, 1.2, 100.0};
    C.FWHMSP[1] = H;
    C.ASYM[1] = 1.3;
    C.ETAL[1] = 0.3;
    C.ETAH[1] = 0.5;
    // The side table of the split profiles: a job with the TCH profile holds none.
    for (int s = 1; s <= 2 && nprfn != 0; ++s) {
      auto& B = C.PRFSIDE[1][static_cast<std::size_t>(s)];
      const double a = s == 1 ? 1.3 : 1 / 1.3, r = (1 + a) / a;
      B = {0, 1.0, r * r / (H * H), 0, 0, 0.3 * 0.6366198 / H, 0.7 * 0.9394373 / H, 2.5, 0.3 * r * r / (H * H),
           1.5, 0.1, 2.0, 3.0, 0.2, 0.5, 0.1, 0.9};
    }
    auto& A = m.params().A;
    A[21 + 9] = 0.01;   // rs
    A[21 + 10] = 0.02;  // rd
    for (int i = 0; i < 64; ++i) pts.push_back(tt + (i - 32) * (10.0 * H / 64));
  }
  void simpson_points(int n) { m.reflcols().SIMPAR[1] = {0, -0.0005, 2.0 * n + 1, 1.0 / (6 * n), 4.0 * n * n}; }
  void run(benchmark::State& state) {
    std::size_t i = 0;
    const std::vector<double>& A = m.params().A;
    for (auto _ : state) {
      benchmark::DoNotOptimize(pattern::profval(m, pts[i], 1, A, m.profile_derivatives()));
      i = (i + 1) & 63;
    }
    state.SetItemsProcessed(state.iterations());
  }
};

// TCH pseudo-Voigt with the Simpson-rule asymmetry, 2n + 1 points (Arg = n).
void BM_ProfvalTchSimpson(benchmark::State& state) {
  ProfvalBench b(0, 1);
  b.simpson_points(static_cast<int>(state.range(0)));
  b.run(state);
}
BENCHMARK(BM_ProfvalTchSimpson)->Arg(1)->Arg(3)->Arg(10);

// TCH pseudo-Voigt with the axial-divergence asymmetry (Arg = 2-theta in degrees: the
// quadrature order grows towards low angles, 1000 nodes at 10 degrees).
void BM_ProfvalTchAxial(benchmark::State& state) {
  ProfvalBench b(0, 0, static_cast<double>(state.range(0)));
  b.run(state);
}
BENCHMARK(BM_ProfvalTchAxial)->Arg(10)->Arg(30)->Arg(80);

void BM_ProfvalSplitPseudoVoigt(benchmark::State& state) {
  ProfvalBench b(1);
  b.run(state);
}
BENCHMARK(BM_ProfvalSplitPseudoVoigt);

void BM_ProfvalSplitPearson7(benchmark::State& state) {
  ProfvalBench b(3);
  b.run(state);
}
BENCHMARK(BM_ProfvalSplitPearson7);

}  // namespace

// The programs' own start-up policy (how the heap takes memory), so the whole-job
// benchmarks measure what a run of the program does.
int main(int argc, char** argv) {
  (void)shared::prepare_heap();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
