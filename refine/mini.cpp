#include "refine/mini.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "pattern/reflcols.hpp"
#include "refine/aoffn.hpp"
#include "refine/cdtables.hpp"
#include "refine/cholesky.hpp"
#include "refine/model.hpp"
#include "refine/search.hpp"
#include "shared/controls.hpp"
#include "shared/fortio/format.hpp"
#include "shared/model.hpp"
#include "shared/params.hpp"
#include "shared/vec1.hpp"

namespace refine {

namespace {

using shared::ix;

bool within(double before, double after, double ACC) {
  const double change = before - after;
  return std::fabs(before) > ACC ? std::fabs(change / before) <= ACC : std::fabs(change) <= ACC;
}

void write_value(const Model& m, const char* label, double value, double pf) {
  auto& out = m.listing();
  if (m.controls().NCONS <= 0)
    fortio::write(out, "(11X,A,1P,G13.6)", label, value);
  else
    fortio::write(out, "(' ',10X,'AOF =',1P,G13.6,4X,'OF =',1P,G13.6,4X,'PF =',1P,G13.6)", value, value - pf, pf);
}

void take_best(CdObjective& f, CdBest& best, double value, const std::vector<double>& full, int NPAR,
               const std::vector<double>& x, int N) {
  best.value = value;
  best.full.assign(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(NPAR) + 1);
  best.x.assign(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(N) + 1);
  if (f.keeps_best()) f.save_model(best.model);
}

}  // namespace

bool conjugate_start(const std::vector<double>& M, int N, std::vector<std::vector<double>>& direction,
                     std::vector<double>& size) {
  if (N <= 0 || M.size() < packed_size(N)) return false;
  using Square = std::vector<std::vector<double>>;
  // The upper Cholesky factor R of a symmetric S given by element (i, j), S = R'R; false
  // on a pivot that is not positive (or not a number).
  const auto factor = [N](const auto& S, Square& R) {
    R.assign(ix(N) + 1, std::vector<double>(ix(N) + 1, 0.0));
    for (int j = 1; j <= N; ++j)
      for (int i = 1; i <= j; ++i) {
        double s = S(i, j);
        for (int k = 1; k < i; ++k) s -= R[ix(k)][ix(i)] * R[ix(k)][ix(j)];
        if (i < j) {
          R[ix(i)][ix(j)] = s / R[ix(i)][ix(i)];
        } else {
          if (!(s > 0.0) || !std::isfinite(s)) return false;
          R[ix(j)][ix(j)] = std::sqrt(s);
        }
      }
    return true;
  };
  Square U;
  if (!factor([&M](int i, int j) { return M[packed_index(i, j)]; }, U)) return false;
  // V = U^-1 (upper triangular), so that the covariance C = M^-1 = V V'.
  Square V(ix(N) + 1, std::vector<double>(ix(N) + 1, 0.0));
  for (int i = 1; i <= N; ++i) {
    V[ix(i)][ix(i)] = 1.0 / U[ix(i)][ix(i)];
    for (int r = i - 1; r >= 1; --r) {
      double s = 0.0;
      for (int k = r + 1; k <= i; ++k) s += U[ix(r)][ix(k)] * V[ix(k)][ix(i)];
      V[ix(r)][ix(i)] = -s / U[ix(r)][ix(r)];
    }
  }
  const auto C = [&V, N](int i, int j) {
    double s = 0.0;
    for (int k = std::max(i, j); k <= N; ++k) s += V[ix(i)][ix(k)] * V[ix(j)][ix(k)];
    return s;
  };
  // C = W'W: the rows of W are conjugate in M (W M W' = I), and row i spans the variables
  // i to N, so the last direction is the last variable's axis alone.
  Square W;
  if (!factor(C, W)) return false;
  std::vector<double> esd(ix(N) + 1, 0.0);
  for (int j = 1; j <= N; ++j) {
    esd[ix(j)] = std::sqrt(C(j, j));
    if (!(esd[ix(j)] > 0.0) || !std::isfinite(esd[ix(j)])) return false;
  }
  for (int j = 1; j <= N; ++j) size[ix(j)] = esd[ix(j)];
  for (int i = 1; i <= N; ++i)
    for (int j = 1; j <= N; ++j) direction[ix(i)][ix(j)] = W[ix(i)][ix(j)];
  return true;
}

bool cnvacc(double f0, double f, const std::vector<double>& x0, const std::vector<double>& x, int N, double ACC) {
  if (!within(f0, f, ACC)) return false;
  for (int j = 1; j <= N; ++j)
    if (!within(x0[ix(j)], x[ix(j)], ACC)) return false;
  return true;
}


namespace {

// The cycle's whole step from x, where the profile refuses it for a width at some
// reflection (the point near the edge of the region where the objective is defined, the
// way down running along the edge), loses its part across that edge: its components in
// the width's parameters change, each in proportion to its variable's variance in the
// cycle's normal matrix `normal` (the diagonal alone), so that the width at the refusing
// reflection stays as it stands at x. The search along it then moves along the edge
// (setting those components to 0 would hold the width too, but also every other
// combination of its parameters that the data ask for there). Where the width cannot be
// located, the step loses its components in the width's parameters.
void step_along_refused_width(Model& m, CdObjective& f, std::vector<double>& full, int NPAR,
                              const std::vector<double>& x, std::vector<double>& shift,
                              const std::vector<double>& normal) {
  const int N = m.condir_tables().N;
  std::vector<double> step = x;
  for (int j = 1; j <= N; ++j) step[ix(j)] += shift[ix(j)];
  const TrialValue whole = chgpar(m, f, full, NPAR, step);
  if (!whole.changed) return;
  if (whole.value < kRejectedValue) {
    // Back at x, so that the search starts from the tables it would have started from.
    (void)chgpar(m, f, full, NPAR, x);
    return;
  }
  // The width is linear in the variables: a unit step in each gives its part.
  std::vector<double> at = full;
  step = x;
  unpack(m, step, at, NPAR);
  const double here = f.refused_width(at);
  std::vector<double> part(ix(N) + 1, 0.0), variance(ix(N) + 1, 1.0);
  double across = 0.0, weight = 0.0;
  for (int j = 1; j <= N && std::isfinite(here); ++j) {
    step[ix(j)] += 1.0;
    unpack(m, step, at, NPAR);
    part[ix(j)] = f.refused_width(at) - here;
    step[ix(j)] -= 1.0;
    if (normal.size() >= packed_size(N) && normal[packed_index(j, j)] > 0.0)
      variance[ix(j)] = 1.0 / normal[packed_index(j, j)];
    across += part[ix(j)] * shift[ix(j)];
    weight += part[ix(j)] * variance[ix(j)] * part[ix(j)];
  }
  if (std::isfinite(here) && weight > 0.0 && std::isfinite(across / weight)) {
    for (int j = 1; j <= N; ++j) shift[ix(j)] -= variance[ix(j)] * part[ix(j)] * across / weight;
    return;
  }
  const auto& P = m.params();
  for (const int i : m.profile_status().WIDTHS)
    if (ix(i) < P.ID.size() && P.ID[ix(i)] == shared::kRefined) shift[ix(P.NVARNO[ix(i)])] = 0.0;
}

}  // namespace

Ending mini(Model& m, CdObjective& f, std::vector<double>& full, int NPAR, std::vector<double>& x) {
  auto& T = m.condir_tables();
  auto& c = m.controls();
  auto& out = m.listing();
  const int N = T.N;
  if (x.size() < ix(N) + 1) x.resize(ix(N) + 1, 0.0);

  T.ITER = 0;
  T.NREPL = 0;
  int ibig = 0;  // the direction of the largest decrease; kept across iterations
  const double start = f.value(full, 0);
  f.refuse_start(start);
  T.OF = counted(start);
  ++T.NFUNCT;
  CdBest best;
  take_best(f, best, T.OF, full, NPAR, x, N);
  fortio::write(out, "(/11X,A)", "Calculation from initial parameters");
  write_value(m, "OF =", T.OF, f.penalty());

  std::vector<std::vector<double>> direction(ix(N) + 1, std::vector<double>(ix(N) + 1, 0.0));
  // Each variable's own size, that of its start direction: a displacement that replaces
  // a direction has unit length measured in these sizes, so it takes steps comparable to
  // those along the axes. (Unit length in the variables' own units would give a width
  // of 0.003 a trial step of order 1 beside a step of 0.0003 along its axis: every
  // search along it would halve its way back out of the refused region, and the method
  // could end far from the minimum with steps too coarse to find the way there.)
  std::vector<double> size(ix(N) + 1, 0.0);
  const double user_step = c.STEP;
  // The coordinate axes scaled to each value; the user's STEP lives on in them.
  const auto axes = [&] {
    for (int i = 1; i <= N; ++i) {
      std::fill(direction[ix(i)].begin(), direction[ix(i)].end(), 0.0);
      direction[ix(i)][ix(i)] = x[ix(i)] == 0.0 ? user_step : std::fabs(x[ix(i)]) * user_step;
      size[ix(i)] = direction[ix(i)][ix(i)];
    }
  };
  // Where least squares ended, its normal matrix gives directions one e.s.d. long and
  // conjugate there (the user's STEP has no part in them); elsewhere the axes.
  if (!conjugate_start(f.start_normal_matrix(T.OF), N, direction, size)) axes();
  c.STEP = 1.0;
  // The objective where the closing check last found the method short of the minimum.
  double short_at = std::numeric_limits<double>::infinity();
  // The objective where a stall last sent the method back to the axes.
  double axes_at = std::numeric_limits<double>::infinity();
  T.APREV.assign(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(NPAR) + 1);

  // In Le Bail fitting the report re-estimates the intensities after every iteration:
  // an iteration that moves nothing with them held has converged only when the one
  // before it, its re-estimation included, moved the objective by no more than ACC too,
  // and when the re-estimation after it does as well. That iteration is then reported
  // (its re-estimation shows in the listing: the final cycle starts from it), and the
  // method goes on when the re-estimation moved the objective by more.
  const bool reestimating = f.keeps_best();
  double previous_f0 = std::numeric_limits<double>::quiet_NaN();

  std::vector<double> x0, xE(ix(N) + 1, 0.0), w(ix(N) + 1, 0.0), xnew(ix(N) + 1, 0.0);
  for (;;) {
    f.hold_steps();
    const double f0 = T.OF;
    const bool steady = !reestimating || (!std::isnan(previous_f0) && within(previous_f0, f0, c.ACC));
    previous_f0 = f0;
    x0 = x;
    double delta = 0.0;
    double fnew = 0.0;
    // Directions along which the search could not look: dropped for this iteration, and
    // the iteration then cannot show that the method has converged.
    int failed = 0;
    for (int i = 1; i <= N; ++i) {
      for (int j = 1; j <= N; ++j) w[ix(j)] = c.STEP * direction[ix(i)][ix(j)];
      if (search(m, f, full, NPAR, x, w, xnew, fnew) == SearchEnd::kFailed) ++failed;
      const double d = T.OF - fnew;
      if (d > delta) {
        delta = d;
        ibig = i;
      }
      for (int j = 1; j <= N; ++j) x[ix(j)] = xnew[ix(j)];
      T.OF = fnew;
    }
    const double f1 = T.OF;

    // The start of the iteration reflected through its end.
    for (int j = 1; j <= N; ++j) xE[ix(j)] = 2.0 * x[ix(j)] - x0[ix(j)];
    const TrialValue extrapolated = chgpar(m, f, full, NPAR, xE);

    // Powell's test, only on an extrapolation evaluated in this iteration and only when
    // the iteration moved: its displacement becomes the new direction.
    double length = 0.0;
    for (int j = 1; j <= N; ++j) {
      const double d = (x[ix(j)] - x0[ix(j)]) / size[ix(j)];
      length += d * d;
    }
    length = std::sqrt(length);
    if (extrapolated.changed && ibig >= 1 && length > 0.0 && std::isfinite(length)) {
      const double fE = extrapolated.value;
      const double q = (f0 - f1 - delta) / (fE - f0);
      if (fE < f0 && 2.0 * (f0 - 2.0 * f1 + fE) * q * q < delta) {
        ++T.NREPL;
        for (int i = ibig; i < N; ++i) direction[ix(i)] = direction[ix(i) + 1];
        for (int j = 1; j <= N; ++j) direction[ix(N)][ix(j)] = (x[ix(j)] - x0[ix(j)]) / length;
        for (int j = 1; j <= N; ++j) w[ix(j)] = c.STEP * direction[ix(N)][ix(j)];
        if (search(m, f, full, NPAR, x, w, xnew, fnew) == SearchEnd::kFailed) ++failed;
        for (int j = 1; j <= N; ++j) x[ix(j)] = xnew[ix(j)];
        T.OF = fnew;
      }
    }

    // The objective moved by no more than ACC, or by less than the objective per degree
    // of freedom (the variables moved by less than about one e.s.d. jointly): a minimum,
    // or a point where the searches stall or crawl (a width driven to the edge of the
    // region where the objective is defined leaves each axis refused on one side and
    // rising on the other, while the way down runs along the edge; the variables may
    // still creep by more than ACC). A least-squares cycle from the point tells them
    // apart: it is the minimum when the reduction the cycle's step predicts is below ACC
    // relative.
    bool short_of_minimum = false;
    bool restart_axes = false;
    bool converging = false;  // converged but for the re-estimation after the iteration
    LeastSquaresStep ls;
    const int freedom = f.degrees_of_freedom();
    if (within(f0, T.OF, c.ACC) || (freedom > 0 && f0 - T.OF <= std::fabs(T.OF) / freedom)) {
      unpack(m, x, full, NPAR);
      const bool checked = f.least_squares_step(full, ls);
      if (checked) {
        ++T.NFUNCT;
        T.APREV.assign(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(NPAR) + 1);
        if (ls.value < kRejectedValue) T.OF = ls.value;
      }
      if (checked && ls.value < kRejectedValue && !std::isnan(ls.reduction)) {
        short_of_minimum = !(ls.reduction <= c.ACC * std::fabs(T.OF));
        // A restart that gained nothing: stalled, but first, once at each such point, the
        // method starts afresh from the axes. The check's step and the directions
        // conjugate in its matrix are those of its quadratic model, and where the model
        // does not hold every search along them can end where it began while a search
        // along a variable's own axis still finds the way down: so where the matrix
        // hardly determines a variable (the profile hardly tells rs + rd from
        // -(rs + rd), and at rs = -rd its slope by rs nearly vanishes), the step and the
        // directions run absurdly far along it.
        if (short_of_minimum && within(short_at, T.OF, c.ACC)) {
          if (within(axes_at, T.OF, c.ACC)) return Ending::kSearchesFailed;
          axes_at = T.OF;
          restart_axes = true;
          short_of_minimum = false;
        }
      } else if (cnvacc(f0, T.OF, x0, x, N, c.ACC) && (steady || failed != 0)) {
        // Without a least-squares step (no derivatives, or a normal matrix that gives no
        // step), converged only when every direction was searched; an iteration that
        // stayed where it was because its searches failed is no minimum.
        if (failed != 0) return Ending::kSearchesFailed;
        if (!reestimating) return Ending::kConvergedAcc;
        converging = true;
      }
    }
    if (!converging && !short_of_minimum && !restart_axes && steady && cnvacc(f0, T.OF, x0, x, N, c.ACC)) {
      if (!reestimating) return Ending::kConvergedAcc;
      converging = true;
    }

    if (restart_axes) {
      axes();
      c.STEP = 1.0;
    } else if (short_of_minimum) {
      short_at = T.OF;
      // On along the cycle's step, then from directions conjugate in its normal matrix
      // (or the axes when it gives none).
      f.hold_steps();
      step_along_refused_width(m, f, full, NPAR, x, ls.shift, ls.normal);
      search(m, f, full, NPAR, x, ls.shift, xnew, fnew);
      for (int j = 1; j <= N; ++j) x[ix(j)] = xnew[ix(j)];
      T.OF = fnew;
      if (!conjugate_start(ls.normal, N, direction, size)) axes();
      c.STEP = 1.0;
    } else if (f0 - T.OF > 0.0) {
      // No search returns a value above the one it started from, so f0 - OF >= 0.
      c.STEP = 0.4 * std::sqrt(f0 - T.OF);
      if (c.STEP > 1.0) c.STEP = 1.0;
    }
    // An iteration that gained nothing goes on only when the report changes the model
    // (the re-estimated intensities may still move the objective): it keeps its step,
    // since a step of 0 would leave the next iteration nothing to search along.

    ++T.ITER;
    const double reported = f.report(full, x, best);
    if (converging && within(reported, T.OF, c.ACC)) return Ending::kConvergedAcc;

    if (f.keeps_best()) {
      if (T.OF < best.value) {
        take_best(f, best, T.OF, full, NPAR, x, N);
      } else if (T.OF > best.value) {
        fortio::write(out, "(/11X,A)", "The objective function is greater than the minimum one.");
        fortio::write(out, "(11X,2(A,1P,G13  .6))", "OF(min) =", best.value, "  OF =", T.OF);
        for (int i = 1; i <= NPAR; ++i) full[ix(i)] = best.full[ix(i)];
        for (int j = 1; j <= N; ++j) x[ix(j)] = best.x[ix(j)];
        f.restore_model(best.model);
        T.OF = counted(f.value(full, 1));
        ++T.NFUNCT;
        fortio::write(out, "(11X,A)", "Arrays A and YINC (integrated intensities) have been restored.");
        return Ending::kLeBailRise;
      }
    }
    // A count below 1 stops after the first iteration as 1 does.
    if (T.ITER >= c.MITER) return Ending::kIterations;
  }
}

}  // namespace refine
