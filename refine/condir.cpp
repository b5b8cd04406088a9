#include "refine/condir.hpp"

#include <cmath>
#include <cstddef>
#include <map>
#include <string>

#include "pattern/integ.hpp"
#include "pattern/profile_store.hpp"
#include "pattern/reflcols.hpp"
#include "pattern/rfactr.hpp"
#include "pattern/update.hpp"
#include "pattern/window.hpp"
#include "refine/aoffn.hpp"
#include "refine/cdtables.hpp"
#include "refine/cholesky.hpp"
#include "refine/curfit.hpp"
#include "refine/ending.hpp"
#include "refine/mini.hpp"
#include "refine/model.hpp"
#include "refine/restraints.hpp"
#include "refine/tables.hpp"
#include "refine/usrpar.hpp"
#include "refine/value_limits.hpp"
#include "shared/aplcon.hpp"
#include "shared/controls.hpp"
#include "shared/fortio/format.hpp"
#include "shared/fortio/text.hpp"
#include "shared/jobend.hpp"
#include "shared/model.hpp"
#include "shared/params.hpp"
#include "shared/reflections.hpp"
#include "shared/vec1.hpp"

namespace refine {

namespace {

using shared::ix;

// How far (in units of the held range's length) a fresh range limit may move from the
// held one and still be held.
constexpr double kHeldReach = 0.1;

// The integrated intensities in 2-theta order: into(k) = YINC(IORDER(k)).
void save_intensities(const Model& m, std::vector<double>& into) {
  const auto& R = m.reflections();
  const auto& yinc = m.reflcols().YINC;
  into.assign(ix(R.NREFL) + 1, 0.0);
  for (int k = 1; k <= R.NREFL; ++k) into[ix(k)] = yinc[ix(R.IORDER[ix(k)])];
}

void restore_intensities(Model& m, const std::vector<double>& from) {
  const auto& R = m.reflections();
  auto& yinc = m.reflcols().YINC;
  for (int k = 1; k <= R.NREFL && ix(k) < from.size(); ++k) yinc[ix(R.IORDER[ix(k)])] = from[ix(k)];
}

// Marks for recalculation everything the refined parameters can move in the mode.
void mark_stale(Model& m) {
  const auto& c = m.controls();
  auto& F = m.phase_refresh();
  for (int p = 1; p <= c.NPHASE; ++p) {
    const auto up = ix(p);
    switch (c.NMODE) {
      case 0:
      case 5:
        F.NEWLAT[up] = F.NEWSF[up] = F.NEWPRF[up] = 1;
        break;
      case 2:
      case 3:
      case 4:
        F.NEWLAT[up] = F.NEWPRF[up] = 1;
        break;
      case 6:
        F.NEWPRF[up] = 1;
        break;
      default:
        break;
    }
  }
}

}  // namespace

bool PatternObjective::least_squares_step(std::vector<double>& full, LeastSquaresStep& step) {
  mark_stale(m_);
  int iok = 0;
  step.value = counted(aoffn(m_, points_, full, 1, iok));
  step.reduction = std::nan("");
  const int n = m_.params().NVAR;
  step.shift.assign(ix(n) + 1, 0.0);
  if (!(step.value < kRejectedValue)) return true;
  auto& T = m_.tables();
  normal_equations(m_, points_.XOBS, points_.YOBS, points_.YCAL, points_.NPTS, full);
  if (m_.controls().NCONS > 0) rstrnt(m_, T.NORMAT, T.RHS, full, NPAR_);
  step.reduction = gauss_newton_step(n, T.NORMAT, T.RHS, nullptr, step.shift);
  step.normal.clear();
  if (NPTS_ > n && step.value > 0.0) {
    const double per_freedom = step.value / (NPTS_ - n);
    step.normal.assign(T.NORMAT.begin(), T.NORMAT.begin() + static_cast<std::ptrdiff_t>(packed_size(n)));
    for (std::size_t k = 1; k < step.normal.size(); ++k) step.normal[k] /= per_freedom;
  }
  return true;
}

double PatternObjective::value(std::vector<double>& full, int refresh) {
  // A trial the profile refuses for a width at some reflection is named in the
  // iteration's note, as a least-squares cycle names it; the search looks elsewhere.
  auto& status = m_.profile_status();
  status.clear_widths();
  const double v = evaluate(full, refresh);
  refused_width_.clear();
  if (!(v < kRejectedValue) && !status.WIDTHS.empty()) {
    note_refused_width(m_, false);
    if (status.WIDTH_TERMS.size() == status.WIDTHS.size())
      for (std::size_t j = 0; j < status.WIDTHS.size(); ++j)
        refused_width_.emplace_back(status.WIDTHS[j], status.WIDTH_TERMS[j]);
  }
  return v;
}

double PatternObjective::refused_width(const std::vector<double>& full) const {
  if (refused_width_.empty()) return std::nan("");
  double width = 0.0;
  for (const auto& [i, term] : refused_width_) {
    if (ix(i) >= full.size()) return std::nan("");
    width += term * full[ix(i)];
  }
  return width;
}

double PatternObjective::evaluate(std::vector<double>& full, int refresh) {
  int iok = 0;
  const auto& R = m_.reflections();
  if (refresh == 1 && !held_ranges_.empty()) {
    // Trial values whose window holds another reflection set give a new table (said in
    // the listing for the values an iteration reaches, not for each trial). Each
    // reflection keeps the range it was held at through the new table: taking the trial
    // point's fresh ranges for them all would move every peak's range at once, a jump in
    // the objective that costs the searches of that iteration many evaluations. A
    // reflection the iteration has not met takes the trial point's range.
    if (pattern::update(m_, full, 1, false) != pattern::kRefreshDone) return kRejectedValue;
    if (R.GENERATION != held_generation_) carry_held_ranges();
    auto& lim = m_.reflcols().TTLIM;
    for (int k = 1; k <= R.NREFL; ++k) {
      // A limit stays while the fresh one lies near it, and beyond trails the fresh one
      // at that distance: a peak that moves far from the held point cannot leave its
      // range (the objective would gain by moving peaks out of their ranges), and the
      // limit still moves continuously with the parameters. A reflection out of the
      // set at these values keeps its range beyond the data: trailed, it could reach
      // into the data, and its return would not be seen.
      if (pattern::marks_outside(m_, lim(k))) continue;
      const auto& held = held_ranges_[ix(k)];
      const double near = kHeldReach * (held[2] - held[1]);
      for (int side = 1; side <= 2; ++side) {
        const double off = lim(k)[side] - held[side];
        lim(k)[side] = std::fabs(off) <= near ? held[side] : lim(k)[side] - std::copysign(near, off);
      }
    }
    return aoffn(m_, points_, full, 0, iok);
  }
  return aoffn(m_, points_, full, refresh, iok);
}

namespace {

HeldEntry held_entry(const shared::Reflections& R, int k) {
  return {pattern::entry_key(R, k), R.KA1REF(k) != 0};
}

}  // namespace

void PatternObjective::hold_steps() {
  const auto& R = m_.reflections();
  const auto& lim = m_.reflcols().TTLIM;
  held_generation_ = R.GENERATION;
  held_ranges_.assign(ix(R.NREFL) + 1, {});
  held_by_entry_.clear();
  for (int k = 1; k <= R.NREFL; ++k) {
    held_ranges_[ix(k)] = lim(k);
    held_by_entry_.emplace(held_entry(R, k), lim(k));
  }
}

void PatternObjective::carry_held_ranges() {
  const auto& R = m_.reflections();
  const auto& lim = m_.reflcols().TTLIM;
  held_generation_ = R.GENERATION;
  held_ranges_.assign(ix(R.NREFL) + 1, {});
  for (int k = 1; k <= R.NREFL; ++k)
    held_ranges_[ix(k)] = held_by_entry_.try_emplace(held_entry(R, k), lim(k)).first->second;
}

std::vector<double> PatternObjective::start_normal_matrix(double value) {
  const auto& T = m_.tables();
  const int n = m_.params().NVAR;
  // NPREPD 1: least-squares cycles ran and the method starts where they ended (their last
  // matrix was built there, or one accepted step before).
  if (m_.controls().NPREPD != 1 || n <= 0 || T.NORMAT_NVAR != n || T.DIAG.size() < ix(n) + 1 ||
      T.NORMAT.size() < packed_size(n) || NPTS_ <= n || !(value > 0.0) || !std::isfinite(value))
    return {};
  const double per_freedom = value / (NPTS_ - n);
  std::vector<double> M(T.NORMAT.begin(), T.NORMAT.begin() + static_cast<std::ptrdiff_t>(packed_size(n)));
  // The damping of the last cycle sits on the diagonal alone.
  for (int j = 1; j <= n; ++j) M[packed_index(j, j)] = T.DIAG[ix(j)];
  for (std::size_t k = 1; k < M.size(); ++k) M[k] /= per_freedom;
  return M;
}

void PatternObjective::refuse_start(double value) {
  refuse_objective(m_, pattern::read_only(points_), value, "at the start parameters");
}

double PatternObjective::penalty() const { return m_.restraint_tables().PF; }

double PatternObjective::report(std::vector<double>& full, std::vector<double>& x, CdBest& best) {
  return prpara(m_, full, points_, NPAR_, x, best);
}

bool PatternObjective::keeps_best() const { return reestimates_intensities(m_); }
void PatternObjective::save_model(std::vector<double>& into) const { save_intensities(m_, into); }
void PatternObjective::restore_model(const std::vector<double>& from) { restore_intensities(m_, from); }

int refblk(const Model& m, int i) {
  const auto& K = m.param_index();
  const auto& ID = m.params().ID;
  for (int p = 1; p <= m.controls().NPHASE; ++p) {
    const int first = K.KPHBEG[ix(p)] + K.KCELL[1];
    const int last = K.KPHBEG[ix(p)] + K.KCELL[6];
    if (i < first || i > last) continue;
    for (int k = first; k <= last; ++k)
      if (ID[ix(k)] == shared::kRefined) return 1;
    return 0;
  }
  return 0;
}

double prpara(Model& m, std::vector<double>& full, pattern::Measured pts, int NPAR, std::vector<double>& x,
              CdBest& best) {
  auto& T = m.condir_tables();
  const auto& c = m.controls();
  auto& P = m.params();
  auto& out = m.listing();
  int iok = 0;

  unpack(m, x, full, NPAR);
  // Everything the refined parameters can move is recomputed for the report.
  mark_stale(m);
  T.OF = counted(aoffn(m, pts, full, 1, iok));
  const double printed = T.OF;
  if (T.OF < best.value) {
    best.value = T.OF;
    best.full.assign(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(NPAR) + 1);
    best.x.assign(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(T.N) + 1);
    save_intensities(m, best.model);
  }

  fortio::write(out, "(/,/,' ',10X,'ITER   ='," + fortio::count_edit(T.ITER, 3) + ",/,' ',10X,'NFUNCT =',I6)", T.ITER,
                T.NFUNCT);
  note_held_value(m, "Iteration " + std::to_string(T.ITER));
  if (c.NCONS <= 0) {
    fortio::write(out, "(11X,A,1P,G13.6)", "OF     =", T.OF);
  } else {
    const double pf = m.restraint_tables().PF;
    fortio::write(out, "(' ',10X,'AOF    =',1P,G13.6,4X,'OF    =',1P,G13.6,4X,'PF    =',1P,G13.6)", T.OF,
                  T.OF - pf, pf);
  }

  shared::aplcon(m, full);
  pattern::rfactr(m, full, pts.XOBS, pts.YCAL, pts.YOBS, pts.NPTS, 0);

  if (T.print_level != 0) {
    fortio::write(out, "(/12X,A)", "No.    A(old)    +   Delta.A   =  A(refined)    ID");
    usrpar(m, full, NPAR);
    for (int i = 1; i <= NPAR; ++i) {
      const auto ui = ix(i);
      // A fixed lattice constant still moves with the refined ones of its cell.
      const double d = P.ID[ui] != shared::kFixed || refblk(m, i) == 1 ? P.AUSER[ui] - P.A0[ui] : 0.0;
      fortio::write(out, "(11X,I3,2X,1P,3(G13.6,1X),I4,3X,A)", i, P.A0[ui], d, P.AUSER[ui], P.ID[ui], P.PARNAM[ui]);
      P.A0[ui] = P.AUSER[ui];
    }
  }

  if (reestimates_intensities(m)) {
    pattern::obsint(m, full, pts.XOBS, pts.YCAL, pts.YOBS, pts.NPTS);
    fortio::write(out, "(/11X,A)", "Integrated intensities have been calculated from current parameters.");
    // The value the next iteration starts from: one it cannot start from ends the job.
    const double next = aoffn(m, pts, full, 1, iok);
    refuse_objective(m, pattern::read_only(pts), next,
                     "with the integrated intensities calculated after iteration " + std::to_string(T.ITER));
    T.OF = next;
    return printed;
  }
  T.OF = counted(aoffn(m, pts, full, 1, iok));
  return printed;
}

namespace {

// The points in use as the last evaluation left them.
pattern::MeasuredView points_now(const Model& m, const std::vector<double>& XOBS, const std::vector<double>& YOBS,
                                 const std::vector<double>& YCAL, int NSTEP) {
  const int npts = m.tables().NPTS;
  return {XOBS, YOBS, YCAL, NSTEP, npts > 0 && npts <= NSTEP ? npts : NSTEP};
}

// Stops the job when the search has carried every calculated peak of a phase that had
// peaks among the points in use at the start (`in_at_start`, by phase) out of them: no
// matrix of e.s.d.s can be formed there (the parameters that placed the peaks no longer
// change the pattern), and the parameters that did it are determined by the data from
// the start. The message gives the step in the parameters that place the peaks (the
// global shifts and the phase's cell) from `start` (user units) to the values reached.
void refuse_peaks_carried_out(Model& m, const std::vector<bool>& in_at_start, const std::vector<double>& start,
                              const std::vector<double>& A, pattern::MeasuredView d, int NPAR) {
  const auto& c = m.controls();
  const auto& K = m.param_index();
  const auto& P = m.params();
  for (int p = 1; p <= c.NPHASE; ++p) {
    if (ix(p) >= in_at_start.size() || !in_at_start[ix(p)] || peaks_in_data(m, p, A, d)) continue;
    usrpar(m, A, NPAR);
    std::vector<int> placing;
    for (int i = 1; i < K.KQ0; ++i) placing.push_back(i);
    for (int e = 1; e <= 6; ++e) placing.push_back(K.KPHBEG[ix(p)] + K.KCELL[ix(e)]);
    std::string step;
    for (const int i : placing) {
      const auto u = ix(i);
      if (i > NPAR || u >= start.size() || P.ID[u] != shared::kRefined || P.AUSER[u] == start[u]) continue;
      step += (step.empty() ? "" : "; ") + parameter_named(m, i) + " from " + shared::shortest_text(start[u], 6) +
              " to " + shared::shortest_text(P.AUSER[u], 6);
    }
    shared::jobend("The conjugate-direction search has carried the calculated peaks of phase " + std::to_string(p) +
                   " out of the data (no reflection of it has its centre among the points in use)" +
                   (step.empty() ? std::string() : ", by the step " + step) +
                   ": no fit is reported; start nearer the minimum, or refine by least squares first");
  }
}

}  // namespace

void condir(Model& m, int NPAR, int NSTEP, std::vector<double>& A, std::vector<double>& XOBS,
            std::vector<double>& YOBS, std::vector<double>& YCAL) {
  auto& c = m.controls();
  const auto& P = m.params();
  auto& out = m.listing();
  fortio::write(out,
                "(/,/,/,7X,'*** Nonlinear least-squares fitting by the conjugate direction method (NLESQ = 2) ***',/)");
  fortio::write(out, "(/,11X,'MITER ='," + fortio::count_edit(c.MITER, 2) + ",5X,'STEP = ',F5.3,5X,'ACC = ',1P,E9.3)", c.MITER,
                c.STEP, c.ACC);
  if (c.NCONS != 0) fortio::write(out, "(11X,'NCONS =',I3,5X,'T(0) =',1P,G13.6,/)", c.NCONS, c.T);
  m.tables().ending.nearly_singular = false;
  m.tables().ending.before = {};
  if (c.MITER == 0) return;

  // Where the peaks of each phase stand at the start, and the start in the user's units,
  // for a search that carries them out of the data.
  std::vector<bool> in_at_start(ix(c.NPHASE) + 1, false);
  {
    const pattern::MeasuredView start_points = points_now(m, XOBS, YOBS, YCAL, NSTEP);
    for (int p = 1; p <= c.NPHASE; ++p) in_at_start[ix(p)] = peaks_in_data(m, p, A, start_points);
  }
  usrpar(m, A, NPAR);
  const std::vector<double> start_user = P.AUSER;

  // Pack in place: variable numbers grow with the parameter number, so no value is
  // overwritten before it is read.
  std::vector<double> full = A;
  for (int i = 1; i <= NPAR; ++i)
    if (P.ID[ix(i)] == shared::kRefined) A[ix(P.NVARNO[ix(i)])] = A[ix(i)];

  auto& T = m.condir_tables();
  T.N = P.NVAR;
  T.NFUNCT = 0;
  T.NDRV = 0;
  T.print_level = c.NPRINT;

  {
    // Line searches mostly move what enters through the intensities or the background:
    // the profile values of the previous evaluation are taken while their inputs stay.
    const pattern::ProfileStoreScope profiles(m);
    PatternObjective objective(m, XOBS, YOBS, YCAL, NPAR, NSTEP);
    // The ending is said above the e.s.d.s, once the final cycle has factored the
    // normal matrix at the point reached: a claim of convergence said before it would
    // stand above a stop on that matrix.
    keep_ending(m, mini(m, objective, full, NPAR, A), c.MITER);
    // The converged iteration has no report: its count is given here.
    fortio::write(m.listing(), "(11X,'ITER   ='," + fortio::count_edit(T.ITER, 3) + ",5X,'NFUNCT =',I6)", T.ITER,
                  T.NFUNCT);
    // A value refused after the last report (the searches that found no lower point)
    // is said here, as the search's: left pending, the final cycle would give it as
    // its own.
    note_held_value(m, T.ITER == 0 ? std::string("Iteration 1") : "After iteration " + std::to_string(T.ITER));
  }

  // Parameters that are not refined take the working vector's values, which include
  // the constrained values the last report set.
  unpack(m, A, full, NPAR);
  for (int i = 1; i <= NPAR; ++i) A[ix(i)] = full[ix(i)];
  refuse_nonfinite(m, A, T.OF);
  // The status is not examined: the final least-squares cycle refreshes and checks again.
  (void)pattern::update(m, A, 1);
  refuse_peaks_carried_out(m, in_at_start, start_user, A, points_now(m, XOBS, YOBS, YCAL, NSTEP), NPAR);
}

}  // namespace refine
