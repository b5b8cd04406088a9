// Cholesky factorisation, substitution and inversion on packed upper triangles
// (Golub and Van Loan, Matrix Computations, 4th ed., sections 4.2 and 3.1). Every inner
// product is accumulated in extended precision and rounded once when stored: the
// normal matrices of a refinement are often badly conditioned.
#include "refine/cholesky.hpp"

#include <algorithm>
#include <cmath>

#include "shared/fortio/format.hpp"
#include "shared/jobend.hpp"
#include "shared/fortio/text.hpp"
#include "shared/vec1.hpp"

namespace refine {

namespace {

using Sum = long double;

// Column j of a packed matrix starts after this many entries (IROW).
inline std::size_t col(int j) { return static_cast<std::size_t>(j) * static_cast<std::size_t>(j - 1) / 2; }
using shared::ix;

}  // namespace

namespace {

// "v3 changes the pattern as v2 and v1 do together" for pivot i with U as the
// factorisation left it (`nearly`: "nearly as"); empty when no earlier variable
// reproduces it.
std::string changes_as(int i, const std::vector<double>& M, const std::vector<double>& U,
                       const std::function<std::string(int)>& variable, bool nearly) {
  const auto partners = dependent_on(i, M, U);
  if (partners.empty()) return {};
  // The five that weigh most name the combination well enough to act on.
  const std::size_t named = std::min<std::size_t>(partners.size(), 5);
  std::string text = variable(i) + (nearly ? " changes the pattern nearly as " : " changes the pattern as ");
  for (std::size_t k = 0; k < named; ++k)
    text += (k == 0 ? "" : k + 1 == named && named == partners.size() ? " and " : ", ") +
            variable(partners[k].first);
  if (named < partners.size()) text += " and " + std::to_string(partners.size() - named) + " more";
  text += partners.size() == 1 ? " does" : " do together";
  return text;
}

}  // namespace

std::string not_positive_definite(int i, const std::vector<double>& M, const std::vector<double>& U,
                                  const std::function<std::string(int)>& variable,
                                  const std::function<std::string(int)>& cause) {
  std::string why;
  if (variable) {
    const double mii = M[col(i) + ix(i)];
    if (mii == 0.0) {
      why = ": " + variable(i) + " does not change the pattern; give it code 0";
    } else if (const std::string as = changes_as(i, M, U, variable, false); !as.empty()) {
      why = ": " + as + ", so the pattern cannot tell them apart; refine fewer of them (give one of them code 0)";
    } else {
      why = ": no positive pivot for " + variable(i) +
            " (it does not change the pattern, or other refined parameters change it the same way)";
    }
  }
  if (cause)
    if (const std::string c = cause(i); !c.empty()) why += "; the step that led here came from " + c;
  return "The coefficient matrix is not positive definite" + why;
}

void cholds(int n, const std::vector<double>& M, std::vector<double>& U, double tol,
            const std::function<std::string(int)>& variable, const std::function<void()>& before_stop,
            const std::function<std::string(int)>& cause) {
  const int i = cholesky_factor(n, M, U, tol, kSingularPivot);
  if (i == 0) return;
  if (before_stop) before_stop();
  shared::jobend(not_positive_definite(i, M, U, variable, cause));
}

Dependence weakest_dependence(int n, const std::vector<double>& M, const std::vector<double>& U,
                              const std::function<std::string(int)>& variable) {
  Dependence d;
  int smallest = 0;
  for (int i = 1; i <= n; ++i) {
    const double uii = U[col(i) + ix(i)];
    const double ratio = uii * uii / M[col(i) + ix(i)];
    if (smallest == 0 || ratio < d.ratio) {
      d.ratio = ratio;
      smallest = i;
    }
  }
  if (smallest == 0 || !variable) return d;
  d.variables.push_back(smallest);
  const auto partners = dependent_on(smallest, M, U);
  for (std::size_t k = 0; k < partners.size() && k < 5; ++k) d.variables.push_back(partners[k].first);
  std::string text = changes_as(smallest, M, U, variable, true);
  if (text.empty()) text = variable(smallest) + " is nearly fixed by the other refined parameters";
  const std::string ratio = fortio::format("(1P,E8.1)", d.ratio);
  d.text = text + " (1 - R**2 = " + shared::stripped(ratio.substr(0, ratio.find('\n'))) + ")";
  return d;
}

std::string near_dependence(int n, const std::vector<double>& M, const std::vector<double>& U,
                            const std::function<std::string(int)>& variable) {
  Dependence d = weakest_dependence(n, M, U, variable);
  return d.ratio < kNearlySingularPivot ? std::move(d.text) : std::string();
}

std::string step_cause(const Dependence& before, int failed) {
  if (before.text.empty() ||
      std::find(before.variables.begin(), before.variables.end(), failed) == before.variables.end())
    return {};
  return (before.ratio < kNearlySingularPivot ? "a nearly singular normal matrix, in which "
                                              : "the normal matrix before it, in which ") +
         before.text;
}

std::string nearly_singular_warning(const std::string& dependence) {
  return "The normal matrix is nearly singular: " + dependence +
         ", so the data hardly tell them apart, and their values and e.s.d.s mean little; refine fewer of them "
         "(give one of them code 0)";
}

int cholesky_factor(int n, const std::vector<double>& M, std::vector<double>& U, double tol, double relative) {
  if (U.size() < packed_size(n)) U.resize(packed_size(n));
  // Row by row: row i of U needs the columns of U above it, U(k, i) and U(k, j) for
  // k < i, which are contiguous in the packed layout.
  for (int i = 1; i <= n; ++i) {
    const std::size_t ci = col(i);
    Sum d = M[ci + ix(i)];
    for (int k = 1; k < i; ++k) d -= static_cast<Sum>(U[ci + ix(k)]) * U[ci + ix(k)];
    // Tested before the root, and so that a NaN pivot fails as well; the rounding of
    // the elimination never leaves an exact zero, hence the test against the element's
    // own scale.
    if (!(d > static_cast<Sum>(tol)) || !(d > static_cast<Sum>(relative) * M[ci + ix(i)])) return i;
    const double uii = static_cast<double>(std::sqrt(d));
    U[ci + ix(i)] = uii;
    for (int j = i + 1; j <= n; ++j) {
      const std::size_t cj = col(j);
      Sum s = M[cj + ix(i)];
      for (int k = 1; k < i; ++k) s -= static_cast<Sum>(U[ci + ix(k)]) * U[cj + ix(k)];
      U[cj + ix(i)] = static_cast<double>(s / uii);
    }
  }
  return 0;
}

std::vector<std::pair<int, double>> dependent_on(int i, const std::vector<double>& M, const std::vector<double>& U) {
  std::vector<std::pair<int, double>> found;
  const double mii = M[col(i) + ix(i)];
  if (!(mii > 0.0)) return found;
  // M(1..i-1, 1..i-1) c = M(1..i-1, i) with M = U'U: U c = the column of U above the
  // pivot, by back substitution on the rows the factorisation completed.
  const std::size_t ci = col(i);
  std::vector<Sum> c(ix(i), 0.0L);
  for (int k = i - 1; k >= 1; --k) {
    Sum s = U[ci + ix(k)];
    for (int l = k + 1; l < i; ++l) s -= static_cast<Sum>(U[col(l) + ix(k)]) * c[ix(l)];
    c[ix(k)] = s / U[col(k) + ix(k)];
  }
  double largest = 0.0;
  for (int k = 1; k < i; ++k) {
    const double w = static_cast<double>(c[ix(k)] * std::sqrt(static_cast<Sum>(M[col(k) + ix(k)]) / mii));
    if (std::isfinite(w) && w != 0.0) found.emplace_back(k, w);
    if (std::isfinite(w)) largest = std::max(largest, std::fabs(w));
  }
  std::erase_if(found, [largest](const auto& f) { return !(std::fabs(f.second) > 0.01 * largest); });
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return std::fabs(a.second) > std::fabs(b.second); });
  return found;
}

void cholsl(int n, const std::vector<double>& U, std::vector<double>& x, const std::vector<double>& b) {
  if (x.size() < ix(n) + 1) x.resize(ix(n) + 1);
  // Forward, U'y = b: y(j) needs column j of U above the diagonal.
  for (int j = 1; j <= n; ++j) {
    const std::size_t cj = col(j);
    Sum s = b[ix(j)];
    for (int k = 1; k < j; ++k) s -= static_cast<Sum>(U[cj + ix(k)]) * x[ix(k)];
    x[ix(j)] = static_cast<double>(s / U[cj + ix(j)]);
  }
  // Back, U x = y: x(i) needs row i of U right of the diagonal.
  for (int i = n; i >= 1; --i) {
    Sum s = x[ix(i)];
    for (int m = i + 1; m <= n; ++m) s -= static_cast<Sum>(U[col(m) + ix(i)]) * x[ix(m)];
    x[ix(i)] = static_cast<double>(s / U[col(i) + ix(i)]);
  }
}

void cholinv(std::vector<double>& U, int n) {
  // W = U^-1 row by row; W(i, j) overwrites U(i, j), which no later step reads: the
  // rows below i still hold U, and row i is read only left of j.
  for (int i = 1; i <= n; ++i) {
    for (int j = i; j <= n; ++j) {
      const std::size_t cj = col(j);
      Sum s = i == j ? 1.0L : 0.0L;
      for (int l = i; l < j; ++l) s -= static_cast<Sum>(U[col(l) + ix(i)]) * U[cj + ix(l)];
      U[cj + ix(i)] = static_cast<double>(s / U[cj + ix(j)]);
    }
  }
  // M^-1 = W W': element (l, j), l <= j, is the product of rows l and j of W from
  // column j on. Written in increasing position; every element a later sum reads lies
  // at a later position, so W is overwritten in place.
  for (int j = 1; j <= n; ++j) {
    for (int l = 1; l <= j; ++l) {
      Sum s = 0.0L;
      for (int m = j; m <= n; ++m) {
        const std::size_t cm = col(m);
        s += static_cast<Sum>(U[cm + ix(l)]) * U[cm + ix(j)];
      }
      U[col(j) + ix(l)] = static_cast<double>(s);
    }
  }
}

}  // namespace refine
