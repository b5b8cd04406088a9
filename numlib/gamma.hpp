// The gamma function for every real argument except the poles.
#pragma once

#include <optional>

namespace numlib {

class Model;

// Gamma(x). Arguments whose result lies outside the single-precision range the
// profile functions are built for are refused with a framed report on the listing
// (error package, name "SGAMMA"), and the call returns no value, which the caller
// must handle:
//   1 "POLE AT 0 AND NEG INTEGERS"                          x = 0 or a negative integer
//   2 "X SO LARGE VALUE WOULD OVERFLOW" (with the LIMIT)    x, or 1 - x for negative x, above the limit
//   3 "X TOO NEAR TO A SINGULARITY.VALUE WOULD OVERFLOW."   0 < |x| below the smallest normal single
// A NaN argument returns no value without a report.
std::optional<double> SGAMMA(numlib::Model& m, double x);

// The largest argument served (about 35.0031); computed on the first call. Kept for the
// tests, which check the computed limit against the single-precision range; SGAMMA
// reads it itself.
double sgamma_xmax();

}  // namespace numlib
