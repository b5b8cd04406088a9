// A deterministic parallel loop over an index range. The range is cut into contiguous
// chunks, one per thread, and each index is handled by exactly one call that writes
// only that index's own outputs; nothing is summed across threads. A result built from
// the per-index outputs afterwards (a sum over points, say) is then formed in index
// order on the calling thread, so it is the same bits for any number of threads.
//
// The number of threads comes from the environment variable VORNIK_THREADS (1 runs
// everything on the calling thread); without it, from the CPUs the process may use.
//
// The threads belong to one pool per process, started at the first loop that needs
// them and kept waiting between loops: a loop costs a wake-up, not a thread start.
// They take no signal sent to the process: those go to the caller's threads.
// The pool grows when a loop asks for more threads than it has; it never decides the
// partition, so the chunks are the same whatever threads run them. It lasts as long as
// the process, whose end ends its threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include "shared/in_parallel.hpp"

namespace shared {

// Chunks per thread for a loop whose indices cost unequal work: threads take the chunks
// as they come free, so a thread that starts late (a new process starts its threads
// during its first loops) or is interrupted by the system, or a chunk dearer than
// estimated, delays the loop by one short chunk, not by a whole share.
inline constexpr int kChunksPerThread = 3;

// The most threads a loop takes, whatever VORNIK_THREADS asks for.
inline constexpr long kMostThreads = 1024;

// The CPUs the process may run on (its affinity mask, which taskset, a cgroup's cpuset
// or a batch system narrows); the machine's hardware threads when the mask cannot be
// read; at least 1.
inline unsigned usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  const unsigned h = std::thread::hardware_concurrency();
  return h == 0 ? 1 : h;
}

// The threads a setting of VORNIK_THREADS gives (`value` null when it is not set) for a
// process that may use `cpus` CPUs (0: unknown, taken as 1), and the warning for a
// setting that is not taken as it stands (empty when it is): a positive whole number,
// blanks around it allowed, gives that many threads, at most kMostThreads (more than
// the CPUs is the user's choice, and gives the same results); anything else one thread
// per CPU the process may use.
struct ThreadSetting {
  int threads;
  std::string warning;
};
inline ThreadSetting thread_setting(const char* value, unsigned cpus) {
  const int usable = cpus == 0 ? 1 : static_cast<int>(std::min<unsigned>(cpus, kMostThreads));
  if (value == nullptr) return {usable, {}};
  const std::string given = "VORNIK_THREADS=\"" + std::string(value) + "\"";
  std::string digits(value);
  const auto first = digits.find_first_not_of(" \t");
  digits = first == std::string::npos ? std::string() : digits.substr(first, digits.find_last_not_of(" \t") - first + 1);
  errno = 0;
  char* end = nullptr;
  const long n = std::strtol(digits.c_str(), &end, 10);
  const bool whole = !digits.empty() && *end == '\0' && errno != ERANGE;
  if (whole && n > kMostThreads)
    return {static_cast<int>(kMostThreads),
            given + " asks for more than " + std::to_string(kMostThreads) + " threads, the most; " +
                std::to_string(kMostThreads) + " threads are used"};
  if (whole && n >= 1) return {static_cast<int>(n), {}};
  return {usable, given + " is not a positive whole number; " + std::to_string(usable) +
                      (usable == 1 ? " thread is" : " threads are") + " used, one per CPU the process may use"};
}

// Threads a parallel loop may use: VORNIK_THREADS when it holds a positive whole number,
// otherwise the CPUs the process may use. A setting that is not taken as it stands is
// told on standard error, once in the process.
inline int thread_count() {
  static const unsigned cpus = usable_cpus();  // once: a loop must not cost a system call
  const ThreadSetting t = thread_setting(std::getenv("VORNIK_THREADS"), cpus);
  if (!t.warning.empty()) {
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) std::fprintf(stderr, "VORNIK: warning: %s\n", t.warning.c_str());
  }
  return t.threads;
}

namespace detail {

// While one lives, the calling thread blocks every signal but those that a fault of
// its own raises (a bad address, a bad instruction, an arithmetic fault, a trap).
class AsyncSignalsBlocked {
 public:
  AsyncSignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&all, fault);
    pthread_sigmask(SIG_BLOCK, &all, &before_);
  }
  AsyncSignalsBlocked(const AsyncSignalsBlocked&) = delete;
  AsyncSignalsBlocked& operator=(const AsyncSignalsBlocked&) = delete;
  ~AsyncSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

 private:
  sigset_t before_;
};

// The waiting threads of the process. run(n, task) calls task(c) for c = 0..n-1, chunk 0
// on the calling thread and the others on the pool's threads (or on the caller, when it
// is free before them), and returns when every call has returned. Threads take the
// chunks in order as they come free, so a loop may have more chunks than threads (at
// most thread_count() run at once). One loop at a time:
// a loop started inside a chunk, or on another thread while a loop is running, runs
// its chunks one after the other on its own thread, which gives the same results.
class ThreadPool {
 public:
  using Task = void (*)(void* context, long chunk);

  // False when the pool is busy (the caller then runs the chunks itself).
  bool run(long n, Task task, void* context) {
    if (in_pool_thread() || !busy_.try_lock()) return false;
    std::lock_guard own(busy_, std::adopt_lock);
    const long threads = std::min<long>(n, thread_count());
    grow(threads - 1);
    {
      std::lock_guard lock(mutex_);
      task_ = task;
      context_ = context;
      count_ = n;
      helpers_ = threads - 1;
      next_.store(1, std::memory_order_relaxed);
      done_ = 0;
      generation_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
    task(context, 0);
    // Help with the chunks no thread has taken yet, then wait for the rest and for every
    // thread that joined this loop to have left it, so none strays into the next one.
    const long ran = 1 + take_chunks(task, context, n);
    std::unique_lock lock(mutex_);
    done_ += ran;
    if (!(done_ == count_ && inside_ == 0)) {
      // The last chunks are usually a moment from their end.
      lock.unlock();
      spin([&] { return complete_.load(std::memory_order_acquire); });
      lock.lock();
    }
    finished_.wait(lock, [&] { return done_ == count_ && inside_ == 0; });
    complete_.store(false, std::memory_order_relaxed);
    task_ = nullptr;  // a thread waking late finds no loop to join
    return true;
  }

  // Wakes the threads asleep for a loop the caller will start shortly, so that they
  // are looking for it, not asleep, when it comes: a sleeping thread takes tens of
  // microseconds to wake, as long as a short loop's whole work. Threads still looking
  // are left alone; none is started.
  void alert() {
    if (in_pool_thread()) return;
    {
      std::lock_guard lock(mutex_);
      if (started_ == 0) return;
      alerts_.fetch_add(1, std::memory_order_relaxed);
    }
    wake_.notify_all();
  }

 private:
  static bool& in_pool_thread() {
    thread_local bool inside = false;
    return inside;
  }

  // Runs unclaimed chunks of the current loop; returns how many it ran.
  long take_chunks(Task task, void* context, long count) {
    long ran = 0;
    for (;;) {
      const long c = next_.fetch_add(1, std::memory_order_relaxed);
      if (c >= count) return ran;
      task(context, c);
      ++ran;
    }
  }

  // The caller of a loop starts one thread, which starts the others one after another
  // until the pool has the threads wanted. A thread start is dear, on a virtual machine
  // above all, and a new thread may then wait long for a processor: so the
  // caller's own chunks wait for no start, each thread waits for its own first run
  // only (not for those of the threads before it, as when each starts the next), and
  // the chunks go to the threads as they arrive.
  void grow(long wanted) {
    std::unique_lock lock(mutex_);
    wanted_ = std::max(wanted_, wanted);
    start_thread(lock, true);
  }

  // Under the lock, which it leaves while the thread starts (its place counted);
  // false when the pool has the threads wanted or the system gives no more.
  bool start_thread(std::unique_lock<std::mutex>& lock, bool starter) {
    if (exhausted_ || started_ >= wanted_) return false;
    ++started_;
    lock.unlock();
    bool ok = true;
    {
      // The thread takes no signal sent to the process: it starts with them blocked
      // (a thread inherits its creator's mask), so they all come to the threads the
      // program made itself, the main thread for the programs. A handler that cleans
      // up and ends the process then runs while the thread it interrupts stands still,
      // never beside it, and a step the main thread holds signals over ends whole.
      const AsyncSignalsBlocked blocked;
      try {
        std::thread([this, starter] { work(starter); }).detach();
      } catch (const std::system_error&) {
        ok = false;  // no more threads to be had: the loops run on those there are
      }
    }
    lock.lock();
    if (!ok) {
      --started_;
      exhausted_ = true;
    }
    return ok;
  }

  // A thread joins a loop only while it is the current one (under the lock) and the
  // loop does not end before the thread has left it.
  void work(bool starter) {
    in_pool_thread() = true;
    unsigned long seen = 0, alerted = 0;
    std::unique_lock lock(mutex_);
    if (starter)
      while (start_thread(lock, false)) {
      }
    for (;;) {
      if (generation_.load(std::memory_order_relaxed) == seen) {
        // Loops come in quick succession (the passes of a cycle).
        lock.unlock();
        spin([&] { return generation_.load(std::memory_order_acquire) != seen; });
        lock.lock();
      }
      wake_.wait(lock, [&] {
        return generation_.load(std::memory_order_relaxed) != seen ||
               alerts_.load(std::memory_order_relaxed) != alerted;
      });
      alerted = alerts_.load(std::memory_order_relaxed);
      if (generation_.load(std::memory_order_relaxed) == seen) continue;  // alerted: look again
      seen = generation_.load(std::memory_order_relaxed);
      // The pool may hold more threads than this loop may use (an earlier loop allowed more).
      if (task_ == nullptr || inside_ >= helpers_) continue;
      const Task task = task_;
      void* const context = context_;
      const long count = count_;
      ++inside_;
      lock.unlock();
      const long ran = take_chunks(task, context, count);
      lock.lock();
      done_ += ran;
      --inside_;
      if (done_ == count_ && inside_ == 0) {
        complete_.store(true, std::memory_order_release);
        finished_.notify_one();
      }
    }
  }

  // Waits for `ready` by looking at it for up to 0.2 ms, before a thread goes to sleep
  // on a condition: a thread put to sleep is slow to wake.
  template <class Ready>
  static void spin(Ready ready) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    for (int i = 1; !ready(); ++i) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
      if (i % 256 == 0 && std::chrono::steady_clock::now() > until) return;
    }
  }

  std::mutex busy_;   // held by the loop in progress
  std::mutex mutex_;  // guards what follows but next_
  std::condition_variable wake_, finished_;
  long wanted_ = 0;         // threads the loops so far have asked for
  long started_ = 0;        // threads started or starting
  bool exhausted_ = false;  // the system gave no more threads
  Task task_ = nullptr;
  void* context_ = nullptr;
  long count_ = 0, done_ = 0, inside_ = 0;
  long helpers_ = 0;  // pool threads the loop may use besides its caller
  std::atomic<long> next_{0};
  std::atomic<unsigned long> generation_{0};  // written under mutex_, read while spinning
  std::atomic<unsigned long> alerts_{0};      // written under mutex_
  std::atomic<bool> complete_{false};         // the loop's last chunk has ended (likewise)
};

// Never destroyed: at the process's end its threads wait on it, and joining them would
// cost a wake-up of each.
inline ThreadPool& thread_pool() {
  static ThreadPool& pool = *new ThreadPool;
  return pool;
}

}  // namespace detail

// Calls chunk(first[c], first[c + 1] - 1, c) for c = 0 .. first.size() - 2 (contiguous
// ranges given by the caller, none empty), chunk 0 on the calling thread and the others
// on the pool's threads: for a loop whose indices cost unequal work, split where the
// work is even. An exception thrown by a chunk is rethrown here after every chunk has
// ended (that of the lowest chunk when several throw).
template <class Chunk>
void parallel_ranges(const std::vector<int>& first, Chunk&& chunk) {
  const long nt = static_cast<long>(first.size()) - 1;
  if (nt <= 0) return;
  if (nt == 1) {
    ParallelChunkMark mark;
    chunk(first[0], first[1] - 1, 0);
    return;
  }
  struct Loop {
    const std::vector<int>& first;
    Chunk& chunk;
    std::vector<std::exception_ptr> errors;
  } loop{first, chunk, std::vector<std::exception_ptr>(static_cast<std::size_t>(nt))};
  const detail::ThreadPool::Task task = [](void* context, long c) {
    auto& l = *static_cast<Loop*>(context);
    const auto at = static_cast<std::size_t>(c);
    try {
      ParallelChunkMark mark;
      l.chunk(l.first[at], l.first[at + 1] - 1, static_cast<int>(c));
    } catch (...) {
      l.errors[at] = std::current_exception();
    }
  };
  if (!detail::thread_pool().run(nt, task, &loop))
    for (long c = 0; c < nt; ++c) task(&loop, c);
  for (const auto& e : loop.errors)
    if (e) std::rethrow_exception(e);
}

// Says that a parallel loop follows shortly (within a fraction of a millisecond of
// serial work): the pool's sleeping threads wake meanwhile.
inline void expect_parallel_loop() {
  if (thread_count() > 1) detail::thread_pool().alert();
}

// Chunks for a loop whose indices cost unequal work: kChunksPerThread per thread, one
// on a single thread.
inline int uneven_chunk_count() {
  const int t = thread_count();
  return t == 1 ? 1 : kChunksPerThread * t;
}

namespace detail {

// parallel_chunks in at most `most` chunks.
template <class Chunk>
void chunks_of(int lo, int hi, int grain, long most, Chunk&& chunk) {
  const long n = static_cast<long>(hi) - lo + 1;
  if (n <= 0) return;
  const long g = std::max(grain, 1);
  const long nt = std::max(1L, std::min<long>(most, n / g));
  if (nt == 1) {
    ParallelChunkMark mark;
    chunk(lo, hi, 0);
    return;
  }
  std::vector<int> first(static_cast<std::size_t>(nt) + 1);
  for (long c = 0; c <= nt; ++c) first[static_cast<std::size_t>(c)] = static_cast<int>(lo + n * c / nt);
  parallel_ranges(first, chunk);
}

}  // namespace detail

// Calls chunk(first, last, c) for contiguous chunks [first, last] that together cover
// lo..hi (inclusive) in ascending order, c = 0, 1, ... the chunk's number, chunk c from
// lo + n c / t to lo + n (c + 1) / t - 1 for n indices in t chunks (one per thread), as
// parallel_ranges runs them. No chunk is shorter than `grain` indices unless the whole
// range is, so short ranges stay on one thread.
template <class Chunk>
void parallel_chunks(int lo, int hi, int grain, Chunk&& chunk) {
  detail::chunks_of(lo, hi, grain, thread_count(), chunk);
}

// The same in uneven_chunk_count() chunks, for indices of unequal cost.
template <class Chunk>
void parallel_chunks_uneven(int lo, int hi, int grain, Chunk&& chunk) {
  detail::chunks_of(lo, hi, grain, uneven_chunk_count(), chunk);
}

// Calls body(i) for every i in lo..hi, split as parallel_chunks splits the range.
template <class Body>
void parallel_for(int lo, int hi, int grain, Body&& body) {
  parallel_chunks(lo, hi, grain, [&](int first, int last, int) {
    for (int i = first; i <= last; ++i) body(i);
  });
}

}  // namespace shared
