#include "pattern/walk.hpp"

#include <algorithm>

#include "pattern/reflcols.hpp"
#include "shared/reflections.hpp"

namespace pattern {

namespace {

std::size_t u(int i) { return static_cast<std::size_t>(i); }

}  // namespace

void ReflectionWalk::start() {
  const auto& R = shared::reflections();
  const auto& lim = reflcols().TTLIM;
  by_lower_.resize(u(R.NREFL));
  for (int p = 1; p <= R.NREFL; ++p) by_lower_[u(p - 1)] = p;
  std::stable_sort(by_lower_.begin(), by_lower_.end(),
                   [&](int a, int b) { return lim[u(R.IORDER[u(a)])][1] < lim[u(R.IORDER[u(b)])][1]; });
  next_ = 0;
  active_.clear();
  started_ = true;
}

const std::vector<int>& ReflectionWalk::covering(double x) {
  if (!started_ || x < last_x_) {
    start();
  }
  last_x_ = x;
  const auto& R = shared::reflections();
  const auto& lim = reflcols().TTLIM;
  // Ranges that have begun by x join in position order, so the sums over them run in
  // the order of ascending peak position whatever order the ranges begin in.
  while (next_ < by_lower_.size() && lim[u(R.IORDER[u(by_lower_[next_])])][1] <= x) {
    const int p = by_lower_[next_++];
    active_.insert(std::lower_bound(active_.begin(), active_.end(), p), p);
  }
  // A range that has ended before x stays ended for every later (larger) x.
  std::erase_if(active_, [&](int p) { return x > lim[u(R.IORDER[u(p)])][2]; });
  return active_;
}

}  // namespace pattern
