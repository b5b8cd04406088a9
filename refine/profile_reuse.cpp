#include "refine/profile_reuse.hpp"

#include "refine/aoffn.hpp"
#include "refine/cdtables.hpp"
#include "shared/aplcon.hpp"
#include "shared/controls.hpp"
#include "shared/params.hpp"
#include "shared/reflections.hpp"
#include "shared/vec1.hpp"

namespace refine {

namespace {

using shared::ix;

// The profile routine while a scope is active.
double reused_profile(double x, const std::vector<double>& A) {
  auto& T = condir_tables().profiles;
  const auto k = ix(shared::reflections().IREFL);
  if (T.mode == ProfileReuse::Mode::kReplay && k < T.values.size()) {
    auto& at = T.cursor[k];
    const auto& rec = T.values[k];
    // The match is exact and in recorded order. A miss leaves the cursor in place, so later
    // requests can still meet the pending entry.
    if (at < rec.size() && rec[at].first == x) {
      ++T.served;
      return rec[at++].second;
    }
    return T.computed(x, A);  // a request the recording did not make: compute it
  }
  const double v = T.computed(x, A);
  if (T.mode == ProfileReuse::Mode::kRecord) {
    if (T.values.size() <= k) T.values.resize(k + 1);
    T.values[k].emplace_back(x, v);
    ++T.computed_n;
  }
  return v;
}

std::vector<char> profile_inputs(int NPAR) {
  const auto& K = shared::param_index();
  std::vector<char> in(ix(NPAR) + 1, 1);
  const auto off = [&](int from, int to) {
    for (int i = from; i <= to && i <= NPAR; ++i)
      if (i >= 1) in[ix(i)] = 0;
  };
  // The range is inclusive: KBKG = 5 and NBKG = 3 clear 5 to 7, and NBKG = 0 clears nothing.
  off(K.KBKG, K.KBKG + K.NBKG - 1);
  for (int p = 1; p <= shared::controls().NPHASE; ++p) {
    const int b = K.KPHBEG[ix(p)];
    off(b, b);  // scale factor
    off(b + K.KPO1, b + K.KPO2);
    off(b + K.KOVB, K.KPHEND[ix(p)]);
  }
  return in;
}

// Restores the pass-through mode however the evaluation ends.
struct PassAtEnd {
  ProfileReuse& T;
  ~PassAtEnd() { T.mode = ProfileReuse::Mode::kPass; }
};

}  // namespace

ProfileReuseScope::ProfileReuseScope(int NPAR) : saved_(pattern::profile_function()) {
  auto& T = condir_tables().profiles;
  T.mode = ProfileReuse::Mode::kPass;
  T.computed = saved_;
  T.valid = false;
  T.profile_input = profile_inputs(NPAR);
  T.served = 0;
  T.computed_n = 0;
  pattern::profile_function() = reused_profile;
}

ProfileReuseScope::~ProfileReuseScope() {
  pattern::profile_function() = saved_;
  auto& T = condir_tables().profiles;
  T.mode = ProfileReuse::Mode::kPass;
  T.computed = nullptr;
  T.valid = false;
  T.key.clear();
  T.values.clear();
  T.cursor.clear();
}

double aoffn_reusing(std::vector<double>& XOBS, std::vector<double>& YOBS, std::vector<double>& YCAL, int& NPTS,
                     int NSTEP, std::vector<double>& A, int NUPDAT, int& IOK) {
  auto& T = condir_tables().profiles;
  if (T.computed == nullptr || !T.enabled || NUPDAT != 1) {
    // Other NUPDAT values leave the recording usable.
    T.valid = T.valid && NUPDAT != 1;  // a refresh outside the table may change the profiles
    return aoffn(XOBS, YOBS, YCAL, NPTS, NSTEP, A, NUPDAT, IOK);
  }

  // The values the refresh will work with: constraints applied as it applies them.
  std::vector<double> key = A;
  // Works on the copy, leaving A itself to aoffn.
  shared::aplcon(key);
  bool same = T.valid;
  // Exact comparison, so even a last-bit change in a marked parameter records afresh.
  for (std::size_t i = 1; same && i < T.profile_input.size(); ++i)
    same = T.profile_input[i] == 0 || key[i] == T.key[i];

  PassAtEnd pass{T};
  if (same) {
    T.cursor.assign(T.values.size(), 0);
    T.mode = ProfileReuse::Mode::kReplay;
    return aoffn(XOBS, YOBS, YCAL, NPTS, NSTEP, A, NUPDAT, IOK);
  }
  // Invalid until the evaluation succeeds: an exception or IOK other than 1 leaves a partial
  // recording that is not replayed.
  T.valid = false;
  for (auto& v : T.values) v.clear();
  T.mode = ProfileReuse::Mode::kRecord;
  const double value = aoffn(XOBS, YOBS, YCAL, NPTS, NSTEP, A, NUPDAT, IOK);
  if (IOK == 1) {
    T.key = std::move(key);
    T.valid = true;
  }
  return value;
}

}  // namespace refine
