// The refinement's own tables that live for the whole job: the packed inverse normal
// matrix and the two variance factors of the final cycle.
//
// The refined-variable map (ID, IDIN, NVARNO, NVAR) is part of the parameter tables
// (shared/params.hpp); the recalculation flags NEWLAT, NEWSF, NEWPRF, NEWPO are read by
// the pattern model and live with it (pattern/reflcols.hpp, phase_refresh()).
#pragma once

#include <vector>

namespace refine {

struct RefineTables {
  // Packed symmetric matrix over the refined variables (refine/cholesky.hpp): the
  // Cholesky factor of the normal matrix during the preparatory cycles, its inverse
  // after the final cycle. Entry 0 unused; sized by the factorisation.
  std::vector<double> COVMAT;

  // RCHI2 = OF / (NPTS - NVAR): the factor that turns COVMAT into the variance-
  // covariance matrix. SISQ is SI**2, the factor of the structure parameters with NESD
  // = 1 (-1 when it is negative or cannot be formed).
  double RCHI2 = 0.0;
  double SISQ = 0.0;
  // 1 when the final cycle left no degree of freedom (NPTS <= NVAR): RCHI2 is then 0
  // and no parameter has a standard deviation; reports show them as unavailable.
  int NOESD = 0;
};

RefineTables& tables();

}  // namespace refine
