// The per-point absorption and irradiated-width factors of the pattern.
#pragma once

#include <vector>

namespace pattern {

class Model;

// Fills ABSFAC(1..NSTEP) and WIDFAC(1..NSTEP) (m.pattern_data()) for the points
// at 2-theta XOBS(i) (radians, 1-based), by NBEAM and, for characteristic X-rays, by
// NTRAN; a factor the geometry does not use is 1.0. Reads the radiation block and, for
// neutrons, the pure species' cross sections; may set MUR (see cylabs). A fixed
// divergence slit (NTRAN 1) needs a positive slit angle and sample width: otherwise
// the job stops.
void abscor(Model& m, int NSTEP, const std::vector<double>& XOBS);

// Absorption factor of a cylindrical sample at a Bragg angle with sin²(theta) = s2,
// by the two-term approximation in mu R. For neutrons with MUR 0 it first forms mu R
// from the species' absorption, incoherent and coherent cross sections and the radius,
// and keeps it in MUR.
double cylabs(Model& m, double s2);

}  // namespace pattern
