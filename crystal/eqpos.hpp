// The listing of equivalent positions: per phase the centring translations and, for
// every site, its name, its number of positions in the cell and the operations that
// give its distinct positions, written as coordinate expressions.
#pragma once

#include <string>
#include <string_view>

namespace crystal {

class Model;

// Writes the block for every phase (none for a phase without sites in NMODE 4 to 6).
// Needs the site tables, the site symmetry and the lattice factors.
void eqpos(const crystal::Model& m);

// The three component texts of an operation (10 characters each, one after the
// other) combined with the inversion through the origin: x, -y, z+1/2 become -x, y,
// -z-1/2; each result is 10 characters.
std::string minus_text(std::string_view text);

// Writes the line of minus_text(text) to the listing.
void minus(const crystal::Model& m, std::string_view text);

}  // namespace crystal
