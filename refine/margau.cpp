#include "refine/margau.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "crystal/metric.hpp"
#include "pattern/integ.hpp"
#include "pattern/profile_store.hpp"
#include "pattern/prucc.hpp"
#include "pattern/reflcols.hpp"
#include "pattern/rfactr.hpp"
#include "refine/aoffn.hpp"
#include "refine/curfit.hpp"
#include "refine/ending.hpp"
#include "refine/model.hpp"
#include "refine/restraint_tables.hpp"
#include "refine/setvar.hpp"
#include "refine/stdev.hpp"
#include "refine/tables.hpp"
#include "refine/usrpar.hpp"
#include "refine/value_limits.hpp"
#include "shared/controls.hpp"
#include "shared/fortio/format.hpp"
#include "shared/model.hpp"
#include "shared/params.hpp"
#include "shared/parsing.hpp"
#include "shared/reflections.hpp"
#include "shared/vec1.hpp"
#include "shared/species.hpp"
#include "shared/fortio/text.hpp"

namespace refine {

namespace {

using shared::ix;

// The largest penalty parameter the refinement goes on with.
constexpr double kMaxPenalty = 1.0e26;

bool lebail_mode(int NMODE) { return NMODE == 4 || NMODE == 5; }

// The relative change of the objective that the convergence test measures.
double relative_change(double OF1, double OF2) {
  if (OF2 != 0.0) return (OF1 - OF2) / OF2;
  return OF1 != 0.0 ? std::numeric_limits<double>::infinity() : 0.0;
}

// Everything one call keeps from cycle to cycle.
struct Call {
  int NPAR = 0;
  pattern::Measured d;
  std::vector<double>& A;
  CycleState s;
  int NTUPD = 0;
  bool penalty_raised = false;
  int ICONV = 0;
  int NCNT = 0;
  // Relative change of the objective, (OF1 - OF2) / OF2 as the convergence test takes
  // it, of every cycle on the full refined set that did not fail.
  std::vector<double> changes;
};

double penalty(const Model& m) { return m.restraint_tables().PF; }

// A back to ASAVE and YINC to YSAVE. The per-reflection quantities and the objective
// are then recomputed at the restored parameters, so that whatever follows (the next
// cycle, the final reliability factors and standard deviations) belongs to the
// parameters printed: every quantity a parameter refined in any stage moves is flagged.
void restore(Model& m, Call& k) {
  auto& T = m.tables();
  auto& P = m.params();
  for (int i = 1; i <= k.NPAR && ix(i) < T.ASAVE.size(); ++i) k.A[ix(i)] = T.ASAVE[ix(i)];
  auto& Y = m.reflcols().YINC;
  const int nrefl = m.reflections().NREFL;
  for (int r = 1; r <= nrefl && ix(r) < T.YSAVE.size(); ++r) Y[ix(r)] = T.YSAVE[ix(r)];
  fortio::write(m.listing(), "(11X,A)", "Arrays A and YINC (integrated intensities) have been restored.");

  setnew(m, P.IDIN);
  int status = 0;
  k.s.AOF = aoffn(m, k.d, k.A, 1, status);
  setnew(m, P.ID);
}

// The "(n)" after the letter T: the number of updates of T in this call.
std::string tcount(int n) { return shared::intchr(n); }

void opening_lines(const Model& m, int NCYCL, int NESD) {
  const auto& c = m.controls();
  const auto& L = m.cycle_lists();
  auto& out = m.listing();
  if (c.NPREP != 0) {
    if (c.NLESQ == 0)
      fortio::write(out,
                    "(/,/,/,7X,'*** Nonlinear least-squares fitting by the Marquardt method (NLESQ = 0) ***',/,/)");
    else if (c.NLESQ == 1)
      fortio::write(out,
                    "(/,/,/,7X,'*** Nonlinear least-squares fitting by the Gauss-Newton method (NLESQ = 1) ***',/,/)");
  } else {
    fortio::write(out, "('1',/,7X,'*** R factors, final parameters, and their estimated standard deviations ***',/,/)");
    fortio::write(out, "(11X,A,I1)", "NESD = ", NESD);
  }
  if (c.NPREP != 1) return;
  fortio::write(out, "(11X,A,I2,5X,A," + fortio::count_edit(NCYCL, 3) + ",5X,A,1P,E9.3,5X,A,I2)", "NAUTO =", c.NAUTO, "NCYCL =", NCYCL, "CONV = ",
                c.CONV, "NCONV =", c.NCONV);
  if (c.NCONS != 0)
    fortio::write(out, "(11X,'NCONS =',I3,5X,'T(0) =',1P,G13.6,5X,'FINC =',G13.6)", c.NCONS, c.T, c.FINC);
  if (c.NAUTO != 0) {
    fortio::write(out, "(/,/,11X,'Numbers for variable parameters in preparatory cycles')");
    for (int l = 1; l <= L.NCYCLS; ++l) {
      const auto& list = L.IPCYC[ix(l)];
      const int count = std::clamp(L.NPCYC[ix(l)], 0, shared::kMaxCycleParams);
      fortio::write(out, "(' ',12X,'Cycle #',I2,':',20I4,/,5(' ',22X,20I4,/))", l,
                    std::span<const int>(list.data() + 1, ix(count)));
    }
  }
}

void keep_best(Model& m, const std::vector<double>& A) {
  auto& T = m.tables();
  T.ASAVE.assign(A.begin(), A.end());
  const auto& Y = m.reflcols().YINC;
  T.YSAVE.assign(Y.begin(), Y.begin() + m.reflections().NREFL + 1);
}

// The lines of a cycle that did not fail.
void cycle_lines(const Model& m, const Call& k, int cyc) {
  const auto& c = m.controls();
  auto& out = m.listing();
  fortio::write(out, "(//11X,A," + fortio::count_edit(cyc, 2) + ")", "Cycle #", cyc);
  if (c.NCONS != 0) {
    const double pf = penalty(m);
    fortio::write(out, "(11X,'NPTS =',I6,5X,'AOF =',1P,G13.6,5X,'OF =',G13.6,5X,'PF =',G13.6,5X,'T',A4,' =',G13.6)",
                  k.d.NPTS, k.s.AOF, k.s.AOF - pf, pf, tcount(k.NTUPD), c.T);
  } else {
    fortio::write(out, "(11X,A,I5,5X,A,1P,G13.6)", "NPTS =", k.d.NPTS, "OF =", k.s.AOF);
  }
  if (c.NLESQ != 0)
    fortio::write(out, "(11X,A,F7.4,5X,A,I2)", "DAMP =", k.s.DAMP, "NFNEV =", k.s.NFNEV);
  else
    fortio::write(out, "(11X,A,I2,5X,A,1P,G9.3)", "NFNEV =", k.s.NFNEV, "LAMBDA = ", k.s.PLAMBDA);
}

// Whether parameter i is a lattice slot of a phase with a refined lattice parameter:
// its value in input units follows the refined metric.
bool follows_refined_cell(const Model& m, int i) {
  const auto& c = m.controls();
  const auto& K = m.param_index();
  const auto& ID = m.params().ID;
  for (int p = 1; p <= c.NPHASE; ++p) {
    const int first = K.KPHBEG[ix(p)] + K.KCELL[1];
    const int last = K.KPHBEG[ix(p)] + K.KCELL[6];
    if (i < first || i > last) continue;
    for (int j = first; j <= last; ++j)
      if (ix(j) < ID.size() && ID[ix(j)] == shared::kRefined) return true;
  }
  return false;
}

void preparatory_table(Model& m, const Call& k) {
  auto& P = m.params();
  auto& T = m.tables();
  auto& out = m.listing();
  pattern::rfactr(m, k.A, k.d.XOBS, k.d.YCAL, k.d.YOBS, k.d.NPTS, 0);
  fortio::write(out, "(/12X,A)", "No.    A(old)    +   Delta.A   =  A(Refined)    ID");
  if (T.LASTSHIFT.size() <= ix(k.NPAR)) T.LASTSHIFT.resize(ix(k.NPAR) + 1, 0.0);
  for (int i = 1; i <= k.NPAR; ++i) {
    const auto u = ix(i);
    const bool moves = P.ID[u] != shared::kFixed || follows_refined_cell(m, i);
    const double shift = moves ? P.AUSER[u] - P.A0[u] : 0.0;
    fortio::write(out, "(' ',9X,I4,2X,1P,3(G13.6,1X),I4,3X,A)", i, P.A0[u], shift, P.AUSER[u], P.ID[u],
                  shared::trimmed(P.PARNAM[u]));
    T.LASTSHIFT[u] = shift;
    P.A0[u] = P.AUSER[u];
  }
}

void final_table(Model& m, const Call& k, int NCYCL, std::vector<double>& SIGMA, int NESD) {
  const auto& c = m.controls();
  auto& P = m.params();
  auto& T = m.tables();
  auto& out = m.listing();
  stdev(m, P.AUSER, SIGMA, k.NPAR, k.d.NPTS, k.s.AOF - penalty(m), NESD);
  refuse_nonfinite_report(m, &SIGMA);
  ending_above_esds(m, judge_scales(m, P.AUSER, SIGMA, pattern::read_only(k.d)));
  const bool ratio = c.NLESQ != 2 && NCYCL != 0 && c.NPRINT != 0;
  if (ratio)
    fortio::write(out, "(/12X,A,8X,A,12X,A,6X,A)", "No.", "A", "SIGMA", "DELTA.A/SIGMA");
  else
    fortio::write(out, "(/12X,A,8X,A,12X,A)", "No.", "A", "SIGMA");
  if (T.LASTSHIFT.size() <= ix(k.NPAR)) T.LASTSHIFT.resize(ix(k.NPAR) + 1, 0.0);
  for (int i = 1; i <= k.NPAR; ++i) {
    const auto u = ix(i);
    const std::string_view name = shared::trimmed(P.PARNAM[u]);
    // A cell constant with code 0 that moved with the refined angles carries its s.u.
    const bool refined = has_su(m, i);
    if (ratio && refined && SIGMA[u] > 0.0)
      fortio::write(out, "(' ',9X,I4,2X,3(1P,G13.6,2X),3X,A)", i, P.AUSER[u], SIGMA[u],
                    std::abs(T.LASTSHIFT[u]) / SIGMA[u], name);
    else if (ratio && refined)
      // No standard deviation to divide by: the ratio column stays empty.
      fortio::write(out, "(' ',9X,I4,2X,2(1P,G13.6,2X),18X,A)", i, P.AUSER[u], SIGMA[u], name);
    else if (ratio)
      fortio::write(out, "(' ',9X,I4,2X,1P,G13.6,35X,A)", i, P.AUSER[u], name);
    else if (refined)
      fortio::write(out, "(' ',9X,I4,2X,2(1P,G13.6,2X),3X,A)", i, P.AUSER[u], SIGMA[u], name);
    else
      fortio::write(out, "(' ',9X,I4,2X,1P,G13.6,20X,A)", i, P.AUSER[u], name);
  }
}

// The factor by which T is raised after a cycle with objective `aof` and penalty `pf`:
// up to FINC, towards a penalty of a quarter of the objective, by no more than 1.5 when
// the penalty is already above a fifth of it.
double raise_factor(const Model& m, double aof, double pf) {
  const double FINC = m.controls().FINC;
  return pf > 0.2 * aof ? std::min(FINC, 1.5) : std::min(0.25 * aof / pf, FINC);
}

// Raises T after the cycle `cyc` with its objective and penalty; false when the
// refinement must stop.
bool raise_penalty(Model& m, Call& k, int cyc) {
  auto& c = m.controls();
  auto& T = m.tables();
  const double aof = k.s.AOF;
  const double pf = penalty(m);
  auto stop = [&m] {
    fortio::write(m.listing(), "(/,/,11X,'Too large penalty term.  Stop refining.')");
    return false;
  };
  T.TFAC = raise_factor(m, aof, pf);
  if (pf > 0.2 * aof && (cyc == 1 || T.TFAC * pf > 0.8 * aof)) return stop();
  c.T *= T.TFAC;
  ++k.NTUPD;
  if (c.T > kMaxPenalty) return stop();
  k.penalty_raised = true;
  return true;
}

// The start value of cycle `cyc`'s objective.
void start_value(Model& m, Call& k, int cyc) {
  const auto& c = m.controls();
  auto& T = m.tables();
  auto& out = m.listing();
  auto& s = k.s;
  int status = 0;
  if (k.penalty_raised) {
    // The penalty is linear in T: no new evaluation.
    const double pf = penalty(m);
    T.PFOLD = T.TFAC * pf;
    s.AOFOLD = s.AOFMIN = s.AOF - pf + T.TFAC * pf;
    k.penalty_raised = false;
  } else if (cyc == 1) {
    if (c.NPREP != 0) fortio::write(out, "(//11X,A)", "Calculation from initial parameters");
    // A least-squares cycle builds its normal equations at these parameters next: the
    // pass keeps the profile derivatives for them.
    const pattern::PointDerivativesRequest request(m, c.NPREP != 0);
    s.AOF = aoffn(m, k.d, k.A, 0, status);
    refuse_objective(m, pattern::read_only(k.d), s.AOF,
                     c.NPREP != 0 ? "at the start parameters" : "at the parameters of the final cycle");
    s.AOFOLD = s.AOFMIN = s.AOF;
    T.PFOLD = penalty(m);
    s.LAMBDC = 0.0;
    if (c.NCONS <= 0)
      fortio::write(out, "(11X,A,1P,G13.6)", "OF =", s.AOFOLD);
    else
      fortio::write(out, "(' ',10X,'AOF =',1P,G13.6,5X,'OF =',1P,G13.6,5X,'PF =',1P,G13.6,5X,'T',A4,' =',G13.6)",
                    s.AOFOLD, s.AOFOLD - T.PFOLD, T.PFOLD, tcount(k.NTUPD), c.T);
  } else if (reestimates_intensities(m)) {
    pattern::obsint(m, k.A, k.d.XOBS, k.d.YCAL, k.d.YOBS, k.d.NPTS);
    fortio::write(out, "(/11X,A)", "Integrated intensities have been calculated from current parameters.");
    s.AOF = aoffn(m, k.d, k.A, 1, status);
    refuse_objective(m, pattern::read_only(k.d), s.AOF,
                     "with the integrated intensities calculated before cycle #" + std::to_string(cyc));
    s.AOFOLD = s.AOF;
    T.PFOLD = penalty(m);
    s.LAMBDC = 0.0;
    // Intensities that lower the objective are a gain of the fit like any accepted step:
    // a cycle that fails after them goes back to them, not to the intensities before.
    if (s.AOFOLD < s.AOFMIN) {
      s.AOFMIN = s.AOFOLD;
      keep_best(m, k.A);
      s.NFAIL = 0;
    }
    // The re-estimated intensities make a new objective surface: the damping learnt on
    // the previous one starts afresh, so that a re-estimation late in the fit is not
    // followed by steps so damped that the cycle fails while the objective still falls.
    s.LAMBDA = 0.0;
  } else {
    // Fixed Le Bail intensities (NMODE 4, NCONST 1) start, like every other mode, from
    // the objective at the parameters the previous cycle left.
    s.AOFOLD = s.AOF;
    T.PFOLD = penalty(m);
    if (c.NMODE == 4) s.LAMBDC = 0.0;
  }
}

// Why the call ends after a cycle that failed or met the convergence test, the cycle
// measured from `of1` to `of2`.
Ending how_it_ended(const Model& m, const Call& k, double of1, double of2) {
  const auto& c = m.controls();
  // With the intensities re-estimated, only a cycle whose re-estimation raised the
  // objective above the best value ends by failing (the others go on): the fit stops
  // at its lowest objective.
  if (k.s.IFAIL == 1 && reestimates_intensities(m)) return Ending::kLeBailRise;
  if (k.s.IFAIL == 1) return c.NLESQ == 0 ? Ending::kMarquardtLimit : Ending::kNoDecrease;
  return lebail_mode(c.NMODE) && of2 > of1 ? Ending::kLeBailRise : Ending::kConverged;
}

// The largest relative change of the objective over the cycles that did not fail and,
// with the failed cycle that found nothing lower, make up NCONV cycles (at least one);
// NaN when no such cycle was made.
double recent_change(const Model& m, const Call& k) {
  if (k.changes.empty()) return std::numeric_limits<double>::quiet_NaN();
  const auto n = std::min(k.changes.size(), static_cast<std::size_t>(std::max(m.controls().NCONV - 1, 1)));
  double worst = 0.0;
  for (auto it = k.changes.end() - static_cast<std::ptrdiff_t>(n); it != k.changes.end(); ++it)
    worst = std::max(worst, std::abs(*it));
  return worst;
}

// The end of the call with the ending e: kept with the near-dependence of the last
// matrix, and said now when that matrix, which the final cycle inverts for the e.s.d.s,
// factors; judged by the e.s.d.s it gives the scale factors. A matrix that does not
// factor leaves the line unsaid: the final cycle stops on it, naming the dependence the
// steps before ran along.
void end_call(Model& m, Call& k, Ending e, int count = 0, double change = 0.0) {
  keep_ending(m, e, count, change, k.s.near_dependence, k.s.near_pinned);
  m.tables().ending.before = k.s.before;
  const std::vector<double> inverse = undamped_inverse_diagonal(m);
  if (inverse.empty()) return;
  const std::vector<double> su = conventional_sus(m, inverse, k.NPAR, k.d.NPTS, k.s.AOF - penalty(m));
  say_ending(m, judge_scales(m, k.A, su, pattern::read_only(k.d)));
}

// A failed cycle after cycles whose objective no longer changed by more than CONV has
// found no lower point at the minimum: the step sizes of the objective (a point entering
// or leaving a profile's range) leave nothing for the last trial to gain. So has one
// whose own quadratic model predicts a reduction below CONV from its start (a
// Gauss-Newton cycle whose last accepted step still gained more than CONV, as the steps
// do that halve their way down into the minimum), or a reduction below the objective per
// degree of freedom: the step then moves the variables by less than one e.s.d. jointly,
// and what it would gain is smaller than the objective's own steps at that scale.
// Such a stop is told apart from a failure away from the minimum by the change it
// measured, or else the one predicted, which the ending line gives.
void end_failed_or_converged(Model& m, Call& k, Ending ending) {
  if (ending == Ending::kMarquardtLimit || ending == Ending::kNoDecrease) {
    const double change = recent_change(m, k);
    const double CONV = m.controls().CONV;
    if (change <= CONV) {
      end_call(m, k, Ending::kAtMinimum, 0, change);
      return;
    }
    const int freedom = k.d.NPTS - m.params().NVAR;
    // With restraints the step's quadratic model does not see the penalty's wall at the
    // edge of a restraint's band (inside it the penalty and its terms are zero), and its
    // prediction says nothing there; the change the last cycle measured after T was
    // raised does: below the objective per degree of freedom, raising T no longer moves
    // the variables by an e.s.d., and the point is the restrained minimum.
    if (m.controls().NCONS != 0 && freedom > 0 && change * freedom <= 1.0) {
      end_call(m, k, Ending::kAtMinimum, 0, change);
      return;
    }
    if (k.s.PREDICTED <= CONV || (freedom > 0 && k.s.PREDICTED * freedom <= 1.0)) {
      end_call(m, k, Ending::kAtMinimum, 0, std::fmax(k.s.PREDICTED, 0.0));
      return;
    }
  }
  end_call(m, k, ending);
}

}  // namespace

void chkcnv(const Model& m, int& ICONV, const std::vector<double>& A, const std::vector<double>& ASTART, double OF1,
            double OF2, int& NCNT, int NPAR) {
  const auto& c = m.controls();
  const auto& ID = m.params().ID;
  // A perfect fit (OF2 = 0) is reached only from above: no change when OF1 is 0 too.
  const double R = relative_change(OF1, OF2);

  if (lebail_mode(c.NMODE)) {
    if (R < 0.0) {
      NCNT = 0;
      ICONV = 1;
      auto& out = m.listing();
      fortio::write(out, "(/11X,A)", "The objective function has increased.");
      fortio::write(out, "(11X,2(A,1P,G13.6),A,1P,G14.6)", "OF1 =", OF1, "  OF2 =", OF2, "  Relative change =", R);
    } else if (R > c.CONV) {
      ICONV = 0;
      NCNT = 0;
    } else {
      ++NCNT;
      ICONV = NCNT == c.NCONV ? 1 : 0;
    }
    return;
  }

  if (R < 0.0 || R > c.CONV) {
    ICONV = 0;
    NCNT = 0;
    return;
  }
  ++NCNT;
  if (NCNT < c.NCONV) {
    ICONV = 0;
    return;
  }
  double dmax = 0.0, amax = 0.0;
  for (int i = 1; i <= NPAR; ++i) {
    if (ID[ix(i)] != shared::kRefined) continue;
    dmax = std::max(dmax, std::abs(A[ix(i)] - ASTART[ix(i)]));
    amax = std::max(amax, std::abs(ASTART[ix(i)]));
  }
  ICONV = dmax <= 0.001 * std::max(1.0, amax) ? 1 : 0;
}

void margau(Model& m, int NCYCL, int NPAR, pattern::Measured d, std::vector<double>& A,
            std::vector<double>& SIGMA, int NESD) {
  auto& c = m.controls();
  auto& T = m.tables();
  auto& P = m.params();
  const auto& L = m.cycle_lists();

  // Every parameter's slot is read after each cycle, a preparatory one included (zero
  // until a final cycle gives the deviations).
  if (SIGMA.size() < ix(NPAR) + 1) SIGMA.resize(ix(NPAR) + 1, 0.0);
  opening_lines(m, NCYCL, NESD);
  if (c.NPREP == 1) {
    keep_best(m, A);
    T.ending.nearly_singular = false;
    T.ending.before = {};
  }
  if (NCYCL <= 0) return;

  // Profile values are kept from one evaluation to the next while the cycles run.
  const pattern::ProfileStoreScope profiles(m);
  Call k{NPAR, d, A, CycleState{}, 0, false, 0, 0, {}};
  auto& s = k.s;
  s.before_stop = [&m, &k] {
    fortio::write(m.listing(), "(//11X,A)", "The parameters and R factors the refinement had reached:");
    usrpar(m, k.A, k.NPAR);
    preparatory_table(m, k);
  };
  for (int cyc = 1; cyc <= NCYCL; ++cyc) {
    const bool stage = c.NAUTO != 0 && cyc <= L.NCYCLS;
    if (stage || (c.NAUTO != 0 && cyc == L.NCYCLS + 1)) setvar(m, cyc, NPAR);
    T.ASTART.assign(A.begin(), A.end());
    // The best value before this cycle: in the Le Bail modes the cycle (re-estimation of
    // the intensities and the least-squares step) is measured against it.
    const double best_before = s.AOFMIN;
    start_value(m, k, cyc);
    setnew(m, P.ID);

    curfit(m, d, NPAR, A, cyc, s);
    // A failed cycle is undone below; an accepted one must hold numbers.
    if (s.IFAIL != 1) refuse_nonfinite(m, A, s.AOF);
    note_held_value(m, (cyc < 10 ? "Cycle # " : "Cycle #") + std::to_string(cyc));

    if (s.IFAIL != 1) {
      if (c.NPREP == 1) cycle_lines(m, k, cyc);
      if (c.NPRINT > 0 || c.NPREP == 0) {
        usrpar(m, A, NPAR);
        refuse_nonfinite_report(m, nullptr);
        if (c.NPREP == 1)
          preparatory_table(m, k);
        else
          final_table(m, k, NCYCL, SIGMA, NESD);
        for (int p = 1; p <= c.NPHASE; ++p) {
          const auto first = ix(m.param_index().KPHBEG[ix(p)]);
          T.PHSCAL[ix(p)] = P.AUSER[first];
          T.PHSSIG[ix(p)] = SIGMA[first];
        }
        if (c.NPREP == 0 && c.NPRINT > 0) {
          crystal::metten(m, A);
          pattern::prucc(m);
        }
      }
    }

    // Decisions.
    const double pf = penalty(m);
    // With active restraints a failure or convergence first raises T; with no penalty
    // left to raise, or a factor of 1 (FINC 1), which would leave T as it is and have the
    // next cycle find the same minimum of the same objective again until NCYCL, they end
    // the call as they do without restraints.
    const bool raise_instead =
        c.NCONS != 0 && T.PFOLD != 0.0 && s.NFAIL < 2 && pf > 0.0 && raise_factor(m, s.AOF, pf) != 1.0;
    // A cycle that finds nothing lower with the intensities held is no minimum while the
    // re-estimated intensities still lower the objective: the fit goes on from the best
    // point, and the next cycle re-estimates them there. The cycle is measured by the
    // best value it reached (its start after the re-estimation), and the convergence test
    // over the cycles says when the objective has stopped falling. A re-estimation that
    // raised the objective above the best value would be made again from the same point:
    // that fit ends there.
    const bool refit = c.NPREP == 1 && s.IFAIL == 1 && cyc > L.NCYCLS && !raise_instead &&
                       reestimates_intensities(m) && !(s.AOFOLD > s.AOFMIN);
    if (refit) {
      restore(m, k);
      fortio::write(m.listing(), "(11X,A,1P,G13.6)", "OF =", s.AOF);
      s.IFAIL = 0;
      s.DAMP = 1.0;
    }
    double of1 = s.AOFOLD;
    if (lebail_mode(c.NMODE)) of1 = s.AOF > s.AOFMIN && !refit ? s.AOFMIN : best_before;
    const double of2 = refit ? s.AOFMIN : s.AOF;
    if (c.NPREP == 1 && cyc > L.NCYCLS && s.IFAIL != 1) k.changes.push_back(relative_change(of1, of2));
    if (c.NPREP == 1 && cyc > L.NCYCLS + 1) {
      // In the Le Bail modes a cycle that ends above the best value reached ends the fit;
      // one that ends at a new best value is measured by the decrease of the whole cycle
      // from the best value before it, re-estimation included: not against the best
      // value it has just set (which would count every improving cycle as converged,
      // however large the improvement), nor against its start after the re-estimation
      // (which would see only the least-squares step and stop the fit while the
      // re-estimated intensities still lower the objective cycle after cycle).
      chkcnv(m, k.ICONV, A, T.ASTART, of1, of2, k.NCNT, NPAR);
    }
    if (!raise_instead) {
      if ((s.IFAIL == 1 && cyc > L.NCYCLS) || k.ICONV == 1) {
        const Ending ending = how_it_ended(m, k, of1, of2);
        if (!refit) restore(m, k);
        // The final e.s.d.s invert the last cycle's normal matrix: nearly singular, it
        // leaves the parameters it names undetermined, whatever the objective did.
        if (c.NPREP == 1) end_failed_or_converged(m, k, ending);
        return;
      }
    }
    // The end of a stage cycle and a raise of T start the next cycle afresh: undamped,
    // from the best parameters when this one failed.
    auto start_afresh = [&] {
      s.LAMBDA = 0.0;
      s.DAMP = 1.0;
      s.NFAIL = 0;
      if (s.IFAIL == 1) {
        restore(m, k);
        s.IFAIL = 0;
      }
    };
    if (stage) {
      start_afresh();
      continue;
    }
    if (c.NPREP == 1 && pf > 0.0 && (s.IFAIL == 1 || k.ICONV == 1)) {
      start_afresh();
      if (!raise_penalty(m, k, cyc)) {
        end_call(m, k, Ending::kPenalty);
        return;
      }
    }
  }
  if (c.NPREP == 1) end_call(m, k, Ending::kCycles, NCYCL);
}

}  // namespace refine
