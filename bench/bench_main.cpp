// Timings of the paths that run over whole listings, data files and reflection lists.
// Run: build/bench/vornik_bench (not part of the tests: timings are not asserted).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "../tests/crystal/genref_support.hpp"
#include "shared/fortio/format.hpp"
#include "shared/fortio/read.hpp"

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
    genref_test::setup_phase(g, 0.9);
    genref_test::run_genref(2);
    benchmark::DoNotOptimize(shared::reflections());
  }
}
BENCHMARK(BM_GenrefTriclinic)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
