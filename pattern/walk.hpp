// The reflections whose profile range holds a 2-theta, for a pass over ascending
// 2-theta values: an active set of the ranges that have begun and not yet ended, so a
// pass costs O(points + reflections + overlaps) whatever the ranges look like (broad
// and sharp phases mixed, ranges not ordered like the peak positions).
//
// The walk belongs to the caller of a pass and is the only state a pass keeps: the
// routines that evaluate one point write nothing else between calls.
#pragma once

#include <cstddef>
#include <vector>

#include "numlib/bisect.hpp"
#include "pattern/asym.hpp"

namespace pattern {

class Model;

// Positions p in IORDER (1..NREFL) by ascending lower limit of their ranges, ties in
// position order: the order in which a walk meets the ranges. A pass cut into runs with
// a walk each makes it once and lends it to every walk.
std::vector<int> walk_order(const Model& m);

// The points X(first) .. X(last - 1) (1-based, as X) of a pass (X(1..NPTS) ascending)
// that the range [lo, hi] holds: std::lower_bound of lo and std::upper_bound of hi over
// X(1..NPTS), a NaN limit included.
struct PointSpan {
  std::size_t first, last;
};
inline PointSpan points_in_range(const std::vector<double>& X, int NPTS, double lo, double hi) {
  const double* x = X.data() + 1;
  const auto n = static_cast<std::size_t>(NPTS < 0 ? 0 : NPTS);
  return {1 + numlib::partition_count(x, n, [lo](double v) { return v < lo; }),
          1 + numlib::partition_count(x, n, [hi](double v) { return !(hi < v); })};
}

class ReflectionWalk {
 public:
  ReflectionWalk() = default;
  // A walk that takes its order from `order` (walk_order of the current table) instead
  // of making its own, and keeps its set-ups of peaks in `peaks` (emptied first); both
  // must outlive the walk.
  ReflectionWalk(const std::vector<int>& order, PeakCache& peaks) : lent_(&order), lent_peaks_(&peaks) {
    peaks.release_all();
  }

  // Takes the ranges TTLIM of the current table (after update); the next covering()
  // starts from the lowest 2-theta.
  void start(const Model& m);

  // Sorted positions p in IORDER (1..NREFL) of the reflections with
  // TTLIM(1,k) <= x <= TTLIM(2,k), k = IORDER(p). Calls with ascending x cost the
  // reflections that begin or end between them plus the size of the answer; a smaller
  // x than the last one starts the walk again, so any order gives the right answer.
  const std::vector<int>& covering(const Model& m, double x);

  bool started() const { return started_; }

  // Set-ups of the profiles of the reflections in the active set, for the profile
  // routine (ProfileDerivatives::peaks): made when a reflection's range is first met in
  // a pass, given up when it ends.
  PeakCache& peaks() { return lent_peaks_ != nullptr ? *lent_peaks_ : peaks_; }

 private:
  const std::vector<int>& order() const { return lent_ != nullptr ? *lent_ : by_lower_; }

  const std::vector<int>* lent_ = nullptr;  // the pass's walk_order, or none
  PeakCache* lent_peaks_ = nullptr;         // room for the set-ups, or none (peaks_)
  std::vector<int> by_lower_;  // walk_order made by this walk (none lent)
  std::size_t next_ = 0;       // first entry of the order not yet begun
  std::vector<int> active_;    // begun and not ended, ascending position
  double last_x_ = 0.0;
  bool started_ = false;
  PeakCache peaks_;
};

}  // namespace pattern
