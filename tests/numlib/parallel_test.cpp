// The deterministic parallel loop: the partition depends only on the range, the grain
// and the thread count; every index is handled exactly once however the pool's threads
// are scheduled, loop after loop, also when the pool's threads have gone to sleep
// between loops; nested and concurrent loops finish; the lowest
// chunk's exception comes back after every chunk has ended.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "shared/held.hpp"
#include "shared/parallel.hpp"
#include "tests/support/thread_count.hpp"

namespace {

using test_support::Threads;

struct Chunk {
  int first, last;
  bool operator==(const Chunk&) const = default;
};

struct PartitionCase {
  int lo, hi, grain, threads;
  std::vector<Chunk> chunks;  // by hand: chunk c covers lo + n c / t .. lo + n (c + 1) / t - 1
};
// Its range, grain and thread count stand for the case in the test's name.
void PrintTo(const PartitionCase& c, std::ostream* os) { *os << "range " << c.lo << ".." << c.hi << ", grain " << c.grain << ", " << c.threads << " threads"; }

// Runs `split(lo, hi, grain, chunk)` at the case's thread count and checks that it
// calls exactly the case's chunks, each once under its own number.
template <class Split>
void expect_chunks(const PartitionCase& p, Split split) {
  Threads t(p.threads);
  std::vector<Chunk> seen(p.chunks.size() + 4, Chunk{0, -1});
  std::atomic<int> calls{0};
  split(p.lo, p.hi, p.grain, [&](int first, int last, int c) {
    seen.at(static_cast<std::size_t>(c)) = {first, last};
    ++calls;
  });
  seen.resize(p.chunks.size());
  EXPECT_EQ(calls.load(), static_cast<int>(p.chunks.size())) << p.threads;
  EXPECT_EQ(seen, p.chunks) << p.threads;
}

class Partition : public ::testing::TestWithParam<PartitionCase> {};

TEST_P(Partition, IsFixedByRangeGrainAndThreads) {
  expect_chunks(GetParam(),
                [](int lo, int hi, int grain, auto&& chunk) { shared::parallel_chunks(lo, hi, grain, chunk); });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Partition,
    ::testing::Values(PartitionCase{1, 10, 1, 3, {{1, 3}, {4, 6}, {7, 10}}},
                      PartitionCase{1, 10, 4, 8, {{1, 5}, {6, 10}}},  // 10 / 4: two chunks
                      PartitionCase{1, 10, 11, 8, {{1, 10}}},         // shorter than one grain
                      PartitionCase{0, 6, 1, 8, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}}},
                      PartitionCase{-3, 4, 2, 4, {{-3, -2}, {-1, 0}, {1, 2}, {3, 4}}},
                      PartitionCase{1, 7, 1, 1, {{1, 7}}},
                      PartitionCase{5, 4, 1, 8, {}}));  // empty range: no call

// Indices of unequal cost: three chunks per thread (one on a single thread), still no
// chunk below the grain; the cut by hand as for the even loop.
TEST(UnevenPartition, IsThreeChunksPerThread) {
  const PartitionCase cases[] = {
      {1, 30, 1, 2, {{1, 5}, {6, 10}, {11, 15}, {16, 20}, {21, 25}, {26, 30}}},
      {1, 30, 1, 1, {{1, 30}}},
      {1, 10, 4, 8, {{1, 5}, {6, 10}}},
      {0, 3, 1, 8, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
  };
  const auto uneven = [](int lo, int hi, int grain, auto&& chunk) {
    shared::parallel_chunks_uneven(lo, hi, grain, chunk);
  };
  for (const auto& p : cases) expect_chunks(p, uneven);
}

// Ranges given by the caller, of unequal lengths: each is called once, with its own
// number, whatever the threads.
TEST(ParallelRanges, CallsEveryGivenRangeOnceWithItsNumber) {
  const std::vector<int> first = {3, 4, 40, 41, 900, 1000};
  const std::vector<Chunk> expect = {{3, 3}, {4, 39}, {40, 40}, {41, 899}, {900, 999}};
  for (const int threads : {1, 3, 8}) {
    Threads t(threads);
    std::vector<Chunk> seen(expect.size(), Chunk{0, -1});
    std::atomic<int> calls{0};
    shared::parallel_ranges(first, [&](int from, int to, int c) {
      seen.at(static_cast<std::size_t>(c)) = {from, to};
      ++calls;
    });
    EXPECT_EQ(calls.load(), 5) << threads;
    EXPECT_EQ(seen, expect) << threads;
  }
  int calls = 0;
  shared::parallel_ranges({7}, [&](int, int, int) { ++calls; });  // no range
  shared::parallel_ranges({}, [&](int, int, int) { ++calls; });
  EXPECT_EQ(calls, 0);
}

// Many more ranges than threads: every range once, and no more of them at once than
// the loop's thread count, although an earlier loop left the pool with more threads.
TEST(ParallelRanges, ManyRangesRunOnTheLoopsThreadsOnly) {
  {
    Threads eight(8);
    shared::parallel_for(1, 64, 1, [](int) { std::this_thread::yield(); });
  }
  std::vector<int> first;
  for (int r = 0; r <= 60; ++r) first.push_back(1 + 10 * r);
  for (const int threads : {1, 2, 3}) {
    Threads t(threads);
    std::vector<std::atomic<int>> calls(60);
    std::atomic<int> now{0}, most{0};
    shared::parallel_ranges(first, [&](int from, int to, int c) {
      const int in = ++now;
      for (int m = most.load(); in > m && !most.compare_exchange_weak(m, in);) {
      }
      EXPECT_EQ(to - from, 9);
      ++calls[static_cast<std::size_t>(c)];
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      --now;
    });
    for (std::size_t c = 0; c < calls.size(); ++c) EXPECT_EQ(calls[c].load(), 1) << threads << " " << c;
    EXPECT_LE(most.load(), threads);
  }
}

// A loop of one chunk per thread in which every chunk waits for all the others: it ends
// (within seconds) only when every thread of the pool has joined it.
void expect_every_thread_joins(int threads, int round) {
  std::vector<int> first;
  for (int c = 0; c <= threads; ++c) first.push_back(c);
  std::atomic<int> arrived{0};
  std::vector<char> all_met(static_cast<std::size_t>(threads), 0);
  shared::parallel_ranges(first, [&](int, int, int c) {
    ++arrived;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (arrived.load() < threads && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    all_met[static_cast<std::size_t>(c)] = arrived.load() == threads;
  });
  for (int c = 0; c < threads; ++c) EXPECT_TRUE(all_met[static_cast<std::size_t>(c)]) << threads << " " << round << " " << c;
}

// A loop of as many chunks as threads has all its chunks running at once: the pool starts
// every thread the loop may use, also when a later loop asks for more than the pool has.
// (More threads than any other test asks for, so the pool grows here whatever ran before.)
TEST(ParallelRanges, TheLoopsThreadsAllStartAndGrowWithALaterLoop) {
  for (const int threads : {11, 14}) {
    Threads t(threads);
    expect_every_thread_joins(threads, 0);
  }
}

// Loops a pause apart, long enough for the pool's threads to have gone to sleep: each
// loop of as many chunks as threads, every chunk waiting for all the others, ends only
// when every thread the loop may use has been woken and has joined it.
TEST(ParallelRanges, SleepingThreadsAllWakeForTheNextLoop) {
  for (const int threads : {3, 8}) {
    Threads t(threads);
    for (int round = 0; round < 5; ++round) {
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      expect_every_thread_joins(threads, round);
    }
  }
}

// Threads woken ahead of a loop (expect_parallel_loop) all join it, whether the loop
// comes at once, after they have gone back to sleep, or after several such calls.
TEST(ParallelRanges, ThreadsWokenAheadAllJoinTheNextLoop) {
  shared::expect_parallel_loop();  // before any loop of this process's pool, or after
  for (const int threads : {3, 8}) {
    Threads t(threads);
    for (int round = 0; round < 8; ++round) {
      switch (round % 4) {
        case 0:  // woken, then asleep again before the loop
          shared::expect_parallel_loop();
          std::this_thread::sleep_for(std::chrono::milliseconds(3));
          break;
        case 1:  // asleep, woken just before the loop
          std::this_thread::sleep_for(std::chrono::milliseconds(3));
          shared::expect_parallel_loop();
          break;
        case 2:  // woken several times while awake
          for (int i = 0; i < 5; ++i) shared::expect_parallel_loop();
          break;
        default:  // a loop right after the last
          break;
      }
      expect_every_thread_joins(threads, round);
    }
  }
}

// Loop after loop on the same pool, with chunks of very different cost: each index is
// written exactly once and no chunk of one loop runs during the next.
TEST(ParallelLoop, CoversEveryIndexOnceLoopAfterLoop) {
  for (const int threads : {2, 3, 8}) {
    Threads t(threads);
    for (int round = 0; round < 300; ++round) {
      const int n = 1 + (round * 37) % 500;
      std::vector<int> hits(static_cast<std::size_t>(n) + 1, 0);
      shared::parallel_for(1, n, 1, [&](int i) {
        if (i % 97 == 0) std::this_thread::yield();
        ++hits[static_cast<std::size_t>(i)];
      });
      int wrong = 0;
      for (int i = 1; i <= n; ++i) wrong += hits[static_cast<std::size_t>(i)] != 1;
      ASSERT_EQ(wrong, 0) << "threads " << threads << ", round " << round;
    }
  }
}

// A loop inside a chunk, and loops started from several threads at once, run their
// chunks (on the caller when the pool is taken) and give the same sums.
TEST(ParallelLoop, NestedAndConcurrentLoopsFinishWithTheSameResults) {
  Threads t(4);
  std::vector<long> inner(8, 0);
  shared::parallel_chunks(0, 7, 1, [&](int first, int last, int) {
    for (int i = first; i <= last; ++i) {
      std::vector<long> part(100, 0);
      shared::parallel_for(0, 99, 1, [&](int j) { part[static_cast<std::size_t>(j)] = j * (i + 1); });
      long s = 0;
      for (const long v : part) s += v;
      inner[static_cast<std::size_t>(i)] = s;
    }
  });
  for (int i = 0; i < 8; ++i) EXPECT_EQ(inner[static_cast<std::size_t>(i)], 4950L * (i + 1));

  std::vector<long> sums(6, 0);
  std::vector<std::thread> callers;
  for (int k = 0; k < 6; ++k) {
    callers.emplace_back([&sums, k] {
      for (int round = 0; round < 50; ++round) {
        std::vector<long> v(1001, 0);
        shared::parallel_for(1, 1000, 16, [&](int i) { v[static_cast<std::size_t>(i)] = i; });
        long s = 0;
        for (const long x : v) s += x;
        if (round == 0 || s != sums[static_cast<std::size_t>(k)]) sums[static_cast<std::size_t>(k)] = s;
      }
    });
  }
  for (auto& c : callers) c.join();
  for (const long s : sums) EXPECT_EQ(s, 500500L);
}

// The chunks holding indices 2 and 4 throw: every chunk still runs to its end and the
// error of the lower chunk comes back.
TEST(ParallelLoop, RethrowsTheLowestChunksErrorAfterEveryChunkEnded) {
  for (const int threads : {1, 4}) {
    Threads t(threads);
    std::mutex m;
    std::vector<int> ended;
    try {
      shared::parallel_chunks(1, 4, 1, [&](int first, int last, int c) {
        {
          std::lock_guard lock(m);
          ended.push_back(c);
        }
        if (last == 4 && first > 2) throw std::runtime_error("at 4");
        if (first <= 2 && last >= 2) throw std::runtime_error("at 2");
      });
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "at 2");
    }
    EXPECT_EQ(ended.size(), threads == 1 ? 1u : 4u);
  }
}

// VORNIK_THREADS: a positive whole number, blanks around it or not, is taken (up to the
// most a loop takes); any other setting gives a thread per CPU the process may use, and a
// warning naming the setting and what is used instead. Unset: a thread per CPU the
// process may use, no warning.
TEST(ThreadSetting, TakesAPositiveWholeNumberAndNamesAnyOtherSetting) {
  struct Case {
    const char* value;  // nullptr: not set
    unsigned cpus;  // the CPUs the process may use
    int threads;
    const char* warning;
  };
  const Case cases[] = {
      {nullptr, 8, 8, ""},
      {nullptr, 0, 1, ""},  // the CPUs unknown
      {"1", 8, 1, ""},
      {"3", 8, 3, ""},
      {"16", 8, 16, ""},  // more than the CPUs: asked for
      {"1024", 8, 1024, ""},
      {"0", 8, 8, "VORNIK_THREADS=\"0\" is not a positive whole number; 8 threads are used, one per CPU the process may use"},
      {"-1", 6, 6, "VORNIK_THREADS=\"-1\" is not a positive whole number; 6 threads are used, one per CPU the process may use"},
      {"abc", 8, 8, "VORNIK_THREADS=\"abc\" is not a positive whole number; 8 threads are used, one per CPU the process may use"},
      {"4x", 8, 8, "VORNIK_THREADS=\"4x\" is not a positive whole number; 8 threads are used, one per CPU the process may use"},
      {"2.5", 8, 8, "VORNIK_THREADS=\"2.5\" is not a positive whole number; 8 threads are used, one per CPU the process may use"},
      {"", 1, 1, "VORNIK_THREADS=\"\" is not a positive whole number; 1 thread is used, one per CPU the process may use"},
      {"99999999999999999999", 8, 8,
       "VORNIK_THREADS=\"99999999999999999999\" is not a positive whole number; 8 threads are used, one per CPU the "
       "process may use"},
      {"4 ", 8, 4, ""},  // blanks around a number, on either side
      {" 2", 8, 2, ""},
      {"\t3\t", 8, 3, ""},
      {"4 4", 8, 8, "VORNIK_THREADS=\"4 4\" is not a positive whole number; 8 threads are used, one per CPU the process may use"},
      {" ", 2, 2, "VORNIK_THREADS=\" \" is not a positive whole number; 2 threads are used, one per CPU the process may use"},
      {"5000", 8, 1024, "VORNIK_THREADS=\"5000\" asks for more than 1024 threads, the most; 1024 threads are used"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "(not set)" : c.value);
    const shared::ThreadSetting t = shared::thread_setting(c.value, c.cpus);
    EXPECT_EQ(t.threads, c.threads);
    EXPECT_EQ(t.warning, c.warning);
  }
}

// A chunk that reaches the growing accessor of a table the other chunks read is
// stopped, whether or not the entry is held, and whatever the thread count (on one
// thread too, where no race would show it); the table grown before the loop is written
// through at(), which never grows.
TEST(ParallelLoop, ATableNeverGrowsInsideALoop) {
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    Threads t(threads);
    shared::Held<int, 64> table;
    EXPECT_THROW(shared::parallel_for(1, 8, 1, [&](int i) { (void)table.at(static_cast<std::size_t>(i)); }),
                 std::out_of_range);
    table.hold(8);
    shared::parallel_for(1, 8, 1, [&](int i) { table.at(static_cast<std::size_t>(i)) = 10 * i; });
    for (int i = 1; i <= 8; ++i) EXPECT_EQ(std::as_const(table)[static_cast<std::size_t>(i)], 10 * i);
    for (const int from : {1, 9}) {  // held entries, and entries it would grow to
      EXPECT_THROW(shared::parallel_for(from, from + 7, 1, [&](int i) { table[static_cast<std::size_t>(i)] = i; }),
                   std::logic_error);
    }
    EXPECT_EQ(table.held(), 9u);
    EXPECT_EQ(std::as_const(table)[1], 10);
    EXPECT_FALSE(shared::in_parallel_loop());
    table[12] = 1;  // outside a loop it grows as before
    EXPECT_EQ(table.held(), 13u);
  }
}

}  // namespace
