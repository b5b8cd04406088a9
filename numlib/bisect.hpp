// A bisection for the inner loops: which entries of an ordered table come before a value.
#pragma once

#include <cstddef>

namespace numlib {

// std::partition_point(x, x + n, pred) - x (pred true for a leading run of x, false for
// the rest), by a bisection whose step is a conditional move instead of a branch: the
// callers ask for many values that fall anywhere in their tables, and a branch taken
// either way at random costs more than the comparison it follows.
template <class Pred>
std::size_t partition_count(const double* x, std::size_t n, Pred pred) {
  if (n == 0) return 0;
  const double* base = x;
  while (n > 1) {
    const std::size_t half = n / 2;
    base = pred(base[half - 1]) ? base + half : base;
    n -= half;
  }
  return static_cast<std::size_t>(base - x) + (pred(*base) ? 1 : 0);
}

}  // namespace numlib
