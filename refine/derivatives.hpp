// Analytic derivatives of the calculated pattern for the least-squares cycle: the
// per-reflection derivatives of the intensity factor YINC, prepared once per cycle
// (sfderv), and the derivative vector of the calculated intensity at one point with
// respect to every refined variable (ycalder).
//
// The per-cycle tables belong to the caller (the cycle), not to the job: a point's
// derivatives read them and write only their own DERIV, so points can be split across
// threads, each with its own walk.
#pragma once

#include <cstddef>
#include <vector>

#include "pattern/profile_store.hpp"
#include "pattern/walk.hpp"
#include "shared/vec1.hpp"

namespace refine {

class Model;

struct CycleDerivatives {
  // Number of refined structure parameters (rows of DYINC), 0..400, and the row of
  // each parameter index (1-based, slot 0 unused; 0 for a parameter without a row).
  int NSF = 0;
  std::vector<int> NSFPAR;
  // d YINC(k) / d (structure parameter of row m), m = 1..NSF, k = 1..NREFL.
  std::vector<double> DYINC_;
  double DYINC(int m, int k) const { return DYINC_[static_cast<std::size_t>(k - 1) * NSF + (m - 1)]; }
  double& DYINC(int m, int k) { return DYINC_[static_cast<std::size_t>(k - 1) * NSF + (m - 1)]; }
  // d YINC(k) / d scale, d YINC(k) / d (first and second preferred-orientation
  // parameter), 1-based. The pattern model's DPOF2 is left as it is, so preparing the
  // tables twice gives the same tables.
  std::vector<double> DYDS, DYDPO1, DYDPO2;
  // YINC-weighted d 2theta(k) / d G_n, n = 1..6, k = 1..NREFL; the term of a free
  // element includes the elements the crystal system ties to it.
  std::vector<double> DTTDG_;
  double DTTDG(int n, int k) const { return DTTDG_[static_cast<std::size_t>(k - 1) * 6 + (n - 1)]; }
  double& DTTDG(int n, int k) { return DTTDG_[static_cast<std::size_t>(k - 1) * 6 + (n - 1)]; }

  // The linear constraint of each parameter of code 2 (its entry in the constraint
  // table, 0 for none), by parameter number: the chain rule of the constraints.
  std::vector<int> LCENTRY;

  // The structure rows that a reflection of phase p moves: d YINC / d (row's
  // parameter) is the sum over its terms of coefficient x d FSFF / d (term's
  // parameter), the own parameter with coefficient 1 when it is a site parameter of
  // phase p, and every constrained site parameter of phase p whose constraint names it.
  // The overall displacement parameter Q has a row without terms.
  struct StructureTerm {
    int j;          // parameter whose d FSFF enters
    double coef;
  };
  struct StructureRow {
    int m;          // row of DYINC
    int var;        // refined variable
    bool overall;   // Q: d YINC / d Q = -2 s**2 YINC
    int first, count;  // terms TERMS[first .. first + count - 1]
  };
  std::vector<StructureTerm> TERMS;
  std::vector<StructureRow> ROWS;
  std::vector<int> ROWBEG;  // rows of phase p: ROWS[ROWBEG[p] .. ROWBEG[p + 1] - 1]
  // The same rows as runs of consecutive rows that move consecutive variables (rows m ..
  // m + count - 1, variables var .. var + count - 1), for the point derivatives: a run
  // is one multiply-add over contiguous elements.
  struct RowRun {
    int m, var, count;
  };
  std::vector<RowRun> RUNS;
  std::vector<int> RUNBEG;  // runs of phase p: RUNS[RUNBEG[p] .. RUNBEG[p + 1] - 1]
  // True when nothing but the structure rows adds to the structure rows' variables (no
  // constraint routes a derivative of another parameter into them): the point
  // derivatives may then take the structure terms of several reflections together,
  // each element still receiving them in the order of the reflections.
  bool BATCH = false;

  // d FSFF / d A(j) of the reflection being prepared (scratch of sfderv).
  std::vector<double> DFSQ;

  // Where a derivative by parameter j goes (addpar), by parameter number: nowhere, to
  // its own variable VAR, or through its linear constraint (the general path). Empty
  // until sfderv prepares it.
  enum class Route : unsigned char { none, own, constraint };
  std::vector<Route> ROUTE;
  std::vector<int> VAR;
  // adddrv's parameter of reflection phase p at offset m, ADDJ[(p - 1) * ADDSTRIDE + m]:
  // the parameter whose route takes the term (phase 1's for a parameter that follows
  // it), 0 for none.
  int ADDSTRIDE = 0;
  std::vector<int> ADDJ;
  // Where that term goes, ADDVAR[same index]: the own variable of a refined parameter,
  // 0 for nowhere, -1 through its linear constraint (addpar's general path). Resolved
  // once per cycle, not at every point of every reflection.
  std::vector<int> ADDVAR;
  // The variable of cell element el of phase p, CELLVAR[(p - 1) * 6 + el - 1], 0 when it
  // is not refined: the point derivatives' cell terms.
  std::vector<int> CELLVAR;
  // Per reflection (1-based): tan, cos and sin of the Bragg angle theta, sin 2theta, and
  // the intensity factor YINC and phase as the tables held them when D was prepared.
  std::vector<double> TANTH, COSTH, SINTH, SIN2TH, YINC;
  std::vector<int> IPHASE;

  // The profile values kept for this pass's points and tables (pattern::ProfileStore),
  // or null: a reflection of a phase whose profile derivatives are not needed (NEWPRF
  // and NEWLAT 0) takes its profile from them instead of computing it. Set by the
  // caller of the pass.
  const pattern::ProfileStore* PROFILES = nullptr;
  // The set-ups of the peaks at the parameters of sfderv (pattern::peak_table), or null:
  // the point derivatives then make them in their walks.
  pattern::PeakCache* PEAKS = nullptr;
};

// Prepares D for the parameters A (1-based, internal units) and the current
// per-reflection tables (after update), the reflections split across threads (the
// same tables for any number of threads). Stops the job when more than 400 structure
// parameters are refined.
void sfderv(Model& m, const std::vector<double>& A, CycleDerivatives& D);

// Fills DERIV(1..NVAR) (1-based) with d y_calc(i) / d (refined variable) at point i.
// NVFIRST is the number of the first refined variable that belongs to a phase. A pass
// visits the points in ascending order with one walk; the call with i = 1 starts it.
// Writes only DERIV and the walk: points may be taken on several threads, each chunk of
// points with a walk of its own.
void ycalder(const Model& m, int i, const std::vector<double>& A, const std::vector<double>& XOBS,
             std::vector<double>& DERIV, const CycleDerivatives& D, int NVFIRST, pattern::ReflectionWalk& walk);

// The paths of addpar and adddrv that read the parameter tables (a constraint, or D not
// prepared); the common ones, through D's routes, are inline below: they are taken for
// every reflection at every point.
void addpar_general(const Model& m, std::vector<double>& DERIV, const CycleDerivatives& D, int j, double term);
void adddrv_general(const Model& m, std::vector<double>& DERIV, const CycleDerivatives& D, int k, int offset,
                    double term);

// Adds `term` (a derivative with respect to parameter j) to the variables: to j's own
// variable when j is refined, to the refined terms of j's linear constraint (times
// their coefficients) when j is constrained; nothing for a fixed j.
inline void addpar(const Model& m, std::vector<double>& DERIV, const CycleDerivatives& D, int j, double term) {
  using shared::ix;
  if (ix(j) < D.ROUTE.size() && D.ROUTE[ix(j)] != CycleDerivatives::Route::constraint) {
    if (D.ROUTE[ix(j)] == CycleDerivatives::Route::own) DERIV[ix(D.VAR[ix(j)])] += term;
    return;
  }
  addpar_general(m, DERIV, D, j, term);
}

// Adds YINC(k) x term to the variable of the parameter at the given offset in the phase of the
// reflection k; a parameter that follows phase 1's (code 3) passes it to phase 1's
// parameter at the same offset.
inline void adddrv(const Model& m, std::vector<double>& DERIV, const CycleDerivatives& D, int k, int offset,
                   double term) {
  using shared::ix;
  if (ix(k) < D.IPHASE.size() && offset >= 0 && offset < D.ADDSTRIDE) {
    const std::size_t at = ix(D.IPHASE[ix(k)] - 1) * ix(D.ADDSTRIDE) + ix(offset);
    const int v = D.ADDVAR[at];
    if (v > 0) {
      DERIV[ix(v)] += D.YINC[ix(k)] * term;
    } else if (v < 0) {
      addpar(m, DERIV, D, D.ADDJ[at], D.YINC[ix(k)] * term);
    }
    return;
  }
  adddrv_general(m, DERIV, D, k, offset, term);
}

// One reflection's share of the structure terms at a point: its number and profile
// value.
struct StructureShare {
  int k;
  double prf;
};

// The structure terms of one run of rows: dst[t] += prf(e) col[(k(e) - 1) nsf + t],
// t < count, for the shares e in their order, each product and each sum rounded on its
// own. lanes: 0 for the machine's widest vectors, 2 for pairs (any machine); the same
// bits either way. Kept for the tests, which compare the two widths on the same rows:
// the job always takes the widest (add_structure_terms).
void add_run_terms(double* dst, const double* col, std::size_t nsf, const StructureShare* shares, int count,
                   int nshares, int lanes);

}  // namespace refine
