// Numbers with standard uncertainties in CIF notation: value(d), the value rounded to
// the decimal place of the leading digit of its s.u., the s.u. in units of that place.
#pragma once

#include <string>

#include "cifconv/final_table.hpp"

namespace cifconv {

struct ValueText {
  std::string text;  // the value field, blank-padded to at least 20 characters
  int first = 21;    // column (from 1) of its first non-blank character, 21 when blank
  // The text from its first non-blank character, trailing blanks included.
  std::string from_first() const { return first > static_cast<int>(text.size()) ? std::string() : text.substr(static_cast<std::size_t>(first - 1)); }
};

// The CIF text of `value` with standard uncertainty `su` and width code 1 to 5 (1 cell
// lengths, coordinates and U values; 2 cell angles; 3 cell volume; 4 occupancy; 5
// isotropic B), each code with a field width and a largest number of decimals. With
// su = 0 the value gets the largest number of decimals of its code and no parentheses;
// any other s.u. is kept and never understated (the rules in su.cpp: a half of its
// decimal digits rounds up; one too small for the code's decimals takes more, or is 1
// in the last).
// The value is rounded from its decimal digits, a half exactly to the even digit;
// `listed`, the listing's printing of the same value where it has one (its report's),
// stands where it is printed at the place the CIF writes.
ValueText upde(double value, double su, int code, const Printed& listed = {});

}  // namespace cifconv
