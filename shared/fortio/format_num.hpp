// Correctly rounded decimal digits of a double, the common ground of the numeric edit
// descriptors. Rounding is to nearest with ties to even on the exact binary value.
#pragma once

#include <string>

namespace fortio::detail {

// ax > 0 rounded to n >= 1 significant digits: `digits` gets n characters and q is
// such that ax is about 0.digits x 10^q (the first digit is not zero).
void sig_digits(double ax, int n, std::string& digits, int& q);

// ax >= 0 rounded to p decimals (p < 0 rounds to tens, hundreds, ...): the digits of
// the integer g with ax about g x 10^-p, without leading zeros ("" when g is zero).
std::string fixed_digits(double ax, int p);

// The same two, always from the exact decimal expansion (the routes above take a
// shortcut where it gives the same digits; tests compare the two).
void sig_digits_exact(double ax, int n, std::string& digits, int& q);
std::string fixed_digits_exact(double ax, int p);

}  // namespace fortio::detail
