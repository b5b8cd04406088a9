// Reuse of profile values between evaluations of the objective. The line searches of
// the conjugate-direction method mostly vary parameters that enter the calculated
// pattern only through the intensities or the background (scale factors, background,
// structure, preferred orientation, Le Bail intensities); there the profile of every
// reflection at every point is the one of the previous evaluation, and recomputing it is
// most of the cost. The values served are the ones the profile routine returned for the
// same reflection, 2-theta and parameters, so the pattern is bit for bit the one that
// recomputing would give.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "pattern/integ.hpp"

namespace refine {

struct ProfileReuse {
  enum class Mode { kPass, kRecord, kReplay };
  Mode mode = Mode::kPass;
  // The profile routine the values come from; null while no reuse scope is active.
  pattern::ProfileFunction computed = nullptr;
  bool enabled = true;  // false: every evaluation recomputes (for comparisons)
  bool valid = false;   // `values` belong to `key`
  // The parameter vector of the recording, constraints applied.
  std::vector<double> key;
  // 1 for the parameters a profile may depend on: all but the background, the scale
  // factors, the preferred orientation and the structure parameters (1-based).
  std::vector<char> profile_input;
  // Per reflection (1-based), the (2-theta, profile) pairs in the order requested.
  std::vector<std::vector<std::pair<double, double>>> values;
  std::vector<std::size_t> cursor;
  // Counts since the scope began (they stay for inspection after it).
  long long served = 0;      // values taken from the recording
  long long computed_n = 0;  // values computed by the profile routine while recording
};

// While it lives, profiles are computed through the reuse table (the profile routine
// of the job is put back at its end).
class ProfileReuseScope {
 public:
  explicit ProfileReuseScope(int NPAR);
  ~ProfileReuseScope();
  ProfileReuseScope(const ProfileReuseScope&) = delete;
  ProfileReuseScope& operator=(const ProfileReuseScope&) = delete;

 private:
  pattern::ProfileFunction saved_;
};

// aoffn, reusing the profile values of the last recorded evaluation when a reuse scope
// is active, refresh is 1 and no parameter a profile depends on differs from it;
// otherwise an evaluation with refresh 1 records its values for the next ones.
double aoffn_reusing(std::vector<double>& XOBS, std::vector<double>& YOBS, std::vector<double>& YCAL, int& NPTS,
                     int NSTEP, std::vector<double>& A, int NUPDAT, int& IOK);

}  // namespace refine
