// Small text routines shared by the readers of the control input and of the
// auxiliary files.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace shared {

// Up to three linear reflection conditions, each as the coefficients of h, k, l, n and
// the constant: "h+k+l=2n+1" gives (1, 1, 1, 2, 1).
struct ReflectionConditionTerms {
  std::array<std::array<int, 5>, 3> terms{};
  int count = 0;
};
// Stops the job when the text holds more than three conditions.
ReflectionConditionTerms rcparse(std::string_view text);

// Position (1-based) of `name` in `list`, texts compared blank-padded; stops the job
// when it is not there; with `where` (" (site label O1/Ox, line 33 of the control input
// job.ins)") the message also names the place and the species the list holds.
int spcnum(std::string_view name, const std::vector<std::string>& list, std::string_view where = {});

// The text with every tab as a blank. The control input is read by columns and by words
// parted by blanks; a tab written where a blank parts them (after a label, between
// values, a line of nothing else) must part them as a blank does, not join them into one
// word or make a blank line a line of text. Column numbers stay as they were.
std::string tabs_as_blanks(std::string_view text);

// Whether the first non-blank character of the line is an apostrophe.
bool isapos(std::string_view line);

// "(7) ", "(12)", "(**)" for 100 and more, blanks for a negative value.
std::string intchr(int value);

// A symmetry operation line of the distance/angle listing as a 3 x 4 matrix: for row
// i, the coefficients of x, y, z and the translation.
using SymOpMatrix = std::array<std::array<double, 4>, 3>;
// Stops the job when a translation field is not a number.
SymOpMatrix l2con(std::string_view line);

// First column (1-based) at or after `start` (1 to 80) of an 80-column line that is
// not blank; 0 when there is none.
int nxtnb(std::string_view line, int start);

}  // namespace shared
