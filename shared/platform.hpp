// What the programs ask of the operating system: environment variables, process CPU
// time, the local date and time, and how the heap takes memory. (The command line is
// the job's: shared::Model::command_argument.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace shared {

// Value of an environment variable; empty when unset.
std::string environment(const char* name);

// User plus system CPU time of the process, in seconds.
double cpu_seconds();

struct LocalTime {
  int year, month, day, hour, minute, second, millisecond;
};
LocalTime local_time();

// The start of the heap's region on huge pages: [begin, end), empty when none was
// placed (no brk heap, a sanitizer's allocator, or a system that refused).
struct HugePageRegion {
  std::uintptr_t begin = 0, end = 0;
};

// How the process takes memory, set once at start-up before the first allocation that
// counts:
// - memory a job frees is kept for its later tables, not returned to the system. A job
//   frees and allocates tables of the same sizes phase after phase; memory handed back
//   costs a page fault per page to take again and, while the parallel loops' threads are
//   running, a flush of every core's address translations (expensive on virtual
//   machines);
// - every thread allocates from the one heap, whose first `reserve` bytes are asked
//   to be on huge pages where the system has them (transparent huge pages in the
//   "madvise" or "always" mode). A job's tables then cost a page fault per 2 MiB
//   instead of per 4 KiB; faults are dear on a virtual machine, and a small job's
//   faults were a large part of its run.
HugePageRegion prepare_heap(std::size_t reserve = std::size_t{30} << 20);

}  // namespace shared
