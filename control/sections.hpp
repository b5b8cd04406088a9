// The sections of the control input that the main program reads itself.
#pragma once

namespace control {

// Title, NBEAM NMODE NPRINT and the radiation block.
void read_title_and_radiation();

}  // namespace control
