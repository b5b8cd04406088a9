// What a parallel loop costs beyond its work: the thread pool's dispatch of a loop of
// tiny chunks, back to back and after a stretch of serial work on the caller (the
// threads then may have gone to sleep), as between the short passes of a cycle.
// Threads: VORNIK_THREADS, as for VORNIK.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "shared/parallel.hpp"

namespace {

// Keeps the caller busy for `us` microseconds.
void serial_work(long us) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
  while (std::chrono::steady_clock::now() < until) {
  }
}

// One loop in as many chunks as a pattern pass, each writing its own slot; timed alone,
// after state.range(0) microseconds of serial work.
void BM_ParallelLoopDispatch(benchmark::State& state) {
  const long gap = state.range(0);
  const int chunks = shared::uneven_chunk_count();
  std::vector<long> out(static_cast<std::size_t>(chunks), 0);
  shared::parallel_chunks_uneven(0, chunks - 1, 1, [&](int first, int, int) { out[static_cast<std::size_t>(first)] = first; });
  for (auto _ : state) {
    serial_work(gap);
    const auto t0 = std::chrono::steady_clock::now();
    shared::parallel_chunks_uneven(0, chunks - 1, 1, [&](int first, int last, int) {
      for (int i = first; i <= last; ++i) out[static_cast<std::size_t>(i)] += i;
    });
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  benchmark::DoNotOptimize(out.data());
  state.counters["threads"] = shared::thread_count();
}
BENCHMARK(BM_ParallelLoopDispatch)->Arg(0)->Arg(20)->Arg(100)->Arg(300)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace
