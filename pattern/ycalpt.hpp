// The model intensity at one data point: background plus the profiles of the
// reflections that cover the point, times the point's correction factors; and the
// Legendre background polynomial.
#pragma once

#include <vector>

namespace pattern {

// y_calc at point I (1-based) of the 2-theta array X (radians). Calls within one pass
// over the points start with I = 1 and go on with increasing I: the reflections are
// walked with a cursor kept from one call to the next. Recomputes SRFAC(I) and, for
// NBKGD 0 and 3, BKG(I). The reflection table must be refreshed (update) before a pass.
double ycalpt(const std::vector<double>& X, int I, const std::vector<double>& A);

// The background polynomial sum of b_k P_k(XB), k = 0..NBGUSE, b_k = A(KBKG + k).
double bkgpoly(const std::vector<double>& A, double XB);

// S = sum over k = 0..N of C[k] P_k(XB) by Clenshaw's recurrence; 0 for N < 0.
void legsum(double XB, int N, const double* C, double& S);

// P[1..N] = P_0(XB) .. P_(N-1)(XB); P[1] and P[2] are set whatever N is. P is 1-based
// and holds at least max(N, 2) + 1 elements.
void legpoly(double XB, std::vector<double>& P, int N);

// Surface-roughness factor of model NSURFR at 2-theta x (radians) with q0..q3;
// `previous` is returned for a model outside 0..4.
double roughness(int NSURFR, double x, const double q[4], double previous);

}  // namespace pattern
