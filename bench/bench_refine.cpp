// Timings of the refinement's linear algebra at the largest size a job allows
// (400 refined variables). Linked into vornik_bench beside bench_main.cpp.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "refine/cholesky.hpp"

namespace {

// A well-conditioned packed matrix B B'/n + I from a fixed pseudo-random B.
std::vector<double> normal_matrix(int n) {
  const auto un = static_cast<std::size_t>(n);
  std::uint64_t seed = 88172645463325252ull;
  std::vector<double> B(un * un);
  for (auto& e : B) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    e = static_cast<double>(seed >> 11) / 4503599627370496.0 - 1.0;
  }
  std::vector<double> M(refine::packed_size(n), 0.0);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= j; ++i) {
      double s = i == j ? 1.0 : 0.0;
      for (std::size_t k = 0; k < un; ++k)
        s += B[static_cast<std::size_t>(i - 1) * un + k] * B[static_cast<std::size_t>(j - 1) * un + k] / n;
      M[refine::packed_index(i, j)] = s;
    }
  return M;
}

void BM_CholeskyFactorSolveInvert(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<double> M = normal_matrix(n);
  const std::vector<double> b(static_cast<std::size_t>(n) + 1, 1.0);
  std::vector<double> U, x(static_cast<std::size_t>(n) + 1, 0.0);
  for (auto _ : state) {
    refine::cholds(n, M, U, 0.0);
    refine::cholsl(n, U, x, b);
    refine::cholinv(U, n);
    benchmark::DoNotOptimize(U.data());
  }
}
BENCHMARK(BM_CholeskyFactorSolveInvert)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);

}  // namespace
