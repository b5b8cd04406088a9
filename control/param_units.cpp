// The cell metric of every phase and the change of the parameter vector from the
// units of the control input to the internal units in which it is refined.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "shared/jobend.hpp"
#include "control/model.hpp"
#include "control/params.hpp"
#include "control/sections.hpp"
#include "crystal/metric.hpp"
#include "output/overwr.hpp"
#include "refine/model.hpp"
#include "refine/usrpar.hpp"
#include "shared/aplcon.hpp"
#include "shared/controls.hpp"
#include "shared/params.hpp"
#include "shared/vec1.hpp"

namespace control {

namespace {

using shared::ix;

}  // namespace

void celmet(control::Model& m, const std::vector<double>& A) {
  const auto& K = m.param_index();
  auto& mt = m.metric();
  for (int p = 1; p <= m.controls().NPHASE; ++p) {
    const auto up = ix(p);
    std::array<double, 6> cell{};
    for (int i = 1; i <= 6; ++i) cell[ix(i - 1)] = A[ix(K.KPHBEG[up] + K.KCELL[ix(i)])];
    mt.GMET[up] = crystal::cell_metric(cell);
    double det = 0.0;
    mt.GREC[up] = crystal::syminv(mt.GMET[up], det);
    refuse_degenerate_cell(m, p, cell, mt.GMET[up], det);
  }
}

void degrad(const control::Model& m, std::vector<double>& A) {
  const auto& K = m.param_index();
  // The one table of units by which values also come back (usrpar) and by which their
  // standard deviations are given (stdev).
  const std::vector<double> f = refine::unit_factors(m, A.size());
  const std::size_t n = std::min(A.size(), f.size());
  for (std::size_t k = 1; k < n; ++k)
    if (f[k] != 1.0) A[k] /= f[k];
  for (int p = 1; p <= m.controls().NPHASE; ++p) {
    const auto up = ix(p);
    for (int i = 1; i <= 6; ++i) A[ix(K.KPHBEG[up] + K.KCELL[ix(i)])] = m.metric().GREC[up][ix(i - 1)];
  }
}

std::vector<double> rewrite_start_values(control::Model& m, const std::vector<double>& A) {
  auto& P = m.params();
  const std::vector<double> auser = P.AUSER;
  const crystal::Metric metric = m.metric();
  refine::usrpar(m, A, P.NPAR);
  std::vector<double> read = output::rewritten_values(m.labels(), P.AUSER, P.IDIN, m.controls().NMODE);
  celmet(m, read);
  degrad(m, read);
  shared::aplcon(m, read);
  P.AUSER = auser;
  m.metric() = metric;
  return read;
}

}  // namespace control
