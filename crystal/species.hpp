// Chemical species: whether a virtual-atom block follows the pure species, and the
// reading of one virtual-atom line (a named mixture of pure species).
#pragma once

#include <string_view>

namespace crystal {

class Model;

// Looks at the next line of the preprocessed control input without consuming it:
// 1 when it is a virtual-atom line, 0 when it already opens the phases.
int chkmix(crystal::Model& m);

// Virtual atom m (species n = NPURE + m) from its line, for example
// 'Mix1' 'Fe' 0.6 'Co' 0.4 /
// Sets its name, components and fractions, and the fraction-weighted atomic weight,
// f'' (X-rays) and magnetic flag (neutrons).
void rdfrct(crystal::Model& m, std::string_view line, int n, int iv);

}  // namespace crystal
