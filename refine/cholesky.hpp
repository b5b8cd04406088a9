// Symmetric positive definite matrices held as packed upper triangles, and their
// Cholesky factorisation M = U'U, solution and inverse.
//
// Packed storage of an n x n symmetric matrix: the upper triangle column by column in
// a 1-based vector of n(n+1)/2 elements (entry 0 unused). Element (i, j), i <= j, is at
// j(j-1)/2 + i, so column j is contiguous and the diagonal element (j, j) is at
// j(j+1)/2. The normal matrix, its factor and COVMAT all use this layout.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include <cstddef>
#include <vector>

namespace refine {

// Position of element (i, j) (1-based, either order) in a packed matrix.
inline std::size_t packed_index(int i, int j) {
  if (i > j) {
    const int t = i;
    i = j;
    j = t;
  }
  return static_cast<std::size_t>(j) * static_cast<std::size_t>(j - 1) / 2 + static_cast<std::size_t>(i);
}

// Length of a packed vector for n variables, entry 0 included.
inline std::size_t packed_size(int n) { return packed_index(n, n) + 1; }

// The pivot d_i of row i, over the diagonal element M(i,i) it came from, is 1 - R_i**2,
// R_i the multiple correlation of variable i with the variables before it: a measure
// of the matrix's own scale, whatever the units of the parameters. A matrix whose pivot
// is not above this fraction is singular to working precision. Two parameters with
// one influence leave the rounding of the elimination, 1e-17 to 2e-14 of the diagonal
// and as often positive as not; refinements that determine their parameters, however
// correlated, leave 3e-5 and more, and six points fitted by six variables 3.5e-11.
inline constexpr double kSingularPivot = 1.0e-12;

// Below this fraction a pivot leaves its variable all but fixed by the others: a fit
// whose normal matrix has one is nearly singular, and its values and e.s.d.s for the
// variables concerned mean little. Refinements whose data determine their parameters,
// however correlated, leave 4.0e-4 and more in the project's stored jobs and 1.6e-6 in
// its end-to-end tests; two peaks asked for the zero and cos 2theta shifts with a and c
// leave 5e-10 down to 8e-12, and a fit there ends at nonsense.
inline constexpr double kNearlySingularPivot = 1.0e-9;

// Cholesky factor U (packed, upper triangular, M = U'U) of the packed matrix M, which is
// left unchanged; U is enlarged when it is too short. A pivot not greater than tol, or
// not greater than kSingularPivot times its diagonal element (zero, negative, NaN, or
// singular to working precision) stops the job with "The coefficient matrix is not
// positive definite": no pivot is skipped or regularised. `variable`, when given,
// describes variable i for the message, which then names the variable and the earlier
// ones that change the pattern as it does, so that the user learns which parameter to
// fix; `before_stop`, when given, runs just before the stop (to leave in the listing
// what the stop would otherwise lose).
// `cause`, when given, is asked with the number of the pivot that failed; a text it
// returns is added to the stop's message after "the step that led here came from": what
// made the step that led there (step_cause).
void cholds(int n, const std::vector<double>& M, std::vector<double>& U, double tol,
            const std::function<std::string(int)>& variable = nullptr,
            const std::function<void()>& before_stop = nullptr,
            const std::function<std::string(int)>& cause = nullptr);

// The message of cholds's stop for the pivot i that cholesky_factor refused in M, with U
// as it left it: "The coefficient matrix is not positive definite: ...", naming the
// variable and what it depends on when `variable` is given, and the cause when `cause`
// gives one.
std::string not_positive_definite(int i, const std::vector<double>& M, const std::vector<double>& U,
                                  const std::function<std::string(int)>& variable = nullptr,
                                  const std::function<std::string(int)>& cause = nullptr);

// The weakest dependence among the variables of a factored matrix: the variable of the
// smallest pivot ratio and the earlier ones that change the pattern nearly as it does.
struct Dependence {
  // "parameter 40 (...) changes the pattern nearly as parameter 1 (...) and parameter 2
  // (...) do together (1 - R**2 = 4.1E-10)", named by the caller's `variable`; empty
  // when there is none (no variable, or none named).
  std::string text;
  double ratio = 1.0;          // the smallest pivot over its diagonal element, 1 - R**2
  std::vector<int> variables;  // the variable of that pivot and the earlier ones named
};

// For a factor U of M that cholesky_factor completed: the weakest dependence, whatever
// its ratio.
Dependence weakest_dependence(int n, const std::vector<double>& M, const std::vector<double>& U,
                              const std::function<std::string(int)>& variable);

// The text of weakest_dependence when its ratio is below kNearlySingularPivot, else
// empty: for the warning and for a later stop.
std::string near_dependence(int n, const std::vector<double>& M, const std::vector<double>& U,
                            const std::function<std::string(int)>& variable);

// What a stop at a matrix whose pivot `failed` did not pass owes to the step from the
// matrix before, whose weakest dependence was `before`: that dependence, whatever its
// ratio ("a nearly singular normal matrix, in which ..." below kNearlySingularPivot,
// else "the normal matrix before it, in which ..."), when the failed variable takes
// part in it; a step along it moves its variables by many e.s.d.s and can carry one of
// them out of the pattern. Empty otherwise.
std::string step_cause(const Dependence& before, int failed);

// The warning of a nearly singular normal matrix for the text of near_dependence.
std::string nearly_singular_warning(const std::string& dependence);

// The factorisation of cholds without the stop: 0 when M is positive definite (U then
// holds its factor), else the number of the first pivot not greater than tol or than
// `relative` times its diagonal element (U then holds rows 1 to that number - 1 of the
// factor, the rest partly overwritten). For the callers that can go on without a factor.
int cholesky_factor(int n, const std::vector<double>& M, std::vector<double>& U, double tol, double relative = 0.0);

// For a pivot i that cholesky_factor refused, with U as it left it: the earlier
// variables k whose combination sum c_k column k reproduces column i of M, with the
// weight each carries in the normalised matrix, c_k sqrt(M(k,k) / M(i,i)); those with a
// weight above 1% of the largest, largest first. Empty when column i is zero (the
// variable has no influence at all).
std::vector<std::pair<int, double>> dependent_on(int i, const std::vector<double>& M, const std::vector<double>& U);

// Solves U'U x = b (x and b 1-based, entry 0 unused; they may be the same vector).
void cholsl(int n, const std::vector<double>& U, std::vector<double>& x, const std::vector<double>& b);

// Replaces the packed factor U by the packed inverse of M = U'U, in place.
void cholinv(std::vector<double>& U, int n);

}  // namespace refine
