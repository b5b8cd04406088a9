#include "pattern/profile_store.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "pattern/integ.hpp"
#include "pattern/model.hpp"
#include "pattern/reflcols.hpp"
#include "pattern/walk.hpp"
#include "pattern/ycalpt.hpp"
#include "shared/controls.hpp"
#include "shared/params.hpp"
#include "shared/pattern_data.hpp"
#include "shared/reflections.hpp"
#include "shared/vec1.hpp"

namespace pattern {

namespace {

using shared::ix;

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

bool usable(const Model& m, const ProfileStore& S) { return S.open && S.enabled && profile_is_own(m); }

void release(std::vector<double>& v) { std::vector<double>().swap(v); }

// Key entries per reflection (profile_key): those of every profile, and those of the
// split profiles only.
constexpr std::size_t kKeyPerReflection = 23, kSplitKeyPerReflection = 39;

// The key of the point values: the profile inputs and the points' 2-theta.
void point_key(const Model& m, const std::vector<double>& X, int NPTS, const std::vector<double>& A,
               std::vector<double>& key) {
  profile_key(m, A, key, ix(NPTS) + 1);
  key.push_back(NPTS);
  key.insert(key.end(), X.begin() + 1, X.begin() + 1 + static_cast<std::ptrdiff_t>(ix(NPTS)));
}

}  // namespace

void ProfileStore::clear() {
  ProfileStore& S = *this;
  S.valid = false;
  release(S.key);
  release(S.probe);
  release(S.VALUE);
  std::vector<std::size_t>().swap(S.BEGIN);
  std::vector<int>().swap(S.NPOINTS);
  S.derivatives_planned = S.derivatives_valid = false;
  release(S.DERIV);
  S.nodes_valid = false;
  release(S.node_key);
  std::vector<std::vector<double>>().swap(S.NODES);
  S.node_count = 0;
  // The peak set-ups stay: each holds the inputs it was made for, so a later call finds
  // what still holds, and the passes outside a refinement (the first refresh, the
  // reliability factors) take them too. Freed, they were made again in new room at
  // every refinement's start and end, which costs several times their making when
  // every thread asks the system for room at once.
}

ProfileStoreScope::ProfileStoreScope(Model& m) : store_(m.profile_store()) {
  auto& S = store_;
  S.clear();
  S.open = true;
  // VORNIK_PROFILE_STORE=0 computes every profile (to compare results and times).
  const char* env = std::getenv("VORNIK_PROFILE_STORE");
  S.enabled = env == nullptr || std::string_view(env) != "0";
  S.served = S.computed = S.nodes_served = S.nodes_computed = 0;
  S.derivatives_served = S.derivatives_computed = 0;
}

ProfileStoreScope::~ProfileStoreScope() {
  store_.clear();
  store_.open = false;
}

PointDerivativesRequest::PointDerivativesRequest(Model& m, bool wanted)
    : store_(m.profile_store()), before_(m.profile_store().derivatives_wanted) {
  store_.derivatives_wanted = wanted;
}

PointDerivativesRequest::~PointDerivativesRequest() { store_.derivatives_wanted = before_; }

void profile_key(const Model& m, const std::vector<double>& A, std::vector<double>& key, std::size_t room) {
  const auto& R = m.reflections();
  const auto& C = m.reflcols();
  const auto& c = m.controls();
  const auto& K = m.param_index();
  const bool tch = c.NPRFN == 0;
  key.clear();
  key.reserve(ix(R.NREFL) * (kKeyPerReflection + (tch ? 0 : kSplitKeyPerReflection)) + 3 + room);
  key.push_back(c.NPRFN);
  key.push_back(c.NASYM);
  key.push_back(R.NREFL);
  for (int k = 1; k <= R.NREFL; ++k) {
    const auto u = ix(k);
    key.push_back(R.IORDER[u]);
    key.push_back(R.IPHASE[u]);
    key.push_back(R.IPK[u]);
    key.push_back(R.TWOTH[u]);
    key.push_back(C.TTLIM[u][1]);
    key.push_back(C.TTLIM[u][2]);
    key.push_back(C.PSHIFT0[u]);
    key.insert(key.end(), C.SIMPAR[u].begin() + 1, C.SIMPAR[u].end());
    key.push_back(C.FWHM[u]);
    key.push_back(C.ETA[u]);
    key.push_back(C.FWHMG[u]);
    key.insert(key.end(), C.TCHDRV[u].begin() + 1, C.TCHDRV[u].end());
    // The TCH profile reads none of the split profiles' columns (its profile function is
    // in the key): they are left out, which makes its key less than half as long.
    if (!tch) {
      key.push_back(C.PSHIFT1[u]);
      for (int s = 1; s <= 2; ++s) key.insert(key.end(), C.PRFSIDE[u][ix(s)].begin() + 1, C.PRFSIDE[u][ix(s)].end());
      key.push_back(C.ASYM[u]);
      key.push_back(C.ETAL[u]);
      key.push_back(C.ETAH[u]);
      key.push_back(C.FWHMRL[u]);
      key.push_back(C.FWHMRG[u]);
      key.push_back(C.FWHMSP[u]);
    }
    // The axial-divergence parameters rs and rd of the reflection's phase.
    const int p = R.IPHASE[u];
    const auto b = p >= 1 && ix(p) < K.KPHBEG.size() ? ix(K.KPHBEG[ix(p)]) : 0;
    key.push_back(b != 0 && b + 10 < A.size() ? A[b + 9] : 0.0);
    key.push_back(b != 0 && b + 10 < A.size() ? A[b + 10] : 0.0);
  }
}

const ProfileStore* stored_point_values(Model& m, const std::vector<double>& X, int NPTS,
                                        const std::vector<double>& A) {
  auto& S = m.profile_store();
  if (!usable(m, S) || !S.valid) return nullptr;
  point_key(m, X, NPTS, A, S.probe);
  return same_bits(S.probe, S.key) ? &S : nullptr;
}
bool plan_point_values(Model& m, const std::vector<double>& X, int NPTS, const std::vector<double>& A) {
  auto& S = m.profile_store();
  if (!usable(m, S)) return false;
  S.valid = S.derivatives_valid = S.derivatives_planned = false;
  if (NPTS < 1) return false;
  const auto& R = m.reflections();
  const auto& C = m.reflcols();
  const auto first = X.begin() + 1, last = first + static_cast<std::ptrdiff_t>(ix(NPTS));
  // Ascending points (a NaN anywhere fails the test): a reflection's points are then one
  // run, found by bisection.
  if (std::adjacent_find(first, last, [](double a, double b) { return !(a <= b); }) != last || std::isnan(*first))
    return false;
  // Per point, the number of ranges that hold it: +1 where a range's points begin, -1
  // after they end.
  std::vector<long long> diff(ix(NPTS) + 2, 0);
  S.NPOINTS.assign(ix(R.NREFL) + 1, 0);
  for (int k = 1; k <= R.NREFL; ++k) {
    const double lo = C.TTLIM[ix(k)][1], hi = C.TTLIM[ix(k)][2];
    if (std::isnan(lo) || std::isnan(hi)) return false;
    const auto [i0, i1] = points_in_range(X, NPTS, lo, hi);
    if (i1 <= i0) continue;
    S.NPOINTS[ix(k)] = static_cast<int>(i1 - i0);
    ++diff[i0];
    --diff[i1];
  }
  S.BEGIN.assign(ix(NPTS) + 2, 0);
  std::size_t total = 0;
  long long covering = 0;
  for (int i = 1; i <= NPTS; ++i) {
    covering += diff[ix(i)];
    S.BEGIN[ix(i)] = total;
    total += static_cast<std::size_t>(covering);
  }
  S.BEGIN[ix(NPTS) + 1] = total;
  if (total > S.point_limit) {
    release(S.VALUE);
    return false;
  }
  // Room to spare: the ranges change from evaluation to evaluation, and room taken
  // anew for a few more values costs page faults on the whole table and leaves the old
  // room as a hole. A refinement's first trials (steps refused, with the widths far
  // off) widen the ranges well beyond the start's: room for twice the values; the
  // derivatives, kept by fewer passes (not those first trials), half again. Room never
  // written costs nothing.
  if (total > S.VALUE.capacity()) S.VALUE.reserve(2 * total);
  S.VALUE.resize(total);
  // Only the axial-divergence profile's derivatives are worth keeping: its values cost
  // hundreds of nodes each, and its derivative sums nearly as much again.
  const auto& c = m.controls();
  const std::size_t width = kAxialDerivatives.size();
  S.derivatives_planned = S.derivatives_wanted && c.NPRFN == 0 && c.NASYM != 1 && total <= S.derivative_limit / width;
  // (Left as they are otherwise: the room is taken again by the next pass that keeps them.)
  if (S.derivatives_planned && S.DERIV.size() < total * width) {
    if (total * width > S.DERIV.capacity()) S.DERIV.reserve((total + total / 2) * width);
    S.DERIV.resize(total * width);
  }
  point_key(m, X, NPTS, A, S.probe);
  return true;
}

void keep_point_values(Model& m, bool complete) {
  auto& S = m.profile_store();
  S.valid = complete;
  S.derivatives_valid = complete && S.derivatives_planned;
  S.derivatives_planned = false;
  if (!complete) return;
  S.key.swap(S.probe);
  S.computed += static_cast<long long>(S.VALUE.size());
  if (S.derivatives_valid) S.derivatives_computed += static_cast<long long>(S.VALUE.size());
}

bool begin_node_values(Model& m, const std::vector<double>& A) {
  auto& S = m.profile_store();
  if (!usable(m, S)) return false;
  const auto& t = m.factor_table();
  const auto& pd = m.pattern_data();
  const auto n = ix(t.NPTAB);
  profile_key(m, A, S.probe, 4 * n + 1);
  S.probe.push_back(t.NPTAB);
  S.probe.insert(S.probe.end(), t.XTAB.begin() + 1, t.XTAB.begin() + 1 + static_cast<std::ptrdiff_t>(n));
  for (const auto* f : {&pd.ABSFAC, &pd.WIDFAC, &pd.SRFAC})
    S.probe.insert(S.probe.end(), f->begin() + 1, f->begin() + 1 + static_cast<std::ptrdiff_t>(n));
  if (S.nodes_valid && same_bits(S.probe, S.node_key)) return true;
  S.node_key.swap(S.probe);
  S.NODES.assign(ix(m.reflections().NREFL) + 1, {});
  S.node_count = 0;
  S.nodes_valid = true;
  return true;
}

}  // namespace pattern
