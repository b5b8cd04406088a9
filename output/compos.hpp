// The structure and composition report of every phase (lattice, structure and
// displacement parameters, composition and density) and the quantitative analysis of
// a multiphase sample.
#pragma once
#include <array>
#include <vector>

#include "crystal/sites.hpp"
#include "shared/params.hpp"
#include "shared/phases.hpp"
#include "shared/species.hpp"

namespace output {

class Model;

// What the quantitative analysis takes from the main program (slot 0 unused).
struct QuantInputs {
  std::array<double, shared::kMaxSpecies + 1> ABSMAS{};  // cm**2/g, species 1..NELEM
  int NELEM = 0;                                          // species named on the species line
  std::array<double, shared::kMaxPhases + 1> PRAD{};      // effective particle radius, micrometres
  double THMEAN = 0.0;                                    // mean Bragg angle, radians
};

// Occupancy of every site of the drawing phase NDA, left for the drawing file.
struct DrawingOccupancy {
  std::array<double, crystal::kMaxSites + 1> OCCDA{};
};

// Writes the report to the listing; IFINAL 0 before the refinement (no uncertainties),
// 1 after it (SIGMA in input units, 1-based like A). Rewrites GREC of every reported
// phase. Ends the job only through the limits of the microabsorption factor.
void compos(output::Model& m, const std::vector<double>& A, const shared::SigmaVector& SIGMA, int IFINAL,
            const QuantInputs& q);

// The driver entry of the main program: A, SIGMA, ABSMAS, PRAD and THMEAN from the
// job's own tables.
void compos_job(output::Model& m, int IFINAL);

namespace detail {
// The displacement-parameter table of phase p (structure_report.cpp).
void displacement_table(const output::Model& m, const std::vector<double>& A, const shared::SigmaVector& SIGMA,
                        int IFINAL, int p, const std::vector<int>& IFIRST);
}  // namespace detail

}  // namespace output
