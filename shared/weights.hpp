// The weight of a data point in every sum over the pattern: the objective function that
// the refinement minimises and the reliability factors that report it use this one rule.
#pragma once

#include <vector>

#include "shared/pattern_data.hpp"

namespace shared {

// Whether the data gave a weight for each point (WEIGHT(1) != 0); otherwise the weight
// of a point is 1/yobs.
inline bool weights_given(const PatternData& d) { return d.WEIGHT[1] != 0.0; }

// Weight of a point whose observed intensity is `yobs` and whose stored weight is
// `weight`. Under 1/yobs a point without a positive count carries no counting
// information and gets weight 0, so that the sums stay finite (the intensity readers
// refuse such points; this keeps any that reach a sum from turning it into inf or NaN).
inline double point_weight(bool given, double weight, double yobs) {
  if (given) return weight;
  return yobs > 0.0 ? 1.0 / yobs : 0.0;
}

}  // namespace shared
