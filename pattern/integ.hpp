// Integrated intensities of the reflections: Romberg quadrature of a reflection's own
// calculated contribution over its profile range (ICAL), the observed and calculated
// net areas of the range over the data points (trapezoid or Simpson rule), and the
// intensity-extraction step of Le Bail fitting that divides the observed counts among
// overlapping reflections (IOBS) and rescales their intensity factors (YINC).
//
// Points are 1-based (slot 0 unused), like main's point arrays; the reflection being
// integrated is an argument, K (1-based).
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <span>
#include <vector>

#include "pattern/measured.hpp"

namespace pattern {

class Model;
struct ProfileDerivatives;

// The per-point correction factors ABSFAC, WIDFAC, SRFAC as curves over 2-theta: a
// copy of the points' 2-theta made by each integration pass (XTAB[1..NPTAB]).
struct FactorTable {
  int NPTAB = 0;
  std::vector<double> XTAB;
  bool sorted = false;  // XTAB never decreases: the look-ups may start from the estimated position
};

// Copies x[1..n] into XTAB.
void set_factor_table(Model& m, const std::vector<double>& x, int n);

// One of the per-point factor arrays (1-based) interpolated at 2-theta x over XTAB:
// cubic, a fresh look-up and no options on every call.
double factor_at(Model& m, double x, const std::vector<double>& factor);
// Several factor arrays at the same x (out[j] from *factors[j]), each value equal to
// factor_at's: one look-up serves them all.
void factors_at(Model& m, double x, std::span<const std::vector<double>* const> factors, std::span<double> out);

// The profile of reflection K at 2-theta x, normalised to unit area, its derivatives
// into `out`: the profile routine of this build (profval), replaceable so that the
// quadrature can be checked against profiles with known integrals.
using ProfileFunction = double (*)(const Model& m, double x, int K, const std::vector<double>& A,
                                   ProfileDerivatives& out);
// The installed profile routine, its derivatives into the job's PRFDRV.
double profile_at(Model& m, double x, int K, const std::vector<double>& A);

// Integrand of QROMB: f(m, x, K, A), K the reflection.
using Integrand = double (*)(Model& m, double x, int K, const std::vector<double>& A);

// Neville's scheme: value Y at XX of the polynomial through (XA[i], YA[i]), i = 0..NP-1,
// and the last correction DY as its error estimate. NP at most 10.
void POLINT(const double* XA, const double* YA, int NP, double XX, double& Y, double& DY);

// Stage J (1-based) of the extended trapezoid rule; S carries the previous stage in.
void trapstep(Model& m, Integrand FUNC, int K, double LO, double HI, double& S, int J, const std::vector<double>& A);

// Romberg integral SS of FUNC over [LO, HI]: five-point extrapolation of the trapezoid
// stages to relative accuracy 2e-5, reached when two successive extrapolations pass
// the error test and agree; at most 25 stages (then the job stops).
void QROMB(Model& m, Integrand FUNC, int K, double LO, double HI, double& SS, const std::vector<double>& A);

// The calculated contribution of reflection K at 2-theta x: profile times the
// interpolated factors times YINC.
double prfint(Model& m, double x, int K, const std::vector<double>& A);

// The net areas of a reflection over the data points of its range: observed (SUMO) and
// calculated (SUMC), each less the background, and the sum of its own contributions
// at those points (SUMP).
struct NetAreas {
  double SUMO = 0.0, SUMC = 0.0, SUMP = 0.0;
};

// Net areas of reflection K over the data points of its range TTLIM, from
// the point cursor ICUR on (see integ.cpp), over the points 1..NPTS of the view.
// IWRITE = 1 writes the reflection's curve into the plot file (NPAT 5, MARKOP 1).
// PROFILES false leaves SUMP and the curve out (no profile is evaluated), for a caller
// that needs only the areas, the statuses and the cursor. POINTS, when given, receives
// the points whose contributions make up SUMP, in the order they are added (a point may
// come twice), for a caller that forms SUMP itself.
// hrpdint by the trapezoid rule; areavs by Simpson's rule, nothing when the range runs
// past the data (IRSTAT 3 is then set for K and every later reflection).
NetAreas hrpdint(Model& m, int K, const MeasuredView& pts, int& ICUR, const std::vector<double>& A, int IWRITE,
                 bool PROFILES = true, std::vector<int>* POINTS = nullptr);
std::optional<NetAreas> areavs(Model& m, int K, const MeasuredView& pts, int& ICUR, const std::vector<double>& A,
                               int IWRITE, bool PROFILES = true, std::vector<int>* POINTS = nullptr);

// The intensity-extraction step (Le Bail fitting): ICAL, IOBS, IRSTAT and YINC of the
// reflections of phase 1. YCAL holds the pattern of the current parameters. IOBS(k) =
// sum over the points of k's range of v_k(i) yobs(i)/ycal(i), scaled to the integral:
// ICAL(k) times that sum over the sum of v_k(i), v_k(i) being k's contribution.
void obsint(Model& m, const std::vector<double>& A, const std::vector<double>& X, const std::vector<double>& YCAL,
            const std::vector<double>& YOBS, int N);

// Helpers shared with the reliability factors.
// The end test: true when the excluded region that begins highest (in whatever order
// the regions were given) begins beyond the last data point xlast (radians).
bool data_end_before_region(const Model& m, double xlast);
// True when the range [lo, hi] (radians) touches an excluded region.
bool range_touches_excluded(const Model& m, double lo, double hi);
// True when the intensity file's layout asks for the trapezoid rule.
bool trapezoid_layout(const Model& m);
// IRSTAT = 3 for the entries at sorted positions p..NREFL.
void mark_beyond(Model& m, int p);

// ICAL of every reflection (of phase 1 only when phase1_only) by Romberg integration of
// prfint over its range, with IRSTAT and IOBS cleared; the factor table is set from X.
void integrate_reflections(Model& m, const std::vector<double>& A, const std::vector<double>& X, int N,
                           bool phase1_only);

// One step of the apportioning pass over the reflections in ascending 2-theta: for the
// entry at sorted position p, the end test, the excluded-region
// test (IRSTAT 1, IOBS = ICAL) or the net areas from the integrator the file layout
// selects. The caller keeps the point cursor icur (1 at the start of its pass) and
// stops its pass on `end_of_data` (IRSTAT 3 has been set for the rest).
enum class AreaStep { measured, excluded, end_of_data };
AreaStep net_areas(Model& m, int p, const MeasuredView& pts, int& icur, bool beyond, NetAreas& s,
                   const std::vector<double>& A, int IWRITE, bool PROFILES = true, std::vector<int>* POINTS = nullptr);

// SUMP of net_areas for many reflections at once, on all threads: sump[e] is the sum,
// in the order given, of reflection k[e]'s contributions at the points
// points[begin[e] .. begin[e + 1] - 1] (the POINTS of its net_areas), each the same bits
// as net_areas adds. Only for the job's own profile routine (profile_is_own).
void profile_sums(Model& m, const std::vector<double>& X, const std::vector<double>& A,
                  const std::vector<int>& k, const std::vector<std::size_t>& begin, const std::vector<int>& points,
                  std::vector<double>& sump);

}  // namespace pattern
