// The structure factor of one reflection as the intensity needs it: real and imaginary
// parts with anomalous dispersion, the parts without it, the magnetic part with its
// interaction factor, and the squared modulus that enters the intensity factor.
#pragma once

#include <span>
#include <vector>

namespace pattern {

class Model;

// Structure factor of entry k from the structure of its phase in A (1-based): writes FCR, FCI, FSFF, FMR, FMI, TFAC2 (overall displacement modes 3 and
// 4) and QSQ (magnetic phases) of reflection-table columns, and FCR0, FCI0 (without
// dispersion) in the structure-factor storage of the file readers. Reads the
// equivalent indices and phase shifts of the reflection, the site tables and the site
// symmetry of the phase, and the scattering factors at the reflection. In pattern
// fitting on a maximum-entropy density (NMODE 2, 3) phase 1 takes AMEM, BMEM, with the
// model's dispersion contribution added for X-rays. Writes only entry k's columns:
// entries may be taken on several threads at once, once the columns hold every entry.
void sfcalc(Model& m, const std::vector<double>& A, int k);

// Magnetic interaction factor QSQ of entry k of phase p from the
// moment-direction angles ang[0], ang[1], ang[2] (radians; only ang[0] for the
// uniaxial Laue classes), which follow the phase's last site in A. Laue classes 2 and
// 4 end the job: the principal axis of a magnetic monoclinic phase must be b.
void magq2(Model& m, int k, int p, std::span<const double> ang);

}  // namespace pattern
