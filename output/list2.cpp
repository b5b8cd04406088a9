/*
 * Prints, when NPRINT is 2, the correlations of the refined variables and then the observed and
 * calculated pattern. list2_job gathers the job's arrays and hands them to list2, which sends both
 * tables to the listing. Parameters, variables and points are numbered from 1. The layouts are
 * also written out in the format strings, so the block and page constants have to agree with them.
 */
#include "output/list2.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

#include "output/model.hpp"
#include "output/rflctn.hpp"
#include "refine/stdev.hpp"
#include "refine/tables.hpp"
#include "shared/fortio/format.hpp"
#include "shared/job_arrays.hpp"
#include "shared/model.hpp"
#include "shared/controls.hpp"
#include "shared/params.hpp"
#include "shared/units.hpp"
#include "shared/vec1.hpp"

namespace output {

namespace {

constexpr int kBlock = 19;      // correlation columns per block
constexpr int kPagePoints = 300;
constexpr int kColumnPoints = 60;

using shared::ix;

// Element (i, j) of the packed symmetric matrix, or NaN when the matrix does not hold it.
double packed(const std::vector<double>& M, int i, int j) {
  if (i > j) std::swap(i, j);
  // Columns of the upper triangle follow one another: element (2, 3) is at 3 * 2 / 2 + 2 = 5, and
  // (3, 2) reaches the same place through the swap.
  const std::size_t at = ix(j) * ix(j - 1) / 2 + ix(i);
  return at < M.size() ? M[at] : std::nan("");
}

// One I6 field of the correlation in percent. A variable whose variance is not positive
// has no correlation coefficient: its fields hold "-".
std::string correlation_field(const std::vector<double>& COVMAT, int i, int j) {
  const double cii = packed(COVMAT, i, i);
  const double cjj = packed(COVMAT, j, j);
  const double cij = packed(COVMAT, i, j);
  // The negated comparisons also catch the NaN that packed returns for an absent element.
  if (!(cii > 0.0) || !(cjj > 0.0) || !std::isfinite(cij)) return "     -";
  return fortio::format_records("(I6)", fortio::Items(nint_field(100.0 * cij / std::sqrt(cii * cjj)))).front();
}

void correlation_matrix(std::ostream& os, const std::vector<double>& COVMAT, const std::vector<int>& ID, int NPAR,
                        int NVAR) {
  fortio::write(os, "(//,11X,A)", "Correlation matrix");
  std::vector<int> label(ix(std::max(NVAR, 0) + 1), 0);
  int m = 0;
  // The m-th refined parameter labels variable m, so codes refined, fixed, refined give the labels
  // 1 and 3. The test against NVAR keeps surplus refined codes from writing past the end of label.
  for (int n = 1; n <= NPAR && n < static_cast<int>(ID.size()); ++n)
    if (ID[ix(n)] == shared::kRefined && ++m <= NVAR) label[ix(m)] = n;
  int j1 = 1;
  // With NVAR 40 the blocks cover variables 1-19, 20-38 and 39-40. The body runs once even for
  // NVAR 0, giving a heading without rows.
  do {
    const int j2 = std::min(j1 + kBlock - 1, NVAR);
    std::vector<int> head;
    for (int j = j1; j <= j2; ++j) head.push_back(label[ix(j)]);
    fortio::write(os, "(/,/,13X,19I6)", head);
    for (int i = 1; i <= NVAR; ++i) {
      std::string row = fortio::format_records("(8X,I5)", fortio::Items(label[ix(i)])).front();
      for (int j = j1; j <= j2; ++j) row += correlation_field(COVMAT, i, j);
      os << row << '\n';
    }
    j1 += kBlock;
  } while (j1 <= NVAR);
}

void add_point(fortio::Items& items, const std::vector<double>& XOBS, const std::vector<double>& YOBS,
               const std::vector<double>& YCAL, int i) {
  items.add(XOBS[ix(i)] * shared::kDataRadToDeg);
  items.add(nint_field(YOBS[ix(i)]));
  items.add(nint_field(YCAL[ix(i)]));
}

void pattern_table(std::ostream& os, const std::vector<double>& XOBS, const std::vector<double>& YOBS,
                   const std::vector<double>& YCAL, int NPTS) {
  const int nfull = NPTS / kPagePoints;
  if (nfull >= 1) {
    fortio::Items items;
    // The format fills a line from left to right while the points run down the columns, so the
    // column index g varies fastest: the first line of page 1 takes points 1, 61, 121, 181 and
    // 241.
    for (int page = 1; page <= nfull; ++page)
      for (int r = 1; r <= kColumnPoints; ++r)
        for (int g = 1; g <= 5; ++g)
          add_point(items, XOBS, YOBS, YCAL, kPagePoints * (page - 1) + kColumnPoints * (g - 1) + r);
    os << fortio::format_items(
        "(('1',/,5X,5('  2O',6X,'Yobs',3X,'Ycalc',4X),/,'+',4X,5('   -',22X),/,"
        "60(3X,5(1X,F7.3,1X,2(I7,1X),1X),/)))",
        items);
  }
  const int rest = NPTS - kPagePoints * nfull;
  if (rest <= 0) return;
  const int ncol = rest / kColumnPoints;
  const int nr = rest - kColumnPoints * ncol;
  fortio::write(os, "('1',/,5X,5('  2O',6X,'Yobs',3X,'Ycalc',4X),/,'+',4X,5('   -',22X))");
  for (int r = 1; r <= kColumnPoints; ++r) {
    const int groups = r <= nr ? ncol + 1 : ncol;
    fortio::Items items;
    for (int g = 1; g <= groups; ++g)
      add_point(items, XOBS, YOBS, YCAL, kPagePoints * nfull + kColumnPoints * (g - 1) + r);
    os << fortio::format_items("(3X,5(1X,F7.3,1X,2(I7,1X),1X))", items);
  }
}

}  // namespace

void list2(const output::Model& m, const std::vector<double>& COVMAT, const std::vector<int>& ID, const pattern::MeasuredView& d,
           int NPAR, int NVAR, int NPRINT) {
  if (NPRINT != 2) return;
  std::ostream& os = m.listing();
  correlation_matrix(os, COVMAT, ID, NPAR, NVAR);
  pattern_table(os, d.XOBS, d.YOBS, d.YCAL, d.NPTS);
}

void list2_job(const output::Model& m) {
  const auto& P = m.params();
  const auto& J = m.job_arrays();
  // The cell's rows and columns hold its constants, as their parameter numbers say, not
  // the reciprocal-metric elements the refinement varies.
  list2(m, refine::labelled_covariance(m), P.ID, pattern::points_in_use(J, m.tables().NPTS), P.NPAR, P.NVAR,
        m.controls().NPRINT);
}

}  // namespace output
