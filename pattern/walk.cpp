#include "pattern/walk.hpp"

#include <algorithm>

#include "pattern/model.hpp"
#include "pattern/reflcols.hpp"
#include "shared/reflections.hpp"
#include "shared/vec1.hpp"

namespace pattern {

namespace {

using shared::ix;

}  // namespace

std::vector<int> walk_order(const Model& m) {
  const auto& R = m.reflections();
  const auto& lim = m.reflcols().TTLIM;
  std::vector<int> order(ix(R.NREFL));
  for (int p = 1; p <= R.NREFL; ++p) order[ix(p - 1)] = p;
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return lim[ix(R.IORDER(a))][1] < lim[ix(R.IORDER(b))][1]; });
  return order;
}

void ReflectionWalk::start(const Model& m) {
  if (lent_ == nullptr) by_lower_ = walk_order(m);
  next_ = 0;
  active_.clear();
  started_ = true;
}
const std::vector<int>& ReflectionWalk::covering(const Model& m, double x) {
  if (!started_ || x < last_x_) {
    start(m);
  }
  last_x_ = x;
  const auto& R = m.reflections();
  const auto& lim = m.reflcols().TTLIM;
  // Ranges that have begun by x join in position order, so the sums over them run in
  // the order of ascending peak position whatever order the ranges begin in. One that
  // has also ended (met by a walk starting inside the pattern) never joins.
  const std::vector<int>& by_lower = order();
  while (next_ < by_lower.size() && lim[ix(R.IORDER(by_lower[next_]))][1] <= x) {
    const int p = by_lower[next_++];
    if (x > lim[ix(R.IORDER(p))][2]) continue;
    active_.insert(std::lower_bound(active_.begin(), active_.end(), p), p);
  }
  // A range that has ended before x stays ended for every later (larger) x.
  std::erase_if(active_, [&](int p) {
    if (!(x > lim[ix(R.IORDER(p))][2])) return false;
    peaks().release(R.IORDER(p));
    return true;
  });
  return active_;
}
}  // namespace pattern
