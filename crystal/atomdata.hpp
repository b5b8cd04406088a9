// The atomic-data database asfdc: atomic weights, X-ray scattering-factor
// coefficients and dispersion terms, neutron scattering lengths and cross sections.
#pragma once

namespace crystal {

class Model;

// Fills the database columns of the pure species 1..NPURE of the species table from
// asfdc (directory named by VORNIK), for the job's radiation (NBEAM, NTARG), computes
// the number densities of atoms of a neutron job of known DENSITY, and prints the table
// of these data. A species the file does not hold is listed under
// "Wrong chemical symbol(s)" and ends the job.
void asfdc(crystal::Model& m);

}  // namespace crystal
