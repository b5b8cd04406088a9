#include "refine/curfit.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <string>
#include <limits>
#include <memory>
#include <sstream>

#include "pattern/profile_store.hpp"
#include "pattern/reflcols.hpp"
#include "pattern/update.hpp"
#include "pattern/walk.hpp"
#include "refine/aoffn.hpp"
#include "refine/cholesky.hpp"
#include "refine/ending.hpp"
#include "refine/derivatives.hpp"
#include "refine/model.hpp"
#include "refine/normal_matrix.hpp"
#include "refine/restraints.hpp"
#include "refine/tables.hpp"
#include "refine/value_limits.hpp"
#include "shared/stage_marks.hpp"
#include "shared/controls.hpp"
#include "shared/fortio/format.hpp"
#include "shared/model.hpp"
#include "shared/params.hpp"
#include "shared/pattern_data.hpp"
#include "shared/reflections.hpp"
#include "shared/scoped.hpp"
#include "shared/fortio/text.hpp"
#include "shared/insread.hpp"
#include "shared/vec1.hpp"
#include "shared/weights.hpp"

namespace refine {

namespace {

using shared::ix;

// Marquardt's limit: a larger damping leaves a step too short to be worth a trial.
constexpr double kMaxLambda = 10000.0;
// The least damping a rise sets: a cut-off the undamped inverse cannot give (a matrix
// whose inverse is not a number or overflows) would leave LAMBDA at 0 or not a number,
// and the step loop would try the same step for ever. From it, each refused trial at
// least doubles LAMBDA, so the loop ends within about fifty trials. A cut-off is
// 1 / sum of 1 / (1 - R_j**2) over the variables' multiple correlations R_j: only a
// matrix singular to ten digits gives one this small.
constexpr double kMinLambda = 1.0e-10;
// Gauss-Newton halvings stop below this factor (1, 1/2, ... 1/32: six trials).
constexpr double kMinDamp = 0.03125;
// A Marquardt step refused for a width is tried at 1/2, 1/4 and 1/8 of its length
// before the width is held.
constexpr int kWidthHalvings = 3;

std::size_t diag_at(int j) { return packed_index(j, j); }

// "parameter 21 (Scale factor, s, phase 1; label SCALE, line 24 of the control input
// job.ins)" for refined variable v: the parameter whose variable number it is, named by
// parameter_named.
std::function<std::string(int)> variable_name(const Model& m) {
  return [&m](int v) {
    const auto& P = m.params();
    for (int j = 1; j <= P.NPAR; ++j)
      if (P.ID[ix(j)] == shared::kRefined && P.NVARNO[ix(j)] == v) return parameter_named(m, j);
    return "variable " + std::to_string(v);
  };
}

// Counts the values the point derivatives take from the store: those of the
// reflections of phases whose profile derivatives are not needed, and the others' with
// their derivatives when the store holds them.
void count_served(Model& m, const pattern::ProfileStore& S) {
  const auto& R = m.reflections();
  const auto& F = m.phase_refresh();
  long long n = 0, with_derivatives = 0;
  for (int k = 1; k <= R.NREFL && ix(k) < S.NPOINTS.size(); ++k) {
    const auto p = ix(R.IPHASE[ix(k)]);
    if (F.NEWPRF[p] == 0 && F.NEWLAT[p] == 0)
      n += S.NPOINTS[ix(k)];
    else if (S.derivatives_valid)
      with_derivatives += S.NPOINTS[ix(k)];
  }
  auto& store = m.profile_store();
  store.served += n + with_derivatives;
  store.derivatives_served += with_derivatives;
}

// Whether a trial's pattern pass also keeps the profile derivatives for the normal
// equations at its parameters (pattern::PointDerivativesRequest). The results are the
// same either way; the rule decides only what is computed when. Keeping them costs
// nearly as much again as the values; an accepted trial saves the next cycle computing
// its profiles with their derivatives, a refused one wastes the extra. Only a cycle's first
// trial is accepted often enough, and then when the previous cycle's one trial was: while
// the damping shrinks from cycle to cycle, nearly always, while after a cycle that needed
// several trials (a start far from the minimum, or one at it, where the objective moves
// by rounding) the next first trial is refused about as often as not.
bool keep_trial_derivatives(int trial, int previous_trials) { return trial == 0 && previous_trials == 1; }

}  // namespace

int nvfirst(const Model& m) {
  const auto& P = m.params();
  const auto& K = m.param_index();
  int n = 1;
  for (int i = 1; i <= K.KBKG + K.NBKG - 1 && i <= P.NPAR; ++i)
    if (P.ID[ix(i)] == shared::kRefined) ++n;
  return n;
}

void normal_equations(Model& m, const std::vector<double>& XOBS, const std::vector<double>& YOBS,
                      const std::vector<double>& YCAL, int NPTS, const std::vector<double>& A) {
  auto& T = m.tables();
  const int n = m.params().NVAR;
  T.NORMAT.assign(packed_size(n), 0.0);
  T.RHS.assign(ix(n) + 1, 0.0);
  T.NORMAT_NVAR = n;
  if (n <= 0) return;

  const auto& d = m.pattern_data();
  const bool given = shared::weights_given(d);
  std::vector<double> W(ix(NPTS) + 1, 0.0), R(ix(NPTS) + 1, 0.0);
  for (int i = 1; i <= NPTS; ++i) {
    W[ix(i)] = shared::point_weight(given, d.WEIGHT[ix(i)], YOBS[ix(i)]);
    R[ix(i)] = YOBS[ix(i)] - YCAL[ix(i)];
  }

  NormalMatrixInput in;
  in.n = n;
  in.NPTS = NPTS;
  in.W = &W;
  in.R = &R;
  // The per-reflection tables once per cycle; the points then only read them, each
  // chunk of points with its own walk.
  CycleDerivatives D;
  PointDerivatives substitute;
  if (T.derivatives) {
    // A substituted source may keep state from point to point: one thread, point order.
    substitute = T.derivatives(A, nvfirst(m));
    in.row = [&substitute, &A, &XOBS](int i, std::vector<double>& DERIV, pattern::ReflectionWalk&) {
      substitute(i, A, XOBS, DERIV);
    };
    in.rows_in_parallel = false;
  } else {
    const shared::StageMark structure("sfderv");
    sfderv(m, A, D);
    // The profile values of the last evaluation at A, when they are still the ones of
    // the tables: a reflection whose profile derivatives are not needed takes them.
    D.PROFILES = pattern::stored_point_values(m, XOBS, NPTS, A);
    if (D.PROFILES != nullptr) count_served(m, *D.PROFILES);
    const int nvf = nvfirst(m);
    in.row = [&m, &D, &A, &XOBS, nvf](int i, std::vector<double>& DERIV, pattern::ReflectionWalk& walk) {
      ycalder(m, i, A, XOBS, DERIV, D, nvf, walk);
    };
  }
  const shared::StageMark build("rows and matrix");
  build_normal_matrix(in, T.NORMAT, T.RHS);
}

int trialst(Model& m, const std::vector<double>& A, const std::vector<double>& AV,
            std::vector<double>& SHIFT, double f, std::vector<double>& AWORK, pattern::Measured d, int NPAR,
            CycleState& s) {
  const auto& P = m.params();
  AWORK.assign(A.begin(), A.end());
  for (int i = 1; i <= NPAR; ++i)
    if (P.ID[ix(i)] == shared::kRefined) {
      const auto v = ix(P.NVARNO[ix(i)]);
      AWORK[ix(i)] = AV[v] + f * SHIFT[v];
    }
  for (const int i : hold_refused_values(m, AWORK, A))
    if (P.ID[ix(i)] == shared::kRefined) SHIFT[ix(P.NVARNO[ix(i)])] = 0.0;
  int status = 0;
  m.profile_status().clear_widths();
  s.AOF = aoffn(m, d, AWORK, 1, status);
  ++s.NFNEV;
  // A width the profile refuses at some reflection is noted; in a cycle that would fail
  // on such refusals the refined parameters of that width are held at their values
  // before the step, as a refused rd is, and the others move.
  while (status == pattern::kRefreshRefused && !m.profile_status().WIDTHS.empty()) {
    s.width_refused = true;
    if (!put_back_refused_widths(m, AWORK, A, s.hold_widths)) break;
    for (const int i : m.profile_status().WIDTHS)
      if (ix(i) < P.ID.size() && P.ID[ix(i)] == shared::kRefined) SHIFT[ix(P.NVARNO[ix(i)])] = 0.0;
    s.AOF = aoffn(m, d, AWORK, 1, status);
    ++s.NFNEV;
  }
  s.PLAMBDA = s.LAMBDA;
  if (status == 1 && s.AOF < s.AOFMIN) {
    auto& T = m.tables();
    s.AOFMIN = s.AOF;
    T.ASAVE.assign(AWORK.begin(), AWORK.end());
    const auto& R = m.reflections();
    const auto& Y = m.reflcols().YINC;
    T.YSAVE.assign(Y.begin(), Y.begin() + R.NREFL + 1);
    s.NFAIL = 0;
  }
  return status;
}

double lamupd(int n, const std::vector<double>& SHIFT, const std::vector<double>& RHS,
              const std::vector<double>& DIAG, std::vector<double>& COVMAT, int status, CycleState& s) {
  double& LAMBDA = s.LAMBDA;
  double& LAMBDC = s.LAMBDC;
  const double AOFOLD = s.AOFOLD;
  const double AOF = s.AOF;
  long double p = 0.0L;
  for (int j = 1; j <= n; ++j) {
    const long double sj = SHIFT[ix(j)];
    p += sj * (static_cast<long double>(RHS[ix(j)]) + static_cast<long double>(LAMBDA) * DIAG[ix(j)] * sj);
  }
  const double P = static_cast<double>(p);
  double R = std::numeric_limits<double>::quiet_NaN();
  // An objective that is not a number compares as a rise.
  const bool rose = !(AOF <= AOFOLD);
  if (P > 0.0) {
    R = (AOFOLD - AOF) / P;
  } else if (!rose) {
    return R;  // nothing predicted and nothing lost: leave the damping as it is
  }
  // A rise without a positive predicted reduction would repeat the same trial for ever:
  // it counts as a refused trial (R stays NaN and takes the increase below).
  if (R > 0.75) {
    if (LAMBDA != 0.0) {
      LAMBDA *= 0.5;
      if (LAMBDA < LAMBDC) LAMBDA = 0.0;
    }
  } else if (R >= 0.25) {
    // keep LAMBDA
  } else {
    const bool computed = status == 1 && std::isfinite(R);
    const double nu = computed ? std::clamp(2.0 - R, 2.0, 10.0) : 10.0;
    if (LAMBDA == 0.0 || !std::isfinite(LAMBDA)) {
      // The first damping is scaled by the undamped inverse (Fletcher's cut-off).
      cholinv(COVMAT, n);
      long double t = 0.0L;
      for (int j = 1; j <= n; ++j) t += static_cast<long double>(COVMAT[diag_at(j)]) * DIAG[ix(j)];
      LAMBDC = static_cast<double>(1.0L / t);
      if (!(LAMBDC >= kMinLambda) || !std::isfinite(LAMBDC)) LAMBDC = kMinLambda;
      LAMBDA = 0.5 * nu * LAMBDC;
    } else {
      LAMBDA *= nu;
    }
    // Halvings between rises can leave LAMBDA far below any cut-off.
    if (!(LAMBDA >= kMinLambda)) LAMBDA = kMinLambda;
    if (LAMBDA > kMaxLambda) s.IFAIL = 1;
  }
  return R;
}

double gauss_newton_step(int n, std::vector<double> M, const std::vector<double>& RHS,
                         const std::vector<double>* DIAG, std::vector<double>& SHIFT) {
  if (n <= 0 || M.size() < packed_size(n) || RHS.size() < ix(n) + 1) return std::numeric_limits<double>::quiet_NaN();
  if (DIAG != nullptr && DIAG->size() > ix(n))
    for (int j = 1; j <= n; ++j) M[diag_at(j)] = (*DIAG)[ix(j)];
  std::vector<double> U;
  if (cholesky_factor(n, M, U, 0.0) != 0) return std::numeric_limits<double>::quiet_NaN();
  cholsl(n, U, SHIFT, RHS);
  long double p = 0.0L;
  for (int j = 1; j <= n; ++j) p += static_cast<long double>(SHIFT[ix(j)]) * RHS[ix(j)];
  return static_cast<double>(p);
}

std::vector<double> undamped_inverse_diagonal(const Model& m) {
  const auto& T = m.tables();
  const int n = T.NORMAT_NVAR;
  if (n <= 0 || T.NORMAT.size() < packed_size(n) || T.DIAG.size() <= ix(n)) return {};
  std::vector<double> M = T.NORMAT, U;
  for (int j = 1; j <= n; ++j) M[diag_at(j)] = T.DIAG[ix(j)];
  if (cholesky_factor(n, M, U, 0.0, kSingularPivot) != 0) return {};
  cholinv(U, n);
  std::vector<double> out(ix(n) + 1, 0.0);
  for (int j = 1; j <= n; ++j) out[ix(j)] = U[diag_at(j)];
  return out;
}

std::string first_cycle_refusal(Model& m, pattern::Measured d, const std::vector<double>& A) {
  const int n = m.params().NVAR;
  if (n <= 0) return {};
  auto& T = m.tables();
  // The listing is complete by now: a note the evaluation would print (a table generated
  // again) is the next run's, as are the notes of a value refused.
  std::ostringstream discarded;
  const shared::ScopedValue<std::ostream*> listing(m.shared_tables().listing, &discarded);
  const shared::ScopedValue<std::string> held(T.HELD), held_width(T.HELD_WIDTH);
  // Every column afresh: a value the fit holds fixed is read back as written too.
  const shared::ScopedValue<pattern::PhaseRefresh> flags(m.phase_refresh());
  pattern::raise_every_flag(m);
  std::vector<double> at = A;
  int status = 0;
  (void)aoffn(m, d, at, 1, status);
  if (status != 1) return std::string(shared::trimmed(m.profile_status().MSGTXT));
  normal_equations(m, d.XOBS, d.YOBS, d.YCAL, d.NPTS, at);
  std::vector<double> U;
  const int i = cholesky_factor(n, T.NORMAT, U, 0.0, kSingularPivot);
  if (i == 0) return {};
  return not_positive_definite(i, T.NORMAT, U, variable_name(m));
}

void curfit(Model& m, pattern::Measured d, int NPAR, std::vector<double>& A, int c, CycleState& s) {
  const shared::StageMark cycle("cycle");
  const auto& C = m.controls();
  const auto& P = m.params();
  auto& T = m.tables();
  auto& out = m.listing();
  const int n = P.NVAR;

  if (C.NPREP == 0) {
    // The final cycle after least-squares cycles inverts the last normal matrix, with its
    // damping taken off; otherwise (after the conjugate-direction method, or when the
    // map has changed since) the matrix is built at A.
    const bool reuse = C.NPREPD == 1 && T.NORMAT_NVAR == n && T.DIAG.size() > ix(n);
    if (reuse) {
      for (int j = 1; j <= n; ++j) T.NORMAT[diag_at(j)] = T.DIAG[ix(j)];
    } else {
      s.NFNEV = 0;
      normal_equations(m, d.XOBS, d.YOBS, d.YCAL, d.NPTS, A);
    }
    if (n <= 0) {
      T.COVMAT.assign(1, 0.0);
      return;
    }
    // A stop here follows the method's last step (least squares) or its whole search.
    const Dependence& before = T.ending.before;
    cholds(n, T.NORMAT, T.COVMAT, 0.0, variable_name(m), s.before_stop,
           [&before](int failed) { return step_cause(before, failed); });
    // A matrix that the least-squares ending found nearly singular has been said so
    // already, with the ending; after conjugate directions it is said here, before the
    // ending (said above the e.s.d.s).
    if (!T.ending.nearly_singular) {
      if (const Dependence near = weakest_dependence(n, T.NORMAT, T.COVMAT, variable_name(m));
          near.ratio < kNearlySingularPivot && !near.text.empty())
        announce_nearly_singular(m, near.text, pinned_width(m, A, near, pattern::read_only(d)));
    }
    cholinv(T.COVMAT, n);
    return;
  }

  const int previous = s.NFNEV;  // the trials of the previous cycle (0 before the first)
  s.NFNEV = 0;
  normal_equations(m, d.XOBS, d.YOBS, d.YCAL, d.NPTS, A);
  T.DIAG.assign(ix(n) + 1, 0.0);
  if (n <= 0) {
    // Nothing is refined in this cycle (an empty stage list): no step, A and its
    // objective stay as they are.
    s.AOF = s.AOFOLD;
    s.PLAMBDA = s.LAMBDA;
    return;
  }
  if (C.NCONS > 0) rstrnt(m, T.NORMAT, T.RHS, A, NPAR);

  // The refined values in variable order.
  std::vector<double> AV(ix(n) + 1, 0.0);
  for (int i = 1; i <= NPAR; ++i)
    if (P.ID[ix(i)] == shared::kRefined) AV[ix(P.NVARNO[ix(i)])] = A[ix(i)];
  for (int j = 1; j <= n; ++j) T.DIAG[ix(j)] = T.NORMAT[diag_at(j)];
  // The step may run away along the weakest dependence of the matrix: it is kept for a
  // stop in a later cycle, which the step would cause, and when nearly singular for the
  // ending.
  const Dependence before = s.before;
  const auto cause = [&before](int failed) { return step_cause(before, failed); };
  {
    std::vector<double> U;
    s.near_dependence.clear();
    s.near_pinned.clear();
    if (cholesky_factor(n, T.NORMAT, U, 0.0, kSingularPivot) == 0) {
      s.before = weakest_dependence(n, T.NORMAT, U, variable_name(m));
      if (s.before.ratio < kNearlySingularPivot) {
        s.near_dependence = s.before.text;
        // At A, where the matrix was built: the trials move the reflection tables.
        s.near_pinned = pinned_width(m, A, s.before, pattern::read_only(d));
      }
    }
  }

  std::vector<double> SHIFT(ix(n) + 1, 0.0);
  std::vector<double> AWORK;
  const auto& L = m.cycle_lists();
  const bool stage = C.NAUTO != 0 && c <= L.NCYCLS;

  int trial = 0;
  s.width_refused = false;
  s.hold_widths = false;
  // The refined variables of a width the profile refused at a Marquardt trial of this
  // cycle: the cycle's later steps are solved with them held at their values, and the
  // next cycle starts with every variable free again.
  std::vector<char> held(ix(n) + 1, 0);
  bool holding = false;
  // Whether the last trial was refused for a width.
  const auto width_refusal = [&m](int status) {
    return status == pattern::kRefreshRefused && !m.profile_status().WIDTHS.empty();
  };
  // Holds the refined parameters of the widths the last trial was refused for, when the
  // step moved any of them; false when there is nothing new to hold.
  const auto hold_refused = [&] {
    if (!put_back_refused_widths(m, AWORK, A, true)) return false;
    for (const int i : m.profile_status().WIDTHS)
      if (ix(i) < P.ID.size() && P.ID[ix(i)] == shared::kRefined) held[ix(P.NVARNO[ix(i)])] = 1;
    holding = true;
    return true;
  };
  // A cycle whose trials would all be refused for a width at some reflection starts its
  // trials again, once, from its first damping with that width's parameters held.
  const auto hold_widths_instead = [&s] {
    if (!s.width_refused || s.hold_widths) return false;
    s.hold_widths = true;
    return true;
  };
  const bool pressed = s.width_pressed;
  if (C.NLESQ == 0) {
    const double first_lambda = s.LAMBDA;
    std::vector<double> M, B;
    for (;;) {
      for (int j = 1; j <= n; ++j) T.NORMAT[diag_at(j)] = T.DIAG[ix(j)] * (1.0 + s.LAMBDA);
      if (holding) {
        // A held variable's row and column leave the equations: its shift is 0 and the
        // others take the step that is best without it.
        M = T.NORMAT;
        B = T.RHS;
        for (int j = 1; j <= n; ++j) {
          if (held[ix(j)] == 0) continue;
          for (int k = 1; k <= n; ++k)
            if (k != j) M[packed_index(j, k)] = 0.0;
          B[ix(j)] = 0.0;
        }
      }
      {
        const shared::StageMark solve("solve");
        cholds(n, holding ? M : T.NORMAT, T.COVMAT, 0.0, variable_name(m), s.before_stop, cause);
        cholsl(n, T.COVMAT, SHIFT, holding ? B : T.RHS);
      }
      int status = 0;
      {
        const pattern::PointDerivativesRequest request(m, keep_trial_derivatives(trial++, previous));
        status = trialst(m, A, AV, SHIFT, 1.0, AWORK, d, NPAR, s);
      }
      // A width refused again after an earlier cycle's refusal is pressed against its
      // limit: the refusal says where the step may not go, not that the damping is too
      // small. Raising the damping at each such refusal shortened every later step of
      // the fit, cycle after cycle, until steps too short to change the objective met
      // the convergence test above the minimum. The same step is tried shorter instead,
      // so that a width short of its limit moves with the others; one that even the
      // shortest step takes past it is held, and the step at the same damping is solved
      // again without it. The call's first refusal raises the damping as any refused
      // trial does: from a start far from the minimum a step often overshoots once.
      if (width_refusal(status)) s.width_pressed = true;
      if (width_refusal(status) && pressed) {
        double f = 1.0;
        for (int h = 0; h < kWidthHalvings && width_refusal(status); ++h) {
          f *= 0.5;
          status = trialst(m, A, AV, SHIFT, f, AWORK, d, NPAR, s);
        }
        if (width_refusal(status) && hold_refused()) continue;
        if (status == 1 && s.AOF <= s.AOFOLD) break;
      }
      // A not-a-number objective counts as a rise, and a refused trial is never taken,
      // even from a start at the rejection value itself.
      const bool rose = status != 1 || !(s.AOF <= s.AOFOLD);
      if (!(stage && !rose))
        lamupd(n, SHIFT, T.RHS, T.DIAG, T.COVMAT, status, s);
      if (s.IFAIL == 1 && hold_widths_instead()) {
        s.IFAIL = 0;
        s.LAMBDA = first_lambda;
        continue;
      }
      if (s.IFAIL == 1) {
        fortio::write(out, "(//11X,A," + fortio::count_edit(c, 2) + "/11X,A)", "Cycle #", c, "Too large Marquardt parameter");
        break;
      }
      if (!rose) break;
    }
  } else {
    cholds(n, T.NORMAT, T.COVMAT, 0.0, variable_name(m), s.before_stop, cause);
    cholsl(n, T.COVMAT, SHIFT, T.RHS);
    s.DAMP = std::min(2.0 * s.DAMP, 1.0);
    const double first_damp = s.DAMP;
    for (;;) {
      int status = 0;
      {
        const pattern::PointDerivativesRequest request(m, keep_trial_derivatives(trial++, previous));
        status = trialst(m, A, AV, SHIFT, s.DAMP, AWORK, d, NPAR, s);
      }
      if (status == 1 && s.AOF <= s.AOFOLD) break;
      if (s.DAMP > kMinDamp) {
        s.DAMP *= 0.5;
        continue;
      }
      if (hold_widths_instead()) {
        s.DAMP = first_damp;
        continue;
      }
      fortio::write(out,
                    "(/,/,11X,'Cycle #'," + fortio::count_edit(c, 2) +
                        ",/,11X,'Failure.  The objective function does not decrease in this "
                    "cycle.')",
                    c);
      ++s.NFAIL;
      s.IFAIL = 1;
      // "Cccle #" and "reachedthe" are kept as they read: users' scripts that scan the
      // listing match them.
      if (s.NFAIL >= 2)
        fortio::write(out,
                      "(/,/,11X,'Cccle #'," + fortio::count_edit(c, 2) +
                          ",/,11X,'The number of failures has reachedthe maximum value (',I1,"
                      "').')",
                      c, s.NFAIL);
      break;
    }
  }
  if (s.IFAIL == 1) {
    // What the cycle's start still had to give: its failure is a stop at the minimum when
    // the step's own model predicts next to nothing there.
    std::vector<double> step(ix(n) + 1, 0.0);
    s.PREDICTED = gauss_newton_step(n, T.NORMAT, T.RHS, &T.DIAG, step) / std::fabs(s.AOFOLD);
  }
  for (int i = 1; i <= NPAR; ++i) A[ix(i)] = AWORK[ix(i)];
}

}  // namespace refine
