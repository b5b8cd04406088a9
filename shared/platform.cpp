#include "shared/platform.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

namespace shared {

std::string environment(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

double cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto secs = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + 1e-6 * static_cast<double>(tv.tv_usec); };
  return secs(ru.ru_utime) + secs(ru.ru_stime);
}

LocalTime local_time() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms)};
}

namespace {

#if defined(__GLIBC__)
// Moves the heap's break one page short of a 2 MiB boundary, has the allocator extend
// the heap by `reserve` in one step (a block taken and given back at once), and marks
// the whole 2 MiB ranges of the new part for huge pages. The mark must come before the
// first write into a range: a range that already holds a small page keeps small pages.
// The allocator writes only its chunk headers, at the block's start (the page below the
// boundary) and past its end (beyond the marked ranges). Anything unexpected (another
// allocator, a break that cannot move) leaves the heap as it was, unmarked.
HugePageRegion place_on_huge_pages(std::size_t reserve) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const long pagesize = sysconf(_SC_PAGESIZE);
  if (pagesize <= 0 || reserve < 2 * kHuge) return {};
  const auto page = static_cast<std::uintptr_t>(pagesize);
  void* const top = sbrk(0);
  if (top == reinterpret_cast<void*>(-1)) return {};
  const auto brk0 = reinterpret_cast<std::uintptr_t>(top);
  const std::uintptr_t start = ((brk0 + page + kHuge - 1) & ~(kHuge - 1)) - page;
  if (sbrk(static_cast<std::intptr_t>(start - brk0)) == reinterpret_cast<void*>(-1)) return {};

  HugePageRegion region;
  mallopt(M_TOP_PAD, 0);
  void* volatile block = std::malloc(reserve);  // volatile: the pair must not be elided
  const auto b = reinterpret_cast<std::uintptr_t>(block);
  const auto brk1 = reinterpret_cast<std::uintptr_t>(sbrk(0));
  if (block != nullptr && b > start && b < start + page && brk1 >= b + reserve) {
    region.begin = start + page;
    region.end = (b + reserve - page) & ~(kHuge - 1);
    if (region.end <= region.begin ||
        madvise(reinterpret_cast<void*>(region.begin), region.end - region.begin, MADV_HUGEPAGE) != 0)
      region = {};
  }
  std::free(block);
  mallopt(M_TOP_PAD, 128 << 10);  // the allocator's default
  return region;
}
#endif

}  // namespace

HugePageRegion prepare_heap(std::size_t reserve) {
#if defined(__GLIBC__)
  // Blocks up to 32 MiB (the allocator's largest setting) from the heap, not mapped on
  // their own, which a free would unmap; and no trimming of the heap's top below 1 GiB.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  // One heap for every thread: the pool's threads allocate little (nothing in the inner
  // loops), and a heap of their own each would be mapped and faulted page by page.
  mallopt(M_ARENA_MAX, 1);
  return place_on_huge_pages(reserve);
#else
  (void)reserve;
  return {};
#endif
}

}  // namespace shared
