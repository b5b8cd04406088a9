// Whether the calling thread is running a chunk of a parallel loop (shared/parallel.hpp).
// A chunk may write the entries it owns but must not change the shape of a table the
// other chunks read: a table that grows there moves what they are reading. The tables
// that grow on demand (shared/held.hpp) ask this before they grow.
#pragma once

namespace shared {

namespace detail {

inline int& parallel_depth() {
  thread_local int depth = 0;
  return depth;
}

}  // namespace detail

inline bool in_parallel_loop() { return detail::parallel_depth() > 0; }

// Marks the running of one chunk, on whatever thread runs it (the loop's caller too, and
// a loop on one thread alike, so a fault shows whatever the thread count).
class ParallelChunkMark {
 public:
  ParallelChunkMark() { ++detail::parallel_depth(); }
  ~ParallelChunkMark() { --detail::parallel_depth(); }
  ParallelChunkMark(const ParallelChunkMark&) = delete;
  ParallelChunkMark& operator=(const ParallelChunkMark&) = delete;
};

}  // namespace shared
