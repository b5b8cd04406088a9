// The least-squares driver: the cycles of a Marquardt or Gauss-Newton refinement with
// their stages, start values, scattering-factor refresh, convergence test, restores of
// the best parameters and penalty updates; and the final cycle that gives the
// standard deviations and the final parameter table.
#pragma once

#include <vector>

#include "pattern/measured.hpp"

namespace refine {

class Model;

// NCYCL cycles on A (1-based, internal units) for the measured pattern d (its NPTS set
// after every evaluation). With NPREP 1 the preparatory cycles; with NPREP
// 0 one final cycle that leaves A as it is and fills AUSER, SIGMA (input units),
// COVMAT, RCHI2 and PHSCAL, PHSSIG. With the Le Bail intensities re-estimated before
// each cycle, a cycle that finds nothing lower goes back to the best point and the fit
// goes on: only the convergence test, the cycle count or a rise of the objective ends it.
void margau(Model& m, int NCYCL, int NPAR, pattern::Measured d, std::vector<double>& A,
            std::vector<double>& SIGMA, int NESD);

// Convergence test of the objective's relative change (OF1 - OF2) / OF2 over NCONV
// cycles, and outside the Le Bail modes of the shifts of the refined parameters from
// ASTART to A. ICONV 1: converged.
void chkcnv(const Model& m, int& ICONV, const std::vector<double>& A, const std::vector<double>& ASTART, double OF1,
            double OF2, int& NCNT, int NPAR);

}  // namespace refine
