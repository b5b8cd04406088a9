// Bragg angles, interplanar spacing and Lorentz-polarisation factor of one entry of
// the reflection table, entry r.
#pragma once

#include <vector>

namespace crystal {

class Model;

// From the indices and the reciprocal metric of the entry's phase by Bragg's law; a
// K-alpha2 entry (KA1REF non-zero) takes the K-alpha2 wavelength. DSPAC = 0 on return
// when no Bragg angle exists (then TWOTH, THETA and XLP keep their old values).
void peakpos(crystal::Model& m, int r);

// For a relaxed reflection whose 2-theta is a parameter of its own: 2-theta from A
// (1-based parameter vector), or for a K-alpha2 entry from its K-alpha1 entry, and d
// from it. A 2-theta whose sine of theta is not positive, or a K-alpha2 entry whose
// angle would pass 180 degrees, gives DSPAC = 0.
void anglp(crystal::Model& m, int r, const std::vector<double>& A);

}  // namespace crystal
