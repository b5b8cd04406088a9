// The least a process can take for a given amount of parallel work on this machine: it
// does nothing but run `units` of floor_work through VORNIK's own thread pool, in
// uneven_chunk_count() chunks (the units cost the same: a pattern pass's more numerous
// runs would change nothing but their dispatch), and exit. Its time bounds from below
// what any program with the same work needs as a process of its own: the system's start
// and end of a process and of its threads, and the loop itself.
// Usage: parallel_floor UNITS   (threads: VORNIK_THREADS, as for VORNIK)
#include <cstdlib>
#include <vector>

#include "bench/floor/floor_work.hpp"
#include "shared/parallel.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  char* end = nullptr;
  const long units = std::strtol(argv[1], &end, 10);
  if (end == argv[1] || *end != '\0' || units < 1 || units > 1'000'000'000L) return 2;
  // Contiguous runs of units, as the pattern pass cuts its points.
  std::vector<double> sums(static_cast<std::size_t>(shared::uneven_chunk_count()), 0.0);
  shared::parallel_chunks_uneven(0, static_cast<int>(units - 1), 1, [&](int first, int last, int c) {
    sums[static_cast<std::size_t>(c)] = bench::floor_work(first, last);
  });
  double total = 0.0;
  for (double s : sums) total += s;
  return total > 0.0 ? 0 : 1;
}
