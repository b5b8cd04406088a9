#include "refine/derivatives.hpp"

#include "shared/jobend.hpp"

namespace refine {

void sfderv(const std::vector<double>&, CycleDerivatives&) {
  shared::jobend("The intensity derivatives (sfderv) are not available in this build of VORNIK");
}

void ycalder(int, const std::vector<double>&, const std::vector<double>&, std::vector<double>&,
             const CycleDerivatives&, int, pattern::ReflectionWalk&) {
  shared::jobend("The point derivatives (ycalder) are not available in this build of VORNIK");
}

}  // namespace refine
