// A deterministic parallel loop over an index range. The range is cut into contiguous
// chunks, one per thread, and each index is handled by exactly one call that writes
// only that index's own outputs; nothing is summed across threads. A result built from
// the per-index outputs afterwards (a sum over points, say) is then formed in index
// order on the calling thread, so it is the same bits for any number of threads.
//
// The number of threads comes from the environment variable VORNIK_THREADS (1 runs
// everything on the calling thread); without it, from the machine's cores.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <thread>
#include <vector>

namespace shared {

// Threads a parallel loop may use: VORNIK_THREADS when it holds a positive integer,
// otherwise the machine's hardware threads (at least 1).
inline int thread_count() {
  if (const char* s = std::getenv("VORNIK_THREADS"); s != nullptr && *s != '\0') {
    char* end = nullptr;
    const long n = std::strtol(s, &end, 10);
    if (end != s && *end == '\0' && n >= 1) return static_cast<int>(std::min(n, 1024L));
  }
  const unsigned h = std::thread::hardware_concurrency();
  return h == 0 ? 1 : static_cast<int>(h);
}

// Calls chunk(first, last, c) for contiguous chunks [first, last] that together cover
// lo..hi (inclusive) in ascending order, c = 0, 1, ... the chunk's number; chunks run
// on their own threads (the first on the calling thread). No chunk is shorter than
// `grain` indices unless the whole range is, so short ranges stay on one thread.
// An exception thrown by a chunk is rethrown here after every thread has ended (that of
// the lowest chunk when several throw).
template <class Chunk>
void parallel_chunks(int lo, int hi, int grain, Chunk&& chunk) {
  const long n = static_cast<long>(hi) - lo + 1;
  if (n <= 0) return;
  const long g = std::max(grain, 1);
  const long nt = std::max(1L, std::min<long>(thread_count(), n / g));
  if (nt == 1) {
    chunk(lo, hi, 0);
    return;
  }
  std::vector<std::exception_ptr> errors(static_cast<std::size_t>(nt));
  auto run = [&](long c) {
    const int first = static_cast<int>(lo + n * c / nt);
    const int last = static_cast<int>(lo + n * (c + 1) / nt - 1);
    try {
      chunk(first, last, static_cast<int>(c));
    } catch (...) {
      errors[static_cast<std::size_t>(c)] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(nt - 1));
  for (long c = 1; c < nt; ++c) threads.emplace_back(run, c);
  run(0);
  for (auto& t : threads) t.join();
  for (const auto& e : errors)
    if (e) std::rethrow_exception(e);
}

// Calls body(i) for every i in lo..hi, split as parallel_chunks splits the range.
template <class Body>
void parallel_for(int lo, int hi, int grain, Body&& body) {
  parallel_chunks(lo, hi, grain, [&](int first, int last, int) {
    for (int i = first; i <= last; ++i) body(i);
  });
}

}  // namespace shared
