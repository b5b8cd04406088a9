#include "refine/search.hpp"

#include <cmath>
#include <cstddef>
#include <limits>

#include "pattern/reflcols.hpp"
#include "refine/cdtables.hpp"
#include "refine/model.hpp"
#include "shared/controls.hpp"
#include "shared/fortio/format.hpp"
#include "shared/model.hpp"
#include "shared/params.hpp"
#include "shared/vec1.hpp"

namespace refine {

namespace {

using shared::ix;

// APREV covers parameters 1..NPAR; an entry it never held counts as changed.
void hold_aprev(Model& m, int NPAR) {
  auto& a = m.condir_tables().APREV;
  if (a.size() < ix(NPAR) + 1) a.resize(ix(NPAR) + 1, std::numeric_limits<double>::quiet_NaN());
}

}  // namespace

void setnwc(Model& m, const std::vector<double>& full, int NPAR) {
  hold_aprev(m, NPAR);
  const auto& c = m.controls();
  const auto& K = m.param_index();
  const auto& ID = m.params().ID;
  auto& aprev = m.condir_tables().APREV;
  auto& F = m.phase_refresh();

  const auto refined = [&](int i) { return i >= 1 && i <= NPAR && ID[ix(i)] == shared::kRefined; };
  const auto any = [&](int from, int to, auto pred) {
    for (int i = from; i <= to; ++i)
      if (pred(i)) return true;
    return false;
  };
  // Exact comparison: only a value that moved makes anything stale.
  const auto changed = [&](int i) { return refined(i) && !(full[ix(i)] == aprev[ix(i)]); };

  for (int p = 1; p <= c.NPHASE; ++p) F.NEWPRF[ix(p)] = 0;
  if (any(1, K.KBKG - 1, changed)) {
    // Peak shifts and roughness move every profile.
    for (int p = 1; p <= c.NPHASE; ++p) F.NEWPRF[ix(p)] = 1;
  } else if (any(K.KPH1, K.KPH1 + K.NPPP * K.NPPPAR - 1, refined)) {
    for (int p = 1; p <= c.NPHASE; ++p) F.NEWPRF[ix(p)] = 1;
  }

  for (int p = 1; p <= c.NPHASE; ++p) {
    const auto up = ix(p);
    const int b = K.KPHBEG[up];
    F.NEWPO[up] = any(b + K.KPO1, b + K.KPO2, changed) ? 1 : 0;
    if (any(b + K.KCELL[1], b + K.KCELL[6], changed)) {
      F.NEWLAT[up] = 1;
      F.NEWPRF[up] = 1;
      // Outside the Rietveld mode the structure factors do not follow the cell.
      F.NEWSF[up] = c.NMODE == 0 ? 1 : 0;
      continue;
    }
    F.NEWLAT[up] = 0;
    if (F.NEWPRF[up] == 0 && any(b + 1, b + K.KPO1 - 1, refined)) F.NEWPRF[up] = 1;
    F.NEWSF[up] = any(b + K.KOVB, K.KPHEND[up], changed) ? 1 : 0;
  }

  for (int i = 1; i <= NPAR; ++i) aprev[ix(i)] = full[ix(i)];
}

TrialValue chgpar(Model& m, CdObjective& f, std::vector<double>& full, int NPAR,
                  const std::vector<double>& trial) {
  hold_aprev(m, NPAR);
  const auto& aprev = m.condir_tables().APREV;
  unpack(m, trial, full, NPAR);
  const auto& ID = m.params().ID;
  bool moved = false;
  for (int i = 1; i <= NPAR && !moved; ++i) moved = ID[ix(i)] == shared::kRefined && !(full[ix(i)] == aprev[ix(i)]);
  if (!moved) return {};
  setnwc(m, full, NPAR);
  const double value = counted(f.value(full, 1));
  ++m.condir_tables().NFUNCT;
  return {true, value};
}

namespace {

// One search along x + t w. Steps t and values F are kept for the best point so far
// (ta, Fa), a point on one side of it (tb, Fb), one on the other side (tc, Fc) and the
// latest trial (tm, Fm).
class LineSearch {
 public:
  LineSearch(Model& m, CdObjective& f, std::vector<double>& full, int NPAR, const std::vector<double>& x,
             const std::vector<double>& w, std::vector<double>& xnew, double& fnew)
      : m_(m), f_(f), full_(full), npar_(NPAR), x_(x), w_(w), xnew_(xnew), fnew_(fnew), of_(m_.condir_tables().OF) {}

  void run();

 private:
  enum class Next { kParabola, kBracketUpdate };

  int n() const { return m_.condir_tables().N; }
  bool talk() const { return m_.condir_tables().print_level == 2; }
  // xnew = x + t w; fnew = F.
  void end_at(double t, double F) {
    if (xnew_.size() < ix(n()) + 1) xnew_.resize(ix(n()) + 1, 0.0);
    for (int k = 1; k <= n(); ++k) xnew_[ix(k)] = x_[ix(k)] + t * w_[ix(k)];
    fnew_ = F;
  }
  bool xnew_is_x() const {
    for (int k = 1; k <= n(); ++k)
      if (!(xnew_[ix(k)] == x_[ix(k)])) return false;
    return true;
  }
  // Evaluates at t; false when the trial changes no refined parameter. A refused
  // trial (the objective is not defined there: a width squared below 0, a value that is
  // not a number) is moved back towards the best point until the objective is defined:
  // the line is searched inside the region where it is. A trial refused for a width goes
  // to just inside the edge where that width reaches 0 (edge_step), otherwise, or when
  // the edge cannot be located, the distance is halved. Steps beyond a point found
  // refused are not tried again. t is the step evaluated; at_edge_ says whether it is
  // one taken at a located edge.
  bool evaluate(double& t, double& F) {
    at_edge_ = false;
    int edges = 0;
    for (int halvings = 0;; ++halvings) {
      // Once the region could not be entered, steps beyond a refused one are refused
      // without another round of halvings.
      if (blocked_ && (t >= hi_wall_ || t <= lo_wall_)) {
        F = kRejectedValue;
        return true;
      }
      if (!at_edge_) {
        if (t >= hi_wall_) t = ta_ + 0.5 * (hi_wall_ - ta_);
        if (t <= lo_wall_) t = ta_ + 0.5 * (lo_wall_ - ta_);
      }
      end_at(t, 0.0);
      const TrialValue v = chgpar(m_, f_, full_, npar_, xnew_);
      F = v.value;
      if (!v.changed) return false;
      if (F < kRejectedValue || !(of_ < kRejectedValue)) return true;
      ++refused_;
      if (!std::isfinite(t) || halvings == kMaxHalvings) {
        blocked_ = true;
        return true;
      }
      if (t > ta_)
        hi_wall_ = t;
      else
        lo_wall_ = t;
      at_edge_ = edges < kMaxEdgeSteps && edge_step(t);
      if (at_edge_) ++edges;
    }
  }
  // After a trial at t refused for a width: t becomes a step just inside the edge where
  // that width reaches 0 between the best point and t; false, and t as it was, when the
  // edge cannot be located there. The width is linear along the line in the width's
  // parameters, the reflection's angle held (the cell moves it a little): one linear
  // interpolation between its values at the best point and at t locates the edge.
  bool edge_step(double& t);
  // A trial equal to the last evaluated point: nothing new can be learnt along this
  // line, so the search keeps the best point it has (the entering one if none).
  void unchanged() {
    end_at(ta_, Fa_);
    if (k_ == -2) blocked_ = true;  // not a single step could be taken
  }
  void rounding_failure() {
    end_at(ta_, Fa_);
    rounding_ = true;
    if (talk()) fortio::write(m_.listing(), "(/,11X,'Search failed.  Location of minimum limited by rounding.')");
    final_test();
  }
  void final_test();
  // The bracket update with (tm, Fm); false when the search ended.
  bool bracket_update();

  Model& m_;
  CdObjective& f_;
  std::vector<double>& full_;
  int npar_;
  const std::vector<double>& x_;
  const std::vector<double>& w_;
  std::vector<double>& xnew_;
  double& fnew_;
  const double of_;

  double ta_ = 0.0, Fa_ = 0.0, tb_ = 0.0, Fb_ = 0.0, tc_ = 0.0, Fc_ = 0.0, tm_ = 0.0, Fm_ = 0.0;
  double tau_ = 1.0e-3;
  int r_ = 0;           // tolerance reductions, at most 5
  int k_ = -2;          // bracketing evaluations - 2
  int degenerate_ = 0;  // parabolas through three collinear points
  // Steps found refused on either side of the best point; the objective is taken to be
  // defined on an interval of the line (so it is for the widths, linear in U, V, W).
  double lo_wall_ = -std::numeric_limits<double>::infinity();
  double hi_wall_ = std::numeric_limits<double>::infinity();
  int refused_ = 0;        // refused trials met
  bool blocked_ = false;   // a refused trial could not be moved inside the region
  bool at_edge_ = false;   // the last step evaluated was taken at a located edge
  // Trials one evaluation takes at located edges before it halves: a later edge comes
  // from another reflection's width, or from the same one where the cell moved its angle.
  static constexpr int kMaxEdgeSteps = 3;
  // A step at a located edge leaves the width this fraction of its value at the best
  // point: the angles the cell moves make the edge a little off the line's, and a point
  // taken nearer the edge at every search would end on it to rounding (a width of 0 or
  // -1e-19 at the refusing reflection), where every search with a part across the edge
  // is refused at once.
  static constexpr double kEdgeMargin = 1.0e-2;
  bool rounding_ = false;  // ended as a rounding failure
  static constexpr int kMaxHalvings = 40;
  static constexpr int kMaxParabolas = 200;

 public:
  SearchEnd ending() const {
    if (fnew_ < of_) return SearchEnd::kLower;
    // Without a lower point, the search vouches for the entering point only when it
    // could look on both sides of it inside the region where the objective is defined.
    if (blocked_ || (rounding_ && refused_ > 0)) return SearchEnd::kFailed;
    return SearchEnd::kNoGain;
  }
};

bool LineSearch::edge_step(double& t) {
  const double refused = f_.refused_width(full_);
  if (!(refused <= 0.0)) return false;  // not refused for a width
  // The full parameter vector at the best point.
  std::vector<double> at_best = full_;
  std::vector<double> best(ix(n()) + 1, 0.0);
  for (int k = 1; k <= n(); ++k) best[ix(k)] = x_[ix(k)] + ta_ * w_[ix(k)];
  unpack(m_, best, at_best, npar_);
  const double inside = f_.refused_width(at_best);
  // The width at the best point as the refused trial's angle gives it: a point the
  // objective was defined at may stand beyond the edge so taken, where the cell moved.
  if (!(inside > 0.0) || !std::isfinite(inside)) return false;
  // The step where the width is kEdgeMargin of its value at the best point.
  const double reach = (inside - kEdgeMargin * inside) / (inside - refused);
  if (!(reach > 0.0 && reach < 1.0)) return false;
  t = ta_ + reach * (t - ta_);
  return true;
}

void LineSearch::final_test() {
  auto& out = m_.listing();
  if (r_ > 0 && talk()) fortio::write(out, "(/,11X,'Tolerance reduced ',I1,' time(s)')", r_);
  if (fnew_ < of_) return;
  if (w_.size() > 1 && w_[1] == 0.0 && talk()) {
    const auto& T = m_.condir_tables();
    fortio::write(out,
                  "(/,11X,'Search failed on a gradient step.  Search terminated.',/,/,11X,'ITER   =',I3,5X,"
                  "'NFUNCT =',I6,5X,'NDRV   =',I3)",
                  T.ITER, T.NFUNCT, T.NDRV);
    if (m_.controls().NCONS <= 0) {
      fortio::write(out, "(11X,A,1P,G13.6/)", "OF =", fnew_);
    } else {
      const double pf = f_.penalty();
      fortio::write(out, "(11X,'AOF =',1P,G13.6,4X,'OF =',G13.6,4X,'PF =',G13.6,/)", fnew_, fnew_ - pf, pf);
    }
  }
}

bool LineSearch::bracket_update() {
  const double side = (tb_ - tm_) * (tm_ - ta_);
  // A step or value beyond the range of numbers locates nothing.
  if (side == 0.0 || !std::isfinite(side) || Fm_ == Fa_) {
    rounding_failure();
    return false;
  }
  if (side > 0.0) {  // between tb and ta
    if (Fm_ > Fa_) {
      tb_ = tm_;
      Fb_ = Fm_;
    } else {
      tc_ = ta_;
      Fc_ = Fa_;
      ta_ = tm_;
      Fa_ = Fm_;
    }
  } else {  // on the side of tc
    if (Fm_ > Fa_) {
      tc_ = tm_;
      Fc_ = Fm_;
    } else {
      tb_ = ta_;
      Fb_ = Fa_;
      ta_ = tm_;
      Fa_ = Fm_;
    }
  }
  return true;
}

void LineSearch::run() {
  ta_ = tb_ = 0.0;
  Fa_ = Fb_ = of_;
  double t = 1.0, h = 1.0;
  Next next = Next::kParabola;

  // Bracketing: steps 1, 3, 7, 15, ... (or their negatives after a reversal), each
  // doubling the distance from the last point, while the value falls.
  for (;;) {
    double F = 0.0;
    if (!evaluate(t, F)) return unchanged();
    ++k_;
    if (F < Fa_) {
      tb_ = ta_;
      Fb_ = Fa_;
      ta_ = t;
      Fa_ = F;
      // Still falling at the edge of the region where the objective is defined: the
      // lowest point of the line inside it is at the edge, and no step beyond is taken.
      if (at_edge_) {
        end_at(ta_, Fa_);
        return final_test();
      }
      t = 2.0 * t + h;
      continue;
    }
    if (F == Fa_) {
      end_at(ta_, Fa_);
      if (talk())
        fortio::write(m_.listing(), "(/,11X,'Search failed.  Function value independent of searchdirection.')");
      return final_test();
    }
    if (k_ == -1) {  // the first step rose: try the other way
      tb_ = t;
      Fb_ = F;
      t = -t;
      h = -h;
      continue;
    }
    tc_ = t;
    Fc_ = F;
    if (k_ > 0) {
      tm_ = 0.5 * (tc_ + ta_);
      if (!evaluate(tm_, Fm_)) return unchanged();
      next = Next::kBracketUpdate;
    }
    break;
  }

  // Successive parabolas through the three points, a bounded number: each narrows the
  // bracket, and a search that has not settled after so many is caught between values
  // it cannot resolve (a refused region's rejection value beside computed ones); it
  // keeps the best point it has.
  for (int parabola = 0;; ++parabola) {
    if (parabola == kMaxParabolas) {
      end_at(ta_, Fa_);
      if (talk())
        fortio::write(m_.listing(), "(/,11X,'Search stopped: no minimum located in ',I3,' parabolas.')",
                      kMaxParabolas);
      return final_test();
    }
    if (next == Next::kParabola) {
      const double D = (tc_ - ta_) * Fb_ + (ta_ - tb_) * Fc_ + (tb_ - tc_) * Fa_;
      if (D == 0.0) {
        if (++degenerate_ > 1) return rounding_failure();
        tm_ = 0.5 * (tc_ + ta_);
        if (!evaluate(tm_, Fm_)) return unchanged();
      } else {
        tm_ = 0.5 * ((tc_ * tc_ - ta_ * ta_) * Fb_ + (ta_ * ta_ - tb_ * tb_) * Fc_ + (tb_ * tb_ - tc_ * tc_) * Fa_) / D;
        // Written so that a step that is not a number fails too.
        if (!((tc_ - tm_) * (tm_ - tb_) > 0.0)) return rounding_failure();
        if (!evaluate(tm_, Fm_)) return unchanged();
        // Relative tolerance on the objective (absolute near 0); by magnitude, so that a
        // negative objective is measured the same way.
        const double s = std::fabs(Fa_) > 1.0e-5 ? 1.0 / std::fabs(Fa_) : 1.0;
        if (std::fabs(Fa_ - Fm_) * s <= tau_) {
          if (Fm_ < Fa_)
            end_at(tm_, Fm_);
          else
            end_at(ta_, Fa_);
          if (!xnew_is_x()) return final_test();
          // The minimum found is the entering point: look closer, at most five times.
          if (r_ == 5) {
            if (talk())
              fortio::write(m_.listing(), "(/,11X,'A point better than the entering point cannot be found')");
            return;
          }
          ++r_;
          tau_ *= static_cast<double>(0.1F);
        }
      }
    }
    next = Next::kParabola;
    if (!bracket_update()) return;
  }
}

}  // namespace

SearchEnd search(Model& m, CdObjective& f, std::vector<double>& full, int NPAR, const std::vector<double>& x,
                 const std::vector<double>& w, std::vector<double>& xnew, double& fnew) {
  LineSearch s(m, f, full, NPAR, x, w, xnew, fnew);
  s.run();
  return s.ending();
}

}  // namespace refine
