// The reflection list of the listing: every entry of the reflection table in sort
// order with its indices, angle, d spacing, intensities on a common relative scale,
// structure-factor amplitudes, preferred-orientation factor, width, multiplicity and
// relative width in d.
#pragma once

namespace output {

class Model;

// Writes the heading and one row per reflection to the listing. flag 1: after a
// refinement, with the observed intensities (IOBS and its status) and the calculated
// ones (ICAL), scaled so that the strongest IOBS prints as 100000; flag 0: the
// intensity factors YINC alone, scaled the same way by their own largest value.
void rflctn(const output::Model& m, int flag);

// Fortran NINT for a printed integer: nearest integer, halves away from zero. A value
// that has no integer (NaN) or passes the 64-bit range comes back as the largest
// integer of its sign, so that its field prints as asterisks.
long long nint_field(double x);

}  // namespace output
