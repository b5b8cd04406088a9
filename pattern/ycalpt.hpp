// The model intensity at one data point: background plus the profiles of the
// reflections that cover the point, times the point's correction factors; and the
// Legendre background polynomial.
#pragma once

#include <span>
#include <vector>

#include "pattern/walk.hpp"

namespace pattern {

class Model;

// y_calc at point I (1-based) of the 2-theta array X (radians): background plus the
// sum over every reflection whose profile range holds X(I) of YINC times its profile,
// the sum times the point's correction factors. Recomputes SRFAC(I) and, for NBKGD 0
// and 3, BKG(I), and writes nothing else (with the job's own profile routine; a
// substituted one writes its derivatives into the job's PRFDRV). The reflection table
// must be refreshed (update) before a pass.
//
// A pass over many points passes its own walk: the call with I = 1 starts it from the
// current table, and points in ascending 2-theta then cost only the reflections that
// begin, end or cover them. Any order of points still gives the right sums.
double ycalpt(Model& m, const std::vector<double>& X, int I, const std::vector<double>& A, ReflectionWalk& walk);

// The same for a point on its own: every reflection of the table is examined.
double ycalpt(Model& m, const std::vector<double>& X, int I, const std::vector<double>& A);

// YCAL(1..NPTS) = ycalpt at every point, the points split across threads (each chunk
// of points with its own walk); the same values for any number of threads. With a
// substituted profile routine the pass runs on the calling thread.
void ycalc_pass(Model& m, const std::vector<double>& X, int NPTS, const std::vector<double>& A,
                std::vector<double>& YCAL);

// A pass makes at most one run per this many points: a pattern of fewer stays on one
// thread.
inline constexpr int kPointGrain = 128;
// Runs a pass makes per thread. The cost estimate (the profiles' nodes) misses part of
// a point's work, and a run can take twice its share: with three runs per thread the
// last ones left threads idle for a good part of the pass; six evened it out, and more
// did no better.
inline constexpr int kRunsPerThread = 6;
// Smallest run of points: a run's walk starts by finding the reflections that cover its
// first point.
inline constexpr int kRunGrain = 32;

// The points 1..NPTS of X (radians, ascending) cut into at most `pieces` runs of about
// equal work for a pass over the reflections that cover each point (no more than one
// per kPointGrain points, none shorter than kRunGrain): a point costs one unit for
// itself and, for every reflection whose range covers it, the profile's cost
// (profile_cost at the parameters A). The reflections crowd at high angles, and the
// axial-divergence profile takes many more nodes at low and high angles than between,
// so equal runs of points would leave one thread with most of the work. first[c] is the
// first point of run c, first.back() = NPTS + 1. Where X is not ascending the cut is
// only less even.
std::vector<int> point_runs(const Model& m, const std::vector<double>& X, int NPTS, int pieces,
                            const std::vector<double>& A);

// True while the job's own profile routine (profval) is installed, i.e. evaluating a
// point touches no state shared between points.
bool profile_is_own(const Model& m);

// The background polynomial sum of b_k P_k(XB), k = 0..NBGUSE, b_k = A(KBKG + k).
double bkgpoly(const Model& m, const std::vector<double>& A, double XB);

// S = sum over k = 0..N of C[k] P_k(XB) by Clenshaw's recurrence; 0 for N < 0.
void legsum(double XB, int N, const double* C, double& S);

// P[1..N] = P_0(XB) .. P_(N-1)(XB); P[1] and P[2] are set whatever N is. P is 1-based
// and holds at least max(N, 2) + 1 elements.
void legpoly(double XB, std::span<double> P, int N);

// Surface-roughness factor of model NSURFR at 2-theta x (radians) with q0..q3;
// `previous` is returned for a model outside 0..4.
double roughness(int NSURFR, double x, const double q[4], double previous);

}  // namespace pattern
